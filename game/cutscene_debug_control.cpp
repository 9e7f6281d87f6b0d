/*
 * Moves and turns one entity for a single step from the pad's state. ControlCutsceneEntity picks
 * the target and the speed factors, Move shifts it, and then Aim turns a projected light or Rotate
 * anything else. Nothing is kept between calls: each step starts from the target's current
 * transform.
 */
#include "game/cutscene_debug_control.h"

#include <cmath>

#include "anim/co_skeleton.h"
#include "camera/co_camera.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "render/environment/co_light.h"

namespace {

// A roll whose square is at most this is no roll.
constexpr f32 kMinimumRollSquared = 1.99999e-05f;

// At moveSpeed 1 the d-pad lifts 2.5 units a second, a quarter of the stick's speed. Snapping
// ignores the d-pad, and keeps the old height where no ground is found.
void Move(CoTransform& target, CoCamera* viewer, const CutsceneDebugPad& pad, f32 dt, f32 moveSpeed, bool snap,
          CutsceneGroundQuery ground) {
  const f32 step = dt * moveSpeed * 10.0f;
  const vec3 local(-pad.leftStick.x * step, 0.0f, pad.leftStick.y * step);
  const vec3 offset = quat::Rotate(CoCamera::GetHeading(viewer), local);
  vec3 position = target.GetWorldPosition() + offset;
  if (snap) {
    f32 height = 0.0f;
    if (ground != nullptr && ground(position, &height)) position.y = height;
    target.SetWorldPosition(position);
    return;
  }
  const f32 lift = dt * moveSpeed * 2.5f;
  if (pad.dpadUp) position.y += lift;
  if (pad.dpadDown) position.y -= lift;
  target.SetWorldPosition(position);
}

// Cameras yaw the opposite way and pitch at a quarter of the yaw rate.
void Rotate(CoTransform& target, const CutsceneDebugPad& pad, f32 dt, f32 turnSpeed, bool camera) {
  Euler angles = quat::ToEulerDegrees(target.GetWorldRotation());
  const f32 step = turnSpeed * dt * 90.0f;
  angles.y += (camera ? -pad.rightStick.x : pad.rightStick.x) * step;
  if (camera) angles.x += pad.rightStick.y * step * 0.25f;
  target.SetWorldRotation(quat::FromEulerDegrees(angles));
}

void Aim(CoProjectedLight& light, CoCamera* viewer, const CutsceneDebugPad& pad, f32 dt, f32 moveSpeed,
         f32 turnSpeed) {
  const f32 step = dt * moveSpeed * 10.0f;
  // Stretching the unit direction to 10 keeps the aim gentle: a full stick over 0.016 s adds 0.16,
  // about 0.9 degrees.
  vec3 direction = light.GetProjectionVector() * 10.0f +
                   CoCamera::StickToWorldDirection(vec2(pad.rightStick.x * step, pad.rightStick.y * step), viewer);
  const f32 lift = dt * moveSpeed * 2.5f;
  if (pad.dpadLeft) direction.y += lift;
  if (pad.dpadRight) direction.y -= lift;
  direction.Normalize();
  light.SetProjectionVector(direction);
  vec3 up;
  // Keeps the up vector at right angles to the new direction; if that fails, the old one stays.
  if (vec3::OrthonormalizeAgainst(light.GetUpVector(), direction, up)) light.SetUpVector(up);
  f32 roll = 0.0f;
  if (pad.buttonX) roll += turnSpeed * dt * -90.0f;
  if (pad.buttonB) roll += turnSpeed * dt * 90.0f;
  // X and B held together cancel out and stop here.
  if (!(roll * roll > kMinimumRollSquared)) return;
  // A quaternion takes half the angle, in radians: 90 degrees gives 0.785.
  const f32 half = std::fmod(roll, 360.0f) * 0.5f * 0.017453292f;
  const f32 s = std::sin(half);
  const quat turn(direction.x * s, direction.y * s, direction.z * s, std::cos(half));
  light.SetUpVector(quat::Rotate(turn, light.GetUpVector()));
}

}  // namespace

void ControlCutsceneEntity(Entity* controlled, CoCamera* viewer, const CutsceneDebugPad& pad, f32 dt,
                           CutsceneGroundQuery ground) {
  if (controlled == nullptr || viewer == nullptr) return;
  bool camera = controlled->GetComponent<CoCamera>() != nullptr;
  Entity* target = controlled;
  if (!camera && pad.shoulderRight) {
    target = viewer->GetOwner();
    // The viewer must turn like a camera, and must not snap to the ground.
    camera = true;
    if (target == nullptr) return;
  }
  CoProjectedLight* projected = target->GetComponent<CoProjectedLight>();
  const bool snap = !camera && pad.shoulderLeft;
  CoTransform* transform = target->GetComponent<CoTransform>();
  if (transform == nullptr) return;
  // Full right trigger gives 20 times the speed, full left 0.1, both together 2. Turning gets 1.5,
  // 0.5 and 0.75.
  const f32 moveSpeed = std::pow(20.0f, pad.rightTrigger) * std::pow(0.1f, pad.leftTrigger);
  const f32 turnSpeed = std::pow(1.5f, pad.rightTrigger) * std::pow(0.5f, pad.leftTrigger);
  Move(*transform, viewer, pad, dt, moveSpeed, snap, ground);
  if (projected != nullptr)
    Aim(*projected, viewer, pad, dt, moveSpeed, turnSpeed);
  else
    Rotate(*transform, pad, dt, turnSpeed, camera);
  // A skeleton that places itself from its captured root follows the move;
  // one that follows its entity does not read the root, so the copy is
  // harmless there.
  if (CoSkeleton* skeleton = target->GetComponent<CoSkeleton>()) skeleton->SyncTransform(true);
}
