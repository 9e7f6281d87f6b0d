// The mission functions of the "game" script library, called from a main
// script state on the rules of a running single-machine session, with
// mission scripts as loose files of a scratch data root.
#include "game/script/mission_script_library.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "core/text/name.h"
#include "game/mission/mission.h"
#include "game/mission/mission_rules.h"
#include "game/player/co_controller_player.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_session_info.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/app/script/script_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/lua_call_results.h"
#include "ui/hud.h"

namespace {

Name MissionScriptName(const char* text) { return Name::Intern(text, kNAME_Copy); }

// Rules that make plain mission nodes and no players.
class MissionScriptRules : public GameRules {
public:
  static constexpr const char* kTypeName = "MissionScriptRules";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<MissionScriptRules>(&GameRules::GetStaticType, &ClassFactory<MissionScriptRules>,
                                                nullptr, kMEMTAG_Object);
  }
  // Runs after the base constructor, so this class's type is the value that stays in Type.
  MissionScriptRules() { Type = GetStaticType(); }
  // Sets out to null so that the caller has a defined result although no player is made.
  void SpawnPlayer(s32, const vec3&, const quat&, PlayerSetupData*, s32, u32, s32, s32, Entity*& out) override {
    out = nullptr;
  }
  Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                         Entity* contact) override {
    // Counts the request before the base class handles it. Tests read the counter to see whether a
    // script call got as far as making a mission, which the Lua results alone don't always tell.
    ++created;
    return GameRules::CreateMission(parent, name, domain, data, contact);
  }
  // Takes ownership of root and deletes the one held before. The argument must therefore be
  // allocated with new and must not be the root already in use.
  void UseRoot(Mission* root) {
    delete m_rootMission;
    m_rootMission = root;
  }

  int created = 0;
};

class MissionScriptSession : public GameSession {
public:
  explicit MissionScriptSession(GameSessionCallbacks* callbacks) : GameSession(callbacks) {}
  // The rules are made by type name, so the type record of MissionScriptRules has to exist before
  // this is called; SetUp sees to that.
  GameRules* CreateRules() override { return CreateRulesNamed(MissionScriptRules::kTypeName); }
};

// Turns the result of GetCurrentRules into a MissionRules pointer, so that the address of this
// function can serve as the mission rules lookup.
MissionRules* CurrentRulesForMissions() { return GetCurrentRules(); }

class MissionScripts : public scripttest::ScriptResourceTest {
protected:
  // Builds the surroundings from the outside in: script files and Lua bindings, then the world,
  // then a session in a match, and last the rules with an empty root mission. The script functions
  // reach the rules through the lookup set here, so nothing is passed to them by the tests.
  void SetUp() override {
    ScriptResourceTest::SetUp();
    for (const char* folder : {"Data/Script", "Data/Script/Missions", "Data/Script/Missions/Act1",
                               "Data/Script/Missions/Act2"})
      MakeFolder(folder);
    PutFile("Data/Script/Missions/Act1/Act1.lua", "return { MissionCode = 'Act1' }");
    PutFile("Data/Script/Missions/Act2/Act2.lua", "return { MissionCode = 'Act2' }");
    // The code differs from the file name on purpose: a lookup for 'SideCode' can succeed by
    // MissionCode but not by the mission name 'Side'. Sub and Other return tables without a code.
    PutFile("Data/Script/Missions/Side.lua", "return { MissionCode = 'SideCode' }");
    PutFile("Data/Script/Missions/Sub.lua", "return {}");
    PutFile("Data/Script/Missions/Other.lua", "return {}");
    RegisterMissionScriptFunctions();
    RegisterScriptNamespaces(state);
    SetCurrentScriptState(state);
    SetCurrentMissionRulesLookup(&CurrentRulesForMissions);

    // This setting is static and outlives the fixture, so it is made before the world exists and
    // TearDown sets it to 2 again.
    SimWorld::SetGameWorldWorkerCount(0);
    world.Init();
    world.AddWorld(new SimWorld(WORLD_Game));
    // The global now points at a member of this fixture, so TearDown has to clear it before the
    // fixture is destroyed.
    SimulationManager::SetGlobal(&world);

    RegisterNetMessageTypes();
    sessions = new SessionManager;
    GameSession* session = new MissionScriptSession(sessions);
    sessions->GetSessionTable()->AddSession(session);
    NetSessionInfo info;
    info.hostType = kHT_None;
    info.maxPlayers = 1;
    // A failed ASSERT leaves SetUp at once. The test body is then skipped but TearDown still runs,
    // and by this point sessions is already set for it to delete.
    ASSERT_TRUE(session->OpenNetSession(&info, 0));
    session->GetNetSession()->UpdateSessionInfo(info);
    // The state is written directly, which puts the session in a match without going through a
    // match start.
    session->GetNetSession()->state = NetSession::kInMatch;
    ASSERT_EQ(sessions->GetCurrentSession(), session);
    // The machine's own player sits in slot 0, so the rules find the local player there.
    if (sessions->GetLocalSlot() < 0) session->GetNetSession()->AddLocalPeer(0);
    ASSERT_EQ(sessions->GetLocalSlot(), 0);
    // Called for its effect, as the result is dropped: it sets up the type record before
    // CreateRules asks for the class by name.
    MissionScriptRules::GetStaticType();
    // The cast holds because the session is a MissionScriptSession, whose CreateRules names
    // exactly this type.
    rules = static_cast<MissionScriptRules*>(session->CreateRules());
    ASSERT_NE(rules, nullptr);
    // Made directly and not through CreateMission, so the created counter is still 0 when a test
    // begins.
    root = new Mission();
    rules->UseRoot(root);
  }
  // Deletes the sessions first, while the world and the Lua state still exist for the rules and
  // missions that go with them. The global pointers are cleared before the base class tears down
  // its part.
  void TearDown() override {
    delete sessions;  // the rules, and the mission tree with them
    NetMessageFactory::DestroyRegistry();
    SimulationManager::SetGlobal(nullptr);
    world.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
    SetCurrentMissionRulesLookup(nullptr);
    SetCurrentScriptState(nullptr);
    ScriptResourceTest::TearDown();
  }

  // "return <call>" as "#<count>" and each result (tables as "table",
  // or "mission <name>" for a live mission's table).
  std::string Results(const std::string& call) { return LuaCallResults(state, call, &ValueText); }
  // The mission check has to come first: a live mission is a table in Lua too and would otherwise
  // read as "table". Booleans give their value, while other values give just their type name, so a
  // 5 reads as "number".
  static std::string ValueText(lua_State* state, int i) {
    if (Mission* mission = ScriptToMission(state, i)) return std::string("mission ") + mission->GetName().Text();
    if (lua_isboolean(state, i)) return lua_toboolean(state, i) ? "true" : "false";
    return lua_typename(state, lua_type(state, i));
  }
  // Searches from the root by full name and gives null when no such mission is there, which tests
  // also use to show that a mission is gone.
  Mission* Find(const char* name) { return Mission::FindMissionByName(root, MissionScriptName(name)); }
  // Makes an entity with a transform and puts it in a Lua global as light userdata, a bare pointer
  // that Lua neither owns nor collects. On failure it records the error and returns null; an
  // ASSERT can't be used in a function that returns a value.
  Entity* MakeEntity(const char* global) {
    Entity* entity = Entity::Create(MissionScriptName("Thing"), world.GetWorld(0), GetKnownDomain(kKD_Player));
    EXPECT_NE(entity, nullptr);
    if (entity == nullptr) return nullptr;
    entity->AddComponentOfType(CoTransform::GetStaticType());
    lua_pushlightuserdata(state, entity);
    lua_setglobal(state, global);
    return entity;
  }

  SimulationManager world;
  SessionManager* sessions = nullptr;
  // Borrowed: the rules are deleted along with sessions. The same goes for root, which the rules
  // own after UseRoot.
  MissionScriptRules* rules = nullptr;
  Mission* root = nullptr;
};

}  // namespace

TEST_F(MissionScripts, WrongCountsAndArgumentsGiveNothingAndChangeNothing) {
  // A real entity, so that calls such as SetRespawnPointPosition(thing, 1, 2) are refused for
  // their argument count and not for a bad entity.
  MakeEntity("thing");
  const char* calls[] = {
      "game.StartMainMission('Act1')",
      "game.StartMainMission()",
      "game.StartMainMission('Act1', 0, 'a', 'b', 'c')",
      "game.StartMission()",
      "game.StartMission('Side', nil, 1)",
      "game.StartMission('Side', {})",
      "game.StartMission('Side', 5)",
      "game.StartMission('Side', thing)",
      "game.EndAllMissions(1)",
      "game.IsMissionComplete()",
      "game.IsMissionComplete('Act1', 1)",
      "game.IsMainMissionRunning()",
      "game.SetMissionComplete()",
      "game.SetMissionComplete('Act1', true, 1)",
      "game.RegisterEntityForRespawn(thing, 1, 2, 3)",
      "game.RegisterEntityForRespawn('nobody', 1, 2, 3, 4)",
      "game.DeRegisterEntityForRespawn()",
      "game.DeRegisterEntityForRespawn({})",
      "game.DeRegisterPrototypeForRespawn('NoSuchPrototype')",
      "game.SetRespawnPointPosition(thing, 1, 2)",
      "game.SetRespawnPointPosition(nil, 1, 2, 3)",
      "game.SetRespawnPointEntity(thing)",
      "game.SetRespawnPointEntity(thing, 'nobody')",
      "game.SetRespawnPointAtCurrentPosition()",
      "game.SetAllPlayerLoadCheckPointOnDeath()",
      "game.SetLoadCheckpointOnDeath(thing)",
      "game.SetLoadCheckpointOnDeath(nil, true)",
      "game.IsPositionWithinActiveVolume(1, 2)",
      "game.DumpMissionsCompleted(1)",
  };
  // "#0" means no results at all; a returned nil would count as one result and read "#1,nil".
  for (const char* call : calls) EXPECT_EQ(Results(call), "#0") << call;
  // Side has a script and would start if called properly, so a count of 0 shows that the bad calls
  // stopped before making a mission.
  EXPECT_EQ(rules->created, 0);
  EXPECT_TRUE(root->GetActiveChildren().Count() == 0);
  EXPECT_TRUE(rules->GetCompletedPrimary().IsEmpty());
  EXPECT_TRUE(rules->GetCompletedSecondary().IsEmpty());
  EXPECT_TRUE(rules->GetRespawners().IsEmpty());
  EXPECT_TRUE(rules->GetRespawnPoints().IsEmpty());
}

TEST_F(MissionScripts, StartMainMissionStartsTheNameTwiceJoinedBySlashOnce) {
  // 'Act1' becomes 'Act1/Act1', which matches the file Act1/Act1.lua in the missions folder.
  EXPECT_EQ(Results("game.StartMainMission('Act1', 0)"), "#1,mission Act1/Act1");
  Mission* act1 = Find("Act1/Act1");
  ASSERT_NE(act1, nullptr);
  EXPECT_EQ(act1->GetParent(), root);
  EXPECT_TRUE(act1->GetTitleLineCode().IsEmpty());
  EXPECT_EQ(Results("game.IsMainMissionRunning('Act1')"), "#1,true") << "found by its code";
  EXPECT_EQ(Results("game.StartMainMission('Act1', 0, 'again')"), "#0") << "already running";
  // The refused second start never reached CreateMission, so the count stays at 1.
  EXPECT_EQ(rules->created, 1);

  // The third argument is the title and the fourth the description. A nil title is skipped without
  // shifting the description into its place.
  EXPECT_EQ(Results("game.StartMainMission('Act2', 0, nil, 'Second act')"), "#1,mission Act2/Act2");
  Mission* act2 = Find("Act2/Act2");
  ASSERT_NE(act2, nullptr);
  EXPECT_TRUE(act2->GetTitleLineCode().IsEmpty());
  EXPECT_STREQ(act2->GetDescriptionLineCode().Text(), "Second act");
  EXPECT_EQ(Results("game.IsMainMissionRunning('Act3')"), "#1,false");
}

TEST_F(MissionScripts, StartMainMissionWhosePathDoesNotFitStartsNothing) {
  // 127 characters make a path of 255: a mission without script (so no
  // table to return) is made; 128 would be cut, naming some other mission.
  const std::string fits(127, 'a');
  // Twice 128 and the slash would come to 257 characters.
  const std::string tooLong(128, 'a');
  EXPECT_EQ(Results("game.StartMainMission('" + fits + "', 0)"), "#0");
  // Both calls return nothing, so the counter is what tells them apart: it goes to 1 for the path
  // that fits and stays there for the one that doesn't.
  EXPECT_EQ(rules->created, 1);
  EXPECT_EQ(Results("game.StartMainMission('" + tooLong + "', 0)"), "#0");
  EXPECT_EQ(rules->created, 1);
  EXPECT_EQ(root->GetActiveChildren().Count(), 1u);
}

TEST_F(MissionScripts, StartMissionStartsUnderTheRootOrTheGivenMissionOnlyWhenTheNameIsNew) {
  EXPECT_EQ(Results("game.StartMission('Side')"), "#1,mission Side");
  EXPECT_EQ(Results("game.StartMission('Side')"), "#0");
  // An empty string from Run means the chunk ran without error. The global side keeps Other's
  // table, to be passed as a parent below.
  ASSERT_EQ(Run("side = game.StartMission('Other', nil)"), "");
  Mission* other = Find("Other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetParent(), root) << "nil is no parent";
  EXPECT_EQ(Results("game.StartMission('Sub', side)"), "#1,mission Sub");
  ASSERT_NE(Find("Sub"), nullptr);
  EXPECT_EQ(Find("Sub")->GetParent(), other);
  EXPECT_EQ(Results("game.StartMission('Sub')"), "#0") << "running anywhere under the root";
  // Side was started with StartMission, yet it is found here by the MissionCode in its script.
  EXPECT_EQ(Results("game.IsMainMissionRunning('SideCode')"), "#1,true");

  // A parent that is gone leaves nothing to start under.
  root->EndChild(other);
  // Lua still holds the table of the ended mission. The call must refuse it and not fall back to
  // the root as it does for nil.
  EXPECT_EQ(Results("game.StartMission('Sub', side)"), "#0");
  // Also shows that the first Sub ended together with its parent, so a name still in use is not
  // why the call failed.
  EXPECT_EQ(Find("Sub"), nullptr);
}

TEST_F(MissionScripts, EndAllMissionsEndsEveryMissionBelowTheRoot) {
  ASSERT_EQ(Run("side = game.StartMission('Side') game.StartMission('Sub', side)"), "");
  EXPECT_EQ(Results("game.EndAllMissions()"), "#0");
  EXPECT_EQ(Find("Side"), nullptr);
  EXPECT_EQ(Find("Sub"), nullptr);
  // The root has to survive, since later missions are started under it.
  EXPECT_FALSE(root->HasEnded());
  EXPECT_TRUE(root->GetActiveChildren().Count() == 0);
  EXPECT_EQ(Results("game.StartMission('Side')"), "#1,mission Side") << "the name is free again";
}

TEST_F(MissionScripts, SetMissionCompleteRecordsPrimaryMissionsUnlessTheFlagIsSet) {
  // None of these names has a script or a running mission; completion is recorded by name alone.
  for (const char* call : {"game.SetMissionComplete('A')", "game.SetMissionComplete('B', nil)",
                           "game.SetMissionComplete('C', false)", "game.SetMissionComplete('D', true)"})
    EXPECT_EQ(Results(call), "#0") << call;
  ASSERT_EQ(rules->GetCompletedPrimary().Count(), 3u);
  // The entries keep call order, A, B, C, so index 1 is the call with nil, which counts as no flag
  // just as false does.
  EXPECT_EQ(rules->GetCompletedPrimary()[1], MissionScriptName("B"));
  ASSERT_EQ(rules->GetCompletedSecondary().Count(), 1u);
  EXPECT_EQ(rules->GetCompletedSecondary()[0], MissionScriptName("D"));
  // D is in the secondary list, so the query has to look beyond the primary one.
  EXPECT_EQ(Results("game.IsMissionComplete('D')"), "#1,true");
  EXPECT_EQ(Results("game.IsMissionComplete('E')"), "#1,false");
  EXPECT_EQ(Results("game.DumpMissionsCompleted()"), "#0");
  EXPECT_EQ(Results("game.ClearCompletedMissions('any', 'thing')"), "#0");
  EXPECT_TRUE(rules->GetCompletedPrimary().IsEmpty());
  EXPECT_TRUE(rules->GetCompletedSecondary().IsEmpty());
}

TEST_F(MissionScripts, AbortCurrentMissionCancelsOnlyASubMissionWithACheckpointToReturnTo) {
  // Non-empty text is what makes a checkpoint count here, so the test switches it on and off by
  // setting this string.
  rules->GetMissionCheckpoint().SerializedCheckpoint.SetText("checkpoint");
  ASSERT_EQ(Run("main = game.StartMainMission('Act1', 0)"), "");
  EXPECT_EQ(Results("game.AbortableMission()"), "#1,false") << "a main mission directly below the root";
  EXPECT_EQ(Results("game.AbortCurrentMission()"), "#0");
  Mission* main = Find("Act1/Act1");
  // Interrupted is the reason a mission reads while nothing has cancelled it, so this shows that
  // the abort had no effect.
  EXPECT_EQ(main->GetEndReason(), kMER_Interrupted);

  // Sub hangs below main and not directly below the root, which leaves the missing checkpoint as
  // the reason for the next refusal.
  ASSERT_EQ(Run("game.StartMission('Sub', main)"), "");
  Mission* sub = Find("Sub");
  rules->GetMissionCheckpoint().SerializedCheckpoint.SetText("");
  EXPECT_EQ(Results("game.AbortableMission()"), "#1,false") << "no checkpoint to return to";
  EXPECT_EQ(Results("game.AbortCurrentMission()"), "#0");
  EXPECT_EQ(sub->GetEndReason(), kMER_Interrupted);

  rules->GetMissionCheckpoint().SerializedCheckpoint.SetText("checkpoint");
  EXPECT_EQ(Results("game.AbortableMission(1, 2)"), "#1,true");
  EXPECT_EQ(Results("game.AbortCurrentMission('any')"), "#0");
  EXPECT_EQ(sub->GetEndReason(), kMER_Cancelled);
  EXPECT_EQ(main->GetEndReason(), kMER_Interrupted);
  // The script ends the cancelled mission; its parent's next tick asks for
  // the restart.
  sub->End(false);
  // The tick enters at the root and has to reach main, the parent that notices its cancelled
  // child.
  root->Tick(0.0f);
  root->Tick(0.0f);
  EXPECT_TRUE(rules->IsMissionCheckpointRestartRequested()) << "the cancelled mission asks for the restart";
}

TEST_F(MissionScripts, EndAllMissionsClearsTheLocalPlayersHUD) {
  Entity* player = MakeEntity("player");
  auto* controller = static_cast<CoControllerPlayer*>(player->AddComponentOfType(CoControllerPlayer::GetStaticType()));
  ASSERT_NE(controller, nullptr);
  HUD* hud = controller->CreateHUD();
  ASSERT_NE(hud, nullptr);
  // Fills each priority's row first, so that an inactive row afterwards can be put down to
  // EndAllMissions.
  for (s32 priority = 0; priority < HUD::kPriorityCount; ++priority) HUD::DisplayText(priority, hud, "shown", true);
  // Slot 0 is the local slot that SetUp made sure of, which makes this entity the local player
  // whose HUD is to be cleared.
  rules->SetPlayer(0, player->GetHandle());
  ASSERT_EQ(rules->GetLocalPlayerEntity(), player);
  EXPECT_EQ(Results("game.EndAllMissions()"), "#0");
  for (s32 priority = 0; priority < HUD::kPriorityCount; ++priority) EXPECT_FALSE(hud->GetRow(priority).active);
}

TEST_F(MissionScripts, RespawnPointsAreSetOnlyForPlayersEntities) {
  // Made the same way as the player and differing only in not being given to SetPlayer, so that
  // alone explains the refusals.
  MakeEntity("stranger");
  Entity* player = MakeEntity("player");
  rules->SetPlayer(0, player->GetHandle());
  for (const char* call : {"game.SetRespawnPointPosition(stranger, 1, 2, 3)",
                           "game.SetRespawnPointAtCurrentPosition(stranger)"})
    EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_TRUE(rules->GetRespawnPoints().IsEmpty());
  EXPECT_EQ(Results("game.SetRespawnPointPosition(player, 1, 2, 3)"), "#0");
  // Has to be an ASSERT, as Back on an empty list has no element to give.
  ASSERT_FALSE(rules->GetRespawnPoints().IsEmpty());
  // The index is the slot passed to SetPlayer above.
  EXPECT_EQ(rules->GetRespawnPoints().Back().playerIndex, 0);
}

TEST_F(MissionScripts, AnEntityWithoutATeamIsRegisteredWithAPointThatServesEveryTeam) {
  MakeEntity("thing");
  EXPECT_EQ(Results("game.RegisterEntityForRespawn(thing, 4, 1, 2, 3)"), "#0");
  ASSERT_EQ(rules->GetRespawners().Count(), 1u);
  // A team of -1 means no team on the respawner, and on the point below it means that any team may
  // use it.
  EXPECT_EQ(rules->GetRespawners()[0].team, -1);
  ASSERT_EQ(rules->GetRespawnPoints().Count(), 1u);
  EXPECT_EQ(rules->GetRespawnPoints()[0].team, -1);
  // Unlike a point set for a player, which carries that player's slot, this one belongs to nobody.
  EXPECT_EQ(rules->GetRespawnPoints()[0].playerIndex, -1);
}

TEST_F(MissionScripts, IsPositionWithinActiveVolumeIsTrueWithoutAVolume) {
  // SetUp adds no volume, and without one a position counts as inside. The result is a real true,
  // whereas the call with two coordinates in the first test returns nothing.
  EXPECT_EQ(Results("game.IsPositionWithinActiveVolume(1, 2, 3)"), "#1,true");
}
