// Obstacle avoidance steering of 256 agents, each with the 16 nearest of a
// 16 x 16 grid of walking agents as its neighbours, in the world's batches
// of nine on a worker pool of 2 and of 8 workers, against Detour's
// dtObstacleAvoidanceQuery (DetourCrowd's adaptive sampling) steering the
// same agents among the same neighbours one after another (built only with
// DetourCrowd). Goal: within 2x per agent, and the cost per agent does not
// grow from 2 to 8 workers. The counter "per_agent" gives the wall time of
// one agent's steering.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/random/random.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"

#if KW_BENCH_DETOUR_CROWD
#include <DetourObstacleAvoidance.h>
#endif

namespace {

constexpr u32 kSide = 16;
constexpr u32 kAgents = kSide * kSide;
constexpr u32 kNeighbours = 16;
constexpr f32 kSpacing = 1.5f;
constexpr f32 kRadius = 0.4f;
constexpr f32 kSpeed = 2.0f;

struct Agent {
  vec3 position;
  vec3 velocity;
  vec3 desired;
  u32 neighbours[kNeighbours];
};

// The grid's agents walking in seeded directions, each with its 16 nearest
// others.
std::vector<Agent> MakeCrowd() {
  Random random;
  random.Init(87);
  std::vector<Agent> crowd(kAgents);
  for (u32 i = 0; i < kAgents; ++i) {
    Agent& a = crowd[i];
    a.position = vec3(f32(i % kSide) * kSpacing + random.NextInRange(-0.3f, 0.3f), 0.0f,
                      f32(i / kSide) * kSpacing + random.NextInRange(-0.3f, 0.3f));
    const f32 angle = random.NextInRange(0.0f, 6.2831853f);
    a.desired = vec3(std::sin(angle), 0.0f, std::cos(angle));
    a.velocity = a.desired * (kSpeed * 0.8f);
  }
  for (u32 i = 0; i < kAgents; ++i) {
    std::vector<std::pair<f32, u32>> order;
    for (u32 j = 0; j < kAgents; ++j)
      if (j != i) order.emplace_back((crowd[j].position - crowd[i].position).LengthSquared(), j);
    std::partial_sort(order.begin(), order.begin() + kNeighbours, order.end());
    for (u32 k = 0; k < kNeighbours; ++k) crowd[i].neighbours[k] = order[k].second;
  }
  return crowd;
}

// A world whose agents are bare physics components (their own transform)
// with obstacle avoidance and hand-made neighbour lists that are never
// rebuilt.
struct AvoidanceWorld {
  std::unique_ptr<SimWorld> world;
  std::vector<CoObstacleAvoidance*> agents;
  std::vector<Agent> crowd = MakeCrowd();

  AvoidanceWorld() {
    InstallPhysicsHooks();
    world = std::make_unique<SimWorld>(WORLD_Game, new PhysicsWorld(vec3(-100, -50, -100), vec3(100, 50, 100), 0));
    world->Init();
    std::vector<Entity*> entities;
    for (const Agent& a : crowd) {
      auto* entity = new Entity();
      entity->SetWorld(world.get());
      auto* physics = new CoPhysics();
      physics->SetWorldPosition(a.position);
      physics->SetVelocity(a.velocity);
      entity->AddComponent(physics);
      auto* avoidance = new CoObstacleAvoidance();
      entity->AddComponent(avoidance);
      // Far beyond the run: the hand-made lists stay.
      avoidance->NextNeighbourRefresh = 1u << 30;
      entities.push_back(entity);
      agents.push_back(avoidance);
    }
    for (u32 i = 0; i < kAgents; ++i) {
      for (u32 n : crowd[i].neighbours) {
        CoObstacleAvoidance::Neighbour record;
        record.entity.Assign(entities[n]);
        record.kind = CoObstacleAvoidance::kKindHard;
        record.radius = kRadius;
        record.bottom = -1.0f;
        record.top = 1.0f;
        agents[i]->Neighbours.push_back(std::move(record));
      }
    }
  }
  ~AvoidanceWorld() {
    agents.clear();
    world.reset();
    FlushDestroyedComponents();
    RemovePhysicsHooks();
  }

  void Steer(TaskDispatcher* jobs) {
    PrepareObstacleAvoidance(jobs);
    for (u32 i = 0; i < kAgents; ++i) {
      const Agent& a = crowd[i];
      agents[i]->SetRequest(a.position + a.desired * 20.0f, nullptr, a.desired, kSpeed, true);
      agents[i]->Update(1.0f / 30.0f);
    }
    CompleteObstacleAvoidance(jobs);
  }
};

void BM_AvoidanceSteering(benchmark::State& state) {
  const int workers = int(state.range(0));
  ThreadPool pool(workers, nullptr, nullptr, nullptr, "AvoidBench", workers, 3);
  TaskDispatcher jobs(1, 1, 6, &pool);
  AvoidanceWorld crowd;
  for (auto _ : state) {
    crowd.Steer(&jobs);
    benchmark::DoNotOptimize(crowd.agents.back()->AvoidDirection);
  }
  pool.Shutdown();
  state.counters["per_agent"] =
      benchmark::Counter(f64(state.iterations()) * f64(kAgents),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AvoidanceSteering)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same crowd steered on 8 workers against 2, in turns in one run:
// "ratio" is the time per agent on 8 over that on 2 (goal: at most 1).
void BM_AvoidanceEightWorkersVersusTwo(benchmark::State& state) {
  ThreadPool eight(8, nullptr, nullptr, nullptr, "AvoidBench8", 8, 3);
  ThreadPool two(2, nullptr, nullptr, nullptr, "AvoidBench2", 2, 3);
  TaskDispatcher eightJobs(1, 1, 6, &eight);
  TaskDispatcher twoJobs(1, 1, 6, &two);
  AvoidanceWorld crowd;
  RunPairedBenchmark(
      state, kAgents, [&] { crowd.Steer(&eightJobs); }, [&] { crowd.Steer(&twoJobs); });
  benchmark::DoNotOptimize(crowd.agents.back()->AvoidDirection);
  eight.Shutdown();
  two.Shutdown();
}
BENCHMARK(BM_AvoidanceEightWorkersVersusTwo)->UseManualTime()->Unit(benchmark::kMicrosecond);

#if KW_BENCH_DETOUR_CROWD
void BM_DetourObstacleAvoidance(benchmark::State& state) {
  const std::vector<Agent> crowd = MakeCrowd();
  dtObstacleAvoidanceQuery* query = dtAllocObstacleAvoidanceQuery();
  query->init(int(kNeighbours), 8);
  // DetourCrowd's default high-quality parameters.
  dtObstacleAvoidanceParams params{};
  params.velBias = 0.4f;
  params.weightDesVel = 2.0f;
  params.weightCurVel = 0.75f;
  params.weightSide = 0.75f;
  params.weightToi = 2.5f;
  params.horizTime = 2.5f;
  params.gridSize = 33;
  params.adaptiveDivs = 7;
  params.adaptiveRings = 2;
  params.adaptiveDepth = 5;
  float out[3];
  for (auto _ : state) {
    for (const Agent& a : crowd) {
      query->reset();
      for (u32 n : a.neighbours) {
        const Agent& other = crowd[n];
        const float pos[3] = {other.position.x, other.position.y, other.position.z};
        const float vel[3] = {other.velocity.x, other.velocity.y, other.velocity.z};
        query->addCircle(pos, kRadius, vel, vel);
      }
      const float pos[3] = {a.position.x, a.position.y, a.position.z};
      const float vel[3] = {a.velocity.x, a.velocity.y, a.velocity.z};
      const float wanted[3] = {a.desired.x * kSpeed, 0.0f, a.desired.z * kSpeed};
      query->sampleVelocityAdaptive(pos, kRadius, kSpeed, vel, wanted, out, &params, nullptr);
      benchmark::DoNotOptimize(out);
    }
  }
  dtFreeObstacleAvoidanceQuery(query);
  state.counters["per_agent"] =
      benchmark::Counter(f64(state.iterations()) * f64(kAgents),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetourObstacleAvoidance)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
