// CoCameraController: the component that steers a camera entity, and the
// camera shakes started on it.
//
// A shake is described by a CameraShakeData record; ShakeAllCameras starts
// it on every camera controller of every simulation world. No camera moves
// yet, so a controller keeps the shake it was last given (with how many it
// was given) for the camera code that will play it.
//
// Ownership: the entity owns the component. Threads: main thread and the
// thread that steps the worlds. Failures: a shake of strength 0 or less
// starts nowhere.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/component.h"

// Controller rumble played with a shake.
struct RumbleData {
  f32 Duration = 0.0f;
  f32 LowFrequencyStrength = 0.0f;
  f32 HighFrequencyStrength = 0.0f;
  f32 Priority = 0.0f;
};

struct CameraShakeData {
  f32 Strength = 0.0f;
  f32 Frequency = 0.0f;
  f32 Duration = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
  f32 InnerOuterRange[2] = {0.0f, 0.0f};
  vec3 Movement;
  Euler Rotation;
  RumbleData ControllerRumble;
};

class CoCameraController : public Component {
public:
  static constexpr const char* kTypeName = "CoCameraController";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoCameraController();

  void StartShake(const vec3& position, const CameraShakeData& shake);
  const CameraShakeData& GetLastShake() const { return m_lastShake; }
  const vec3& GetLastShakePosition() const { return m_lastShakePosition; }
  u32 GetShakeCount() const { return m_shakeCount; }

  f32 RotationSensitivity = 1.0f;
  f32 MovementSensitivity = 1.0f;

private:
  CameraShakeData m_lastShake;
  vec3 m_lastShakePosition;
  u32 m_shakeCount = 0;
};

// Starts the shake on every camera controller; nothing for a strength of 0
// or less.
void ShakeAllCameras(const vec3& position, const CameraShakeData& shake);
