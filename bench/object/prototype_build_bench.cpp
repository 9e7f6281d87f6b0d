// CreateEntityFromPrototype of a prototype with six components (a transform
// and five gameplay components of eight attributes each, six of them set,
// one component applied from a second prototype), a parent and overrides
// on all five gameplay components: built from the compiled record against
// reading the bodies again, in the same binary. The ratio of the two
// (compiled should be at least 3x faster) is the number that matters.
// Both include what every build costs whatever the path: the entity, its
// unique name, and the world's component lists.
//
// Each benchmark also reports "blocks/entity": the engine heap blocks one
// built entity holds (the net live blocks over all memory tags, from the
// tag statistics, over 100 entities kept alive before the timed loop).
// An iteration builds 50 entities; items/s counts entities.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/core/live_blocks.h"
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
#include "object/values/compound_value_kinds.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// A gameplay component of eight attributes: floats, integers, Names and a
// vector, as the game's components mix them.
#define BUILD_BENCH_MEMBER(Class, T, member, name) \
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(KW_ATTRIBUTE_OFFSET(Class, member), name))
#define BUILD_BENCH_COMPONENT(Class, TypeName)                                                 \
  class Class : public Component {                                                             \
  public:                                                                                      \
    static constexpr const char* kTypeName = TypeName;                                         \
    static RTTIType* GetStaticType() {                                                         \
      return StaticTypeRecord<Class>(&Component::GetStaticType, &ClassFactory<Class>,          \
                                     &Class::GetAttributes, kMEMTAG_Object);                   \
    }                                                                                          \
    static Array<Attribute*>* GetAttributes() {                                                \
      return ClassAttributeList<Class, Component>([](Array<Attribute*>& list) {                \
        BUILD_BENCH_MEMBER(Class, f32, speed, "Speed");                                        \
        BUILD_BENCH_MEMBER(Class, s32, count, "Count");                                        \
        BUILD_BENCH_MEMBER(Class, Name, label, "Label");                                       \
        BUILD_BENCH_MEMBER(Class, vec3, offset, "Offset");                                     \
        BUILD_BENCH_MEMBER(Class, f32, radius, "Radius");                                      \
        BUILD_BENCH_MEMBER(Class, f32, weight, "Weight");                                      \
        BUILD_BENCH_MEMBER(Class, u32, flags, "Flags");                                        \
        BUILD_BENCH_MEMBER(Class, Name, tag, "Tag");                                           \
      });                                                                                      \
    }                                                                                          \
    f32 speed = 0;                                                                             \
    s32 count = 0;                                                                             \
    Name label;                                                                                \
    vec3 offset;                                                                               \
    f32 radius = 0;                                                                            \
    f32 weight = 0;                                                                            \
    u32 flags = 0;                                                                             \
    Name tag;                                                                                  \
  };

BUILD_BENCH_COMPONENT(BuildBenchLight, "CoBuildBenchLight")
BUILD_BENCH_COMPONENT(BuildBenchSound, "CoBuildBenchSound")
BUILD_BENCH_COMPONENT(BuildBenchTrigger, "CoBuildBenchTrigger")
BUILD_BENCH_COMPONENT(BuildBenchLoot, "CoBuildBenchLoot")
BUILD_BENCH_COMPONENT(BuildBenchGlow, "CoBuildBenchGlow")

const char kBuildBenchPrototypes[] =
    "Prototype BenchGlow : BaseEntity\n"
    "{\n"
    "  Add CoBuildBenchGlow { Speed=0.5; Count=2; Label=Soft; Offset=<0,1,0>; Radius=3; Tag=Amber; }\n"
    "}\n"
    "Prototype BenchLantern : BaseEntity\n"
    "{\n"
    "  Add CoTransform { }\n"
    "  Add CoBuildBenchLight { Speed=4; Count=1; Label=Warm; Offset=<0,2,0>; Radius=6; Weight=1.5; }\n"
    "  Add CoBuildBenchSound { Speed=1; Count=3; Label=Hum; Radius=10; Flags=5; Tag=Night; }\n"
    "  Add CoBuildBenchTrigger { Speed=2; Count=8; Label=Near; Offset=<0,0,1>; Weight=0.5; Flags=3; }\n"
    "  Add CoBuildBenchLoot { Speed=0; Count=12; Label=Coins; Radius=1; Weight=2; Tag=Common; }\n"
    "}\n"
    "Prototype BenchStreetLantern : BenchLantern\n"
    "{\n"
    "  Override { CoBuildBenchLight:Speed=9; CoBuildBenchLight:Offset=<0,3,0>; CoBuildBenchSound:Label=Buzz;\n"
    "             CoBuildBenchTrigger:Radius=4; CoBuildBenchLoot:Tag=Rare; }\n"
    "  Apply BenchGlow { Override { CoBuildBenchGlow:Count=5; } }\n"
    "}\n";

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
  const s64 before = LiveMemoryBlocks();
  for (int i = 0; i < kKept; ++i) kept.push_back(BuildOne(bench));
  state.counters["blocks/entity"] = static_cast<double>(LiveMemoryBlocks() - before) / kKept;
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
    // Each entity interned a unique name of its own; a full sweep of the
    // name table's collector gives them back before the table fills.
    for (int i = 0; i < 128; ++i) Name::CollectGarbage();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CreateEntityCompiled(benchmark::State& state) { RunBuilds(state, true); }
BENCHMARK(BM_CreateEntityCompiled);

void BM_CreateEntityInterpreted(benchmark::State& state) { RunBuilds(state, false); }
BENCHMARK(BM_CreateEntityInterpreted);

}  // namespace
