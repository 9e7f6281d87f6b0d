// CoCameraController: the base component of everything that moves a camera
// entity (the game camera, the debug and fixed cameras, the cutscene
// camera), and the player of camera shakes.
//
// The virtual operations are how scripts, the camera manager and the
// player controller talk to "the camera"; the base answers them with
// nothing (LookAt places the camera). The shake player keeps the running
// shakes in start order, picks the strongest each update (ties keep the
// earlier one) and turns it into a noise-driven position and rotation
// offset that concrete controllers write into the camera's view offset;
// the base never moves the camera itself. Shakes start only where
// AllowsCameraShake says so, which the base denies.
//
// Ownership: the entity owns the component; the controller owns its running
// shakes and frees them when they end, on ClearShakes and with itself.
// Threads: the thread that steps the worlds; starting a shake and updating
// must not overlap. Failures: none reported; a shake that cannot start is
// dropped.
#pragma once

#include "camera/camera_shake_data.h"
#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/random/perlin_noise.h"
#include "core/types.h"
#include "object/entity/component.h"

class CoCamera;
class Entity;
struct VirtualGamepad;

class CoCameraController : public Component {
public:
  static constexpr const char* kTypeName = "CoCameraController";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // One running shake.
  struct CameraShake {
    CameraShakeData data;
    f32 elapsed = 0.0f;
  };

  CoCameraController();
  ~CoCameraController() override;

  // Re-seeds the noise from the owner's world, so the motion is the same
  // on every machine.
  void OnAttached() override;
  // Ages the shakes; writes 1.0 into the camera's PostEffectWeight.
  void Update(f32 dt) override;

  // Places the camera at eye, aimed at target; nothing when they coincide.
  virtual void LookAt(const vec3& eye, const vec3& target, const vec3& up);
  virtual void SetDistance(f32 distance) { (void)distance; }
  virtual void SnapToIdeal() {}
  virtual void HandleGamepad(const VirtualGamepad* gamepad) { (void)gamepad; }
  virtual bool AllowsCameraShake() { return false; }
  virtual void CameraHintFromSourceCamera(Entity* source, bool flag, f32 blendTime) {
    (void)source;
    (void)flag;
    (void)blendTime;
  }
  virtual void CameraHint(Entity* target, const vec3& toPosition, const vec3& fromPosition, bool useTo, bool useFrom,
                          f32 fieldOfView, bool flag) {
    (void)target;
    (void)toPosition;
    (void)fromPosition;
    (void)useTo;
    (void)useFrom;
    (void)fieldOfView;
    (void)flag;
  }
  virtual void CameraHintClear() {}

  void StartShake(const CameraShakeData& shake);
  // Strength and rumble strengths fall off between the inner and outer
  // range with the camera's distance from the position.
  void StartShakeAt(const CameraShakeData& shake, const vec3& position);
  void UpdateShakes(f32 dt);
  void SelectStrongestShake();
  void GetShakeOffset(vec3& position, quat& rotation) const;
  void ClearShakes();
  // The intensity of a shake data at elapsed time e.
  static f32 ShakeIntensity(const CameraShakeData& data, f32 elapsed);

  CoCamera* GetCamera() const;
  u32 GetShakeCount() const { return m_shakes.Count(); }
  const CameraShake* GetShake(u32 index) const { return m_shakes[index]; }
  s32 GetCurrentShake() const { return m_currentShake; }
  f32 GetShakeTime() const { return m_shakeTime; }
  const PerlinNoise& GetNoise() const { return m_noise; }

  f32 RotationSensitivity = 1.0f;
  f32 MovementSensitivity = 1.0f;
  f32 RotationSpeed = 1.0f;
  f32 MovementSpeed = 4.0f;
  bool InvertHorizontalLook = false;
  bool InvertVerticalLook = false;

private:
  f32 m_shakeTime = 0.0f;
  s32 m_currentShake = -1;
  Array<CameraShake*> m_shakes{kMEMTAG_Container};
  PerlinNoise m_noise{kMEMTAG_Gameplay};
};
