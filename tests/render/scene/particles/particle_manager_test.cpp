/*
 * Checks the manager that owns running particle systems: handles, batching of updates into worker
 * jobs, and removal of finished systems. Tick updates busy systems and parks quiet ones,
 * TickReleased updates the released and simulation-ticked ones, and TickIdle updates the parked
 * ones without waiting, so WaitForJobs must run before their results are read. PostUpdate destroys
 * finished systems, moves the rest towards sorted order and merges bounds along chains. Fixture
 * systems share one global record, and tests that alter it afterwards set it back to a default
 * one.
 */
#include "render/scene/particles/particle_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/threads/worker_pool.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/vertex_stream.h"
#include "render/scene/scene_graph.h"
#include "render/scene/visual_type.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// The resource table only refers to this record, so it has static duration and outlives the tables
// built around it.
ParticleSystemData g_loaded;

// Gives each test a fresh manager on a small worker pool, with one loaded record to create systems
// from. Make returns systems that are ready for the next Tick.
class ParticleManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // One loaded record in a resource table of the test's own.
    RegisterParticleSystemType();
    // Runs until stopped, emits nothing, wakes every pass.
    g_loaded.DurationType = kDURATION_Infinite;
    g_loaded.Duration = 1.0f;
    table = std::make_unique<Rs_InstanceMgr>();
    kData = RsRef<ParticleSystemData>::FromRow(
        table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &g_loaded));
    // The test's own reference: the record is not the table's to free
    // when the last system lets go of it.
    kData.AddRef();
    pool = new ThreadPool(2, nullptr, nullptr, nullptr, "Render", 5, 3);
    manager = ParticleManager::Create(pool, 4, 1);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The manager goes first, because it schedules work on the pool and its systems use the record
    // in the table. The pool is shut down before it is deleted.
    ParticleManager::Destroy();
    pool->Shutdown();
    delete pool;
    table.reset();
  }
  // Creates a system and forces it into the emitting state with sleeping forbidden, so that Tick
  // neither skips nor parks it. Returns null if the handle does not resolve, and passes the handle
  // out when the caller asks for it.
  ParticleSystemInstance* Make(PoolHandle* handle = nullptr) {
    const PoolHandle made = manager->CreateSystem(kData, mat4::Identity());
    if (handle != nullptr) *handle = made;
    ParticleSystemInstance* system = manager->Resolve(made);
    if (system != nullptr) {
      system->State = kPSS_Emitting;
      system->Flags &= ~ParticleSystemInstance::kFlagMaySleep;
    }
    return system;
  }

  ThreadPool* pool = nullptr;
  ParticleManager* manager = nullptr;
  std::unique_ptr<Rs_InstanceMgr> table;
  RsRef<ParticleSystemData> kData;
};

// The passes that reached a system's pre-update, each adding its step to
// its running time.
u32 Updates(const ParticleSystemInstance* system, f32 dt) { return u32(std::lround(system->TotalTime / dt)); }

// Parked: may sleep and its transform has not moved since its last update.
void Quieten(ParticleSystemInstance* system) {
  system->Flags |= ParticleSystemInstance::kFlagMaySleep;
  system->UpdatedTransformVersion = u32(system->TransformVersion);
}

// Copies the job sizes of the last pass into a vector, so that their number, order and values are
// compared at once.
std::vector<u32> Jobs(const ParticleManager& manager) {
  return std::vector<u32>(manager.GetLastJobSizes().begin(), manager.GetLastJobSizes().end());
}

}  // namespace

TEST_F(ParticleManagerTest, FiftySystemsInOnePassMakeJobsThatGrowByFour) {
  std::vector<ParticleSystemInstance*> systems;
  for (u32 i = 0; i < 50; ++i) systems.push_back(Make());
  manager->Tick(0.25f);
  // 4 + 8 + 12 + 16 = 40 systems fill the growing jobs, and the last job takes the remaining 10.
  EXPECT_EQ(Jobs(*manager), (std::vector<u32>{4, 8, 12, 16, 10}));
  for (ParticleSystemInstance* system : systems) EXPECT_EQ(Updates(system, 0.25f), 1u);
  EXPECT_FLOAT_EQ(manager->GetLastTimeStep(), 0.25f);
  // Systems that need no update this step (stopped with no particles)
  // are left out of the jobs.
  for (u32 i = 0; i < 46; ++i) systems[i]->PendingState = kPSS_Stopped;
  manager->Tick(0.25f);
  // 50 - 46 leaves four systems to update, which fit into the first job.
  EXPECT_EQ(Jobs(*manager), (std::vector<u32>{4}));
  // 200 systems: the jobs stop growing at 20.
  for (u32 i = 0; i < 150; ++i) Make();
  // The stopped systems are started again, so all 50 + 150 = 200 take part.
  for (ParticleSystemInstance* system : systems) system->PendingState = kPSS_Emitting;
  manager->Tick(0.25f);
  // The first four jobs take 40 systems and eight jobs of 20 take the other 160.
  EXPECT_EQ(Jobs(*manager), (std::vector<u32>{4, 8, 12, 16, 20, 20, 20, 20, 20, 20, 20, 20}));
}

TEST_F(ParticleManagerTest, StartUpFillsTheRandomTableTheBackEndValuesAndTheTaskBlocks) {
  const f32* table = manager->GetRandomRing();
  ASSERT_NE(table, nullptr);
  f32 lowest = 1.0f, highest = 0.0f;
  for (u32 i = 0; i < ParticleManager::kRandomTableSize; ++i) {
    lowest = std::min(lowest, table[i]);
    highest = std::max(highest, table[i]);
  }
  EXPECT_GE(lowest, 0.0f);
  EXPECT_LT(highest, 1.0f);
  // Values close to both ends show that the table was really filled across its range; a table of
  // zeros would pass the two checks above.
  EXPECT_GT(highest, 0.99f);
  EXPECT_LT(lowest, 0.01f);
  EXPECT_EQ(g_particleMipShift, 1);
  EXPECT_EQ(g_particleMipVector[0], 2.0f);
  EXPECT_EQ(g_particleMipVector[1], 0.125f);
  EXPECT_EQ(g_particleMipVector[2], 0.0f);
  EXPECT_EQ(g_particleMipVector[3], 0.0f);
  // The back end's own table: 136 values in [-1, 1), both halves used.
  const f32* backEnd = GetParticleRandomTable().values;
  bool negative = false, positive = false;
  for (u32 i = 0; i < ParticleRandomTable::kSize; ++i) {
    EXPECT_GE(backEnd[i], -1.0f) << i;
    EXPECT_LT(backEnd[i], 1.0f) << i;
    negative = negative || backEnd[i] < 0.0f;
    positive = positive || backEnd[i] > 0.0f;
  }
  EXPECT_TRUE(negative && positive);
  EXPECT_EQ(manager->GetTaskBlocks().BlockCount(), 100);
  // The noise generator starts from 12345.
  EXPECT_EQ(manager->GetNoise().GetStartValue(), 12345);
  // Without a graphics manager there are no vertex streams.
  EXPECT_EQ(manager->GetQuadStream(), nullptr);
}

// The output is scaled by 2^-32, so 0x80000000 gives 0.5. Floats near 1 have only 24 significant
// bits, so the largest outputs would round up to exactly 1 and leave the half-open range. They are
// held at the largest float below 1.
TEST(ParticleRandom, AGeneratorOutputBecomesAUnitValueThatStaysBelowOne) {
  struct Case {
    u32 output;
    f32 unit;
  };
  const Case cases[] = {
      {0u, 0.0f},
      {0x80000000u, 0.5f},
      {0x40000000u, 0.25f},
      {0xFFFFFF00u, 0.99999994f},  // 1 - 2^-24 exactly
      {0xFFFFFF80u, 0.99999994f},  // rounds up to 1 unclamped
      {0xFFFFFFFFu, 0.99999994f},
  };
  // An exact comparison is intended, since a tolerance would hide a result of 1.
  for (const Case& c : cases) EXPECT_EQ(Particles::UnitBelowOne(c.output), c.unit) << c.output;
}

TEST_F(ParticleManagerTest, AReleasedSystemIsUpdatedByTheRulesTickUntilItFinishes) {
  PoolHandle handle;
  ParticleSystemInstance* system = Make(&handle);
  ParticleSystemInstance* other = Make();
  manager->ReleaseSystem(handle);
  // Releasing the same handle twice must not list the system twice, or it would be updated twice
  // in one pass.
  manager->ReleaseSystem(handle);
  ASSERT_EQ(manager->GetReleased().Count(), 1u);
  manager->Tick(0.1f);
  // The ordinary pass skips a released system, and TickReleased below leaves the ordinary one
  // alone.
  EXPECT_EQ(Updates(system, 0.1f), 0u);
  EXPECT_EQ(Updates(other, 0.1f), 1u);
  manager->TickReleased(0.1f);
  EXPECT_EQ(Updates(system, 0.1f), 1u);
  EXPECT_EQ(Updates(other, 0.1f), 1u);
  // A killed one is released by its next pre-update and stays until the
  // next simulation tick destroys it.
  system->PendingState = kPSS_Kill;
  manager->TickReleased(0.1f);
  EXPECT_EQ(system->State, kPSS_Released);
  // The handle still resolves after the release, because destruction is left to the following
  // Tick.
  EXPECT_EQ(manager->Resolve(handle), system);
  manager->Tick(0.1f);
  EXPECT_EQ(manager->Resolve(handle), nullptr);
  EXPECT_EQ(manager->GetReleased().Count(), 0u);
  EXPECT_EQ(manager->GetSystems().Count(), 1u);
}

TEST_F(ParticleManagerTest, HandlesGoStaleWithTheirSystemAndAnInvalidReferenceGivesTheNullHandle) {
  PoolHandle first;
  ParticleSystemInstance* system = Make(&first);
  system->Release();
  // Release only marks the system as finished; the slot becomes free here.
  manager->PostUpdate();
  PoolHandle second;
  Make(&second);
  EXPECT_EQ(second.index, first.index);  // the slot is reused
  // Both handles have the same index, so only the generation can tell the old system from the new
  // one.
  EXPECT_EQ(manager->Resolve(first), nullptr);
  EXPECT_NE(manager->Resolve(second), nullptr);
  manager->ReleaseSystem(first);  // stale: nothing happens
  EXPECT_EQ(manager->GetReleased().Count(), 0u);

  // Without a valid record no slot is taken, and the result is recognisable by its null pool and
  // by -1 in both numbers.
  const PoolHandle none = manager->CreateSystem(RsRef<ParticleSystemData>(), mat4::Identity());
  EXPECT_EQ(none.pool, nullptr);
  EXPECT_EQ(none.index, -1);
  EXPECT_EQ(none.generation, -1);
}

TEST_F(ParticleManagerTest, PostUpdateRemovesFinishedSystemsBubblesSortKeysAndBoundsChains) {
  ParticleSystemInstance* a = Make();
  ParticleSystemInstance* b = Make();
  ParticleSystemInstance* c = Make();
  ParticleSystemInstance* d = Make();
  a->orderKey = 1;
  b->orderKey = 5;
  c->orderKey = 3;
  d->orderKey = 9;
  manager->PostUpdate();
  // One bubble step per system and tick: the smallest key sinks all the
  // way, larger ones rise one place.
  std::vector<ParticleSystemInstance*> order(manager->GetSystems().begin(), manager->GetSystems().end());
  // Keys start as 1, 5, 3, 9 and sort downwards. The first pass swaps key 1 with each neighbour in
  // turn, giving 5, 3, 9, 1. The second swaps 3 and 9, giving 5, 9, 3, 1.
  EXPECT_EQ(order, (std::vector<ParticleSystemInstance*>{b, c, d, a}));
  manager->PostUpdate();
  order.assign(manager->GetSystems().begin(), manager->GetSystems().end());
  EXPECT_EQ(order, (std::vector<ParticleSystemInstance*>{b, d, c, a}));

  // A chain's drawable members share their union; an undrawn one adds
  // nothing to it.
  a->PublishedBounds = Box3(vec3(0, 0, 0), vec3(1, 1, 1));
  c->PublishedBounds = Box3(vec3(5, 5, 5), vec3(6, 6, 6));
  d->PublishedBounds = Box3(vec3(-50, -50, -50), vec3(-40, -40, -40));
  // Out of range means not drawn: d's box around -50 must stay out of the union, although d still
  // receives the result.
  d->Flags |= ParticleSystemInstance::kFlagOutOfRange;
  manager->LinkSystems(a, c);
  manager->LinkSystems(c, d);
  manager->PostUpdate();
  // The union of 0 to 1 and 5 to 6 is 0 to 6, and the three members must all publish it.
  for (ParticleSystemInstance* member : {a, c, d}) {
    EXPECT_EQ(member->PublishedBounds.min.x, 0.0f);
    EXPECT_EQ(member->PublishedBounds.max.z, 6.0f);
  }

  // A finished member leaves its chain whole.
  c->Release();
  manager->PostUpdate();
  EXPECT_EQ(manager->GetSystems().Count(), 3u);
  // The neighbours of the removed system have to be joined in both directions, or a later walk
  // along the chain would reach a destroyed member.
  EXPECT_EQ(a->next, d);
  EXPECT_EQ(d->previous, a);
}

// Uses one system of each kind, released, quiet and busy, so that the update counts reveal which
// manager pass a hook led to.
TEST_F(ParticleManagerTest, TheSceneGraphsHooksRouteTheSimulatedTimeTheRulesAndTheWorldsPasses) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  PoolHandle handle;
  ParticleSystemInstance* released = Make(&handle);
  manager->ReleaseSystem(handle);
  ParticleSystemInstance* quiet = Make();
  Quieten(quiet);
  ParticleSystemInstance* busy = Make();
  SceneHooks& hooks = GetSceneHooks();
  // Leads to the ordinary pass. It updates the busy system and parks the quiet one, which the
  // unwaited passes further down rely on.
  hooks.AddSimulatedTime(0.0f, 0.1f);
  EXPECT_EQ(Updates(busy, 0.1f), 1u);
  EXPECT_EQ(Updates(released, 0.1f), 0u);
  EXPECT_EQ(Updates(quiet, 0.1f), 0u);
  // With true the released systems are updated, and the result can be read straight away.
  hooks.ScheduleParticleUpdates(0.1f, true);
  EXPECT_EQ(Updates(released, 0.1f), 1u);
  EXPECT_EQ(Updates(busy, 0.1f), 1u);
  hooks.ScheduleParticleUpdates(0.1f, false);
  hooks.ScheduleParticleUpdates(0.1f, false);  // the first pass is waited for
  // The second unwaited pass may still be running, so its jobs have to end before the times are
  // read.
  manager->WaitForJobs();
  EXPECT_EQ(Updates(quiet, 0.1f), 2u);
  EXPECT_EQ(Updates(busy, 0.1f), 1u);
  DestroySceneGraph();
}

TEST_F(ParticleManagerTest, QuietSystemsAreParkedAndUpdatedByTheWorldsUnwaitedPass) {
  ParticleSystemInstance* quiet = Make();
  Quieten(quiet);
  ParticleSystemInstance* busy = Make();
  manager->Tick(0.1f);
  EXPECT_EQ(Updates(quiet, 0.1f), 0u);
  EXPECT_EQ(Updates(busy, 0.1f), 1u);
  // Tick moved the quiet system to the idle list instead of updating it.
  ASSERT_EQ(manager->GetIdle().Count(), 1u);
  manager->TickIdle(0.1f);
  manager->WaitForJobs();
  EXPECT_EQ(Updates(quiet, 0.1f), 1u);
  // Clear has to empty the idle list along with the systems, or it would keep pointers to systems
  // that are gone.
  manager->Clear();
  EXPECT_EQ(manager->GetSystems().Count(), 0u);
  EXPECT_EQ(manager->GetIdle().Count(), 0u);
}

namespace {

// A host whose Sleep returns at once, so that waiting costs the test no time.
struct NullHost : GraphicsHost {
  void Sleep(u32) override {}
};

}  // namespace

TEST(ParticleManagerStreams, WithAGraphicsManagerTheTwoParticleStreamsAreMade) {
  NullHost host;
  gfx::NullConfig config;
  GraphicsWindowDesc window;
  // The host and the null device are chosen before the graphics manager is created, because
  // creation uses them.
  SetGraphicsHost(&host);
  gfx::UseNullApi(config);
  s32 w = 320, h = 200;
  ASSERT_NE(GraphicsManager::Create(&w, &h, 0, &window), nullptr);
  // Created without a worker pool: the streams depend only on the graphics manager being there.
  ParticleManager* manager = ParticleManager::Create(nullptr, 0, 0);
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->GetQuadStream(), nullptr);
  ASSERT_NE(manager->GetSpriteStream(), nullptr);
  EXPECT_EQ(manager->GetQuadStream()->VertexCount(), 100000u);
  EXPECT_EQ(manager->GetQuadStream()->Format(), 12);
  EXPECT_EQ(manager->GetSpriteStream()->VertexCount(), 50000u);
  EXPECT_EQ(manager->GetSpriteStream()->Format(), 13);
  EXPECT_EQ(manager->GetQuadStream()->Kind(), u32(kVB_Dynamic));
  // The particle manager holds streams made with the graphics manager, so it is destroyed first.
  // The host pointer is cleared afterwards because the host is a local variable.
  ParticleManager::Destroy();
  DestroyGraphicsManager();
  SetGraphicsHost(nullptr);
  gfx::SetApiFactory(nullptr);
}

TEST_F(ParticleManagerTest, TheCollisionTilesFollowThePlayersTileAtTheNextPass) {
  // No player tile yet: nothing is filled.
  manager->Tick(0.1f);
  EXPECT_EQ(manager->GetTileTableRefreshes(), 0u);
  EXPECT_EQ(Particles::GetTileTable().Count(), 0u);
  manager->SetPlayerTile(3, -2, 1);
  manager->Tick(0.1f);
  EXPECT_EQ(manager->GetTileTableRefreshes(), 1u);
  const Array<Particles::CollisionTile>& tiles = Particles::GetTileTable();
  // A radius of 1 around column 3 and row -2 gives 3 * 3 = 9 tiles, columns 2 to 4 and rows -3 to
  // -1. Entries 0, 4 and 8 are the first corner, the centre and the last corner.
  ASSERT_EQ(tiles.Count(), 9u);
  EXPECT_EQ(tiles[0].column, 2);
  EXPECT_EQ(tiles[0].row, -3);
  EXPECT_EQ(tiles[4].column, 3);
  EXPECT_EQ(tiles[4].row, -2);
  EXPECT_EQ(tiles[8].column, 4);
  EXPECT_EQ(tiles[8].row, -1);
  // The same tile again refreshes nothing; a radius of 0 is the tile alone.
  manager->Tick(0.1f);
  EXPECT_EQ(manager->GetTileTableRefreshes(), 1u);
  // Both the position and the radius change here, which makes the next pass fill the table again.
  manager->SetPlayerTile(0, 0, 0);
  manager->Tick(0.1f);
  EXPECT_EQ(manager->GetTileTableRefreshes(), 2u);
  EXPECT_EQ(Particles::GetTileTable().Count(), 1u);
}

TEST_F(ParticleManagerTest, EmittingSystemsAreUpdatedOnTheTwoWorkersAndStayWithinCapacity) {
  // 200 particles a second living 0.5 s, a little noise and a goal: every
  // part of the update runs on the workers.
  g_loaded.ParticleRate.SetLinear(200.0f, 200.0f, 0.0f, 0.0f);
  g_loaded.ParticleLifetime.SetLinear(0.5f, 0.5f, 0.1f, 0.1f);
  g_loaded.InitialSpeed.SetLinear(1.0f, 1.0f, 0.5f, 0.5f);
  g_loaded.ScaleX.SetLinear(0.1f, 0.2f, 0.0f, 0.0f);
  g_loaded.ScaleY.SetLinear(1.0f, 1.0f, 0.0f, 0.0f);
  g_loaded.NoiseMagnitude.SetLinear(0.5f, 0.5f, 0.0f, 0.0f);
  // Has to follow the curve changes, so that the derived values match them, and comes before any
  // system is made from the record.
  g_loaded.DeriveValues();
  std::vector<ParticleSystemInstance*> systems;
  for (u32 i = 0; i < 40; ++i) systems.push_back(Make());
  // Twenty steps of 1/30 s make about 0.67 s, longer than the 0.5 s lifetime, so particles are
  // dying as well as being born. At 200 a second roughly 100 should be alive, well above the 50
  // required.
  for (u32 pass = 0; pass < 20; ++pass) manager->Tick(1.0f / 30.0f);
  for (ParticleSystemInstance* system : systems) {
    EXPECT_GT(system->LiveCount, 50u);
    EXPECT_LT(system->LiveCount, system->Capacity);
    EXPECT_GE(system->PeakLiveCount, system->LiveCount);
    EXPECT_EQ(system->Due, 0u);
    EXPECT_LE(system->PublishedBounds.min.y, system->PublishedBounds.max.y);
  }
  // SetUp assigns only the duration fields, so curves left in the shared record would carry over
  // into later tests.
  g_loaded = ParticleSystemData();
}

TEST_F(ParticleManagerTest, SystemsWithNegativeCullRangesFadeAsTheParticleVisualTypeDoes) {
  // The fade defaults are global, so they are saved here and put back at the end.
  const ParticleFadeDefaults saved = GetParticleFadeDefaults();
  VisualTypeDefinitions types;
  types.VisualTypeDefs[kVT_ParticleSystem].DistanceCullingRange = vec2(100.0f, 140.0f);
  types.VisualTypeDefs[kVT_ParticleSystem].DiagonalCullingRange = vec2(0.004f, 0.002f);
  SetVisualTypeDefinitions(&types);
  // The defaults are taken from the visual type definitions when a manager is created, so the
  // fixture's manager has to be replaced after they are set.
  ParticleManager::Destroy();
  manager = ParticleManager::Create(pool, 4, 1);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(GetParticleFadeDefaults().distance, vec2(100.0f, 140.0f));
  EXPECT_EQ(GetParticleFadeDefaults().size, vec2(0.004f, 0.002f));
  // A negative value selects the default for that number alone: the start falls back to 100, while
  // the end keeps the record's own 60.
  g_loaded.DistanceCull = vec2(-1.0f, 60.0f);
  ParticleSystemInstance* system = Make();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->DistanceFadeStart, 100.0f);
  EXPECT_EQ(system->DistanceFadeEnd, 60.0f);
  EXPECT_EQ(system->SizeFadeStart, 0.004f);
  EXPECT_EQ(system->SizeFadeEnd, 0.002f);
  g_loaded = ParticleSystemData();
  // The definitions are a local variable, so the global pointer to them is cleared before the test
  // returns.
  SetVisualTypeDefinitions(nullptr);
  SetParticleFadeDefaults(saved);
}

TEST_F(ParticleManagerTest, SimulationTickedSystemsAdvanceWithTheRulesStepNotTheParticleClock) {
  PoolHandle handle;
  ParticleSystemInstance* ticked = Make(&handle);
  ParticleSystemInstance* clocked = Make();
  ASSERT_NE(ticked, nullptr);
  manager->SetSimTicked(handle);
  manager->SetSimTicked(handle);
  ASSERT_EQ(manager->GetSimTicked().Count(), 1u) << "listed once";
  manager->Tick(0.25f);
  // A simulation-ticked system is left out of the ordinary pass; otherwise it would advance twice,
  // once by each clock.
  EXPECT_EQ(Updates(ticked, 0.25f), 0u);
  EXPECT_EQ(Updates(clocked, 0.25f), 1u);
  manager->TickReleased(0.25f);
  EXPECT_EQ(Updates(ticked, 0.25f), 1u);
  EXPECT_EQ(Updates(clocked, 0.25f), 1u);
  // A finished system leaves the list with its slot.
  ticked->PendingState = kPSS_Kill;
  // This pass only marks the killed system as finished. The Tick after it destroys the system,
  // removes it from the list and makes its handle stale.
  manager->TickReleased(0.25f);
  manager->Tick(0.25f);
  EXPECT_EQ(manager->GetSimTicked().Count(), 0u);
  EXPECT_EQ(manager->Resolve(handle), nullptr);
}
