// Player-trigger updates: 1,000 box triggers, each watching the 4 players
// and 50 other entities, against a plain loop in the same binary that does
// the same containment tests (the world position of each entity, offset by
// the trigger's, against the trigger's box). Nobody enters or leaves
// between updates, as in a steady frame. The goal: the triggers within
// 1.5x of the loop, per trigger update. main then checks that a steady
// round of updates allocates nothing (memory tag statistics before and
// after).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "game/interaction/co_player_trigger.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"

namespace {

constexpr int kTriggers = 1000;
constexpr int kPlayers = 4;
constexpr int kWatched = 50;

class BenchPlayers : public SessionHooks {
public:
  bool HasLocalPlayer() override { return true; }
  s32 GetLocalPlayerIndex() override { return 0; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  Entity* GetPlayerEntity(u32 index) override { return index < players.size() ? players[index] : nullptr; }
  std::vector<Entity*> players;
};

struct TriggerBenchSetup {
  SimWorld* world = nullptr;
  BenchPlayers session;
  std::vector<Entity*> watched;
  std::vector<CoPlayerTrigger*> triggers;

  TriggerBenchSetup() {
    world = new SimWorld(WORLD_FX);
    world->Init();
    SetSessionHooks(&session);
    for (int i = 0; i < kPlayers; ++i) session.players.push_back(Thing(vec3(f32(i) * 7.0f, 0, f32(i) * 3.0f)));
    for (int i = 0; i < kWatched; ++i) watched.push_back(Thing(vec3(f32(i % 10) * 5.0f, 0, f32(i / 10) * 5.0f)));
    // A grid of boxes over the same ground: some hold a player or a
    // watched entity, most hold nobody.
    for (int i = 0; i < kTriggers; ++i) {
      auto* entity = new Entity();
      entity->SetWorld(world);
      auto* trigger = static_cast<CoPlayerTrigger*>(entity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
      trigger->SetWorldPosition(vec3(f32(i % 40) * 1.5f, 0, f32(i / 40) * 1.5f));
      trigger->SetAABB(Box3(vec3(-1, -1, -1), vec3(1, 1, 1)));
      for (Entity* other : watched) trigger->AddWatchedEntity(other);
      triggers.push_back(trigger);
    }
    UpdateTriggers();  // everyone inside enters once
  }

  ~TriggerBenchSetup() {
    SetSessionHooks(nullptr);
    delete world;
    FlushDestroyedComponents();
  }

  Entity* Thing(const vec3& at) {
    auto* entity = new Entity();
    entity->SetWorld(world);
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldPosition(at);
    return entity;
  }

  void UpdateTriggers() {
    for (CoPlayerTrigger* trigger : triggers) trigger->UpdateOccupants();
  }

  // The same tests as a plain loop: how many entities are in some box.
  int PlainLoop() {
    int inside = 0;
    for (CoPlayerTrigger* trigger : triggers) {
      const vec3 origin = trigger->GetWorldPosition();
      const Box3 box = trigger->GetAABB();
      auto test = [&](Entity* entity) {
        CoTransform* transform = entity->GetComponent<CoTransform>();
        const vec3 p = transform->GetWorldPosition() - origin;
        if (p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
            p.z <= box.max.z)
          ++inside;
      };
      for (Entity* player : session.players) test(player);
      for (Entity* other : watched) test(other);
    }
    return inside;
  }
};

TriggerBenchSetup& TriggerBench() {
  static TriggerBenchSetup setup;
  return setup;
}

void BM_PlayerTriggersVersusPlainLoop(benchmark::State& state) {
  TriggerBenchSetup& setup = TriggerBench();
  RunPairedBenchmark(
      state, double(kTriggers), [&] { setup.UpdateTriggers(); },
      [&] { benchmark::DoNotOptimize(setup.PlainLoop()); });
}
BENCHMARK(BM_PlayerTriggersVersusPlainLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  TriggerBenchSetup& setup = TriggerBench();
  int occupied = 0;
  for (CoPlayerTrigger* trigger : setup.triggers) occupied += trigger->HasEntitiesInside() ? 1 : 0;
  StartCountingAllocations();
  for (int i = 0; i < 10; ++i) setup.UpdateTriggers();
  const std::int64_t allocations = StopCountingAllocations();
  std::printf("Steady updates of %d triggers (%d occupied) over %d players and %d watched entities: %s\n", kTriggers,
              occupied, kPlayers, kWatched, AllocationVerdict(allocations));
  benchmark::Shutdown();
  return allocations > 0 ? 1 : 0;
}
