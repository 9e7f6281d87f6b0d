/*
 * Drives a two-sided player choice from its Idle state through Intro, Select and Outtro and back,
 * using small text-defined cutscenes and hand-filled pads. The fixture registers the types, writes
 * the resources, gives the player a controller configuration and attaches a chooser. A test then
 * calls StartAndReachSelect, which plays the intro and lands on a loop picked by the global random
 * generator, so later steps first ask which side is shown. Stick input leads to a transition
 * cutscene and confirm to the ending one, and FinishCurrent ticks the shared cutscene manager past
 * each of them.
 */
#include "game/interaction/co_player_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input/input_config.h"
#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "core/random/random.h"
#include "cutscene/cutscene.h"
#include "object/reflection/attribute.h"
#include "game/interaction/interaction_frame_skip.h"
#include "game/interaction/prop_choice_types.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

// The spelling matters: SetUp makes an endless cutscene of a name that contains "Loop" and a
// one-shot of the others.
const char* const kSelectCutscenes[] = {"Select/Intro",       "Select/LeftLoop",    "Select/RightLoop",
                                        "Select/LeftToRight", "Select/RightToLeft", "Select/VessaChosen",
                                        "Select/CorrumChosen"};

class PlayerSelectTest : public WorldObjectFixture {
protected:
  // The types must be registered before the text resources that name them are put in, and the
  // resources must exist before FindByName and the controller lookup ask for them.
  void SetUp() override {
    WorldObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    RegisterPropAndChoiceTypes();
    RegisterCutsceneType();
    RegisterInputResourceTypes();
    if (resources == nullptr) resources = new ScratchResources();
    for (const char* name : kSelectCutscenes) {
      // "Select/LeftLoop" contains "Loop" and gets LoopCount=-1, while "Select/LeftToRight" does
      // not and plays once. Both kinds have a second shot at 0.5 seconds, so a one-shot lasts
      // several ticks of 0.1 and can be caught while it runs.
      const bool loop = std::string(name).find("Loop") != std::string::npos;
      resources->PutTextResource(std::string(name) + ".Ctsn", RsTypeOf<Cutscene>::Descriptor(),
                                 loop ? "Cutscene{Name=Loop;LoopCount=-1;Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.5;GroupID=0;}];};}"
                                      : "Cutscene{Name=Once;Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.5;GroupID=0;}];};}");
    }
    // Binds movement to the left stick and accept to BUTTON_A, which are the inputs that Pad fills
    // in.
    resources->PutTextResource("Config/SelectTest.Ctrls", RsTypeOf<ControllerConfig>::Descriptor(),
                               "ControllerConfig{StickInputs={kSI_Move=STICK_Left;kSI_Look=STICK_Right;};"
                               "ButtonInputs={kBI_Accept=BUTTON_A;};}");
    CutsceneManager::Create();
    hero = Player(vec3(0, 0, 0));
    // The lookup name leaves out the ".Ctrls" ending the resource was stored with; the descriptor
    // tells which type is wanted.
    controller->Controls = RsRef<ControllerConfig>(
        ResolveResourceIdLocked("Config/SelectTest", RsTypeOf<ControllerConfig>::Descriptor()));
    Entity* entity = Thing("SelectTestChooser");
    // The chooser is created loose so that its cutscene fields are filled before AddComponent
    // attaches it.
    chooser = static_cast<CoPlayerSelect*>(CoPlayerSelect::GetStaticType()->CreateObject());
    chooser->IntroCutscene = Cutscene::FindByName("Select/Intro");
    chooser->LeftLoopCutscene = Cutscene::FindByName("Select/LeftLoop");
    chooser->RightLoopCutscene = Cutscene::FindByName("Select/RightLoop");
    chooser->LeftToRightCutscene = Cutscene::FindByName("Select/LeftToRight");
    chooser->RightToLeftCutscene = Cutscene::FindByName("Select/RightToLeft");
    chooser->VessaChosen = Cutscene::FindByName("Select/VessaChosen");
    chooser->CorrumChosen = Cutscene::FindByName("Select/CorrumChosen");
    entity->AddComponent(chooser);
  }

  std::string State() const {
    // The name may be null, and a std::string must not be built from a null pointer.
    const char* name = chooser->GetStateName();
    return name != nullptr ? name : "none";
  }
  // Ticks the cutscene manager until the chooser's current cutscene ends.
  void FinishCurrent() {
    // The limit of 40 ticks, 4 seconds in all, keeps a cutscene that does not end from hanging the
    // test. The loop shown in Select does not count as the current cutscene, so the wait ends once
    // the intro or a transition is over.
    for (int i = 0; i < 40 && chooser->GetCurrentCutscene() != nullptr; ++i) CutsceneManager::Get()->Tick(0.1f);
    ASSERT_EQ(chooser->GetCurrentCutscene(), nullptr);
  }
  // One tick of pad input as the player's controller hands it over.
  void Pad(f32 stickX, bool confirm) {
    // A new pad for each call keeps one call's press from carrying over into the next.
    VirtualGamepad pad;
    pad.sticks[0].x = stickX;
    if (confirm) {
      pad.justPressed[BUTTON_A] = 1;
      pad.held[BUTTON_A] = 1;
    }
    chooser->ForwardInput(pad);
  }
  // Starts the choice and plays the intro; true when the left loop shows.
  bool StartAndReachSelect() {
    // Copies the generator before Interact draws from it, so the copy yields the same next number
    // without using it up. The low bit decides: a draw of 7 means the left loop, a draw of 8 the
    // right one.
    Random probe = GlobalRandom(0);
    const bool left = (probe.Next() & 1u) != 0;
    chooser->Interact(hero);
    EXPECT_EQ(State(), "CoPlayerSelect::Intro");
    FinishCurrent();
    EXPECT_EQ(State(), "CoPlayerSelect::Select");
    EXPECT_EQ(chooser->GetShownLoop(), left ? chooser->LeftLoopCutscene : chooser->RightLoopCutscene)
        << "the first loop follows the global generator";
    return left;
  }
  // From Select, moves to the loop on that side (when not shown already).
  void ShowLoop(bool left) {
    const bool showingLeft = chooser->GetShownLoop() == chooser->LeftLoopCutscene;
    // Pushing towards the side already shown starts no transition, so the assertion below would
    // fail without this return.
    if (showingLeft == left) return;
    Pad(left ? -1.0f : 1.0f, false);
    ASSERT_TRUE(chooser->IsInTransition());
    FinishCurrent();
    ASSERT_FALSE(chooser->IsInTransition());
  }

  Entity* hero = nullptr;
  CoPlayerSelect* chooser = nullptr;
};

// The states are expected in alphabetical order, not in the order in which they are played.
TEST_F(PlayerSelectTest, RecordStatesAndTheInteriorClimateKeptWhileAttached) {
  for (const char* name : {"LeftLoopCutscene", "RightLoopCutscene", "LeftToRightCutscene", "RightToLeftCutscene",
                           "IntroCutscene", "VessaChosen", "CorrumChosen"})
    EXPECT_NE(FindAttribute(Name::Intern(name), *CoPlayerSelect::GetAttributes()), nullptr) << name;
  EXPECT_FALSE(chooser->KickOutDuringCS);
  std::vector<std::string> states;
  for (KW::State* state : chooser->GetStates()) states.push_back(state->GetType()->Name.Text());
  EXPECT_EQ(states, (std::vector<std::string>{"CoPlayerSelect::Idle", "CoPlayerSelect::Intro",
                                              "CoPlayerSelect::Outtro", "CoPlayerSelect::Select"}));
  EXPECT_EQ(State(), "CoPlayerSelect::Idle");
  EXPECT_NE(chooser->GetClimateClump(), nullptr);
  chooser->OnDetached();
  EXPECT_EQ(chooser->GetClimateClump(), nullptr);
}

// Both values of the last flag are refused, which is why the other tests start the choice by
// calling Interact directly.
TEST_F(PlayerSelectTest, TheInteractButtonNeverStartsIt) {
  EXPECT_FALSE(chooser->CanInteract(hero, 0.0f, false));
  EXPECT_FALSE(chooser->CanInteract(hero, 0.0f, true));
  EXPECT_FALSE(chooser->ShouldShowIcon(hero, 0.0f, false));
  EXPECT_EQ(State(), "CoPlayerSelect::Idle");
}

// Runs both sides on the same chooser, so the second round also shows that it can be used again
// after returning to Idle.
TEST_F(PlayerSelectTest, ConfirmingOnTheRightChoosesVessaAndOnTheLeftCorrum) {
  for (const bool left : {false, true}) {
    // Starting from the opposite value makes the change visible: on the right the flag goes from
    // false to true, on the left from true to false.
    rules->PlayerIsVessa = left;  // the opposite of what the choice gives
    StartAndReachSelect();
    ShowLoop(left);
    const unsigned skipsBefore = GetInteractionFrameSkipCount();
    Pad(0.0f, true);
    EXPECT_EQ(rules->PlayerIsVessa, !left);
    EXPECT_GE(CutsceneManager::Get()->GetInputCooldown(), CoPlayerSelect::kChoiceTickHold);
    EXPECT_EQ(State(), "CoPlayerSelect::Outtro");
    ASSERT_NE(chooser->GetCurrentCutscene(), nullptr);
    EXPECT_EQ(chooser->GetCurrentCutscene()->GetResource(), left ? chooser->CorrumChosen : chooser->VessaChosen);
    EXPECT_GT(GetInteractionFrameSkipCount(), skipsBefore) << "the frame of the switch is dropped";
    FinishCurrent();
    EXPECT_EQ(State(), "CoPlayerSelect::Idle");
    EXPECT_EQ(chooser->GetInteractor(), nullptr);
    EXPECT_EQ(controller->GetInteractor(), nullptr) << "the player is free again";
    EXPECT_TRUE(TakeDelivered("SetPlayerMessage").empty()) << "the message follows at the next update";
    Step();
    EXPECT_EQ(TakeDelivered("SetPlayerMessage"), std::vector<std::string>{"SetPlayerMessage SelectTestChooser"});
    // TakeDelivered has emptied the list, so three more steps would reveal a repeated message.
    Step(3);
    EXPECT_TRUE(TakeDelivered("SetPlayerMessage").empty()) << "once";
  }
}

TEST_F(PlayerSelectTest, TheStickActsOnlyTowardsTheOtherSideAndNothingActsDuringATransition) {
  const bool left = StartAndReachSelect();
  // Towards the side already shown: nothing.
  Pad(left ? -1.0f : 1.0f, false);
  EXPECT_FALSE(chooser->IsInTransition());
  Pad(0.0f, false);
  EXPECT_FALSE(chooser->IsInTransition()) << "no push, no move";
  // Towards the other side: the transition plays.
  Pad(left ? 1.0f : -1.0f, false);
  ASSERT_TRUE(chooser->IsInTransition());
  ASSERT_NE(chooser->GetCurrentCutscene(), nullptr);
  EXPECT_EQ(chooser->GetCurrentCutscene()->GetResource(),
            left ? chooser->LeftToRightCutscene : chooser->RightToLeftCutscene);
  // Kept so that the check after the ignored input can tell the same running transition from a
  // newly started one.
  CutsceneRef* transition = chooser->GetCurrentCutscene();
  // Input during the transition is ignored, confirm included.
  const bool vessaBefore = rules->PlayerIsVessa;
  // Stick and confirm come together: a confirm that acted would leave Select, and a stick that
  // acted would replace the transition.
  Pad(left ? -1.0f : 1.0f, true);
  EXPECT_EQ(State(), "CoPlayerSelect::Select");
  EXPECT_EQ(chooser->GetCurrentCutscene(), transition);
  EXPECT_EQ(rules->PlayerIsVessa, vessaBefore);
  FinishCurrent();
  EXPECT_FALSE(chooser->IsInTransition());
  EXPECT_EQ(chooser->GetShownLoop(), left ? chooser->RightLoopCutscene : chooser->LeftLoopCutscene);
}

TEST_F(PlayerSelectTest, MissingCutscenesAndConfigurationNeitherStallNorCrash) {
  // Without a controller configuration the pad does nothing.
  StartAndReachSelect();
  controller->Controls = RsRef<ControllerConfig>();
  // Which loop is shown is random, so both directions are tried; one of them points to the other
  // side and would start a transition if the pad were read.
  Pad(1.0f, true);
  Pad(-1.0f, true);
  EXPECT_EQ(State(), "CoPlayerSelect::Select");
  EXPECT_FALSE(chooser->IsInTransition());

  // With no cutscenes at all the choice still runs through to its message.
  Entity* bare = Thing("SelectTestBare");
  auto* empty = static_cast<CoPlayerSelect*>(CoPlayerSelect::GetStaticType()->CreateObject());
  bare->AddComponent(empty);
  // The controller is shared by both choosers, so the configuration removed above must be put back
  // before the second half.
  controller->Controls =
      RsRef<ControllerConfig>(ResolveResourceIdLocked("Config/SelectTest", RsTypeOf<ControllerConfig>::Descriptor()));
  // Ends the first chooser's hold on the player, then steps and drains its message, so the final
  // comparison sees the message of the bare one alone.
  chooser->StopInteracting();
  Step();
  TakeDelivered("SetPlayerMessage");
  empty->Interact(hero);
  Step();
  EXPECT_STREQ(empty->GetStateName(), "CoPlayerSelect::Select");
  VirtualGamepad pad;
  pad.sticks[0].x = 1.0f;
  empty->ForwardInput(pad);
  Step();
  pad.sticks[0].x = 0.0f;
  // Here the press is set without held, and that is enough to confirm.
  pad.justPressed[BUTTON_A] = 1;
  empty->ForwardInput(pad);
  Step(2);
  EXPECT_STREQ(empty->GetStateName(), "CoPlayerSelect::Idle");
  EXPECT_EQ(TakeDelivered("SetPlayerMessage"), std::vector<std::string>{"SetPlayerMessage SelectTestBare"});
}

}  // namespace
