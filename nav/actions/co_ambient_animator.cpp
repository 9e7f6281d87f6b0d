/*
 * Plays ambient animation over two separate routes. The looping idle goes straight onto the blend
 * stack through StartIdle, while active clips and pauses are queued as actions by the Idle state's
 * PostUpdate. Attaching the component enters Idle, and PostUpdate then refills the queue each time
 * it runs dry. Switching off therefore has to stop both routes, and m_enabled keeps the queue from
 * being filled again.
 */
#include "nav/actions/co_ambient_animator.h"

#include <atomic>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/pose_mixer.h"
#include "anim/resource/anim_resource.h"
#include "core/log/log.h"
#include "core/random/random.h"
#include "nav/actions/co_action_queue.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/sleep_action.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

// Shared by all animators in the process: exchange returns the old value, so just the first caller
// logs, even if several threads get there together.
std::atomic<bool> g_invalidIdleReported{false};

constexpr f32 kIdleBlendTime = 0.1f;

const Name& RootJointSetName() {
  static const Name name = Name::Intern("Root");
  return name;
}

// Gives null for a null entity or one without a skeleton component, so callers must check.
BlendStack* RootStack(Entity* entity) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

// The cast is unchecked, so these states may only be registered on a CoAmbientAnimator, as
// OnAttached does.
CoAmbientAnimator* AnimatorOf(KW::State& state) { return static_cast<CoAmbientAnimator*>(state.GetOwner()); }

}  // namespace

RTTIType* CoAmbientAnimator::GetStaticType() {
  return StaticTypeRecord<CoAmbientAnimator>(&Component::GetStaticType, &ClassFactory<CoAmbientAnimator>,
                                             &CoAmbientAnimator::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoAmbientAnimator::GetAttributes() {
  // Each entry reaches its field by offset. m_enabled has no entry and is changed through
  // SetEnabled.
  return ClassAttributeList<CoAmbientAnimator, Component>([](Array<Attribute*>& list) {
    using C = CoAmbientAnimator;
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, IdleAnimation), "IdleAnimation")
        ->SetDescription("Idle anim for the entity to play");
    AddReferenceAttribute<Array<RsRef<AnimResource>>>(list, KW_ATTRIBUTE_OFFSET(C, ActiveAnimations),
                                                      "ActiveAnimations")
        ->SetDescription("Active anims for the entity to randomly play");
    AddReferenceAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, SleepRange), "SleepRange")
        ->SetDescription("Min and Max times to sleep before playing an Active Animation");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowIdleInterruption), "AllowIdleInterruption")
        ->SetDescription("Allow active anims to interrupt the idle at any point.");
  });
}

RTTIType* CoAmbientAnimator::BaseState::GetStaticType() {
  return KW::StateTypeRecord<BaseState, KW::State>(nullptr);
}

RTTIType* CoAmbientAnimator::Idle::GetStaticType() {
  return StaticTypeRecord<Idle>(&BaseState::GetStaticType, &ClassFactory<Idle>, &Idle::GetAttributes,
                                kMEMTAG_Entity);
}

Array<Attribute*>* CoAmbientAnimator::Idle::GetAttributes() { return KW::State::GetAttributes(); }

CoAmbientAnimator::CoAmbientAnimator() { Type = GetStaticType(); }

CoAmbientAnimator::~CoAmbientAnimator() = default;

void CoAmbientAnimator::OnAttached() { EnterOnlyState(*this, Idle::GetStaticType()); }

// Adds a new node on each call without looking for one that is already playing. The stack is
// tested before the clip, so an entity without a skeleton does not use up the single warning.
void CoAmbientAnimator::StartIdle() {
  BlendStack* stack = RootStack(GetOwner());
  if (stack == nullptr) return;
  if (!IdleAnimation.IsValid()) {
    // A clip node needs a clip: without one there is nothing to loop.
    if (!g_invalidIdleReported.exchange(true))
      Log::Print(kLOGCHAN_Anim, kLOG_Warning, "CoAmbientAnimator: no IdleAnimation, no idle started");
    return;
  }
  auto* node = new BlendNode_Control(IdleAnimation, true, RootJointSetName(), kRMF_Rotation | kRMF_Translation,
                                     false);
  stack->AddNode(kAP_Breathe, node, kIdleBlendTime, kIdleBlendTime, -1.0f);
}

void CoAmbientAnimator::SetEnabled(bool on) {
  // Set before anything else, so that once the queue is cleared PostUpdate finds the animator off
  // and adds nothing.
  m_enabled = on;
  if (on) {
    StartIdle();
    return;
  }
  if (StateMachine* machine = GetStateMachine(); machine != nullptr && machine->GetCurrentState() != nullptr)
    machine->GetRootAction().ClearQueue();
  BlendStack* stack = RootStack(GetOwner());
  // The idle's layer is fetched only if the stack has more than one, and its nodes fade out
  // instead of being cut.
  if (stack != nullptr && stack->GetLayerCount() > 1) stack->GetLayer(kAP_Breathe)->StopAll(kIdleBlendTime);
}

void CoAmbientAnimator::Idle::Enter() {
  CoAmbientAnimator* animator = AnimatorOf(*this);
  // The flag is read here only on entry. Changing it later alters what PostUpdate queues but
  // neither starts nor stops the loop.
  if (animator->AllowIdleInterruption) animator->StartIdle();
}

void CoAmbientAnimator::Idle::PostUpdate(f32) {
  CoAmbientAnimator* animator = AnimatorOf(*this);
  const u32 count = animator->ActiveAnimations.Count();
  // The test for an empty list also protects the remainder below from dividing by zero.
  if (!animator->m_enabled || count == 0) return;
  Random& random = animator->GetRandom();
  // With 3 clips, a draw of 7 picks index 1. The same clip may come up twice running, and listing
  // a clip twice makes it likelier. The pick is drawn before the pause; swapping the two would
  // change what a given random sequence plays.
  const u32 pick = random.Next() % count;
  QueueAction(new PlayAnimAction(animator->ActiveAnimations[pick], RootJointSetName(), kAP_AIAnim, nullptr));
  if (animator->AllowIdleInterruption) {
    // A negative time would make the sleep endless (it means "no time
    // limit"): a range reaching below 0 pauses 0 s there instead.
    f32 seconds = random.NextInRange(animator->SleepRange.min, animator->SleepRange.max);
    // Written as a negated comparison so that a NaN also becomes 0, which a plain test for less
    // than 0 would let through. With a range of -1 to 2, a draw of -0.4 gives no pause.
    if (!(seconds >= 0.0f)) seconds = 0.0f;
    QueueAction(new SleepAction(seconds));
  }
  else
    QueueAction(new PlayAnimAction(animator->IdleAnimation, RootJointSetName(), kAP_AIAnim, nullptr));
}
