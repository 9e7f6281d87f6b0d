// One tick of the player's camera-interest pass over 200 interest spheres
// and 200 loose-candy updates (none of them in reach, as on a steady walk),
// against a plain loop in the same binary doing the same arithmetic: the
// spheres gathered from the game world, each sphere's distance, curve and
// cotangent blend, the narrowest lens kept and set on the game camera; for
// each candy the local player looked up through the session and the rules
// and the reach test made. The goal: within 1.5x of the loop, per
// component. main then checks that a steady round of ticks allocates
// nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/game/interaction/campaign_bench_game.h"
#include "bench/support/allocation_count.h"
#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "core/math/scalar.h"
#include "game/interaction/co_camera_interest.h"
#include "game/interaction/co_candy_pickup.h"
#include "game/interaction/prop_choice_types.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

constexpr int kInterests = 200;
constexpr int kCandy = 200;

// The constructor returns early when a step fails, which leaves `ready` false and later pointers
// possibly null. Check `ready` before calling Tick or PlainLoop, since neither tests these
// pointers.
struct InterestCandyBenchSetup : CampaignBenchGame {
  Entity* player = nullptr;
  CoControllerWispPlayer* controller = nullptr;
  CoGameCameraController* camera = nullptr;
  CameraSettings settings;
  s32 profile = -1;
  std::vector<CoCandyPickup*> candy;
  // Scratch list for PlainLoop alone; nothing in it is meant to last between calls.
  Array<Component*> gathered{kMEMTAG_Gameplay};
  bool ready = false;

  InterestCandyBenchSetup() {
    RegisterPropAndChoiceTypes();
    if (!StartMatch()) return;
    SimWorld* world = simulation.GetWorld(WORLD_Game);
    player = Thing(world, vec3(0, 0, 0));
    // PlainLoop finds the player again through this slot and dereferences the result unchecked, so
    // the player must be set before it runs.
    rules->SetPlayer(manager->GetLocalSlot(), player->GetHandle());
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
    CameraManager* cameras = CameraManager::Create();
    if (cameras == nullptr) return;
    // Registering comes first because the viewer's stack is looked up and dereferenced below
    // without a null test.
    cameras->RegisterViewer(player);
    Entity* cameraEntity = Thing(world, vec3(0, 2, -5));
    cameraEntity->AddComponent(static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject()));
    camera =
        static_cast<CoGameCameraController*>(cameraEntity->AddComponentOfType(CoGameCameraController::GetStaticType()));
    cameras->FindViewerStack(player)->slots[0].camera.Assign(cameraEntity);
    cameras->FindViewerStack(player)->slots[0].enabled = true;
    profile = CoGameCameraController::ActivateProfile(&settings, camera, 0, player, true);
    if (profile < 0) return;
    // Spheres on a spiral from 1 to 20 units: some hold the player, most
    // are out of range.
    for (int i = 0; i < kInterests; ++i) {
      // The remainders vary the spheres independently: number 23 lies at radius 4 and height 2,
      // with a 31 degree lens and curve power 3.
      const f32 angle = f32(i) * 0.61f;
      const f32 radius = 1.0f + f32(i % 20);
      Entity* entity = Thing(world, vec3(radius * std::sin(angle), f32(i % 3), radius * std::cos(angle)));
      auto* interest = static_cast<CoCameraInterest*>(entity->AddComponentOfType(CoCameraInterest::GetStaticType()));
      interest->FieldOfView = 8.0f + f32(i % 30);
      interest->CurvePower = 1.0f + f32(i % 3);
    }
    // Candy lying 5 to 25 units away: never collected.
    for (int i = 0; i < kCandy; ++i) {
      const f32 angle = f32(i) * 0.37f;
      const f32 radius = 5.0f + f32(i % 20);
      // Candy lies at the player's height, so the height test in PlainLoop passes and the
      // horizontal distance decides.
      Entity* entity = Thing(world, vec3(radius * std::sin(angle), 0.0f, radius * std::cos(angle)));
      candy.push_back(static_cast<CoCandyPickup*>(entity->AddComponentOfType(CoCandyPickup::GetStaticType())));
    }
    ready = true;
  }

  // The transform is added before the position is set, because the lookup is dereferenced
  // directly.
  static Entity* Thing(SimWorld* world, const vec3& at) {
    Entity* entity = Entity::Create(Name::Intern("BenchInterestCandy"), world, GetKnownDomain(kKD_Debug));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    entity->GetComponent<CoTransform>()->SetWorldPosition(at);
    return entity;
  }

  // The components' own work.
  void Tick() {
    controller->Update(1.0f / 30.0f);
    for (CoCandyPickup* pickup : candy) pickup->Update(1.0f / 30.0f);
  }

  // The same arithmetic as a plain loop.
  f32 PlainLoop() {
    const f32 fov = camera->GetCurrentProfile()->FieldOfView;
    // Half-angle cotangent: a larger value means a narrower lens, and 90 degrees gives 1. Starting
    // `x` here means spheres can only narrow the profile's lens, never widen it.
    const f32 f = 1.0f / std::tan(fov * Math::kHalfDegToRad);
    f32 x = f;
    const vec3 at = player->GetComponent<CoTransform>()->GetWorldPosition();
    gathered.SetCount(0);
    simulation.GetWorld(WORLD_Game)->GetComponentsOfType(CoCameraInterest::GetStaticType(), gathered);
    for (Component* component : gathered) {
      auto* interest = static_cast<CoCameraInterest*>(component);
      const vec3 centre = interest->GetOwner()->GetComponent<CoTransform>()->GetWorldPosition() + interest->PositionOffset;
      const f32 u = (centre - at).Length();
      // Written as a negated test so that a NaN distance is skipped too.
      if (!(u < interest->OuterRadius)) continue;
      // `b` runs from 0 at the inner radius to 1 at the outer. With radii 2 and 6 and a distance
      // of 3 it is 0.25, and a curve power of 2 then gives a weight `c` of 0.5625.
      const f32 b = std::clamp((u - interest->InnerRadius) / (interest->OuterRadius - interest->InnerRadius), 0.0f, 1.0f);
      const f32 c = std::pow(1.0f - b, interest->CurvePower);
      // The blend is made between cotangents, not angles. With that weight, a profile cotangent of
      // 1 and a sphere cotangent of 2 give 1.5625, about 65.2 degrees once converted back below.
      x = std::max(x, c * (1.0f / std::tan(interest->FieldOfView * Math::kHalfDegToRad)) + (1.0f - c) * f);
    }
    camera->SetBaseFieldOfView(2.0f * std::atan(1.0f / x) * Math::kRadToDeg);
    int near = 0;
    for (CoCandyPickup* pickup : candy) {
      // Looked up again for each candy on purpose: moving it out of the loop would make the
      // baseline cheaper than the work it stands for.
      Entity* local = rules->GetPlayerEntity(manager->GetLocalSlot());
      const vec3 p = local->GetComponent<CoTransform>()->GetWorldPosition();
      const vec3 q = pickup->GetOwner()->GetComponent<CoTransform>()->GetWorldPosition();
      const f32 dx = q.x - p.x;
      const f32 dz = q.z - p.z;
      // Comparing squares avoids a root; a candy exactly at the collect distance does not count.
      near += std::fabs(q.y - p.y) < 3.0f && dx * dx + dz * dz < pickup->CollectDistance * pickup->CollectDistance;
    }
    // Both results go into the return value, so the caller's DoNotOptimize keeps the compiler from
    // dropping either half.
    return x + f32(near);
  }
};

// Built on the first call and then shared, so main reuses the benchmark's world, or builds it
// itself if a filter skipped the benchmark.
InterestCandyBenchSetup& InterestCandyBench() {
  static InterestCandyBenchSetup setup;
  return setup;
}

void BM_InterestAndCandyTickVersusPlainLoop(benchmark::State& state) {
  InterestCandyBenchSetup& setup = InterestCandyBench();
  if (!setup.ready) {
    state.SkipWithError("no campaign game");
    return;
  }
  setup.Tick();
  // Saved before PlainLoop runs, because the loop writes the same camera value; the two must agree
  // within 0.0001 degrees.
  const f32 lens = setup.camera->baseFieldOfView;
  setup.PlainLoop();
  if (std::fabs(setup.camera->baseFieldOfView - lens) > 1e-4f) state.SkipWithError("the pass and the loop disagree");
  RunPairedBenchmark(
      state, double(kInterests + kCandy), [&] { setup.Tick(); }, [&] { benchmark::DoNotOptimize(setup.PlainLoop()); });
}
BENCHMARK(BM_InterestAndCandyTickVersusPlainLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  InterestCandyBenchSetup& setup = InterestCandyBench();
  if (!setup.ready) {
    std::printf("Camera interest and candy: no campaign game could be started\n");
    return 1;
  }
  // Unmeasured ticks first, so that allocations made only on early ticks stay out of the count.
  for (int i = 0; i < 3; ++i) setup.Tick();
  StartCountingAllocations();
  for (int i = 0; i < 10; ++i) setup.Tick();
  const std::int64_t allocations = StopCountingAllocations();
  u32 collected = 0;
  for (CoCandyPickup* pickup : setup.candy) collected += pickup->IsCollected() ? 1u : 0u;
  std::printf("Steady ticks over %d camera interests and %d candy (%u collected): %s\n", kInterests, kCandy,
              collected, AllocationVerdict(allocations));
  benchmark::Shutdown();
  // Collected candy also fails the run, since the ticks would then not have been the steady case
  // being measured.
  return allocations > 0 || collected != 0 ? 1 : 0;
}
