/*
 * Drives a door through four states: Closed, Opening, Opened and Closing. Requests come from
 * messages, Lua functions, the trigger volume and the power condition polled by the two rest
 * states; they end in RequestOpen or RequestClose, which look at the current state and ignore a
 * request already being met. The moving states wait until their queue is empty, then switch to the
 * matching rest state and report it to the door's own entity. The lock holds back the trigger
 * volume but not the other routes.
 */
#include "game/interaction/co_door.h"

extern "C" {
#include <lua.h>
}

#include <cmath>

#include "anim/anim_enums.h"
#include "anim/resource/anim_resource.h"
#include "app/script/script_marshalling.h"
#include "audio/sound_service.h"
#include "effects/co_render_mesh.h"
#include "game/interaction/zuzirez_power.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"

namespace {

template <class M>
RTTIType* DoorMessageRecord() {
  return StaticTypeRecord<M>(&Message::GetStaticType, &ClassFactory<M>, nullptr, kMEMTAG_Gameplay);
}

// The cast is unchecked: it relies on these states being added to a CoDoor, as OnAttached does.
CoDoor* DoorOf(KW::State* state) { return static_cast<CoDoor*>(state->GetOwner()); }

vec3 DoorPosition(Entity* owner) {
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
}

s32 DoorWorldIndex(Entity* owner) {
  return owner != nullptr && owner->GetWorld() != nullptr ? s32(owner->GetWorld()->GetWorldType()) : 0;
}

// Opening and closing play once on the cinematic layer; the rest poses
// loop on the overlay layer. Both cut in at once with the pose forced, so
// the door never shows a frame of the previous pose.
void QueueDoorAnim(KW::State* state, const RsRef<AnimResource>& anim, bool loop) {
  // A missing animation queues nothing; Opening or Closing then finds no active action in
  // PostUpdate and ends without a wait.
  if (!anim.IsValid()) return;
  auto* action = new PlayAnimAction(anim, loop ? -1 : 1, loop ? kAP_Overlay : kAP_Cinematic);
  if (action == nullptr) return;
  action->blendInTime = 0.0f;
  action->forcePoseUpdate = true;
  state->QueueAction(action);
}

void ShowDoorMesh(CoDoor* door, bool shown) {
  // A door with at least one animation shows its state by pose. Without any, the mesh itself
  // stands for the door: Opened hides it and Closed shows it.
  if (door->HasAnyAnimation()) return;
  Entity* owner = door->GetOwner();
  if (auto* mesh = owner != nullptr ? owner->GetComponent<CoRenderMesh>() : nullptr) mesh->Active = shown;
}

void PlayDoorSound(CoDoor* door, const SoundCue& cue, PoolHandle& out) {
  Entity* owner = door->GetOwner();
  PlaySoundEventAt(DoorPosition(owner), cue, out, DoorWorldIndex(owner));
}

}  // namespace

RTTIType* OpenDoorMessage::GetStaticType() { return DoorMessageRecord<OpenDoorMessage>(); }
RTTIType* CloseDoorMessage::GetStaticType() { return DoorMessageRecord<CloseDoorMessage>(); }
RTTIType* LockDoorMessage::GetStaticType() { return DoorMessageRecord<LockDoorMessage>(); }
RTTIType* DoorOpenedMessage::GetStaticType() { return DoorMessageRecord<DoorOpenedMessage>(); }
RTTIType* DoorClosedMessage::GetStaticType() { return DoorMessageRecord<DoorClosedMessage>(); }
RTTIType* DoorLockedMessage::GetStaticType() { return DoorMessageRecord<DoorLockedMessage>(); }

class CoDoor::BaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "CoDoor::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, KW::State>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

// Shared parent of the two rest states. Opening and Closing derive from BaseState directly, so an
// IsA test can tell rest from motion.
class CoDoor::StaticState : public CoDoor::BaseState {
public:
  static constexpr const char* kTypeName = "CoDoor::StaticState";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<StaticState>(&BaseState::GetStaticType, &ClassFactory<StaticState>,
                                         &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  StaticState() { Type = GetStaticType(); }
};

class CoDoor::Opened : public CoDoor::StaticState {
public:
  static constexpr const char* kTypeName = "CoDoor::Opened";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Opened>(&StaticState::GetStaticType, &ClassFactory<Opened>, &KW::State::GetAttributes,
                                    kMEMTAG_Entity);
  }
  Opened() { Type = GetStaticType(); }

  void Enter() override {
    CoDoor* door = DoorOf(this);
    QueueDoorAnim(this, door->OpenedAnim, true);
    ShowDoorMesh(door, false);
  }
  void Update(f32 dt) override {
    KW::State::Update(dt);
    CoDoor* door = DoorOf(this);
    // Polled on each Update, so the door closes once the condition stops holding. An empty name
    // skips the check; otherwise a door with no power set could be closed from here.
    if (!door->OpenOnZuzirezPower.IsEmpty() && !door->CostumeConditionHolds()) door->RequestClose();
  }
};

class CoDoor::Closed : public CoDoor::StaticState {
public:
  static constexpr const char* kTypeName = "CoDoor::Closed";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Closed>(&StaticState::GetStaticType, &ClassFactory<Closed>, &KW::State::GetAttributes,
                                    kMEMTAG_Entity);
  }
  Closed() { Type = GetStaticType(); }

  void Enter() override {
    CoDoor* door = DoorOf(this);
    QueueDoorAnim(this, door->ClosedAnim, true);
    // The handle is kept in the state, unlike those of the opening and closing sounds, because
    // Exit has to stop this sound.
    PlayDoorSound(door, door->BreatheSound, breathe);
    ShowDoorMesh(door, true);
  }
  void Exit() override {
    // The handle is resolved first because the instance may already have ended, and cleared
    // afterwards so that no later Exit acts on an old sound.
    if (SoundInstance::Resolve(breathe) != nullptr) SoundInstance::Stop(SoundInstance::Resolve(breathe), true);
    breathe = PoolHandle();
  }
  void Update(f32 dt) override {
    KW::State::Update(dt);
    CoDoor* door = DoorOf(this);
    // Opens the door with nobody in the trigger volume and without looking at the lock.
    if (!door->OpenOnZuzirezPower.IsEmpty() && door->CostumeConditionHolds()) door->RequestOpen();
  }

  PoolHandle breathe;
};

class CoDoor::Opening : public CoDoor::BaseState {
public:
  static constexpr const char* kTypeName = "CoDoor::Opening";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Opening>(&BaseState::GetStaticType, &ClassFactory<Opening>, &KW::State::GetAttributes,
                                     kMEMTAG_Entity);
  }
  Opening() { Type = GetStaticType(); }

  void Enter() override {
    CoDoor* door = DoorOf(this);
    QueueDoorAnim(this, door->OpeningAnim, false);
    PoolHandle unkept;
    PlayDoorSound(door, door->OpenSound, unkept);
  }
  // The opening has played out once nothing is left in the queue.
  void PostUpdate(f32 dt) override {
    KW::State::PostUpdate(dt);
    if (HasActiveAction()) return;
    CoDoor* door = DoorOf(this);
    Entity* owner = door->GetOwner();
    // Reached only by an opening that ran to its end: one cut short by RequestClose has moved to
    // Closing and sends no DoorOpenedMessage.
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(CoDoor::Opened::kTypeName));
    auto* message = new DoorOpenedMessage();
    message->door = owner;
    // SendMessage is given the address of a Message pointer, and the address of a
    // DoorOpenedMessage pointer does not convert to that, hence the extra variable.
    Message* sent = message;
    SendMessage(&sent, owner);
  }
};

class CoDoor::Closing : public CoDoor::BaseState {
public:
  static constexpr const char* kTypeName = "CoDoor::Closing";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Closing>(&BaseState::GetStaticType, &ClassFactory<Closing>, &KW::State::GetAttributes,
                                     kMEMTAG_Entity);
  }
  Closing() { Type = GetStaticType(); }

  void Enter() override {
    CoDoor* door = DoorOf(this);
    QueueDoorAnim(this, door->ClosingAnim, false);
    PoolHandle unkept;
    PlayDoorSound(door, door->CloseSound, unkept);
  }
  // Ends the way Opening does: an empty queue leads to Closed, then to DoorClosedMessage. A door
  // reopened before that point sends none.
  void PostUpdate(f32 dt) override {
    KW::State::PostUpdate(dt);
    if (HasActiveAction()) return;
    CoDoor* door = DoorOf(this);
    Entity* owner = door->GetOwner();
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(CoDoor::Closed::kTypeName));
    auto* message = new DoorClosedMessage();
    message->door = owner;
    Message* sent = message;
    SendMessage(&sent, owner);
  }
};

RTTIType* CoDoor::GetStaticType() {
  return StaticTypeRecord<CoDoor>(&Component::GetStaticType, &ClassFactory<CoDoor>, &CoDoor::GetAttributes,
                                  kMEMTAG_Gameplay);
}

Array<Attribute*>* CoDoor::GetAttributes() {
  return ClassAttributeList<CoDoor, Component>([](Array<Attribute*>& list) {
    using C = CoDoor;
    AddReferenceAttribute<EntityRef>(list, KW_ATTRIBUTE_OFFSET(C, TriggerVolume), "TriggerVolume");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StartOpen), "StartOpen");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StartLocked), "StartLocked");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, OpeningAnim), "OpeningAnim")
        ->SetDescription("The anim to play when the door is opening.");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, OpenedAnim), "OpenedAnim")
        ->SetDescription(
            "The anim to play on the door when it starts open or after it opens (the last frame of the Opening anim).");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ClosingAnim), "ClosingAnim")
        ->SetDescription("The anim to play when the door is closing");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ClosedAnim), "ClosedAnim")
        ->SetDescription(
            "The anim to play on the door when it starts closed or after it closes (the last frame of the Closing "
            "anim).");
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, BreatheSound), "BreatheSound")
        ->SetDescription("The looping breathe sound for the door to play while closed.");
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, OpenSound), "OpenSound")
        ->SetDescription("The sound to play when the door opens.");
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, CloseSound), "CloseSound")
        ->SetDescription("The sound to play when the door closes.");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, OpenOnZuzirezPower), "OpenOnZuzirezPower");
  });
}

CoDoor::CoDoor() { Type = GetStaticType(); }

// The volume was given a raw pointer to this door, which must be taken back before the door dies.
// If the volume no longer resolves there is nothing to remove it from.
CoDoor::~CoDoor() {
  if (m_listening)
    if (CoTriggerVolume* volume = ResolveVolume()) volume->RemoveListener(this);
}

CoTriggerVolume* CoDoor::ResolveVolume() {
  Entity* entity = TriggerVolume.Get();
  return entity != nullptr ? entity->GetComponent<CoTriggerVolume>() : nullptr;
}

// The flag is set only after AddListener, so it tells the destructor and SetTriggerVolume whether
// there is a registration to undo. Repeated calls register once.
void CoDoor::Listen() {
  if (m_listening) return;
  if (CoTriggerVolume* volume = ResolveVolume()) {
    volume->AddListener(this);
    m_listening = true;
  }
}

void CoDoor::SetTriggerVolume(Entity* entity) {
  // Must come before Assign: ResolveVolume reads TriggerVolume, so afterwards it would find the
  // new volume and leave the door registered with the old one.
  if (m_listening)
    if (CoTriggerVolume* volume = ResolveVolume()) volume->RemoveListener(this);
  m_listening = false;
  TriggerVolume.Assign(entity);
  // A door not yet attached has no owner; OnAttached does the listening later.
  if (GetOwner() != nullptr) Listen();
}

void CoDoor::OnAttached() {
  Listen();
  AddStateOnce<Opened>();
  AddStateOnce<Opening>();
  AddStateOnce<Closed>();
  AddStateOnce<Closing>();
  // The states are registered first so that one can be named here. The door goes straight to a
  // rest state, without a moving animation, its sound or an opened or closed message.
  SwitchTo(StartOpen ? Opened::kTypeName : Closed::kTypeName);
}

void CoDoor::SwitchTo(const char* stateName) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateName));
}

bool CoDoor::InStateOf(RTTIType* type) const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && IsA(state->GetType(), type);
}

// A moving door counts with the state it is heading for, so a Closing door can be turned round by
// RequestOpen and an Opening one by RequestClose.
bool CoDoor::IsClosedOrClosing() const { return InStateOf(Closed::GetStaticType()) || InStateOf(Closing::GetStaticType()); }
bool CoDoor::IsOpeningOrOpened() const { return InStateOf(Opened::GetStaticType()) || InStateOf(Opening::GetStaticType()); }

Name CoDoor::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name : Name();
}

bool CoDoor::CostumeConditionHolds() const { return ZuzirezConditionHolds(OpenOnZuzirezPower); }

bool CoDoor::HasAnyAnimation() const {
  return OpeningAnim.IsValid() || OpenedAnim.IsValid() || ClosingAnim.IsValid() || ClosedAnim.IsValid();
}

void CoDoor::RequestOpen() {
  // The lock is not tested here, so a message or script opens a locked door. Without a current
  // state nothing happens.
  if (IsClosedOrClosing()) SwitchTo(Opening::kTypeName);
}

void CoDoor::RequestClose() {
  // Not the mirror of RequestOpen when there is no current state: the negated test then passes and
  // the machine, if there is one, is asked for Closing.
  if (!IsClosedOrClosing()) SwitchTo(Closing::kTypeName);
}

void CoDoor::SendToOwner(Message* message) { SendMessage(&message, GetOwner()); }

void CoDoor::SetLocked(bool locked) {
  // StartLocked is the live lock flag as well as the initial setting.
  StartLocked = locked;
  if (!locked) {
    CoTriggerVolume* volume = ResolveVolume();
    // Entities already inside cause no new entry, so unlocking has to open the door for them. With
    // an empty volume it waits for the next entry. Locking does not close a door that is open.
    if (volume != nullptr && volume->HasEntitiesInside() && !IsOpeningOrOpened() && CostumeConditionHolds())
      RequestOpen();
  }
  // Sent on each call, even when the lock value has not changed.
  auto* message = new DoorLockedMessage();
  message->door = GetOwner();
  message->locked = locked;
  SendToOwner(message);
}

void CoDoor::HandleMessage(Message* message) {
  if (message == nullptr) return;
  RTTIType* type = message->GetType();
  if (IsA(type, OpenDoorMessage::GetStaticType()))
    RequestOpen();
  else if (IsA(type, CloseDoorMessage::GetStaticType()))
    RequestClose();
  else if (IsA(type, LockDoorMessage::GetStaticType()))
    SetLocked(static_cast<LockDoorMessage*>(message)->lock);
}

void CoDoor::OnTriggerVolumeChanged(CoTriggerVolume*, const Array<EntityInfo>& entered,
                                    const Array<EntityInfo>& exited) {
  // Exits are skipped as well, so a door locked while open stays open when the volume empties.
  if (StartLocked) return;
  // Sampled once, so a door that the entry test opens is not considered for closing in the same
  // call.
  const bool openingOrOpened = IsOpeningOrOpened();
  if (!entered.IsEmpty() && !openingOrOpened && CostumeConditionHolds()) RequestOpen();
  if (!exited.IsEmpty() && openingOrOpened) {
    CoTriggerVolume* volume = ResolveVolume();
    // One exit is not enough: with two entities inside, the first to leave keeps the door open and
    // the second closes it.
    if (volume != nullptr && !volume->HasEntitiesInside()) RequestClose();
  }
}

namespace {

CoDoor* DoorArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoDoor>() : nullptr;
}

}  // namespace

int Game_OpenDoor(lua_State* state) {
  // A wrong argument count is ignored without a Lua error. The value returned to Lua is the number
  // of results, so 0 means the script gets none.
  if (lua_gettop(state) != 1) return 0;
  if (CoDoor* door = DoorArgument(state)) door->RequestOpen();
  return 0;
}

int Game_CloseDoor(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (CoDoor* door = DoorArgument(state)) door->RequestClose();
  return 0;
}

int Game_IsDoorClosed(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  CoDoor* door = entity->GetComponent<CoDoor>();
  // An entity without a door answers false, while a wrong argument gives no result at all. A door
  // still closing already answers true.
  lua_pushboolean(state, door != nullptr && door->IsClosedOrClosing() ? 1 : 0);
  return 1;
}

int Game_LockDoor(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  CoDoor* door = DoorArgument(state);
  if (door == nullptr) return 0;
  // Any value but nil and false locks; a number that is no number at all
  // (NaN, an infinity) is refused like everywhere else scripts pass them.
  if (lua_type(state, 2) == LUA_TNUMBER && !std::isfinite(lua_tonumber(state, 2))) return 0;
  // Lua truth applies, so the number 0 locks the door and only nil or false unlocks it. Both
  // arguments must be passed: leaving out the second changes nothing.
  door->SetLocked(lua_toboolean(state, 2) != 0);
  return 0;
}

void RegisterDoorScriptFunctions() {
  static bool registered = false;
  // Append runs once per function; without the guard a second call would add the four bindings
  // again.
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("OpenDoor", &Game_OpenDoor);
  g_gameScriptBindings.Append("CloseDoor", &Game_CloseDoor);
  g_gameScriptBindings.Append("IsDoorClosed", &Game_IsDoorClosed);
  g_gameScriptBindings.Append("LockDoor", &Game_LockDoor);
}
