// The player controller's interaction-target search over 64 candidates
// around the player against a plain loop in the same binary that scores the
// same candidates with the same tests (height band, capsule distance,
// CanInteract, facing, score). The goal: the search within 1.5x of the
// loop. main then checks that a steady tick of the controller and its
// Moving state, with a search over the 64 candidates, allocates nothing
// (memory tag statistics before and after), and so does a tick of the lure
// power searching ability targets none of which is in reach, with the
// power-volume and ability-target passes beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "game/interaction/co_ability_target.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/co_zuzirez_power_required_volume.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"

namespace {

constexpr int kCandidates = 64;

struct PlayerBenchSetup {
  PhysicsWorld* physics = nullptr;
  SimWorld* world = nullptr;
  Entity* player = nullptr;
  CoControllerWispPlayer* controller = nullptr;
  std::vector<Entity*> entities;
  Array<InteractionCandidate> candidates;

  PlayerBenchSetup() {
    InstallPhysicsHooks();
    physics = new PhysicsWorld(vec3(-100, -50, -100), vec3(100, 50, 100), 0);
    world = new SimWorld(WORLD_Game, physics);
    world->Init();
    player = Character(vec3(0, 0, 0));
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
    // A ring of candidates at 1 to 9 units, some above, some below, some
    // behind the player.
    for (int i = 0; i < kCandidates; ++i) {
      const f32 angle = f32(i) * 0.3926991f;
      const f32 radius = 1.0f + f32(i % 9);
      const f32 height = f32(i % 7) - 2.0f;
      Entity* entity = Character(vec3(radius * std::sin(angle), height, radius * std::cos(angle)));
      auto* interaction = static_cast<CoInteraction*>(entity->AddComponentOfType(CoInteraction::GetStaticType()));
      interaction->SetInteractionDistance(10.0f);
      interaction->AllowEnemy = true;
      entities.push_back(entity);
      InteractionCandidate candidate;
      candidate.entity.Assign(entity);
      candidate.limit = 10.0f;
      candidates.PushBack(candidate);
    }
  }

  ~PlayerBenchSetup() {
    candidates.SetCount(0);
    delete world;  // its entities and its physics world with it
    FlushDestroyedComponents();
    RemovePhysicsHooks();
  }

  Entity* Character(const vec3& at) {
    auto* entity = new Entity();
    entity->SetWorld(world);
    auto* character = new CoPhysicsCharacter();
    character->InitialState = Name::Intern("PhysOnGround", kNAME_Copy);
    character->SetWorldPosition(at);
    entity->AddComponent(character);
    return entity;
  }

  // The baseline: the same tests and score, written as one plain loop.
  Entity* PlainSearch(const vec3& facing) {
    const vec3 at = player->GetComponent<CoTransform>()->GetWorldPosition();
    struct Kept {
      Entity* entity;
      f32 distance;
      f32 dot;
    };
    Kept kept[kCandidates];
    int count = 0;
    f32 maxDistance = 0.0f;
    for (Entity* entity : entities) {
      auto* body = static_cast<CoPhysicsCharacter*>(entity->GetComponent<CoTransform>());
      const vec3 position = body->GetWorldPosition();
      const f32 dy = position.y - at.y;
      if (dy < -1.0f || dy > 3.5f) continue;
      vec3 dir(position.x - at.x, 0.0f, position.z - at.z);
      const f32 d = dir.Length();
      if (d > 0.0f) dir = dir * (1.0f / d);
      const f32 distance = std::max(0.0f, d - body->CapsuleRadius);
      if (!entity->GetComponent<CoInteraction>()->CanInteract(player, distance * distance, false)) continue;
      if (distance > 10.0f) continue;
      const f32 dot = vec3::Dot(facing, dir);
      if (dot < 0.0f) continue;
      kept[count++] = Kept{entity, distance, dot};
      maxDistance = std::max(maxDistance, distance);
    }
    Entity* best = nullptr;
    f32 bestScore = 0.0f;
    for (int i = 0; i < count; ++i) {
      const f32 score = std::max(kept[i].dot, 0.0f) + (1.0f - kept[i].distance / (maxDistance + 0.00001f));
      if (best == nullptr || score > bestScore) {
        best = kept[i].entity;
        bestScore = score;
      }
    }
    return best;
  }
};

PlayerBenchSetup& PlayerBench() {
  static PlayerBenchSetup setup;
  return setup;
}

void BM_InteractionTargetVersusPlainLoop(benchmark::State& state) {
  PlayerBenchSetup& setup = PlayerBench();
  const vec3 facing(0, 0, 1);
  if (setup.controller->FindInteractionTarget(setup.candidates, facing, false, false) != setup.PlainSearch(facing))
    state.SkipWithError("the search and the loop disagree");
  RunPairedBenchmark(
      state, double(kCandidates),
      [&] { benchmark::DoNotOptimize(setup.controller->FindInteractionTarget(setup.candidates, facing, false, false)); },
      [&] { benchmark::DoNotOptimize(setup.PlainSearch(facing)); });
}
BENCHMARK(BM_InteractionTargetVersusPlainLoop)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PlayerBenchSetup& setup = PlayerBench();
  StateMachine* machine = setup.controller->GetStateMachine();
  // The Moving tick's own search (the prompt's) runs over the nearby
  // region, which only the world's pre-step fills; the same search over
  // the 64 candidates is measured beside it.
  const vec3 facing(0, 0, 1);
  auto tick = [&] {
    setup.controller->Update(1.0f / 30.0f);
    machine->Update(1.0f / 30.0f);
    benchmark::DoNotOptimize(setup.controller->FindInteractionTarget(setup.candidates, facing, false, true));
  };
  // Warm: the first ticks size the controller's scratch lists.
  auto allocates = [](auto&& step) {
    for (int i = 0; i < 3; ++i) step();
    StartCountingAllocations();
    for (int i = 0; i < 10; ++i) step();
    return StopCountingAllocations();
  };
  const std::int64_t movingAllocations = allocates(tick);
  const bool movingAllocates = movingAllocations > 0;
  std::printf("Moving tick with a search over %d candidates: %s\n", kCandidates, AllocationVerdict(movingAllocations));

  // The lure: every candidate is an ability target of the worn costume but
  // out of its own reach, so each tick searches them all; a power volume
  // of the costume stands far away.
  static const Name cat = Name::Intern("Zuzirez_Cat");
  for (Entity* entity : setup.entities) {
    auto* target = static_cast<CoAbilityTarget*>(entity->AddComponentOfType(CoAbilityTarget::GetStaticType()));
    target->ZuzirezAlias = cat;
    target->TargetableRange = 0.0f;
  }
  // A trigger volume is its entity's transform: the volume stands alone.
  auto* far = new Entity();
  far->SetWorld(setup.world);
  auto* volume = static_cast<CoZuzirezPowerRequiredVolume*>(
      far->AddComponentOfType(CoZuzirezPowerRequiredVolume::GetStaticType()));
  volume->SetWorldPosition(vec3(90, 0, 90));
  volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  volume->ZuzirezAlias = cat;
  auto* inventory = static_cast<CoInventory*>(setup.player->AddComponentOfType(CoInventory::GetStaticType()));
  Zuzirez record;
  record.ZuzirezAlias = cat;
  record.Acquired = true;
  record.bHasActivePower = true;
  record.ActivePower = kAPT_Lure;
  inventory->AddZuzirezRecord(record);
  inventory->EquipZuzirez(cat);
  setup.controller->StartZuzirezPower();
  const bool luring = machine->GetCurrentState() != nullptr &&
                      machine->GetCurrentState()->GetType()->Name == Name::Intern("CoControllerWispPlayer::LureAbility");
  const std::int64_t lureAllocations = allocates([&] {
    tick();
    benchmark::DoNotOptimize(setup.controller->CanEndZuzirezPower());
    setup.controller->NotifyAbilityTargets();
  });
  std::printf("Lure tick searching %d ability targets: %s\n", kCandidates,
              !luring ? "NOT LURING" : AllocationVerdict(lureAllocations));
  benchmark::Shutdown();
  return movingAllocates || lureAllocations > 0 || !luring ? 1 : 0;
}
