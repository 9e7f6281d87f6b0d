/*
 * Plays a celebration on the player by making the owner the interactor of its own interaction
 * component. A request sets m_kind and calls Interact, which leads through OnInteract and
 * OnStartInteracting to the state for that kind; the state turns the player to the camera, plays
 * an animation and starts an effect. When the sequence is over, the state's PostUpdate stops the
 * interaction, OnStopInteracting returns to Idle, and the next Update sends a
 * CelebrationDoneMessage with m_celebrationId. Requests that cannot start yet wait in m_pending,
 * from which Update takes at most one at a time.
 */
#include "game/interaction/co_player_celebration.h"

extern "C" {
#include <lua.h>
}

#include <cmath>

#include "anim/anim_enums.h"
#include "anim/resource/anim_resource.h"
#include "app/script/script_marshalling.h"
#include "camera/camera_manager.h"
#include "core/math/quat.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_ref.h"
#include "effects/play_effect.h"
#include "game/battle/battle_state.h"
#include "game/interaction/celebration_done_message.h"
#include "game/player/co_controller_wisp_player.h"
#include "nav/actions/align_action.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"
#include "resource/names/rs_name_resolver.h"

namespace player_celebration_detail {

// The cast relies on these states being added only by CoPlayerCelebration::OnAttached, so their
// owner is that component.
CoPlayerCelebration* CelebrationOfState(KW::State* state) {
  return static_cast<CoPlayerCelebration*>(state->GetOwner());
}

// The camera that views the player: the override camera while the
// manager overrides, else the active camera of the player's stack.
Entity* CelebrationViewer(Entity* player) {
  CameraManager* manager = CameraManager::Get();
  if (manager == nullptr) return nullptr;
  if (manager->GetOverrideFlag()) return manager->GetOverrideCamera();
  CameraStack* stack = manager->FindViewerStack(player);
  return stack != nullptr ? stack->GetActiveCamera() : nullptr;
}

// Towards the camera on the horizontal plane; straight above (or on the
// spot) faces -z.
vec3 FacingTowards(const vec3& from, const vec3& to) {
  const vec3 flat(to.x - from.x, 0.0f, to.z - from.z);
  const f32 length = std::sqrt(flat.x * flat.x + flat.z * flat.z);
  // Guards the division below. Normally the height is ignored: from (0, 0, 0) to (3, 5, 4) the
  // flat length is 5 and the result (0.6, 0, 0.8).
  if (length < 1e-5f) return vec3(0.0f, 0.0f, -1.0f);
  return vec3(flat.x / length, 0.0f, flat.z / length);
}

}  // namespace player_celebration_detail

// ---- States -----------------------------------------------------------------------------------------------------

class CoPlayerCelebration::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

// The resting state between celebrations; it queues nothing and leaves the base handlers as they
// are.
class CoPlayerCelebration::Idle : public CoPlayerCelebration::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

// The sequence shared by the celebration states. A derived Enter fills `animation` and `effect`
// first and then calls this Enter; a reference left invalid just skips its part.
class CoPlayerCelebration::PlaySequence : public CoPlayerCelebration::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration::PlaySequence";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PlaySequence, BaseState>(); }
  PlaySequence() { Type = GetStaticType(); }

  void Enter() override {
    using namespace player_celebration_detail;
    CoPlayerCelebration* celebration = CelebrationOfState(this);
    Entity* player = celebration->GetOwner();
    CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    // Without a transform nothing is queued and no effect starts; PostUpdate can still end the
    // celebration.
    if (transform == nullptr) return;
    const vec3 position = transform->GetWorldPosition();
    Entity* camera = CelebrationViewer(player);
    CoTransform* view = camera != nullptr ? camera->GetComponent<CoTransform>() : nullptr;
    // With no camera to face, the player keeps its present rotation and the animation is queued
    // alone.
    if (view != nullptr) {
      const vec3 facing = FacingTowards(position, view->GetWorldPosition());
      QueueAction(new AlignAction(quat::LookRotation(facing, vec3(0.0f, 1.0f, 0.0f))));
    }
    // Queued after the turn, so the player faces the camera before the animation begins.
    if (animation.IsValid()) QueueAction(new PlayAnimAction(animation, 1, kAP_Cinematic));
    if (effect.IsValid()) {
      // The handle is dropped at the end of this block, so the state cannot stop the effect later.
      // The effect is not queued either: it starts on entry, at the position and rotation the
      // player had before the turn.
      PoolHandle unkept;
      SimWorld* world = player->GetWorld();
      PlayEffectOnEntity(player, world != nullptr ? s32(world->GetWorldType()) : 0, unkept, effect, position,
                         transform->GetWorldRotation());
    }
  }

  // The queued turn and animation have played out.
  void PostUpdate(f32 dt) override {
    KW::State::PostUpdate(dt);
    CoPlayerCelebration* celebration = player_celebration_detail::CelebrationOfState(this);
    // Cleared before the stop, so the finished kind does not linger: OnStartInteracting switches
    // to no state for kKindNone.
    celebration->m_kind = CoPlayerCelebration::kKindNone;
    if (celebration->GetInteractor() != nullptr) {
      // Reaches OnStopInteracting through the base. With no interactor StopInteracting would do
      // nothing, hence the direct call further down.
      celebration->StopInteracting();
      return;
    }
    // The interaction was lost on the way (the player's own reference
    // gone): end the sequence all the same, so waiting scripts hear of it.
    celebration->OnStopInteracting(0);
  }

  // Working copies, taken again from the component at each entry of a derived state, so a changed
  // component reference counts from the next celebration on.
  RsRef<AnimResource> animation;
  RsRef<Effect> effect;
};

// Unlike the other two sequences it leaves m_celebrationId alone, since the id of an item comes
// from the caller, such as the script function.
class CoPlayerCelebration::GettingItem : public CoPlayerCelebration::PlaySequence {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration::GettingItem";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<GettingItem, PlaySequence>(); }
  GettingItem() { Type = GetStaticType(); }
  void Enter() override {
    CoPlayerCelebration* celebration = player_celebration_detail::CelebrationOfState(this);
    animation = celebration->GetItemAnimation;
    effect = celebration->GetItemEffect;
    PlaySequence::Enter();
  }
};

class CoPlayerCelebration::LevelUp : public CoPlayerCelebration::PlaySequence {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration::LevelUp";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<LevelUp, PlaySequence>(); }
  LevelUp() { Type = GetStaticType(); }
  void Enter() override {
    CoPlayerCelebration* celebration = player_celebration_detail::CelebrationOfState(this);
    animation = celebration->LevelUpAnimation;
    effect = celebration->LevelUpEffect;
    // A fixed id that replaces whatever was set before; Update sends it once the sequence has
    // ended, so a waiting script can tell which celebration is over.
    celebration->m_celebrationId = Name::Intern("LevelUpID");
    PlaySequence::Enter();
  }
};

class CoPlayerCelebration::ZuzirezFanfare : public CoPlayerCelebration::PlaySequence {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration::ZuzirezFanfare";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<ZuzirezFanfare, PlaySequence>(); }
  ZuzirezFanfare() { Type = GetStaticType(); }
  void Enter() override {
    CoPlayerCelebration* celebration = player_celebration_detail::CelebrationOfState(this);
    animation = celebration->ZuzirezFanfareAnimation;
    effect = celebration->ZuzirezFanfareEffect;
    celebration->m_celebrationId = Name::Intern("ZuzirezFanfareID");
    PlaySequence::Enter();
  }
};

// ---- Component --------------------------------------------------------------------------------------------------

RTTIType* CoPlayerCelebration::GetStaticType() {
  return StaticTypeRecord<CoPlayerCelebration>(&CoInteraction::GetStaticType, &ClassFactory<CoPlayerCelebration>,
                                               &CoPlayerCelebration::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoPlayerCelebration::GetAttributes() {
  return ClassAttributeList<CoPlayerCelebration, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoPlayerCelebration;
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, GetItemAnimation), "GetItemAnimation");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, GetItemEffect), "GetItemEffect");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, LevelUpAnimation), "LevelUpAnimation");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, LevelUpEffect), "LevelUpEffect");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ZuzirezFanfareAnimation),
                                               "ZuzirezFanfareAnimation");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, ZuzirezFanfareEffect), "ZuzirezFanfareEffect");
  });
}

CoPlayerCelebration::CoPlayerCelebration() {
  Type = GetStaticType();
  AllowEnemy = true;
  // Because the owner is also the interactor, the base frames the celebrating player's own game
  // camera.
  CameraFraming = true;
}

CoPlayerCelebration::~CoPlayerCelebration() = default;

// The states are added before the switch, because SwitchTo finds its target by class name in the
// machine.
void CoPlayerCelebration::OnAttached() {
  AddStateOnce<Idle>();
  AddStateOnce<PlaySequence>();
  AddStateOnce<LevelUp>();
  AddStateOnce<GettingItem>();
  AddStateOnce<ZuzirezFanfare>();
  SwitchTo(Idle::kTypeName);
}

void CoPlayerCelebration::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

// Gives the class name of the current state, the same kind of name SwitchTo takes, or an empty
// Name when there is no machine or no current state.
Name CoPlayerCelebration::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name : Name();
}

// Tells whether a celebration may begin now: no cutscene, no battle, and a player controller that
// is not already in an interaction. An owner without that controller passes the last test.
bool CoPlayerCelebration::CanStartCelebration() {
  if (CutsceneManager::IsCutscenePlaying()) return false;
  const BattleFlowState& battle = GetBattleFlowState();
  // The requested state is checked as well, so a battle that has been asked for but has not begun
  // already holds celebrations back.
  if (battle.state != kBATTLE_Idle || battle.requestedState != kBATTLE_Idle) return false;
  Entity* owner = GetOwner();
  auto* controller = owner != nullptr ? owner->GetComponent<CoControllerWispPlayer>() : nullptr;
  return controller == nullptr || controller->GetInteractor() == nullptr;
}

// Starts the celebration at once or queues its kind. m_kind is set before Interact because
// OnStartInteracting reads it during that call; for a queued request Update sets it again when its
// turn comes.
void CoPlayerCelebration::RequestCelebration(s32 kind) {
  m_kind = kind;
  if (CanStartCelebration())
    Interact(GetOwner());
  else
    m_pending.PushBack(kind);
}

// Accepts without a test of its own: RequestCelebration and Update both ask CanStartCelebration
// before they call Interact.
void CoPlayerCelebration::OnInteract() { StartInteracting(); }

void CoPlayerCelebration::OnStartInteracting() {
  switch (m_kind) {
    case kKindItem:
      SwitchTo(GettingItem::kTypeName);
      break;
    case kKindLevelUp:
      SwitchTo(LevelUp::kTypeName);
      break;
    case kKindZuzirez:
      SwitchTo(ZuzirezFanfare::kTypeName);
      break;
    default:
      break;
  }
}

// Only marks the end; the message waits for the next Update, so its receivers do not run in the
// middle of the state's PostUpdate.
void CoPlayerCelebration::OnStopInteracting(s32) {
  m_donePending = true;
  SwitchTo(Idle::kTypeName);
}

void CoPlayerCelebration::Update(f32 dt) {
  CoInteraction::Update(dt);
  Entity* owner = GetOwner();
  // The finished celebration is reported before a queued one starts, because entering LevelUp or
  // ZuzirezFanfare overwrites m_celebrationId. Without an owner no message is sent, but the mark
  // and the id are cleared all the same.
  if (m_donePending) {
    if (owner != nullptr) {
      auto* done = new CelebrationDoneMessage();
      done->celebrationId = m_celebrationId;
      done->entity.Assign(owner);
      Message* message = done;
      SendMessage(&message, owner);
    }
    m_celebrationId = Name();
    m_donePending = false;
  }
  // The queue is first in, first out, one start per update. With an item and a level-up waiting,
  // the item starts now and the level-up stays queued until CanStartCelebration holds again.
  if (m_pending.Count() == 0 || !CanStartCelebration()) return;
  const s32 kind = m_pending[0];
  // Removed before Interact, so a later update does not start the same request twice.
  m_pending.RemoveAt(0);
  m_kind = kind;
  if (CanStartCelebration())
    Interact(owner);
  else
    m_pending.PushBack(kind);
}

// ---- Script functions -------------------------------------------------------------------------------------------

namespace player_celebration_detail {

// Resolves the first script argument to its celebration component; null for a missing entity or
// one without the component, and the script functions then do nothing.
CoPlayerCelebration* CelebrationArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoPlayerCelebration>() : nullptr;
}

}  // namespace player_celebration_detail

// game.PlayerGetsItem(entity, effect, [id]): an empty or missing effect
// name does nothing at all.
int Game_PlayerGetsItem(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 2 || count > 3) return 0;
  const char* name = LuaToResourceName(state, 2);
  if (name == nullptr || name[0] == 0) return 0;
  const RsRef<Effect> effect(ResolveResourceIdLocked(name, RsTypeOf<Effect>::Descriptor()));
  if (!effect.IsValid()) return 0;
  CoPlayerCelebration* celebration = player_celebration_detail::CelebrationArgument(state);
  if (celebration == nullptr) return 0;
  // Effect and id are stored before the request, since it may enter GettingItem right away, and
  // that state copies the effect on entry.
  celebration->GetItemEffect = effect;
  // The type is tested strictly because lua_tostring would also convert a number; a third argument
  // of another type counts as no id.
  celebration->SetCelebrationId(count == 3 && lua_type(state, 3) == LUA_TSTRING ? Name::Intern(lua_tostring(state, 3))
                                                                                  : Name());
  celebration->RequestCelebration(CoPlayerCelebration::kKindItem);
  return 0;
}

// game.PlayerGetsZuzirez(entity): the costume fanfare.
int Game_PlayerGetsZuzirez(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (CoPlayerCelebration* celebration = player_celebration_detail::CelebrationArgument(state))
    celebration->RequestZuzirezFanfare();
  return 0;
}

// Asking for each type creates its record up front, before an object of the class is first
// constructed. The flag makes repeated calls return at once.
void RegisterPlayerCelebrationTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoPlayerCelebration::GetStaticType();
  CoPlayerCelebration::Idle::GetStaticType();
  CoPlayerCelebration::PlaySequence::GetStaticType();
  CoPlayerCelebration::GettingItem::GetStaticType();
  CoPlayerCelebration::LevelUp::GetStaticType();
  CoPlayerCelebration::ZuzirezFanfare::GetStaticType();
  CelebrationDoneMessage::GetStaticType();
}

void RegisterPlayerCelebrationScriptFunctions() {
  // Without this flag a second call would append both functions to the binding table again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("PlayerGetsItem", &Game_PlayerGetsItem);
  g_gameScriptBindings.Append("PlayerGetsZuzirez", &Game_PlayerGetsZuzirez);
}
