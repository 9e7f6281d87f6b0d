// The device hand-off: one AcquireDevice/ReleaseDevice round trip from the
// game thread while the render thread idles (on the null device), against
// a wait for the render thread's 10 ms wake time-out, which is what a
// request would cost if it did not wake the render thread through its
// semaphore. The aim is a ratio of at most 0.1.
#include <benchmark/benchmark.h>

#include "bench/core/paired_bench.h"
#include "platform/gfx/null_gfx.h"
#include "platform/sync.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"

namespace {

void BM_DeviceHandOffRoundTrip(benchmark::State& state) {
  gfx::UseNullApi(gfx::NullConfig());
  GraphicsWindowDesc window;
  s32 width = 64, height = 64;
  if (GraphicsManager::Create(&width, &height, 0, &window) == nullptr) {
    state.SkipWithError("no graphics manager");
    return;
  }
  SceneGraph* scene = CreateSceneGraph(0);
  scene->StartRenderThread();
  plat::SemaphoreHandle never = plat::CreateSemaphore(0, 1);
  RunPairedBenchmark(
      state, 1.0,
      [scene] {
        scene->AcquireDevice();
        scene->ReleaseDevice();
      },
      [never] { plat::WaitSemaphore(never, 10); });
  plat::DestroySemaphore(never);
  DestroySceneGraph();
  DestroyGraphicsManager();
  gfx::SetApiFactory(nullptr);
}
BENCHMARK(BM_DeviceHandOffRoundTrip)->UseManualTime()->Iterations(100);

}  // namespace
