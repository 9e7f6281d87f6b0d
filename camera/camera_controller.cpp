/*
 * Plays camera shakes for the entity that owns the component, and can place and aim its camera. A
 * shake enters through StartShake, or through StartShakeAt, which first weakens it by distance,
 * and stays in m_shakes until its duration has passed. Update ages the list and picks the
 * strongest shake again; GetShakeOffset then turns that one into an offset, using a noise clock
 * shared by all shakes. m_currentShake is an index into the list, so code that changes the list
 * must choose it again or reset it.
 */
#include "camera/camera_controller.h"

#include <cmath>
#include <new>

#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/memory/memory.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"

namespace {

// Per-axis frequency factors and phases of the shake noise; the rotation
// samples the same three curves half a unit later.
constexpr f32 kAxisFrequency[3] = {1.0f, 0.9f, 0.8f};
constexpr f32 kAxisPhase[3] = {0.0f, 0.2f, 0.7f};
constexpr f32 kRotationPhase = 0.5f;

// Undoes the placement new in StartShake: the destructor is called by hand, then the block is
// returned.
void FreeShake(CoCameraController::CameraShake* shake) {
  shake->~CameraShake();
  MemDelete(shake);
}

}  // namespace

RTTIType* CoCameraController::GetStaticType() {
  return StaticTypeRecord<CoCameraController>(&Component::GetStaticType, &ClassFactory<CoCameraController>,
                                              &CoCameraController::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoCameraController::GetAttributes() {
  return ClassAttributeList<CoCameraController, Component>([](Array<Attribute*>& list) {
    using C = CoCameraController;
    // Only the two sensitivities are listed as attributes here; the speeds and invert flags are
    // not.
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RotationSensitivity), "RotationSensitivity");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MovementSensitivity), "MovementSensitivity");
  });
}

// Runs after the Component constructor, so the type set here is the one that stays.
CoCameraController::CoCameraController() { Type = GetStaticType(); }

CoCameraController::~CoCameraController() {
  ClearShakes();
  m_shakes.Free();
}

void CoCameraController::OnAttached() { m_noise.Init(s32(GetRandom().Next())); }

CoCamera* CoCameraController::GetCamera() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoCamera>() : nullptr;
}

void CoCameraController::Update(f32 dt) {
  Component::Update(dt);
  CoCamera* camera = GetCamera();
  // Without a camera the shakes do not age; they resume where they stopped once there is one.
  if (camera == nullptr) return;
  UpdateShakes(dt);
  camera->PostEffectWeight = 1.0f;
}

void CoCameraController::LookAt(const vec3& eye, const vec3& target, const vec3& up) {
  (void)up;
  // Written as a negated comparison so that a NaN distance is refused too. The up vector is
  // ignored.
  if (!((target - eye).Length() > 1e-5f)) return;
  CoCamera* camera = GetCamera();
  if (camera == nullptr) return;
  camera->SetWorldPosition(eye);
  AimTransformAlong(target - eye, camera);
}

// The noise is seeded again only when no shake is running, so a new shake does not change the
// curve under one in progress. A refused shake draws nothing from the generator.
void CoCameraController::StartShake(const CameraShakeData& shake) {
  if (!(shake.Strength > 0.0f) || !AllowsCameraShake()) return;
  // From the world's generator, so that a played-back match shakes alike.
  if (m_shakes.Count() == 0) m_noise.Init(s32(GetRandom().Next()));
  // A shake that cannot be allocated never enters the list.
  void* block = MemNew(sizeof(CameraShake), kMEMTAG_TitleMisc);
  if (block == nullptr) return;
  CameraShake* running = ::new (block) CameraShake;
  running->data = shake;
  running->elapsed = 0.0f;
  m_shakes.PushBack(running);
  // Keeps the index current before the next update. A shake with a fade-in has intensity 0 at this
  // point, so on its own it is not picked until it has aged.
  SelectStrongestShake();
  if (shake.ControllerRumble.Duration > 0.0f)
    RumbleData::Play(shake.ControllerRumble, CameraManager::FindViewerOfCamera(CameraManager::Get(), GetOwner()));
}

void CoCameraController::StartShakeAt(const CameraShakeData& shake, const vec3& position) {
  if (!(shake.Strength > 0.0f) || !AllowsCameraShake()) return;
  const f32 inner = shake.InnerOuterRange.min;
  const f32 outer = shake.InnerOuterRange.max;
  // No positive outer range means no falloff: the shake starts at full strength wherever the
  // camera is.
  if (!(outer > 0.0f)) {
    StartShake(shake);
    return;
  }
  CoCamera* camera = GetCamera();
  if (camera == nullptr) return;
  const f32 d = (position - camera->GetWorldPosition()).Length();
  if (!(d < outer)) return;
  // With a range of 10 to 30 and a distance of 15, g = 1 - 5 / 20 = 0.75. Dividing is sound
  // because inner < d < outer on that branch.
  const f32 g = d > inner ? 1.0f - (d - inner) / (outer - inner) : 1.0f;
  CameraShakeData scaled = shake;
  scaled.Strength *= g;
  scaled.ControllerRumble.LowFrequencyStrength *= g;
  scaled.ControllerRumble.HighFrequencyStrength *= g;
  StartShake(scaled);
}

// The end is tested first, then the fade-out, then the fade-in, so where the fades overlap the
// fade-out wins. With strength 2, duration 4, fade-in 1 and fade-out 2, it gives 1 at 0.5, 2 at
// 1.5 and 1 at 3. A zero fade-out never divides, as the first test has already returned.
f32 CoCameraController::ShakeIntensity(const CameraShakeData& data, f32 elapsed) {
  const f32 s = data.Strength;
  const f32 d = data.Duration;
  const f32 fadeIn = data.FadeInTime;
  const f32 fadeOut = data.FadeOutTime;
  if (elapsed >= d) return 0.0f;
  if (elapsed >= d - fadeOut) {
    const f32 t = (elapsed - (d - fadeOut)) / fadeOut;
    return std::fmax(0.0f, (1.0f - t) * s);
  }
  if (elapsed < fadeIn) {
    const f32 t = elapsed / fadeIn;
    return std::fmin(s, t * s);
  }
  return s;
}

void CoCameraController::SelectStrongestShake() {
  s32 current = -1;
  f32 best = 0.0f;
  for (u32 i = 0; i < m_shakes.Count(); ++i) {
    const f32 intensity = ShakeIntensity(m_shakes[i]->data, m_shakes[i]->elapsed);
    // Starting from 0 with a strict comparison leaves -1 when every shake is silent.
    if (intensity > best) {
      best = intensity;
      current = s32(i);
    }
  }
  m_currentShake = current;
}

void CoCameraController::UpdateShakes(f32 dt) {
  // Walks backwards so that a removal shifts only entries already visited. m_currentShake may be
  // stale until the selection after the loop.
  for (u32 i = m_shakes.Count(); i-- > 0;) {
    CameraShake* shake = m_shakes[i];
    shake->elapsed += dt;
    if (shake->elapsed >= shake->data.Duration) {
      FreeShake(shake);
      m_shakes.RemoveAt(i);
      m_shakes.Shrink();
    }
  }
  SelectStrongestShake();
  if (m_shakes.Count() == 0)
    m_shakeTime = 0.0f;
  else
    m_shakeTime += dt;
}

void CoCameraController::GetShakeOffset(vec3& position, quat& rotation) const {
  position = vec3(0.0f, 0.0f, 0.0f);
  rotation = quat::Identity();
  // The outputs are already set to no offset, which is what the caller gets when no shake is
  // picked.
  if (m_currentShake < 0 || u32(m_currentShake) >= m_shakes.Count()) return;
  const CameraShake& shake = *m_shakes[u32(m_currentShake)];
  const f32 c = 3.0f * ShakeIntensity(shake.data, shake.elapsed);
  // With frequency 5 and time 0.1, tau is 1: the y axis samples its position at 1.1 and its
  // rotation at 1.6.
  const f32 tau = shake.data.Frequency * 2.0f * m_shakeTime;
  f32 n[3], r[3];
  for (int axis = 0; axis < 3; ++axis) {
    const f32 coordinate = tau * kAxisFrequency[axis] + kAxisPhase[axis];
    n[axis] = m_noise.Noise1(coordinate);
    r[axis] = m_noise.Noise1(coordinate + kRotationPhase);
  }
  const vec3& m = shake.data.Movement;
  // At intensity 0.5, c is 1.5; a movement of 2 and noise of 0.4 give 0.12 units, while the same
  // rotation values give 1.2 degrees.
  position = vec3(m.x * n[0], m.y * n[1], m.z * n[2]) * c * 0.1f;
  const vec3& a = shake.data.Rotation;
  rotation = quat::FromEulerDegrees(Euler(a.x * r[0] * c, a.y * r[1] * c, a.z * r[2] * c));
}

// The array holds plain pointers, so the shakes are freed before it is. The noise clock is left
// alone; the next UpdateShakes with an empty list zeroes it.
void CoCameraController::ClearShakes() {
  for (CameraShake* shake : m_shakes) FreeShake(shake);
  m_shakes.Free();
  m_currentShake = -1;
}
