/*
 * Places players and other entities in and around a box trigger and compares what its listener
 * hears after each world step. MakeTrigger builds the trigger from attribute text, adds the log
 * and brings the world past its first step, so that each later Step returns the reports of one
 * update. Mission conditions come from a small rules class that holds a set of completed names,
 * reached through a global lookup function. Tests move entities, change the missions or switch the
 * trigger between steps.
 */
#include "game/interaction/co_player_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "game/mission/mission_rules.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "tests/game/interaction/trigger_test_world.h"

namespace {

// Only the completed-mission list matters to a trigger.
class TriggerTestMissions : public MissionRules {
public:
  // The creating and restarting calls do nothing, as the tests need just the two completion
  // methods below.
  Mission* CreateEmptyMission() override { return nullptr; }
  Mission* CreateMission(Mission*, const Name&, Domain*, RsRef<MissionData>, Entity*) override { return nullptr; }
  Mission* GetRootMission() const override { return nullptr; }
  void RequestLevelCheckpointRestart() override {}
  void RequestMissionCheckpointRestart() override {}
  void MarkMissionCompleted(const Name& code, bool) override { completed.insert(code.Text()); }
  bool IsMissionCompleted(const Name& code) const override { return completed.count(code.Text()) != 0; }

  // Open to the tests, which insert names directly to complete a mission between two steps.
  std::set<std::string> completed;
};

// The lookup handed to the game is a plain function without an object, so it reaches the current
// fixture's missions through this pointer.
TriggerTestMissions* g_missions = nullptr;
MissionRules* TestMissionRules() { return g_missions; }

using triggertest::NotificationLog;
using Lines = std::vector<std::string>;

class PlayerTriggerTest : public ::testing::Test, protected triggertest::TriggerTestWorld {
protected:
  void SetUp() override {
    CoPlayerTrigger::GetStaticType();
    Open("PlayerTriggerTest");
    g_missions = &missions;
    SetCurrentMissionRulesLookup(&TestMissionRules);
  }
  void TearDown() override {
    // A test may end before it has made a trigger. The log is taken off while the trigger still
    // exists, since Close takes down the world it lives in.
    if (trigger != nullptr) trigger->RemoveListener(&log);
    // The lookup is removed before the pointer it returns is cleared.
    SetCurrentMissionRulesLookup(nullptr);
    g_missions = nullptr;
    Close();
  }
  // A trigger around the origin with a box of half size 2, listened to by
  // the log; the world has taken its first step, so the next one updates it.
  CoPlayerTrigger* MakeTrigger(const char* attributes = "{AABB=<<-2,-2,-2>,<2,2,2>>;}") {
    Entity* entity = Entity::Create(Name::Intern("Trigger"), world, domain);
    trigger = static_cast<CoPlayerTrigger*>(entity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
    TextInputDataStream in(attributes);
    ReadAttributes(trigger->AttributeBase(), *CoPlayerTrigger::GetAttributes(), in, trigger);
    trigger->AddListener(&log);
    while (world->GetStepCount() < 1) world->Step();
    return trigger;
  }
  // One world step; the trigger updates in it.
  Lines Step() {
    // Each line holds one report, with entries before the slash and exits after it: "+A+B/" means
    // that A and B came in, "+B/-A" that B came in as A left. Take also empties the log, so the
    // next call returns new reports alone.
    world->Step();
    return log.Take();
  }

  TriggerTestMissions missions;
  NotificationLog log;
  CoPlayerTrigger* trigger = nullptr;
};

// The list must hold the base's attributes as well as the trigger's own, since level text sets
// them all in one record.
TEST_F(PlayerTriggerTest, TheRecordAndAttributesFollowTheBase) {
  RTTIType* type = CoPlayerTrigger::GetStaticType();
  EXPECT_EQ(type->Parent, CoTriggerVolume::GetStaticType());
  std::vector<std::string> names;
  for (Attribute* attribute : *CoPlayerTrigger::GetAttributes()) names.push_back(attribute->Name.Text());
  for (const char* name : {"AABB", "Active", "LocalPlayerOnly", "MissionPrereqs", "MissionPostreqs", "UnlockId"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  auto* made = static_cast<CoPlayerTrigger*>(type->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->LocalPlayerOnly);
  EXPECT_EQ(made->UnlockId, kULE_None);
  delete made;
}

TEST_F(PlayerTriggerTest, AShapelessPlayerTriggerNeverReportsAnybody) {
  Player("A", vec3(0, 0, 0));
  MakeTrigger("{}");
  EXPECT_EQ(trigger->GetShapeKind(), kTSK_None) << "no default box for player triggers";
  EXPECT_EQ(Step(), Lines{});
  EXPECT_FALSE(trigger->HasEntitiesInside());
}

// Builds the trigger by hand, because MakeTrigger would already use up the first step that is
// checked here.
TEST_F(PlayerTriggerTest, NobodyIsReportedBeforeTheWorldHasTakenTwoSteps) {
  Player("A", vec3(0, 0, 0));
  Entity* entity = Entity::Create(Name::Intern("Trigger"), world, domain);
  trigger = static_cast<CoPlayerTrigger*>(entity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
  trigger->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  trigger->AddListener(&log);
  EXPECT_EQ(Step(), Lines{}) << "step 1";
  EXPECT_EQ(Step(), (Lines{"+A/"})) << "step 2";
  EXPECT_EQ(Step(), Lines{}) << "nothing changed";
}

TEST_F(PlayerTriggerTest, PlayersAreReportedInSlotOrderUnlessOnlyTheLocalOneCounts) {
  Player("A", vec3(0, 0, 0));
  Player("B", vec3(1, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A+B/"}));

  // Closes and reopens the fixture to get a fresh world within one test. MakeTrigger must follow,
  // as it replaces the trigger pointer left from the closed world.
  PlayerTriggerTest::TearDown();
  PlayerTriggerTest::SetUp();
  Player("A", vec3(0, 0, 0));
  Player("B", vec3(1, 0, 0));
  MakeTrigger("{AABB=<<-2,-2,-2>,<2,2,2>>;LocalPlayerOnly=1;}");
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  // Moving the local slot from 0 to 1 swaps who counts although nobody has moved: B enters and A
  // leaves in the same report.
  players.local = 1;
  EXPECT_EQ(Step(), (Lines{"+B/-A"}));
}

// The box reaches 2 units from the origin, so a player at x 10 is outside. Swapping A and B gives
// a single report with both changes.
TEST_F(PlayerTriggerTest, OneUpdateCarriesBothTheEntryAndTheExit) {
  Entity* a = Player("A", vec3(0, 0, 0));
  Entity* b = Player("B", vec3(10, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  Place(a, vec3(10, 0, 0));
  Place(b, vec3(0, 0, 0));
  EXPECT_EQ(Step(), (Lines{"+B/-A"}));
  // In and out again between two updates: never seen.
  Place(a, vec3(0, 0, 0));
  // The trigger compares positions once per update, so a visit that begins and ends between two
  // steps leaves no trace.
  Place(a, vec3(10, 0, 0));
  EXPECT_EQ(Step(), Lines{});
}

// The prerequisite must be completed and the postrequisite must not be. The player stands still
// throughout, so each report comes from the conditions alone.
TEST_F(PlayerTriggerTest, MissionConditionsGateWhoIsSeen) {
  Player("A", vec3(0, 0, 0));
  MakeTrigger("{AABB=<<-2,-2,-2>,<2,2,2>>;MissionPrereqs=[FindTheLantern];MissionPostreqs=[LightTheLantern];}");
  EXPECT_EQ(Step(), Lines{}) << "the prerequisite is not completed";
  missions.completed.insert("FindTheLantern");
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  missions.completed.insert("LightTheLantern");
  EXPECT_EQ(Step(), (Lines{"/-A"})) << "a completed postrequisite sends everyone out";
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PlayerTriggerTest, ActiveChangesEmptyTheListWithoutReports) {
  Player("A", vec3(0, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  // Switching off forgets who was inside without telling the listeners, which is why switching on
  // again reports A as a new entry.
  trigger->SetActive(false);
  EXPECT_FALSE(trigger->HasEntitiesInside());
  EXPECT_EQ(Step(), Lines{}) << "no exit report, and no updates";
  trigger->SetActive(true);
  EXPECT_EQ(Step(), (Lines{"+A/"}));
}

TEST_F(PlayerTriggerTest, DetachingReportsNoExitAndKeepsTheListeners) {
  Player("A", vec3(0, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  Entity* owner = trigger->GetOwner();
  owner->RemoveComponent(trigger);
  EXPECT_EQ(log.Take(), Lines{});
  EXPECT_FALSE(trigger->HasEntitiesInside());
  EXPECT_EQ(trigger->GetListenerCount(), 1u);
  // The world is already past its first step, so the trigger attached again reports A in the very
  // next one.
  owner->AddComponent(trigger);
  EXPECT_EQ(Step(), (Lines{"+A/"}));
}

// The lantern is added twice and the player is already tested as a player, yet each shows up once
// in the report.
TEST_F(PlayerTriggerTest, WatchedEntitiesAreTestedAfterThePlayersAndDroppedWhenGone) {
  Entity* player = Player("A", vec3(0, 0, 0));
  Entity* lantern = Thing("Lantern", vec3(1, 1, 1));
  MakeTrigger();
  trigger->AddWatchedEntity(lantern);
  trigger->AddWatchedEntity(lantern);
  trigger->AddWatchedEntity(player);
  EXPECT_EQ(Step(), (Lines{"+A+Lantern/"})) << "the player once, the lantern once";
  lantern->QueueDelete();
  EXPECT_EQ(Step(), (Lines{"/-?"})) << "reported with a handle that no longer resolves";
  // After the exit the deleted lantern is no longer listed, so it is not reported again.
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PlayerTriggerTest, ADeletedPlayerIsReportedAsLeaving) {
  Entity* player = Player("A", vec3(0, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  // The exit is found at the next update by the player's absence, when the handle has no name left
  // to show.
  player->QueueDelete();
  EXPECT_EQ(Step(), (Lines{"/-?"}));
}

TEST_F(PlayerTriggerTest, ContainsEntityIsTheGeometryAlone) {
  Entity* player = Player("A", vec3(0, 0, 0));
  // Each setting here would keep the player from being reported: the trigger is off, its
  // prerequisite is not completed and the local slot has no player.
  MakeTrigger("{AABB=<<-2,-2,-2>,<2,2,2>>;Active=0;MissionPrereqs=[Never];LocalPlayerOnly=1;}");
  players.local = 5;
  EXPECT_TRUE(trigger->ContainsEntity(player));
  EXPECT_FALSE(trigger->HasEntitiesInside());
  // At x 3 the player is 1 unit beyond the box, and a null entity counts as outside.
  Place(player, vec3(3, 0, 0));
  EXPECT_FALSE(trigger->ContainsEntity(player));
  EXPECT_FALSE(trigger->ContainsEntity(nullptr));
}

}  // namespace
