// One campaign rules update over 2,000 requirements, against a plain loop
// in the same binary that does the same list lookups: the game world's
// requirements gathered, then for each of them each name of its two lists
// looked up in the rules' completed missions and accomplishments, and its
// costume tested against the local player's. Nothing changes between updates, as in a steady
// frame: every requirement's prerequisite is reached and its
// postrequisite is not. The goal: the rules update within 1.5x of the
// loop, per requirement. main then checks that a steady round of updates
// allocates nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/game/interaction/campaign_bench_game.h"
#include "bench/support/allocation_count.h"
#include "game/interaction/co_requirements.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "net/lobby/setup_enums.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

constexpr int kRequirements = 2000;

struct RequirementsBenchSetup : CampaignBenchGame {
  std::vector<CoRequirements*> requirements;
  Entity* player = nullptr;
  Array<Component*> gathered{kMEMTAG_Gameplay};
  bool ready = false;

  RequirementsBenchSetup() {
    if (!StartMatch()) return;
    // Ten missions done and ten quest flags, as a campaign half way.
    for (int i = 0; i < 10; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "BenchMission%02d", i);
      rules->MarkMissionCompleted(Name::Intern(name), false);
      std::snprintf(name, sizeof name, "BenchFlag%02d", i);
      rules->AddVividAccomplishment(Name::Intern(name));
    }
    SimWorld* world = simulation.GetWorld(WORLD_Game);
    player = Thing(world);
    rules->SetPlayer(manager->GetLocalSlot(), player->GetHandle());
    player->AddComponentOfType(CoControllerWispPlayer::GetStaticType());
    player->AddComponentOfType(CoInventory::GetStaticType());
    for (int i = 0; i < kRequirements; ++i) {
      Entity* entity = Thing(world);
      auto* made = static_cast<CoRequirements*>(entity->AddComponentOfType(CoRequirements::GetStaticType()));
      char name[32];
      std::snprintf(name, sizeof name, i % 2 == 0 ? "BenchMission%02d" : "BenchFlag%02d", i % 10);
      made->PreRequisites.PushBack(Name::Intern(name));
      made->PostRequisites.PushBack(Name::Intern("BenchNeverReached"));
      made->DisableOnZuzirezPower = Name::Intern("Zuzirez_Robot");
      requirements.push_back(made);
    }
    rules->Update(1.0f / 30.0f);
    ready = true;
  }

  static Entity* Thing(SimWorld* world) {
    Entity* entity = Entity::Create(Name::Intern("BenchRequirement"), world, GetKnownDomain(kKD_Debug));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    return entity;
  }

  // The same lookups as a plain loop.
  int PlainLoop() {
    gathered.SetCount(0);
    simulation.GetWorld(WORLD_Game)->GetComponentsOfType(CoRequirements::GetStaticType(), gathered);
    int wanted = 0;
    Entity* local = rules->GetLocalPlayerEntity();
    auto* controller = local != nullptr ? local->GetComponent<CoControllerWispPlayer>() : nullptr;
    CoInventory* inventory = local != nullptr ? local->GetComponent<CoInventory>() : nullptr;
    for (Component* component : gathered) {
      auto* requirement = static_cast<CoRequirements*>(component);
      bool ok = true;
      for (const Name& name : requirement->PreRequisites)
        ok = ok && (rules->IsMissionCompleted(name) || rules->HasVividAccomplishment(name));
      for (const Name& name : requirement->PostRequisites)
        ok = ok && !(rules->IsMissionCompleted(name) || rules->HasVividAccomplishment(name));
      if (ok && controller != nullptr && controller->costumePowerActive && inventory != nullptr &&
          inventory->GetEquippedZuzirezAlias() == requirement->DisableOnZuzirezPower)
        ok = false;
      wanted += ok == requirement->IsPresent() ? 1 : 0;
    }
    return wanted;
  }
};

RequirementsBenchSetup& RequirementsBench() {
  static RequirementsBenchSetup setup;
  return setup;
}

void BM_RequirementsUpdateVersusPlainLoop(benchmark::State& state) {
  RequirementsBenchSetup& setup = RequirementsBench();
  if (!setup.ready) {
    state.SkipWithError("no campaign game");
    return;
  }
  RunPairedBenchmark(
      state, double(kRequirements), [&] { setup.rules->Update(1.0f / 30.0f); },
      [&] { benchmark::DoNotOptimize(setup.PlainLoop()); });
}
BENCHMARK(BM_RequirementsUpdateVersusPlainLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  RequirementsBenchSetup& setup = RequirementsBench();
  if (!setup.ready) {
    std::printf("Requirements: no campaign game could be started\n");
    return 1;
  }
  int present = 0;
  for (CoRequirements* requirement : setup.requirements) present += requirement->IsPresent() ? 1 : 0;
  StartCountingAllocations();
  for (int i = 0; i < 10; ++i) setup.rules->Update(1.0f / 30.0f);
  const std::int64_t allocations = StopCountingAllocations();
  std::printf("Steady rules updates over %d requirements (%d present): %s\n", kRequirements, present,
              AllocationVerdict(allocations));
  benchmark::Shutdown();
  return allocations > 0 ? 1 : 0;
}
