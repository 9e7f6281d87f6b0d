// A steady tick of a mission tree: 30 missions in three levels (3, 9 and
// 18) under a game mission, each with a Lua "Tick" method, against a plain
// loop making the same 30 lua_pcall calls of the same methods with the same
// argument, in the same binary. The goal: the tree within 1.3x of the loop.
// A second pair gives every mission 20 timer notifications that never run
// out and compares the tick against the same loop also counting 600 plain
// timers down. main then checks that a steady tick allocates nothing
// (memory tag statistics before and after), and that 200 voices updating
// with active lines do not either (voice_update_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "game/mission/mission.h"
#include "game/mission/mission_notifications.h"
#include "game/mission/mission_rules.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/types/resource_types.h"

namespace {

class BenchRules : public MissionRules {
public:
  Mission* CreateEmptyMission() override { return new Mission(); }
  Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                         Entity*) override {
    return new Mission(parent, name, domain, data);
  }
  Mission* GetRootMission() const override { return root; }
  void RequestLevelCheckpointRestart() override {}
  void RequestMissionCheckpointRestart() override {}
  void MarkMissionCompleted(const Name&, bool) override {}
  Mission* root = nullptr;
};

BenchRules g_rules;
MissionRules* CurrentBenchRules() { return &g_rules; }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

struct MissionBenchSetup {
  std::string folder;
  Rs_InstanceMgr* table = nullptr;
  lua_State* state = nullptr;
  std::vector<Mission*> missions;  // the 30 below the game mission
  std::vector<int> tables;         // their tables' registry references

  MissionBenchSetup() {
    char pattern[] = "/tmp/kw_mission_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    for (const char* sub : {"/Data", "/Data/Script", "/Data/Script/Missions"}) ::mkdir((folder + sub).c_str(), 0777);
    SetFileRoot(kFileRoot_Read, folder.c_str());
    RegisterResourceTypes();
    RegisterMissionTypes();
    table = new Rs_InstanceMgr();
    table->Reset();
    table->GetIoMgr()->Start();
    state = OpenScriptState(ScriptStateKind::kMain);
    SetCurrentScriptState(state);
    SetCurrentMissionRulesLookup(&CurrentBenchRules);
    const char* const script = "return { t = 0, Tick = function(self, dt) self.t = self.t + dt end }";
    for (int i = 0; i < 30; ++i) {
      const std::string path = folder + "/Data/Script/Missions/M" + std::to_string(i) + ".lua";
      if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fputs(script, file);
        std::fclose(file);
      }
    }
    g_rules.root = new Mission(nullptr, Name::Intern("Game"), nullptr, RsRef<MissionData>());
    // Three levels: 3 under the game mission, 3 under each of those, 2
    // under each of the 9.
    int next = 0;
    auto make = [&](Mission* parent) {
      char name[16];
      std::snprintf(name, sizeof name, "M%d", next++);
      Mission* m = Mission::CreateChildMission(parent, Name::Intern(name), nullptr, nullptr, nullptr);
      if (m == nullptr || m->GetTableReference() < 0) std::abort();
      missions.push_back(m);
      tables.push_back(m->GetTableReference());
      return m;
    };
    for (int a = 0; a < 3; ++a) {
      Mission* first = make(g_rules.root);
      for (int b = 0; b < 3; ++b) {
        Mission* second = make(first);
        for (int c = 0; c < 2; ++c) make(second);
      }
    }
    // Started: the steady ticks from here on only send "Tick".
    g_rules.root->Tick(0.0f);
  }
  ~MissionBenchSetup() {
    delete g_rules.root;
    g_rules.root = nullptr;
    SetCurrentMissionRulesLookup(nullptr);
    SetCurrentScriptState(nullptr);
    lua_close(state);
    table->GetIoMgr()->Stop();
    table->Shutdown();
    delete table;
    ::nftw(folder.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  // The baseline: each table's "Tick" called as the tree calls it.
  void PlainTick(f32 dt) {
    for (int reference : tables) {
      lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
      lua_getfield(state, -1, "Tick");
      lua_pushvalue(state, -2);
      lua_pushnumber(state, dt);
      if (lua_pcall(state, 2, 0, 0) != 0) lua_pop(state, 1);
      lua_pop(state, 1);
    }
  }
};

MissionBenchSetup& MissionBench() {
  static MissionBenchSetup setup;
  return setup;
}

void BM_MissionTreeTickVersusPlainCalls(benchmark::State& state) {
  MissionBenchSetup& setup = MissionBench();
  RunPairedBenchmark(
      state, 30.0, [&] { g_rules.root->Tick(1.0f / 30.0f); }, [&] { setup.PlainTick(1.0f / 30.0f); });
}
BENCHMARK(BM_MissionTreeTickVersusPlainCalls)->UseManualTime()->Unit(benchmark::kNanosecond);

constexpr int kTimersPerMission = 20;
constexpr f32 kNeverSeconds = 1.0e9f;

void BM_TimerNotificationTickVersusPlainCountdown(benchmark::State& state) {
  MissionBenchSetup& setup = MissionBench();
  static std::vector<f32> plainTimers;
  if (plainTimers.empty()) {
    for (Mission* mission : setup.missions)
      for (int i = 0; i < kTimersPerMission; ++i)
        new TimerNotification(mission, kNeverSeconds, Name::Intern("BenchTimer"));
    plainTimers.assign(setup.missions.size() * kTimersPerMission, kNeverSeconds);
  }
  RunPairedBenchmark(
      state, double(plainTimers.size()), [&] { g_rules.root->Tick(1.0f / 30.0f); },
      [&] {
        setup.PlainTick(1.0f / 30.0f);
        for (f32& remaining : plainTimers) {
          remaining -= 1.0f / 30.0f;
          benchmark::DoNotOptimize(remaining <= 0.0f);
        }
      });
}
BENCHMARK(BM_TimerNotificationTickVersusPlainCountdown)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

// voice_update_bench.cpp
std::int64_t CheckVoiceUpdateAllocations();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  MissionBenchSetup& setup = MissionBench();
  // Lua's own collector may run during any call; it runs as often in the
  // plain loop. The tree's own blocks are what is counted here.
  lua_gc(setup.state, LUA_GCSTOP, 0);
  StartCountingAllocations();
  for (int i = 0; i < 10; ++i) g_rules.root->Tick(1.0f / 30.0f);
  const std::int64_t allocations = StopCountingAllocations();
  lua_gc(setup.state, LUA_GCRESTART, 0);
  std::printf("mission tree tick of %zu missions: %s\n", setup.missions.size(), AllocationVerdict(allocations));
  const std::int64_t voiceAllocations = CheckVoiceUpdateAllocations();
  benchmark::Shutdown();
  return allocations > 0 || voiceAllocations > 0 ? 1 : 0;
}
