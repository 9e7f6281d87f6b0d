// The say-line and play-dialogue-set actions in a game world: how long a
// line lasts, what ends a line that waits for input, the animations a line
// plays and leaves, the speakers that fail both actions, and sets that end
// each their own action.
#include "game/mission/dialog/dialog_actions.h"

#include <gtest/gtest.h>

#include "anim/anim_enums.h"
#include "app/input/virtual_gamepad.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/reflection/rtti_type.h"
#include "tests/game/mission/dialog/dialog_action_fixture.h"

// A namespace of its own: unity batches put the mission tests in one unit.
namespace dialog_action_tests {

using dialogtest::AddLine;
using dialogtest::DialogWorldTest;
using dialogtest::N;

// Adds a short way to queue a line on its speaker's own queue, and a player for the lines that
// wait for input.
class SayLine : public DialogWorldTest {
protected:
  // Fixes the arguments these tests do not vary: script-default priority, face animation on the
  // kAP_FaceAnim layer and body on kAP_Cinematic. An animation left out is an empty handle. The
  // caller gets a pointer to watch the action with and does not delete it.
  SayLineAction* Say(Entity* speaker, LineCode line, bool waitForInput, RsRef<AnimResource> transition = {},
                     RsRef<AnimResource> bodyAnim = {}, RsRef<AnimResource> faceAnim = {},
                     bool leaveBodyAnim = false) {
    auto* action = new SayLineAction(speaker, line, kSLP_ScriptDefault, Name(), kSLPH_NONE, vec2(0, 0), waitForInput,
                                     transition, bodyAnim, faceAnim, false, false, leaveBodyAnim, kAP_FaceAnim,
                                     kAP_Cinematic);
    Queue(speaker)->QueueAction(action);
    return action;
  }
  // A player entity with the campaign's controller.
  Entity* Player() {
    // Has no voice, so it can listen but not speak.
    Entity* player = Character(false);
    player->AddComponentOfType(CoControllerWispPlayer::GetStaticType());
    return player;
  }
};

TEST_F(SayLine, APauseIsTheLinesLengthInCharactersAtLeastOneAndAHalfSeconds) {
  // The numbers come to 0.075 s a character: 40 give 3.0 s, while 10 would give 0.75 s and are
  // raised to 1.5 s. Two-byte characters are there because counting bytes would nearly double
  // their pause.
  struct Case {
    const char* what;
    const char* text;  // null: an entry without text
    // When false, the code is interned but not put in the line database, and the text of the case
    // is not used.
    bool inTable;
    f32 seconds;
  } cases[] = {
      {"40 characters", "0123456789012345678901234567890123456789", true, 3.0f},
      {"10 characters", "0123456789", true, 1.5f},
      {"an entry without text", nullptr, true, 1.5f},
      {"30 two-byte characters count as 30", "ééééééééééééééééééééééééééééé é", true, 2.325f},
      {"a code that is not in the table", "", false, 3.5f},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A code for each case keeps an earlier entry from answering for a later one, above all for
    // the code that must be missing.
    const std::string code = "PAUSE" + std::to_string(n++);
    const LineCode line = c.inTable ? AddLine(code.c_str(), c.text) : LineCode::Intern(code.c_str());
    EXPECT_NEAR(SayLineAction::PauseForLine(line), c.seconds, 1e-5f) << c.what;
  }
  EXPECT_FLOAT_EQ(SayLineAction::PauseForLine(LineCode()), 3.5f) << "a cue-only line has no code";
}

TEST_F(SayLine, ALineThatDoesNotWaitEndsWhenItsPauseRunsOut) {
  Entity* speaker = Character();
  const LineCode line = AddLine("FORTY", "0123456789012345678901234567890123456789");
  SayLineAction* action = Say(speaker, line, false);
  Tick();
  EXPECT_TRUE(action->IsStarted());
  // The action reports itself done from its first step, and the queue still keeps it until the
  // pause is over.
  EXPECT_TRUE(action->IsDone()) << "only the pause keeps it";
  // The one added is the step taken above; 3.0 s at 30 steps a second make 90.
  EXPECT_NEAR(StepsUntilIdle(speaker, 300) + 1, 90, 2) << "3.0 s at 30 steps a second";
}

TEST_F(SayLine, AWaitingLineEndsOnlyOnAButtonPressOfTheListeningPlayer) {
  // Not handed to the action anywhere: the line has to find its listening player in the world by
  // itself.
  Entity* player = Player();
  auto* controller = player->GetComponent<CoControllerWispPlayer>();
  Entity* speaker = Character();
  SayLineAction* action = Say(speaker, AddLine("WAIT", "Hello"), true);
  Tick();
  EXPECT_EQ(action->listeningPlayer.Get(), player);
  ASSERT_EQ(controller->GetInputListeners().Count(), 1u);
  EXPECT_EQ(controller->GetInputListeners()[0], static_cast<PlayerInputListener*>(action));
  // 300 steps are 10 s, far beyond the 1.5 s pause of such a short text; -1 is the answer for a
  // queue still busy at the limit.
  EXPECT_EQ(StepsUntilIdle(speaker, 300), -1) << "it never ends on its own";

  VirtualGamepad pad;
  pad.held[4] = 1;  // held from before: no press
  // The pad goes straight to the action, so the test decides exactly which button state it sees.
  action->HandlePlayerInput(pad);
  Tick();
  EXPECT_TRUE(Queue(speaker)->HasActiveAction());
  pad.justPressed[4] = 1;
  action->HandlePlayerInput(pad);
  // The press does not remove the action on the spot; the queue's next step does.
  EXPECT_EQ(StepsUntilIdle(speaker, 2), 1);
  EXPECT_EQ(controller->GetInputListeners().Count(), 0u) << "stopping takes the listener off";
}

// Runs twice, the second time with the flag that leaves the body animation on the skeleton after
// the action stops.
TEST_F(SayLine, TheTransitionPlaysOnceThenTheBodyLoopsAndStoppingFadesThemOver0_5s) {
  for (bool leave : {false, true}) {
    Entity* speaker = Character(true, true);
    SayLineAction* action = Say(speaker, AddLine("ANIM", "Hello"), true, clip, body, {}, leave);
    Tick();
    ASSERT_NE(action->GetTransitionNode(), nullptr) << leave;
    EXPECT_EQ(action->GetBodyNode(), nullptr) << "the body waits for the transition";
    EXPECT_EQ(action->GetTransitionNode()->looping, 0);
    EXPECT_EQ(action->GetTransitionNode()->jointSetName, N("Root"));
    // Past the transition's end: the body takes over, looping.
    Tick(u32(clipLength / dialogtest::kStep) + 4);
    // The clip lasts 15 / 30 = 0.5 s, about 15 steps, and four more carry it past its end. The
    // action has then let go of the finished node by itself.
    EXPECT_EQ(action->GetTransitionNode(), nullptr) << leave;
    BlendNode_Control* bodyNode = action->GetBodyNode();
    ASSERT_NE(bodyNode, nullptr) << leave;
    EXPECT_EQ(bodyNode->animation, body);
    EXPECT_EQ(bodyNode->looping, 1);
    // 30 steps are a full second, twice the clip's length, so a body that played once would be
    // over by now.
    Tick(30);
    EXPECT_EQ(action->GetBodyNode(), bodyNode) << "the body keeps looping";

    // Stopping acts at once: the entry is read with no step in between, so the fade is seen just
    // as the stop set it.
    Queue(speaker)->GetMachine()->GetRootAction().ClearQueue();
    const BlendEntry* entry = EntryOf(speaker, bodyNode);
    ASSERT_NE(entry, nullptr);
    if (leave) {
      EXPECT_EQ(entry->fadingOut, 0) << "the body animation is left running";
    } else {
      EXPECT_EQ(entry->fadingOut, 1);
      EXPECT_FLOAT_EQ(entry->blendOutTime, 0.5f);
    }
    // The node stays in the blend stack after the action has stopped, so a listener left on it
    // would be called on an action that may be gone.
    EXPECT_EQ(bodyNode->deleteListener, nullptr) << "nothing points back at the action";
    EXPECT_EQ(bodyNode->completeListener, nullptr);
    // The next pass makes a speaker of its own; the step after this carries the deletion out.
    speaker->QueueDelete();
    Tick();
  }
}

TEST_F(SayLine, StoppingDuringTheTransitionFadesItOver0_5s) {
  Entity* speaker = Character(true, true);
  SayLineAction* action = Say(speaker, AddLine("EARLY", "Hello"), true, clip, body);
  Tick();
  BlendNode_Control* transition = action->GetTransitionNode();
  ASSERT_NE(transition, nullptr);
  Queue(speaker)->GetMachine()->GetRootAction().ClearQueue();
  const BlendEntry* entry = EntryOf(speaker, transition);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->fadingOut, 1);
  EXPECT_FLOAT_EQ(entry->blendOutTime, 0.5f);
  EXPECT_EQ(transition->deleteListener, nullptr);
  EXPECT_EQ(transition->completeListener, nullptr);
  // Nodes skips entries that are fading out, so the stopped transition does not count and an empty
  // list means that no body was started in its place.
  EXPECT_TRUE(Nodes(speaker, kAP_Cinematic).empty()) << "no body animation is started";
}

TEST_F(SayLine, TheFaceNodeIsHeadMaskedToTheSkeletonsFaceJoints) {
  for (bool listsFaceJoints : {false, true}) {
    Entity* speaker = Character(true, true);
    if (listsFaceJoints) {
      // Has to be filled in before the line starts, since the face node gets its mask when the
      // action makes it.
      speaker->GetComponent<CoSkeleton>()->FaceJoints.PushBack(N("head"));
    }
    SayLineAction* action = Say(speaker, AddLine("FACE", "Hello"), true, {}, {}, face);
    Tick();
    BlendNode_Control* node = action->GetFaceNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->jointSetName, N("Head"));
    EXPECT_EQ(node->layerIndex, kAP_FaceAnim);
    // The joint set is named "Head" either way; the mask exists only when the skeleton lists face
    // joints.
    EXPECT_EQ(node->HasJointMask(), listsFaceJoints);
    if (listsFaceJoints) {
      EXPECT_EQ(node->jointMask[0], N("head"));
    }
    Queue(speaker)->GetMachine()->GetRootAction().ClearQueue();
    EXPECT_EQ(action->GetFaceNode(), nullptr);
    EXPECT_EQ(node->deleteListener, nullptr);
    speaker->QueueDelete();
    Tick();
  }
}

// Both actions fail at their first update, and touch nothing, when the
// speaker cannot speak; each also fails on what it cannot say.
TEST_F(SayLine, SpeakersThatCannotSpeakFailBothActions) {
  const LineCode line = AddLine("FAIL", "Hello");
  // One set serves all cases; speakers that get it have it in their library as "Known".
  const DialogSet& set = MakeSet({line}, kDSF_PreserveIndex | kDSF_FinishLine);
  enum Speaker { kNone, kVoiceless, kDeleted, kVoiced };
  struct Case {
    const char* what;
    Speaker speaker;
    // The empty code makes the voice refuse the line. It has no bearing on the set, so that case
    // fails one action and not the other.
    LineCode said;
    const char* setName;
    bool sayFails, playFails;
  } cases[] = {
      {"no speaker", kNone, line, "Known", true, true},
      {"a speaker without a voice", kVoiceless, line, "Known", true, true},
      {"a speaker queued for deletion", kDeleted, line, "Known", true, true},
      {"a line the voice refuses, a set it has", kVoiced, LineCode(), "Known", true, false},
      {"a line it takes, a set it does not have", kVoiced, line, "Unknown", false, true},
  };
  for (const Case& c : cases) {
    // The actions run on a queue apart from the speaker, so they can be watched even when the
    // speaker is missing or deleted.
    Entity* host = Character(false);
    // The same row that Give uses by default, so speakers that are given no set still come with a
    // resource handle.
    RsRef<DialogSets> resource = RsRef<DialogSets>::FromRow(4000);
    // A speaker queued for deletion is gone after the next step: each
    // action gets one of its own.
    auto makeSpeaker = [&]() -> Entity* {
      Entity* made = c.speaker == kNone ? nullptr : Character(c.speaker != kVoiceless);
      // Giving a set goes through the speaker's voice, so the missing and the voiceless speaker
      // must be left out here.
      if (c.speaker == kDeleted || c.speaker == kVoiced) resource = Give(made, set, "Known");
      if (c.speaker == kDeleted) made->QueueDelete();
      return made;
    };
    Entity* speaker = makeSpeaker();
    auto* say = new SayLineAction(speaker, c.said, kSLP_ScriptDefault, Name(), kSLPH_NONE, vec2(0, 0), false, {},
                                  {}, {}, false, false, false, kAP_FaceAnim, kAP_Cinematic);
    Queue(host)->QueueAction(say);
    Tick();
    // After one step a failed action has left the queue, while a line that was accepted is still
    // within its pause of 1.5 s.
    EXPECT_EQ(Queue(host)->HasActiveAction(), !c.sayFails) << c.what;
    // Takes away a line that did start, so that the set action below is not queued behind it.
    Queue(host)->GetMachine()->GetRootAction().ClearQueue();
    Tick();

    // The steps above have carried out the first speaker's deletion; a new one is needed to meet
    // the second action while still queued for deletion.
    if (c.speaker == kDeleted) speaker = makeSpeaker();
    auto* play = new PlayDialogSetAction(speaker, resource, N(c.setName));
    Queue(host)->QueueAction(play);
    Tick();
    EXPECT_EQ(Queue(host)->HasActiveAction(), !c.playFails) << c.what;
    Queue(host)->GetMachine()->GetRootAction().ClearQueue();
    Tick();
  }
}

TEST_F(SayLine, MadeByTypeNameTheyFailAtOnce) {
  // The game registers both records at start-up; here their first use does.
  SayLineAction::GetStaticType();
  PlayDialogSetAction::GetStaticType();
  for (const char* name : {"SayLineAction", "PlayDialogSetAction"}) {
    RTTIType* type = RTTIType::FindByName(N(name));
    ASSERT_NE(type, nullptr) << name;
    // The parent check also backs the cast to Action below.
    EXPECT_EQ(type->Parent, Action::GetStaticType()) << name;
    Entity* host = Character(false);
    // An object made this way is given no speaker, so it ends like the case without one.
    Queue(host)->QueueAction(static_cast<Action*>(type->CreateObject()));
    EXPECT_EQ(StepsUntilIdle(host, 3), 1) << name;
  }
}

// Adds nothing to the shared world; it gives the set tests a suite name of their own.
class PlayDialogSet : public DialogWorldTest {};

TEST_F(PlayDialogSet, RunsWhileItsSetPlaysAndSucceedsWhenItCompletes) {
  Entity* speaker = Character();
  const DialogSet& set = MakeSet({AddLine("ONE", "One")}, kDSF_PreserveIndex | kDSF_FinishLine);
  const RsRef<DialogSets> resource = Give(speaker, set, "Greeting");
  auto* action = new PlayDialogSetAction(speaker, resource, N("Greeting"));
  Entity* host = Character(false);
  Queue(host)->QueueAction(action);
  Tick();
  EXPECT_TRUE(action->IsOk());
  EXPECT_EQ(action->GetStatus(), Action::kSTATUS_Running);
  EXPECT_EQ(Voice(speaker)->GetCurrentSet(), N("Greeting"));
  // One line of 1.5 s, then the set ends.
  const int steps = StepsUntilIdle(host, 200);
  // 1.5 s are 45 steps, one of them already taken above. A timed-out wait, being -1, fails here as
  // well.
  EXPECT_GT(steps, 40);
  EXPECT_NE(steps, -1);
  EXPECT_EQ(Voice(speaker)->GetLibrary().Find(N("Greeting"))->GetListenerCount(), 0u) << "it let go of the set";
}

TEST_F(PlayDialogSet, TwoActionsOnDifferentSetsOfOneSpeakerEachEndWithTheirOwnSet) {
  Entity* speaker = Character();
  const RsRef<DialogSets> resource =
      Give(speaker, MakeSet({AddLine("A1", "First")}, kDSF_PreserveIndex | kDSF_FinishLine), "A");
  // Both sets come under the same resource row, so the one handle serves both actions and the name
  // tells the sets apart. The library keeps the set's address, and adding this one to the
  // fixture's deque does not move the first. The higher priority is what lets it interrupt.
  Give(speaker, MakeSet({AddLine("B1", "Second")}, kDSF_PreserveIndex | kDSF_FinishLine, kSLP_ScriptHigh), "B");
  Entity* hostA = Character(false);
  Entity* hostB = Character(false);
  auto* a = new PlayDialogSetAction(speaker, resource, N("A"));
  auto* b = new PlayDialogSetAction(speaker, resource, N("B"));
  Queue(hostA)->QueueAction(a);
  // The first set has to be playing before the second action is queued, or there would be nothing
  // to interrupt.
  Tick();
  EXPECT_TRUE(a->IsOk());
  Queue(hostB)->QueueAction(b);
  Tick();
  EXPECT_TRUE(b->IsOk()) << "the higher set interrupts";
  Tick();
  // The interrupted set told its listener, whose action completed and is
  // gone with its queue's step; the other keeps waiting.
  EXPECT_FALSE(Queue(hostA)->HasActiveAction());
  EXPECT_FALSE(b->IsCompleted());
  EXPECT_TRUE(Queue(hostB)->HasActiveAction());
  EXPECT_NE(StepsUntilIdle(hostB, 200), -1);
}

TEST_F(PlayDialogSet, ASpeakerDeletedWhileItWaitsLeavesNothingBehind) {
  Entity* speaker = Character();
  const RsRef<DialogSets> resource =
      Give(speaker, MakeSet({AddLine("GONE", "Bye")}, kDSF_PreserveIndex | kDSF_FinishLine), "Set");
  // A separate host, so that the queue and the waiting action outlive the speaker.
  Entity* host = Character(false);
  auto* action = new PlayDialogSetAction(speaker, resource, N("Set"));
  Queue(host)->QueueAction(action);
  Tick();
  ASSERT_TRUE(action->IsOk());
  speaker->QueueDelete();
  Tick(3);
  // Stops whatever is still waiting after the speaker is gone: letting go of the set must not need
  // the speaker's voice any more.
  Queue(host)->GetMachine()->GetRootAction().ClearQueue();
  Tick();
  EXPECT_FALSE(Queue(host)->HasActiveAction());
}

}  // namespace dialog_action_tests
