// The metaparticle pass in steady state: 500 live particles, each with its
// entity (a transform and a render mesh) and its child effect, moved by
// one pass per iteration, against the same pass written with
// std::unordered_map tables rebuilt per pass (reserved for the count and
// swapped in), doing the same work per particle. The ratio counter is
// pass / unordered_map form; the aim is within 2x. The heap blocks the
// measured passes ask for are counted: a warm pass allocates nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bench/support/allocation_count.h"
#include "core/memory/memory.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/effect_ref.h"
#include "effects/events/metaparticle_event.h"
#include "effects/play_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"

namespace {

// Must stay below 65536: the fixture narrows it to u16 when it sets the system's live count, and a
// larger value would wrap.
constexpr u32 kParticles = 500;
constexpr f32 kStep = 1.0f / 30.0f;

// A child effect's stand-in event: plays until released.
class BenchChildEvent : public Event {
public:
  static constexpr const char* kTypeName = "BenchChildEvent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<BenchChildEvent>(&Event::GetStaticType, &ClassFactory<BenchChildEvent>,
                                             &BenchChildEvent::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<BenchChildEvent, Event>(nullptr); }
  // Holds one piece of state, which moves only when a lifecycle call sets it: waiting, then
  // playing after Start, then stopped or finished. Update just reports that value, so a child
  // effect costs the measured pass almost nothing of its own.
  class Instance : public EventInstance {
  public:
    using EventInstance::EventInstance;
    void Start() override { state = kEFS_Playing; }
    void Stop() override { state = kEFS_Stopped; }
    void Release() override { state = kEFS_Finished; }
    void UnloadResources() override {}
    void SetTransform(const Transform& value) override { transform = value; }
    bool IsLive() override { return true; }
    s32 Update(f32) override { return state; }
    s32 state = kEFS_Waiting;
  };
  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32, const Transform& transform, f32, s32 world,
                                Entity* owner) override {
    return new Instance(transform, owner, effect, index, world);
  }
};

// Builds the scene in dependency order: resource types and table, the two effects, the managers
// and domains, the world, then the playing effect whose particles are filled in by hand. The order
// matters because each stage uses the ones before it. If the effect does not yield a particle
// system, construction ends early with system null, so a user must test system before calling
// Advance or reading instance.
struct MetaparticleFixture {
  MetaparticleFixture() {
    RegisterEffectType();
    RegisterParticleSystemType();
    BenchChildEvent::GetStaticType();
    table = new Rs_InstanceMgr();
    table->Reset();
    table->GetIoMgr()->Start();
    data = ::new (MemNew(sizeof(ParticleSystemData), kMEMTAG_Particle)) ParticleSystemData();
    data->DurationType = kDURATION_Infinite;
    data->Duration = 1.0f;
    dataRef = RsRef<ParticleSystemData>::FromRow(
        table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), data));
    dataRef.AddRef();
    // The child effect is made first because the metaparticle event stores a reference to it
    // before being wrapped in an effect of its own.
    child = MakeEffect("BenchChild", new BenchChildEvent());
    auto* meta = new MetaparticleEvent();
    meta->ParticleSystem = dataRef;
    meta->ChildEffect = child;
    effect = MakeEffect("BenchCandy", meta);
    particles = ParticleManager::Create(nullptr, 0, 0);
    effects = EffectManager::Create();
    CreateKnownDomains();
    // No mission runs here: the terrain's domain stands in for the
    // mission's, which the event takes its candy's domain from.
    SetKnownDomain(kKD_GameMission, GetKnownDomain(kKD_Terrain));
    world = new SimWorld(WORLD_Game);
    PoolHandle handle;
    PlayEffect(effects, handle, effect, vec3(0, 0, 0), 1.0f, quat::Identity(), 0, nullptr, -1, 1.0f, true);
    playing = EffectInstance::Resolve(handle);
    // Index 0 is the metaparticle event, since MakeEffect gives each effect a timeline of exactly
    // one event; the static_cast relies on that.
    instance = playing != nullptr ? static_cast<MetaparticleEventInstance*>(playing->GetEventInstance(0)) : nullptr;
    system = instance != nullptr ? instance->Resolve() : nullptr;
    if (system == nullptr) return;
    // Room has to exist before the loop takes references into Particles48. It allows 508 records,
    // eight more than are filled.
    system->AllocateParticles(kParticles + 8);
    for (u32 i = 0; i < kParticles; ++i) {
      ParticleRecord& p = system->Particles48[i];
      p = ParticleRecord{};
      // Lays the particles on a 25 by 20 grid one unit apart: particle 26 lands at x 1, z 1.
      p.position = vec3(f32(i % 25), 1.0f, f32(i / 25));
      // The downward part is always 1, so every starting speed is at least 1 and a direction can
      // be derived from it without dividing by zero.
      p.velocity = vec3(0.1f * f32(i % 7), -1.0f, 0.2f);
      // With the inverse lifetime of 0.5 below, this puts a particle at 0.1 * 0.5 = 0.05 of its
      // life, well short of its end.
      p.age = 0.1f;
      p.inverseLifetime = 0.5f;
      p.sizeX = p.sizeY = 0.25f;
      // The tables are keyed by this number, so it must differ between particles. The step gives
      // 1000, 8919, 16838 and so on up to 3952581, with no repeats and no overflow of u32.
      p.randomIndex = 1000u + i * 7919u;
      // The entity a prototype would give: a transform and a mesh.
      Entity* entity = Entity::Create(Name::Intern("Candy"), world, GetKnownDomain(kKD_GameMission));
      entity->AddComponent(static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject()));
      entity->AddComponent(new CoRenderMesh());
      EntityRef ref;
      ref.Assign(entity);
      // Stored under the particle's own id, the same key the map form looks up later.
      instance->Entities().Set(p.randomIndex, ref);
    }
    // Set last, once every record below the count is filled, because the passes and Advance walk
    // Particles48 up to this number.
    system->LiveCount = u16(kParticles);
  }
  // Also runs in full after an early end of the constructor. The borrowed mission slot is cleared
  // first, so the terrain's domain is no longer listed under two slots when the known domains shut
  // down. Managers go before the world, and the table goes last.
  ~MetaparticleFixture() {
    SetKnownDomain(kKD_GameMission, nullptr);
    EffectManager::Destroy();
    ParticleManager::Destroy();
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    table->GetIoMgr()->Stop();
    table->Shutdown();
    delete table;
  }
  RsRef<Effect> MakeEffect(const char* name, Event* event) {
    auto* made = ::new (MemNew(sizeof(Effect), kMEMTAG_GameRsrc)) Effect();
    Array<Event*> events;
    events.PushBack(event);
    made->SetTimeline(events);
    return RsRef<Effect>::FromRow(table->AddExternalInstance(RsTypeOf<Effect>::Descriptor(), made));
    (void)name;
  }
  // Moves every particle a step.
  void Advance() {
    // Changes positions only, so the transforms get new values on every pass while the ids, and
    // with them the table lookups, stay the same.
    for (u32 i = 0; i < system->LiveCount; ++i) {
      vec3& position = system->Particles48[i].position;
      position = position + vec3(0.0f, -0.01f, 0.0f);
    }
  }

  Rs_InstanceMgr* table = nullptr;
  ParticleSystemData* data = nullptr;
  RsRef<ParticleSystemData> dataRef;
  RsRef<Effect> child;
  RsRef<Effect> effect;
  ParticleManager* particles = nullptr;
  EffectManager* effects = nullptr;
  SimWorld* world = nullptr;
  EffectInstance* playing = nullptr;
  MetaparticleEventInstance* instance = nullptr;
  ParticleSystemInstance* system = nullptr;
};

// The same pass over std::unordered_map tables.
struct MapTables {
  std::unordered_map<u32, PoolHandle> children, nextChildren;
  std::unordered_map<u32, EntityRef> entities, nextEntities;

  // Moves each live particle's entries from the current tables to the next ones, then swaps.
  // Whatever is not carried over, because its particle is gone or its handle no longer resolves,
  // stays behind in the old table and is dropped by the clear at the start of the next pass.
  void Pass(ParticleSystemInstance& system, const ParticleSystemData& data) {
    nextChildren.clear();
    nextEntities.clear();
    nextChildren.reserve(system.LiveCount);
    nextEntities.reserve(system.LiveCount);
    for (u32 i = 0; i < system.LiveCount; ++i) {
      const ParticleRecord& particle = system.Particles48[i];
      const u32 id = particle.randomIndex;
      const vec3 p = particle.position + system.EmitterPosition;
      const f32 speed = particle.velocity.Length();
      // A nearly still particle has no usable direction, so it gets a fixed one instead of a
      // division by almost zero.
      const quat r = quat::RotationFromZ(speed < 1e-5f ? vec3(0, 0, -1) : particle.velocity / speed);
      const f32 a = std::clamp(particle.age * particle.inverseLifetime, 0.0f, 1.0f);
      const f32 alpha = data.Alpha.Evaluate(a, 0.0f);
      auto entity = entities.find(id);
      if (entity != entities.end()) {
        if (Entity* e = entity->second.Get()) {
          nextEntities.emplace(id, entity->second);
          if (CoTransform* t = e->GetComponent<CoTransform>()) {
            t->SetWorldPosition(p);
            t->SetWorldRotation(r);
          }
          if (CoRenderMesh* mesh = e->GetComponent<CoRenderMesh>()) {
            mesh->SetScale(particle.sizeX);
            mesh->SetAlpha(alpha);
          }
        }
        // Erased only after the reference has been copied to the next table, since the iterator is
        // invalid from here on. A second particle with the same id would find nothing.
        entities.erase(entity);
      }
      auto child = children.find(id);
      if (child != children.end()) {
        if (EffectInstance* c = EffectInstance::Resolve(child->second)) {
          nextChildren.emplace(id, child->second);
          c->SetTransform(r, p);
          c->SetAlpha(alpha);
        }
        children.erase(child);
      }
    }
    children.swap(nextChildren);
    entities.swap(nextEntities);
  }
};

double g_ratio = 0.0;
// Negative means no count is available, which is also the state before the benchmark has run.
std::int64_t g_heapBlocks = -1;

void BM_MetaparticlePass(benchmark::State& state) {
  MetaparticleFixture fixture;
  if (fixture.system == nullptr) {
    state.SkipWithError("no system");
    return;
  }
  // Warm-up: the first pass plays the children, the second settles both
  // tables' room.
  for (int i = 0; i < 3; ++i) fixture.instance->Update(kStep);
  MapTables maps;
  // Copied after the warm-up, when the child effects exist, so both forms start from the same ids
  // and act on the same effects and entities.
  for (auto it = fixture.instance->Children().Begin(); it.IsValid(); fixture.instance->Children().Next(it))
    maps.children.emplace(it.Key(), it.Value());
  for (auto it = fixture.instance->Entities().Begin(); it.IsValid(); fixture.instance->Entities().Next(it))
    maps.entities.emplace(it.Key(), it.Value());
  // The swap alternates two sets of tables, so more than one pass is needed before both have their
  // buckets.
  for (int i = 0; i < 3; ++i) maps.Pass(*fixture.system, *fixture.data);
  double ours = 0.0, theirs = 0.0;
  s64 iterations = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    // Done before the first clock reading, so moving the particles counts towards neither form.
    fixture.Advance();
    StartCountingAllocations();
    const auto t0 = std::chrono::steady_clock::now();
    fixture.instance->Update(kStep);
    const auto t1 = std::chrono::steady_clock::now();
    const std::int64_t counted = StopCountingAllocations();
    // One failed count spoils the total for good: counts of 0, -1, 0 leave -1, not a misleading 0.
    blocks = counted < 0 || blocks < 0 ? -1 : blocks + counted;
    maps.Pass(*fixture.system, *fixture.data);
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++iterations;
  }
  g_heapBlocks = blocks;
  g_ratio = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["pass_ns"] = iterations > 0 ? ours / double(iterations) : 0.0;
  state.counters["unordered_map_ns"] = iterations > 0 ? theirs / double(iterations) : 0.0;
  state.counters["ratio"] = g_ratio;
  state.counters["children"] = double(fixture.instance->Children().Count());
  // The fixture stores 500 entities; a lower figure here means some were lost during the run and
  // the pass had less work than intended.
  state.counters["entities"] = double(fixture.instance->Entities().Count());
}
BENCHMARK(BM_MetaparticlePass);

}  // namespace

// Reads 0 until the benchmark has run, so call it afterwards; with several runs it gives the last
// one's ratio.
double MetaparticlePassRatio() { return g_ratio; }
const char* MetaparticlePassAllocations() { return AllocationVerdict(g_heapBlocks); }
