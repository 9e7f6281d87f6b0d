// Volume tests: whether a box, sphere or capsule may matter for a frame,
// tested against the frame's visibility volumes (axis-aligned boxes, each
// a minimum and a maximum corner of four floats, their count rounded up to
// a multiple of four with the first box repeated) or against convex shadow
// volumes (nine planes each).
//
// Visibility volumes: a box overlaps a volume only when it reaches strictly
// into it on every axis (touching faces do not count); no volumes at all
// means everywhere is visible. Shadow volumes: a shape touches a volume
// when it lies at least partly on the inner side (n·p + d ≥ 0) of each of
// its nine planes.
//
// Plain functions, any thread, no allocation. Failures: none; shapes with
// NaN coordinates never overlap anything (every comparison fails).
#pragma once

#include "core/math/bounds.h"
#include "core/math/occluder.h"
#include "core/types.h"

// True when count is 0 or the box overlaps one of the volumes.
bool BoxInVisibilityVolumes(const Box3* volumes, u32 count, const Box3& box);

// True at the first volume the shape touches; false for none.
bool BoxInAnyVolume(const Occluder* volumes, u32 count, const Box3& box);
bool SphereInAnyVolume(const Occluder* volumes, u32 count, const vec3& centre, f32 radius);
bool ShapeInAnyVolume(const Occluder* volumes, u32 count, const Capsule& capsule);
