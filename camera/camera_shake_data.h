// CameraShakeData and RumbleData: the reflected values designers attach to
// events to shake cameras and rumble the pad, and the broadcasts that start
// a shake on every active camera.
//
// Defaults start nothing: a shake needs a positive Strength, a rumble a
// positive Duration. ShakeAllCameras and ShakeAllCamerasUniform reach the
// active camera of every viewer (only the override camera while the camera
// manager's override flag is set). RumbleData::Play asks the rumble service
// the session installs (SetRumbleStarter) to rumble the pad of the player
// that controls the entity; without one nothing rumbles.
//
// Plain values, copied freely. Threads: the main thread. Failures: none
// reported; what cannot start is dropped.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class Attribute;
class Entity;

struct RumbleData {
  static constexpr const char* kTypeName = "RumbleData";
  static Array<Attribute*>* GetAttributes();

  f32 Duration = 0.0f;
  f32 LowFrequencyStrength = 1.0f;
  f32 HighFrequencyStrength = 1.0f;
  f32 Priority = 0.5f;

  // Nothing for a null entity, a duration not above 0 or two strengths not
  // above 0.
  static void Play(const RumbleData& rumble, Entity* entity);
  // The same for a rumble given by its four values.
  static void Play(f32 duration, f32 lowFrequency, f32 highFrequency, f32 priority, Entity* entity);
};

struct CameraShakeData {
  static constexpr const char* kTypeName = "CameraShakeData";
  static Array<Attribute*>* GetAttributes();

  f32 Strength = -1.0f;
  f32 Frequency = 15.0f;
  f32 Duration = 0.25f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 1.0f;
  // min: full strength, max: no strength (world units).
  Range<f32> InnerOuterRange;
  // Decimetres.
  vec3 Movement{0.5f, 1.0f, 0.5f};
  // Degrees, per axis.
  vec3 Rotation{5.0f, 3.0f, 2.0f};
  RumbleData ControllerRumble;

  static void Assign(const CameraShakeData& from, CameraShakeData& to) { to = from; }
};

// The session's pad rumble: (entity, low, high, duration, priority). Null
// removes it.
using RumbleStarter = void (*)(Entity* entity, f32 low, f32 high, f32 duration, f32 priority);
void SetRumbleStarter(RumbleStarter starter);

// Every active camera's controller: StartShakeAt the position. Nothing for a
// strength not above 0.
void ShakeAllCameras(const vec3& position, const CameraShakeData& shake);
// The same without distance attenuation.
void ShakeAllCamerasUniform(const CameraShakeData& shake);
