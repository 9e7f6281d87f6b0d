// The particle vertex generators' cost.
//
// BM_BillboardInstances / BM_RibbonVertices: the four-wide generators over
// 10,000 particles with every channel's curve, the near fade and (ribbons)
// the tail and distance, against a plain loop over separate arrays doing
// the same curve work and writing the same records (the compiler
// vectorises it). Aim: ratio (ours / plain) at most 1.5.
//
// BM_BillboardBytes / BM_RibbonBytes: the same generators against memcpy
// of the bytes they write; bytes_per_second is the generator's, ratio
// ours / memcpy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/random/random.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/scene/particles/particle_vertices.h"

namespace {

// A multiple of four, so the groups of four that PlainParticles::Ribbon forms by i % 4 come out
// full. The output arrays depend on it too: one record a particle for billboards, two vertices a
// particle for ribbons.
constexpr u32 kParticles = 10000;

// The same spread goes to both ends. PlainCurve reads piece 0 alone, so a curve with more pieces
// would make the plain loops compute something else.
AttributeCurve Line(f32 a, f32 b, f32 spread) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.SetLinear(a, b, spread, spread);
  return curve;
}

// The two ends of NearCullRange must differ, since the plain loops divide by their distance (0.2 -
// 0.1 here). A tail length of 8 lets the ribbon fade over its last eight particles.
ParticleSystemData MakeData() {
  ParticleSystemData data;
  data.Alpha = Line(1.0f, 0.0f, 0.1f);
  data.User = Line(0.0f, 1.0f, 0.2f);
  data.ColorR = Line(1.0f, 0.5f, 0.1f);
  data.ColorG = Line(0.8f, 0.3f, 0.1f);
  data.ColorB = Line(0.4f, 0.1f, 0.1f);
  data.Incandescence = Line(2.0f, 0.0f, 0.3f);
  data.NearCullRange = vec2(0.1f, 0.2f);
  data.RibbonTailLength = 8.0f;
  return data;
}

// The plain loops take w = z * 1 + 10. MakeRecords scales a signed unit by 5 for z, so w stays
// between about 5 and 15 and 1 / w never meets zero.
const ParticleClipColumn kView{0.0f, 0.0f, 1.0f, 10.0f};

// The fixed seed and the one order of draws give both record types the same particles on every
// run.
template <class Record>
std::vector<Record> MakeRecords() {
  Random generator;
  generator.Init(9);
  std::vector<Record> records(kParticles);
  for (Record& r : records) {
    r = Record{};
    r.position = vec3(generator.NextSignedUnit(), generator.NextSignedUnit(), generator.NextSignedUnit() * 5.0f);
    r.velocity = vec3(generator.NextSignedUnit(), generator.NextSignedUnit(), generator.NextSignedUnit());
    // Maps a signed unit to 0..1 (0.5 becomes 0.75). With an inverse lifetime of 1 the age is
    // directly the curve parameter u, so the particles cover the whole curve.
    r.age = (generator.NextSignedUnit() + 1.0f) * 0.5f;
    r.inverseLifetime = 1.0f;
    r.sizeX = 0.2f;
    r.sizeY = 0.3f;
    r.randomIndex = generator.Next();
  }
  return records;
}

// One piece of a curve: its value and spread coefficients.
struct PlainCurve {
  f32 v[5], s[5];
  explicit PlainCurve(const AttributeCurve& c) {
    for (u32 k = 0; k < 5; ++k) {
      v[k] = c.rows[k].x;
      s[k] = AttributeCurve::DecodeVariance(c.variance[AttributeCurve::VarianceWord(0, k)]);
    }
  }
  // Two quartics in u, the second scaled by the particle's random entry r. The caller passes the
  // powers so that all channels of a particle share them. For example, Alpha's line from 1 to 0
  // gives 0.75 at u = 0.25 with r = 0.
  f32 operator()(f32 u, f32 u2, f32 u3, f32 u4, f32 r) const {
    return v[0] + v[1] * u + v[2] * u2 + v[3] * u3 + v[4] * u4 + r * (s[0] + s[1] * u + s[2] * u2 + s[3] * u3 + s[4] * u4);
  }
};

// The same work over separate arrays, table entries looked up ahead.
struct PlainParticles {
  std::vector<f32> px, py, pz, age, vx, vy, vz, rot, sx, sy, inv, e0, e1, e2, e3;
  template <class Record>
  explicit PlainParticles(const std::vector<Record>& records) {
    // The entries are copied here, so the table must be filled first: construct a Setup before a
    // PlainParticles.
    const ParticleRandomTable& table = GetParticleRandomTable();
    for (const Record& r : records) {
      px.push_back(r.position.x);
      py.push_back(r.position.y);
      pz.push_back(r.position.z);
      age.push_back(r.age);
      vx.push_back(r.velocity.x);
      vy.push_back(r.velocity.y);
      vz.push_back(r.velocity.z);
      rot.push_back(r.rotation);
      sx.push_back(r.sizeX);
      sy.push_back(r.sizeY);
      inv.push_back(r.inverseLifetime);
      // Entry 0 varies alpha, 1 the user channel, 2 the colour and 3 the incandescence.
      e0.push_back(table.Entry(r.randomIndex, 0));
      e1.push_back(table.Entry(r.randomIndex, 1));
      e2.push_back(table.Entry(r.randomIndex, 2));
      e3.push_back(table.Entry(r.randomIndex, 3));
    }
  }

  // Writes one record a particle, hidden ones included, so out needs room for as many instances as
  // there are particles.
  void Billboards(const ParticleSystemData& d, BillboardInstance* out) const {
    const PlainCurve alpha(d.Alpha), user(d.User), red(d.ColorR), green(d.ColorG), blue(d.ColorB),
        glow(d.Incandescence);
    const f32 n0 = d.NearCullRange.x, n1 = d.NearCullRange.y, span = n1 - n0;
    const u32 n = u32(px.size());
    for (u32 i = 0; i < n; ++i) {
      const f32 u = age[i] * inv[i], u2 = u * u, u3 = u2 * u, u4 = u3 * u;
      const f32 w = pz[i] * kView.z + kView.w;
      // sizeY acts as a factor on sizeX, and the larger extent counts: 0.2 and 0.3 give max(0.06,
      // 0.2) = 0.2.
      const f32 size = std::max(sx[i] * sy[i], sx[i]);
      f32 s = (1.0f / w) * 0.707106f * size;
      s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
      // Fades from 1 at n0 to 0 at n1: with 0.1 and 0.2, s = 0.15 gives 0.5. A particle of size
      // 0.2 at w = 10 has s of about 0.014, below n0, and keeps its full alpha.
      f32 f = (n1 - s) / span;
      f = s <= n0 ? 1.0f : (f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f));
      const f32 a = alpha(u, u2, u3, u4, e0[i]) * f;
      const bool visible = a >= kMinimumParticleAlpha;
      BillboardInstance& o = out[i];
      o.position[0] = px[i];
      o.position[1] = py[i];
      o.position[2] = pz[i];
      o.age = u;
      // Too faint a particle keeps its slot but gets zero size, so the work and the bytes written
      // don't depend on visibility.
      o.sizeX = visible ? sx[i] : 0.0f;
      o.sizeY = visible ? sy[i] : 0.0f;
      o.incandescence = glow(u, u2, u3, u4, e3[i]);
      o.user = user(u, u2, u3, u4, e1[i]);
      o.velocity[0] = vx[i];
      o.velocity[1] = vy[i];
      o.velocity[2] = vz[i];
      o.rotation = rot[i];
      // One entry for all three channels makes them shift together instead of each at random.
      o.colour[0] = red(u, u2, u3, u4, e2[i]);
      o.colour[1] = green(u, u2, u3, u4, e2[i]);
      o.colour[2] = blue(u, u2, u3, u4, e2[i]);
      o.alpha = a;
    }
  }

  void Ribbon(const ParticleSystemData& d, RibbonVertex* out) const {
    const PlainCurve alpha(d.Alpha), user(d.User), red(d.ColorR), green(d.ColorG), blue(d.ColorB),
        glow(d.Incandescence);
    const f32 n0 = d.NearCullRange.x, n1 = d.NearCullRange.y, span = n1 - n0;
    const u32 n = u32(px.size());
    // The lower bound keeps the division by tail away from zero; the upper one keeps the tail no
    // longer than the ribbon.
    const f32 tail = std::max(std::min(d.RibbonTailLength, f32(n)), 0.01f);
    f32 start = 0.0f, ax = 0.0f, ay = 0.0f, az = 0.0f;
    for (u32 i = 0; i < n; ++i) {
      // The first particle is its own predecessor, so its direction and its step are zero.
      const u32 p = i == 0 ? 0 : i - 1;
      // The per-axis sums restart with every group of four, while start carries the distance of
      // the previous group's last particle. With steps of 1 along x and u = 0 the distances run 0,
      // 1, 2, 3, then 3 + 1 = 4.
      if (i % 4 == 0) ax = ay = az = 0.0f;
      ax += std::fabs(px[p] - px[i]);
      ay += std::fabs(py[p] - py[i]);
      az += std::fabs(pz[p] - pz[i]);
      const f32 u = age[i] * inv[i], u2 = u * u, u3 = u2 * u, u4 = u3 * u;
      // The factor stays 1 until u is about 0.51, then falls to 0 at u = 1. It scales only the
      // current group's part, not start.
      const f32 distance = start + std::sqrt(ax * ax + ay * ay + az * az) * std::min(1.0f, 1.15f - 1.15f * u3);
      if (i % 4 == 3) start = distance;
      const f32 w = pz[i] * kView.z + kView.w;
      f32 s = (1.0f / w) * 0.707106f * sx[i];
      s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
      f32 f = (n1 - s) / span;
      f = s <= n0 ? 1.0f : (f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f));
      // With 10,000 particles and a tail of 8, t is 1 up to index 9991, 0.25 at 9997 and 0 at the
      // last.
      const f32 t = std::min(1.0f, (f32(n) - 1.0f - f32(i)) / tail);
      const f32 a = alpha(u, u2, u3, u4, e0[i]) * f * t;
      // The width narrows less than the alpha: t = 0.25 gives 0.85 of sizeX, and from t = 0.4 on
      // it is full. Below the minimum alpha it is zero.
      const f32 half = (a >= kMinimumParticleAlpha ? sx[i] : 0.0f) * std::min(1.0f, t + 0.6f);
      RibbonVertex v;
      v.positionAge[0] = px[i];
      v.positionAge[1] = py[i];
      v.positionAge[2] = pz[i];
      v.positionAge[3] = u;
      v.directionDistance[0] = px[p] - px[i];
      v.directionDistance[1] = py[p] - py[i];
      v.directionDistance[2] = pz[p] - pz[i];
      v.directionDistance[3] = distance;
      v.sideIncandescenceUser[0] = half;
      v.sideIncandescenceUser[1] = glow(u, u2, u3, u4, e3[i]);
      v.sideIncandescenceUser[2] = user(u, u2, u3, u4, e1[i]);
      v.sideIncandescenceUser[3] = 0.0f;
      v.upRotation[0] = 0.0f;
      v.upRotation[1] = 1.0f;
      v.upRotation[2] = 0.0f;
      v.upRotation[3] = rot[i];
      v.colourAlpha[0] = red(u, u2, u3, u4, e2[i]);
      v.colourAlpha[1] = green(u, u2, u3, u4, e2[i]);
      v.colourAlpha[2] = blue(u, u2, u3, u4, e2[i]);
      v.colourAlpha[3] = a;
      out[2 * i] = v;
      // The pair differs only in the sign of the half width, which puts the two vertices on
      // opposite sides of the ribbon.
      v.sideIncandescenceUser[0] = -half;
      out[2 * i + 1] = v;
    }
  }
};

struct Setup {
  ParticleSystemData data = MakeData();
  std::vector<ParticleRecord> billboards;
  std::vector<RibbonParticleRecord> ribbon;
  std::vector<BillboardInstance> instances = std::vector<BillboardInstance>(kParticles);
  std::vector<RibbonVertex> vertices = std::vector<RibbonVertex>(2 * kParticles);
  // The table is filled with a fixed seed before anything reads it, so each Setup leaves the same
  // entries there.
  Setup() {
    Random generator;
    generator.Init(5);
    FillParticleRandomTable(GetParticleRandomTable(), generator);
    billboards = MakeRecords<ParticleRecord>();
    ribbon = MakeRecords<RibbonParticleRecord>();
  }
  void Billboards() {
    GenerateBillboardInstances(kView, data, GetParticleRandomTable(), billboards.data(), kParticles,
                               vec4(0, 0, 0, 1), 1.0f, instances.data());
    benchmark::DoNotOptimize(instances.data());
  }
  void Ribbon() {
    f32 length = 0.0f;
    GenerateRibbonVertices(1.0f, vertices.data(), data, ribbon.data(), GetParticleRandomTable(), kParticles, vec3(),
                           kView, &length);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(vertices.data());
  }
};

void BM_BillboardInstances(benchmark::State& state) {
  Setup setup;
  const PlainParticles plain(setup.billboards);
  // An output array apart from the Setup's, so that the two sides don't write to the same memory.
  std::vector<BillboardInstance> out(kParticles);
  RunPairedBenchmark(state, kParticles, [&] { setup.Billboards(); },
                     [&] {
                       plain.Billboards(setup.data, out.data());
                       benchmark::DoNotOptimize(out.data());
                     });
}
BENCHMARK(BM_BillboardInstances)->UseManualTime()->Iterations(400);

void BM_RibbonVertices(benchmark::State& state) {
  Setup setup;
  const PlainParticles plain(setup.ribbon);
  std::vector<RibbonVertex> out(2 * kParticles);
  RunPairedBenchmark(state, kParticles, [&] { setup.Ribbon(); },
                     [&] {
                       plain.Ribbon(setup.data, out.data());
                       benchmark::DoNotOptimize(out.data());
                     });
}
BENCHMARK(BM_RibbonVertices)->UseManualTime()->Iterations(400);

// Only the size of written is used: the copy moves as many bytes as one generate call fills, from
// a buffer of its own.
template <class T, class Generate>
void RunAgainstCopy(benchmark::State& state, const std::vector<T>& written, Generate&& generate) {
  const size_t bytes = written.size() * sizeof(T);
  std::vector<u8> source(bytes, 1), copy(bytes);
  RunPairedBenchmark(state, 1.0, generate,
                     [&] {
                       std::memcpy(copy.data(), source.data(), bytes);
                       benchmark::DoNotOptimize(copy.data());
                     });
  // One output's worth of bytes for each iteration; the bytes memcpy moves are not added.
  state.SetBytesProcessed(s64(state.iterations()) * s64(bytes));
}

void BM_BillboardBytes(benchmark::State& state) {
  Setup setup;
  RunAgainstCopy(state, setup.instances, [&] { setup.Billboards(); });
}
BENCHMARK(BM_BillboardBytes)->UseManualTime()->Iterations(400);

void BM_RibbonBytes(benchmark::State& state) {
  Setup setup;
  RunAgainstCopy(state, setup.vertices, [&] { setup.Ribbon(); });
}
BENCHMARK(BM_RibbonBytes)->UseManualTime()->Iterations(400);

}  // namespace
