/*
 * Carries a rider along a line as a chain of child actions. Start turns the rider and queues the
 * mount align; after that OnChildrenDone runs once the queued child has ended and picks the next
 * stage from rampQueued, travelQueued and finished, in that order, while Update checks that there
 * is still a rider to carry. The ramp stage stores rampEnd, from which the travel stage works out
 * its time. The zipSound handle outlasts a single stage, so the failure paths, Stop and the
 * destructor all stop it.
 */
#include "game/mission/actions/zipline_action.h"

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "core/math/mat4.h"
#include "game/mission/actions/ramp_up_action.h"
#include "nav/actions/align_action.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/state_machine.h"
#include "object/values/sound_cue.h"
#include "physics/character/co_physics_character.h"

namespace {

constexpr f32 kRideBlendTime = 0.1f;
// Below this length the direction is not normalised, which avoids dividing by zero when start and
// end coincide.
constexpr f32 kShortestLine = 1e-5f;
// The ride ends a hair before the align's own end so the stage after it
// starts in the tick the rider arrives.
constexpr f32 kRideTimeTrim = 1e-5f;

// Puts the rider's character physics in the named state (nothing for a
// rider without one).
void SetZipRiderPhysics(Entity* rider, const char* state) {
  CoTransform* transform = rider != nullptr ? rider->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr || !IsA(transform->GetType(), CoPhysicsCharacter::GetStaticType())) return;
  if (StateMachine* machine = transform->GetStateMachine()) machine->SetState(Name::Intern(state));
}

Euler ZipEulerDegrees(const quat& rotation) {
  return mat4::ToEulerDegrees(mat4::FromQuatPosition(rotation, vec3(0.0f, 0.0f, 0.0f)));
}

BlendStack* ZipRiderStack(Entity* rider) {
  CoSkeleton* skeleton = rider != nullptr ? rider->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

}  // namespace

RTTIType* ZiplineAction::GetStaticType() {
  return StaticTypeRecord<ZiplineAction>(&Action::GetStaticType, &ClassFactory<ZiplineAction>,
                                         &ZiplineAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* ZiplineAction::GetAttributes() { return ClassAttributeList<ZiplineAction, Action>(nullptr); }

ZiplineAction::ZiplineAction(RsRef<AnimResource> mountAnim_, RsRef<AnimResource> rideAnim_,
                             RsRef<AnimResource> dismountAnim_, const vec3& start_, const vec3& end_,
                             const quat& orientation_, f32 zipSpeed_, f32 rampFraction_, f32 mountAnimStart_,
                             f32 mountAnimEnd_, Entity* rider_)
    : start(start_),
      end(end_),
      orientation(orientation_),
      zipSpeed(zipSpeed_),
      rampFraction(rampFraction_),
      mountAnimStart(mountAnimStart_),
      mountAnimEnd(mountAnimEnd_),
      mountAnim(mountAnim_),
      rideAnim(rideAnim_),
      dismountAnim(dismountAnim_) {
  Type = GetStaticType();
  rider.Assign(rider_);
}

ZiplineAction::~ZiplineAction() {
  StopZipSound();
  rider.Release();
}

// The reference can still resolve to an entity that is queued for deletion; treating it as gone
// here makes the stages fail instead of moving it.
Entity* ZiplineAction::Rider() {
  Entity* entity = rider.Get();
  return entity != nullptr && !entity->IsDeleteQueued() ? entity : nullptr;
}

void ZiplineAction::StopZipSound() {
  // The handle is resolved first because the sound may already have ended. Clearing it afterwards
  // lets the several cleanup paths call this one after another.
  if (SoundInstance::Resolve(zipSound) != nullptr) SoundInstance::Stop(SoundInstance::Resolve(zipSound), true);
  zipSound = PoolHandle();
}

void ZiplineAction::Start() {
  Entity* entity = Rider();
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  SetZipRiderPhysics(entity, "PhysStatic");
  // Face along the line, keeping the rider's own pitch and roll.
  const Euler own = ZipEulerDegrees(transform->GetWorldRotation());
  const Euler line = ZipEulerDegrees(orientation);
  // Only the y angle comes from the line, so a sloping line does not tilt the rider: own angles
  // (5, 30, 0) and line angles (-20, 90, 0) give (5, 90, 0).
  const quat facing = quat::FromEulerDegrees(Euler(own.x, line.y, own.z));
  transform->SetWorldRotation(facing);
  // This overwrites the member, so the ramp stage measures the line from the same height: with
  // start.y 12 and a rider at 10, both the mount and end - start use 10.
  start.y = transform->GetWorldPosition().y;
  auto* mount = new AlignAction(facing, start, AlignAction::kDefaultDuration, entity);
  mount->SetAnimation(mountAnim);
  mount->windowStart = mountAnimStart;
  mount->windowEnd = mountAnimEnd;
  QueueChild(mount);
}

void ZiplineAction::Stop() {
  SetZipRiderPhysics(Rider(), "PhysOnGround");
  // A looping ride sound must not outlive an interrupted ride.
  StopZipSound();
}

s32 ZiplineAction::Update(f32) {
  // A rider deleted mid-ride ends the ride: nothing is left to carry.
  if (Rider() == nullptr || Rider()->GetComponent<CoTransform>() == nullptr) {
    StopZipSound();
    return kSTATUS_Failed;
  }
  return kSTATUS_Running;
}

s32 ZiplineAction::OnChildrenDone(f32) {
  Entity* entity = Rider();
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) {
    StopZipSound();
    return kSTATUS_Failed;
  }
  // Each flag lets its stage run once: the first call starts the ramp, the second the travel, the
  // third the dismount, and the fourth returns success.
  if (!rampQueued) {
    rampQueued = true;
    if (rideAnim.IsValid())
      if (BlendStack* stack = ZipRiderStack(entity))
        stack->AddNode(s32(kAP_Cinematic), new BlendNode_Control(rideAnim, true, Name::Intern("Root"), 3),
                       kRideBlendTime, kRideBlendTime, 0.0f);
    const vec3 line = end - start;
    const f32 length = line.Length();
    const vec3 along = length < kShortestLine ? line : line * (1.0f / length);
    // The ramp is measured from where the mount left the rider, not from start: a line of length
    // 50 with rampFraction 0.2 puts rampEnd 10 units further along.
    rampEnd = transform->GetWorldPosition() + along * (rampFraction * length);
    SoundCue cue;
    cue.Name = Name::Intern(kZipSoundEvent);
    PlaySoundEvent(cue, zipSound);
    QueueChild(new RampUpAction(rampEnd, entity, zipSpeed));
    return kSTATUS_Running;
  }
  if (!travelQueued) {
    travelQueued = true;
    // Forty units left at speed 8 give 5 s less the trim. With nothing left, the trim makes the
    // time negative, so the test below places the rider directly.
    const f32 remaining = (end - rampEnd).Length();
    // Without a positive speed (or with nothing left to ride) there is no
    // ride time: the rider is put on the end at once.
    travelTime = zipSpeed > 0.0f ? remaining / zipSpeed - kRideTimeTrim : 0.0f;
    if (travelTime > 0.0f)
      QueueChild(new AlignAction(end, entity, travelTime));
    else
      transform->SetWorldPosition(end);
    return kSTATUS_Running;
  }
  if (!finished) {
    SetZipRiderPhysics(entity, "PhysOnGround");
    if (dismountAnim.IsValid())
      QueueChild(new PlayAnimAction(dismountAnim, Name::Intern("Root"), s32(kAP_Cinematic), entity));
    StopZipSound();
    // Without a dismount animation this pass queues no child, and the following call succeeds.
    finished = true;
    return kSTATUS_Running;
  }
  return kSTATUS_Succeeded;
}
