/*
 * Drives the character choice as a small state machine on the component: Idle, Intro, Select,
 * Outtro and back to Idle. StartInteracting leads to Intro, and from then on the end of a cutscene
 * or a confirming button moves the machine on. Intro, Outtro and the transitions play through
 * PlayCurrent, which records them in m_cutscene; a null m_cutscene is how the states learn that
 * playback is over. The loops of Select bypass it and are held in loopRef, so they never count as
 * the current cutscene. The outcome travels through the rules' PlayerIsVessa, which Select writes
 * before Outtro reads it.
 */
#include "game/interaction/co_player_select.h"

#include <cmath>

#include "app/input/input_config.h"
#include "app/input/virtual_gamepad.h"
#include "core/random/random.h"
#include "cutscene/cutscene.h"
#include "game/interaction/interaction_frame_skip.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/session/wisp_rules.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/state_machine.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/weather.h"
#include "render/scene/residency_manager.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"

// ---- Message and states ----------------------------------------------------------------------------------------

RTTIType* SetPlayerMessage::GetStaticType() {
  // Adds no attributes of its own, so the record passes on the list of Message.
  return StaticTypeRecord<SetPlayerMessage>(&Message::GetStaticType, &ClassFactory<SetPlayerMessage>,
                                            &Message::GetAttributes, kMEMTAG_Object);
}

class CoPlayerSelect::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
  // The cast is unchecked. It holds because these states are added by CoPlayerSelect::OnAttached
  // to the chooser's own machine; adding one to another component would break it.
  CoPlayerSelect* Chooser() const { return static_cast<CoPlayerSelect*>(GetOwner()); }
};

namespace player_select_detail {

// Returns null when there is no manager or the cutscene cannot be created, so a non-null result
// also proves that the manager exists. The skip ban is written to the play copy between creation
// and start, so it is in place when playback begins.
CutsceneRef* CreateAndStart(RsRef<Cutscene> cutscene, bool skippable) {
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* ref = manager != nullptr ? manager->CreateCutscene(cutscene) : nullptr;
  if (ref == nullptr) return nullptr;
  if (!skippable) ref->GetPlayCopy()->canNeverBeSkipped = true;
  manager->StartCutscene(ref);
  return ref;
}

// Accepts null, which lets Select::Exit call it whether a loop is running or a transition has
// already taken its place.
void StopNow(CutsceneRef* ref) {
  CutsceneManager* manager = CutsceneManager::Get();
  if (ref != nullptr && manager != nullptr) manager->StopCutscene(ref, true);
}

}  // namespace player_select_detail

namespace psd = player_select_detail;

class CoPlayerSelect::Idle : public CoPlayerSelect::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoPlayerSelect::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

// Plays one cutscene and waits for its end; not registered itself.
class CoPlayerSelect::PlayOne : public CoPlayerSelect::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect::PlayOne";
  static RTTIType* GetStaticType() {
    // The null sits where other records pass a ClassFactory: this type is only a base for Intro
    // and Outtro, which supply the cutscene before calling PlayOne::Enter.
    return StaticTypeRecord<PlayOne>(&CoPlayerSelect::BaseState::GetStaticType, nullptr, &KW::State::GetAttributes,
                                     kMEMTAG_Entity);
  }
  PlayOne() { Type = GetStaticType(); }

  void Enter() override { Chooser()->PlayCurrent(cutscene); }
  // Polls instead of being told. OnCutsceneDone clears the current cutscene and then updates the
  // machine, so the end is seen in that same call; a cutscene that failed to start is already null
  // and ends at the first update.
  void Update(f32) override {
    if (Chooser()->GetCurrentCutscene() == nullptr) OnCutsceneFinished();
  }
  virtual void OnCutsceneFinished() {}

  RsRef<Cutscene> cutscene;
};

class CoPlayerSelect::Intro : public CoPlayerSelect::PlayOne {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect::Intro";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Intro, CoPlayerSelect::PlayOne>(); }
  Intro() { Type = GetStaticType(); }

  void Enter() override {
    cutscene = Chooser()->IntroCutscene;
    PlayOne::Enter();
  }
  void OnCutsceneFinished() override;
};

class CoPlayerSelect::Outtro : public CoPlayerSelect::PlayOne {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect::Outtro";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Outtro, CoPlayerSelect::PlayOne>(); }
  Outtro() { Type = GetStaticType(); }

  void Enter() override {
    // Reads back what Select::Choose stored. Without rules the flag counts as false and the Corrum
    // cutscene plays, whichever loop was confirmed.
    WispRules* rules = GetCurrentWispRules();
    const bool vessa = rules != nullptr && rules->PlayerIsVessa;
    cutscene = vessa ? Chooser()->VessaChosen : Chooser()->CorrumChosen;
    PlayOne::Enter();
  }
  void OnCutsceneFinished() override {
    CoPlayerSelect* chooser = Chooser();
    chooser->StopInteracting();
    // A chooser whose player has gone cannot stop through the interaction;
    // the message still follows.
    chooser->m_setPlayerPending = true;
    // Returning to Idle leaves the machine ready for another interaction, which enters Intro again
    // through OnStartInteracting.
    chooser->SwitchTo(Idle::kTypeName);
  }
};

class CoPlayerSelect::Select : public CoPlayerSelect::BaseState {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect::Select";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Select, CoPlayerSelect::BaseState>(); }
  Select() { Type = GetStaticType(); }

  void Enter() override {
    transition = false;
    CoPlayerSelect* chooser = Chooser();
    const bool left = (GlobalRandom(0).Next() & 1u) != 0;
    loop = left ? chooser->LeftLoopCutscene : chooser->RightLoopCutscene;
    // Started directly and not through PlayCurrent, so m_cutscene stays null while a loop runs and
    // no listener is added for it. False makes the loop unskippable; it ends only when Select
    // stops it or the manager does.
    loopRef = psd::CreateAndStart(loop, false);
  }

  void Exit() override {
    psd::StopNow(loopRef);
    loopRef = nullptr;
  }

  // Waits for the transition to leave m_cutscene, then shows the opposite loop. Until then `loop`
  // still names the one that was left: going from left to right, GetShownLoop gives the left loop
  // during the transition and the right one after this update. A transition that could not be
  // created is passed over at the next update.
  void Update(f32) override {
    CoPlayerSelect* chooser = Chooser();
    if (!transition || chooser->GetCurrentCutscene() != nullptr) return;
    transition = false;
    loop = loop == chooser->LeftLoopCutscene ? chooser->RightLoopCutscene : chooser->LeftLoopCutscene;
    loopRef = psd::CreateAndStart(loop, false);
  }

  void HandleInput(const VirtualGamepad& pad) override {
    CoPlayerSelect* chooser = Chooser();
    Entity* player = chooser->GetInteractor();
    auto* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
    ControllerConfig* config = controller != nullptr ? controller->GetControls() : nullptr;
    if (config == nullptr) return;
    const s32 confirm = s32(config->ButtonInputs[kBI_Accept]);
    // A negative index means no button to test and must not reach WasJustPressed. Confirming is
    // tested before the stick, so a press and a push in the same frame choose the loop on show.
    // During a transition it is ignored, as `loop` is then out of date.
    if (!transition && confirm >= 0 && pad.WasJustPressed(confirm)) {
      Choose(chooser);
      return;
    }
    // Only indices 0 and 1 are read from the pad. Any other binding reads as 0, 0, which the dead
    // zone below rejects.
    const s32 stick = s32(config->StickInputs[kSI_Move]);
    const f32 x = stick >= 0 && stick < 2 ? pad.sticks[stick].x : 0.0f;
    const f32 y = stick >= 0 && stick < 2 ? pad.sticks[stick].y : 0.0f;
    if (transition || (std::fabs(x) < kStickDeadZone && std::fabs(y) < kStickDeadZone)) return;
    const bool showingLeft = loop == chooser->LeftLoopCutscene;
    const bool showingRight = loop == chooser->RightLoopCutscene;
    // Lets a push through only if it leads away from the loop on show. With the left loop showing,
    // x = 0.4 passes and starts LeftToRightCutscene, while x = -0.4 returns here and the loop
    // keeps running.
    if (x > 0.0f ? !showingLeft : !showingRight) return;
    transition = true;
    // The loop is stopped before the transition starts so that the two do not play together.
    // Clearing the reference keeps Exit from stopping the same cutscene again.
    psd::StopNow(loopRef);
    loopRef = nullptr;
    chooser->PlayCurrent(showingLeft && x > 0.0f ? chooser->LeftToRightCutscene : chooser->RightToLeftCutscene);
  }

  RsRef<Cutscene> loop;
  CutsceneRef* loopRef = nullptr;
  bool transition = false;

private:
  void Choose(CoPlayerSelect* chooser) {
    // The choice must be stored and applied before the switch below, because Outtro::Enter picks
    // its cutscene from PlayerIsVessa.
    if (WispRules* rules = GetCurrentWispRules()) {
      rules->PlayerIsVessa = loop == chooser->RightLoopCutscene;
      rules->ApplyPlayerCharacterChoice();
    }
    if (CutsceneManager* manager = CutsceneManager::Get())
      manager->HoldInput(kChoiceTickHold);
    chooser->SwitchTo(Outtro::kTypeName);
  }
};

// Defined down here because it needs Select::kTypeName, and Select is only declared where Intro is
// defined.
void CoPlayerSelect::Intro::OnCutsceneFinished() { Chooser()->SwitchTo(Select::kTypeName); }

// ---- The chooser ------------------------------------------------------------------------------------------------

RTTIType* CoPlayerSelect::GetStaticType() {
  return StaticTypeRecord<CoPlayerSelect>(&CoInteraction::GetStaticType, &ClassFactory<CoPlayerSelect>,
                                          &CoPlayerSelect::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoPlayerSelect::GetAttributes() {
  return ClassAttributeList<CoPlayerSelect, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoPlayerSelect;
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, LeftLoopCutscene), "LeftLoopCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, RightLoopCutscene), "RightLoopCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, LeftToRightCutscene), "LeftToRightCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, RightToLeftCutscene), "RightToLeftCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, IntroCutscene), "IntroCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, VessaChosen), "VessaChosen");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, CorrumChosen), "CorrumChosen");
  });
}

CoPlayerSelect::CoPlayerSelect() {
  Type = GetStaticType();
  KickOutDuringCS = false;
}

CoPlayerSelect::~CoPlayerSelect() {
  ReleaseClimate();
  if (m_cutscene != nullptr)
    if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  m_cutscene = nullptr;
}

void CoPlayerSelect::OnAttached() {
  AddStateOnce<Idle>();
  AddStateOnce<Intro>();
  AddStateOnce<Outtro>();
  AddStateOnce<Select>();
  SwitchTo(Idle::kTypeName);
  // A climate clump already held is kept; creating another would lose the pointer to the first,
  // with its references never released.
  if (m_climateClump != nullptr) return;
  const s32 weather = ResolveResourceIdLocked(kInteriorClimate, RsTypeOf<Weather>::Descriptor());
  Clump* clump = Clump::CreateFromRef(weather);
  // Falls back to a clump created by name when none can be made from the resource id, and adds the
  // weather resource to it by hand. If that fails too, the choice runs without a preloaded
  // climate.
  if (clump == nullptr) {
    clump = Clump::CreateNamed(kInteriorClimate);
    if (clump != nullptr) Clump::AddResource(weather, clump);
  }
  if (clump == nullptr) return;
  Clump::PreloadFiltered(clump, 1);
  ResidencyManager::AddRefs(clump);
  m_climateClump = clump;
}

void CoPlayerSelect::ReleaseClimate() {
  if (m_climateClump == nullptr) return;
  // Undoes OnAttached in reverse: the references are released while the clump still exists to name
  // them. Nulling the pointer makes a second call harmless, as when the destructor follows
  // OnDetached.
  ResidencyManager::ReleaseRefs(m_climateClump);
  Clump::Delete(m_climateClump);
  m_climateClump = nullptr;
}

void CoPlayerSelect::OnDetached() {
  ReleaseClimate();
  // A non-null m_cutscene means that PlayCurrent added this object as a listener, so it must be
  // removed before the component goes away.
  if (m_cutscene != nullptr) {
    if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
    m_cutscene = nullptr;
  }
}

void CoPlayerSelect::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

const char* CoPlayerSelect::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : nullptr;
}

RsRef<Cutscene> CoPlayerSelect::GetShownLoop() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // The exact type test is what makes the cast below valid, since `loop` exists only in Select.
  if (state == nullptr || state->GetType() != Select::GetStaticType()) return RsRef<Cutscene>();
  return static_cast<Select*>(state)->loop;
}

bool CoPlayerSelect::IsInTransition() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && state->GetType() == Select::GetStaticType() && static_cast<Select*>(state)->transition;
}

void CoPlayerSelect::Update(f32 dt) {
  CoInteraction::Update(dt);
  if (!m_setPlayerPending) return;
  // Cleared before sending, so an Update reached from a handler of the message does not send it
  // twice. Several stops before one update also give a single message.
  m_setPlayerPending = false;
  if (Entity* owner = GetOwner()) {
    Message* message = new SetPlayerMessage();
    message->SetSender(owner);
    SendMessage(&message, owner);
  }
}

bool CoPlayerSelect::CanInteract(Entity*, f32, bool) { return false; }

void CoPlayerSelect::OnInteract() { StartInteracting(); }

void CoPlayerSelect::OnStartInteracting() { SwitchTo(Intro::kTypeName); }

void CoPlayerSelect::OnStopInteracting(s32) { m_setPlayerPending = true; }

// Replaces the current cutscene with the new one, or with null if it could not be made; the
// calling state then treats it as finished at its next update. The manager is used unchecked
// because a non-null reference proves it exists.
void CoPlayerSelect::PlayCurrent(RsRef<Cutscene> cutscene) {
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* ref = psd::CreateAndStart(cutscene, true);
  m_cutscene = ref;
  if (ref != nullptr) manager->AddListener(this);
  SkipInteractionFrame();
}

void CoPlayerSelect::OnCutsceneDone() {
  SkipInteractionFrame();
  m_cutscene = nullptr;
  // The component goes first and the machine second. When Outtro ends, the machine update below
  // raises m_setPlayerPending after this call has passed, so SetPlayerMessage waits for a later
  // Update. m_cutscene must be null by now, or the state would go on waiting.
  Update(0.0f);
  if (StateMachine* machine = GetStateMachine()) machine->Update(0.0f);
}
