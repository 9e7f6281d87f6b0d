// The cost of one game-world step: 2,000 entities of 5 components each
// (a transform that the step never updates, a controller, a locomotion, a
// navigation and a gameplay component; 10% of the controllers run a state
// machine whose states are reselected by priority every 0.5 s), with the
// navigation components' path work handed to the world's job dispatcher in
// batches of 100, as the navigation subsystem does. Compared: the "Sim"
// pool with 0 workers (everything inline on the stepping thread) against 2
// workers; the ratio of the two is the number that matters.
//
// Heap allocations per step are counted twice: by the engine's memory-tag
// statistics (net live blocks over all tags) and by counting every call of
// malloc in the process (the engine allocator sits on malloc). A steady
// step should allocate nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/core/live_blocks.h"
#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "object/simulation/hooks/navigation_hooks.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"

namespace {
std::atomic<u64> g_mallocCalls{0};
}

extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
  g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

constexpr int kEntities = 2000;
constexpr int kNavigationBatch = 100;

// Some arithmetic standing in for a component's work.
f32 Work(f32 seed, int rounds) {
  f32 x = seed;
  for (int i = 0; i < rounds; ++i) x = x * 0.999f + std::sqrt(x + 1.0f) * 0.001f;
  return x;
}

#define BENCH_COMPONENT(Class, TypeName, Rounds)                                                   \
  class Class : public Component {                                                                 \
  public:                                                                                          \
    static constexpr const char* kTypeName = TypeName;                                             \
    static RTTIType* GetStaticType() {                                                             \
      return StaticTypeRecord<Class>(&Component::GetStaticType, &ClassFactory<Class>,              \
                                     &RTTIObject::GetAttributes, kMEMTAG_Object);                  \
    }                                                                                              \
    void Update(f32 dt) override { value = Work(value + dt, Rounds); }                             \
    f32 value = 1.0f;                                                                              \
  };

BENCH_COMPONENT(BenchController, "CoController", 20)
BENCH_COMPONENT(BenchLocomotion, "CoLocomotion", 20)
BENCH_COMPONENT(BenchGameplay, "BenchGameplay", 10)

class BenchNavigation : public Component {
public:
  static constexpr const char* kTypeName = "CoNavigation";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<BenchNavigation>(&Component::GetStaticType, &ClassFactory<BenchNavigation>,
                                             &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  void Search(TaskDispatcher::ThreadTask*) {
    path = Work(path + 1.0f, 200);
    s_searches.fetch_add(1, std::memory_order_relaxed);
  }
  static inline std::atomic<u64> s_searches{0};
  f32 path = 1.0f;
};

class BenchState : public KW::State {
public:
  void Update(f32) override { ++updates; }
  f32 GetPriority() override { return f32((updates / 15 + phase) % 2); }
  int updates = 0;
  int phase = 0;
};

#define BENCH_STATE(Class, TypeName, Phase)                                                        \
  class Class : public BenchState {                                                                \
  public:                                                                                          \
    static constexpr const char* kTypeName = TypeName;                                             \
    static RTTIType* GetStaticType() {                                                             \
      return StaticTypeRecord<Class>(&KW::State::GetStaticType, &ClassFactory<Class>,              \
                                     &RTTIObject::GetAttributes, kMEMTAG_Entity);                  \
    }                                                                                              \
    Class() {                                                                                      \
      Type = GetStaticType();                                                                      \
      phase = Phase;                                                                               \
    }                                                                                              \
  };
BENCH_STATE(BenchStateA, "BenchStateA", 0)
BENCH_STATE(BenchStateB, "BenchStateB", 1)

// Hands the navigation components to the job dispatcher in batches.
class BenchNavigationHooks : public NavigationHooks {
public:
  void RunMovementTasks(s32, f32, const Array<Component*>&, TaskDispatcher* jobs) override {
    // A batch's completion empties it: it is filled again every step.
    for (size_t i = 0; i < batches.size(); ++i) {
      batches[i]->m_objects.SetCount(0);
      batches[i]->m_objects.Append(members[i].data(), u32(members[i].size()));
      jobs->AddTask(batches[i].get());
    }
  }
  std::vector<std::unique_ptr<TaskBatch<BenchNavigation>>> batches;
  std::vector<std::vector<BenchNavigation*>> members;
};

struct BenchWorld {
  explicit BenchWorld(int workers) {
    SimWorld::SetGameWorldWorkerCount(workers);
    CreateKnownDomains();
    world = new SimWorld(WORLD_Game);
    world->Init();
    Domain* domain = GetKnownDomain(kKD_Player);
    Name prototype = Name::Intern("BenchEntity", kNAME_Copy);
    nav.batches.reserve(kEntities / kNavigationBatch + 1);
    for (int i = 0; i < kEntities; ++i) {
      Entity* e = Entity::Create(prototype, world, domain);
      e->AddComponent(new CoTransform());
      auto* controller = new BenchController();
      e->AddComponent(controller);
      e->AddComponent(new BenchLocomotion());
      auto* navigation = new BenchNavigation();
      e->AddComponent(navigation);
      e->AddComponent(new BenchGameplay());
      if (i % 10 == 0) {
        controller->AddState(new BenchStateA());
        controller->AddState(new BenchStateB());
        controller->GetStateMachine()->SetTimedReselect(0.5f);
      }
      if (i % kNavigationBatch == 0) {
        nav.batches.push_back(std::make_unique<TaskBatch<BenchNavigation>>(&BenchNavigation::Search, nullptr));
        nav.members.emplace_back();
      }
      nav.members.back().push_back(navigation);
    }
    SetNavigationHooks(&nav);
    for (int i = 0; i < 60; ++i) Step();  // warm up: lists, queues and copies at full size
  }
  ~BenchWorld() {
    SetNavigationHooks(nullptr);
    delete world;
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  void Step() {
    world->Advance(SimWorld::kDefaultStepLength);
    world->Step();
  }

  BenchNavigationHooks nav;
  SimWorld* world = nullptr;
};

void BM_GameWorldStep(benchmark::State& state) {
  BenchWorld bench(int(state.range(0)));
  BenchNavigation::s_searches.store(0);
  u64 mallocsBefore = g_mallocCalls.load();
  s64 blocksBefore = LiveMemoryBlocks();
  for (auto _ : state) bench.Step();
  u64 mallocs = g_mallocCalls.load() - mallocsBefore;
  s64 blocks = LiveMemoryBlocks() - blocksBefore;
  state.counters["mallocs/step"] = double(mallocs) / double(state.iterations());
  state.counters["liveBlocks/step"] = double(blocks) / double(state.iterations());
  state.counters["components"] = double(kEntities * 5);
  state.counters["searches/step"] = double(BenchNavigation::s_searches.exchange(0)) / double(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "Sim pool 0 workers (inline)" : "Sim pool 2 workers");
}

BENCHMARK(BM_GameWorldStep)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
