/*
 * Plays a character's stance as nodes on its skeleton's blend stack: breathing, an overlay, head
 * look, an effect, and now and then an idle or a blink. SetStance tears down the old stance and
 * builds the new one; Update then follows the effect and starts idles and blinks by world time.
 * Stance and idle nodes carry this component as delete listener, so the stack can report when one
 * ends. Nodes taken down here are detached from that listener first, because an unexpected
 * deletion makes the component remove itself.
 */
#include "game/player/locomotion/co_locomotion_animation.h"

#include "anim/blend/blend_node_blend_base.h"
#include "anim/blend/blend_node_look_at.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "effects/effect_instance.h"
#include "effects/play_effect.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/locomotion/locomotion_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_custom_simulation.h"

namespace {

// Matched by position to the first five idles of a stance; the idle at index 0 triggers the first
// name.
const char* const kIdleTriggers[5] = {"DT_Idle1", "DT_Idle2", "DT_Idle3", "DT_Idle4", "DT_Idle5"};

// Moving below this squared input counts as standing.
constexpr f32 kStandingInput = 1.99999e-5f;

}  // namespace

// Binds the tuning fields by offset. The head settings are read when a stance starts and the idle
// settings when an idle is started or scheduled, so a changed value does not alter nodes already
// playing.
void CoLocomotionAnimationAttributeTable(Array<Attribute*>& list) {
  using C = CoLocomotionAnimation;
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, EyeBlinkJoints), "EyeBlinkJoints");
  AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, EyeBlinkAnim), "EyeBlinkAnim");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(C, BaseStance), "BaseStance")
      ->SetDescription("The stance set to play while standing on the ground, relaxed.");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, HeadJoint), "HeadJoint")
      ->SetDescription("The joint to use for head tracking. Setting this will enable head tracking.");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, HeadForwardAxis), "HeadForwardAxis");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, HeadUpAxis), "HeadUpAxis");
  AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, HeadAngleLimits), "HeadAngleLimits")
      ->SetDescription("Angle box (+/- pitch, +/- yaw) in which target tracking is active.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, HeadPitchClamp), "HeadPitchClamp")
      ->SetDescription("Maximum pitch deviation of the head while target tracking is active.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinTimeBetweenIdles), "MinTimeBetweenIdles")
      ->SetDescription("Min time between idle anim selection");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinInitialIdleTime), "MinInitialIdleTime")
      ->SetDescription("Min time before first idle");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, IdleBlendInTime), "IdleBlendInTime")
      ->SetDescription("Blend in time of idle animation.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, IdleBlendOutTime), "IdleBlendOutTime")
      ->SetDescription("Blend out time of idle animation.");
  AddReferenceAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, IdleSpeedRange), "IdleSpeedRange");
  AddReferenceAttribute<AnimationPriority>(list, KW_ATTRIBUTE_OFFSET(C, IdleAnimationPriority),
                                           "IdleAnimationPriority");
}

RTTIType* CoLocomotionAnimation::GetStaticType() {
  return StaticTypeRecord<CoLocomotionAnimation>(&CoLocomotion::GetStaticType, nullptr,
                                                 &CoLocomotionAnimation::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoLocomotionAnimation::GetAttributes() {
  return ClassAttributeList<CoLocomotionAnimation, CoLocomotion>(&CoLocomotionAnimationAttributeTable);
}

CoLocomotionAnimation::CoLocomotionAnimation(f32 maxAngularVelocity)
    : CoLocomotion(maxAngularVelocity), EyeBlinkJoints(kMEMTAG_Gameplay) {
  Type = GetStaticType();
}

CoLocomotionAnimation::~CoLocomotionAnimation() = default;

CoSkeleton* CoLocomotionAnimation::OwnerSkeleton() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
}

// Null without an owner or a skeleton. Stance code has to test it, since peers can come and go
// during the component's life.
BlendStack* CoLocomotionAnimation::OwnerStack() const {
  CoSkeleton* skeleton = OwnerSkeleton();
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

// Without a world the time is 0, so the idle and blink times are then counted from 0.
f32 CoLocomotionAnimation::WorldTime() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  return world != nullptr ? f32(world->GetSimulatedTime()) : 0.0f;
}

bool CoLocomotionAnimation::OwnerGoneOrQueued() const {
  Entity* owner = GetOwner();
  return owner == nullptr || owner->IsDeleteQueued() || owner->IsMarkedForRemoval() || IsDestroyQueued();
}

void CoLocomotionAnimation::AddOwnNode(BlendStack* stack, s32 layer, BlendNode* node, f32 blendIn, f32 blendOut,
                                       f32 startWeight) {
  // Set before the node is handed over, so its deletion is reported from its first moment on the
  // stack.
  node->deleteListener = this;
  stack->AddNode(layer, node, blendIn, blendOut, startWeight);
}

// Fades a node out after cutting its links to this component. If the delete listener were left in
// place, the end of the fade would reach OnDelete and be taken for a node the stack dropped by
// itself.
void CoLocomotionAnimation::StopOwnNode(BlendStack* stack, BlendNode* node, f32 blendOut) {
  if (node == nullptr) return;
  node->deleteListener = nullptr;
  // Only clip players carry a loop listener, so the cast must stay behind this test.
  if (node->IsClipPlayer()) static_cast<BlendNode_Control*>(node)->loopListener = nullptr;
  if (stack != nullptr) stack->StopNode(node, blendOut);
}

// Detaches like StopOwnNode, but takes the node off the stack without a fade.
void CoLocomotionAnimation::RemoveOwnNode(BlendStack* stack, BlendNode* node) {
  if (node == nullptr) return;
  node->deleteListener = nullptr;
  if (node->IsClipPlayer()) static_cast<BlendNode_Control*>(node)->loopListener = nullptr;
  if (stack != nullptr) stack->RemoveNode(node);
}

// --- Stances -----------------------------------------------------------------

void CoLocomotionAnimation::SetStance(Stance* stance, f32 blendTime) {
  // An owner or component on its way out gets no new nodes; what still plays is released instead.
  if (OwnerGoneOrQueued()) {
    ReleaseAnimations();
    return;
  }
  BlendStack* stack = OwnerStack();
  // Asking for the stance already playing changes nothing, so its breathing does not restart. A
  // null stance leaves the current one running.
  if (stance == nullptr || stance == m_currentStance || stack == nullptr) return;
  // Has to come before the new nodes are made, because it clears every node field and the current
  // stance.
  ReleaseAnimations();
  Random& random = GetRandom();
  if (!HeadJoint.IsEmpty() && stance->EnableHeadTracking) {
    auto* look = new BlendNode_LookAt(HeadJoint, HeadForwardAxis, HeadUpAxis);
    // The look engages inside the angle box and keeps the head within
    // the pitch clamp; yaw is not clamped beyond the box.
    look->pitchAcquire = HeadAngleLimits.x;
    look->yawAcquire = HeadAngleLimits.y;
    look->pitchClamp = HeadPitchClamp;
    look->yawClamp = 360.0f;
    // The target is a world point, which is what GetLookTargetPosition returns.
    look->targetInWorld = 1;
    look->targetIsDirection = 0;
    look->target = GetLookTargetPosition();
    m_headLookNode = look;
    AddOwnNode(stack, kAP_HeadLook, look, 0.0f, 0.1f, -1.0f);
  }
  f32 phase = 0.0f;
  m_breatheRate = 1.0f;
  if (stance->BreatheAnim.IsValid()) {
    // Varies where and how fast breathing runs, so characters sharing a stance do not move in
    // step. A BreatheScale of 0.1 gives a rate between 0.9 and 1.1.
    phase = random.NextInRange(0.0f, stance->BreatheOffset);
    m_breatheRate = 1.0f + random.NextInRange(-stance->BreatheScale, stance->BreatheScale);
    auto* node = new BlendNode_Control(stance->BreatheAnim, true, LocomotionRootJoint());
    node->SetPhase(phase);
    node->SetPhaseOnActivate(0.0f);
    node->rate = m_breatheRate * m_playbackRate;
    m_breatheNode = node;
    AddOwnNode(stack, kAP_Breathe, node, blendTime, 0.1f, -1.0f);
  }
  if (stance->OverlayAnim.IsValid() && !stance->OverlayJoint.IsEmpty()) {
    auto* node = new BlendNode_Control(stance->OverlayAnim, true, stance->OverlayJoint);
    // Shares phase and rate with the breathing clip so the two stay together. Without a breathing
    // clip these are 0 and 1.
    node->SetPhase(phase);
    node->rate = m_breatheRate * m_playbackRate;
    m_overlayNode = node;
    AddOwnNode(stack, stance->OverlayAnimPriority, node, blendTime, 0.1f, -1.0f);
  }
  if (stance->Effect.IsValid() && m_stanceEffectEnabled != 0) {
    Entity* owner = GetOwner();
    SimWorld* world = owner->GetWorld();
    PlayEffectOnEntity(owner, world != nullptr ? s32(world->GetWorldType()) : 0, m_stanceEffect, stance->Effect,
                       OwnerPosition(), OwnerRotation());
  }
  // ReleaseAnimations has already put the initial simulation data back, so this override replaces
  // that and not the previous stance's data.
  if (stance->SimOverride.IsValid()) {
    if (CoCustomSimulation* simulation = OwnerCustomSimulation()) simulation->SetSimulationData(stance->SimOverride);
  }
  m_currentStance = stance;
  // At time 100, with MinInitialIdleTime 5 and MinTimeBetweenIdles 10, the first idle falls due
  // between 105 and 115.
  m_nextIdleTime = WorldTime() + MinInitialIdleTime + random.NextInRange(0.0f, MinTimeBetweenIdles);
}

void CoLocomotionAnimation::PlayBaseStance(f32 blendTime) {
  if (!BaseStance.IsValid()) return;
  SetStance(GetStance(BaseStance), blendTime);
}

// An override wins over the base stance. With neither, the stance that is playing stays.
void CoLocomotionAnimation::RefreshStance(f32 blendTime) {
  if (m_overrideStance != nullptr)
    SetStance(m_overrideStance, blendTime);
  else
    PlayBaseStance(blendTime);
}

void CoLocomotionAnimation::SetOverrideStance(Stance* stance, f32 blendTime) {
  m_overrideStance = stance;
  // Before the first stance the override is just stored; OnPostConstruction picks it up.
  if (m_firstStancePending == 0) RefreshStance(blendTime);
  // The owned copy is freed once neither the override nor the playing stance points at it. If
  // clearing the override finds no base stance to switch to, the copy is still playing and is
  // kept.
  if (m_ownedStance != nullptr && m_ownedStance.get() != m_overrideStance && m_ownedStance.get() != m_currentStance)
    m_ownedStance.reset();
}

void CoLocomotionAnimation::SetOverrideStanceCopy(const Stance& stance, f32 blendTime) {
  // The old copy stays until the new one has replaced it on the stack.
  std::unique_ptr<Stance> previous = std::move(m_ownedStance);
  // A failed allocation gives null, which SetOverrideStance treats as clearing the override, so
  // the base stance is asked for.
  m_ownedStance.reset(new (std::nothrow) Stance(stance));
  SetOverrideStance(m_ownedStance.get(), blendTime);
  // The old copy is freed on return. If the switch did not happen, for example without a blend
  // stack, the current stance would be left pointing at freed memory.
  if (previous != nullptr && previous.get() == m_currentStance) m_currentStance = nullptr;
}

void CoLocomotionAnimation::StopIdle() {
  BlendStack* stack = OwnerStack();
  if (stack == nullptr || m_idleNode == nullptr) return;
  BlendNode_Control* idle = m_idleNode;
  // Cleared before the node is removed, so the field never names a node that is already gone.
  m_idleNode = nullptr;
  RemoveOwnNode(stack, idle);
  m_nextIdleTime = WorldTime() + MinTimeBetweenIdles;
}

// Unlike StopIdle, this pushes the next idle back even when none was playing.
void CoLocomotionAnimation::InterruptIdle() {
  StopIdle();
  m_nextIdleTime = WorldTime() + MinTimeBetweenIdles;
}

// Ends everything the current stance started. Breathing fades over 0.1 while the other nodes go at
// once. The fields are cleared even without a stack, so no pointer to a node is left behind when
// the skeleton has gone.
void CoLocomotionAnimation::ReleaseAnimations() {
  if (m_stanceEffect.pool != nullptr) EffectHandle::Stop(m_stanceEffect, true);
  m_stanceEffect = PoolHandle();
  BlendStack* stack = OwnerStack();
  if (stack != nullptr) {
    StopOwnNode(stack, m_breatheNode, 0.1f);
    StopIdle();
    RemoveOwnNode(stack, m_overlayNode);
    RemoveOwnNode(stack, m_turnSlot);
    RemoveOwnNode(stack, m_headLookNode);
  }
  m_breatheNode = nullptr;
  m_overlayNode = nullptr;
  m_idleNode = nullptr;
  m_turnSlot = nullptr;
  m_headLookNode = nullptr;
  m_currentStance = nullptr;
  if (CoCustomSimulation* simulation = OwnerCustomSimulation()) simulation->RestoreInitialSimulationData();
}

CoCustomSimulation* CoLocomotionAnimation::OwnerCustomSimulation() const {
  Entity* owner = GetOwner();
  return owner != nullptr
             ? static_cast<CoCustomSimulation*>(owner->GetComponentOfType(CoCustomSimulation::GetStaticType()))
             : nullptr;
}

// --- Idles -------------------------------------------------------------------

void CoLocomotionAnimation::PlayIdle(s32 index, s32 loops) {
  // One idle at a time: a call during another idle, without a stance or with an index out of range
  // does nothing.
  if (m_idleNode != nullptr || m_currentStance == nullptr) return;
  BlendStack* stack = OwnerStack();
  if (stack == nullptr || index < 0 || u32(index) >= m_currentStance->IdleAnims.Count()) return;
  Random& random = GetRandom();
  // Picks a point within the range: 0.9 to 1.1 with a random value of 0.25 gives 0.95.
  const f32 rate = IdleSpeedRange.min + (IdleSpeedRange.max - IdleSpeedRange.min) * Random::ToUnit(random.Next());
  const Stance::IdleAnim& entry = m_currentStance->IdleAnims[u32(index)];
  auto* node = new BlendNode_Control(entry.b, false, LocomotionRootJoint());
  // Extra loops apply to clips with a loop window. For the others the count is 0, so OnLoop
  // refuses the first repeat.
  if (node->hasLoopWindow != 0) {
    node->loopInWindow = 1;
    m_idleLoopsLeft = loops;
  } else {
    m_idleLoopsLeft = 0;
  }
  node->loopListener = this;
  // Stored without the playback rate, so SetPlaybackRate can rescale the node later without
  // compounding earlier changes.
  m_idleRate = rate;
  node->rate = rate * m_playbackRate;
  m_idleNode = node;
  ++m_idlesPlayed;
  AddOwnNode(stack, IdleAnimationPriority, node, IdleBlendInTime, IdleBlendOutTime, -1.0f);
  // Keeps the index within the trigger table; later idles play without a voice line. The owner
  // cannot be null here, since the stack was found through it.
  if (index < 5) {
    if (CoVoice* voice = static_cast<CoVoice*>(GetOwner()->GetComponentOfType(CoVoice::GetStaticType())))
      voice->SayDialogType(Name::Intern(kIdleTriggers[index], kNAME_Static));
  }
  // A new idle holds the end of its clip while its weight is still zero.
  node->SetPhaseOnActivate(1.0f);
}

// Answers whether the idle may repeat, using up one loop each time. With 2 loops left it says true
// twice and then false. Other nodes are refused.
bool CoLocomotionAnimation::OnLoop(BlendNode_Control* node, f32 overshoot, bool windowFlag) {
  (void)overshoot;
  (void)windowFlag;
  if (node != m_idleNode) return false;
  if (m_idleLoopsLeft > 0) {
    --m_idleLoopsLeft;
    return true;
  }
  return false;
}

bool CoLocomotionAnimation::OnDelete(BlendNode* node) {
  if (node == nullptr) return true;
  // An idle running out is normal: it is forgotten and the wait for the next one begins.
  if (node == m_idleNode) {
    m_idleNode = nullptr;
    m_nextIdleTime = WorldTime() + MinTimeBetweenIdles;
    return true;
  }
  if (node == m_breatheNode) m_breatheNode = nullptr;
  if (node == m_overlayNode) m_overlayNode = nullptr;
  if (node == m_headLookNode) m_headLookNode = nullptr;
  if (node == m_turnSlot) m_turnSlot = nullptr;
  // The stack dropped a node of the stance on its own: this component goes,
  // once the game thread updates it.
  m_removeSelf = 1;
  return true;
}

void CoLocomotionAnimation::RemoveSelfWhenAsked() {
  if (m_removeSelf == 0) return;
  // Cleared first, so one dropped node leads to one request to destroy the component.
  m_removeSelf = 0;
  if (Entity* owner = GetOwner()) owner->DestroyComponent(this);
}

// --- Component hooks -----------------------------------------------------------

void CoLocomotionAnimation::HandleMessage(Message* message) {
  if (message == nullptr || m_breatheNode == nullptr) return;
  if (IsA(message->GetType(), HideMessage::GetStaticType())) {
    m_breatheHidden = 1;
    // Breathing is stopped by its rate and the node stays on the stack, so showing the character
    // again just restores the two rates.
    m_breatheNode->rate = 0.0f;
  } else if (IsA(message->GetType(), UnhideMessage::GetStaticType())) {
    m_breatheHidden = 0;
    m_breatheNode->rate = m_breatheRate * m_playbackRate;
  }
}

// Each node runs at its own rate times the playback rate: 1.1 at a playback rate of 0.5 gives
// 0.55. The value is stored so that nodes started later use it too.
void CoLocomotionAnimation::SetPlaybackRate(f32 rate) {
  m_playbackRate = rate;
  // A hidden character's breathing stays stopped until it is shown again.
  if (m_breatheNode != nullptr && m_breatheHidden == 0) m_breatheNode->rate = m_breatheRate * rate;
  if (m_overlayNode != nullptr) m_overlayNode->rate = m_breatheRate * rate;
  if (m_idleNode != nullptr) m_idleNode->rate = m_idleRate * rate;
}

void CoLocomotionAnimation::OnDetached() { ReleaseAnimations(); }

void CoLocomotionAnimation::OnPeerRemoved(Component* peer) {
  // The nodes live on the skeleton's stack, so they are let go when that skeleton leaves.
  if (peer != nullptr && IsA(peer->GetType(), CoSkeleton::GetStaticType())) ReleaseAnimations();
}

void CoLocomotionAnimation::OnPostConstruction() {
  // Without a stack the pending mark stays set, so a later call can still start the first stance.
  if (m_firstStancePending == 0 || OwnerStack() == nullptr) return;
  m_firstStancePending = 0;
  if (m_overrideStance != nullptr)
    SetStance(m_overrideStance, 0.0f);
  else
    PlayBaseStance(0.0f);
  // The stance was started with no blend time; forcing the pose shows it without waiting for the
  // next update.
  if (CoSkeleton* skeleton = OwnerSkeleton()) skeleton->ForcePoseUpdate(false);
}

void CoLocomotionAnimation::Halt() {
  if (OwnerStack() != nullptr) {
    // Refreshed before the forced pose below, so the head is posed toward the current target.
    if (m_headLookNode != nullptr) static_cast<BlendNode_LookAt*>(m_headLookNode)->target = GetLookTargetPosition();
    StopIdle();
    m_nextIdleTime = WorldTime() + MinTimeBetweenIdles;
    if (CoSkeleton* skeleton = OwnerSkeleton()) skeleton->ForcePoseUpdate(false);
  }
  CoLocomotion::Halt();
}

// Moves the stance effect with the owner, then decides on idles and blinks. The effect follows
// even when animation updates are switched off or there is no stack.
void CoLocomotionAnimation::UpdateStanceAnimation() {
  if (EffectInstance* effect = EffectInstance::Resolve(m_stanceEffect)) {
    effect->SetTransform(OwnerRotation(), OwnerPosition());
  }
  BlendStack* stack = OwnerStack();
  if (m_animationUpdateEnabled == 0 || stack == nullptr) return;
  const f32 now = WorldTime();
  // The limit is on the squared length, so inputs shorter than about 0.0045 count as standing.
  const bool standing = m_moveInput.LengthSquared() < kStandingInput;
  if (standing) {
    // Returning here also holds back blinking while an idle plays.
    if (m_idleNode != nullptr) return;
    if (now >= m_nextIdleTime) {
      // After movement, the first due time only starts a new wait. If the owner stops at 50 with
      // an idle due at 48 and MinInitialIdleTime is 5, the flag is cleared at 50 and an idle can
      // start at 55.
      if (m_currentStance == nullptr || m_currentStance->IdleAnims.IsEmpty() || m_movedSinceLastIdle != 0) {
        m_nextIdleTime = now + MinInitialIdleTime;
        m_movedSinceLastIdle = 0;
      } else {
        Random& random = GetRandom();
        const s32 chosen = ChooseIdle(m_currentStance->IdleAnims, random.NextUnit());
        // A negative answer means no idle was chosen, so the full interval passes before the next
        // try.
        if (chosen < 0) {
          m_nextIdleTime = now + MinTimeBetweenIdles;
        } else {
          m_idleHeadTracking = m_currentStance->IdleAnims[u32(chosen)].c ? 1 : 0;
          // Asks for 0 to 4 extra loops.
          PlayIdle(chosen, s32(random.Next() % 5u));
        }
      }
    }
  } else {
    if (m_idleNode != nullptr) {
      // Fades out everything on the idle layer. The idle field is left alone here; OnDelete clears
      // it when the node goes, and starts the wait for the next idle.
      if (BlendLayer* layer = stack->GetLayer(IdleAnimationPriority)) layer->StopAll(0.1f);
    }
    m_movedSinceLastIdle = 1;
  }
  if (m_idleNode == nullptr && !EyeBlinkJoints.IsEmpty() && EyeBlinkAnim.IsValid() && now > m_nextBlinkTime) {
    m_nextBlinkTime = now + GetRandom().NextInRange(0.5f, 5.0f);
    // Not kept, and not listened to: a blink ends by itself.
    auto* blink = new BlendNode_Overlap();
    // Each joint gets a clip of its own, masked to that joint, and all of them play under one
    // parent node.
    for (const Name& joint : EyeBlinkJoints) {
      auto* lid = new BlendNode_Control(EyeBlinkAnim, false);
      Array<Name> mask(kMEMTAG_Gameplay);
      mask.PushBack(joint);
      lid->SetJointMask(mask);
      blink->AddChild(lid);
    }
    // Added without AddOwnNode on purpose: OnDelete would not recognise the node, and its normal
    // end would mark this component for removal.
    stack->AddNode(kAP_EyeBlink, blink, 0.0f, 0.1f, -1.0f);
  }
}

void CoLocomotionAnimation::Update(f32 dt) {
  (void)dt;
  // Runs before the owner test and the animation work, so a removal that was asked for is handled
  // first.
  RemoveSelfWhenAsked();
  if (GetOwner() == nullptr) return;
  UpdateStanceAnimation();
}

// --- CoLocomotionSimpleAnimation ---------------------------------------------

RTTIType* CoLocomotionSimpleAnimation::GetStaticType() {
  return StaticTypeRecord<CoLocomotionSimpleAnimation>(&CoLocomotionAnimation::GetStaticType,
                                                       &ClassFactory<CoLocomotionSimpleAnimation>,
                                                       &CoLocomotionSimpleAnimation::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoLocomotionSimpleAnimation::GetAttributes() {
  // Adds no attributes of its own to those of CoLocomotionAnimation.
  return ClassAttributeList<CoLocomotionSimpleAnimation, CoLocomotionAnimation>(nullptr);
}

// At 10000 degrees per second a step of 1/60 allows about 167 degrees, so turns are hardly
// limited.
CoLocomotionSimpleAnimation::CoLocomotionSimpleAnimation() : CoLocomotionAnimation(10000.0f) {
  Type = GetStaticType();
}

void CoLocomotionSimpleAnimation::OnPeerAdded(Component* peer) {
  CoLocomotionAnimation::OnPeerAdded(peer);
  if (peer == nullptr || !IsA(peer->GetType(), CoSkeleton::GetStaticType())) return;
  Stance* before = m_currentStance;
  // The skeleton brings the blend stack, so the base stance can start now even if it could not
  // before.
  PlayBaseStance(0.0f);
  // The pose is forced only when the stance changed; an invalid base stance, or one already
  // playing, leaves it alone.
  if (m_currentStance != before)
    if (CoSkeleton* skeleton = OwnerSkeleton()) skeleton->ForcePoseUpdate(false);
}
