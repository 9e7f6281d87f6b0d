// The battle HUD update over a full battle: six actors with names and
// action texts, popups and stamp triggers each update, and the queue it
// writes drained into the movie after each update as the render layer does.
// Timed against writing the same number of values into a preallocated
// array in the same binary; the heap blocks one steady update asks for
// are counted.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "render/scene/movie_variable_queue.h"
#include "ui/flash/flash_movie.h"

namespace {

constexpr int kUpdatesPerRun = 200;
// The variables one update of a full battle writes (see UpdateBattleHUD).
constexpr int kValuesPerUpdate = 96;

struct HUDBench {
  CoBattleActor* actors[kBattleSlotCount] = {};
  FlashMovie movie{Name::Intern("BattleHUD")};
  MovieVariableQueue queue;
  std::vector<double> plain = std::vector<double>(kValuesPerUpdate);

  HUDBench() {
    for (s32 i = 0; i < kBattleSlotCount; ++i) {
      actors[i] = new CoBattleActor;
      actors[i]->MonsterName.SetText("*MONS001TEXT");
      actors[i]->ActionUITextPairs.PushBack({String("Swing"), String("Bonk")});
      GetBattleActorSlots()[i] = actors[i];
    }
    BattleFlowState& flow = GetBattleFlowState();
    flow.state = kBATTLE_ChooseAction;
    flow.inputMode = kBATTLEINPUT_Action;
    flow.currentActor = 0;
    GetBattleHUDData().tutorialText.SetText("Press A");
  }

  void Update() {
    BattleHUDData& data = GetBattleHUDData();
    data.popupNumbers.PushBack(BattlePopupNumber{3, 7, true});
    data.stampTriggers.PushBack(1);
    UpdateBattleHUD(queue);
    queue.Flush(movie);
  }

  void Plain(int update) {
    for (int i = 0; i < kValuesPerUpdate; ++i) plain[size_t(i)] = double(i + update);
    benchmark::DoNotOptimize(plain.data());
  }
};

HUDBench& Bench() {
  static HUDBench bench;
  return bench;
}

void BM_BattleHUDUpdateVersusPlainArray(benchmark::State& state) {
  HUDBench& bench = Bench();
  bench.Update();  // the movie's variables exist from here on
  RunPairedBenchmark(
      state, kUpdatesPerRun,
      [&] {
        for (int i = 0; i < kUpdatesPerRun; ++i) bench.Update();
      },
      [&] {
        for (int i = 0; i < kUpdatesPerRun; ++i) bench.Plain(i);
      });
  StartCountingAllocations();
  bench.Update();
  const std::int64_t blocks = StopCountingAllocations();
  state.counters["heap_blocks_per_update"] = double(blocks);
  state.SetLabel(AllocationVerdict(blocks));
}
BENCHMARK(BM_BattleHUDUpdateVersusPlainArray)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
