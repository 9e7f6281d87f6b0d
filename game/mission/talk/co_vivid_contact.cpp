/*
 * Lets a quest giver speak the set that fits the state of its quest, and starts the quest.
 * OnAttached builds the quest path, on which the running check, the start and CanInteract all
 * depend. A talk begins with a button press or with the player entering the trigger volume; both
 * end up in OnStartInteracting, which stores its choice in setToPlay before entering SayStuff.
 * SayStuff plays that set and, after an introduction, adds the mission to the tree. Whether the
 * quest runs is asked of the mission rules each time, not remembered here.
 */
#include "game/mission/talk/co_vivid_contact.h"

#include <cstdio>
#include <cstring>

#include "game/mission/dialog/dialog_actions.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/mission.h"
#include "game/mission/mission_rules.h"
#include "game/mission/talk/talk_support.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_player.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/sleep_action.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

class CoVividContact::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoVividContact::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
  // The cast is unchecked, so these states belong in the machine of a CoVividContact and nowhere
  // else.
  CoVividContact* Contact() const { return static_cast<CoVividContact*>(GetOwner()); }
};

// Resting state with no work of its own; unlike the idle state of CoTalking it does not touch a
// waypoint walk.
class CoVividContact::Idle : public CoVividContact::BaseState {
public:
  static constexpr const char* kTypeName = "CoVividContact::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoVividContact::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

class CoVividContact::SayStuff : public CoVividContact::BaseState {
public:
  static constexpr const char* kTypeName = "CoVividContact::SayStuff";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<SayStuff, CoVividContact::BaseState>(); }
  SayStuff() { Type = GetStaticType(); }

  void Enter() override {
    CoVividContact* contact = Contact();
    if (contact->CameraFraming) QueueAction(new SleepAction(talk::kFramingPause));
    // setToPlay must be chosen before this state is entered; OnStartInteracting does so and does
    // not come here with an empty name.
    QueueAction(new PlayDialogSetAction(contact->GetOwner(), contact->DialogResource, contact->setToPlay));
  }
  void Update(f32) override {
    // A talk broken off here does not go through PostUpdate's quest start, so an introduction that
    // was cut short leaves the quest unstarted.
    if (talk::PartyGone(*Contact())) talk::EndBrokenInteraction(*Contact(), Idle::kTypeName);
  }
  // Ends the talk after its one set. The running check before StartVivid matters because
  // StartVivid itself does not look for an existing mission: if the quest has begun by other means
  // during the introduction, a second one is not added.
  void PostUpdate(f32) override {
    CoVividContact* contact = Contact();
    // The quest starts once its introduction has been spoken.
    if (contact->setToPlay == contact->VividIntroSetName && !contact->IsVividRunning()) contact->StartVivid();
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
    contact->StopInteracting();
  }
};

class CoVividContact::PailBash : public CoVividContact::BaseState {
public:
  static constexpr const char* kTypeName = "CoVividContact::PailBash";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PailBash, CoVividContact::BaseState>(); }
  PailBash() { Type = GetStaticType(); }

  void Enter() override { reaction.Enter(*Contact()); }
  void Update(f32 dt) override {
    // Checked before the reaction is stepped, so that a bash whose interactor or character has
    // gone is ended instead of continued.
    if (talk::PartyGone(*Contact())) {
      talk::EndBrokenInteraction(*Contact(), Idle::kTypeName);
      return;
    }
    reaction.Update(*Contact(), *this, dt, Contact()->impactSound);
  }
  void PostUpdate(f32) override {
    // The bash lasts until QueueIdle answers true; until then each PostUpdate leaves the state and
    // the interaction as they are.
    if (!reaction.QueueIdle(*Contact(), *this)) return;
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
    Contact()->StopInteracting();
  }

  talk::PailBashReaction reaction;
};

RTTIType* CoVividContact::GetStaticType() {
  return StaticTypeRecord<CoVividContact>(&CoInteraction::GetStaticType, &ClassFactory<CoVividContact>,
                                          &CoVividContact::GetAttributes, kMEMTAG_Gameplay);
}

// Lists the fields that describe the contact and its quest. setToPlay, cooldown and listening are
// running state and stay out.
Array<Attribute*>* CoVividContact::GetAttributes() {
  return ClassAttributeList<CoVividContact, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoVividContact;
    AddReferenceAttribute<RsRef<DialogSets>>(list, KW_ATTRIBUTE_OFFSET(C, DialogResource), "DialogResource")
        ->SetDescription("Dialog set for talking");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, VividIntroSetName), "VividIntroSetName")
        ->SetDescription("The set for introducing the quest");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, PostStartSetName), "PostStartSetName")
        ->SetDescription("The set to speak after the quest has started when activated again");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, NoPrereqsSetName), "NoPrereqsSetName")
        ->SetDescription("The set to speak when the prereqs haven't been completed");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, StopSpeakingDistance), "StopSpeakingDistance");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, VividCode), "VividCode");
    AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(C, VividTitleLineCode), "VividTitleLineCode")
        ->SetDescription("The Vivid Title, which will appear in the journal");
    AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(C, VividDescriptionLineCode),
                                    "VividDescriptionLineCode")
        ->SetDescription("The Vivid Description, which will appear in the journal");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, bRepeatable), "bRepeatable")
        ->SetDescription("Can this quest be repeated?");
    AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, VividChapter), "VividChapter")
        ->SetDescription("The Vivid Chapter, which will be used for who knows what.");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, VividCodePrerequisites), "VividCodePrerequisites")
        ->SetDescription("Levels/Quests that must be completed before this quest becomes available");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, AccomplishmentPrerequisites),
                                       "AccomplishmentPrerequisites")
        ->SetDescription("Accomplishments that must be completed before this quest becomes available");
    AddReferenceAttribute<EntityRef>(list, KW_ATTRIBUTE_OFFSET(C, Trigger), "Trigger")
        ->SetDescription("Trigger for a forced interaction.");
  });
}

CoVividContact::CoVividContact() {
  Type = GetStaticType();
  AllowEnemy = true;
  Hittable = true;
  // A starting value; OnInteract sets it anew for each interaction.
  CameraFraming = true;
  HUDAnimationName = Name::Intern("Talk");
  impactSound.Name = Name::Intern("SFX/Interactions/Bucket/ImpactNPC");
}

// The volume holds a pointer to this listener, which must not outlive the contact.
CoVividContact::~CoVividContact() { StopListening(); }

void CoVividContact::OnAttached() {
  // Emptied first, so that attaching again with an empty or overlong code does not keep the path
  // of an earlier one.
  m_questPath = Name();
  // An empty name may have no text at all, and strlen needs a real string.
  const char* code = VividCode.Text() != nullptr ? VividCode.Text() : "";
  // A cut path would name another mission: such a contact keeps no path
  // and so never talks.
  if (code[0] != 0 && 2 * std::strlen(code) + 1 <= kMaxQuestPath) {
    // The path is the code twice with a slash between: "barn" gives "barn/barn", 9 characters. A
    // code of 127 characters gives 255 and just fits with the terminator; one of 128 would need
    // 257 and is refused by the test above.
    char path[kMaxQuestPath + 1];
    std::snprintf(path, sizeof path, "%s/%s", code, code);
    // The path lives in a local buffer, so the name has to take its own copy of the text.
    m_questPath = Name::Intern(path, kNAME_Copy);
  }
  AddStateOnce<Idle>();
  AddStateOnce<SayStuff>();
  AddStateOnce<PailBash>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
}

void CoVividContact::OnDetached() {
  if (GetInteractor() != nullptr) StopInteracting();
  // Done on detach as well as in the destructor; the listening flag makes the second call do
  // nothing.
  StopListening();
  CoInteraction::OnDetached();
}

void CoVividContact::StopListening() {
  if (!listening) return;
  listening = false;
  // The trigger may have gone in the meantime, and then there is no volume left to unregister
  // from.
  Entity* trigger = Trigger.Get();
  if (CoTriggerVolume* volume = trigger != nullptr ? trigger->GetComponent<CoTriggerVolume>() : nullptr)
    volume->RemoveListener(this);
}

void CoVividContact::Update(f32 dt) {
  CoInteraction::Update(dt);
  cooldown -= dt;
  // Registration is tried on each update until it succeeds, because the trigger entity may come
  // into existence after the contact.
  if (listening) return;
  Entity* trigger = Trigger.Get();
  if (trigger == nullptr || trigger->IsDeleteQueued()) return;
  if (CoTriggerVolume* volume = trigger->GetComponent<CoTriggerVolume>()) {
    volume->AddListener(this);
    // Set together with AddListener, so that the volume gets this contact once and StopListening
    // knows there is something to undo.
    listening = true;
  } else {
    // Gives up on an entity without a volume, which ends the search on later updates.
    Trigger.Release();
  }
}

bool CoVividContact::IsVividRunning() const {
  MissionRules* rules = GetCurrentMissionRules();
  if (rules == nullptr || m_questPath.IsEmpty()) return false;
  // Searches from the root by the full path, so a quest that was started or ended elsewhere is
  // seen too. Without rules or a path the quest counts as not running.
  return Mission::FindMissionByName(rules->GetRootMission(), m_questPath) != nullptr;
}

// Each entry of both lists has to be fulfilled. Without rules a single entry is enough to fail,
// while two empty lists pass even then.
bool CoVividContact::ArePrerequisitesMet() const {
  MissionRules* rules = GetCurrentMissionRules();
  for (const Name& mission : VividCodePrerequisites)
    if (rules == nullptr || !rules->IsMissionCompleted(mission)) return false;
  for (const Name& accomplishment : AccomplishmentPrerequisites)
    if (rules == nullptr || !rules->HasVividAccomplishment(accomplishment)) return false;
  return true;
}

// Does nothing without a root mission or a path. It does not check for a running quest, so callers
// ask IsVividRunning first.
void CoVividContact::StartVivid() {
  MissionRules* rules = GetCurrentMissionRules();
  Mission* root = rules != nullptr ? rules->GetRootMission() : nullptr;
  if (root == nullptr || m_questPath.IsEmpty()) return;
  Mission::CreateChildMission(root, m_questPath, LineCode::GetName(VividTitleLineCode),
                              LineCode::GetName(VividDescriptionLineCode), GetOwner());
}

bool CoVividContact::CanInteract(Entity* who, f32 distanceSquared, bool pailBash_) {
  if (!CoInteraction::CanInteract(who, distanceSquared, pailBash_) || cooldown > 0.0f) return false;
  if (talk::InStateOf(*this, SayStuff::GetStaticType()) || talk::InStateOf(*this, PailBash::GetStaticType()))
    return false;
  // Both names are tested because the path is built at attach time: an overlong code leaves
  // VividCode set but the path empty.
  if (!talk::VoicesAllowTalk(who, GetOwner()) || VividCode.IsEmpty() || m_questPath.IsEmpty()) return false;
  if (bRepeatable) return true;
  MissionRules* rules = GetCurrentMissionRules();
  // Completion is looked up under the plain code, whereas a running quest is found by its path:
  // "barn" here, "barn/barn" in IsVividRunning. Without rules nothing counts as completed and the
  // talk is allowed.
  return rules == nullptr || !rules->IsMissionCompleted(VividCode);
}

void CoVividContact::OnInteract() {
  cooldown = cooldownLength;
  pailBash = talk::InteractorPailBash(GetInteractor());
  // Settled before StartInteracting, since SayStuff::Enter reads it to decide on the pause.
  CameraFraming = !pailBash;
  StartInteracting();
}

void CoVividContact::OnStartInteracting() {
  StateMachine* machine = GetStateMachine();
  if (pailBash) {
    if (machine != nullptr) machine->SetState(Name::Intern(PailBash::kTypeName));
    return;
  }
  AmbientTalkBubblesEnabled = false;
  talk::SilenceVoices(GetOwner(), GetInteractor());
  // Which set, by the state of the quest; an empty set says nothing.
  if (IsVividRunning()) {
    // Tested first, so a running quest gets its own set even if its prerequisites are no longer
    // met.
    setToPlay = PostStartSetName;
  } else if (ArePrerequisitesMet()) {
    setToPlay = VividIntroSetName;
    // With no introduction SayStuff is not entered, and its PostUpdate could not start the quest;
    // it is started here instead.
    if (setToPlay.IsEmpty()) StartVivid();
  } else {
    setToPlay = NoPrereqsSetName;
  }
  if (setToPlay.IsEmpty()) {
    // Stopping also turns the ambient bubbles back on, which were switched off above.
    StopInteracting();
    return;
  }
  if (machine != nullptr) machine->SetState(Name::Intern(SayStuff::kTypeName));
}

void CoVividContact::OnStopInteracting(s32) { AmbientTalkBubblesEnabled = true; }

// Forces the talk when the first player is among those who entered; other entities and departures
// are ignored. Prerequisites are not tested here, so walking in too early plays NoPrereqsSetName.
void CoVividContact::OnTriggerVolumeChanged(CoTriggerVolume*, const Array<EntityInfo>& entered,
                                            const Array<EntityInfo>&) {
  if (IsVividRunning()) return;
  // The first player's entity of the current rules.
  Entity* player = GetSessionHooks().GetPlayerEntity(0);
  if (player == nullptr) return;
  bool arrived = false;
  for (const EntityInfo& info : entered)
    if (const_cast<EntityInfo&>(info).entity.Get() == player) arrived = true;
  // The distance is passed as zero because the volume, not the nearness to the contact, decides.
  // Cooldown, voices and a completed quest can still refuse.
  if (!arrived || !CanInteract(player, 0.0f, false)) return;
  CoControllerPlayer* controller = player->GetComponent<CoControllerPlayer>();
  // The player's other interaction is stopped before the new one begins. One with this contact
  // itself is left alone.
  Entity* other = controller != nullptr ? controller->GetInteractor() : nullptr;
  if (other != nullptr && other != GetOwner())
    if (CoInteraction* interaction = other->GetComponent<CoInteraction>()) interaction->StopInteracting();
  Interact(player);
}
