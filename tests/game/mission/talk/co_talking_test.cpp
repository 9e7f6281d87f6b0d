// Talking characters and save points: the course of a talk (messages,
// sets, silenced voices, the walker halted), the rotation of first sets,
// when the second set plays, the refusals, a pail bash with the real
// player controller, and a talk whose player goes away.
#include "game/mission/talk/co_talking.h"

#include <gtest/gtest.h>

#include <functional>

#include "game/interaction/co_waypoint_walking.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/reflection/attribute.h"
#include "object/simulation/state_machine.h"
#include "tests/game/mission/talk/talk_fixture.h"

// A namespace of its own: unity batches put the mission tests in one unit.
namespace talking_tests {

using talktest::N;

// Each test starts with one character that owns a CoTalking and five one-line sets, and drives it
// by calling Interact and stepping the world. Results are read from three places: the state
// machine's current type name, the message names in log, and the set names RunTalk collects in
// played. Both lists grow until they are cleared, so a test that talks more than once goes through
// Talk. Calls that act at once are checked before the first Tick, the rest after RunTalk.
class Talking : public talktest::TalkWorldTest {
protected:
  void SetUp() override {
    TalkWorldTest::SetUp();
    talking = new CoTalking();
    character = Speaker(talking);
    // Keeping the first returned resource is enough: all sets of a character share it, so the
    // later return values can be dropped.
    talking->ResponseResource = AddSet(character, "Hello");
    AddSet(character, "Second");
    AddSet(character, "A");
    AddSet(character, "B");
    AddSet(character, "C");
    talking->Speaker1SetName = N("Hello");
  }
  std::string State() const { return talking->GetStateMachine()->GetCurrentState()->GetType()->Name.Text(); }
  // One talk from the press to the done message.
  void Talk() {
    // RunTalk notes a set only when it differs from the last name in played. With an old "Hello"
    // left there, a second talk that says "Hello" would add nothing.
    played.clear();
    log->names.clear();
    ASSERT_TRUE(talking->CanInteract(player, 0.0f, false));
    talking->Interact(player);
    // A failed ASSERT leaves only this helper, not the test that called it, so callers still have
    // to check played before indexing into it.
    ASSERT_TRUE(RunTalk(character, talking));
  }

  CoTalking* talking = nullptr;
  Entity* character = nullptr;
};

TEST_F(Talking, DefaultsAndAttributesFollowTheInteractionBase) {
  EXPECT_TRUE(talking->AllowEnemy);
  EXPECT_TRUE(talking->CameraFraming);
  EXPECT_TRUE(talking->Hittable);
  EXPECT_EQ(talking->HUDAnimationName, N("Talk"));
  EXPECT_FLOAT_EQ(talking->cooldownLength, 0.1f);
  EXPECT_EQ(talking->impactSound.Name, N("SFX/Interactions/Bucket/ImpactNPC"));
  EXPECT_EQ(CoSavePoint().HUDAnimationName, N("Save"));
  const Array<Attribute*>* own = CoTalking::GetAttributes();
  const Array<Attribute*>* base = CoInteraction::GetAttributes();
  // The base attributes are part of the own list, so a new attribute on CoTalking means raising
  // the 6 and extending the names below.
  ASSERT_EQ(own->Count(), base->Count() + 6);
  const char* expected[] = {"ResponseResource", "Speaker1SetName",  "Speaker2SetName",
                            "Speaker1SetNameReplacements", "bNoTalking", "bNoZoom"};
  for (const char* name : expected) EXPECT_NE(FindAttribute(N(name), *own), nullptr) << name;
  EXPECT_EQ(State(), "CoTalking::Idle");
}

TEST_F(Talking, ATalkSendsItsMessagesAroundTheSetWithBubblesOffMeanwhile) {
  talking->Interact(player);
  // The first message, the state change and the silenced bubbles all happen inside Interact,
  // before any step has run.
  EXPECT_EQ(log->names, std::vector<std::string>({"AboutToTalkMessage"}));
  EXPECT_EQ(State(), "CoTalking::SayStuff");
  EXPECT_FALSE(AmbientTalkBubblesEnabled);
  // The framing pause comes first: nothing is said for 0.3 s.
  Tick(8);
  EXPECT_TRUE(Voice(character)->GetPlayingSet().IsEmpty());
  ASSERT_TRUE(RunTalk(character, talking));
  EXPECT_EQ(played, std::vector<std::string>({"Hello"}));
  EXPECT_EQ(log->names, std::vector<std::string>({"AboutToTalkMessage", "DoneTalkingMessage"}));
  EXPECT_TRUE(AmbientTalkBubblesEnabled);
  EXPECT_EQ(State(), "CoTalking::Idle");
}

TEST_F(Talking, TheRotationGivesItsEntriesInTurn) {
  talking->Speaker1SetNameReplacements.PushBack(N("A"));
  talking->Speaker1SetNameReplacements.PushBack(N("B"));
  talking->Speaker1SetNameReplacements.PushBack(N("C"));
  std::vector<std::string> firsts;
  // Four talks over three entries show the wrap: A, B, C, then A again. "Hello" is never said,
  // because a filled replacement list takes the place of Speaker1SetName.
  for (int i = 0; i < 4; ++i) {
    Talk();
    ASSERT_EQ(played.size(), 1u);
    firsts.push_back(played[0]);
    Tick(70);  // past the set's post-line pause, should the rotation repeat
  }
  EXPECT_EQ(firsts, std::vector<std::string>({"A", "B", "C", "A"}));
}

TEST_F(Talking, TheSecondSetPlaysOnlyWhenSetAndDifferent) {
  struct Case {
    const char* second;
    std::vector<std::string> played;
  };
  // An empty second name and one equal to the first both leave a single set. Only "Second" adds
  // another, played after "Hello" within the same interaction.
  const Case cases[] = {{"", {"Hello"}}, {"Hello", {"Hello"}}, {"Second", {"Hello", "Second"}}};
  for (const Case& c : cases) {
    talking->Speaker2SetName = N(c.second);
    Talk();
    EXPECT_EQ(played, c.played) << c.second;
    Tick(70);
  }
}

TEST_F(Talking, NoTalkingSendsBothMessagesWithoutASet) {
  talking->bNoTalking = true;
  talking->Interact(player);
  // The interaction is already over when Interact returns, but the done message needs one more
  // step, hence the two separate checks of the log.
  EXPECT_FALSE(talking->IsInteracting());
  EXPECT_FALSE(talking->CameraFraming);
  EXPECT_EQ(log->names, std::vector<std::string>({"AboutToTalkMessage"}));
  Tick();
  EXPECT_EQ(log->names, std::vector<std::string>({"AboutToTalkMessage", "DoneTalkingMessage"}));
  EXPECT_TRUE(Voice(character)->GetPlayingSet().IsEmpty());
}

TEST_F(Talking, RefusalsWhileCoolingTalkingVoicelessOrSayingSomethingImportant) {
  Entity* mute = Character(false);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Entity* who;
  };
  const Case cases[] = {
      {"cooling down", [&] { talking->cooldown = 0.05f; }, player},
      {"already talking", [&] { talking->GetStateMachine()->SetState(N("CoTalking::SayStuff")); }, player},
      {"an interactor without a voice", [] {}, mute},
      {"the character says an important line",
       [&] {
         AddSet(character, "Urgent", kSLP_ScriptHigh);
         // ASSERT_TRUE expands to a plain return, which works here because the lambda returns
         // void.
         ASSERT_TRUE(Voice(character)->PlayDialogSet(talking->ResponseResource, N("Urgent")));
       },
       player},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_FALSE(talking->CanInteract(c.who, 0.0f, false)) << c.what;
    // All three arrangements are undone after each case, so a refusal can come only from the case
    // at hand.
    talking->cooldown = 0.0f;
    talking->GetStateMachine()->SetState(N("CoTalking::Idle"));
    Voice(character)->StopTalking(true);
  }
  // The same call succeeds once everything is reset, which shows that the refusals came from the
  // arrangements and not from the set-up.
  EXPECT_TRUE(talking->CanInteract(player, 0.0f, false));
}

TEST_F(Talking, AWalkerIsHaltedWhileTalkingAndResumesAfterwards) {
  auto* walker = new CoWaypointWalking();
  character->AddComponent(walker);
  talking->Interact(player);
  EXPECT_TRUE(walker->halted);
  ASSERT_TRUE(RunTalk(character, talking));
  EXPECT_FALSE(walker->halted);
}

TEST_F(Talking, ATalkWhosePlayerGoesAwayEnds) {
  talking->Interact(player);
  Tick(3);
  // The talk is still running when its player is removed. It must end by itself, send the done
  // message and turn the bubbles back on. The player pointer is not used after this.
  player->QueueDelete();
  Tick(3);
  EXPECT_FALSE(talking->IsInteracting());
  EXPECT_EQ(State(), "CoTalking::Idle");
  EXPECT_TRUE(AmbientTalkBubblesEnabled);
  EXPECT_EQ(log->names, std::vector<std::string>({"AboutToTalkMessage", "DoneTalkingMessage"}));
}

TEST_F(Talking, APailBashReactsWithoutMessagesOrFramingAndReleasesThePlayer) {
  auto* controller = static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
  controller->pailBashInteraction = true;
  // The third argument is true here, while the ordinary talks in the other tests pass false.
  ASSERT_TRUE(talking->CanInteract(player, 0.0f, true));
  talking->Interact(player);
  EXPECT_EQ(State(), "CoTalking::PailBash");
  EXPECT_FALSE(talking->CameraFraming);
  EXPECT_EQ(controller->GetInteractor(), character);
  // No swing plays (the player has no stance): the controller is let go at
  // the first update, while the character's reaction goes on.
  Tick();
  EXPECT_EQ(controller->GetInteractor(), nullptr);
  EXPECT_TRUE(talking->IsInteracting());
  // The limit of 30 steps makes a reaction that never ends fail the next check instead of hanging
  // the test.
  for (int i = 0; i < 30 && talking->IsInteracting(); ++i) Tick();
  EXPECT_FALSE(talking->IsInteracting());
  // The interaction ends first; the return to Idle is checked one step later.
  Tick();
  EXPECT_EQ(State(), "CoTalking::Idle");
  EXPECT_TRUE(log->names.empty());
}

}  // namespace talking_tests
