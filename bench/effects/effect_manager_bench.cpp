// The effect manager's tick: EffectManager::Update over 500 running effects
// of five events each, against a plain loop that updates as many small
// structs (500 x 5) through virtual calls, in the same iterations. The
// ratio counter is manager / plain loop; the aim is within 2x. The effect
// memory tag's live blocks are compared before and after the measured
// ticks (a steady tick leaves no block under the tag), and the heap blocks
// the measured Update calls ask for are counted: a steady tick allocates
// nothing. The render meshes' per-frame pass is measured beside it
// (mesh_pass_bench.cpp); the summary prints both ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/support/allocation_count.h"
#include "core/memory/memory.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/reflection/attribute.h"
#include "resource/clumps/clump.h"
#include "resource/files/file_roots.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"

namespace {

constexpr int kEffects = 500;
constexpr int kEventsPerEffect = 5;
constexpr f32 kStep = 1.0f / 30.0f;

// An event that plays until it is stopped, as a looping sound would; its
// update keeps a little time so the tick does some work per event.
class BenchEvent : public Event {
public:
  static constexpr const char* kTypeName = "BenchEvent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<BenchEvent>(&Event::GetStaticType, &ClassFactory<BenchEvent>, &BenchEvent::GetAttributes,
                                        kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<BenchEvent, Event>(nullptr); }

  class Instance : public EventInstance {
  public:
    using EventInstance::EventInstance;
    void Start() override { state = kEFS_Playing; }
    void Stop() override { state = kEFS_Stopped; }
    void Release() override { state = kEFS_Finished; }
    void UnloadResources() override {}
    void SetTransform(const Transform& value) override { transform = value; }
    bool IsLive() override { return true; }
    s32 Update(f32 dt) override {
      elapsed += dt;
      return state;
    }
    s32 state = kEFS_Waiting;
    f32 elapsed = 0.0f;
  };

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32, const Transform& transform, f32, s32 world,
                                Entity* owner) override {
    return new Instance(transform, owner, effect, index, world);
  }
};

// The plain form: as many small structs, each updated through a virtual
// call.
struct PlainBase {
  virtual ~PlainBase() = default;
  virtual s32 Update(f32 dt) = 0;
};
struct PlainEvent : PlainBase {
  s32 Update(f32 dt) override {
    elapsed += dt;
    return state;
  }
  s32 state = kEFS_Playing;
  f32 elapsed = 0.0f;
};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// The resource table, one effect file of five events, the manager and 500
// plays of the effect, started and stepped once.
struct EffectFixture {
  std::string root;
  Rs_InstanceMgr* table = nullptr;
  Clump* held = nullptr;
  RsRef<Effect> effect;

  EffectFixture() {
    char pattern[] = "/tmp/kw_effects_bench_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) root = pattern;
    RegisterResourceTypes();
    RegisterEffectType();
    BenchEvent::GetStaticType();
    table = new Rs_InstanceMgr();
    table->Reset();
    table->GetIoMgr()->Start();
    std::string body = "Effect{SortedTimeline=[";
    for (int i = 0; i < kEventsPerEffect; ++i) body += std::string(i > 0 ? "," : "") + "BenchEvent{}";
    body += "];}";
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    if (FILE* f = std::fopen((root + "/Bench.Effct").c_str(), "wb")) {
      std::fwrite(&count, 4, 1, f);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    SetFileRoot(kFileRoot_Read, root.c_str());
    if (CreateIndieFile("Bench.Effct", RsTypeOf<Effect>::Descriptor()) != nullptr)
      effect = RsRef<Effect>(ResolveResourceIdLocked("Bench", RsTypeOf<Effect>::Descriptor()));
    if (effect.IsValid() && (held = Clump::CreateNamed("Bench")) != nullptr) {
      Clump::AddResource(effect.Handle(), held);
      Clump::AdjustReference(1, held);
    }
    effect.Get();
    EffectManager::Create();
    for (int i = 0; i < kEffects; ++i) {
      PoolHandle handle;
      PlayEffect(EffectManager::Get(), handle, effect, vec3(f32(i), 0, 0), 1.0f, quat(), 0, nullptr, -1, 1.0f, true);
    }
    EffectManager::Get()->Update(kStep);
  }
  ~EffectFixture() {
    EffectManager::Destroy();
    if (held != nullptr) Clump::Delete(held);
    table->GetIoMgr()->Stop();
    table->Shutdown();
    delete table;
    if (!root.empty()) ::nftw(root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
};

double g_ratio = 0.0;
s64 g_taggedBlocksPerTick = 0;
s64 g_heapBlocks = 0;
u32 g_running = 0;

void BM_EffectManagerUpdate(benchmark::State& state) {
  EffectFixture fixture;
  g_running = EffectManager::Get()->GetInstanceCount();
  std::vector<std::unique_ptr<PlainBase>> plain;
  for (int i = 0; i < kEffects * kEventsPerEffect; ++i) plain.push_back(std::make_unique<PlainEvent>());
  double ours = 0.0, theirs = 0.0;
  s64 iterations = 0;
  s64 heapBlocks = 0;
  const s32 blocksBefore = g_memTagStats[kMEMTAG_Effect].count.load();
  for (auto _ : state) {
    StartCountingAllocations();
    const auto t0 = std::chrono::steady_clock::now();
    EffectManager::Get()->Update(kStep);
    const auto t1 = std::chrono::steady_clock::now();
    const s64 counted = StopCountingAllocations();
    heapBlocks = counted < 0 || heapBlocks < 0 ? -1 : heapBlocks + counted;
    s32 sum = 0;
    for (const std::unique_ptr<PlainBase>& p : plain) sum += p->Update(kStep);
    benchmark::DoNotOptimize(sum);
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++iterations;
  }
  const s32 blocksAfter = g_memTagStats[kMEMTAG_Effect].count.load();
  g_taggedBlocksPerTick = iterations > 0 ? (blocksAfter - blocksBefore) / iterations : 0;
  g_heapBlocks = heapBlocks;
  g_ratio = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["ours_ns"] = iterations > 0 ? ours / double(iterations) : 0.0;
  state.counters["plain_ns"] = iterations > 0 ? theirs / double(iterations) : 0.0;
  state.counters["ratio"] = g_ratio;
  state.counters["effect_blocks_per_tick"] = double(g_taggedBlocksPerTick);
}
BENCHMARK(BM_EffectManagerUpdate);

}  // namespace

// mesh_pass_bench.cpp.
double RenderMeshPassRatio();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("Effect update: %u effects of %d events, %.2fx the plain loop (aim within 2x); effect-tag blocks left "
              "a tick: %lld; heap blocks in the ticks: %s\n",
              g_running, kEventsPerEffect, g_ratio, static_cast<long long>(g_taggedBlocksPerTick),
              AllocationVerdict(g_heapBlocks));
  std::printf("Render mesh pass: 5000 shadow-casting meshes, a tenth moving, %.2fx a plain loop recomputing as many "
              "world matrices (aim within 1.5x)\n",
              RenderMeshPassRatio());
  return 0;
}
