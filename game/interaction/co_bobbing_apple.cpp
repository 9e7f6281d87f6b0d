/*
 * Drives one apple through a chain of four states on its own state machine: Idle, Rising, Bobbing,
 * Sinking and back to Idle. Rising, Bobbing and Sinking queue their work in Enter, and PostUpdate
 * then names the next state, so the length of the queued actions sets the pace. The states keep no
 * data themselves; they read and write the owning component, whose catchable flag tells others
 * whether the apple can be taken. The chain ends by handing the apple back to its bucket, which
 * removes it.
 */
#include "game/interaction/co_bobbing_apple.h"

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "game/interaction/co_apple_bobbing_bucket.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/sleep_action.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

constexpr f32 kFloatBlendTime = 0.1f;
// Each name serves both as the state's record name and as the key SwitchTo passes to the machine,
// so the two must stay identical.
constexpr const char* kIdle = "CoBobbingApple::Idle";
constexpr const char* kRising = "CoBobbingApple::Rising";
constexpr const char* kBobbing = "CoBobbingApple::Bobbing";
constexpr const char* kSinking = "CoBobbingApple::Sinking";

// The cast is unchecked, so these states may be registered only on a machine owned by a
// CoBobbingApple.
CoBobbingApple* AppleOf(KW::State* state) { return static_cast<CoBobbingApple*>(state->GetOwner()); }

// Queues the animation on the apple's own machine; nothing for an unset
// reference.
void QueueAppleAnim(KW::State* state, const RsRef<AnimResource>& animation) {
  // With nothing queued the state has nothing to wait for: an apple without RiseAnim goes straight
  // on to Bobbing.
  if (!animation.IsValid()) return;
  state->QueueAction(new PlayAnimAction(animation, Name::Intern("Root"), s32(kAP_AIAnim), nullptr));
}

}  // namespace

class CoBobbingApple::BaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "CoBobbingApple::BaseState";
  // Null here, where the four derived states take the default, because this record is abstract and
  // serves only as their parent.
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, KW::State>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

// Overrides nothing, so an apple rests here until Start, and again after it has sunk.
class CoBobbingApple::Idle : public CoBobbingApple::BaseState {
public:
  static constexpr const char* kTypeName = kIdle;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoBobbingApple::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

class CoBobbingApple::Rising : public CoBobbingApple::BaseState {
public:
  static constexpr const char* kTypeName = kRising;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Rising, CoBobbingApple::BaseState>(); }
  Rising() { Type = GetStaticType(); }
  void Enter() override {
    CoBobbingApple* apple = AppleOf(this);
    apple->catchable = true;
    QueueAppleAnim(this, apple->RiseAnim);
  }
  // Has no test for the end of the animation; it relies on the queued action holding this call
  // back.
  void PostUpdate(f32) override { AppleOf(this)->SwitchTo(kBobbing); }
};

class CoBobbingApple::Bobbing : public CoBobbingApple::BaseState {
public:
  static constexpr const char* kTypeName = kBobbing;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Bobbing, CoBobbingApple::BaseState>(); }
  Bobbing() { Type = GetStaticType(); }
  void Enter() override {
    CoBobbingApple* apple = AppleOf(this);
    // Set again so that this state does not depend on having come through Rising.
    apple->catchable = true;
    Entity* owner = apple->GetOwner();
    CoSkeleton* skeleton = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
    // Without a skeleton only the float animation is lost; the sleep below still times the state.
    BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
    // The float loop stays under the sink animation until the apple goes.
    if (stack != nullptr && apple->FloatAnim.IsValid())
      stack->AddNode(s32(kAP_AIAnim), new BlendNode_Control(apple->FloatAnim, true, Name::Intern("Root"), 3, false),
                     kFloatBlendTime, kFloatBlendTime, -1.0f);
    // The looping animation is not queued and would never end the state, so this sleep does.
    // FloatingTime is read once, here: with the default 5 the apple sinks after 5 seconds, and a
    // later change has no effect on this float.
    QueueAction(new SleepAction(apple->FloatingTime));
  }
  void PostUpdate(f32) override { AppleOf(this)->SwitchTo(kSinking); }
};

class CoBobbingApple::Sinking : public CoBobbingApple::BaseState {
public:
  static constexpr const char* kTypeName = kSinking;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Sinking, CoBobbingApple::BaseState>(); }
  Sinking() { Type = GetStaticType(); }
  void Enter() override {
    CoBobbingApple* apple = AppleOf(this);
    // Cleared on entry, before the sink animation plays, so an apple on its way down can no longer
    // be taken.
    apple->catchable = false;
    QueueAppleAnim(this, apple->SinkAnim);
  }
  void PostUpdate(f32) override {
    CoBobbingApple* apple = AppleOf(this);
    Entity* bucketEntity = apple->bucket.Get();
    // False reports the apple as not caught. The bucket only queues the deletion, so the component
    // is still there for the switch to Idle that follows.
    if (bucketEntity != nullptr)
      if (auto* station = bucketEntity->GetComponent<CoAppleBobbingBucket>())
        station->RemoveApple(apple->GetOwner(), false);
    apple->SwitchTo(kIdle);
  }
};

RTTIType* CoBobbingApple::GetStaticType() {
  return StaticTypeRecord<CoBobbingApple>(&Component::GetStaticType, &ClassFactory<CoBobbingApple>,
                                          &CoBobbingApple::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoBobbingApple::GetAttributes() {
  // Lists only the authored values; bucket and catchable are left out because they are set while
  // the game runs.
  return ClassAttributeList<CoBobbingApple, Component>([](Array<Attribute*>& list) {
    using C = CoBobbingApple;
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, RiseAnim), "RiseAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, FloatAnim), "FloatAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, SinkAnim), "SinkAnim");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FloatingTime), "FloatingTime");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, IsGoodApple), "IsGoodApple");
    AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(C, Score), "Score");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AttachPosOffset), "AttachPosOffset");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AttachOriOffset), "AttachOriOffset");
  });
}

CoBobbingApple::CoBobbingApple() { Type = GetStaticType(); }

CoBobbingApple::~CoBobbingApple() { bucket.Release(); }

void CoBobbingApple::OnAttached() {
  // The states are added before the switch, which finds its target by class name.
  AddStateOnce<Idle>();
  AddStateOnce<Rising>();
  AddStateOnce<Bobbing>();
  AddStateOnce<Sinking>();
  SwitchTo(Idle::kTypeName);
}

void CoBobbingApple::Start() { SwitchTo(kRising); }

void CoBobbingApple::SwitchTo(const char* stateClass) {
  // Without a state machine the request is dropped silently.
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

const char* CoBobbingApple::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : nullptr;
}
