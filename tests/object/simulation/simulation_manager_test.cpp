/*
 * Drives the simulation manager frame by frame and checks which worlds step, how often, and what
 * becomes of their entities, levels and pending storage. The fixture installs a fake session and a
 * fake scene, creates the four worlds and sets the manager running, without which Tick steps
 * nothing. Tests change the fakes between ticks and compare step counts taken before and after.
 * Hooks and time factors are global state, so whoever changes them puts them back.
 */
#include "object/simulation/simulation_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "object/simulation/hooks/particle_time.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_demo.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/hooks/level_hooks.h"

namespace {

class FakeSession : public SessionHooks {
public:
  bool IsGamePaused() override { return paused; }
  // Input can be withheld from the game world alone. When the effects world and the arena stop as
  // well, that comes from the manager and not from their own input.
  bool IsInputReady(s32 world) override { return world != WORLD_Game || gameInput; }
  bool paused = false;
  bool gameInput = true;
};

class FakeScene : public SceneHooks {
public:
  bool IsRenderIdle() override { return idle; }
  // Keeps one entry per call, so the sizes of the vectors tell how many ticks handed time over.
  // The parameter hides the vector of the same name, hence the this-> below.
  void AddSimulatedTime(f32 seconds, f32 particleSeconds) override {
    this->seconds.push_back(seconds);
    this->particleSeconds.push_back(particleSeconds);
  }
  bool idle = false;
  std::vector<f32> seconds;
  std::vector<f32> particleSeconds;
};

class SimulationManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Inline tasks: these tests are about the clock, not the pool.
    SimWorld::SetGameWorldWorkerCount(0);
    SetSessionHooks(&session);
    SetSceneHooks(&scene);
    manager.Init();
    manager.CreateWorlds();
    manager.SetRunning(1);
  }
  void TearDown() override {
    // The manager goes first, while both fakes are still installed, so a hook called during the
    // shutdown reaches a living object.
    manager.Shutdown();
    SetSessionHooks(nullptr);
    SetSceneHooks(nullptr);
    SimWorld::SetGameWorldWorkerCount(2);
  }

  SimWorld* World(s32 type) { return manager.GetWorld(type); }
  // Steps per world (game, effects, debug, arena) over `frames` frames.
  std::vector<u32> Run(int frames, f32 dt) {
    // The step counters keep counting over the life of a world, so the result is the difference
    // from this snapshot.
    u32 before[4];
    for (s32 i = 0; i < 4; ++i) before[i] = World(i)->GetStepCount();
    for (int f = 0; f < frames; ++f) manager.Tick(dt);
    std::vector<u32> steps;
    for (s32 i = 0; i < 4; ++i) steps.push_back(World(i)->GetStepCount() - before[i]);
    return steps;
  }

  FakeSession session;
  FakeScene scene;
  LvSimulationManager manager;
};

TEST_F(SimulationManagerTest, CreatesFourWorldsIndexedByType) {
  ASSERT_EQ(manager.GetWorldCount(), 4u);
  for (s32 i = 0; i < 4; ++i) EXPECT_EQ(World(i)->GetWorldType(), WorldType(i));
  EXPECT_TRUE(manager.IsInitialised());
}

TEST_F(SimulationManagerTest, WhichWorldsStepDependsOnRunningPauseAndInput) {
  struct Case {
    const char* name;
    bool running;
    bool paused;
    bool gameInput;
    std::vector<u32> steps;  // game, effects, debug, arena over 3 frames of 1/30 s
  };
  // The cases share one manager, so each sets all three switches. A 1/30 s frame is worth one
  // step, which makes three frames give 3 in a world that may step and 0 in one that may not.
  const Case cases[] = {
      {"running", true, false, true, {3, 3, 3, 3}},
      {"not running: nothing, not even the debug world", false, false, true, {0, 0, 0, 0}},
      {"paused: only the debug world", true, true, true, {0, 0, 3, 0}},
      {"no game input: effects and arena wait too", true, false, false, {0, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.SetRunning(c.running ? 1 : 0);
    session.paused = c.paused;
    session.gameInput = c.gameInput;
    EXPECT_EQ(Run(3, 1.0f / 30), c.steps);
  }
}

TEST_F(SimulationManagerTest, TickCountsGameEffectsAndDebugStepsButNotTheArenas) {
  // 0.1 s would hold three steps of 1/30 s, but a world takes at most 2 per frame by default.
  // Game, effects and debug give 3 * 2 = 6; the arena's 2 are left out of the sum.
  u32 steps = manager.Tick(0.1f);
  EXPECT_EQ(steps, 6u);  // two steps each of game, effects, debug
  EXPECT_EQ(World(WORLD_Anvilworks)->GetStepCount(), 2u);
  EXPECT_EQ(manager.GetTotalSteps(), 6u);
}

TEST_F(SimulationManagerTest, TheSceneGetsTheSimulatedTimeOfTheGameSteps) {
  // The factor is global and is set back to 1 before the ASSERT, which could leave the test early.
  // Two game steps make 2/30 s, and half of that, 1/30 s, goes to the particles.
  ParticleTimeFactor = 0.5f;
  manager.Tick(0.1f);
  session.paused = true;
  manager.Tick(0.1f);  // no game step: nothing handed over
  ParticleTimeFactor = 1.0f;
  ASSERT_EQ(scene.seconds.size(), 1u);
  EXPECT_FLOAT_EQ(scene.seconds[0], 2.0f / 30);
  EXPECT_FLOAT_EQ(scene.particleSeconds[0], 1.0f / 30);
}

TEST_F(SimulationManagerTest, AnIdleRenderThreadStopsTheCatchUpOncePerFiveSteps) {
  scene.idle = true;
  std::vector<u32> gameSteps;
  std::vector<s32> countdowns;
  for (int frame = 0; frame < 5; ++frame) {
    gameSteps.push_back(Run(1, 0.1f)[0]);
    countdowns.push_back(manager.GetThrottleCountdown());
  }
  // 1 step (throttled, 5 to go), then 2 + 2, then the test is due again
  // after the fifth step and stops the frame after its second step.
  EXPECT_EQ(gameSteps, (std::vector<u32>{1, 2, 2, 2, 2}));
  // Each step takes one off the countdown: 5 - 2 = 3, then 3 - 2 = 1. The fourth frame uses up the
  // rest and starts again at 5, and the fifth frame brings that to 3.
  EXPECT_EQ(countdowns, (std::vector<s32>{5, 3, 1, 5, 3}));
}

TEST_F(SimulationManagerTest, ATimeScaleOfTwoOrMoreIsNeverThrottled) {
  scene.idle = true;
  World(WORLD_Game)->RequestTimeMultiplier(2.0f);
  // The first step applies the multiplier; from then on 0.1 s frames stand
  // for 0.2 s of game time and are stepped through.
  EXPECT_EQ(Run(1, 0.1f)[WORLD_Game], 3u);
  EXPECT_EQ(Run(1, 0.1f)[WORLD_Game], 6u);
  // An idle render thread would have started a countdown at 5, as in the test above; 0 shows that
  // it was not heeded at this time scale. The 6 steps are 0.1 s * 2 divided by 1/30 s.
  EXPECT_EQ(manager.GetThrottleCountdown(), 0);
}

TEST_F(SimulationManagerTest, AStoppedTimeScaleLeavesTheEffectsAndArenaClocksUsableAndTheyResume) {
  // A scale of 0 makes the step length 0, and dividing by that would give infinity or NaN. An
  // accumulator that is NaN fails every ordered comparison, so the clock could not start again
  // once the scale returns to 1.
  for (s32 i : {WORLD_Game, WORLD_FX, WORLD_Anvilworks}) World(i)->RequestStepScale(0.0f);
  Run(5, 1.0f / 30);
  for (s32 i : {WORLD_FX, WORLD_Anvilworks}) {
    EXPECT_TRUE(std::isfinite(World(i)->GetAccumulator()));
    EXPECT_EQ(World(i)->GetSimulatedTime(), 0.0);
  }
  for (s32 i : {WORLD_Game, WORLD_FX, WORLD_Anvilworks}) World(i)->RequestStepScale(1.0f);
  std::vector<u32> steps = Run(4, 1.0f / 30);
  // One of the four frames may pass without a step while the new scale takes hold.
  EXPECT_GE(steps[WORLD_FX], 3u);
  EXPECT_GE(steps[WORLD_Anvilworks], 3u);
  EXPECT_GT(World(WORLD_FX)->GetSimulatedTime(), 0.0);
}

TEST_F(SimulationManagerTest, FindEntityByNameTakesTheFirstWorldWithALiveEntity) {
  Domain* domain = GetKnownDomain(kKD_Player);
  Name name = Name::Intern("SimMgrTestTarget", kNAME_Copy);
  Entity* inDebug = Entity::Create(name, World(WORLD_Debug), domain);
  // The lookup goes by the name given here. The worlds are searched game first, then effects, then
  // debug, whatever the order in which the entities were made.
  inDebug->SetName(name);
  Entity* inEffects = Entity::Create(name, World(WORLD_FX), domain);
  inEffects->SetName(name);
  EXPECT_EQ(manager.FindEntityByName(name), inEffects);

  Entity* inGame = Entity::Create(name, World(WORLD_Game), domain);
  inGame->SetName(name);
  EXPECT_EQ(manager.FindEntityByName(name), inGame);
  inGame->QueueDelete();
  // QueueDelete just queues the entity; the flush deletes it, after which the search falls through
  // to the effects world.
  World(WORLD_Game)->FlushDeletions();
  EXPECT_EQ(manager.FindEntityByName(name), inEffects);
  EXPECT_EQ(manager.FindEntityByName(Name::Intern("SimMgrTestNobody", kNAME_Copy)), nullptr);
}

TEST_F(SimulationManagerTest, ResetShutsDownAndDeletesTheWorldsAndStopsTheMatch) {
  EntityRef ref = EntityRef::FromEntity(Entity::Create(Name::Intern("X", kNAME_Copy), World(WORLD_Game),
                                                       GetKnownDomain(kKD_Terrain)));
  manager.Reset();
  EXPECT_EQ(manager.GetWorldCount(), 0u);
  EXPECT_FALSE(manager.IsRunning());
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(manager.Tick(1.0f / 30), 0u);
}

TEST_F(SimulationManagerTest, ResetDeletesSameNamedEntitiesOfADomainItLeavesAlone) {
  // A mission's domain is not among those Reset empties: its members go
  // with their world. The second rename takes the name entry over.
  Domain* mission = new Domain(Name::Intern("SimMgrTestMission", kNAME_Copy));
  Name twin = Name::Intern("SimMgrTestTwin", kNAME_Copy);
  Entity* first = Entity::Create(Name::Intern("X", kNAME_Copy), World(WORLD_Game), mission);
  Entity* second = Entity::Create(Name::Intern("X", kNAME_Copy), World(WORLD_Game), mission);
  first->SetName(twin);
  second->SetName(twin);
  EntityRef firstRef = EntityRef::FromEntity(first);
  EntityRef secondRef = EntityRef::FromEntity(second);
  manager.Reset();
  // The name entry leads to the second entity, so a deletion that went by names alone would miss
  // this one.
  EXPECT_EQ(firstRef.Get(), nullptr);
  EXPECT_EQ(secondRef.Get(), nullptr);
  // Deleting the domain queues whatever members it still has in their
  // worlds, which are gone.
  delete mission;
}

TEST_F(SimulationManagerTest, PendingStorageIsReleasedExceptDuringTheGamePhysicsStep) {
  struct SteppingPhysics : PhysicsHooks {
    bool IsStepping(PhysicsWorld*) override { return stepping; }
    bool stepping = true;
  } physics;
  // Lends its address as a physics world and is never read as one.
  static int fakePhysicsWorld;
  // A game world with a physics world that reports being inside its step.
  manager.Reset();
  SetPhysicsHooks(&physics);
  // The world is not deleted in this test: Reset deletes the worlds the manager holds. A world
  // added by hand also needs its own Init call.
  manager.AddWorld(new SimWorld(WORLD_Game, reinterpret_cast<PhysicsWorld*>(&fakePhysicsWorld)));
  manager.GetWorld(WORLD_Game)->Init();
  manager.SetRunning(1);
  manager.AddPending(&fakePhysicsWorld);
  manager.FlushPending();
  EXPECT_EQ(manager.GetPendingCount(), 1u);
  physics.stepping = false;
  manager.FlushPending();
  EXPECT_EQ(manager.GetPendingCount(), 0u);
  // Comes before the hooks are removed, so the fake still answers for the made-up physics pointer
  // while the world is deleted.
  manager.Reset();
  SetPhysicsHooks(nullptr);
}

TEST_F(SimulationManagerTest, LevelsAreMadeAndUnloadedThroughTheWorldSubsystem) {
  EXPECT_FALSE(manager.LoadLevel(nullptr, nullptr));  // no world subsystem yet
  EXPECT_EQ(manager.GetLevel(), nullptr);

  struct Levels : LevelHooks {
    RTTIObject* CreateLevel() override { return new RTTIObject(); }
    bool LoadLevel(const void*, RTTIObject* level, void*) override {
      loaded = level;
      return true;
    }
    void UnloadLevel(RTTIObject* level) override { unloaded = level; }
    RTTIObject* loaded = nullptr;
    RTTIObject* unloaded = nullptr;
  } levels;
  SetLevelHooks(&levels);
  EXPECT_TRUE(manager.LoadLevel(nullptr, nullptr));
  RTTIObject* level = manager.GetLevel();
  EXPECT_EQ(levels.loaded, level);
  manager.UnloadLevel();
  // Compares addresses and does not touch the object, which may be gone after the unload.
  EXPECT_EQ(levels.unloaded, level);
  EXPECT_EQ(manager.GetLevel(), nullptr);
  SetLevelHooks(nullptr);
}

TEST(SimulationRun, TheProgramsRunStepsEveryWorldOncePerFrame) {
  // No fixture is used, as the run sets up the global manager itself and leaves it without worlds.
  // One step per frame of 1/30 s gives 30 in each entry of result.steps.
  SimulationRunResult result{};
  RunSimulationFrames(30, 1.0f / 30, &result, nullptr);
  EXPECT_EQ(result.frames, 30u);
  for (u32 steps : result.steps) EXPECT_EQ(steps, 30u);
  EXPECT_EQ(SimulationManager::Get()->GetWorldCount(), 0u);
  EXPECT_FALSE(SimulationManager::Get()->IsInitialised());
}

}  // namespace
