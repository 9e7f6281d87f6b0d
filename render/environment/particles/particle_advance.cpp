// AdvanceParticles: integrates, ages, kills and compacts an instance's live
// particles and measures their bounds. The four-wide form reads a group of
// four records, turns them into lanes, evaluates every curve with the
// piece chosen by masks, and writes the survivors back in order; the
// scalar form does the same arithmetic one particle at a time and is the
// reference the tests hold it to.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_lanes.h"

namespace {

using ParticleLanes::AbsLanes;
using ParticleLanes::Clamp01Lanes;
using ParticleLanes::CurveLanes;


// What one advance evaluates once, at the emitter's normalised time.
struct StepValues {
  vec3 force;
  vec3 drag;
  vec3 delta;
  f32 falloff;
  f32 base;
  f32 span;
};

// The curves here depend on the emitter's age and its own random factors, not on a particle, so
// one evaluation serves the whole advance. An age of 3 in a duration of 12 reads them at 0.25,
// while a duration of kNoEnd keeps the position at practically 0. The clamp holds an age past the
// end at 1 and turns 0 / 0 into 0.
StepValues MakeStepValues(const ParticleSystemData& d, const ParticleSystemInstance& in) {
  const f32 s = ParticleClamp01(in.Age / in.ScaledDuration);
  StepValues v;
  v.force = vec3(d.GlobalForceX.Evaluate(s, in.ForceRandomX), d.GlobalForceY.Evaluate(s, in.ForceRandomY),
                 d.GlobalForceZ.Evaluate(s, in.ForceRandomZ));
  v.drag = vec3(d.GlobalDragX.Evaluate(s, in.DragRandomX), d.GlobalDragY.Evaluate(s, in.DragRandomY),
                d.GlobalDragZ.Evaluate(s, in.DragRandomZ));
  // Positions are relative to the emitter, so adding previous minus current cancels the emitter's
  // movement and leaves a particle where it was in the world: a move from x = 2 to x = 5 gives -3.
  // Each advance applies the whole difference, so a second one without a fresh
  // PreviousEmitterPosition would shift the particles again.
  v.delta = in.PreviousEmitterPosition - in.EmitterPosition;
  const f32 its = d.InheritTransformScale;
  v.falloff = d.InheritTransformFalloff;
  // A particle follows the share k * span + base of the emitter's motion. A scale of 0.25 gives
  // base 1 and span -0.75: full following at k = 0, a quarter at k = 1. A scale of 0 or less gives
  // span 0, hence one share at every age, and 0 itself leaves particles behind in the world.
  v.base = its > 0.0f ? 1.0f : its;
  v.span = its - v.base;
  return v;
}

template <class Record>
Record* RecordsOf(ParticleSystemInstance& instance) {
  // The branch must be resolved at compile time: a ParticleRecord pointer does not convert to the
  // derived ribbon type, so a plain if would not compile for ribbons.
  if constexpr (sizeof(Record) == 64)
    return instance.Particles64;
  else
    return instance.Particles48;
}

// The loops run in whole groups of four, so 5 live particles mean 8 visited slots, and the last
// three must not survive. Age 1.1 at inverse lifetime 1 gives u = 1.1 + dt, which fails the |u| <
// 1 test for any dt of zero or more. The block needs room for four records past the live count.
template <class Record>
void WriteSentinels(Record* records, u32 live) {
  for (u32 j = 0; j < 4; ++j) {
    Record& r = records[live + j];
    r.age = 1.1f;
    r.inverseLifetime = 1.0f;
    r.randomIndex = 0;
  }
}

// --- one at a time ---------------------------------------------------------------------------

template <class Record>
void AdvanceScalar(const ParticleSystemData& d, ParticleSystemInstance& in, f32 dt) {
  Record* records = RecordsOf<Record>(in);
  if (records == nullptr) return;
  const u32 live = in.LiveCount;
  WriteSentinels(records, live);
  const StepValues sv = MakeStepValues(d, in);
  const ParticleRandomTable& table = GetParticleRandomTable();
  // Velocity factor of one step per axis: drag 2 with dt 0.1 keeps 0.8. It is applied after the
  // force is added, so this step's force is damped too.
  const vec3 slow(1.0f - sv.drag.x * dt, 1.0f - sv.drag.y * dt, 1.0f - sv.drag.z * dt);
  vec3 lo, hi;
  u32 write = 0;
  const u32 groups = (live + 3u) & ~3u;
  for (u32 i = 0; i < groups; ++i) {
    // Compaction is in place: write never passes i, so storing a survivor cannot overwrite a
    // record still to be read. The copy also carries what the step leaves alone, such as a
    // ribbon's up vector.
    Record r = records[i];
    const f32 age = r.age + dt;
    const f32 u = age * r.inverseLifetime;
    vec3 v = r.velocity + sv.force * dt;
    v = vec3(v.x * slow.x, v.y * slow.y, v.z * slow.z);
    const f32 u2 = u * u;
    const f32 u6 = u2 * u2 * u2;
    // Falloff 0 leaves k equal to the normalised age; falloff 1 makes it u^6, so u = 0.5 gives
    // about 0.016 and the share changes mostly near the end of life.
    const f32 k = ParticleClamp01(u + sv.falloff * (u6 - u));
    const f32 w = 1.0f - (k * sv.span + sv.base);
    const vec3 p = r.position + v * dt + sv.delta * w;
    // The random index does not change here, so a particle hands its curves the same random
    // entries at every step and its size does not jitter.
    const f32 sx = d.ScaleX.Evaluate(u, table.Entry(r.randomIndex, 4));
    const f32 sy = d.ScaleY.Evaluate(u, table.Entry(r.randomIndex, 5));
    const f32 rot = r.rotation + d.RotationSpeed.Evaluate(u, table.Entry(r.randomIndex, 3)) * dt;
    // The negated comparison also drops a particle whose u is NaN.
    if (!(std::fabs(u) < 1.0f)) continue;
    r.age = age;
    r.velocity = v;
    r.position = p;
    r.rotation = rot;
    r.sizeX = sx;
    r.sizeY = sy;
    records[write++] = r;
    // The second size acts as a factor on the first: sizes 2 and 3 reach 6, sizes 2 and 0.5 reach
    // 2. Absolute values keep the box valid for negative sizes.
    const f32 h = std::max(std::fabs(sx), std::fabs(sx * sy));
    lo = vec3(std::min(lo.x, p.x - h), std::min(lo.y, p.y - h), std::min(lo.z, p.z - h));
    hi = vec3(std::max(hi.x, p.x + h), std::max(hi.y, p.y + h), std::max(hi.z, p.z + h));
  }
  in.StepBounds = Box3(lo, hi);
  in.LiveCount = u16(write);
}

// --- four at a time --------------------------------------------------------------------------

template <class Record>
void AdvanceWide(const ParticleSystemData& d, ParticleSystemInstance& in, f32 dt) {
  Record* records = RecordsOf<Record>(in);
  if (records == nullptr) return;
  const u32 live = in.LiveCount;
  WriteSentinels(records, live);
  const StepValues sv = MakeStepValues(d, in);
  const ParticleRandomTable& table = GetParticleRandomTable();
  const CurveLanes scaleX(d.ScaleX), scaleY(d.ScaleY), spin(d.RotationSpeed);
  const __m128 vdt = _mm_set1_ps(dt);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 fx = _mm_set1_ps(sv.force.x * dt), fy = _mm_set1_ps(sv.force.y * dt), fz = _mm_set1_ps(sv.force.z * dt);
  const __m128 gx = _mm_set1_ps(1.0f - sv.drag.x * dt), gy = _mm_set1_ps(1.0f - sv.drag.y * dt),
               gz = _mm_set1_ps(1.0f - sv.drag.z * dt);
  const __m128 dx = _mm_set1_ps(sv.delta.x), dy = _mm_set1_ps(sv.delta.y), dz = _mm_set1_ps(sv.delta.z);
  const __m128 falloff = _mm_set1_ps(sv.falloff), span = _mm_set1_ps(sv.span), base = _mm_set1_ps(sv.base);
  // Starting from zero means the box always contains the emitter's origin, and collapses to that
  // point when nothing survives.
  __m128 loX = _mm_setzero_ps(), loY = loX, loZ = loX, hiX = loX, hiY = loX, hiZ = loX;
  // Counts 16-byte vectors per record, 3 or 4, so 4 * kWords floats lead to the next record. The
  // aligned loads rely on the records' alignas(16).
  constexpr u32 kWords = sizeof(Record) / 16;
  u32 write = 0;
  const u32 groups = (live + 3u) & ~3u;
  for (u32 i = 0; i < groups; i += 4) {
    f32* base0 = reinterpret_cast<f32*>(&records[i]);
    __m128 a0 = _mm_load_ps(base0), a1 = _mm_load_ps(base0 + 4 * kWords), a2 = _mm_load_ps(base0 + 8 * kWords),
           a3 = _mm_load_ps(base0 + 12 * kWords);
    __m128 b0 = _mm_load_ps(base0 + 4), b1 = _mm_load_ps(base0 + 4 * kWords + 4),
           b2 = _mm_load_ps(base0 + 8 * kWords + 4), b3 = _mm_load_ps(base0 + 12 * kWords + 4);
    __m128 c0 = _mm_load_ps(base0 + 8), c1 = _mm_load_ps(base0 + 4 * kWords + 8),
           c2 = _mm_load_ps(base0 + 8 * kWords + 8), c3 = _mm_load_ps(base0 + 12 * kWords + 8);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);  // px, py, pz, age
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);  // vx, vy, vz, rotation
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // sizeX, sizeY, index, inverse lifetime
    const __m128 age = _mm_add_ps(a3, vdt);
    const __m128 u = _mm_mul_ps(age, c3);
    const __m128 vx = _mm_mul_ps(_mm_add_ps(b0, fx), gx);
    const __m128 vy = _mm_mul_ps(_mm_add_ps(b1, fy), gy);
    const __m128 vz = _mm_mul_ps(_mm_add_ps(b2, fz), gz);
    const __m128 u2 = _mm_mul_ps(u, u);
    const __m128 u6 = _mm_mul_ps(_mm_mul_ps(u2, u2), u2);
    const __m128 k = Clamp01Lanes(_mm_add_ps(u, _mm_mul_ps(falloff, _mm_sub_ps(u6, u))));
    const __m128 w = _mm_sub_ps(one, _mm_add_ps(_mm_mul_ps(k, span), base));
    // Keep the order of these operations in step with the scalar form, since regrouping float
    // additions can change the rounding.
    const __m128 px = _mm_add_ps(_mm_add_ps(a0, _mm_mul_ps(vx, vdt)), _mm_mul_ps(dx, w));
    const __m128 py = _mm_add_ps(_mm_add_ps(a1, _mm_mul_ps(vy, vdt)), _mm_mul_ps(dy, w));
    const __m128 pz = _mm_add_ps(_mm_add_ps(a2, _mm_mul_ps(vz, vdt)), _mm_mul_ps(dz, w));
    alignas(16) u32 index[4];
    // The index travels through the float registers as raw bits; it is only moved, never computed
    // with, so it comes back intact here and when stored again.
    _mm_store_ps(reinterpret_cast<f32*>(index), c2);
    auto entries = [&](u32 e) {
      return _mm_setr_ps(table.Entry(index[0], e), table.Entry(index[1], e), table.Entry(index[2], e),
                         table.Entry(index[3], e));
    };
    const __m128 sx = scaleX.Evaluate(u, entries(4));
    const __m128 sy = scaleY.Evaluate(u, entries(5));
    const __m128 rot = _mm_add_ps(b3, _mm_mul_ps(spin.Evaluate(u, entries(3)), vdt));
    // One mask bit per lane; a NaN compares false and counts as dead, as in the scalar form.
    const __m128 alive = _mm_cmplt_ps(AbsLanes(u), one);
    const int mask = _mm_movemask_ps(alive);
    if (mask == 0) continue;
    // Bounds over the survivors; a dead lane adds the zero the box starts
    // from.
    const __m128 h = _mm_and_ps(alive, _mm_max_ps(AbsLanes(sx), AbsLanes(_mm_mul_ps(sx, sy))));
    const __m128 mx = _mm_and_ps(alive, px), my = _mm_and_ps(alive, py), mz = _mm_and_ps(alive, pz);
    loX = _mm_min_ps(loX, _mm_sub_ps(mx, h));
    loY = _mm_min_ps(loY, _mm_sub_ps(my, h));
    loZ = _mm_min_ps(loZ, _mm_sub_ps(mz, h));
    hiX = _mm_max_ps(hiX, _mm_add_ps(mx, h));
    hiY = _mm_max_ps(hiY, _mm_add_ps(my, h));
    hiZ = _mm_max_ps(hiZ, _mm_add_ps(mz, h));
    __m128 o0 = px, o1 = py, o2 = pz, o3 = age;
    __m128 p0 = vx, p1 = vy, p2 = vz, p3 = rot;
    __m128 q0 = sx, q1 = sy, q2 = c2, q3 = c3;
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
    const __m128 outA[4] = {o0, o1, o2, o3}, outB[4] = {p0, p1, p2, p3}, outC[4] = {q0, q1, q2, q3};
    __m128 extra[4];
    // A ribbon's fourth vector, up and spare, is not changed by the step but must move with its
    // particle when the list closes up.
    if constexpr (kWords == 4)
      for (u32 lane = 0; lane < 4; ++lane) extra[lane] = _mm_load_ps(base0 + lane * 4 * kWords + 12);
    for (u32 lane = 0; lane < 4; ++lane) {
      if ((mask & (1 << lane)) == 0) continue;
      f32* out = reinterpret_cast<f32*>(&records[write++]);
      _mm_store_ps(out, outA[lane]);
      _mm_store_ps(out + 4, outB[lane]);
      _mm_store_ps(out + 8, outC[lane]);
      if constexpr (kWords == 4) _mm_store_ps(out + 12, extra[lane]);
    }
  }
  // Each lane holds the extremes of every fourth particle, so the four are folded into one box.
  alignas(16) f32 l[3][4], hgh[3][4];
  _mm_store_ps(l[0], loX);
  _mm_store_ps(l[1], loY);
  _mm_store_ps(l[2], loZ);
  _mm_store_ps(hgh[0], hiX);
  _mm_store_ps(hgh[1], hiY);
  _mm_store_ps(hgh[2], hiZ);
  vec3 lo(std::min({l[0][0], l[0][1], l[0][2], l[0][3]}), std::min({l[1][0], l[1][1], l[1][2], l[1][3]}),
          std::min({l[2][0], l[2][1], l[2][2], l[2][3]}));
  vec3 hi(std::max({hgh[0][0], hgh[0][1], hgh[0][2], hgh[0][3]}), std::max({hgh[1][0], hgh[1][1], hgh[1][2], hgh[1][3]}),
          std::max({hgh[2][0], hgh[2][1], hgh[2][2], hgh[2][3]}));
  in.StepBounds = Box3(lo, hi);
  in.LiveCount = u16(write);
}

}  // namespace

// The ribbon flag picks both the stride and the buffer pointer. If that pointer is null, the step
// returns with the live count and StepBounds untouched.
void AdvanceParticles(const ParticleSystemData& data, ParticleSystemInstance& instance, f32 dt) {
  if (instance.IsRibbon())
    AdvanceWide<RibbonParticleRecord>(data, instance, dt);
  else
    AdvanceWide<ParticleRecord>(data, instance, dt);
}

void AdvanceParticlesScalar(const ParticleSystemData& data, ParticleSystemInstance& instance, f32 dt) {
  if (instance.IsRibbon())
    AdvanceScalar<RibbonParticleRecord>(data, instance, dt);
  else
    AdvanceScalar<ParticleRecord>(data, instance, dt);
}
