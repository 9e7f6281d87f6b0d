// Ticks of the sample battle: its start-up script and a small AI that, as
// the battle scripts do, builds a few tables and texts every turn, over six
// actors taking turns for ever (nobody is hurt). The same battle state is
// ticked with the battle's collector settings (pause 0, step multiplier
// 180) and with Lua's defaults (200, 200), alternately in the same binary:
// the time per tick of each, their ratio and the Lua heap each keeps.
// main then runs both for a fixed number of ticks beside a run with the
// collector stopped (collected in full, untimed, every 100 ticks) and
// prints the milliseconds per tick, the collector's share (the difference
// to the stopped run) and the heap at the end of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include <lua.h>
}

#include "bench/core/paired_bench.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"

namespace {

constexpr f32 kTick = 1.0f / 30.0f;
constexpr int kTicksPerRun = 300;

const char* const kBattleAI = R"(
  local turn = 0
  local history = {}
  function onBeginTurn()
    turn = turn + 1
    history[turn % 64 + 1] = { turn = turn, text = "turn " .. turn }
  end
  function doThink()
    local candidates = {}
    for slot = 4, 6 do
      candidates[#candidates + 1] = { slot = slot, weight = (slot * 7 + turn) % 5 }
    end
    table.sort(candidates, function(a, b) return a.weight < b.weight end)
    local picked = candidates[1].slot
    history[turn % 64 + 1].choice = string.format("attack %d", picked)
    return "attack", picked
  end
  function internalActionBegin() local plan = { action = "attack", frames = { 10, 20, 30 } } end
  function internalActionEnd() local done = { turn = turn } end
)";

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct BattleBench {
  CoBattleActor* actors[kBattleSlotCount] = {};

  BattleBench() {
    InitBattleScript(RsRef<Blob>(), RsRef<Blob>(), "");
    ExecBattleScript(ReadFile(KW_BATTLE_INIT_SCRIPT).c_str());
    // The bench keeps the start-up script's lines to itself.
    ExecBattleScript("print = function() end");
    ExecBattleScript(kBattleAI);
    for (s32 i = 0; i < kBattleSlotCount; ++i) {
      actors[i] = new CoBattleActor;
      GetBattleActorSlots()[i] = actors[i];
    }
    BattleFlowState& flow = GetBattleFlowState();
    flow.state = flow.requestedState = flow.previousState = kBATTLE_BeginTurn;
    flow.currentActor = 0;
  }

  lua_State* Lua() const { return GetBattleScriptState(); }

  void Collector(int pause, int stepMultiplier) {
    lua_gc(Lua(), LUA_GCRESTART, 0);
    lua_gc(Lua(), LUA_GCSETPAUSE, pause);
    lua_gc(Lua(), LUA_GCSETSTEPMUL, stepMultiplier);
  }

  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) UpdateBattle(kTick);
  }

  double HeapKB() const { return double(lua_gc(Lua(), LUA_GCCOUNT, 0)) + lua_gc(Lua(), LUA_GCCOUNTB, 0) / 1024.0; }
};

BattleBench& Bench() {
  static BattleBench bench;
  return bench;
}

void BM_BattleTickBattleVersusLuaDefaults(benchmark::State& state) {
  BattleBench& bench = Bench();
  double battleHeap = 0;
  double defaultHeap = 0;
  RunPairedBenchmark(
      state, kTicksPerRun,
      [&] {
        bench.Collector(0, 180);
        bench.Run(kTicksPerRun);
        battleHeap += bench.HeapKB();
      },
      [&] {
        bench.Collector(200, 200);
        bench.Run(kTicksPerRun);
        defaultHeap += bench.HeapKB();
      });
  const double runs = double(state.iterations());
  state.counters["battle_heap_kb"] = battleHeap / runs;
  state.counters["default_heap_kb"] = defaultHeap / runs;
}
BENCHMARK(BM_BattleTickBattleVersusLuaDefaults)->UseManualTime()->Unit(benchmark::kMillisecond);

// Milliseconds per tick over `ticks` and the heap at the end.
struct Measure {
  double msPerTick;
  double heapKB;
};

Measure Time(int pause, int stepMultiplier, bool stopped, int ticks) {
  BattleBench& bench = Bench();
  lua_gc(bench.Lua(), LUA_GCCOLLECT, 0);
  bench.Collector(pause, stepMultiplier);
  // Without a collector the run goes in chunks, each followed by an
  // untimed full collection, so that its heap stays as small as the others'.
  constexpr int kChunk = 100;
  double ms = 0;
  double heap = 0;
  for (int done = 0; done < ticks; done += kChunk) {
    if (stopped) lua_gc(bench.Lua(), LUA_GCSTOP, 0);
    const auto start = std::chrono::steady_clock::now();
    bench.Run(kChunk);
    const auto end = std::chrono::steady_clock::now();
    ms += std::chrono::duration<double, std::milli>(end - start).count();
    heap = bench.HeapKB();
    if (stopped) {
      lua_gc(bench.Lua(), LUA_GCRESTART, 0);
      lua_gc(bench.Lua(), LUA_GCCOLLECT, 0);
    }
  }
  return {ms / ticks, heap};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  constexpr int kTicks = 30000;
  Time(0, 180, false, kTicks);  // warm-up
  const Measure none = Time(0, 180, true, kTicks);
  const Measure battle = Time(0, 180, false, kTicks);
  const Measure defaults = Time(200, 200, false, kTicks);
  std::printf("battle tick, collector stopped: %.4f ms, heap %.0f KB\n", none.msPerTick, none.heapKB);
  std::printf("battle tick, battle collector (pause 0, step 180): %.4f ms (collector %.4f ms), heap %.0f KB\n",
              battle.msPerTick, battle.msPerTick - none.msPerTick, battle.heapKB);
  std::printf("battle tick, Lua defaults (pause 200, step 200): %.4f ms (collector %.4f ms), heap %.0f KB\n",
              defaults.msPerTick, defaults.msPerTick - none.msPerTick, defaults.heapKB);
  benchmark::Shutdown();
  return 0;
}
