/*
 * Turns particle records into vertices along two routes, one working four at a time with SSE and
 * one working singly with the same grouping and NaN rules. In both, age times inverse lifetime
 * gives u, u and the random table drive the curves, and clip w drives the near fade. Their product
 * is the alpha, and the alpha decides whether the particle keeps any size. The four-wide route
 * reads records as raw words, so its lane numbers depend on the record layouts. Ribbon groups must
 * run in order, because each starts from the last point and distance of the one before.
 */
#include "render/scene/particles/particle_vertices.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_lanes.h"

namespace {

using ParticleLanes::Clamp01Lanes;
using ParticleLanes::CurveLanes;

constexpr f32 kNearScale = 0.707106f;
// How far the ribbon's half width narrows toward its newest point.
constexpr f32 kTailWidth = 0.6f;
// Floor for the tail length, which is used as a divisor: a RibbonTailLength of 0 still gives a
// finite tail factor.
constexpr f32 kMinimumTail = 0.01f;
// Old ribbon points stretch the texture less: w = min(1, 1.15 - 1.15 u³).
constexpr f32 kStretch = 1.15f;
// Records read ahead of the group being written.
constexpr u32 kPrefetchAhead = 16;

// Rounds up to a multiple of four: 0 stays 0, 4 stays 4 and 5 becomes 8. The loops read and write
// that many entries, so both arrays need room for the rounded count.
u32 GroupsOfFour(u32 count) { return (count + 3u) & ~3u; }

// The point must be in world space, so callers add the emitter's position to a record's own first.
f32 ClipW(const ParticleClipColumn& c, const vec3& p) { return p.x * c.x + p.y * c.y + p.z * c.z + c.w; }

// NaN is the one value that differs from itself. A build with relaxed floating-point rules may
// fold this to false.
bool IsNaN(f32 v) { return v != v; }

// The curve channels of one particle at normalised age u.
struct Channels {
  f32 alpha, user, r, g, b, incandescence;
  // One NaN channel is enough for the callers to write alpha 0 for the whole particle.
  bool AnyNaN() const { return IsNaN(alpha) || IsNaN(user) || IsNaN(r) || IsNaN(g) || IsNaN(b) || IsNaN(incandescence); }
};

// Table entries are 0 for alpha, 1 for user, 2 for colour and 3 for incandescence. EvaluateLanes
// must keep the same numbering or the two routes give different particles.
Channels EvaluateChannels(const ParticleSystemData& d, const ParticleRandomTable& t, u32 index, f32 u) {
  Channels c;
  c.alpha = d.Alpha.Evaluate(u, t.Entry(index, 0));
  c.user = d.User.Evaluate(u, t.Entry(index, 1));
  // Red, green and blue share one random number, so they vary together within a particle.
  const f32 colourRandom = t.Entry(index, 2);
  c.r = d.ColorR.Evaluate(u, colourRandom);
  c.g = d.ColorG.Evaluate(u, colourRandom);
  c.b = d.ColorB.Evaluate(u, colourRandom);
  c.incandescence = d.Incandescence.Evaluate(u, t.Entry(index, 3));
  return c;
}

// --- lanes ---------------------------------------------------------------------------------

__m128 NaNLanes(__m128 v) { return _mm_cmpunord_ps(v, v); }

// The lanes of four records' table entries k.
__m128 EntryLanes(const ParticleRandomTable& table, const u32 index[4], u32 k) {
  // setr keeps record order: index[0] lands in lane 0, where LoadRecordLanes puts the first
  // record.
  return _mm_setr_ps(table.Entry(index[0], k), table.Entry(index[1], k), table.Entry(index[2], k),
                     table.Entry(index[3], k));
}

// Built once per generator call, before the loop, so the curves are not set up again for each
// group.
struct CurveSet {
  CurveLanes alpha, user, r, g, b, incandescence;
  explicit CurveSet(const ParticleSystemData& d)
      : alpha(d.Alpha), user(d.User), r(d.ColorR), g(d.ColorG), b(d.ColorB), incandescence(d.Incandescence) {}
};

struct ChannelLanes {
  __m128 alpha, user, r, g, b, incandescence, nan;
};

ChannelLanes EvaluateLanes(const CurveSet& curves, const ParticleRandomTable& table, __m128 indexLanes, __m128 u) {
  alignas(16) u32 index[4];
  // The index travelled through the transpose as raw bits in a float lane. Storing it copies those
  // bits unchanged; a float-to-integer conversion here would give wrong indices.
  _mm_store_ps(reinterpret_cast<f32*>(index), indexLanes);
  ChannelLanes c;
  c.alpha = curves.alpha.Evaluate(u, EntryLanes(table, index, 0));
  c.user = curves.user.Evaluate(u, EntryLanes(table, index, 1));
  const __m128 colourRandom = EntryLanes(table, index, 2);
  c.r = curves.r.Evaluate(u, colourRandom);
  c.g = curves.g.Evaluate(u, colourRandom);
  c.b = curves.b.Evaluate(u, colourRandom);
  c.incandescence = curves.incandescence.Evaluate(u, EntryLanes(table, index, 3));
  // Sets all bits of a lane when one or more of its six channels is NaN, the four-wide counterpart
  // of AnyNaN.
  c.nan = _mm_or_ps(_mm_or_ps(_mm_or_ps(NaNLanes(c.alpha), NaNLanes(c.user)), _mm_or_ps(NaNLanes(c.r), NaNLanes(c.g))),
                    _mm_or_ps(NaNLanes(c.b), NaNLanes(c.incandescence)));
  return c;
}

// The near fade of four particles and the lanes where it is NaN.
struct NearFadeLanes {
  __m128 fade;
  __m128 nan;
};

// Computes both outcomes for all four lanes and picks by mask where ParticleNearFade branches. The
// span passed in must be near1 - near0.
NearFadeLanes NearFadeOf(__m128 w, __m128 size, __m128 near0, __m128 near1, __m128 span) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 s = Clamp01Lanes(_mm_mul_ps(_mm_mul_ps(_mm_div_ps(one, w), _mm_set1_ps(kNearScale)), size));
  const __m128 untouched = _mm_cmple_ps(s, near0);
  // If near0 equals near1 the span is 0: a lane with s above near0 divides a negative number by 0,
  // and minus infinity clamps to a fade of 0.
  const __m128 f = _mm_div_ps(_mm_sub_ps(near1, s), span);
  NearFadeLanes out;
  // Untouched lanes ignore the quotient, so a NaN there, such as 0 / 0 when s, near0 and near1 are
  // equal, must not hide the particle.
  out.nan = _mm_andnot_ps(untouched, NaNLanes(f));
  out.fade = _mm_or_ps(_mm_and_ps(untouched, one), _mm_andnot_ps(untouched, Clamp01Lanes(f)));
  return out;
}

// Lanes shifted up by one (lane 0 becomes 0).
__m128 ShiftUp(__m128 v) { return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)); }
// Eight bytes are two lanes, giving (0, 0, v0, v1).
__m128 ShiftUpTwo(__m128 v) { return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)); }
// (first, v0, v1, v2) and (v1, v2, v3, last).
__m128 Previous(__m128 v, f32 first) { return _mm_move_ss(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(first)); }
// The tail is (v3, v3, last, last). The final shuffle takes v1 and v2 from v, then lanes 0 and 2
// of the tail, which are v3 and last.
__m128 Next(__m128 v, f32 last) {
  const __m128 tail = _mm_shuffle_ps(v, _mm_set1_ps(last), _MM_SHUFFLE(0, 0, 3, 3));
  return _mm_shuffle_ps(v, tail, _MM_SHUFFLE(2, 0, 2, 1));
}
f32 Lane(__m128 v, u32 lane) {
  alignas(16) f32 values[4];
  _mm_store_ps(values, v);
  return values[lane];
}

// Four lanes of four values each back into four vec4 of consecutive
// particles.
void StoreTransposed(__m128 a, __m128 b, __m128 c, __m128 d, __m128 out[4]) {
  // The macro transposes in place, here on the parameters' own copies, so the caller's lanes are
  // unchanged.
  _MM_TRANSPOSE4_PS(a, b, c, d);
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

// Four consecutive records of 4 x kQuads words turned into lanes:
// lanes[q][w] holds word 4q + w of each record, one record a lane.
template <u32 kQuads>
void LoadRecordLanes(const f32* base, __m128 (&lanes)[kQuads][4]) {
  // Floats from one record to the next: 12 for three quads, 16 for four. The record type's size
  // must match, or later lanes read from the wrong fields.
  constexpr u32 kStride = 4 * kQuads;
  for (u32 q = 0; q < kQuads; ++q) {
    // The aligned loads need base on a 16-byte boundary. Each offset is a multiple of four floats,
    // so an aligned first record keeps the rest aligned.
    __m128 r0 = _mm_load_ps(base + 4 * q), r1 = _mm_load_ps(base + kStride + 4 * q),
           r2 = _mm_load_ps(base + 2 * kStride + 4 * q), r3 = _mm_load_ps(base + 3 * kStride + 4 * q);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    lanes[q][0] = r0;
    lanes[q][1] = r1;
    lanes[q][2] = r2;
    lanes[q][3] = r3;
  }
}

// What every group of four particles is measured against, one value in
// every lane: the view's clip-w column, the emitter's position, the near
// fade range, the snapshot's fade and the least alpha that is drawn.
struct GroupConstants {
  GroupConstants(const ParticleClipColumn& view, const vec3& emitter, const vec2& nearRange, f32 snapshotFade)
      : cx(_mm_set1_ps(view.x)), cy(_mm_set1_ps(view.y)), cz(_mm_set1_ps(view.z)), cw(_mm_set1_ps(view.w)),
        ex(_mm_set1_ps(emitter.x)), ey(_mm_set1_ps(emitter.y)), ez(_mm_set1_ps(emitter.z)),
        near0(_mm_set1_ps(nearRange.x)), near1(_mm_set1_ps(nearRange.y)), span(_mm_set1_ps(nearRange.y - nearRange.x)),
        fade(_mm_set1_ps(snapshotFade)), minimum(_mm_set1_ps(kMinimumParticleAlpha)) {}
  __m128 cx, cy, cz, cw;
  __m128 ex, ey, ez;
  __m128 near0, near1, span;
  __m128 fade, minimum;
};

}  // namespace

f32 ParticleNearFade(f32 w, f32 size, const vec2& range) {
  // With size 4, w 4 and range (0.5, 0.9), s is 0.707 and the fade is (0.9 - 0.707) / 0.4, about
  // 0.48. A negative w with a positive size clamps s to 0, which means no fade when range.x is at
  // least 0.
  const f32 s = ParticleClamp01((1.0f / w) * kNearScale * size);
  if (s <= range.x) return 1.0f;
  const f32 f = (range.y - s) / (range.y - range.x);
  // NaN is tested before the clamp, because what a clamp makes of NaN depends on the order of its
  // comparisons.
  return IsNaN(f) ? f : ParticleClamp01(f);
}

// --- billboards ------------------------------------------------------------------------------

void GenerateBillboardInstancesScalar(const ParticleClipColumn& view, const ParticleSystemData& data,
                                      const ParticleRandomTable& table, const ParticleRecord* records, u32 count,
                                      const vec4& emitterPositionAndFade, f32 fade, BillboardInstance* out) {
  const vec3 emitter(emitterPositionAndFade.x, emitterPositionAndFade.y, emitterPositionAndFade.z);
  const u32 total = GroupsOfFour(count);
  for (u32 i = 0; i < total; ++i) {
    const ParticleRecord& r = records[i];
    const f32 u = r.age * r.inverseLifetime;
    const Channels c = EvaluateChannels(data, table, r.randomIndex, u);
    // The instance keeps the emitter-relative position; the emitter is added only to measure clip
    // w.
    const f32 w = ClipW(view, emitter + r.position);
    // The larger of sx·sy and sx as the four-wide max picks it (sx when either is NaN).
    const f32 area = r.sizeX * r.sizeY;
    // sizeY acts as a factor on sizeX: sizes 2 and 3 measure 6, sizes 2 and 0.5 measure 2.
    const f32 near = ParticleNearFade(w, area > r.sizeX ? area : r.sizeX, data.NearCullRange);
    const f32 alpha = IsNaN(near) || c.AnyNaN() ? 0.0f : c.alpha * near * fade;
    // Comparisons with NaN are false, so a NaN arriving through the fade argument also leaves the
    // particle without size.
    const bool visible = alpha >= kMinimumParticleAlpha;
    BillboardInstance& o = out[i];
    o.position[0] = r.position.x;
    o.position[1] = r.position.y;
    o.position[2] = r.position.z;
    o.age = u;
    // A hidden particle keeps its slot with zero sizes, so instance i still belongs to record i
    // and nothing has to be compacted.
    o.sizeX = visible ? r.sizeX : 0.0f;
    o.sizeY = visible ? r.sizeY : 0.0f;
    o.incandescence = c.incandescence;
    o.user = c.user;
    o.velocity[0] = r.velocity.x;
    o.velocity[1] = r.velocity.y;
    o.velocity[2] = r.velocity.z;
    o.rotation = r.rotation;
    o.colour[0] = c.r;
    o.colour[1] = c.g;
    o.colour[2] = c.b;
    o.alpha = alpha;
  }
}

void GenerateBillboardInstances(const ParticleClipColumn& view, const ParticleSystemData& data,
                                const ParticleRandomTable& table, const ParticleRecord* records, u32 count,
                                const vec4& emitterPositionAndFade, f32 fade, BillboardInstance* out) {
  const CurveSet curves(data);
  const GroupConstants at(view, vec3(emitterPositionAndFade.x, emitterPositionAndFade.y, emitterPositionAndFade.z), data.NearCullRange, fade);
  const u32 total = GroupsOfFour(count);
  for (u32 i = 0; i < total; i += 4) {
    // Fetches four groups ahead; the guard keeps the address within the padded records.
    if (i + kPrefetchAhead < total) _mm_prefetch(reinterpret_cast<const char*>(records + i + kPrefetchAhead), _MM_HINT_T0);
    const f32* base = reinterpret_cast<const f32*>(records + i);
    // Twelve words per record.
    __m128 lanes[3][4];
    LoadRecordLanes(base, lanes);
    const __m128 a0 = lanes[0][0], a1 = lanes[0][1], a2 = lanes[0][2], a3 = lanes[0][3];  // px, py, pz, age
    const __m128 b0 = lanes[1][0], b1 = lanes[1][1], b2 = lanes[1][2], b3 = lanes[1][3];  // vx, vy, vz, rotation
    // sizeX, sizeY, index, inverse lifetime
    const __m128 c0 = lanes[2][0], c1 = lanes[2][1], c2 = lanes[2][2], c3 = lanes[2][3];
    const __m128 u = _mm_mul_ps(a3, c3);
    const ChannelLanes c = EvaluateLanes(curves, table, c2, u);
    const __m128 w = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(at.ex, a0), at.cx), _mm_mul_ps(_mm_add_ps(at.ey, a1), at.cy)),
                                           _mm_mul_ps(_mm_add_ps(at.ez, a2), at.cz)),
                                at.cw);
    // _mm_max_ps returns its second operand when either is NaN, so c0 must stay second to match
    // the scalar choice of sizeX.
    const NearFadeLanes near = NearFadeOf(w, _mm_max_ps(_mm_mul_ps(c0, c1), c0), at.near0, at.near1, at.span);
    // Clears NaN lanes to 0 by mask. Multiplying by 0 would not do, since NaN times 0 is still
    // NaN.
    const __m128 alpha =
        _mm_andnot_ps(_mm_or_ps(near.nan, c.nan), _mm_mul_ps(_mm_mul_ps(c.alpha, near.fade), at.fade));
    const __m128 visible = _mm_cmpge_ps(alpha, at.minimum);
    __m128 rows[4][4];
    StoreTransposed(a0, a1, a2, u, rows[0]);
    StoreTransposed(_mm_and_ps(visible, c0), _mm_and_ps(visible, c1), c.incandescence, c.user, rows[1]);
    StoreTransposed(b0, b1, b2, b3, rows[2]);
    StoreTransposed(c.r, c.g, c.b, alpha, rows[3]);
    f32* o = reinterpret_cast<f32*>(out + i);
    // rows[v][k] is vec4 v of particle k, and an instance is 16 floats: the third vec4 of particle
    // 2 goes to o + 32 + 8. The stores are unaligned, so out needs no 16-byte boundary.
    for (u32 k = 0; k < 4; ++k)
      for (u32 v = 0; v < 4; ++v) _mm_storeu_ps(o + 16 * k + 4 * v, rows[v][k]);
  }
}

// --- ribbons -----------------------------------------------------------------------------------

void GenerateRibbonVerticesScalar(f32 fade, RibbonVertex* out, const ParticleSystemData& data,
                                  const RibbonParticleRecord* records, const ParticleRandomTable& table, u32 count,
                                  const vec3& emitterPosition, const ParticleClipColumn& view, f32* lengthOut) {
  // Set before the early return so that an empty ribbon reports length 0.
  if (lengthOut != nullptr) *lengthOut = 0.0f;
  if (count == 0) return;
  const u32 total = GroupsOfFour(count);
  // Held to the point count: with 10 points a setting of 4 stays 4, and a setting of 50 becomes
  // 10.
  const f32 tail = std::max(std::min(data.RibbonTailLength, f32(count)), kMinimumTail);
  const bool towardNext = data.TechniqueProperties.RibbonOrientation == ShaderVars::RIBBONORIENTATION_View;
  f32 groupStart = 0.0f;
  vec3 sum;
  for (u32 i = 0; i < total; ++i) {
    const RibbonParticleRecord& r = records[i];
    // The first record is its own previous point, so its step is zero and the distance starts at
    // 0.
    const vec3& previous = records[i == 0 ? 0 : i - 1].position;
    const vec3& next = records[std::min(i + 1, total - 1)].position;
    // Restarts every four records because the four-wide form sums within a group. One sum over the
    // whole ribbon would give different distances.
    if (i % 4 == 0) sum = vec3();
    const vec3 step = previous - r.position;
    // Axes are summed apart and measured together: steps of (3, 0, 0) and (0, 4, 0) give (3, 4,
    // 0), a length of 5 rather than 7.
    sum = sum + vec3(std::fabs(step.x), std::fabs(step.y), std::fabs(step.z));
    const f32 u = r.age * r.inverseLifetime;
    const f32 squared = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
    // At u = 0.5 this is 1.006, held to 1; at 0.8 it is about 0.56, and at 1 it reaches 0.
    const f32 stretch = std::min(1.0f, kStretch - kStretch * (u * u * u));
    const f32 distance = groupStart + (squared > 0.0f ? std::sqrt(squared) : 0.0f) * stretch;
    // The fourth record's distance, stretch included, becomes the base of the next group.
    if (i % 4 == 3) groupStart = distance;

    const Channels c = EvaluateChannels(data, table, r.randomIndex, u);
    const vec3 world = emitterPosition + r.position;
    const f32 near = ParticleNearFade(ClipW(view, world), r.sizeX, data.NearCullRange);
    // With count 10 and tail 4, record 5 gets 1, record 8 gets 0.25 and record 9, the newest, gets
    // 0. Padding records 10 and 11 get negative factors, so a positive curve alpha and fade end up
    // below the minimum and they have no width.
    const f32 tailFactor = std::min(1.0f, (f32(count) - 1.0f - f32(i)) / tail);
    const f32 alpha = IsNaN(near) || c.AnyNaN() ? 0.0f : c.alpha * near * fade * tailFactor;
    const f32 width = alpha >= kMinimumParticleAlpha ? r.sizeX : 0.0f;
    // A tail factor of 0.25 leaves 0.85 of the width; from 0.4 upward the width is full.
    const f32 halfWidth = width * std::min(1.0f, tailFactor + kTailWidth);
    const vec3 direction = towardNext ? previous - next : previous - r.position;

    RibbonVertex v;
    v.positionAge[0] = world.x;
    v.positionAge[1] = world.y;
    v.positionAge[2] = world.z;
    v.positionAge[3] = u;
    v.directionDistance[0] = direction.x;
    v.directionDistance[1] = direction.y;
    v.directionDistance[2] = direction.z;
    v.directionDistance[3] = distance;
    v.sideIncandescenceUser[0] = halfWidth;
    v.sideIncandescenceUser[1] = c.incandescence;
    v.sideIncandescenceUser[2] = c.user;
    v.sideIncandescenceUser[3] = 0.0f;
    v.upRotation[0] = r.up.x;
    v.upRotation[1] = r.up.y;
    v.upRotation[2] = r.up.z;
    v.upRotation[3] = r.rotation;
    v.colourAlpha[0] = c.r;
    v.colourAlpha[1] = c.g;
    v.colourAlpha[2] = c.b;
    v.colourAlpha[3] = alpha;
    out[2 * i] = v;
    // The two vertices of a point differ only in this sign: the even one is the positive side, the
    // odd one the negative.
    v.sideIncandescenceUser[0] = -halfWidth;
    out[2 * i + 1] = v;
  }
  // The total is a multiple of four, so groupStart was last set by the final record, padding
  // included.
  if (lengthOut != nullptr) *lengthOut = groupStart;
}

void GenerateRibbonVertices(f32 fade, RibbonVertex* out, const ParticleSystemData& data,
                            const RibbonParticleRecord* records, const ParticleRandomTable& table, u32 count,
                            const vec3& emitterPosition, const ParticleClipColumn& view, f32* lengthOut) {
  if (lengthOut != nullptr) *lengthOut = 0.0f;
  if (count == 0) return;
  const CurveSet curves(data);
  const u32 total = GroupsOfFour(count);
  const f32 tail = std::max(std::min(data.RibbonTailLength, f32(count)), kMinimumTail);
  const bool towardNext = data.TechniqueProperties.RibbonOrientation == ShaderVars::RIBBONORIENTATION_View;
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const GroupConstants at(view, emitterPosition, data.NearCullRange, fade);
  const __m128 stretchScale = _mm_set1_ps(kStretch);
  const __m128 tailLength = _mm_set1_ps(tail);
  const __m128 tailWidth = _mm_set1_ps(kTailWidth);
  // Taken from count, not total, so the fade ends at the newest real point and padding lies beyond
  // it.
  const __m128 newest = _mm_set1_ps(f32(count) - 1.0f);
  const __m128 laneIndex = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  // Only lane 0 has its sign bit set, so an XOR negates the first float of a vec4 and leaves the
  // other three alone.
  const __m128 sign = _mm_castsi128_ps(_mm_setr_epi32(s32(0x80000000), 0, 0, 0));
  const __m128 half = _mm_set1_ps(0.5f), threeHalves = _mm_set1_ps(1.5f);
  vec3 previousPoint = records[0].position;
  __m128 groupStart = zero;
  for (u32 i = 0; i < total; i += 4) {
    if (i + kPrefetchAhead < total) _mm_prefetch(reinterpret_cast<const char*>(records + i + kPrefetchAhead), _MM_HINT_T0);
    const f32* base = reinterpret_cast<const f32*>(records + i);
    // Sixteen words per record.
    __m128 lanes[4][4];
    LoadRecordLanes(base, lanes);
    const __m128 a0 = lanes[0][0], a1 = lanes[0][1], a2 = lanes[0][2], a3 = lanes[0][3];  // px, py, pz, age
    const __m128 b3 = lanes[1][3];                                                        // rotation
    const __m128 c0 = lanes[2][0], c2 = lanes[2][2], c3 = lanes[2][3];  // sizeX, index, inverse lifetime
    const __m128 d0 = lanes[3][0], d1 = lanes[3][1], d2 = lanes[3][2];  // up x, y, z
    const __m128 u = _mm_mul_ps(a3, c3);

    // Distance along the ribbon: running per-axis sums of the steps from
    // the previous point.
    const __m128 prevX = Previous(a0, previousPoint.x), prevY = Previous(a1, previousPoint.y),
                 prevZ = Previous(a2, previousPoint.z);
    // Prefix sum in two steps: (a, b, c, d) becomes (a, a+b, b+c, c+d), then (a, a+b, a+b+c,
    // a+b+c+d).
    auto runningSum = [](__m128 v) {
      v = _mm_add_ps(v, ShiftUp(v));
      return _mm_add_ps(v, ShiftUpTwo(v));
    };
    const __m128 sx = runningSum(ParticleLanes::AbsLanes(_mm_sub_ps(prevX, a0)));
    const __m128 sy = runningSum(ParticleLanes::AbsLanes(_mm_sub_ps(prevY, a1)));
    const __m128 sz = runningSum(ParticleLanes::AbsLanes(_mm_sub_ps(prevZ, a2)));
    const __m128 squared = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)), _mm_mul_ps(sz, sz));
    __m128 inverse = _mm_rsqrt_ps(squared);
    // One Newton-Raphson step, y(1.5 - 0.5xy²), sharpens the roughly 12-bit estimate. Multiplying
    // the result by x then gives the square root without a square root instruction.
    inverse = _mm_mul_ps(inverse, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, squared), _mm_mul_ps(inverse, inverse))));
    // For a squared length of 0 the estimate is infinite and the refined product NaN; the mask
    // turns that lane into 0.
    const __m128 length = _mm_and_ps(_mm_cmpgt_ps(squared, zero), _mm_mul_ps(squared, inverse));
    const __m128 u3 = _mm_mul_ps(_mm_mul_ps(u, u), u);
    const __m128 stretch = _mm_min_ps(one, _mm_sub_ps(stretchScale, _mm_mul_ps(stretchScale, u3)));
    const __m128 distance = _mm_add_ps(groupStart, _mm_mul_ps(length, stretch));
    // Copies lane 3, the group's last distance, to all lanes as the next group's base.
    groupStart = _mm_shuffle_ps(distance, distance, _MM_SHUFFLE(3, 3, 3, 3));

    // Direction: toward the previous point, or from the next to the previous.
    __m128 dirX, dirY, dirZ;
    if (towardNext) {
      const bool last = i + 4 >= total;
      // The final group has no record after it, so its last point serves as its own next, as the
      // clamped index does in the scalar form.
      const vec3& following = records[last ? total - 1 : i + 4].position;
      dirX = _mm_sub_ps(prevX, Next(a0, following.x));
      dirY = _mm_sub_ps(prevY, Next(a1, following.y));
      dirZ = _mm_sub_ps(prevZ, Next(a2, following.z));
    } else {
      dirX = _mm_sub_ps(prevX, a0);
      dirY = _mm_sub_ps(prevY, a1);
      dirZ = _mm_sub_ps(prevZ, a2);
    }
    // Updated only after the steps and directions are done, since both still need the previous
    // group's last point.
    previousPoint = vec3(Lane(a0, 3), Lane(a1, 3), Lane(a2, 3));

    const ChannelLanes c = EvaluateLanes(curves, table, c2, u);
    const __m128 wx = _mm_add_ps(at.ex, a0), wy = _mm_add_ps(at.ey, a1), wz = _mm_add_ps(at.ez, a2);
    const __m128 w = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, at.cx), _mm_mul_ps(wy, at.cy)), _mm_mul_ps(wz, at.cz)), at.cw);
    const NearFadeLanes near = NearFadeOf(w, c0, at.near0, at.near1, at.span);
    const __m128 k = _mm_add_ps(_mm_set1_ps(f32(i)), laneIndex);
    const __m128 tailFactor = _mm_min_ps(one, _mm_div_ps(_mm_sub_ps(newest, k), tailLength));
    const __m128 alpha = _mm_andnot_ps(
        _mm_or_ps(near.nan, c.nan),
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(c.alpha, near.fade), at.fade), tailFactor));
    const __m128 width = _mm_and_ps(_mm_cmpge_ps(alpha, at.minimum), c0);
    const __m128 halfWidth = _mm_mul_ps(width, _mm_min_ps(one, _mm_add_ps(tailFactor, tailWidth)));

    __m128 rows[5][4];
    StoreTransposed(wx, wy, wz, u, rows[0]);
    StoreTransposed(dirX, dirY, dirZ, distance, rows[1]);
    StoreTransposed(halfWidth, c.incandescence, c.user, zero, rows[2]);
    StoreTransposed(d0, d1, d2, b3, rows[3]);
    StoreTransposed(c.r, c.g, c.b, alpha, rows[4]);
    f32* o = reinterpret_cast<f32*>(out + 2 * i);
    for (u32 p = 0; p < 4; ++p) {
      // A particle fills two vertices of 20 floats, so particles are 40 floats apart and the
      // second side starts 20 floats in.
      f32* first = o + 40 * p;
      for (u32 v = 0; v < 5; ++v) {
        _mm_storeu_ps(first + 4 * v, rows[v][p]);
        // Row 2 starts with the half width, the one value that changes sign between the sides.
        _mm_storeu_ps(first + 20 + 4 * v, v == 2 ? _mm_xor_ps(rows[v][p], sign) : rows[v][p]);
      }
    }
  }
  if (lengthOut != nullptr) *lengthOut = _mm_cvtss_f32(groupStart);
}
