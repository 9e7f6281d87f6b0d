// The particle back end's cost.
//
// BM_ParticleAdvance: AdvanceParticles over 10,000 particles (two systems
// of 5,000, one of 48-byte and one of 64-byte ribbon records) with size
// and rotation curves, force and drag, against a plain structure-of-arrays
// loop doing the same arithmetic (the compiler vectorises it). Aim: ratio
// (ours / plain) at most 1.5.
//
// BM_ParticleAdvanceVsScalar: the same against the one-at-a-time form over
// the same records (array of structures, the tests' reference). Aim: ratio
// at most 0.5.
//
// BM_ParticleManagerFrame: 200 systems of about 500 particles through the
// manager on the "Render" pool's two workers, one frame per iteration;
// counter steady_blocks is the change of the particle memory tag's live
// blocks and bytes over the timed frames (0: no allocation in a steady
// frame).
//
// BM_ParticlePreWarm: the 338-step pre-warm of a system with a Warmup of
// 2 s (100 particles a second living 1 s); counter steps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/memory/memory.h"
#include "core/random/perlin_noise.h"
#include "core/random/random.h"
#include "core/threads/worker_pool.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

constexpr u32 kPerSystem = 5000;
constexpr f32 kStep = 1.0f / 60.0f;

AttributeCurve Line(f32 a, f32 b, f32 spread) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.SetLinear(a, b, spread, spread);
  return curve;
}

ParticleSystemData MakeMovingData(bool ribbon) {
  ParticleSystemData data;
  data.DurationType = kDURATION_Infinite;
  data.Duration = 1.0f;
  data.Ribbon = ribbon;
  data.ScaleX = Line(0.1f, 0.4f, 0.05f);
  data.ScaleY = Line(1.0f, 2.0f, 0.2f);
  data.RotationSpeed = Line(1.0f, 3.0f, 0.5f);
  data.GlobalForceY = Line(-9.8f, -9.8f, 0.0f);
  data.GlobalDragX = Line(0.2f, 0.2f, 0.0f);
  data.GlobalDragY = Line(0.1f, 0.1f, 0.0f);
  data.GlobalDragZ = Line(0.2f, 0.2f, 0.0f);
  data.DeriveValues();
  return data;
}

// Long-lived particles, so that every pass advances all of them.
void FillRecords(ParticleSystemInstance& instance, Random& generator) {
  instance.LiveCount = u16(kPerSystem);
  for (u32 i = 0; i < kPerSystem; ++i) {
    ParticleRecord r{};
    r.position = vec3(generator.NextSignedUnit(), generator.NextSignedUnit(), generator.NextSignedUnit());
    r.velocity = vec3(generator.NextSignedUnit(), generator.NextSignedUnit(), generator.NextSignedUnit());
    r.age = 0.0f;
    r.inverseLifetime = 1e-6f;
    r.randomIndex = generator.Next();
    if (instance.IsRibbon())
      *reinterpret_cast<ParticleRecord*>(&instance.Particles64[i]) = r;
    else
      instance.Particles48[i] = r;
  }
}

// The same arithmetic as the advance, over separate arrays, one curve
// piece (the data's curves have one): what a plain loop costs.
struct PlainParticles {
  std::vector<f32> px, py, pz, age, vx, vy, vz, rot, sx, sy, inv, e3, e4, e5;
  explicit PlainParticles(u32 n)
      : px(n), py(n), pz(n), age(n), vx(n), vy(n), vz(n), rot(n), sx(n), sy(n), inv(n, 1e-6f), e3(n), e4(n), e5(n) {}

  void Advance(const ParticleSystemData& d, f32 dt) {
    const AttributeCurve &cx = d.ScaleX, &cy = d.ScaleY, &cr = d.RotationSpeed;
    auto coefficients = [](const AttributeCurve& c, f32 (&v)[5], f32 (&s)[5]) {
      for (u32 k = 0; k < 5; ++k) {
        v[k] = c.rows[k].x;
        s[k] = AttributeCurve::DecodeVariance(c.variance[AttributeCurve::VarianceWord(0, k)]);
      }
    };
    f32 xv[5], xs[5], yv[5], ys[5], rv[5], rs[5];
    coefficients(cx, xv, xs);
    coefficients(cy, yv, ys);
    coefficients(cr, rv, rs);
    const f32 fx = 0.0f, fy = -9.8f * dt, fz = 0.0f;
    const f32 gx = 1.0f - 0.2f * dt, gy = 1.0f - 0.1f * dt, gz = 1.0f - 0.2f * dt;
    const u32 n = u32(px.size());
    for (u32 i = 0; i < n; ++i) {
      const f32 a = age[i] + dt;
      const f32 u = a * inv[i];
      const f32 u2 = u * u, u3 = u2 * u, u4 = u3 * u;
      vx[i] = (vx[i] + fx) * gx;
      vy[i] = (vy[i] + fy) * gy;
      vz[i] = (vz[i] + fz) * gz;
      const f32 u6 = u2 * u2 * u2;
      f32 k = u + 10.0f * (u6 - u);
      k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
      const f32 w = 1.0f - (k * 0.0f + 1.0f);
      px[i] += vx[i] * dt + 0.0f * w;
      py[i] += vy[i] * dt + 0.0f * w;
      pz[i] += vz[i] * dt + 0.0f * w;
      sx[i] = xv[0] + xv[1] * u + xv[2] * u2 + xv[3] * u3 + xv[4] * u4 +
              e4[i] * (xs[0] + xs[1] * u + xs[2] * u2 + xs[3] * u3 + xs[4] * u4);
      sy[i] = yv[0] + yv[1] * u + yv[2] * u2 + yv[3] * u3 + yv[4] * u4 +
              e5[i] * (ys[0] + ys[1] * u + ys[2] * u2 + ys[3] * u3 + ys[4] * u4);
      rot[i] += (rv[0] + rv[1] * u + rv[2] * u2 + rv[3] * u3 + rv[4] * u4 +
                 e3[i] * (rs[0] + rs[1] * u + rs[2] * u2 + rs[3] * u3 + rs[4] * u4)) * dt;
      age[i] = a;
    }
  }
};

struct AdvanceSetup {
  ParticleSystemData flat = MakeMovingData(false);
  ParticleSystemData ribbon = MakeMovingData(true);
  ParticleSystemInstance a, b;
  AdvanceSetup() {
    Random generator;
    generator.Init(5);
    FillParticleRandomTable(GetParticleRandomTable(), generator);
    ParticleSystemInstance::StartParams params;
    a.StartOnData(params, &flat, generator);
    b.StartOnData(params, &ribbon, generator);
    a.AllocateParticles(kPerSystem + 4);
    b.AllocateParticles(kPerSystem + 4);
    FillRecords(a, generator);
    FillRecords(b, generator);
  }
  void Advance() {
    AdvanceParticles(flat, a, kStep);
    AdvanceParticles(ribbon, b, kStep);
  }
};

void BM_ParticleAdvance(benchmark::State& state) {
  AdvanceSetup setup;
  PlainParticles plainA(kPerSystem), plainB(kPerSystem);
  RunPairedBenchmark(
      state, 2.0 * kPerSystem, [&] { setup.Advance(); },
      [&] {
        plainA.Advance(setup.flat, kStep);
        plainB.Advance(setup.ribbon, kStep);
        benchmark::DoNotOptimize(plainA.px.data());
        benchmark::DoNotOptimize(plainB.px.data());
      });
  state.counters["particles"] = double(setup.a.LiveCount + setup.b.LiveCount);
}
BENCHMARK(BM_ParticleAdvance)->UseManualTime()->Iterations(400);

void BM_ParticleAdvanceVsScalar(benchmark::State& state) {
  AdvanceSetup setup;
  AdvanceSetup reference;
  RunPairedBenchmark(
      state, 2.0 * kPerSystem, [&] { setup.Advance(); },
      [&] {
        AdvanceParticlesScalar(reference.flat, reference.a, kStep);
        AdvanceParticlesScalar(reference.ribbon, reference.b, kStep);
      });
  state.counters["particles"] = double(setup.a.LiveCount + setup.b.LiveCount);
}
BENCHMARK(BM_ParticleAdvanceVsScalar)->UseManualTime()->Iterations(400);

ParticleSystemData g_frameData;

void BM_ParticleManagerFrame(benchmark::State& state) {
  RegisterParticleSystemType();
  std::unique_ptr<Rs_InstanceMgr> ownTable;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) {
    ownTable = std::make_unique<Rs_InstanceMgr>();
    table = ownTable.get();
  }
  // 500 a second living 1 s: about 500 alive once settled.
  g_frameData = MakeMovingData(false);
  g_frameData.ParticleRate = Line(500.0f, 500.0f, 0.0f);
  g_frameData.ParticleLifetime = Line(1.0f, 1.0f, 0.0f);
  g_frameData.InitialSpeed = Line(2.0f, 2.0f, 0.5f);
  g_frameData.DeriveValues();
  const RsRef<ParticleSystemData> data = RsRef<ParticleSystemData>::FromRow(
      table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &g_frameData));
  data.AddRef();  // kept: the record is not the table's to free
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render", 6, 3);
  ParticleManager* manager = ParticleManager::Create(&pool, 4, 1);
  for (u32 i = 0; i < 200; ++i) {
    ParticleSystemInstance* system = manager->Resolve(manager->CreateSystem(data, mat4::Identity()));
    system->PendingState = kPSS_Emitting;
    system->Flags &= ~ParticleSystemInstance::kFlagMaySleep;
  }
  for (u32 frame = 0; frame < 90; ++frame) manager->Tick(1.0f / 30.0f);
  const s32 blocks = g_memTagStats[kMEMTAG_Particle].count.load();
  const s32 bytes = g_memTagStats[kMEMTAG_Particle].bytes.load();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    manager->Tick(1.0f / 30.0f);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  u32 live = 0;
  for (ParticleSystemInstance* system : manager->GetSystems()) live += system->LiveCount;
  state.counters["particles"] = double(live);
  state.counters["steady_blocks"] = double(g_memTagStats[kMEMTAG_Particle].count.load() - blocks);
  state.counters["steady_bytes"] = double(g_memTagStats[kMEMTAG_Particle].bytes.load() - bytes);
  ParticleManager::Destroy();
  pool.Shutdown();
}
BENCHMARK(BM_ParticleManagerFrame)->UseManualTime()->Iterations(60);

void BM_ParticlePreWarm(benchmark::State& state) {
  ParticleSystemData data = MakeMovingData(false);
  data.DurationType = kDURATION_Limited;
  data.Duration = 10.0f;
  data.Warmup = 2.0f;
  data.ParticleRate = Line(100.0f, 100.0f, 0.0f);
  data.ParticleLifetime = Line(1.0f, 1.0f, 0.0f);
  data.DeriveValues();
  std::vector<f32> ring(ParticleRandomRing::kSize);
  Random generator;
  for (f32& value : ring) value = Particles::UnitBelowOne(generator.Next());
  PerlinNoise noise(kMEMTAG_Particle);
  u32 steps = 0;
  for (auto _ : state) {
    ParticleSystemInstance instance;
    instance.StartOnData(ParticleSystemInstance::StartParams(), &data, generator);
    instance.PendingState = kPSS_Emitting;
    instance.PreUpdate(vec3(), 0.0f);
    ParticleRandomRing cursor{ring.data(), ParticleRandomRing::kSize, 0};
    instance.UpdateEmitter(&data, kStep, cursor, &noise);
    steps = instance.PreWarmSteps;
  }
  state.counters["steps"] = double(steps);
}
BENCHMARK(BM_ParticlePreWarm)->Iterations(50);

}  // namespace
