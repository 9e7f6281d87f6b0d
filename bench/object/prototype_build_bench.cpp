// CreateEntityFromPrototype of a prototype with six components (a transform
// and five gameplay components of a few attributes each, one of them
// applied from a second prototype), a parent and overrides on four of the
// components: built from the compiled record against reading the bodies
// again, in the same binary. The ratio of the two (compiled should be at
// least 3x faster) is the number that matters.
//
// Each benchmark also reports "blocks/entity": the engine heap blocks one
// built entity holds (the net live blocks over all memory tags, from the
// tag statistics, over 100 entities kept alive before the timed loop).
// An iteration builds 50 entities; items/s counts entities.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/prototype_parser.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// A gameplay component with a float, an int and a Name.
#define BUILD_BENCH_COMPONENT(Class, TypeName)                                                        \
  class Class : public Component {                                                                    \
  public:                                                                                             \
    static constexpr const char* kTypeName = TypeName;                                                \
    static RTTIType* GetStaticType() {                                                                \
      return StaticTypeRecord<Class>(&Component::GetStaticType, &ClassFactory<Class>,                 \
                                     &Class::GetAttributes, kMEMTAG_Object);                          \
    }                                                                                                 \
    static Array<Attribute*>* GetAttributes() {                                                       \
      return ClassAttributeList<Class, Component>([](Array<Attribute*>& list) {                       \
        AddAttribute(list, new (kMEMTAG_Attribute)                                                    \
                               ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(Class, speed), "Speed"));  \
        AddAttribute(list, new (kMEMTAG_Attribute)                                                    \
                               ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(Class, count), "Count"));  \
        AddAttribute(list, new (kMEMTAG_Attribute)                                                    \
                               ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(Class, label), "Label")); \
      });                                                                                             \
    }                                                                                                 \
    f32 speed = 0;                                                                                    \
    s32 count = 0;                                                                                    \
    Name label;                                                                                       \
  };

BUILD_BENCH_COMPONENT(BuildBenchLight, "CoBuildBenchLight")
BUILD_BENCH_COMPONENT(BuildBenchSound, "CoBuildBenchSound")
BUILD_BENCH_COMPONENT(BuildBenchTrigger, "CoBuildBenchTrigger")
BUILD_BENCH_COMPONENT(BuildBenchLoot, "CoBuildBenchLoot")
BUILD_BENCH_COMPONENT(BuildBenchGlow, "CoBuildBenchGlow")

const char kBuildBenchPrototypes[] =
    "Prototype BenchGlow : BaseEntity\n"
    "{\n"
    "  Add CoBuildBenchGlow { Speed=0.5; Count=2; Label=Soft; }\n"
    "}\n"
    "Prototype BenchLantern : BaseEntity\n"
    "{\n"
    "  Add CoTransform { }\n"
    "  Add CoBuildBenchLight { Speed=4; Count=1; Label=Warm; }\n"
    "  Add CoBuildBenchSound { Speed=1; Count=3; Label=Hum; }\n"
    "}\n"
    "Prototype BenchStreetLantern : BenchLantern\n"
    "{\n"
    "  Override { CoBuildBenchLight:Speed=9; CoBuildBenchSound:Label=Buzz; }\n"
    "  Add CoBuildBenchTrigger { Speed=2; Count=8; Label=Near; }\n"
    "  Add CoBuildBenchLoot { Speed=0; Count=12; Label=Coins; }\n"
    "  Apply BenchGlow { Override { CoBuildBenchGlow:Count=5; } }\n"
    "}\n";

s32 BuildBenchLiveBlocks() {
  s32 total = 0;
  for (const MemTagStats& tag : g_memTagStats) total += tag.count.load(std::memory_order_relaxed);
  return total;
}

// The world, domain and prototypes, set up once for the binary.
struct BuildBenchWorld {
  LvSimulationManager manager;
  Array<RTTIPrototype*> defined;
  RTTIPrototype* prototype = nullptr;
  BuildBenchWorld() {
    CoTransform::GetStaticType();
    BuildBenchGlow::GetStaticType();
    BuildBenchLight::GetStaticType();
    BuildBenchSound::GetStaticType();
    BuildBenchTrigger::GetStaticType();
    BuildBenchLoot::GetStaticType();
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.CreateWorlds();
    SimulationManager::SetGlobal(&manager);
    RegisterBuiltinPrototypes();
    ParsePrototypeText(kBuildBenchPrototypes, sizeof kBuildBenchPrototypes - 1, defined, false, "bench.proto");
    prototype = FindPrototypeByName("BenchStreetLantern");
  }
};

BuildBenchWorld& Bench() {
  static BuildBenchWorld world;
  return world;
}

Entity* BuildOne(BuildBenchWorld& bench) {
  return CreateEntityFromPrototype(bench.manager.GetWorld(WORLD_Game), bench.prototype,
                                   GetKnownDomain(kKD_Player), false, vec3(), quat());
}

void RunBuilds(benchmark::State& state, bool compiled) {
  BuildBenchWorld& bench = Bench();
  SetCompiledPrototypesEnabled(compiled);
  Entity* first = BuildOne(bench);
  if (first == nullptr || first->GetComponentCount() != 6 ||
      (compiled && GetCompiledPrototype(bench.prototype) == nullptr)) {
    state.SkipWithError("the prototype does not build as expected");
    return;
  }
  delete first;
  FlushDestroyedComponents();

  constexpr int kKept = 100;
  std::vector<Entity*> kept;
  const s32 before = BuildBenchLiveBlocks();
  for (int i = 0; i < kKept; ++i) kept.push_back(BuildOne(bench));
  state.counters["blocks/entity"] = static_cast<double>(BuildBenchLiveBlocks() - before) / kKept;
  for (Entity* entity : kept) delete entity;
  FlushDestroyedComponents();

  // Batches keep the paused deletions out of the timing at little cost.
  constexpr int kBatch = 50;
  Entity* batch[kBatch];
  for (auto _ : state) {
    for (Entity*& entity : batch) entity = BuildOne(bench);
    benchmark::DoNotOptimize(batch);
    state.PauseTiming();
    for (Entity* entity : batch) delete entity;
    FlushDestroyedComponents();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Every entity interns a unique name of its own, and the name table keeps
// what it interned: a fixed number of iterations keeps a run well inside
// its 65,536 names.
constexpr int kBuildBenchIterations = 200;

void BM_CreateEntityCompiled(benchmark::State& state) { RunBuilds(state, true); }
BENCHMARK(BM_CreateEntityCompiled)->Iterations(kBuildBenchIterations);

void BM_CreateEntityInterpreted(benchmark::State& state) { RunBuilds(state, false); }
BENCHMARK(BM_CreateEntityInterpreted)->Iterations(kBuildBenchIterations);

}  // namespace
