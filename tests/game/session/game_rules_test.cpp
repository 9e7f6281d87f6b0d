// The rules base's game flow inside a real single-machine session: the start
// of a game (its steps and their order, the save text it starts from), the
// players and their statistics, the completed missions, the per-tick update,
// the end of a game and what the session's simulation hooks ask of the
// rules.
#include "game/session/game_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/script/stat_list.h"
#include "app/unplayable_data.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_manager.h"
#include "game/interaction/co_player_start.h"
#include "game/interaction/co_player_trigger.h"
#include "game/mission/mission.h"
#include "game/player/co_controller_player.h"
#include "game/session/game_profile.h"
#include "game/session/game_session.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "nav/nav_resource_refs.h"
#include "nav/navigation_system_graph.h"
#include "nav/path_tracker.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_stream.h"
#include "net/messages/net_message.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/any.h"
#include "object/reflection/enum_kinds.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "audio/sound_service.h"
#include "tests/game/session/global_simulation_swap.h"
#include "tests/game/session/loopback_match.h"
#include "tests/support/log_capture.h"
#include "ui/message_box_queue.h"
#include "ui/screens/tutorial_card_set.h"
#include "ui/screens/tutorial_cards.h"
#include "tests/support/scratch_read_root.h"
#include "world/climate/climate_manager.h"

namespace {

// What the rules did, in order.
std::vector<std::string> g_trace;

// Rules whose player is a plain entity with a transform and a player
// controller, and whose hooks note themselves in the trace.
class CoreTestRules : public GameRules {
public:
  // The name CoreTestSession::CreateRules hands to CreateRulesNamed, so it has to match the name
  // the type is registered under. SetUp asks for the static type before any match starts for the
  // same reason.
  static constexpr const char* kTypeName = "CoreTestRules";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<CoreTestRules>(&GameRules::GetStaticType, &ClassFactory<CoreTestRules>, nullptr,
                                           kMEMTAG_Object);
  }
  RTTIType* GetType() const override { return GetStaticType(); }

  // The arguments of one SpawnPlayer call as they arrived. The team is kept as a plain number and
  // compared with the kTEAM_ values, not with the team index of the setup.
  struct Spawn {
    s32 team, indexInTeam, playerIndex, difficulty;
    vec3 position;
  };

  void SpawnPlayer(s32 team, const vec3& position, const quat&, PlayerSetupData*, s32 indexInTeam, u32, s32 playerIndex,
                   s32 difficulty, Entity*& out) override {
    // Noted before the failure switch is looked at, so a refused spawn is still counted: with
    // failSpawns set, one human slot gives one entry here and a null entity.
    spawns.push_back({team, indexInTeam, playerIndex, difficulty, position});
    // Cleared first so that both early returns leave the caller with null and not with whatever
    // the reference held on entry.
    out = nullptr;
    if (failSpawns) return;
    SimulationManager* simulation = SimulationManager::Get();
    out = Entity::Create(Name::Intern("CoreTestPlayer"), simulation->GetWorld(0), GetKnownDomain(kKD_Player));
    if (out == nullptr) return;
    // The transform gives the player a place, which the respawn points and the path tracker read.
    // The controller component marks it as a player's entity.
    out->AddComponentOfType(CoTransform::GetStaticType());
    out->AddComponentOfType(CoControllerPlayer::GetStaticType());
  }

  void GetLevelName(String& out) override { out.SetText(levelName.c_str()); }
  void SetupPlayerStats(SetupData* setup) override {
    g_trace.push_back("player stats");
    // Sampled before the base method writes its keys; taken afterwards it would be false on every
    // start. It is overwritten on each call, so it describes the latest one.
    statsWereClear = StatStore::Get().Global().Count() == 0 && StatStore::Get().PlayerTableCount() == 0;
    GameRules::SetupPlayerStats(setup);
  }
  void OnBeforeGameStart(SetupData*) override { g_trace.push_back("before start"); }
  void CreateCutsceneManager() override {
    g_trace.push_back("cutscene manager");
    GameRules::CreateCutsceneManager();
  }
  void DestroyCutsceneManager() override {
    // The stop count is read before the base method runs, because the manager that holds it is
    // gone afterwards. Without a manager the count is given as 0.
    g_trace.push_back("cutscene manager destroyed after " +
                      std::to_string(CutsceneManager::Get() != nullptr ? CutsceneManager::Get()->GetStopAllCount() : 0) +
                      " stop");
    GameRules::DestroyCutsceneManager();
  }
  // Unless realLevelLoad is set, the call is only noted and answers false, so no test needs level
  // files. StartGame still goes on to the players and the missions after that answer.
  bool LoadLevel(const String& name, bool restore) override {
    g_trace.push_back(std::string("level ") + name.CStr() + (restore ? " restored" : ""));
    return realLevelLoad ? GameRules::LoadLevel(name, restore) : false;
  }
  void CreatePlayers(SetupData* setup) override {
    g_trace.push_back("players");
    GameRules::CreatePlayers(setup);
  }
  void StartMissions(SetupData* setup, bool loaded, bool loadFailed) override {
    g_trace.push_back(std::string("missions") + (loaded ? " loaded" : "") + (loadFailed ? " failed" : ""));
    // Looks at both halves of the old root, the rules' pointer and the known domain, before the
    // base method can create new ones.
    rootGoneBeforeMissions = GetRootMission() == nullptr && GetKnownDomain(kKD_GameMission) == nullptr;
    // With startMissions off no root mission is made, so tests that do not care about missions see
    // only the trace entry with its loaded and failed marks.
    if (startMissions) GameRules::StartMissions(setup, loaded, loadFailed);
  }
  void OnGameStarted() override { g_trace.push_back("game started"); }
  void UpdateListener() override {
    g_trace.push_back("listener");
    GameRules::UpdateListener();
  }
  void Update(f32 dt) override {
    // std::to_string prints a float with six decimals, so a step of 0.25 is noted as "update
    // 0.250000". The expected traces are spelled that way.
    g_trace.push_back("update " + std::to_string(dt));
    GameRules::Update(dt);
  }
  void OnEndGame() override { g_trace.push_back("end game"); }
  // The text each restart reads from, in restart order.
  void OnRestartPlayerCreated(InputDataStream& stream) override {
    // Copied by start and size, so the text outlives the stream and does not depend on a
    // terminating zero.
    restartTexts.push_back(std::string(stream.GetStart(), stream.GetSize()));
  }
  std::vector<std::string> restartTexts;
  // Reads the loading flag at the moment of the call. EndGame has cleared it again by the time it
  // returns, so a check made afterwards could not show that it was on.
  void OnLevelUnloading() override {
    InputGateway* gateway = GetCurrentSessionGateway();
    g_trace.push_back(std::string("level unloading, loading flag ") +
                      (gateway != nullptr && gateway->loading != 0 ? "on" : "off"));
  }
  bool IsGameplayMode() override { return gameplay; }
  // Puts a tracker in place without a level load. The rules keep the pointer until EndGame, and
  // the graph is passed by address, so it has to outlive the tracker.
  void GivePathTracker(NavigationSystemGraph* graph) { m_pathTracker = new PathTracker(graph); }

  // Null when there is no manager, no current session or no gateway; callers have to check before
  // they read the flag.
  static InputGateway* GetCurrentSessionGateway() {
    GameSession* session = SessionManager::Get() != nullptr ? SessionManager::Get()->GetCurrentSession() : nullptr;
    return session != nullptr ? session->GetInputGateway() : nullptr;
  }

  std::vector<Spawn> spawns;
  // Mixed case on purpose: StartGame is expected to pass "scenes/mixed_case.dae" to LoadLevel,
  // which an all-lower-case name could not show.
  std::string levelName = "Scenes/Mixed_Case.DAE";
  bool failSpawns = false;
  bool realLevelLoad = false;
  bool startMissions = false;
  // The answer of IsGameplayMode. While it is true Tick counts the checkpoint timer down; set to
  // false, the timer stands still.
  bool gameplay = true;
  bool statsWereClear = false;
  bool rootGoneBeforeMissions = false;
};

// Makes the session build CoreTestRules by type name, through the same lookup any other rules go
// through. This is what makes the cast of GetRules in SetUp valid.
class CoreTestSession : public GameSession {
public:
  explicit CoreTestSession(GameSessionCallbacks* callbacks) : GameSession(callbacks) {}
  GameRules* CreateRules() override { return CreateRulesNamed(CoreTestRules::kTypeName); }
};

// The first link of the chain: the manager creates the test session, which in turn creates the
// test rules. It passes itself to the session as its callbacks.
class CoreTestManager : public SessionManager {
public:
  GameSession* CreateSession() override { return new CoreTestSession(this); }
};

// Stands in for the real wait of EndGame and returns at once. It also notes how many render syncs
// had been done by then, which fixes the order of the wait and the sync.
void TraceSleep(u32 milliseconds) {
  SceneGraph* scene = SceneGraph::Get();
  g_trace.push_back("sleep " + std::to_string(milliseconds) + " ms, render syncs " +
                    std::to_string(scene != nullptr ? scene->GetRenderSyncCount() : 0));
}

// A level change query that answers yes each time. The save text tests install it before
// StartGame, and TearDown takes it out again so that the next test starts without it.
bool LevelChangePending() { return true; }

class GameRulesTest : public ::testing::Test {
protected:
  // The order matters: message types, the simulation and its worlds, the types looked up by name
  // and the lockstep link all have to be in place before the match starts, and the rules are read
  // from the session only after that.
  void SetUp() override {
    g_trace.clear();
    RegisterNetMessageTypes();
    // From here SimulationManager::Get() answers the fixture's own manager. SpawnPlayer goes
    // through that global while MakeEntity uses the member, so both put their entities in the same
    // world 0.
    m_globalSimulation.Install(&simulation);
    simulation.Init();
    // Plain worlds of the four types: the entities here need no physics.
    for (s32 type = 0; type < 4; ++type) {
      SimWorld* world = new SimWorld(WorldType(type));
      world->Init();
      simulation.AddWorld(world);
    }
    CoreTestRules::GetStaticType();
    CoPlayerStart::GetStaticType();
    CoPlayerTrigger::GetStaticType();
    CoControllerPlayer::GetStaticType();
    manager = new CoreTestManager;
    // The link refers to the manager, so it is made after it and, in TearDown, deleted after it.
    link = new SessionLockstepLink(*manager);
    SetLockstepSessionLink(link);
    StartLoopbackMatch(*manager, 1, session);
    // A fatal assertion inside a helper only leaves the helper, so SetUp has to stop by itself
    // before it uses a session that may be null.
    if (HasFatalFailure()) return;
    manager->Update(0.0f);
    rules = static_cast<CoreTestRules*>(session->GetRules());
    ASSERT_NE(rules, nullptr);
    setup = session->GetSetup();
    ASSERT_NE(setup, nullptr);
    // The queue is shared by the whole process. Emptying it last means that a count in a test
    // covers only what the test itself caused.
    ClearMessageBoxQueue();
  }
  // Undoes SetUp from the top down: the manager goes while its link still exists, and the link is
  // unregistered before it is deleted. The simulation shuts down before the previous global one
  // comes back, and destroyed components are flushed last.
  void TearDown() override {
    GameRules::SetSleeper(nullptr);
    GameRules::SetLevelChangeQuery(nullptr);
    delete manager;
    SetLockstepSessionLink(nullptr);
    delete link;
    CutsceneManager::Destroy();
    ClimateManager::Shutdown();
    ClearMessageBoxQueue();
    StatStore::Get().ClearAll();
    simulation.Shutdown();
    m_globalSimulation.Restore();
    NetMessageFactory::DestroyRegistry();
    FlushDestroyedComponents();
  }

  static std::vector<std::string> Trace() { return g_trace; }
  // Reads only values stored as u32: a missing key and a value of another type both give -1. A
  // stored count cannot be negative, so -1 is never mistaken for one.
  static f32 GlobalFloat(const char* key) {
    const Any* value = StatStore::Select(StatStore::Get().Global(), Name::Intern(key), -1);
    const u32* number = value != nullptr ? value->GetExact<u32>() : nullptr;
    return number != nullptr ? f32(*number) : -1.0f;
  }
  Entity* MakeEntity(const char* name, const vec3& position) {
    Entity* entity = Entity::Create(Name::Intern(name), simulation.GetWorld(0), GetKnownDomain(kKD_Debug));
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldPosition(position);
    return entity;
  }
  // An entity whose transform is a trigger volume: a cube of the half size.
  Entity* MakeVolume(const char* name, const vec3& position, f32 halfSize) {
    Entity* entity = Entity::Create(Name::Intern(name), simulation.GetWorld(0), GetKnownDomain(kKD_Debug));
    auto* volume = static_cast<CoTriggerVolume*>(entity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
    volume->SetWorldPosition(position);
    volume->SetAABB(Box3(vec3(-halfSize, -halfSize, -halfSize), vec3(halfSize, halfSize, halfSize)));
    return entity;
  }

  SimulationManager simulation;
  GlobalSimulationSwap m_globalSimulation;
  CoreTestManager* manager = nullptr;
  SessionLockstepLink* link = nullptr;
  GameSession* session = nullptr;
  CoreTestRules* rules = nullptr;
  SetupData* setup = nullptr;
};

}  // namespace

// ---- Starting a game -----------------------------------------------------------------

TEST_F(GameRulesTest, StartGameRunsItsStepsInOrderAndLeavesAFreshGame) {
  // This and the lines up to StartGame plant leftovers of an earlier game: a global statistic, a
  // player table, a root mission and a respawn point. Each has its own check below that it is
  // gone.
  StatStore::Set(StatStore::Get().Global(), Name::Intern("Stale"), Any::FromUInt(7, kMEMTAG_Stats));
  StatStore::Get().PlayerTable(3);
  GameProfile* profile = manager->GetProfile();
  ASSERT_NE(profile, nullptr);
  // Only the current options are changed. The value turning up in the applied options below shows
  // that StartGame carried it over.
  profile->GetCurrentOptions().Brightness = 0.25f;
  rules->SetRootMission(new Mission());
  ASSERT_NE(GetKnownDomain(kKD_GameMission), nullptr);
  rules->SetRespawnPoint(vec3(9.0f, 9.0f, 9.0f), quat::Identity(), Name::Intern("Stale"), 4, -1);

  rules->StartGame(setup);

  EXPECT_EQ(Trace(), (std::vector<std::string>{"player stats", "before start", "cutscene manager",
                                               "level scenes/mixed_case.dae", "players", "missions", "game started"}));
  EXPECT_TRUE(rules->statsWereClear) << "statistics are cleared before anything is written";
  EXPECT_TRUE(rules->rootGoneBeforeMissions) << "the old root mission and its domain go before the missions start";
  EXPECT_NE(CutsceneManager::Get(), nullptr);
  EXPECT_FLOAT_EQ(profile->GetAppliedOptions().Brightness, 0.25f) << "the options are applied and kept as applied";
  EXPECT_FLOAT_EQ(rules->GetCheckpointTimer(), 300.0f);
  EXPECT_EQ(GetReleaseQueueCount(), 0u) << "released domains are flushed";
  // The old points go; each living player gets a fresh "Player" point where it stands.
  ASSERT_EQ(rules->GetRespawnPoints().Count(), u32(rules->GetPlayerSlotCount() > 0 && rules->GetPlayerEntity(0) ? 1 : 0));
  for (const RespawnPointRecord& point : rules->GetRespawnPoints()) EXPECT_EQ(point.prototypeFilter, Name::Intern("Player"));
  EXPECT_EQ(GetMessageBoxCount(), 0u) << "a fresh start asks nothing";
}

TEST_F(GameRulesTest, ASaveTextThatDoesNotReadWholeStartsAFreshGameAndIsNeverUsedAgain) {
  GameRules::SetLevelChangeQuery(&LevelChangePending);
  // Built from the outside in. With a depth of 2 the text would be "{a={a=1;};};", so every brace
  // is closed and the depth is what is unusual about it. A reader that calls itself for each level
  // would go 10,000 calls deep.
  std::string deepBlocks;
  for (int i = 0; i < 10000; ++i) deepBlocks += "{a=";
  deepBlocks += "1;";
  for (int i = 0; i < 10000; ++i) deepBlocks += "};";
  std::string deepLists = "{a=" + std::string(10000, '[') + std::string(10000, ']') + ";}";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"cut inside a block", "{Level=Scenes/A.dae;}SaveGameData{PlayerPosition=<1,2,3>;"},
      {"cut inside a list", "{Level=a;}SaveGameData{CompletedPrimaryMissions=[One,Two"},
      {"garbage after the blocks", "{Level=a;}SaveGameData{}%%% ))) ###"},
      {"a bare word at the top", "garbage"},
      {"a key without its value sign", "{Level a;}"},
      {"a closing brace too many", "{Level=a;}}"},
      {"blocks nested 10,000 deep", deepBlocks},
      {"lists nested 10,000 deep", deepLists},
      {"opened 10,000 times and never closed", std::string(10000, '{')},
  };
  rules->startMissions = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(GameRules::IsSaveTextReadable(String(c.text.c_str())));
    // The same rules run through all the cases, so the trace and the message boxes are emptied
    // each time. Otherwise the indices below would keep pointing at the entries of the first case.
    g_trace.clear();
    ClearMessageBoxQueue();
    rules->SetLevelCheckpointText(String(c.text.c_str()));
    {
      LogCapture quiet;
      rules->StartGame(setup);
    }
    // The start steps sit at fixed places: 0 statistics, 1 before start, 2 cutscene manager, 3
    // level, 4 players, 5 missions. The size is asserted first because the indexing below does no
    // range check.
    ASSERT_GE(g_trace.size(), 6u);
    EXPECT_EQ(g_trace[3], "level scenes/mixed_case.dae") << "the level is not restored from it";
    EXPECT_EQ(g_trace[5], "missions failed");
    EXPECT_EQ(rules->GetLevelCheckpointText().Length(), 0u) << "no later restart reads it";
    ASSERT_EQ(GetMessageBoxCount(), 1u);
    const MessageBoxRequest* box = GetMessageBox(0);
    EXPECT_EQ(box->title, "<missing system linecode>");
    EXPECT_EQ(box->message, "<missing system linecode>");
    EXPECT_EQ(box->type, 1);
  }
}

TEST_F(GameRulesTest, AWholeSaveTextCountsAsLoadedAndRestoresTheLevel) {
  // The quoted text holds an opening brace that is never closed. A check that counted braces
  // without regard to quotes would find one too many and refuse a good save.
  const char* good =
      "{Level=Scenes/A.dae;}SaveGameData{CompletedPrimaryMissions=[One,Two];PlayerPosition=<1,2,3>;}"
      "Mission{Children=[Mission{Name=Sub;}];}Checkpoint{SerializedCheckpoint=\"text with { and ; inside\";}";
  // Every kind of value a save holds reads, the whole text and each block.
  for (const char* text : {good, "{Level=Scenes/A.dae;}", "{Level=\"Scenes/A B.dae\";}",
                           "SaveGameData{CompletedPrimaryMissions=[One,Two];PlayerPosition=<1,2,3>;}",
                           "Mission{Children=[Mission{Name=Sub;},Mission{Name=Two;}];}", "{a=[1,2];b=[[1],[2,3]];c=[];}", "{a=[X{}];}", "{a=[X{},Y{}];}", "A{}B{}", " {a=;} ",
                           "Checkpoint{SerializedCheckpoint=\"text with { and ; inside\";}"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(GameRules::IsSaveTextReadable(String(text)));
  }
  EXPECT_FALSE(GameRules::IsSaveTextReadable(String())) << "an empty text is no save";

  GameRules::SetLevelChangeQuery(&LevelChangePending);
  rules->SetLevelCheckpointText(String(good));
  rules->StartGame(setup);
  ASSERT_GE(g_trace.size(), 6u);
  EXPECT_EQ(g_trace[3], "level scenes/mixed_case.dae restored");
  EXPECT_EQ(g_trace[5], "missions loaded");
  // Unlike a text that does not read, a good one is kept unchanged, so a later restart can read it
  // again.
  EXPECT_STREQ(rules->GetLevelCheckpointText().CStr(), good);
  EXPECT_EQ(GetMessageBoxCount(), 0u);
}

TEST_F(GameRulesTest, ASaveNamedByTheSetupThatCannotBeReadIsALoadFailure) {
  ASSERT_NE(setup->game, nullptr);
  setup->game->SetLoadSaveName(String("auto.sav"));
  // An older checkpoint text is already held. It must not serve as a substitute for the save that
  // failed: the missions are told of a failure and the old text is dropped as well.
  rules->SetLevelCheckpointText(String("{Level=old;}"));
  rules->StartGame(setup);
  ASSERT_GE(g_trace.size(), 6u);
  EXPECT_EQ(g_trace[5], "missions failed");
  EXPECT_EQ(rules->GetLevelCheckpointText().Length(), 0u);
}

TEST_F(GameRulesTest, TheRootMissionIsChosenByName) {
  // The base StartMissions has to run here, since it is what creates the root mission and its
  // domain.
  rules->startMissions = true;
  rules->StartGame(setup);
  ASSERT_NE(rules->GetRootMission(), nullptr);
  EXPECT_STREQ(rules->GetRootMission()->GetName().Text(), "GameMission");
  Domain* domain = GetKnownDomain(kKD_GameMission);
  ASSERT_NE(domain, nullptr);
  EXPECT_STREQ(domain->GetName().Text(), "GameMission") << "the mission gets a domain of its name";

  // A new root replaces the domain: the old one is released, not leaked.
  rules->CreateRootMissionByName(Name::Intern("Other"));
  ASSERT_NE(GetKnownDomain(kKD_GameMission), nullptr);
  EXPECT_STREQ(GetKnownDomain(kKD_GameMission)->GetName().Text(), "Other");
  EXPECT_EQ(GetReleaseQueueCount(), 1u);
  rules->SetRootMission(nullptr);
  EXPECT_EQ(rules->GetRootMission(), nullptr);
  EXPECT_EQ(GetKnownDomain(kKD_GameMission), nullptr);
  // The release queue is not part of the fixture, so the domains put there by the two replacements
  // are flushed here and do not show up in the next test's count.
  FlushReleasedDomains();
}

// ---- Loading a level -----------------------------------------------------------------

TEST_F(GameRulesTest, ALevelWithoutLevelDataLoadsNothingAndAnswersFalse) {
  rules->realLevelLoad = true;
  SimGamepadTable& pads = SimGamepadTable::Get();
  InputStream* before = pads.GetInputStream(1);
  // 7 + 250 + 4 = 261 characters. Its expected line is matched only from the part after the name,
  // so the test does not say how such a name is printed.
  const std::string tooLong = "Scenes/" + std::string(250, 'x') + ".dae";
  struct Case {
    // The first two names give the same error line: the folder and the extension are dropped and
    // ".LevelData" is looked for, whichever form was asked for. An empty name asks for no level,
    // so it fails without marking the data unplayable.
    std::string name;
    const char* error;  // the unplayable-data line; null: none
  } cases[] = {
      {"Scenes/Missing.dae", "start-up: the level Missing.LevelData (a name not in the data) could not be loaded"},
      {"Missing.LevelData", "start-up: the level Missing.LevelData (a name not in the data) could not be loaded"},
      {"", nullptr},
      {tooLong, "(a name not in the data) could not be loaded"},
  };
  for (const Case& c : cases) {
    const std::string& name = c.name;
    SCOPED_TRACE(name.size() > 40 ? "an overlong name" : name);
    // The unplayable mark is global and stays set. It is cleared before each case so that the
    // empty name is not blamed for the one before it, and again afterwards so that no other test
    // sees it.
    ClearUnplayableData();
    LogCapture log;
    // The qualified call goes straight to the base method, past the override and its trace entry.
    EXPECT_FALSE(rules->GameRules::LoadLevel(String(name.c_str()), false));
    // A run asked to play on a level it does not have ends and says so.
    EXPECT_EQ(IsDataUnplayable(), c.error != nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(log.CountContaining(c.error), 1);
    }
    ClearUnplayableData();
    EXPECT_EQ(pads.GetInputStream(1), before) << "no input streams were made";
    EXPECT_EQ(ClimateManager::Get(), nullptr);
    EXPECT_EQ(rules->GetPathTracker(), nullptr);
    InputGateway* gateway = session->GetInputGateway();
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateway->loading, 0) << "the loading flag is cleared again";
  }
}

// ---- Players -------------------------------------------------------------------------

TEST_F(GameRulesTest, HumanPlayersSpawnAtTheirTeamsStartsAndAreIndexedBySlot) {
  setup->SetSlotType(1, kST_Human);
  // Team indices of the setup are counted from 0 and arrive as TeamType values: index 0 is
  // kTEAM_Player0, index 1 is kTEAM_Player1. With both slots in team 0, the second player asks for
  // a second start of that team, and there is none.
  setup->SetTeam(0, 0);
  setup->SetTeam(1, 0);
  setup->SetPlayerName(0, WString());
  setup->SetDifficulty(2);
  // One start of the other team, then the one of team 0.
  Entity* other = MakeEntity("OtherStart", vec3(-5, 0, -5));
  static_cast<CoPlayerStart*>(other->AddComponentOfType(CoPlayerStart::GetStaticType()))->Team = kTEAM_Player1;
  Entity* start = MakeEntity("Start", vec3(10, 1, 20));
  static_cast<CoPlayerStart*>(start->AddComponentOfType(CoPlayerStart::GetStaticType()))->Team = kTEAM_Player0;

  rules->StartGame(setup);

  ASSERT_EQ(rules->spawns.size(), 2u);
  EXPECT_EQ(rules->spawns[0].team, kTEAM_Player0);
  EXPECT_EQ(rules->spawns[1].team, kTEAM_Player0);
  EXPECT_EQ(rules->spawns[0].indexInTeam, 0);
  EXPECT_EQ(rules->spawns[1].indexInTeam, 1);
  EXPECT_EQ(rules->spawns[0].playerIndex, 0);
  EXPECT_EQ(rules->spawns[1].playerIndex, 1);
  EXPECT_EQ(rules->spawns[0].difficulty, 2);
  EXPECT_FLOAT_EQ(rules->spawns[0].position.x, 10.0f) << "the first start of team 0";
  EXPECT_FLOAT_EQ(rules->spawns[0].position.z, 20.0f);
  EXPECT_FLOAT_EQ(rules->spawns[1].position.x, 0.0f) << "no second start: the origin (no ground here)";
  EXPECT_FLOAT_EQ(rules->spawns[1].position.z, 0.0f);

  Entity* first = rules->GetPlayerEntity(0);
  Entity* second = rules->GetPlayerEntity(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // A value that neither outcome gives. A hit writes the slot and a miss writes -1, so the index
  // is always set and a caller cannot go on with an old one.
  s32 index = -7;
  EXPECT_TRUE(rules->FindPlayerIndex(second, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(rules->FindPlayerIndex(start, index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(rules->GetLocalPlayerEntity(), first) << "slot 0 is this machine's";
}

TEST_F(GameRulesTest, AFailedSpawnLeavesItsSlotUnset) {
  rules->failSpawns = true;
  rules->StartGame(setup);
  ASSERT_EQ(rules->spawns.size(), 1u);
  // The slot itself still exists; only its entity is missing. Code that walks the slots has to
  // expect null in them.
  EXPECT_GE(rules->GetPlayerSlotCount(), 1u);
  EXPECT_EQ(rules->GetPlayerEntity(0), nullptr);
  EXPECT_EQ(rules->GetLocalPlayerEntity(), nullptr);
}

TEST_F(GameRulesTest, PlayerStatisticsDescribeEachHumanSlotAndTheGame) {
  setup->SetSlotType(1, kST_Human);
  // The teams are crossed against the slots, slot 0 in team 1 and slot 1 in team 0, so writing the
  // slot number in place of the team would fail.
  setup->SetTeam(0, 1);
  setup->SetTeam(1, 0);
  WString name;
  // The name is put together one UTF-16 unit at a time, including its terminating zero.
  name.PushBack(u'A');
  name.PushBack(0);
  setup->SetPlayerName(0, name);
  setup->SetDifficulty(3);
  rules->StartGame(setup);

  StatStore& stats = StatStore::Get();
  ASSERT_GE(stats.PlayerTableCount(), 2u);
  for (u32 slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    const Any* team = StatStore::Select(*stats.PlayerTable(slot), Name::Intern("PlayerTeam"), -1);
    ASSERT_NE(team, nullptr);
    ASSERT_NE(team->GetExact<TeamType>(), nullptr);
    EXPECT_EQ(*team->GetExact<TeamType>(), slot == 0 ? kTEAM_Player1 : kTEAM_Player0) << "team index + 1";
    EXPECT_NE(StatStore::Select(*stats.PlayerTable(slot), Name::Intern("PlayerName"), -1), nullptr);
  }
  const Any* myTeam = StatStore::Select(stats.Global(), Name::Intern("MyTeam"), -1);
  ASSERT_NE(myTeam, nullptr);
  ASSERT_NE(myTeam->GetExact<TeamType>(), nullptr);
  EXPECT_EQ(*myTeam->GetExact<TeamType>(), kTEAM_Player1) << "the local slot's team";
  EXPECT_FLOAT_EQ(GlobalFloat("Difficulty"), 3.0f);
  EXPECT_FALSE(StatStore::Has(stats.Global(), Name::Intern("MapName"), -1)) << "the map is not in the level list";

  // Written again, each key still holds one value.
  rules->SetupPlayerStats(setup);
  // The first write came from StartGame, so a second call that added a value instead of replacing
  // it would leave 2. A missing key counts as 0 and fails the check without a null being followed.
  EXPECT_EQ(stats.Global().Find(Name::Intern("Difficulty")) != nullptr
                ? (*stats.Global().Find(Name::Intern("Difficulty")))->Values.Count()
                : 0u,
            1u);
}

// ---- Missions ------------------------------------------------------------------------

TEST_F(GameRulesTest, CompletedMissionsAreCountedOnceWhicheverListTheyAreIn) {
  struct Step {
    const char* name;
    bool secondary;
    // The statistics as they stand after the step; -1 is GlobalFloat's answer for a key not yet
    // written. "Second" is the second primary mission, so its statistic is 1 while the list
    // already holds 2 names.
    f32 primaryStat, secondaryStat;
    u32 primaryCount, secondaryCount;
  };
  const Step steps[] = {
      {"First", false, 0, -1, 1, 0},   // the count before the name is added
      {"Second", false, 1, -1, 2, 0},  //
      {"Side", true, 1, 0, 2, 1},      //
      {"Side", false, 1, 0, 2, 1},     // already secondary: no change, also for the primary list
      {"First", true, 1, 0, 2, 1},     // already primary
  };
  // The steps build on each other: the last two are repeats only because "Side" and "First" were
  // completed earlier in the other list. Their order cannot be changed.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + (s.secondary ? " secondary" : " primary"));
    rules->MarkMissionCompleted(Name::Intern(s.name), s.secondary);
    EXPECT_FLOAT_EQ(GlobalFloat("PrimaryMissionsCompleted"), s.primaryStat);
    EXPECT_FLOAT_EQ(GlobalFloat("SecondaryMissionsCompleted"), s.secondaryStat);
    EXPECT_EQ(rules->GetCompletedPrimary().Count(), s.primaryCount);
    EXPECT_EQ(rules->GetCompletedSecondary().Count(), s.secondaryCount);
  }
  EXPECT_TRUE(rules->IsMissionCompleted(Name::Intern("Side")));
  EXPECT_FALSE(rules->IsMissionCompleted(Name::Intern("Third")));
  rules->ClearCompletedMissions();
  EXPECT_FALSE(rules->IsMissionCompleted(Name::Intern("First")));
}

TEST_F(GameRulesTest, NoMissionIsAbortableWithoutARootOrAMissionCheckpoint) {
  EXPECT_FALSE(rules->IsCurrentMissionAbortable());
  EXPECT_FALSE(rules->HasMissionCheckpoint());
  // Any text at all makes the mission checkpoint count as present; what it says is not looked at
  // here.
  rules->GetMissionCheckpoint().SerializedCheckpoint.SetText("x");
  EXPECT_TRUE(rules->HasMissionCheckpoint());
  EXPECT_FALSE(rules->IsCurrentMissionAbortable()) << "still no root mission";
}

// ---- The per-tick update -------------------------------------------------------------

TEST_F(GameRulesTest, ATickRunsItsStepsAndClearsBothRestartRequests) {
  EffectManager* effects = EffectManager::Create();
  ASSERT_NE(effects, nullptr);
  // Only the effects feel this scale: a tick of 0.25 gives them 0.25 * 0.5 = 0.125, while the
  // rules' own update and the checkpoint timer take the full 0.25.
  SetEffectsTimeScale(0.5f);
  rules->StartGame(setup);
  g_trace.clear();
  // Neither checkpoint has a text in this test. The requests are cleared all the same, so they do
  // not wait for a later tick in which a text exists.
  rules->RequestMissionCheckpointRestart();
  rules->RequestLevelCheckpointRestart();

  rules->Tick(0.25f);

  EXPECT_EQ(Trace(), (std::vector<std::string>{"listener", "update 0.250000"}));
  EXPECT_FALSE(rules->IsMissionCheckpointRestartRequested());
  EXPECT_FALSE(rules->IsLevelCheckpointRestartRequested());
  EXPECT_FLOAT_EQ(effects->GetLastUpdateStep(), 0.125f) << "the effects step is scaled";
  EXPECT_FLOAT_EQ(rules->GetCheckpointTimer(), 299.75f);
  // The scale is a global setting and is put back to 1 so that later tests get unscaled steps.
  SetEffectsTimeScale(1.0f);
  EffectManager::Destroy();
}

TEST_F(GameRulesTest, BothRestartsAskedForInOneTickRunTheMissionCheckpointFirst) {
  rules->StartGame(setup);
  ASSERT_NE(rules->GetLocalPlayerEntity(), nullptr) << "a restart needs the local player";
  rules->SetLevelCheckpointText(String("level"));
  rules->GetMissionCheckpoint().SerializedCheckpoint.SetText("mission");
  // Asked for in the opposite order to the expected one, which shows that Tick decides the order
  // and not the calls.
  rules->RequestLevelCheckpointRestart();
  rules->RequestMissionCheckpointRestart();

  rules->Tick(0.25f);

  EXPECT_EQ(rules->restartTexts, (std::vector<std::string>{"mission", "level"}));
  EXPECT_NE(rules->GetLocalPlayerEntity(), nullptr) << "the restarted player takes the slot";
}

TEST_F(GameRulesTest, TheCheckpointTimerRunsOnlyInGameplayAndStartsOverWhenItRunsOut) {
  rules->StartGame(setup);
  rules->gameplay = false;
  // Worked through: 100 seconds outside gameplay leave 300, then 300 - 200 = 100, and 100 - 100 =
  // 0, which sets it back to 300 in the same tick.
  rules->Tick(100.0f);
  EXPECT_FLOAT_EQ(rules->GetCheckpointTimer(), 300.0f);
  rules->gameplay = true;
  rules->Tick(200.0f);
  EXPECT_FLOAT_EQ(rules->GetCheckpointTimer(), 100.0f);
  rules->Tick(100.0f);
  EXPECT_FLOAT_EQ(rules->GetCheckpointTimer(), 300.0f) << "at 0 it starts over";
}

TEST_F(GameRulesTest, TheTickPlacesTheListenerAtTheRenderCamera) {
  CameraManager* cameras = CameraManager::Create();
  ASSERT_NE(cameras, nullptr);
  // The local player looks through a camera of its own.
  rules->StartGame(setup);
  Entity* player = rules->GetPlayerEntity(0);
  ASSERT_NE(player, nullptr);
  Entity* camera = Entity::Create(Name::Intern("Camera"), simulation.GetWorld(0), GetKnownDomain(kKD_Debug));
  auto* lens = static_cast<CoCamera*>(camera->AddComponentOfType(CoCamera::GetStaticType()));
  lens->SetWorldPosition(vec3(4, 5, 6));
  // The viewer has to be registered first, as that gives it the stack the next line looks up. The
  // player itself exists only after StartGame.
  cameras->RegisterViewer(player);
  cameras->FindViewerStack(player)->SetCustomCamera(camera);
  ASSERT_EQ(cameras->GetRenderCamera(), camera);

  rules->Tick(0.5f);
  const AudioListener& listener = GetAudioListener();
  EXPECT_FLOAT_EQ(listener.position.x, 4.0f);
  EXPECT_FLOAT_EQ(listener.position.z, 6.0f);
  EXPECT_FLOAT_EQ(listener.right.x, -1.0f) << "an unrotated camera's side";
  CameraManager::Destroy();
}

// ---- Ending a game -------------------------------------------------------------------

TEST_F(GameRulesTest, EndGameTearsTheLevelDownInItsOrder) {
  SceneGraph* scene = CreateSceneGraph(0);
  ASSERT_NE(scene, nullptr);
  // A picture that is fully faded, with the cutscene fade on. EndGame has to clear the alpha and
  // the flag but leave the rate, so all three start at values other than 0.
  scene->GetTargets().SetAlpha(1.0f);
  scene->GetTargets().SetRate(-0.8f);
  scene->GetTargets().cutsceneFadeOn = 1;
  CameraManager* cameras = CameraManager::Create();
  EffectManager* effects = EffectManager::Create();
  GameRules::SetSleeper(&TraceSleep);
  rules->StartGame(setup);
  Entity* player = rules->GetPlayerEntity(0);
  ASSERT_NE(player, nullptr);
  SimGamepadTable& pads = SimGamepadTable::Get();
  // Slot 3 is given a stream so that there is something to survive: EndGame empties the slots
  // checked below but has to leave this one alone.
  pads.SetInputStream(3, new RealtimeInputStream);
  cameras->RegisterViewer(player);
  ASSERT_NE(cameras->FindViewerStack(player), nullptr);
  cameras->SetOverrideFlag(true);
  g_trace.clear();

  rules->EndGame();

  // The game's own hook comes first, then the unload notice with the loading flag on. The wait is
  // noted with 0 render syncs and the count is 1 afterwards, so the sync follows the wait. The
  // cutscenes are stopped once before their manager goes.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"end game", "level unloading, loading flag on",
                                               "sleep 1 ms, render syncs 0", "cutscene manager destroyed after 1 stop"}));
  EXPECT_EQ(scene->GetRenderSyncCount(), 1u);
  EXPECT_EQ(scene->GetDroppedRenderWorkCount(), 1u);
  EXPECT_FLOAT_EQ(scene->GetTargets().GetAlpha(), 0.0f);
  EXPECT_FLOAT_EQ(scene->GetTargets().GetRate(), -0.8f) << "the fade's rate is kept";
  EXPECT_EQ(scene->GetTargets().cutsceneFadeOn, 0);
  EXPECT_FALSE(cameras->GetOverrideFlag());
  EXPECT_EQ(cameras->GetStackCount(), 0u) << "the viewers' stacks are released";
  EXPECT_GE(effects->GetInstanceTable().Capacity(), 8192u);
  EXPECT_EQ(pads.GetInputStream(0), nullptr);
  EXPECT_EQ(pads.GetInputStream(2), nullptr);
  EXPECT_NE(pads.GetInputStream(3), nullptr) << "the arena world keeps its stream";
  EXPECT_EQ(session->GetInputGateway()->loading, 0);
  EXPECT_EQ(CutsceneManager::Get(), nullptr);
  EXPECT_EQ(StatStore::Get().Global().Count(), 0u);
  EXPECT_EQ(StatStore::Get().PlayerTableCount(), 0u);
  EXPECT_EQ(rules->GetRootMission(), nullptr);

  // The stream table is a singleton and TearDown does not touch it, nor the effect manager, the
  // cameras and the scene graph made by this test, so all of them are taken down here.
  pads.SetInputStream(3, nullptr);
  EffectManager::Destroy();
  CameraManager::Destroy();
  DestroySceneGraph();
}

TEST_F(GameRulesTest, ThePathTrackerFollowsTheFirstPlayerUntilTheGameEnds) {
  rules->StartGame(setup);
  // One chain along x: the player at (3, 4, 5) is nearest its first segment.
  NavigationSystemGraph graph;
  // Three points at x = 0, 10 and 20 make two segments. The player at x = 3 lies over the first
  // one, from 0 to 10, hence segment 0 below.
  graph.chains.SetCount(1);
  graph.chains[0].SetCount(3);
  for (u32 i = 0; i < 3; ++i) graph.chains[0][i].position = vec3(f32(i) * 10, 0, 0);
  graph.Finalize();
  rules->GivePathTracker(&graph);
  Entity* player = rules->GetPlayerEntity(0);
  ASSERT_NE(player, nullptr);
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(3, 4, 5));
  rules->Tick(0.1f);
  ASSERT_NE(rules->GetPathTracker(), nullptr);
  EXPECT_EQ(rules->GetPathTracker()->GetUpdateCount(), 1u);
  // The height is the player's own 4, not the 0 of the chain: the tracker records where the player
  // is and not the nearest point on the path.
  EXPECT_FLOAT_EQ(rules->GetPathTracker()->GetTrackedPosition().y, 4.0f);
  EXPECT_EQ(rules->GetPathTracker()->GetCurrentSegment(), 0u);
  rules->EndGame();
  EXPECT_EQ(rules->GetPathTracker(), nullptr);
}

TEST_F(GameRulesTest, DeletingTheRulesTakesTheClimateManagerWithThem) {
  // Made by hand because the test rules' LoadLevel does not reach the base method, so no level
  // load creates one here.
  ClimateManager::Init();
  ASSERT_NE(ClimateManager::Get(), nullptr);
  // After this the fixture's rules pointer no longer points to a live object, so the test asks
  // only the climate manager.
  session->DestroyRules();
  EXPECT_EQ(ClimateManager::Get(), nullptr) << "the next game's first level load makes a fresh one";
}

// ---- Queries -------------------------------------------------------------------------

TEST_F(GameRulesTest, ThePlayableAreaIsEverywhereUntilAnActiveVolumeBoundsIt) {
  EXPECT_TRUE(rules->IsPositionWithinActiveVolume(vec3(1000, 0, 1000)));
  // A half size of 10 around the origin reaches from -10 to 10 on each axis: (5, 0, -5) lies
  // inside and (11, 0, 0) is 1 outside. Taking the volume away makes the same outside point valid
  // again.
  Entity* volume = MakeVolume("Area", vec3(0, 0, 0), 10.0f);
  rules->SetActiveVolume(volume);
  EXPECT_TRUE(rules->IsPositionWithinActiveVolume(vec3(5, 0, -5)));
  EXPECT_FALSE(rules->IsPositionWithinActiveVolume(vec3(11, 0, 0)));
  rules->SetActiveVolume(nullptr);
  EXPECT_TRUE(rules->IsPositionWithinActiveVolume(vec3(11, 0, 0)));
}

TEST_F(GameRulesTest, AnEntityVolumeHoldsEverythingOnceItsEntityIsGone) {
  Entity* area = MakeVolume("Pen", vec3(0, 0, 0), 2.0f);
  Entity* bare = MakeEntity("Bare", vec3(0, 0, 0));
  EntityRef volume = EntityRef::FromEntity(area);
  EntityRef noVolume = EntityRef::FromEntity(bare);
  // A reference that names no entity at all. It sets no bounds and holds every point, whereas a
  // living entity without a trigger volume holds none, not even the point it stands on.
  EntityRef empty;
  EXPECT_TRUE(rules->IsInsideEntityVolume(vec3(1, 1, 1), volume));
  EXPECT_FALSE(rules->IsInsideEntityVolume(vec3(3, 0, 0), volume));
  EXPECT_FALSE(rules->IsInsideEntityVolume(vec3(0, 0, 0), noVolume)) << "an entity without a trigger volume";
  EXPECT_TRUE(rules->IsInsideEntityVolume(vec3(3, 0, 0), empty));
}

TEST_F(GameRulesTest, TutorialCardsAreFoundOnlyThroughAValidSetHandle) {
  ScratchReadRoot files("/tmp/kw_cards_XXXXXX", &RegisterTutorialCardSetType);
  // The set has two entries: "Swim" with a card and "Empty" without one. It is stored with its
  // extension but asked for below as "UI/Cards".
  files.PutTextResource("UI/Cards.Tcrd", RsTypeOf<TutorialCardSet>::Descriptor(),
                        "TutorialCardSet{TutorialCards={Swim=TutorialCard{CardName=Swim;};Empty=;};}");
  EXPECT_EQ(rules->FindTutorialCard(Name::Intern("Swim")), nullptr) << "no set yet";
  rules->SetTutorialCards(GetTutorialCardSetRef("UI/Cards"));
  ASSERT_TRUE(rules->GetTutorialCards().IsValid());
  TutorialCard* found = rules->FindTutorialCard(Name::Intern("Swim"));
  ASSERT_NE(found, nullptr) << "the set loads when it is first asked";
  EXPECT_EQ(found->CardName, Name::Intern("Swim"));
  EXPECT_EQ(rules->FindTutorialCard(Name::Intern("Fly")), nullptr);
  EXPECT_EQ(rules->FindTutorialCard(Name::Intern("Empty")), nullptr) << "an entry without a card";
  rules->SetTutorialCards(RsRef<TutorialCardSet>());
  EXPECT_EQ(rules->FindTutorialCard(Name::Intern("Swim")), nullptr);
}

TEST_F(GameRulesTest, PauseAndResumeGoThroughTheSessionsGateway) {
  InputGateway* gateway = session->GetInputGateway();
  ASSERT_NE(gateway, nullptr);
  // Compared with the count at the start, since the match may already hold pauses of its own.
  // Pauses are counted, so two calls of Pause need two of Resume.
  const u32 before = gateway->GetPauseCount();
  rules->Pause();
  rules->Pause();
  EXPECT_EQ(gateway->GetPauseCount(), before + 2);
  rules->Resume();
  EXPECT_EQ(gateway->GetPauseCount(), before + 1);
  // Balances the second Pause, so the gateway goes into TearDown with the count it started with.
  rules->Resume();
}

// ---- The session's simulation hooks --------------------------------------------------

TEST_F(GameRulesTest, TheSimulationHooksAnswerTheCurrentRulesPlayersAndTickThem) {
  // The hooks are given the manager and not the rules, so each question goes to whatever rules are
  // current. That is why the same object can answer 0 players and null after DestroyRules below.
  SessionSimHooks hooks(*manager);
  rules->StartGame(setup);
  EXPECT_EQ(hooks.GetPlayerCount(), rules->GetPlayerSlotCount());
  EXPECT_EQ(hooks.GetPlayerEntity(0), rules->GetPlayerEntity(0));
  EXPECT_NE(hooks.GetPlayerEntity(0), nullptr);
  // An index past the last slot gives null, so callers need not check the count first.
  EXPECT_EQ(hooks.GetPlayerEntity(99), nullptr);
  EXPECT_EQ(hooks.GetNumHumanPlayers(), 1u);
  g_trace.clear();
  hooks.TickRules(0.5f);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"listener", "update 0.500000"}));

  session->DestroyRules();
  EXPECT_EQ(hooks.GetPlayerCount(), 0u);
  EXPECT_EQ(hooks.GetPlayerEntity(0), nullptr);
  hooks.TickRules(0.5f);  // nothing to tick
}
