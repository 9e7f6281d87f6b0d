/*
 * Drives a talk with a character through a small state machine laid over the base interaction.
 * OnInteract notes whether the player came to talk or to swing the pail, and OnStartInteracting
 * then enters SayStuff or PailBash, or stops at once. Those states queue their actions and, from
 * PostUpdate, return the machine to Idle and stop the interaction. OnStopInteracting leaves
 * donePending behind, which a later Update turns into the closing message. pailBash and
 * CameraFraming carry the decision between these calls, so both are set before StartInteracting.
 */
#include "game/mission/talk/co_talking.h"

#include "game/interaction/co_waypoint_walking.h"
#include "game/mission/dialog/dialog_actions.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/talk/talk_messages.h"
#include "game/mission/talk/talk_support.h"
#include "game/mission/voice/co_voice.h"
#include "game/session/wisp_rules.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/sleep_action.h"
#include "object/simulation/state_machine.h"
#include "object/values/reference_value_kinds.h"

namespace {

// Gives null both for a missing entity and for one without a walking component, so callers need a
// single test and characters that do not walk can still talk.
CoWaypointWalking* WalkerOf(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoWaypointWalking>() : nullptr;
}

}  // namespace

class CoTalking::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoTalking::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
  // The cast is unchecked, so these states belong in the machine of a CoTalking and nowhere else.
  CoTalking* Talking() const { return static_cast<CoTalking*>(GetOwner()); }
};

class CoTalking::Idle : public CoTalking::BaseState {
public:
  static constexpr const char* kTypeName = "CoTalking::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoTalking::BaseState>(); }
  Idle() { Type = GetStaticType(); }
  // The walk goes on where the talk interrupted it.
  void Enter() override {
    // Undoes the halted flag that SayStuff::Enter sets. The first entry from OnAttached and the
    // return from a pail bash clear it as well.
    if (CoWaypointWalking* walker = WalkerOf(Talking()->GetOwner())) walker->halted = false;
  }
};

class CoTalking::SayStuff : public CoTalking::BaseState {
public:
  static constexpr const char* kTypeName = "CoTalking::SayStuff";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<SayStuff, CoTalking::BaseState>(); }
  SayStuff() { Type = GetStaticType(); }

  void Enter() override {
    CoTalking* talking = Talking();
    // Taken once per talk, because each call moves the rotation on. The name is kept so that
    // PostUpdate can tell which set was queued last.
    set = talking->TakeFirstSet();
    Entity* character = talking->GetOwner();
    if (CoWaypointWalking* walker = WalkerOf(character)) {
      walker->halted = true;
      walker->Halt();
    }
    // Queued ahead of the set, so the pause passes before the first line; without framing the set
    // is first in the queue.
    if (talking->CameraFraming) QueueAction(new SleepAction(talk::kFramingPause));
    QueueAction(new PlayDialogSetAction(character, talking->ResponseResource, set));
  }
  void Update(f32) override {
    if (talk::PartyGone(*Talking())) talk::EndBrokenInteraction(*Talking(), Idle::kTypeName);
  }
  void PostUpdate(f32) override {
    CoTalking* talking = Talking();
    const Name& second = talking->Speaker2SetName;
    // Queues the second set once at most. With sets A and B, the first pass finds set == A and
    // queues B; the next finds set == B, fails the first test and ends the talk. Without the last
    // test, two equal names would match on each pass and the talk would repeat without end.
    if (set == talking->Speaker1SetName && !second.IsEmpty() && second != talking->Speaker1SetName) {
      set = second;
      QueueAction(new PlayDialogSetAction(talking->GetOwner(), talking->ResponseResource, set));
      return;
    }
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
    talking->StopInteracting();
  }

  Name set;
};

class CoTalking::PailBash : public CoTalking::BaseState {
public:
  static constexpr const char* kTypeName = "CoTalking::PailBash";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PailBash, CoTalking::BaseState>(); }
  PailBash() { Type = GetStaticType(); }

  void Enter() override { reaction.Enter(*Talking()); }
  void Update(f32 dt) override {
    if (talk::PartyGone(*Talking())) {
      talk::EndBrokenInteraction(*Talking(), Idle::kTypeName);
      return;
    }
    reaction.Update(*Talking(), *this, dt, Talking()->impactSound);
  }
  void PostUpdate(f32) override {
    // While QueueIdle answers false the bash stays in this state and asks again at the next
    // PostUpdate.
    if (!reaction.QueueIdle(*Talking(), *this)) return;
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
    Talking()->StopInteracting();
  }

  talk::PailBashReaction reaction;
};

RTTIType* CoTalking::GetStaticType() {
  return StaticTypeRecord<CoTalking>(&CoInteraction::GetStaticType, &ClassFactory<CoTalking>,
                                     &CoTalking::GetAttributes, kMEMTAG_Gameplay);
}

// Lists the fields that are set up per character. Running state such as rotationIndex, cooldown
// and donePending is left out.
Array<Attribute*>* CoTalking::GetAttributes() {
  return ClassAttributeList<CoTalking, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoTalking;
    AddReferenceAttribute<RsRef<DialogSets>>(list, KW_ATTRIBUTE_OFFSET(C, ResponseResource), "ResponseResource")
        ->SetDescription("Dialog set for talking");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Speaker1SetName), "Speaker1SetName")
        ->SetDescription("The set for the talking response in the response resource");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Speaker2SetName), "Speaker2SetName")
        ->SetDescription("The set for the talking response in the response resource");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, Speaker1SetNameReplacements),
                                       "Speaker1SetNameReplacements")
        ->SetDescription(
            "Use this instead of Speaker1SetName for cases where multiple dialog sets need to be in rotation.");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, bNoTalking), "bNoTalking")
        ->SetDescription(
            "Set this to true if you don't want this person to talk, just run the interaction, send msgs and exit.");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, bNoZoom), "bNoZoom")
        ->SetDescription("Modifier on camera framing.");
  });
}

CoTalking::CoTalking() {
  // Each constructor in the chain overwrites Type, so the most derived one, which runs last,
  // decides it.
  Type = GetStaticType();
  AllowEnemy = true;
  CameraFraming = true;
  Hittable = true;
  HUDAnimationName = Name::Intern("Talk");
  impactSound.Name = Name::Intern("SFX/Interactions/Bucket/ImpactNPC");
}

CoTalking::~CoTalking() = default;

// The states are added before Idle is selected, since SetState finds its target by name.
void CoTalking::OnAttached() {
  AddStateOnce<Idle>();
  AddStateOnce<SayStuff>();
  AddStateOnce<PailBash>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
}

void CoTalking::OnDetached() {
  // Nobody is left waiting on a character that goes away mid-talk.
  if (GetInteractor() != nullptr) StopInteracting();
  // The base detaches last because the stop hooks still read the owner.
  CoInteraction::OnDetached();
}

void CoTalking::Update(f32 dt) {
  CoInteraction::Update(dt);
  // Runs on below zero without a clamp; CanInteract just asks for zero or less. From 0.1 with
  // steps of 0.04 it reads 0.06, 0.02, then -0.02, so the third update allows a new talk.
  cooldown -= dt;
  // A done message still pending when a pail bash begins is held until the bash is over.
  if (!donePending || talk::InStateOf(*this, PailBash::GetStaticType())) return;
  // Cleared before sending: a handler that starts and ends another talk inside the call sets the
  // flag again, and clearing it afterwards would lose that message.
  donePending = false;
  SendTalkMessage(DoneTalkingMessage::GetStaticType(), GetOwner());
}

bool CoTalking::CanInteract(Entity* who, f32 distanceSquared, bool pailBash_) {
  return CoInteraction::CanInteract(who, distanceSquared, pailBash_) && cooldown <= 0.0f &&
         !talk::InStateOf(*this, SayStuff::GetStaticType()) && !talk::InStateOf(*this, PailBash::GetStaticType()) &&
         talk::VoicesAllowTalk(who, GetOwner());
}

void CoTalking::OnInteract() {
  cooldown = cooldownLength;
  pailBash = talk::InteractorPailBash(GetInteractor());
  if (!pailBash) {
    SendTalkMessage(AboutToTalkMessage::GetStaticType(), GetOwner());
    // Recomputed for each interaction, so the value from the constructor or from an earlier pail
    // bash does not carry over.
    CameraFraming = !bNoTalking && !bNoZoom;
  } else {
    CameraFraming = false;
  }
  StartInteracting();
}

void CoTalking::OnStartInteracting() {
  StateMachine* machine = GetStateMachine();
  if (pailBash) {
    if (machine != nullptr) machine->SetState(Name::Intern(PailBash::kTypeName));
    return;
  }
  if (bNoTalking) {
    // The stop still sets donePending, so the closing message goes out although no voice was
    // silenced and no state entered.
    StopInteracting();
    return;
  }
  AmbientTalkBubblesEnabled = false;
  talk::SilenceVoices(GetOwner(), GetInteractor());
  if (machine != nullptr) machine->SetState(Name::Intern(SayStuff::kTypeName));
}

void CoTalking::OnStopInteracting(s32) {
  // pailBash still holds the value from OnInteract here, which keeps a bash from announcing the
  // end of a talk.
  if (!pailBash) donePending = true;
  AmbientTalkBubblesEnabled = true;
}

const Name& CoTalking::TakeFirstSet() {
  if (!Speaker1SetNameReplacements.IsEmpty()) {
    // Guards against an array that has become shorter since the last talk.
    if (rotationIndex >= Speaker1SetNameReplacements.Count()) rotationIndex = 0;
    // Overwrites Speaker1SetName itself, which keeps the comparison in SayStuff::PostUpdate true
    // for rotated sets. With three entries the talks use 0, 1, 2 and then 0 again.
    Speaker1SetName = Speaker1SetNameReplacements[rotationIndex];
    rotationIndex = rotationIndex + 1 >= Speaker1SetNameReplacements.Count() ? 0 : rotationIndex + 1;
  }
  return Speaker1SetName;
}

// ---- CoSavePoint ------------------------------------------------------------------------------

RTTIType* CoSavePoint::GetStaticType() {
  return StaticTypeRecord<CoSavePoint>(&CoTalking::GetStaticType, &ClassFactory<CoSavePoint>,
                                       &CoSavePoint::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoSavePoint::GetAttributes() { return ClassAttributeList<CoSavePoint, CoTalking>(nullptr); }

CoSavePoint::CoSavePoint() {
  Type = GetStaticType();
  // Replaces the "Talk" animation that the CoTalking constructor has just set.
  HUDAnimationName = Name::Intern("Save");
}

// The reason is not examined, so an interaction that was a pail bash or ran with bNoTalking saves
// too.
void CoSavePoint::OnStopInteracting(s32 reason) {
  CoTalking::OnStopInteracting(reason);
  WispRules* rules = GetCurrentWispRules();
  Entity* owner = GetOwner();
  if (rules == nullptr || owner == nullptr || !GetSessionHooks().HasLocalPlayer()) return;
  // Recorded before the autosave, so that the save is written with the accomplishment already in
  // the rules.
  rules->AddVividAccomplishment(owner->GetPrototypeName());
  rules->Autosave();
}
