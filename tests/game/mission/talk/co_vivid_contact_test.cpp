// Quest givers: the one choice of set by the state of the quest, when the
// quest starts, the refusals (no code, a path too long to keep, a
// completed quest unless repeatable), and the trigger that forces the
// introduction.
#include "game/mission/talk/co_vivid_contact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/interaction/co_player_trigger.h"
#include "game/mission/mission.h"
#include "game/mission/talk/co_talking.h"
#include "game/mission/mission_rules.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_player.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/physics_world.h"
#include "tests/game/mission/mission_making_rules.h"
#include "tests/game/mission/talk/talk_fixture.h"

// A namespace of its own: unity batches put the mission tests in one unit.
namespace vivid_contact_tests {

using talktest::N;

// The rules object here replaces the game's record of progress with two plain lists, completed
// quest codes and accomplishments. Tests fill these lists, let a CoVividContact talk or ask
// whether it would, and then look for the quest's mission under the root mission. The fixtures
// install the rules, and for the trigger tests a session too, through global hooks that must be
// removed again before the objects behind them go away. NewGame resets the progress between the
// cases of one test.
class QuestRules : public missiontest::MissionMakingRules {
public:
  // The flag is ignored and a code may be entered twice; lookups stop at the first match, so
  // duplicates change nothing.
  void MarkMissionCompleted(const Name& code, bool) override { completed.push_back(code.Text()); }
  bool IsMissionCompleted(const Name& code) const override {
    for (const std::string& held : completed)
      if (held == code.Text()) return true;
    return false;
  }
  bool HasVividAccomplishment(const Name& name) const override {
    for (const std::string& held : accomplishments)
      if (held == name.Text()) return true;
    return false;
  }

  std::vector<std::string> completed;
  std::vector<std::string> accomplishments;
};

// The lookup hook is given a plain function, which cannot carry a fixture pointer, so the current
// rules are reached through this global. It is set in SetUp and null again after TearDown.
QuestRules* g_rules = nullptr;
MissionRules* CurrentQuestRules() { return g_rules; }

class VividContact : public talktest::TalkWorldTest {
protected:
  void SetUp() override {
    TalkWorldTest::SetUp();
    g_rules = &rules;
    SetCurrentMissionRulesLookup(&CurrentQuestRules);
    NewGame();
  }
  void TearDown() override {
    // The root mission is deleted while the lookup is still installed and the world still exists;
    // only then are the hook and the global cleared.
    delete rules.root;
    rules.root = nullptr;
    SetCurrentMissionRulesLookup(nullptr);
    g_rules = nullptr;
    TalkWorldTest::TearDown();
  }
  // Only the missions and the progress lists are renewed. Entities and contacts from earlier cases
  // stay in the world, so each case makes its own contact afterwards, and no pointer to the old
  // root may be kept.
  void NewGame() {
    delete rules.root;
    rules.root = new Mission(nullptr, N("Game"), nullptr, RsRef<MissionData>());
    rules.completed.clear();
    rules.accomplishments.clear();
  }
  // A contact for quest "Lamp" with the three sets (those named "" left
  // empty) and the given prerequisites.
  CoVividContact* Contact(const char* intro, const char* postStart, const char* noPrereqs,
                          const char* code = "Lamp") {
    auto* contact = new CoVividContact();
    contact->VividCode = N(code);
    contact->VividIntroSetName = N(intro);
    contact->PostStartSetName = N(postStart);
    contact->NoPrereqsSetName = N(noPrereqs);
    contact->VividTitleLineCode = LineCode::Intern("LAMP_TITLE");
    contact->VividDescriptionLineCode = LineCode::Intern("LAMP_DESC");
    // Both prerequisites must hold: "Bag" is looked up among the completed missions and "Chest_01"
    // among the accomplishments.
    contact->VividCodePrerequisites.PushBack(N("Bag"));
    contact->AccomplishmentPrerequisites.PushBack(N("Chest_01"));
    Entity* character = Speaker(contact);
    contact->DialogResource = AddSet(character, "Intro");
    AddSet(character, "Post");
    AddSet(character, "NoPre");
    return contact;
  }
  // The path is the quest code twice with a slash between, so "Lamp" gives "Lamp/Lamp". The result
  // is null until the quest has been started.
  Mission* Quest() const { return Mission::FindMissionByName(rules.root, N("Lamp/Lamp")); }

  QuestRules rules;
};

TEST_F(VividContact, TheSetAndTheQuestStartFollowTheStateOfTheQuest) {
  // kUnmet fills neither list, kMissionOnly just "Bag", and kMet both "Bag" and "Chest_01".
  // kRunning does the same as kMet and also starts the quest before the talk.
  enum Before { kUnmet, kMissionOnly, kMet, kRunning };
  struct Case {
    const char* what;
    Before before;
    const char* intro;
    const char* postStart;
    const char* noPrereqs;
    std::vector<std::string> played;
    bool runsAfter;
  };
  const Case cases[] = {
      {"running: the reminder", kRunning, "Intro", "Post", "NoPre", {"Post"}, true},
      {"running without a reminder: nothing", kRunning, "Intro", "", "NoPre", {}, true},
      {"met: the introduction, then the quest", kMet, "Intro", "Post", "NoPre", {"Intro"}, true},
      {"met without an introduction: the quest at once", kMet, "", "Post", "NoPre", {}, true},
      {"unmet: the refusal", kUnmet, "Intro", "Post", "NoPre", {"NoPre"}, false},
      {"an accomplishment missing: the refusal", kMissionOnly, "Intro", "Post", "NoPre", {"NoPre"}, false},
      {"unmet without a refusal: nothing", kUnmet, "Intro", "Post", "", {}, false},
  };
  for (const Case& c : cases) {
    NewGame();
    played.clear();
    CoVividContact* contact = Contact(c.intro, c.postStart, c.noPrereqs);
    if (c.before != kUnmet) rules.completed.push_back("Bag");
    if (c.before == kMet || c.before == kRunning) rules.accomplishments.push_back("Chest_01");
    // Starting the quest directly means no introduction has been spoken, so played holds only what
    // the talk under test says.
    if (c.before == kRunning) contact->StartVivid();
    // The contact accepts the talk in every row, even those where it has nothing to say; such a
    // talk simply ends with played empty.
    ASSERT_TRUE(contact->CanInteract(player, 0.0f, false)) << c.what;
    contact->Interact(player);
    // Only an introduction delays the start. With an empty intro name the quest exists as soon as
    // Interact returns, so that row is left out of this check.
    if (c.before == kMet && c.intro[0] != 0) {
      EXPECT_EQ(Quest(), nullptr) << c.what << ": not before it is spoken";
    }
    ASSERT_TRUE(RunTalk(contact->GetOwner(), contact)) << c.what;
    EXPECT_EQ(played, c.played) << c.what;
    EXPECT_EQ(Quest() != nullptr, c.runsAfter) << c.what;
    EXPECT_TRUE(AmbientTalkBubblesEnabled) << c.what;
  }
}

TEST_F(VividContact, TheQuestStartsUnderTheGameMissionWithItsTextsAndGiver) {
  rules.completed.push_back("Bag");
  rules.accomplishments.push_back("Chest_01");
  // The empty introduction lets Interact start the quest itself, which is why the mission can be
  // looked up without a single step.
  CoVividContact* contact = Contact("", "Post", "NoPre");
  contact->Interact(player);
  Mission* quest = Quest();
  ASSERT_NE(quest, nullptr);
  EXPECT_EQ(quest->GetParent(), rules.root);
  EXPECT_EQ(quest->GetTitleLineCode(), N("LAMP_TITLE"));
  EXPECT_EQ(quest->GetDescriptionLineCode(), N("LAMP_DESC"));
  // The giver is stored as the character entity, not as the contact component.
  EXPECT_EQ(quest->GetContact(), contact->GetOwner());
}

TEST_F(VividContact, RefusalsForMissingCodesOverlongPathsAndCompletedQuests) {
  // The string must outlive the table below, which keeps only its c_str pointer.
  const std::string longCode(128, 'q');  // "q.../q..." would be 257 characters
  struct Case {
    const char* what;
    const char* code;
    bool completed;
    bool repeatable;
    bool talks;
  };
  const Case cases[] = {
      {"no quest code", "", false, false, false},
      {"a path too long to keep", longCode.c_str(), false, false, false},
      {"a completed quest", "Lamp", true, false, false},
      {"a completed repeatable quest", "Lamp", true, true, true},
      {"an open quest", "Lamp", false, false, true},
  };
  for (const Case& c : cases) {
    NewGame();
    rules.completed.push_back("Bag");
    rules.accomplishments.push_back("Chest_01");
    if (c.completed) rules.completed.push_back("Lamp");
    // This contact gets no sets or prerequisites, because only CanInteract is asked and nothing is
    // spoken.
    auto* contact = new CoVividContact();
    contact->VividCode = N(c.code);
    contact->bRepeatable = c.repeatable;
    Speaker(contact);
    EXPECT_EQ(contact->CanInteract(player, 0.0f, false), c.talks) << c.what;
  }
  // Exactly 255 characters still fit.
  auto* fits = new CoVividContact();
  // 127 + 1 + 127 makes 255 characters. One more in the code would add two to the path, giving
  // 257, the refused case above.
  fits->VividCode = N(std::string(127, 'q').c_str());
  Speaker(fits);
  EXPECT_EQ(std::string(fits->GetQuestPath().Text()).size(), 255u);
}

TEST_F(VividContact, ARepeatableQuestIsIntroducedAgainOnceCompleted) {
  rules.completed.push_back("Bag");
  rules.accomplishments.push_back("Chest_01");
  CoVividContact* contact = Contact("Intro", "Post", "NoPre");
  contact->bRepeatable = true;
  // "Lamp" stays in the completed list throughout, so the new mission at the end shows that
  // bRepeatable overrides that entry for the start as well as for the talk.
  rules.completed.push_back("Lamp");
  contact->Interact(player);
  ASSERT_TRUE(RunTalk(contact->GetOwner(), contact));
  EXPECT_EQ(played, std::vector<std::string>({"Intro"}));
  EXPECT_NE(Quest(), nullptr);
}

// The session as far as the trigger asks: the first player's entity.
class FirstPlayer : public SessionHooks {
public:
  Entity* GetPlayerEntity(u32 index) override { return index == 0 ? player : nullptr; }
  Entity* player = nullptr;
};

// Both prerequisites are met from the start, so a contact made here is ready to give its
// introduction when the trigger reports the player.
class VividContactTrigger : public VividContact {
protected:
  void SetUp() override {
    VividContact::SetUp();
    // The player is created by the base SetUp, so it can be handed to the session only after that
    // call.
    session.player = player;
    SetSessionHooks(&session);
    rules.completed.push_back("Bag");
    rules.accomplishments.push_back("Chest_01");
    triggerEntity = new Entity();
    triggerEntity->SetWorld(World());
    volume = new CoPlayerTrigger(false);
    triggerEntity->AddComponent(volume);
    entities.push_back(EntityRef::FromEntity(triggerEntity));
  }
  void TearDown() override {
    // The hook points at a member of this fixture, so it is removed before anything else is torn
    // down.
    SetSessionHooks(nullptr);
    VividContact::TearDown();
  }
  // The volume reports the player walking in.
  void Enter(CoVividContact* contact) {
    // The handler is called directly with one entered entity and an empty left list, so no body
    // has to move through the physics world.
    Array<EntityInfo> entered;
    Array<EntityInfo> left;
    EntityInfo info;
    info.entity.Assign(player);
    entered.PushBack(info);
    contact->OnTriggerVolumeChanged(volume, entered, left);
  }

  FirstPlayer session;
  Entity* triggerEntity = nullptr;
  CoPlayerTrigger* volume = nullptr;
};

TEST_F(VividContactTrigger, EnteringForcesTheIntroductionEvenDuringAnotherInteraction) {
  CoVividContact* contact = Contact("Intro", "Post", "NoPre");
  contact->Trigger.Assign(triggerEntity);
  // The contact starts listening to the volume during a step, not when the reference is assigned.
  Tick();
  EXPECT_TRUE(contact->listening);
  // The player is busy with another character.
  auto* other = new CoTalking();
  Entity* otherEntity = Speaker(other);
  other->ResponseResource = AddSet(otherEntity, "Chat");
  other->Speaker1SetName = N("Chat");
  // The controller records whom the player is talking to, which lets the test confirm that the
  // other talk really holds the player before the trigger fires.
  auto* controller = static_cast<CoControllerPlayer*>(player->AddComponentOfType(CoControllerPlayer::GetStaticType()));
  other->Interact(player);
  ASSERT_EQ(controller->GetInteractor(), otherEntity);
  Enter(contact);
  // Within the one handler call the other talk is ended and the contact takes the player over; no
  // step runs in between.
  EXPECT_FALSE(other->IsInteracting());
  EXPECT_EQ(contact->GetInteractor(), player);
  ASSERT_TRUE(RunTalk(contact->GetOwner(), contact));
  EXPECT_NE(played.end(), std::find(played.begin(), played.end(), "Intro"));
  EXPECT_NE(Quest(), nullptr);
  // While the quest runs the trigger does nothing.
  Tick(10);
  Enter(contact);
  // An ordinary talk would now give the "Post" reminder, but entering the volume does not start
  // even that.
  EXPECT_FALSE(contact->IsInteracting());
}

TEST_F(VividContactTrigger, ATriggerWithoutAVolumeIsDropped) {
  CoVividContact* contact = Contact("Intro", "Post", "NoPre");
  // This entity carries no CoPlayerTrigger, so one step is enough for the contact to clear its
  // reference and stay without a listener.
  Entity* bare = Character(false);
  contact->Trigger.Assign(bare);
  Tick();
  EXPECT_FALSE(contact->listening);
  EXPECT_EQ(contact->Trigger.Get(), nullptr);
}

}  // namespace vivid_contact_tests
