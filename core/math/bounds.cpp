/*
 * Carries boxes through matrices and computes box gaps, ray hits and squared distances for lines
 * and 2D segments. The box transforms work on four-float lanes and store the results back into
 * plain corners; the distance and hit tests are scalar. Boxes are expected to have min ≤ max on
 * each axis, apart from the inverted one that expanding starts from. The functions keep no state,
 * so calls need no order.
 */
#include "core/math/bounds.h"

#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"
#include "core/math/simd.h"

namespace {

using simd::f32x4;

vec3 BoundsLanesToVec3(f32x4 v) {
  vec4 out;
  simd::Store(out.Data(), v);
  return out.Xyz();
}

// |hx·row0| + |hy·row1| + |hz·row2|: the half extents of an oriented box
// along the world axes.
f32x4 OrientedAxisExtents(const mat4& m, const vec3& h) {
  using namespace simd;
  // Taking absolute values row by row picks the worst sign for each world axis. With h = (1, 2,
  // 0), row0 = (0.6, 0.8, 0) and row1 = (-0.8, 0.6, 0), x gets 0.6 + 1.6 = 2.2 and y gets 0.8 +
  // 1.2 = 2.0.
  f32x4 e = Abs(Mul(Splat(h.x), Load(m.m[0])));
  e = Add(e, Abs(Mul(Splat(h.y), Load(m.m[1]))));
  e = Add(e, Abs(Mul(Splat(h.z), Load(m.m[2]))));
  return e;
}

Box3 BoxAroundCentre(f32x4 centre, f32x4 extents) {
  return {BoundsLanesToVec3(simd::Sub(centre, extents)), BoundsLanesToVec3(simd::Add(centre, extents))};
}

}  // namespace

Box3::Box3(const Box3& box, const mat4& m) : Box3(TransformBy(box, m)) {}

Box3 Box3::FromCorners8(const vec3 corners[8]) {
  Box3 box(corners[0], corners[0]);
  for (int i = 1; i < 8; ++i) {
    const vec3& p = corners[i];
    if (p.x < box.min.x) box.min.x = p.x;
    if (p.y < box.min.y) box.min.y = p.y;
    if (p.z < box.min.z) box.min.z = p.z;
    if (p.x > box.max.x) box.max.x = p.x;
    if (p.y > box.max.y) box.max.y = p.y;
    if (p.z > box.max.z) box.max.z = p.z;
  }
  return box;
}

// The negative parts of the edge vectors go to the min end and the positive parts to the max end,
// so the eight corners need not be built. If the min corner lands at x = 5 and the x edge becomes
// -2, x spans 3 to 5. The edges use rows 0 to 2 alone, so m must be affine.
Box3 Box3::TransformBy(const Box3& box, const mat4& m) {
  using namespace simd;
  const f32x4 c = Load(mat4::TransformPoint(m, box.min).Data());
  // Do not pass Box3::Empty(): its max - min overflows to -∞, and -∞ times a zero matrix entry is
  // not a number.
  const vec3 e = box.max - box.min;
  const f32x4 l0 = Mul(Splat(e.x), Load(m.m[0]));
  const f32x4 l1 = Mul(Splat(e.y), Load(m.m[1]));
  const f32x4 l2 = Mul(Splat(e.z), Load(m.m[2]));
  const f32x4 zero = Zero();
  const f32x4 negative = Add(Add(Min(l0, zero), Min(l1, zero)), Min(l2, zero));
  const f32x4 positive = Add(Add(Max(l0, zero), Max(l1, zero)), Max(l2, zero));
  return {BoundsLanesToVec3(Add(c, negative)), BoundsLanesToVec3(Add(c, positive))};
}

void Box3::TransformCentreExtent(Box3& box, const mat4& m) {
  const vec3 centre = (box.min + box.max) * 0.5f;
  const vec3 half = (box.max - box.min) * 0.5f;
  box = BoxAroundCentre(simd::Load(mat4::TransformPoint(m, centre).Data()), OrientedAxisExtents(m, half));
}

Box3 Box3::FromTransformedCorners(const mat4& m, const Box3& box) {
  vec3 corners[8];
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the ends: i = 5 (binary 101) takes max x, min y and max z.
    const vec3 p((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y, (i & 4) ? box.max.z : box.min.z);
    corners[i] = ProjectPoint(m, p);
  }
  return FromCorners8(corners);
}

Box3 Box3::FromOrientedBox3(const OrientedBox3& box) {
  return BoxAroundCentre(simd::Load(box.transform.m[3]), OrientedAxisExtents(box.transform, box.halfExtents));
}

f32 Box3::DistanceToBox(const Box3& a, const Box3& b) {
  const f32 amin[3] = {a.min.x, a.min.y, a.min.z}, amax[3] = {a.max.x, a.max.y, a.max.z};
  const f32 bmin[3] = {b.min.x, b.min.y, b.min.z}, bmax[3] = {b.max.x, b.max.y, b.max.z};
  f32 gap[3];
  for (int k = 0; k < 3; ++k) {
    const f32 above = bmin[k] - amax[k];
    const f32 below = amin[k] - bmax[k];
    gap[k] = above > 0 ? above : (below > 0 ? below : 0.0f);
  }
  return vec3(gap[0], gap[1], gap[2]).Length();
}

// std::clamp requires min ≤ max, so the box must not be inverted. out may be the same object as
// point, since a coordinate is read before it is written.
void Box3::ClampPoint(vec3& out, const vec3& point, const Box3& box) {
  out.x = std::clamp(point.x, box.min.x, box.max.x);
  out.y = std::clamp(point.y, box.min.y, box.max.y);
  out.z = std::clamp(point.z, box.min.z, box.max.z);
}

f32 Box3::DistanceToPoint(const Box3& box, const vec3& point) {
  // A point is the box whose corners are both the point.
  return DistanceToBox(box, Box3(point, point));
}

bool Box3::IntersectRay(const Box3& box, const vec3& origin, const vec3& direction, f32 maxDistance, f32& enter,
                        f32& exit) {
  // The smallest normal float keeps a zero numerator off 0·∞ when a
  // direction component is zero.
  constexpr f32 kNudge = 1.1754944e-38f;
  const f32 lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
  const f32 o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
  f32 tmin = -Math::kFloatMax, tmax = Math::kFloatMax;
  for (int k = 0; k < 3; ++k) {
    // A zero component makes inv infinite. With the origin between the two faces the slab then
    // runs from -∞ to +∞ and limits nothing; with the origin outside, both ends share a sign and
    // the ray misses.
    const f32 inv = 1.0f / d[k];
    f32 t1 = (hi[k] - o[k] + kNudge) * inv;
    f32 t2 = (lo[k] - o[k] + kNudge) * inv;
    if (t1 > t2) {
      const f32 t = t1;
      t1 = t2;
      t2 = t;
    }
    if (t1 > tmin) tmin = t1;
    if (t2 < tmax) tmax = t2;
    // tmin can rise and tmax can fall but not the reverse, so failing on one axis is final. For
    // faces at x = 2 and 4, origin 0 and direction 1, t runs from 2 to 4; a maxDistance of 3 makes
    // exit 3.
    if (tmin > tmax || tmin > maxDistance || tmax < 0) return false;
  }
  enter = tmin > 0 ? tmin : 0.0f;
  exit = maxDistance < tmax ? maxDistance : tmax;
  return true;
}

Segment::Segment(const vec3& start_, const vec3& end_) : start(start_), end(end_) {
  direction = end - start;
  length = direction.Normalize();
}

f32 Segment::DistanceSquaredToLine(const Segment& segment, const vec3& p) {
  const vec3 dir = segment.end - segment.start;
  const vec3 toPoint = p - segment.start;
  const f32 g = dir.LengthSquared();
  const f32 along = vec3::Dot(dir, toPoint);
  f32 lambda;
  if (std::fabs(g) >= Math::kDivisionGuard)
    lambda = along / g;
  else
    lambda = along >= 0 ? Math::kLarge : -Math::kLarge;
  return (toPoint - dir * lambda).LengthSquared();
}

namespace {

// Not above 0 gives 0 (not a number too), not below 1 gives 1.
f32 Segment2DClamp01(f32 x) {
  if (!(x > 0)) return 0;
  if (!(x < 1)) return 1;
  return x;
}

// From p to the segment, its parameter clamped to [0, 1].
f32 PointToSegment2DSquared(const vec2& p, const vec2& origin, const vec2& delta) {
  // A zero-length segment divides 0 by 0 here; the clamp turns that into 0, leaving the distance
  // to origin.
  const f32 t = Segment2DClamp01(vec2::Dot(p - origin, delta) / delta.LengthSquared());
  return (origin + delta * t - p).LengthSquared();
}

}  // namespace

f32 Segment2D::DistanceSquared(const Segment2D& a, const Segment2D& b) {
  const vec2 ao = a.origin, ad = a.delta, bo = b.origin, bd = b.delta;
  const f32 e = ad.y * bd.x - bd.y * ad.x;
  const f32 f = ad.LengthSquared();
  const f32 g = bd.LengthSquared();
  // Parallel lines have no single crossing, so b's ends are projected onto a instead. For a = (0,
  // 0) + s(4, 0) and b = (6, 3) + t(2, 0), r = 1.5 and r2 = 2 give r = 1, then t = 0 and the
  // result is 4 + 9 = 13.
  if (std::fabs(e) <= Math::kLengthTolerance) {
    f32 r = vec2::Dot(bo - ao, ad) / f;
    const f32 r2 = vec2::Dot(bo + bd - ao, ad) / f;
    if (r <= 0 || r2 <= 0)
      r = 0;
    else if (r >= 1 || r2 >= 1)
      r = 1;
    const vec2 p = ao + ad * r;
    const f32 t = Segment2DClamp01(vec2::Dot(p - bo, bd) / g);
    return (bo + bd * t - p).LengthSquared();
  }
  const f32 s = ((bo.x - ao.x) * -bd.y + (bo.y - ao.y) * bd.x) / e;
  const f32 t = ((ao.x - bo.x) * -ad.y + (ao.y - bo.y) * ad.x) / -e;
  if (s >= 0 && s <= 1 && t >= 0 && t <= 1) return 0;
  // The lines draw apart steadily from their crossing, so it is enough to test the ends that the
  // crossing lies beyond. For a = (0, 0) + s(2, 0) and b = (3, 1) + t(0, 2), s = 1.5 and t = -0.5,
  // and both candidates are 2.
  f32 best = Math::kLarge;
  if (s < 0) {
    const f32 candidate = PointToSegment2DSquared(ao, bo, bd);
    best = candidate < Math::kLarge ? candidate : Math::kLarge;
  }
  if (s > 1) {
    const f32 candidate = PointToSegment2DSquared(ao + ad, bo, bd);
    if (candidate < best) best = candidate;
  }
  if (t < 0) {
    const f32 candidate = PointToSegment2DSquared(bo, ao, ad);
    if (candidate < best) best = candidate;
  }
  if (t > 1) {
    const f32 candidate = PointToSegment2DSquared(bo + bd, ao, ad);
    if (candidate < best) best = candidate;
  }
  return best;
}

f32 Segment2D::PointDistanceSquared(const vec2& p, const Segment2D& segment, f32* parameter) {
  const vec2 q = p - segment.origin;
  const f32 l = vec2::Dot(segment.delta, q);
  const f32 m = segment.delta.LengthSquared();
  f32 u;
  f32 result;
  // Deciding by l before dividing keeps a zero-length segment away from l / m: l is 0, so u
  // becomes 0 and the distance to origin is returned.
  if (l < Math::kLengthTolerance) {
    u = 0;
    result = q.LengthSquared();
  } else if (l > m - Math::kLengthTolerance) {
    u = 1;
    result = (p - (segment.origin + segment.delta)).LengthSquared();
  } else {
    u = l / m;
    result = (p - (segment.origin + segment.delta * u)).LengthSquared();
  }
  if (parameter) *parameter = u;
  return result;
}

bool PointInTriangle2D(const vec2& p, const vec2& a, const vec2& b, const vec2& c) {
  // A zero side value (p on an edge's line) agrees with either sign, so edge
  // points count as inside whichever way the triangle winds.
  bool anyPositive = false, anyNegative = false;
  const vec2* edges[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
  for (const auto& edge : edges) {
    const vec2& u = *edge[0];
    const vec2& v = *edge[1];
    const f32 side = (u.y - v.y) * (u.x - p.x) - (u.x - v.x) * (u.y - p.y);
    anyPositive = anyPositive || side > 0;
    anyNegative = anyNegative || side < 0;
  }
  return !(anyPositive && anyNegative);
}

void Box3::ExpandByPoint(Box3& box, const vec3& point) {
  box.min = {std::fmin(box.min.x, point.x), std::fmin(box.min.y, point.y), std::fmin(box.min.z, point.z)};
  box.max = {std::fmax(box.max.x, point.x), std::fmax(box.max.y, point.y), std::fmax(box.max.z, point.z)};
}

// other must be valid, because its corners are taken as plain points: an Empty box would stretch
// this one over the whole float range.
void Box3::ExpandByBox(Box3& box, const Box3& other) {
  ExpandByPoint(box, other.min);
  ExpandByPoint(box, other.max);
}

Box3 Box3::Empty() {
  constexpr f32 kLargest = 3.4028235e38f;
  return Box3(vec3(kLargest, kLargest, kLargest), vec3(-kLargest, -kLargest, -kLargest));
}

// out[i] and out[i + 4] differ in y alone, so those pairs are the four vertical edges.
void Box3::GetCorners(const Box3& box, vec3 out[8]) {
  const f32 ys[2] = {box.max.y, box.min.y};
  for (int face = 0; face < 2; ++face) {
    const f32 y = ys[face];
    vec3* c = out + face * 4;
    c[0] = {box.max.x, y, box.max.z};
    c[1] = {box.max.x, y, box.min.z};
    c[2] = {box.min.x, y, box.min.z};
    c[3] = {box.min.x, y, box.max.z};
  }
}
