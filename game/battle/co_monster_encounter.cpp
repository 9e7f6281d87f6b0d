/*
 * Starts a battle when a roaming monster and the local player meet. Idle::Update tests the player
 * on each update and begins an interaction itself, while a pail bash has to pass CanInteract
 * first. OnStartInteracting then reads the pounced flag to choose between Pounce and Attacked,
 * which share one countdown, start the battle and listen on the player's entity for the result. A
 * win deletes the monster. Any other result fills truceTime, which Truce counts down before
 * handing the monster back to Idle.
 */
#include "game/battle/co_monster_encounter.h"

#include <cmath>

#include "anim/anim_enums.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "audio/sound_service.h"
#include "camera/camera_shake_data.h"
#include "core/math/quat.h"
#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_result_message.h"
#include "game/battle/battle_state.h"
#include "game/interaction/co_waypoint_walking.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/game_rules.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/align_action.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"

namespace monster_encounter_detail {

// A pounce reaches no player this far above or below.
constexpr f32 kPounceHeight = 3.0f;
// Seconds from entering Attacked to the flinch, well inside the 1.5 s of kBattleDelay, so the
// flinch is queued before the battle begins.
constexpr f32 kHitReactDelay = 0.1f;

// Interned on the first call and not at program start, so nothing here depends on the order in
// which static objects are built.
const Name& MudgrubCostume() {
  static const Name name = Name::Intern("Zuzirez_Mudgrub");
  return name;
}
const Name& NinjaCostume() {
  static const Name name = Name::Intern("Zuzirez_Ninja");
  return name;
}

// Makes the type record of one state class. The states add no attributes of their own, so they
// share KW::State's list. With factory false the record has no way to make an object, which suits
// BaseState, a mere parent.
template <class T, class Parent>
RTTIType* EncounterStateType(bool factory = true) {
  return StaticTypeRecord<T>(&Parent::GetStaticType, factory ? &ClassFactory<T> : nullptr, &KW::State::GetAttributes,
                             kMEMTAG_Entity);
}

// IsA also accepts derived types, so the answer covers a whole family: IsPouncing is true in
// Attacked, and IsPassive is true in PassiveNoMove and Truce. No machine or no current state
// counts as false.
bool CurrentStateIs(const Component* component, RTTIType* type) {
  const StateMachine* machine = component->GetStateMachine();
  const KW::State* current = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return current != nullptr && IsA(current->GetType(), type);
}

// Null before there are rules or a player; both callers then return and try again on their next
// update.
Entity* LocalPlayer() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
}

// The default of 2.75 repeats the member initialiser in the header, so the two must be changed
// together.
void EncounterTable(Array<Attribute*>& list) {
  using C = CoMonsterEncounter;
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, CombatProtos), "CombatProtos");
  AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, PounceAnim), "PounceAnim");
  Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, PounceDistance), "PounceDistance"), 2.75f);
}

void SayDialog(Entity* monster, const char* type) {
  // A monster without a voice stays silent.
  if (CoVoice* voice = monster != nullptr ? monster->GetComponent<CoVoice>() : nullptr)
    voice->SayDialogType(Name::Intern(type));
}

Stance* CurrentStanceOf(Entity* entity) {
  CoLocomotionAnimation* animation = entity != nullptr ? entity->GetComponent<CoLocomotionAnimation>() : nullptr;
  return animation != nullptr ? animation->GetCurrentStance() : nullptr;
}

}  // namespace monster_encounter_detail

namespace mon_enc = monster_encounter_detail;

// The second template argument must name the real C++ base, because CurrentStateIs depends on IsA
// following these records. If Attacked named BaseState here, a monster under attack could be
// bashed again.
RTTIType* CoMonsterEncounter::BaseState::GetStaticType() { return mon_enc::EncounterStateType<BaseState, CoInteraction::BaseState>(false); }
RTTIType* CoMonsterEncounter::Idle::GetStaticType() { return mon_enc::EncounterStateType<Idle, BaseState>(); }
RTTIType* CoMonsterEncounter::Passive::GetStaticType() { return mon_enc::EncounterStateType<Passive, BaseState>(); }
RTTIType* CoMonsterEncounter::PassiveNoMove::GetStaticType() { return mon_enc::EncounterStateType<PassiveNoMove, Passive>(); }
RTTIType* CoMonsterEncounter::Truce::GetStaticType() { return mon_enc::EncounterStateType<Truce, PassiveNoMove>(); }
RTTIType* CoMonsterEncounter::Pounce::GetStaticType() { return mon_enc::EncounterStateType<Pounce, BaseState>(); }
RTTIType* CoMonsterEncounter::Attacked::GetStaticType() { return mon_enc::EncounterStateType<Attacked, Pounce>(); }

RTTIType* CoMonsterEncounter::GetStaticType() {
  return StaticTypeRecord<CoMonsterEncounter>(&CoInteraction::GetStaticType, &ClassFactory<CoMonsterEncounter>,
                                              &CoMonsterEncounter::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoMonsterEncounter::GetAttributes() {
  return ClassAttributeList<CoMonsterEncounter, CoInteraction>(&mon_enc::EncounterTable);
}

CoMonsterEncounter::CoMonsterEncounter() {
  // Runs after the base constructor, so this type replaces whatever the base put there.
  Type = GetStaticType();
  HUDAnimationName = Name::Intern("PailBash");
  AllowEnemy = true;
  CameraFraming = true;
  Hittable = true;
  KickOutDuringCS = false;
  SetInteractionDistance(2.0f);
  impactSound.Name = Name::Intern("SFX/Interactions/Bucket/ImpactNPC");
}

void CoMonsterEncounter::OnAttached() {
  CoInteraction::OnAttached();
  AddStateOnce<Idle>();
  AddStateOnce<Passive>();
  AddStateOnce<PassiveNoMove>();
  AddStateOnce<Truce>();
  AddStateOnce<Pounce>();
  AddStateOnce<Attacked>();
  // Comes after the registrations because a state is chosen by its class name.
  SwitchTo(Idle::kTypeName);
}

// The state test shuts out Pounce, Attacked and the whole passive family. The costume test
// concerns only someone with a CoControllerWispPlayer. A player without an outfit counts as
// undisguised here, while Idle::Update leaves such a player alone.
bool CoMonsterEncounter::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  if (!pailBash) return false;
  if (!CoInteraction::CanInteract(who, distanceSquared, pailBash)) return false;
  if (IsPouncing() || IsPassive()) return false;
  CoControllerWispPlayer* player = who != nullptr ? who->GetComponent<CoControllerWispPlayer>() : nullptr;
  if (player == nullptr) return true;
  CoOutfit* outfit = who->GetComponent<CoOutfit>();
  return outfit == nullptr || outfit->GetCostumeAlias() != mon_enc::MudgrubCostume();
}

void CoMonsterEncounter::OnInteract() { StartInteracting(); }

// The flag is used up here, so that a later bash is not mistaken for a pounce.
void CoMonsterEncounter::OnStartInteracting() {
  if (pounced) {
    pounced = false;
    SwitchTo(Pounce::kTypeName);
  } else {
    SwitchTo(Attacked::kTypeName);
  }
}

bool CoMonsterEncounter::IsIdle() const { return mon_enc::CurrentStateIs(this, Idle::GetStaticType()); }
bool CoMonsterEncounter::IsPassive() const { return mon_enc::CurrentStateIs(this, Passive::GetStaticType()); }
bool CoMonsterEncounter::IsPouncing() const { return mon_enc::CurrentStateIs(this, Pounce::GetStaticType()); }
bool CoMonsterEncounter::IsInTruce() const { return mon_enc::CurrentStateIs(this, Truce::GetStaticType()); }

// Without a machine the request is dropped silently, so a caller must not take the change for
// granted. Idle::Update looks at the current state again for that reason.
void CoMonsterEncounter::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

// Replaces the time left and does not add to it: with 1 s to go, a call with 3 leaves 3 s. During
// Pounce or Attacked the value is only stored, and a battle that is not won overwrites it with
// kTruceAfterBattle. Zero or less switches nothing, but ends a running truce at its next update.
void CoMonsterEncounter::SetTruceTime(f32 seconds) {
  truceTime = seconds;
  // A monster busy with its battle keeps it; any other takes the truce now.
  if (seconds > 0.0f && !IsInTruce() && !IsPouncing()) SwitchTo(Truce::kTypeName);
}

// The flag is written both ways, but Halt is called only when stopping; clearing the flag is all
// it takes to let the walker go on.
void CoMonsterEncounter::HaltWalking(bool halt) {
  Entity* owner = GetOwner();
  CoWaypointWalking* walker = owner != nullptr ? owner->GetComponent<CoWaypointWalking>() : nullptr;
  if (walker == nullptr) return;
  walker->halted = halt;
  if (halt) walker->Halt();
}

// ---- Idle -------------------------------------------------------------------------------

void CoMonsterEncounter::Idle::Enter() { Monster()->HaltWalking(false); }

void CoMonsterEncounter::Idle::Update(f32 dt) {
  CoMonsterEncounter* monster = Monster();
  // Picks up a truce time that was stored while no switch to Truce was made.
  if (monster->truceTime > 0.0f) {
    monster->SwitchTo(Truce::kTypeName);
    StateMachine* machine = GetMachine();
    KW::State* current = machine != nullptr ? machine->GetCurrentState() : nullptr;
    // Truce gets this frame's dt at once, so the frame counts towards the truce. The type is
    // checked first, since calling Update on a state that is still Idle would come straight back
    // here.
    if (current != nullptr && IsA(current->GetType(), Truce::GetStaticType())) current->Update(dt);
    return;
  }
  Entity* player = mon_enc::LocalPlayer();
  if (player == nullptr) return;
  // A player entity without this controller skips the costume and interactor tests and can be
  // pounced on by position alone.
  CoControllerWispPlayer* controller = player->GetComponent<CoControllerWispPlayer>();
  if (controller != nullptr) {
    CoOutfit* outfit = player->GetComponent<CoOutfit>();
    if (outfit == nullptr) return;
    const Name& costume = outfit->GetCostumeAlias();
    if (costume == mon_enc::MudgrubCostume()) return;
    // The first costume hides the player outright, this one only while its power is active.
    if (costume == mon_enc::NinjaCostume() && controller->costumePowerActive) return;
  }
  if (CutsceneManager::IsCutscenePlaying()) return;
  if (controller != nullptr && controller->GetInteractor() != nullptr) return;
  Entity* self = monster->GetOwner();
  CoTransform* mine = self != nullptr ? self->GetComponent<CoTransform>() : nullptr;
  CoTransform* theirs = player->GetComponent<CoTransform>();
  if (mine == nullptr || theirs == nullptr) return;
  const vec3 p = theirs->GetWorldPosition();
  const vec3 m = mine->GetWorldPosition();
  // The tests are written as a negated "less than", so a NaN position also ends in no pounce.
  if (!(std::fabs(p.y - m.y) < mon_enc::kPounceHeight)) return;
  const f32 dx = p.x - m.x;
  const f32 dz = p.z - m.z;
  // Compares squares to save the root. With 2.75 the limit is 7.5625: a player 2 and 1.5 away on
  // the two axes gives 6.25 and is in reach, 2 and 2 gives 8 and is not.
  if (!(dx * dx + dz * dz < monster->PounceDistance * monster->PounceDistance)) return;
  if (!(vec3::AngleBetweenDegrees(p - m, mine->GetZAxis()) < 90.0f)) return;
  // Must be set before Interact, because OnStartInteracting reads it to tell a pounce from a bash.
  monster->pounced = true;
  monster->Interact(player);
}

// ---- The passive family -----------------------------------------------------------------

void CoMonsterEncounter::PassiveNoMove::Enter() { Monster()->HaltWalking(true); }
// Truce has no Enter or Exit of its own, so this pair halts and frees the walker for it too. Plain
// Passive leaves the walker as it is.
void CoMonsterEncounter::PassiveNoMove::Exit() { Monster()->HaltWalking(false); }

// The last step is not subtracted: 3 s at 1 s a step goes to 2, then 1, and the third update ends
// the truce. truceTime is zeroed before the switch, or Idle would see time left and return to
// Truce.
void CoMonsterEncounter::Truce::Update(f32 dt) {
  CoMonsterEncounter* monster = Monster();
  if (dt < monster->truceTime) {
    monster->truceTime -= dt;
    return;
  }
  monster->truceTime = 0.0f;
  monster->SwitchTo(Idle::kTypeName);
}

// ---- Pounce and Attacked ------------------------------------------------------------------

void CoMonsterEncounter::Pounce::Begin(bool pouncedOnItsOwn) {
  // The state object is used again for each encounter, so whatever the last one left is reset
  // here. Exit has already taken the listener off by then.
  listenedEntity.Release();
  battleDelay = kBattleDelay;
  battleStarted = false;
  monsterPounced = pouncedOnItsOwn;
  // Pounce::Exit does not lift this halt. Truce sets it again on entry and clears it on leaving,
  // and Idle clears it on entry.
  Monster()->HaltWalking(true);
}

// Queues the turn ahead of the clip, so the monster faces its victim before it leaps. A missing
// transform or clip drops only its own action; the countdown set by Begin runs regardless.
void CoMonsterEncounter::Pounce::Enter() {
  Begin(true);
  CoMonsterEncounter* monster = Monster();
  Entity* self = monster->GetOwner();
  Entity* interactor = monster->GetInteractor();
  CoTransform* mine = self != nullptr ? self->GetComponent<CoTransform>() : nullptr;
  CoTransform* theirs = interactor != nullptr ? interactor->GetComponent<CoTransform>() : nullptr;
  if (mine != nullptr && theirs != nullptr) {
    vec3 direction = theirs->GetWorldPosition() - mine->GetWorldPosition();
    const f32 length = direction.Length();
    // On the same spot there is no direction to normalise, so a fixed one avoids dividing by
    // almost zero.
    direction = length < 1e-5f ? vec3(0.0f, 0.0f, -1.0f) : direction * (1.0f / length);
    QueueAction(new AlignAction(quat::LookRotation(direction, vec3(0.0f, 1.0f, 0.0f))));
  }
  if (monster->PounceAnim.IsValid()) QueueAction(new PlayAnimAction(monster->PounceAnim, Name(), kAP_AIAnim, nullptr));
  mon_enc::SayDialog(self, "DT_Pounce");
}

// Calls Begin and not Pounce::Enter, so an attacked monster neither turns nor plays its pounce
// clip.
void CoMonsterEncounter::Attacked::Enter() {
  Begin(false);
  hitReactPlayed = false;
  hitReactDelay = mon_enc::kHitReactDelay;
  CoMonsterEncounter* monster = Monster();
  Entity* self = monster->GetOwner();
  if (self == nullptr) return;
  if (WispRules* rules = GetCurrentWispRules()) {
    const Name& name = self->GetName();
    // The entity's name is the key, so bashing the same monster again after a lost battle does not
    // count. The tenth different name unlocks the achievement: 9 > 9 fails, 10 > 9 holds.
    if (!rules->HasVividAccomplishment(name)) {
      ++rules->MonsterPailBashes;
      if (rules->MonsterPailBashes > 9) rules->UnlockAchievement(Name::Intern("Achv_MonsterBash"));
      rules->AddVividAccomplishment(name);
    }
  }
  Entity* interactor = monster->GetInteractor();
  if (Stance* stance = mon_enc::CurrentStanceOf(interactor)) {
    const RsRef<AnimResource> swing = stance->GetAttackAnim();
    CoControllerWispPlayer* controller = interactor->GetComponent<CoControllerWispPlayer>();
    StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    // Queued on the player's own state, so the player swings, not the monster. The interactor
    // cannot be null here, since a null one has no stance.
    if (swing.IsValid() && state != nullptr) state->QueueAction(new PlayAnimAction(swing, Name(), kAP_Cinematic, nullptr));
  }
  mon_enc::SayDialog(self, "DT_PailBash");
  if (CoTransform* transform = self->GetComponent<CoTransform>()) {
    PoolHandle sound;
    const s32 world = self->GetWorld() != nullptr ? s32(self->GetWorld()->GetWorldType()) : 0;
    PlaySoundEventAt(transform->GetWorldPosition(), monster->impactSound, sound, world);
  }
}

// Compares the delay before and after the subtraction, so the reaction fires in one update only.
// With steps of 0.04 the delay goes 0.06, 0.02, -0.02 and fires on the third; after that it stays
// negative.
void CoMonsterEncounter::Attacked::Update(f32 dt) {
  const bool wasWaiting = hitReactDelay >= 0.0f;
  hitReactDelay -= dt;
  if (wasWaiting && hitReactDelay < 0.0f) {
    hitReactPlayed = true;
    CoMonsterEncounter* monster = Monster();
    if (Stance* stance = mon_enc::CurrentStanceOf(monster->GetOwner())) {
      const RsRef<AnimResource> flinch = stance->FlinchAnims[1];
      if (flinch.IsValid()) QueueAction(new PlayAnimAction(flinch, Name(), kAP_AIAnim, nullptr));
    }
    if (Entity* interactor = monster->GetInteractor()) RumbleData::Play(0.2f, 0.8f, 0.2f, 0.5f, interactor);
  }
  // Runs the shared countdown last, so even one long step queues the flinch before the battle
  // begins.
  Pounce::Update(dt);
}

// battleStarted is set only once a local player is found, so without one the start is tried again
// each update. Afterwards it keeps a second battle from starting while the result is awaited.
void CoMonsterEncounter::Pounce::Update(f32 dt) {
  battleDelay -= dt;
  if (!(battleDelay < 0.0f) || battleStarted) return;
  Entity* player = mon_enc::LocalPlayer();
  if (player == nullptr) return;
  battleStarted = true;
  CoMonsterEncounter* monster = Monster();
  const Array<Name>& protos = monster->CombatProtos;
  // Missing entries become empty names, and entries after the third are ignored.
  const Name first = protos.Count() > 0 ? protos[0] : Name();
  const Name second = protos.Count() > 1 ? protos[1] : Name();
  const Name third = protos.Count() > 2 ? protos[2] : Name();
  Entity* self = monster->GetOwner();
  const Name name = self != nullptr ? self->GetName() : Name();
  GetPendingBattleScript().encounterName.SetText(name.IsEmpty() ? "" : name.Text());
  BeginBattle(first, second, third, !monsterPounced);
  // Remembers which entity was listened to, so Exit unregisters from that one even if the local
  // player has changed since.
  listenedEntity.Assign(player);
  player->AddListener(this);
}

// Messages of other types are ignored. After a win the state is not left, so the monster still
// counts as pouncing and cannot be bashed while it waits for deletion.
void CoMonsterEncounter::Pounce::HandleMessage(Message* message) {
  if (message == nullptr || !IsA(message->GetType(), BattleResultMessage::GetStaticType())) return;
  CoMonsterEncounter* monster = Monster();
  Entity* self = monster->GetOwner();
  // The result's flag says who won: a win worth no experience is a win.
  if (static_cast<BattleResultMessage*>(message)->won) {
    if (self == nullptr) return;
    if (WispRules* rules = GetCurrentWispRules()) rules->RecordDestroyedPlacement(self);
    if (!self->IsDeleteQueued()) self->QueueDelete();
    return;
  }
  // Set before the switch; with 0 the truce would end on its first update.
  monster->truceTime = kTruceAfterBattle;
  monster->SwitchTo(Truce::kTypeName);
}

// Runs however the state is left, even before the battle has started, when there is no listener to
// remove.
void CoMonsterEncounter::Pounce::Exit() {
  if (Entity* listened = listenedEntity.Get()) listened->RemoveListener(this);
  listenedEntity.Release();
  CoMonsterEncounter* monster = Monster();
  if (monster->IsInteracting()) monster->StopInteracting();
}
