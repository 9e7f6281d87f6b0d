// The rules' level load on a real level: the scene name read as its level
// data, the input streams, the clock, the log line and the particles left
// from before.
#include <gtest/gtest.h>

#include <string>

#include "core/log/log.h"
#include "game/session/game_rules.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lockstep/input_stream.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/support/log_capture.h"
#include "world/climate/climate_manager.h"
#include "world/level/level.h"
#include "world/level/level_data.h"

// The level fixture of the world tests, built into this executable too.
#include "tests/world/scope/scope_world_support.cpp"

namespace {

// Creates no players; the out pointer is set to null so that a caller never reads an unset one.
class LevelTestRules : public GameRules {
public:
  void SpawnPlayer(s32, const vec3&, const quat&, PlayerSetupData*, s32, u32, s32, s32, Entity*& out) override {
    out = nullptr;
  }
};

class GameRulesLevelTest : public scopetest::LevelWorldTest {
protected:
  void SetUp() override {
    LevelWorldTest::SetUp();
    MakeFolder("Scenes");
    // The load's line is a level-3 line of the game channel.
    m_gameLogLevel = Log::GetLevel(kLOGCHAN_Game);
    Log::SetLevel(kLOGCHAN_Game, 3);
  }
  // The channel's log level outlives the test, so the value saved in SetUp is put back.
  void TearDown() override {
    Log::SetLevel(kLOGCHAN_Game, m_gameLogLevel);
    LevelWorldTest::TearDown();
  }
  // Clears what a level load leaves in process-wide places: the input streams of worlds 0 to 3 and
  // the climate manager. Without this the next load could not show that it makes them itself.
  void OnLevelUnloaded() override {
    SimGamepadTable& pads = SimGamepadTable::Get();
    for (s32 world = 0; world < 4; ++world) pads.SetInputStream(world, nullptr);
    ClimateManager::Shutdown();
  }
  // A level without tiles stored under `name` and made known by that name.
  void PutLevel(const std::string& name) {
    // The file has to be there before its name is registered as a level data resource.
    PutFile(name, scopetest::StoredTextResource("LevelData{Tiling=kTTT_None;Scale=<512,1000,256>;}"));
    ASSERT_NE(CreateIndieFile(name.c_str(), RsTypeOf<LevelData>::Descriptor()), nullptr);
  }

  int m_gameLogLevel = 1;
};

}  // namespace

TEST_F(GameRulesLevelTest, ASceneNameLoadsItsLevelDataFromTheScenesFolderOrWithoutIt) {
  struct Case {
    const char* stored;
    const char* asked;
  };
  // The asked name ends in .dae and the stored one in .LevelData. Scenes\Isle.dae becomes
  // Scenes/Isle.LevelData and is found there; nothing is stored as Scenes/Cove.LevelData, so the
  // second case falls back to Cove.LevelData.
  const Case cases[] = {
      {"Scenes/Isle.LevelData", "Scenes\\Isle.dae"},
      {"Cove.LevelData", "Scenes/Cove.dae"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    PutLevel(c.stored);
    LevelTestRules rules;
    LogCapture log;
    ASSERT_TRUE(rules.LoadLevel(String(c.asked), false));
    auto* level = static_cast<Level*>(manager.GetLevel());
    ASSERT_NE(level, nullptr);
    // Comparing handles proves which stored file was loaded, not merely that some level is there.
    EXPECT_EQ(level->GetHandle().Handle(), ResolveResourceIdLocked(c.stored, RsTypeOf<LevelData>::Descriptor()));
    EXPECT_EQ(log.CountContaining("!201 Level loaded."), 1);
    SimGamepadTable& pads = SimGamepadTable::Get();
    // World 0 gets a gateway stream and worlds 1 to 3 realtime ones. The cast gives null for a
    // missing stream as well as for one of another type.
    EXPECT_NE(dynamic_cast<GatewayInputStream*>(pads.GetInputStream(0)), nullptr);
    for (s32 world = 1; world <= 3; ++world)
      EXPECT_NE(dynamic_cast<RealtimeInputStream*>(pads.GetInputStream(world)), nullptr) << world;
    ClimateManager* climate = ClimateManager::Get();
    ASSERT_NE(climate, nullptr) << "the first level load makes the climate manager";
    EXPECT_EQ(climate->GetTimeOfDay().hours, 10u);
    EXPECT_EQ(climate->GetTimeOfDay().minutes, 0u);
    manager.UnloadLevel();
    // Called by hand because the loop loads a second level within the same test.
    OnLevelUnloaded();
  }
}

TEST_F(GameRulesLevelTest, ARestoredLevelStartsThePlayerWhereTheLevelCheckpointSays) {
  PutLevel("Scenes/Glen.LevelData");
  LevelTestRules rules;
  // The text has two parts: a block naming the level, then the save record whose PlayerPosition
  // becomes the level's start. Passing true to the load asks for this restore.
  rules.SetLevelCheckpointText(String("{Level=Scenes/Glen.dae;}SaveGameData{PlayerPosition=<7,8,9>;}"));
  LogCapture quiet;
  ASSERT_TRUE(rules.LoadLevel(String("Scenes/Glen.dae"), true));
  auto* level = static_cast<Level*>(manager.GetLevel());
  ASSERT_NE(level, nullptr);
  EXPECT_FLOAT_EQ(level->GetStart().x, 7.0f);
  EXPECT_FLOAT_EQ(level->GetStart().y, 8.0f);
  EXPECT_FLOAT_EQ(level->GetStart().z, 9.0f);
}

TEST_F(GameRulesLevelTest, ALevelLoadStartsWithoutTheParticlesOfThePreviousLevel) {
  PutLevel("Scenes/Fen.LevelData");
  RegisterParticleSystemType();
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  ASSERT_NE(table, nullptr);
  // The record goes straight into the instance table, so no particle file has to be stored and
  // loaded.
  const RsRef<ParticleSystemData> data = RsRef<ParticleSystemData>::FromRow(
      table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(),
                                 new (MemNew(sizeof(ParticleSystemData), kMEMTAG_Particle)) ParticleSystemData()));
  ParticleManager* particles = ParticleManager::Create(nullptr, 0, 0);
  ASSERT_NE(particles, nullptr);
  // Kept as a handle, since a raw pointer could not be checked once the load has removed the
  // system.
  const PoolHandle left = particles->CreateSystem(data, mat4::Identity());
  ASSERT_NE(particles->Resolve(left), nullptr);
  LevelTestRules rules;
  LogCapture quiet;
  ASSERT_TRUE(rules.LoadLevel(String("Scenes/Fen.dae"), false));
  EXPECT_EQ(particles->Resolve(left), nullptr);
  EXPECT_EQ(particles->GetSystems().Count(), 0u);
  ParticleManager::Destroy();
  manager.UnloadLevel();
  OnLevelUnloaded();
}
