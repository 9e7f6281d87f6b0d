/*
 * Turns stored wishes into directions, turns and speeds that subclasses can act on. Requesters
 * fill slots, UpdateRequestChannels picks a winning slot per channel, and the direction and
 * turning methods then read that stored choice. A change of priority, channels or active state
 * therefore shows up after the next UpdateRequestChannels call, while a change to the winning
 * slot's kind, vector or target is seen at once. Move input and the speed scaler are separate
 * state that the slots do not touch.
 */
#include "game/player/locomotion/co_locomotion.h"

#include <cmath>

#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "physics/co_physics.h"

namespace {

constexpr f32 kShortLength = 0.00001f;

// Channel 1, 2 or 4 -> its winner's index in m_channelWinners; -1 else.
s32 ChannelIndex(s32 channel) {
  switch (channel) {
    case kLOCO_HeadLook: return 0;
    case kLOCO_SecondLook: return 1;
    case kLOCO_Facing: return 2;
    default: return -1;
  }
}

// Returns the unit vector, but leaves anything shorter than 1e-5 as it is, so a zero vector stays
// zero and is not divided by zero. Callers must accept a result that is not of unit length.
vec3 KeepIfShort(const vec3& v) {
  const f32 length = v.Length();
  return length >= kShortLength ? v / length : v;
}

}  // namespace

void CoLocomotionAttributeTable(Array<Attribute*>& list) {
  using C = CoLocomotion;
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MaxAngularVelocity), "MaxAngularVelocity")
      ->SetDescription("The maximum speed with which the entity can rotate.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DecelerationMultiplier), "DecelerationMultiplier")
      ->SetDescription("The multiple of the max deceleration rate used for stopping");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CurveDecelerationMultiplier), "CurveDecelerationMultiplier")
      ->SetDescription("The multiple of the max deceleration rate used for slowing down for curves");
  // Read through the getter, so reflection sees the clamped value and not the running total.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("SpeedScaler", &C::GetSpeedScaler));
}

RTTIType* CoLocomotion::GetStaticType() {
  return StaticTypeRecord<CoLocomotion>(&Component::GetStaticType, nullptr, &CoLocomotion::GetAttributes,
                                        kMEMTAG_Gameplay);
}

Array<Attribute*>* CoLocomotion::GetAttributes() {
  return ClassAttributeList<CoLocomotion, Component>(&CoLocomotionAttributeTable);
}

CoLocomotion::CoLocomotion(f32 maxAngularVelocity)
    : MaxAngularVelocity(maxAngularVelocity), m_requests(kMEMTAG_Gameplay) {
  // A subclass constructor runs after this one and stores its own record over it, so the most
  // derived class has the last word.
  Type = GetStaticType();
}

CoLocomotion::~CoLocomotion() {
  // Freed slots are included, because ReleaseRequest clears just the active byte and leaves the
  // count on the target held.
  for (u32 i = 0; i < m_requests.Count(); ++i) m_requests[i].target.Release();
  m_requests.SetCount(0);
}

void CoLocomotion::Halt() { SetMoveInput(vec3(0, 0, 0)); }

void CoLocomotion::SetMoveInput(const vec3& v) {
  m_moveInput = v;
  const f32 squared = v.LengthSquared();
  // Shorter inputs keep their length, so partial throttle survives. An input of (3, 0, 4) has
  // squared length 25 and is scaled by about 0.2 to (0.6, 0, 0.8).
  if (squared >= 1.0f) m_moveInput = v * Math::FastInvSqrt(squared);
}

void CoLocomotion::SetMoveVelocity(const vec3& direction, f32 speed) {
  const f32 top = GetTopSpeed();
  if (top < kShortLength) {
    m_moveInput = vec3(0, 0, 0);
    return;
  }
  // With a top speed of 6, a speed of 3 gives an input of length 0.5 and a speed of 9 gives 1.5.
  m_moveInput = KeepIfShort(direction) * (speed / top);
}

// The slot stays free until a request fills it, so two calls in a row without filling return the
// same index.
s32 CoLocomotion::AllocLookAtSlot() {
  for (u32 i = 0; i < m_requests.Count(); ++i)
    if (m_requests[i].active == 0) return s32(i);
  m_requests.AddDefault(1);
  return s32(m_requests.Count() - 1);
}

void CoLocomotion::SetLookAtRequest(s32& slot, Entity* target, s32 channels, s32 priority, const vec3& offset) {
  if (slot == -1) slot = AllocLookAtSlot();
  LocomotionRequest* request = GetRequest(slot);
  // An index outside the table is ignored, and the caller's slot variable keeps its value.
  if (request == nullptr) return;
  if (target == nullptr) {
    request->kind = kLOCOREQ_None;
    request->vector = vec3(0, 0, 0);
  } else if (target == GetOwner()) {
    request->kind = kLOCOREQ_Self;
    request->vector = vec3(0, 0, 0);
  } else {
    request->kind = kLOCOREQ_Entity;
    request->vector = offset;
  }
  // Assign keeps the count when the handle does not change.
  request->target.Assign(target);
  request->channels = channels;
  request->priority = priority;
  request->active = 1;
}

void CoLocomotion::PushDirectionRequest(s32& slot, const vec3& direction, s32 priority) {
  if (slot == -1) slot = AllocLookAtSlot();
  LocomotionRequest* request = GetRequest(slot);
  if (request == nullptr) return;
  request->kind = kLOCOREQ_Direction;
  request->vector = KeepIfShort(direction);
  // The slot may have pointed at an entity before; a direction needs no target, so that count is
  // given back.
  request->target.Release();
  request->channels = kLOCO_Facing;
  request->priority = priority;
  request->active = 1;
}

void CoLocomotion::ReleaseRequest(s32 slot) {
  if (LocomotionRequest* request = GetRequest(slot)) request->active = 0;
}

// Starting from -1 with a strict comparison shuts out negative priorities and settles ties. If
// slots 0, 1 and 2 ask for channel 4 with priorities 2, 5 and 5, slot 1 wins. One slot may win
// several channels, since each bit is judged separately.
void CoLocomotion::UpdateRequestChannels() {
  s32 best[3] = {-1, -1, -1};
  for (s32& winner : m_channelWinners) winner = -1;
  for (u32 i = 0; i < m_requests.Count(); ++i) {
    const LocomotionRequest& request = m_requests[i];
    if (request.active == 0) continue;
    for (s32 channel : {kLOCO_HeadLook, kLOCO_SecondLook, kLOCO_Facing}) {
      if ((request.channels & channel) == 0) continue;
      const s32 index = ChannelIndex(channel);
      if (request.priority > best[index]) {
        best[index] = request.priority;
        m_channelWinners[index] = s32(i);
      }
    }
  }
}

s32 CoLocomotion::GetChannelWinner(s32 channel) const {
  const s32 index = ChannelIndex(channel);
  return index >= 0 ? m_channelWinners[index] : -1;
}

s32 CoLocomotion::GetChannelKind(s32 channel) {
  // The winner is looked up without testing its active byte, so a slot released since the last
  // recompute still answers here.
  LocomotionRequest* request = GetRequest(GetChannelWinner(channel));
  return request != nullptr ? request->kind : GetDefaultRequestKind(channel);
}

vec3 CoLocomotion::OwnerPosition() const {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
}

quat CoLocomotion::OwnerRotation() const {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldRotation() : quat::Identity();
}

vec3 CoLocomotion::OwnerForward() const {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetZAxis() : vec3(0, 0, 1);
}

// The offset turns with the target, so a point set in front of its face stays in front of it as it
// rotates.
bool CoLocomotion::EntityTargetPoint(LocomotionRequest& request, vec3& out) {
  Entity* target = request.target.Get();
  CoTransform* transform = target != nullptr ? target->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return false;
  out = transform->GetWorldPosition() + quat::Rotate(transform->GetWorldRotation(), request.vector);
  return true;
}

vec3 CoLocomotion::GetRequestDirection(s32 channel) {
  LocomotionRequest* request = GetRequest(GetChannelWinner(channel));
  const s32 kind = request != nullptr ? request->kind : GetDefaultRequestKind(channel);
  vec3 direction;
  vec3 point;
  switch (kind) {
    case kLOCOREQ_Self:
      // The squared length is compared, so the input counts as movement from a length of about
      // 0.0032. Below that the owner's forward axis is used.
      direction = m_moveInput.LengthSquared() >= kShortLength ? m_moveInput : OwnerForward();
      break;
    case kLOCOREQ_Point: direction = request->vector - OwnerPosition(); break;
    case kLOCOREQ_Direction: direction = request->vector; break;
    case kLOCOREQ_Entity:
      // A target that has gone leaves the request in place; the owner then
      // looks straight ahead, as for an unknown kind.
      direction = EntityTargetPoint(*request, point) ? point - OwnerPosition() : OwnerForward();
      break;
    default: direction = OwnerForward(); break;
  }
  // Flattened before the scaling, so a slanted facing still comes out with unit length. A purely
  // vertical one becomes zero and stays zero.
  if (channel == kLOCO_Facing) direction.y = 0;
  return KeepIfShort(direction);
}

vec3 CoLocomotion::GetLookTargetPosition() {
  LocomotionRequest* request = GetRequest(GetChannelWinner(kLOCO_HeadLook));
  if (request != nullptr) {
    if (request->kind == kLOCOREQ_Point) return request->vector;
    vec3 point;
    if (request->kind == kLOCOREQ_Entity && EntityTargetPoint(*request, point)) return point;
  }
  // Other kinds give a direction without a distance, so a point 10 units along it stands in for
  // the target.
  return OwnerPosition() + GetRequestDirection(kLOCO_HeadLook) * 10.0f;
}

// Flattens the current forward axis, measures the yaw left to the wanted direction and limits it
// to this step. At 360 degrees per second and a dt of 1/60 the limit is 6, so a 90 degree turn
// takes 15 steps. turnedDegrees is written even when the answer is false.
bool CoLocomotion::TurnTowardsFacingRequest(quat& rotation, f32 dt, f32& turnedDegrees) {
  vec3 current = quat::Rotate(rotation, vec3(0, 0, 1));
  current.y = 0;
  const vec3 wanted = GetRequestDirection(kLOCO_Facing);
  const f32 angle = vec3::SignedAngleAroundAxis(vec3(0, 1, 0), wanted, current);
  const f32 step = MaxAngularVelocity * dt;
  turnedDegrees = Math::Clamp(angle, -step, step);
  if (std::fabs(turnedDegrees) < kShortLength) return false;
  AxisAngle yaw;
  yaw.axis = vec3(0, 1, 0);
  yaw.angle = turnedDegrees;
  // Normalised each time, so rounding errors do not build up over many small turns.
  rotation = quat::Normalize(quat::Multiply(rotation, quat::FromAxisAngle(yaw)));
  return true;
}

// Solves the constant-acceleration rule for the starting speed: the root of speed² - 2·a·m·d,
// where a negative a raises the result. With speed 0, a = -8, m = 1 and d = 4 the answer is 8.
// Without physics a is 0 and the speed comes back unchanged.
f32 CoLocomotion::GetArrivalSpeed(f32 distance, f32 speed, f32 decelerationMultiplier) {
  const f32 d = distance > 0.0f ? distance : 0.0f;
  // The smaller multiplier counts, so a caller can ask for gentler braking than the component's
  // setting but not for harder.
  const f32 m = decelerationMultiplier < DecelerationMultiplier ? decelerationMultiplier : DecelerationMultiplier;
  Entity* owner = GetOwner();
  CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  const f32 a = physics != nullptr ? physics->GetLimitLow(1.0f) : 0.0f;
  const f32 squared = speed * speed - 2.0f * a * m * d;
  return std::sqrt(squared > 0.0f ? squared : 0.0f);
}

void CoLocomotion::AdjustSpeedScaler(f32 delta) {
  // A non-finite total would stay in the scaler for good and reach the
  // body through every speed derived from it.
  const f32 total = m_speedScalerTotal + delta;
  if (!std::isfinite(total)) return;
  // Keeping the unclamped total lets paired adjustments cancel. From 1, a delta of -1 gives total
  // 0 and scaler 0.25, and a later +1 brings both back to 1.
  m_speedScalerTotal = total;
  m_speedScaler = Math::Clamp(m_speedScalerTotal, m_speedScalerMin, m_speedScalerMax);
}
