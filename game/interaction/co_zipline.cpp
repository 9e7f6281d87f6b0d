/*
 * Carries the player and then the companions along a line to a named end point. The component
 * looks after the end point and decides who may start; OnStartInteracting switches the state
 * machine to Zip, which does the rest. Zip queues each ride on the rider's own controller state
 * and a matching wait on its own queue, so PostUpdate, reached when that queue runs dry, can tell
 * when to go back to Idle. Meanwhile Update launches companions on a timer and frees riders as
 * they finish. The states must be added before SetState names them.
 */
#include "game/interaction/co_zipline.h"

#include "anim/resource/anim_resource.h"
#include "game/mission/actions/zipline_action.h"
#include "game/player/co_controller_ai.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/wait_for_component_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

// These strings serve both as the kTypeName of the state classes and as the names given to
// SetState, so the two uses must stay equal.
constexpr const char* kZiplineIdle = "CoZipline::Idle";
constexpr const char* kZiplineZip = "CoZipline::Zip";

CoZipline* ZiplineOf(KW::State* state) { return static_cast<CoZipline*>(state->GetOwner()); }

u32 ZiplineCompanionCount() {
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr ? rules->Companions.Count() : 0;
}

Entity* ZiplineCompanion(u32 index) {
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr && index < rules->Companions.Count() ? rules->GetCompanion(index) : nullptr;
}

// The controller's current state has nothing left to run (or there is no
// controller to ask).
bool ZiplineRiderIdle(Component* controller) {
  StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state == nullptr || !state->HasActiveAction();
}

KW::State* ZiplineControllerState(Component* controller) {
  StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
  return machine != nullptr ? machine->GetCurrentState() : nullptr;
}

vec3 ZiplineOwnerPosition(Entity* entity) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
}

}  // namespace

CoTransform* FindZiplineEndPoint(const Array<Component*>& transforms, const Name& name) {
  for (Component* component : transforms) {
    Entity* owner = component->GetOwner();
    // The cast relies on the list holding only CoTransform components, as FindEndPoint's query by
    // type provides. Where owners share a name, the first in list order wins.
    if (owner != nullptr && owner->GetName() == name) return static_cast<CoTransform*>(component);
  }
  return nullptr;
}

class CoZipline::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoZipline::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

class CoZipline::Idle : public CoZipline::BaseState {
public:
  static constexpr const char* kTypeName = kZiplineIdle;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoZipline::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

class CoZipline::Zip : public CoZipline::BaseState {
public:
  static constexpr const char* kTypeName = kZiplineZip;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Zip, CoZipline::BaseState>(); }
  Zip() { Type = GetStaticType(); }

  void Enter() override {
    CoZipline* zipline = ZiplineOf(this);
    companionsLaunched = 0;
    launchTimer = launchInterval = kLaunchInterval;
    // The count is frozen for the whole ride: LandingPoint spaces the riders by it and PostUpdate
    // waits for it, so a change in the rules' list midway must not shift either.
    companionCount = ZiplineCompanionCount();
    releasedHolds = 0;
    Entity* rider = zipline->GetInteractor();
    auto* controller = rider != nullptr ? rider->GetComponent<CoControllerWispPlayer>() : nullptr;
    KW::State* riderState = ZiplineControllerState(controller);
    if (riderState == nullptr) return;
    riderState->QueueAction(MakeRide(rider, 0, zipline->AttachAlignWindow));
    // This wait sits on the zipline state's queue, not the rider's, and so holds off PostUpdate
    // while the ride runs.
    QueueAction(new WaitForComponentAction(rider, Name::Intern(CoControllerWispPlayer::kTypeName)));
  }

  void Update(f32 dt) override {
    CoZipline* zipline = ZiplineOf(this);
    // With ticks of 0.125 s the timer goes 0.3, 0.175, 0.05, -0.075, so the launch comes on the
    // third tick. It is then set back to 0.3 without carrying over the 0.075, so a long tick
    // starts one companion at most and does not shorten the gap to the next.
    launchTimer -= dt;
    if (launchTimer < 0.0f && u32(companionsLaunched) < companionCount) {
      launchTimer = launchInterval;
      LaunchCompanion(u32(companionsLaunched));
      // Counted even when LaunchCompanion gave up: PostUpdate waits until this reaches
      // companionCount, and a skipped companion would otherwise keep the zipline in Zip.
      ++companionsLaunched;
    }
    // The player moves on as soon as its own ride is over.
    Entity* interactor = zipline->GetInteractor();
    auto* player = interactor != nullptr ? interactor->GetComponent<CoControllerWispPlayer>() : nullptr;
    // controllerReleased keeps EndInteraction from being called again on later ticks, when the
    // player is idle but companions are still riding.
    if (player != nullptr && !zipline->controllerReleased && ZiplineRiderIdle(player)) {
      player->EndInteraction(zipline->GetOwner());
      zipline->controllerReleased = true;
    }
    // Each companion has one bit in releasedHolds: companion 2 sets 1 << 2 = 4 and is skipped from
    // then on, so its hold is not cleared again every tick. The limit of 32 keeps the shift inside
    // the u32; companions past it stay held until Exit.
    for (u32 i = 0; i < u32(companionsLaunched) && i < 32; ++i) {
      if ((releasedHolds & (1u << i)) != 0) continue;
      Entity* companion = ZiplineCompanion(i);
      auto* ai = companion != nullptr ? companion->GetComponent<CoControllerAI>() : nullptr;
      if (ai == nullptr || ZiplineRiderIdle(ai)) {
        if (ai != nullptr) ai->SetDoNothing(false);
        releasedHolds |= 1u << i;
      }
    }
  }

  // Runs whenever the queue has nothing left to run. The player's ride can
  // end before the first companion's wait is queued: the ride is over only
  // once every companion has been launched too.
  void PostUpdate(f32) override {
    if (u32(companionsLaunched) < companionCount) return;
    CoZipline* zipline = ZiplineOf(this);
    if (StateMachine* machine = zipline->GetStateMachine()) machine->SetState(Name::Intern(kZiplineIdle));
    zipline->StopInteracting();
  }

  void Exit() override {
    // Uses the present count, not companionCount, and ignores releasedHolds, so a ride cut short
    // still frees companions whose actions never finished.
    const u32 count = ZiplineCompanionCount();
    for (u32 i = 0; i < count; ++i) {
      Entity* companion = ZiplineCompanion(i);
      if (auto* ai = companion != nullptr ? companion->GetComponent<CoControllerAI>() : nullptr)
        ai->SetDoNothing(false);
    }
  }

  f32 launchTimer = 0.0f;
  f32 launchInterval = 0.0f;
  s32 companionsLaunched = 0;

private:
  ZiplineAction* MakeRide(Entity* rider, u32 index, const Range<f32>& window) {
    CoZipline* zipline = ZiplineOf(this);
    Entity* endPoint = zipline->GetEndPoint();
    CoTransform* endTransform = endPoint != nullptr ? endPoint->GetComponent<CoTransform>() : nullptr;
    // With the end point gone this falls back to no rotation, and LandingPoint to the world
    // origin; OnInteract and LaunchCompanion therefore check GetEndPoint before a ride gets this
    // far.
    const quat orientation = endTransform != nullptr ? endTransform->GetWorldRotation() : quat::Identity();
    return new ZiplineAction(zipline->AttachAnim, zipline->ZipLoopAnim, zipline->DetachAnim,
                             ZiplineOwnerPosition(zipline->GetOwner()), zipline->LandingPoint(index, companionCount),
                             orientation, zipline->ZipSpeed, zipline->RampUpWindow, window.min, window.max, rider);
  }

  void LaunchCompanion(u32 index) {
    Entity* companion = ZiplineCompanion(index);
    auto* ai = companion != nullptr ? companion->GetComponent<CoControllerAI>() : nullptr;
    // An end point gone since the start leaves no landing spot: the
    // companion stays where it is rather than ride to nowhere.
    if (ai == nullptr || ZiplineOf(this)->GetEndPoint() == nullptr) return;
    ai->SetDoNothing(true);
    KW::State* state = ZiplineControllerState(ai);
    // The hold is already set at this point. Without a state ZiplineRiderIdle reports the
    // companion idle, so the loop in Update clears the hold again in the same tick.
    if (state == nullptr) return;
    // Rider 0 is the player, hence index + 1. Companions get the full 0 to 1 window;
    // AttachAlignWindow applies to the player alone.
    state->QueueAction(MakeRide(companion, index + 1, Range<f32>{0.0f, 1.0f}));
    QueueAction(new WaitForComponentAction(companion, Name::Intern(CoControllerAI::kTypeName)));
  }

  u32 companionCount = 0;
  u32 releasedHolds = 0;
};

RTTIType* CoZipline::GetStaticType() {
  return StaticTypeRecord<CoZipline>(&CoInteraction::GetStaticType, &ClassFactory<CoZipline>,
                                     &CoZipline::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoZipline::GetAttributes() {
  return ClassAttributeList<CoZipline, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoZipline;
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, EndPointName), "EndPointName");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ZipSpeed), "ZipSpeed");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RampUpWindow), "RampUpWindow")
        ->SetDescription("How much of the distance should we ramp to full speed");
    AddReferenceAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, AttachAlignWindow), "AttachAlignWindow")
        ->SetDescription(
            "The point in the animation for getting on when the character is allowed to move into position");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, AttachAnim), "AttachAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, DetachAnim), "DetachAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ZipLoopAnim), "ZipLoopAnim");
  });
}

CoZipline::CoZipline() {
  Type = GetStaticType();
  static const Name zipline = Name::Intern("Zipline");
  HUDAnimationName = zipline;
  AllowEnemy = true;
}

CoZipline::~CoZipline() { m_endPoint.Release(); }

void CoZipline::OnAttached() {
  FindEndPoint();
  AddStateOnce<Idle>();
  AddStateOnce<Zip>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(kZiplineIdle));
}

void CoZipline::Update(f32) {
  // A live end point is kept, so a change to EndPointName takes effect here only once the old
  // entity has gone.
  if (GetEndPoint() == nullptr) FindEndPoint();
}

void CoZipline::FindEndPoint() {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(0) : nullptr;
  CoTransform* found = nullptr;
  if (world != nullptr && !EndPointName.IsEmpty()) {
    InlineArray<Component*, 1024> transforms;
    world->GetComponentsOfType(CoTransform::GetStaticType(), transforms);
    found = FindZiplineEndPoint(transforms, EndPointName);
  }
  m_endPoint.Assign(found != nullptr ? found->GetOwner() : nullptr);
}

Entity* CoZipline::GetEndPoint() {
  Entity* entity = m_endPoint.Get();
  // An entity waiting for deletion already counts as missing, so no new ride heads for it and
  // Update searches again.
  return entity != nullptr && !entity->IsDeleteQueued() ? entity : nullptr;
}

vec3 CoZipline::LandingPoint(u32 index, u32 companions) {
  Entity* endPoint = GetEndPoint();
  CoTransform* transform = endPoint != nullptr ? endPoint->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return vec3(0.0f, 0.0f, 0.0f);
  const vec3 forward = quat::Rotate(transform->GetWorldRotation(), vec3(0.0f, 0.0f, 1.0f));
  // With 3 companions the player (index 0) lands 3 units ahead of the end point and the companions
  // at 2, 1 and 0, which gives each rider its own spot. Converting to f32 before subtracting
  // avoids unsigned wrap-around should index exceed companions.
  return transform->GetWorldPosition() + forward * (f32(companions) - f32(index));
}

bool CoZipline::CanInteract(Entity* who, f32, bool pailBash) {
  if (GetEndPoint() == nullptr) return false;
  const vec3 here = ZiplineOwnerPosition(GetOwner());
  const vec3 there = ZiplineOwnerPosition(who);
  const f32 dx = here.x - there.x;
  const f32 dz = here.z - there.z;
  // The distance passed in is replaced by one measured in the horizontal plane, so height plays no
  // part: dx 3, dz 4 and a 10 unit height difference give 25, not 125.
  if (!CoInteraction::CanInteract(who, dx * dx + dz * dz, pailBash)) return false;
  if (who == nullptr || who->GetComponent<CoControllerWispPlayer>() == nullptr) return true;
  static const Name pirate = Name::Intern("Zuzirez_Pirate");
  CoOutfit* outfit = who->GetComponent<CoOutfit>();
  return outfit != nullptr && outfit->GetCostumeAlias() == pirate;
}

bool CoZipline::ShouldShowIcon(Entity* who, f32 distanceSquared, bool pailBash) {
  return ShowIcon && CanInteract(who, distanceSquared, pailBash);
}

void CoZipline::OnInteract() {
  // A ride without its end point has no target; the request starts nothing.
  if (GetEndPoint() == nullptr) return;
  StartInteracting();
}

void CoZipline::OnStartInteracting() {
  if (WispRules* rules = GetCurrentWispRules()) {
    const Name name = GetOwner() != nullptr ? GetOwner()->GetName() : Name();
    // The entity name is the key, so two ziplines that share a name count once between them.
    if (!rules->HasVividAccomplishment(name)) {
      rules->SetZiplinesUsed(rules->ZiplinesUsed + 1);
      rules->AddVividAccomplishment(name);
    }
  }
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(kZiplineZip));
}
