/*
 * Moves players who enter a volume to a named locator, either at once or through a short state
 * sequence. NotifyListeners makes that choice; for the sequence it records the player in
 * m_teleported and switches to PlayIntro, whose PostUpdate makes the move and goes on to
 * PlayOuttro or back to Idle. The states hold no data of their own: they reach the volume through
 * their owner and read the player from m_teleported, so that reference must be set before the
 * switch.
 */
#include "game/interaction/co_teleport_volume.h"

#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "game/mission/actions/play_cutscene_action.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/state_machine.h"
#include "object/values/reference_value_kinds.h"

namespace {

// Each string is both a state's kTypeName and the name handed to SetState, so a state is renamed
// here and nowhere else.
constexpr const char* kTeleportIdle = "CoTeleportVolume::Idle";
constexpr const char* kTeleportIntro = "CoTeleportVolume::PlayIntro";
constexpr const char* kTeleportOuttro = "CoTeleportVolume::PlayOuttro";

// The cast is unchecked: these states may only be added to a CoTeleportVolume, as OnAttached does.
CoTeleportVolume* TeleportVolumeOf(KW::State* state) { return static_cast<CoTeleportVolume*>(state->GetOwner()); }

void SwitchTeleportState(CoTeleportVolume* volume, const char* state) {
  if (StateMachine* machine = volume->GetStateMachine()) machine->SetState(Name::Intern(state));
}

// The angles are read from a matrix, so the rotation is first put into one with no translation.
Euler TeleportEulerDegrees(const quat& rotation) {
  return mat4::ToEulerDegrees(mat4::FromQuatPosition(rotation, vec3(0.0f, 0.0f, 0.0f)));
}

// A player the volume may move: a player controller and a transform that
// hangs on nothing.
bool IsTeleportablePlayer(Entity* entity) {
  if (entity == nullptr || entity->IsDeleteQueued()) return false;
  if (entity->GetComponent<CoControllerWispPlayer>() == nullptr) return false;
  CoTransform* transform = entity->GetComponent<CoTransform>();
  return transform != nullptr && transform->GetParent() == nullptr;
}

}  // namespace

class CoTeleportVolume::BaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "CoTeleportVolume::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, KW::State>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

class CoTeleportVolume::Idle : public CoTeleportVolume::BaseState {
public:
  static constexpr const char* kTypeName = kTeleportIdle;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoTeleportVolume::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

class CoTeleportVolume::PlayIntro : public CoTeleportVolume::BaseState {
public:
  static constexpr const char* kTypeName = kTeleportIntro;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PlayIntro, CoTeleportVolume::BaseState>(); }
  PlayIntro() { Type = GetStaticType(); }

  void Enter() override {
    CoTeleportVolume* volume = TeleportVolumeOf(this);
    Entity* player = volume->GetTeleportedEntity();
    CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    if (transform != nullptr) {
      const Euler own = TeleportEulerDegrees(transform->GetWorldRotation());
      const Euler heading = TeleportEulerDegrees(volume->GetWorldRotation());
      // Only the y angle comes from the volume. A player at (10, 30, 0) in a volume at (5, 90, 0)
      // ends at (10, 90, 0). The turn comes before PlayCutscene, which passes the player's
      // rotation on to the action.
      transform->SetWorldRotation(quat::FromEulerDegrees(Euler(own.x, heading.y, own.z)));
    }
    volume->PlayCutscene(volume->EnterCutscene);
  }

  void PostUpdate(f32) override {
    CoTeleportVolume* volume = TeleportVolumeOf(this);
    Entity* player = volume->GetTeleportedEntity();
    if (player == nullptr || player->IsDeleteQueued()) {
      // Nobody is left to move.
      SwitchTeleportState(volume, kTeleportIdle);
      return;
    }
    // The locator is looked up again on each pass, because it may have gone since NotifyListeners
    // found it. Until it is back the state stays PlayIntro.
    Entity* locator = volume->FindLocator();
    if (locator == nullptr) return;  // waits for the locator
    volume->TeleportToLocator(player, locator);
    // The result of the move is not checked, so the sequence goes on even if the player has lost
    // its controller.
    SwitchTeleportState(volume, volume->EmergeCutscene.IsValid() ? kTeleportOuttro : kTeleportIdle);
  }
};

class CoTeleportVolume::PlayOuttro : public CoTeleportVolume::BaseState {
public:
  static constexpr const char* kTypeName = kTeleportOuttro;
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PlayOuttro, CoTeleportVolume::BaseState>(); }
  PlayOuttro() { Type = GetStaticType(); }
  void Enter() override {
    CoTeleportVolume* volume = TeleportVolumeOf(this);
    volume->PlayCutscene(volume->EmergeCutscene);
  }
  // The first PostUpdate in this state ends the sequence; Idle has no Enter or PostUpdate of its
  // own and waits for the next entry.
  void PostUpdate(f32) override { SwitchTeleportState(TeleportVolumeOf(this), kTeleportIdle); }
};

RTTIType* CoTeleportVolume::GetStaticType() {
  return StaticTypeRecord<CoTeleportVolume>(&CoPlayerTrigger::GetStaticType, &ClassFactory<CoTeleportVolume>,
                                            &CoTeleportVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTeleportVolume::GetAttributes() {
  return ClassAttributeList<CoTeleportVolume, CoPlayerTrigger>([](Array<Attribute*>& list) {
    using C = CoTeleportVolume;
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, LocatorName), "LocatorName")
        ->SetDescription("Players will be transported to this locator upon entering the trigger volume");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, EmergeCutscene), "EmergeCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, EnterCutscene), "EnterCutscene");
  });
}

CoTeleportVolume::CoTeleportVolume() : CoPlayerTrigger(false) { Type = GetStaticType(); }

// Going back to Idle does not clear m_teleported, so it refers to the last player of a sequence
// until another one replaces it or the volume is destroyed.
CoTeleportVolume::~CoTeleportVolume() { m_teleported.Release(); }

void CoTeleportVolume::OnAttached() {
  CoPlayerTrigger::OnAttached();
  // The states are added before the switch, since SetState picks one by name.
  AddStateOnce<Idle>();
  AddStateOnce<PlayIntro>();
  AddStateOnce<PlayOuttro>();
  SwitchTeleportState(this, kTeleportIdle);
}

Entity* CoTeleportVolume::FindLocator() {
  if (LocatorName.IsEmpty()) return nullptr;
  SimulationManager* manager = SimulationManager::Get();
  Entity* locator = manager != nullptr ? manager->FindEntityByName(LocatorName) : nullptr;
  // A locator without a transform has no place to offer and counts as not found.
  return locator != nullptr && locator->GetComponent<CoTransform>() != nullptr ? locator : nullptr;
}

bool CoTeleportVolume::TeleportToLocator(Entity* entity, Entity* locator) {
  auto* controller = entity != nullptr ? entity->GetComponent<CoControllerWispPlayer>() : nullptr;
  CoTransform* at = locator != nullptr ? locator->GetComponent<CoTransform>() : nullptr;
  // The controller is needed as well as the place, because it is the controller that carries out
  // the move and its fade.
  if (controller == nullptr || at == nullptr) return false;
  controller->Teleport(kFadeDelay, at->GetWorldPosition(), at->GetWorldRotation());
  return true;
}

void CoTeleportVolume::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) {
  CoPlayerTrigger::NotifyListeners(entered, exited);
  Entity* locator = FindLocator();
  if (locator == nullptr) return;
  // One valid cutscene is enough for the sequence. With only EmergeCutscene set, the player still
  // passes through PlayIntro, which turns and moves them before PlayOuttro.
  const bool cutscenes = EnterCutscene.IsValid() || EmergeCutscene.IsValid();
  for (const EntityInfo& info : entered) {
    EntityRef ref = info.entity;
    Entity* entity = ref.Get();
    // This skips, for example, a player whose transform has a parent, without stopping the loop
    // for the others who entered.
    if (!IsTeleportablePlayer(entity)) continue;
    if (cutscenes) {
      m_teleported.Assign(entity);
      SwitchTeleportState(this, kTeleportIntro);
    } else {
      TeleportToLocator(entity, locator);
    }
  }
}

// The place is read at the time of the call: PlayIntro calls this before it asks for the move,
// PlayOuttro after. If the player or its transform is gone, the action gets the origin and no
// rotation; without a current state there is nothing to queue on and the cutscene is dropped.
void CoTeleportVolume::PlayCutscene(RsRef<Cutscene> cutscene) {
  Entity* player = m_teleported.Get();
  CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  const vec3 position = transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
  const quat rotation = transform != nullptr ? transform->GetWorldRotation() : quat::Identity();
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  if (state == nullptr) return;
  state->QueueAction(new PlayCutsceneAction(cutscene, position, rotation, Array<CutsceneActorBinding>()));
}

const char* CoTeleportVolume::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : "";
}
