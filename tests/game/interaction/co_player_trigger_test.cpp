#include "game/interaction/co_player_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "game/mission/mission_rules.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"

namespace {

// Players as a session reports them; a gone player resolves to null.
class TriggerTestPlayers : public SessionHooks {
public:
  bool HasLocalPlayer() override { return true; }
  s32 GetLocalPlayerIndex() override { return local; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  Entity* GetPlayerEntity(u32 index) override { return index < players.size() ? players[index].Get() : nullptr; }

  s32 local = 0;
  std::vector<EntityRef> players;
};

// Only the completed-mission list matters to a trigger.
class TriggerTestMissions : public MissionRules {
public:
  Mission* CreateEmptyMission() override { return nullptr; }
  Mission* CreateMission(Mission*, const Name&, Domain*, RsRef<MissionData>, Entity*) override { return nullptr; }
  Mission* GetRootMission() const override { return nullptr; }
  void RequestLevelCheckpointRestart() override {}
  void RequestMissionCheckpointRestart() override {}
  void MarkMissionCompleted(const Name& code, bool) override { completed.insert(code.Text()); }
  bool IsMissionCompleted(const Name& code) const override { return completed.count(code.Text()) != 0; }

  std::set<std::string> completed;
};

TriggerTestMissions* g_missions = nullptr;
MissionRules* TestMissionRules() { return g_missions; }

// Writes each notification as "+a+b/-c": entered names, then exited ones
// (a gone entity as "?").
struct NotificationLog : ITriggerVolumeListener {
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override {
    std::string line;
    for (const EntityInfo& info : entered) line += "+" + NameOf(info);
    line += "/";
    for (const EntityInfo& info : exited) line += "-" + NameOf(info);
    lines.push_back(line);
  }
  static std::string NameOf(const EntityInfo& info) {
    EntityRef ref = info.entity;
    Entity* entity = ref.Get();
    return entity != nullptr ? entity->GetName().Text() : "?";
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

class PlayerTriggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    CoPlayerTrigger::GetStaticType();
    world = new SimWorld(WORLD_FX);
    world->Init();
    domain = new Domain(Name::Intern("PlayerTriggerTest"));
    SetSessionHooks(&players);
    g_missions = &missions;
    SetCurrentMissionRulesLookup(&TestMissionRules);
  }
  void TearDown() override {
    if (trigger != nullptr) trigger->RemoveListener(&log);
    SetCurrentMissionRulesLookup(nullptr);
    g_missions = nullptr;
    SetSessionHooks(nullptr);
    players.players.clear();
    delete world;
    delete domain;
    FlushDestroyedComponents();
  }
  Entity* MakeThing(const char* name, const vec3& position) {
    Entity* entity = Entity::Create(Name::Intern(name), world, domain);
    entity->SetName(Name::Intern(name));
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldPosition(position);
    return entity;
  }
  Entity* MakePlayer(const char* name, const vec3& position) {
    Entity* player = MakeThing(name, position);
    players.players.push_back(EntityRef::FromEntity(player));
    return player;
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
  static void MoveTo(Entity* entity, const vec3& position) {
    entity->GetComponent<CoTransform>()->SetWorldPosition(position);
  }
  // One world step; the trigger updates in it.
  Lines Step() {
    world->Step();
    return log.Take();
  }

  SimWorld* world = nullptr;
  Domain* domain = nullptr;
  TriggerTestPlayers players;
  TriggerTestMissions missions;
  NotificationLog log;
  CoPlayerTrigger* trigger = nullptr;
};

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
  MakePlayer("A", vec3(0, 0, 0));
  MakeTrigger("{}");
  EXPECT_EQ(trigger->GetShapeKind(), kTSK_None) << "no default box for player triggers";
  EXPECT_EQ(Step(), Lines{});
  EXPECT_FALSE(trigger->HasEntitiesInside());
}

TEST_F(PlayerTriggerTest, NobodyIsReportedBeforeTheWorldHasTakenTwoSteps) {
  MakePlayer("A", vec3(0, 0, 0));
  Entity* entity = Entity::Create(Name::Intern("Trigger"), world, domain);
  trigger = static_cast<CoPlayerTrigger*>(entity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
  trigger->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  trigger->AddListener(&log);
  EXPECT_EQ(Step(), Lines{}) << "step 1";
  EXPECT_EQ(Step(), (Lines{"+A/"})) << "step 2";
  EXPECT_EQ(Step(), Lines{}) << "nothing changed";
}

TEST_F(PlayerTriggerTest, PlayersAreReportedInSlotOrderUnlessOnlyTheLocalOneCounts) {
  MakePlayer("A", vec3(0, 0, 0));
  MakePlayer("B", vec3(1, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A+B/"}));

  PlayerTriggerTest::TearDown();
  PlayerTriggerTest::SetUp();
  MakePlayer("A", vec3(0, 0, 0));
  MakePlayer("B", vec3(1, 0, 0));
  MakeTrigger("{AABB=<<-2,-2,-2>,<2,2,2>>;LocalPlayerOnly=1;}");
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  players.local = 1;
  EXPECT_EQ(Step(), (Lines{"+B/-A"}));
}

TEST_F(PlayerTriggerTest, OneUpdateCarriesBothTheEntryAndTheExit) {
  Entity* a = MakePlayer("A", vec3(0, 0, 0));
  Entity* b = MakePlayer("B", vec3(10, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  MoveTo(a, vec3(10, 0, 0));
  MoveTo(b, vec3(0, 0, 0));
  EXPECT_EQ(Step(), (Lines{"+B/-A"}));
  // In and out again between two updates: never seen.
  MoveTo(a, vec3(0, 0, 0));
  MoveTo(a, vec3(10, 0, 0));
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PlayerTriggerTest, MissionConditionsGateWhoIsSeen) {
  MakePlayer("A", vec3(0, 0, 0));
  MakeTrigger("{AABB=<<-2,-2,-2>,<2,2,2>>;MissionPrereqs=[FindTheLantern];MissionPostreqs=[LightTheLantern];}");
  EXPECT_EQ(Step(), Lines{}) << "the prerequisite is not completed";
  missions.completed.insert("FindTheLantern");
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  missions.completed.insert("LightTheLantern");
  EXPECT_EQ(Step(), (Lines{"/-A"})) << "a completed postrequisite sends everyone out";
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PlayerTriggerTest, ActiveChangesEmptyTheListWithoutReports) {
  MakePlayer("A", vec3(0, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  trigger->SetActive(false);
  EXPECT_FALSE(trigger->HasEntitiesInside());
  EXPECT_EQ(Step(), Lines{}) << "no exit report, and no updates";
  trigger->SetActive(true);
  EXPECT_EQ(Step(), (Lines{"+A/"}));
}

TEST_F(PlayerTriggerTest, DetachingReportsNoExitAndKeepsTheListeners) {
  MakePlayer("A", vec3(0, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  Entity* owner = trigger->GetOwner();
  owner->RemoveComponent(trigger);
  EXPECT_EQ(log.Take(), Lines{});
  EXPECT_FALSE(trigger->HasEntitiesInside());
  EXPECT_EQ(trigger->GetListenerCount(), 1u);
  owner->AddComponent(trigger);
  EXPECT_EQ(Step(), (Lines{"+A/"}));
}

TEST_F(PlayerTriggerTest, WatchedEntitiesAreTestedAfterThePlayersAndDroppedWhenGone) {
  Entity* player = MakePlayer("A", vec3(0, 0, 0));
  Entity* lantern = MakeThing("Lantern", vec3(1, 1, 1));
  MakeTrigger();
  trigger->AddWatchedEntity(lantern);
  trigger->AddWatchedEntity(lantern);
  trigger->AddWatchedEntity(player);
  EXPECT_EQ(Step(), (Lines{"+A+Lantern/"})) << "the player once, the lantern once";
  lantern->QueueDelete();
  EXPECT_EQ(Step(), (Lines{"/-?"})) << "reported with a handle that no longer resolves";
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(PlayerTriggerTest, ADeletedPlayerIsReportedAsLeaving) {
  Entity* player = MakePlayer("A", vec3(0, 0, 0));
  MakeTrigger();
  EXPECT_EQ(Step(), (Lines{"+A/"}));
  player->QueueDelete();
  EXPECT_EQ(Step(), (Lines{"/-?"}));
}

TEST_F(PlayerTriggerTest, ContainsEntityIsTheGeometryAlone) {
  Entity* player = MakePlayer("A", vec3(0, 0, 0));
  MakeTrigger("{AABB=<<-2,-2,-2>,<2,2,2>>;Active=0;MissionPrereqs=[Never];LocalPlayerOnly=1;}");
  players.local = 5;
  EXPECT_TRUE(trigger->ContainsEntity(player));
  EXPECT_FALSE(trigger->HasEntitiesInside());
  MoveTo(player, vec3(3, 0, 0));
  EXPECT_FALSE(trigger->ContainsEntity(player));
  EXPECT_FALSE(trigger->ContainsEntity(nullptr));
}

}  // namespace
