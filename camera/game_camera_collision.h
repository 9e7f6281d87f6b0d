// GameCameraCollide: the collision solve of the game camera. After the
// spherical solver has proposed an eye, a small sphere is swept from the
// target point towards the camera's near-clip point; when it hits static
// camera geometry the eye is pulled in along that line, never nearer than
// 0.3 to the target. Unless the profile collides with everything between
// target and camera (CollideWithObscuringObjects), only geometry touching
// the near-clip point counts.
//
// Threads: the thread that steps the worlds. Failures: answers false and
// the eye unchanged without a sweep, a camera or a hit; a near-clip point
// on the target itself is never pulled in.
#pragma once

#include "core/math/vector.h"

class CameraSettings;
class CoCamera;
class LinearCastShape;

// True when the eye was pulled in; `out` is the eye to use.
bool GameCameraCollide(LinearCastShape* sweep, const CameraSettings& profile, CoCamera* camera, const vec3& target,
                       const vec3& eye, vec3* out);
