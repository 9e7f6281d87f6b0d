// CoLocomotion: the base of the components that turn a controller's wishes
// into motion. Controllers, navigation, movement actions, cutscene
// commands and scripts write a move input and prioritised look and facing
// requests into it; subclasses read them every tick (CoLocomotionSimple
// sets velocities, the animated classes drive blend trees). The base owns
// the turning rule, the arrival speed navigation asks for and the speed
// scaler scripts adjust.
//
// Requests live in a table of slots that only grows: a freed slot (active
// byte 0) is reused, never removed, so an index handed to a requester stays
// valid for the component's lifetime. Each of the three channels (1 head
// look, 2 a second look channel, 4 body facing) is won by the active slot
// with the highest priority of at least 0; on a tie the lower index wins.
//
// Ownership: the entity owns the component; a slot holds one count on its
// target entity's handle. Threads: the thread that steps the worlds.
// Failures: none reported; a kind-4 request whose target has gone answers
// the owner's forward axis, a top speed below 1e-5 makes SetMoveVelocity
// store a zero input.
#pragma once

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

// The request channels, as bits of LocomotionRequest::channels.
enum : s32 {
  kLOCO_HeadLook = 1,
  kLOCO_SecondLook = 2,
  kLOCO_Facing = 4,
};

// What a request points at.
enum : s32 {
  kLOCOREQ_None = 0,       // falls back to the channel's default kind
  kLOCOREQ_Self = 1,       // the owner's own movement
  kLOCOREQ_Point = 2,      // a world point
  kLOCOREQ_Direction = 3,  // a unit direction
  kLOCOREQ_Entity = 4,     // another entity, with an offset in its space
};

// One prioritised look or facing request.
struct LocomotionRequest {
  s32 kind = kLOCOREQ_None;
  EntityRef target;
  vec3 vector;
  s32 priority = 0;
  s32 channels = 0;
  u8 active = 0;
};

// Every member survives a byte copy (an EntityRef is a handle word).
template <>
struct IsRelocatable<LocomotionRequest> : std::true_type {};

class CoLocomotion : public Component {
public:
  static constexpr const char* kTypeName = "CoLocomotion";
  static constexpr EntitySlot kEntitySlot = kSLOT_Locomotion;
  // "CoLocomotion": parent Component, no factory (only subclasses are made).
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  explicit CoLocomotion(f32 maxAngularVelocity);
  ~CoLocomotion() override;

  // Stops the owner: the move input becomes zero.
  virtual void Halt();
  // Speed in units per second for a throttle in [0, 1].
  virtual f32 GetMaxSpeed(f32 throttle) = 0;
  virtual f32 GetTopSpeed() { return GetMaxSpeed(1.0f); }
  // The request kind a channel without a winning slot resolves as.
  virtual s32 GetDefaultRequestKind(s32 channel) {
    (void)channel;
    return kLOCOREQ_None;
  }

  // Stores v; from a squared length of 1 on, scaled to unit length by the
  // fast reciprocal square root.
  void SetMoveInput(const vec3& v);
  // unit(direction) × speed / top speed (no clamp to length 1); zero when
  // the top speed is below 1e-5.
  void SetMoveVelocity(const vec3& direction, f32 speed);
  const vec3& GetMoveInput() const { return m_moveInput; }

  // The first free slot, or a new one appended; not marked active.
  s32 AllocLookAtSlot();
  // Allocates when slot is -1 (storing the index back), then fills the
  // slot: no target -> kind 0; the owner -> kind 1; another entity ->
  // kind 4 with the offset. Marks it active.
  void SetLookAtRequest(s32& slot, Entity* target, s32 channels, s32 priority, const vec3& offset);
  // A body-facing request along a direction (kind 3, channel 4).
  void PushDirectionRequest(s32& slot, const vec3& direction, s32 priority);
  // Clears the slot's active byte; the index stays the caller's to reuse.
  void ReleaseRequest(s32 slot);
  LocomotionRequest* GetRequest(s32 slot) {
    return slot >= 0 && u32(slot) < m_requests.Count() ? &m_requests[u32(slot)] : nullptr;
  }
  u32 GetRequestCount() const { return m_requests.Count(); }

  // Recomputes the winning slot of each channel.
  void UpdateRequestChannels();
  // The winning slot of channel 1, 2 or 4 (-1 for none or another value).
  s32 GetChannelWinner(s32 channel) const;
  // The winner's kind, or the channel's default kind without a winner.
  s32 GetChannelKind(s32 channel);
  // The unit direction a channel asks for (channel 4 made horizontal).
  vec3 GetRequestDirection(s32 channel);
  // The point the head-look channel looks at.
  vec3 GetLookTargetPosition();
  // Turns the yaw of `rotation` toward the facing request by at most
  // MaxAngularVelocity × dt; false (rotation untouched) for a turn below
  // 1e-5 degrees. `turnedDegrees` gets the signed turn.
  bool TurnTowardsFacingRequest(quat& rotation, f32 dt, f32& turnedDegrees);
  // The highest speed from which the owner still comes down to `speed`
  // within `distance`.
  f32 GetArrivalSpeed(f32 distance, f32 speed, f32 decelerationMultiplier);

  // Scripts' running total (unclamped) and the effective value in
  // [minimum, maximum].
  void AdjustSpeedScaler(f32 delta);
  f32 GetSpeedScaler() const { return m_speedScaler; }
  f32 GetSpeedScalerTotal() const { return m_speedScalerTotal; }

  f32 MaxAngularVelocity;
  f32 DecelerationMultiplier = 1.0f;
  f32 CurveDecelerationMultiplier = 1.0f;

protected:
  // The owner's world position and rotation (origin and identity without a
  // transform).
  vec3 OwnerPosition() const;
  quat OwnerRotation() const;
  vec3 OwnerForward() const;

  vec3 m_moveInput;
  f32 m_speedScalerMin = 0.25f;
  f32 m_speedScalerMax = 1.25f;
  f32 m_speedScalerTotal = 1.0f;
  f32 m_speedScaler = 1.0f;
  s32 m_channelWinners[3] = {-1, -1, -1};
  Array<LocomotionRequest> m_requests;

private:
  friend void CoLocomotionAttributeTable(Array<Attribute*>& list);
  // The target's world position plus its rotation applied to the offset;
  // false when the target has gone or has no transform.
  bool EntityTargetPoint(LocomotionRequest& request, vec3& out);
};

// The "game" functions "GetLocomotionSpeedScaler",
// "AdjustLocomotionSpeedScaler", "SetOverrideStance",
// "EnableTopSpeedOverride" and "DisableTopSpeedOverride", and the type
// records of the locomotion classes (once; later calls do nothing).
void RegisterLocomotionScriptBindings();
