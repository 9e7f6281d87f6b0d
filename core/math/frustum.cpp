/*
 * Builds view frustums from a matrix, slices and transforms them, and tests spheres, boxes,
 * capsules and other frustums against their planes. It also derives the planes that bound shadow
 * casters and the volume hidden behind an occluder box. The order of corners and planes in the two
 * tables is shared by building, slicing and the shadow edges, so they must change together. The
 * volume tests load the planes into groups of four, compare signed distances and merge the lanes
 * into one answer. A positive distance is outside, so frustum tests look for one plane with the
 * volume wholly beyond it, while occluder tests need the volume inside all nine.
 */
#include "core/math/frustum.h"

#include <cmath>

#include "core/containers/array.h"
#include "core/math/scalar.h"

// Corners 0 to 3 are far (z = 1) and 4 to 7 near (z = 0), with i and i + 4 on the same side edge.
// Slice relies on that pairing.
const f32 Frustum::kCornerNdc[8][3] = {
    {-1, 1, 1}, {1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0},
};

// The order within a row sets the sign of the plane's normal. Taken in the table's own space, the
// near row gives a normal along +z, into the volume, so the normals come out outward when the
// matrix reverses handedness. Swapping two entries turns that plane inside out.
const int Frustum::kPlaneCorners[6][3] = {
    {4, 6, 7},  // near
    {0, 3, 2},  // far
    {4, 1, 0},  // top
    {6, 2, 3},  // bottom
    {4, 0, 2},  // left
    {5, 3, 1},  // right
};

namespace {

using simd::f32x4;

using PlaneQuad = FrustumPlaneQuad;

f32x4 PointDistances(const PlaneQuad& q, const vec3& p) { return q.Distances(p); }

// The frustum's six planes as two quads (the second repeats planes 4 and 5).
struct FrustumLanes {
  // The repeats cannot change an answer, because the tests ask whether some lane is outside.
  PlaneQuad q[2];
  explicit FrustumLanes(const Frustum& f)
      : q{PlaneQuad(f.planes[0], f.planes[1], f.planes[2], f.planes[3]),
          PlaneQuad(f.planes[4], f.planes[5], f.planes[4], f.planes[5])} {}
};

// The box corner nearest to each plane's inside (min where the normal's
// component is ≥ 0) or farthest to its outside (max where it is > 0).
f32x4 PickBoxCorner(f32x4 mask, f32 whenSet, f32 otherwise) {
  return simd::Select(mask, simd::Splat(whenSet), simd::Splat(otherwise));
}

// Gives the smallest distance that a point of the box has to each plane; above 0 means the whole
// box is beyond it. For normal (1, 0, 0), d = -5 and x from 6 to 8, min.x is picked and the
// distance is 1.
f32x4 NearestInsideDistances(const PlaneQuad& q, const Box3& box) {
  using namespace simd;
  const f32x4 zero = Zero();
  return q.Distances(PickBoxCorner(GreaterEqual(q.nx, zero), box.min.x, box.max.x),
                   PickBoxCorner(GreaterEqual(q.ny, zero), box.min.y, box.max.y),
                   PickBoxCorner(GreaterEqual(q.nz, zero), box.min.z, box.max.z));
}

// The opposite choice gives the largest distance, so below 0 means the whole box is inside that
// plane. For the same plane and x from 2 to 6, max.x gives 1: not inside.
f32x4 FarthestOutsideDistances(const PlaneQuad& q, const Box3& box) {
  using namespace simd;
  const f32x4 zero = Zero();
  return q.Distances(PickBoxCorner(Greater(q.nx, zero), box.max.x, box.min.x),
                   PickBoxCorner(Greater(q.ny, zero), box.max.y, box.min.y),
                   PickBoxCorner(Greater(q.nz, zero), box.max.z, box.min.z));
}

struct FrustumDVec3 {
  f64 x, y, z;
};

FrustumDVec3 FrustumMinus(const FrustumDVec3& a, const FrustumDVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
FrustumDVec3 FrustumCrossD(const FrustumDVec3& a, const FrustumDVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f64 FrustumDotD(const FrustumDVec3& a, const FrustumDVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The smallest distance of the eight corners to each of the quad's planes
// (each distance the same sum as Plane::Distance; a corner replaces the
// smallest so far only when it is less, so a not-a-number stays out).
f32x4 SmallestCornerDistances(const PlaneQuad& q, const vec3 corners[8]) {
  f32x4 smallest = q.Distances(corners[0]);
  for (int i = 1; i < 8; ++i) smallest = simd::Min(q.Distances(corners[i]), smallest);
  return smallest;
}

// Whether all eight corners lie outside one of the frustum's planes.
bool CornersOutsideAPlane(const Frustum& f, const vec3 corners[8]) {
  using namespace simd;
  const FrustumLanes lanes(f);
  const f32x4 zero = Zero();
  return Mask(Or(Greater(SmallestCornerDistances(lanes.q[0], corners), zero),
                 Greater(SmallestCornerDistances(lanes.q[1], corners), zero))) != 0;
}

}  // namespace

Frustum Frustum::ComputeCorners(const mat4& m) {
  Frustum f;
  FrustumDVec3 corners[8];
  for (int i = 0; i < 8; ++i) {
    const f32 x = kCornerNdc[i][0], y = kCornerNdc[i][1], z = kCornerNdc[i][2];
    f32 q[4];
    for (int k = 0; k < 4; ++k) q[k] = x * m.m[0][k] + y * m.m[1][k] + z * m.m[2][k] + m.m[3][k];
    // When w is too close to zero to divide by, the corner is scaled by 1e9, which pushes it far
    // out instead of to infinity. Corners stay in f64 until the planes are made, so rounding does
    // not build up in the cross products.
    const f64 scale = std::fabs(q[3]) - Math::kDivisionGuard >= 0 ? 1.0 / static_cast<f64>(q[3]) : 1e9;
    corners[i] = {q[0] * scale, q[1] * scale, q[2] * scale};
    f.corners[i] = vec3(static_cast<f32>(corners[i].x), static_cast<f32>(corners[i].y),
                        static_cast<f32>(corners[i].z));
  }
  for (int p = 0; p < 6; ++p) {
    const FrustumDVec3& a = corners[kPlaneCorners[p][0]];
    const FrustumDVec3& b = corners[kPlaneCorners[p][1]];
    const FrustumDVec3& c = corners[kPlaneCorners[p][2]];
    FrustumDVec3 n = FrustumCrossD(FrustumMinus(b, a), FrustumMinus(c, a));
    const f64 inv = 1.0 / std::sqrt(FrustumDotD(n, n));
    n = {n.x * inv, n.y * inv, n.z * inv};
    f.planes[p].normal = vec3(static_cast<f32>(n.x), static_cast<f32>(n.y), static_cast<f32>(n.z));
    f.planes[p].d = static_cast<f32>(-FrustumDotD(n, a));
  }
  return f;
}

// start and length are distances along the far plane's normal, measured from the near face. With
// 100 between near and far, start 20 and length 30, the new corners lie at 0.2 and 0.5 of the side
// edges. The four side planes are unchanged because the slice keeps the same sides.
Frustum Frustum::Slice(const Frustum& s, f32 start, f32 length) {
  Frustum f;
  for (int p = 2; p < 6; ++p) f.planes[p] = s.planes[p];
  const vec3 n = s.planes[kFar].normal;
  const f32 depth = 1.0f / vec3::Dot(n, s.corners[0] - s.corners[4]);
  const f32 a = start * depth, b = 1.0f - a;
  const f32 fa = (start + length) * depth, g = 1.0f - fa;
  for (int i = 0; i < 4; ++i) {
    f.corners[i + 4] = s.corners[i + 4] * b + s.corners[i] * a;
    f.corners[i] = s.corners[i + 4] * g + s.corners[i] * fa;
  }
  // Taking the extreme corner on either end keeps the slice's eight corners within its near and
  // far planes despite rounding.
  f32 nearest = vec3::Dot(n, f.corners[4]);
  f32 farthest = vec3::Dot(n, f.corners[0]);
  for (int i = 1; i < 4; ++i) {
    const f32 dn = vec3::Dot(n, f.corners[i + 4]);
    const f32 df = vec3::Dot(n, f.corners[i]);
    if (dn < nearest) nearest = dn;
    if (df > farthest) farthest = df;
  }
  f.planes[kNear].normal = -n;
  f.planes[kNear].d = nearest;
  f.planes[kFar].normal = n;
  f.planes[kFar].d = -farthest;
  return f;
}

// Normals go through m's upper 3×3 directly, which is right for rotation, uniform scale and
// translation but not for uneven scale. For the plane x - 5 = 0, scale 2 and a shift of 3 in x, d
// becomes -5 · 2 - 3 = -13, and the point x = 5 lands on 13, still on the plane.
Frustum Frustum::Transform(const mat4& m, const Frustum& source) {
  Frustum f;
  const vec3 t = m.Row3(3);
  for (int p = 0; p < 6; ++p) {
    const vec3& n = source.planes[p].normal;
    const vec3 rotated(n.x * m.m[0][0] + n.y * m.m[1][0] + n.z * m.m[2][0],
                       n.x * m.m[0][1] + n.y * m.m[1][1] + n.z * m.m[2][1],
                       n.x * m.m[0][2] + n.y * m.m[1][2] + n.z * m.m[2][2]);
    const f32 u = rotated.Length();
    const vec3 unit = rotated / u;
    f.planes[p].normal = unit;
    f.planes[p].d = source.planes[p].d * u - vec3::Dot(unit, t);
  }
  for (int i = 0; i < 8; ++i) f.corners[i] = mat4::TransformPoint3(m, source.corners[i]);
  return f;
}

// m carries the sphere into the frustum's space. The length of row 0 stands for the scale of the
// three axes, so m must scale uniformly.
bool Frustum::TestSphereTransformed(const Frustum& f, const mat4& m, const Sphere& sphere) {
  const vec3 centre = mat4::TransformPoint3(m, sphere.centre);
  // Exact where the original took a square-root estimate: estimates differ
  // between processor makers and would make culling machine-dependent.
  const f32 scaleSquared = m.Row3(0).LengthSquared();
  const f32 scale = scaleSquared > 0 ? std::sqrt(scaleSquared) : 0.0f;
  return TestSphere(f, centre, sphere.radius * scale);
}

bool Frustum::TestBox(const Frustum& f, const Box3& box) {
  using namespace simd;
  const FrustumLanes lanes(f);
  const f32x4 zero = Zero();
  const f32x4 outside = Or(Greater(NearestInsideDistances(lanes.q[0], box), zero),
                           Greater(NearestInsideDistances(lanes.q[1], box), zero));
  return Mask(outside) == 0;
}

// False is certain, but true can also come for two frustums that are apart, since directions made
// from pairs of edges are not tried.
bool Frustum::TestFrustum(const Frustum& a, const Frustum& b) {
  // Four planes at a time: apart when a plane of either has all the other's
  // corners outside it.
  return !CornersOutsideAPlane(b, a.corners) && !CornersOutsideAPlane(a, b.corners);
}

bool Frustum::TestCapsule(const Frustum& f, const Capsule& capsule) {
  using namespace simd;
  const FrustumLanes lanes(f);
  const f32x4 zero = Zero();
  const f32x4 r = Splat(capsule.radius);
  f32x4 outside = Zero();
  for (const PlaneQuad& q : lanes.q) {
    const f32x4 da = PointDistances(q, capsule.a);
    const f32x4 db = PointDistances(q, capsule.b);
    // A capsule is beyond a plane when both ends are farther out than the radius. Distances 3 and
    // 1.5 give m = 1.5: outside for radius 1, kept for radius 2. A negative da gives 0, which
    // cannot exceed a radius of 0 or more.
    const f32x4 m = Select(GreaterEqual(da, zero), Min(da, db), zero);
    outside = Or(outside, Less(r, m));
  }
  return Mask(outside) == 0;
}

// Edges between a plane facing the light and one that does not form the frustum's outline seen
// along the light. Each output plane holds such an edge and the light direction, so the volume is
// a prism left open along the light at both ends.
int Frustum::ShadowCasterPlanes(const Frustum& f, const vec3& light, Plane out[kMaxShadowPlanes]) {
  struct Edge {
    int planeA, planeB, p, q, orientation;
  };
  static const Edge kEdges[12] = {
      {kFar, kLeft, 2, 0, kFar},          {kFar, kTop, 0, 1, kFar},          {kFar, kRight, 1, 3, kFar},
      {kFar, kBottom, 3, 2, kFar},        {kNear, kLeft, 4, 6, kNear},       {kNear, kTop, 5, 4, kNear},
      {kNear, kRight, 7, 5, kNear},       {kNear, kBottom, 6, 7, kNear},     {kLeft, kTop, 0, 4, kTop},
      {kRight, kTop, 5, 1, kTop},         {kLeft, kBottom, 6, 2, kBottom},   {kRight, kBottom, 3, 7, kBottom},
  };
  bool facing[6];
  for (int i = 0; i < 6; ++i) facing[i] = vec3::Dot(f.planes[i].normal, light) < 0;
  int count = 0;
  for (const Edge& edge : kEdges) {
    if (facing[edge.planeA] == facing[edge.planeB]) continue;
    const vec3& p = f.corners[edge.p];
    const vec3& q = f.corners[edge.q];
    const vec3 e = p - q;
    vec3 n = facing[edge.orientation] ? vec3::Cross(e, light) : vec3::Cross(light, e);
    // An edge parallel to the light has a cross product near zero and spans no plane.
    if (n.Normalize() < Math::kLengthTolerance) continue;
    // A seventh plane means no usable volume: stop before writing past the
    // caller's six.
    if (count == kMaxShadowPlanes) return 0;
    const f32 dp = vec3::Dot(n, p), dq = vec3::Dot(n, q);
    const f32 d = -(dp > dq ? dp : dq);
    out[count].normal = n;
    // Both cases lower d, which moves the plane outward so that casters on the border are kept: 5
    // becomes 4.98 and -5 becomes -5.02.
    out[count].d = d >= 0 ? 0.998f * d - 0.01f : 1.002f * d - 0.01f;
    ++count;
  }
  // Fewer than three planes cannot enclose a prism. out may already hold planes by then, so
  // callers must go by the count.
  return count < 3 ? 0 : count;
}

bool OrientedBox3::OcclusionPlanes(const OrientedBox3& box, const vec3& eye, Array<Plane>& planes,
                                   Array<CornerPair>& silhouetteEdges, Array<CornerPair>& innerEdges) {
  const mat4& t = box.transform;
  const mat4 inverse = mat4::Inverse(t);
  // In the box's own space, seeing a face is a comparison with one half extent: for e.x = 3 and
  // h.x = 1, +X is visible and -X is not.
  const vec3 e = mat4::TransformPoint3(inverse, eye);
  const vec3& h = box.halfExtents;
  // +X, −X, +Y, −Y, +Z, −Z.
  const bool visible[6] = {
      e.x - h.x > Math::kLengthTolerance, -(e.x + h.x) > Math::kLengthTolerance,
      e.y - h.y > Math::kLengthTolerance, -(e.y + h.y) > Math::kLengthTolerance,
      e.z - h.z > Math::kLengthTolerance, -(e.z + h.z) > Math::kLengthTolerance,
  };
  bool any = false;
  for (bool v : visible) any = any || v;
  if (!any) return false;

  static const f32 kCornerSigns[8][3] = {
      {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1},
  };
  // Neighbouring entries, with the last joined to the first, are the face's edges. The winding
  // gives outward normals for both face and silhouette planes, provided the transform does not
  // mirror.
  static const int kFaces[6][4] = {
      {0, 4, 5, 1}, {3, 2, 6, 7}, {0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {5, 6, 2, 1},
  };
  vec3 corners[8];
  for (int i = 0; i < 8; ++i) {
    const vec3 local(kCornerSigns[i][0] * h.x, kCornerSigns[i][1] * h.y, kCornerSigns[i][2] * h.z);
    corners[i] = mat4::TransformPoint3(t, local);
  }

  // Per unordered corner pair: touched by a visible face, and whether an odd
  // number of visible faces share it (a silhouette edge).
  bool touched[8][8] = {};
  bool silhouette[8][8] = {};
  for (int face = 0; face < 6; ++face) {
    if (!visible[face]) continue;
    for (int j = 0; j < 4; ++j) {
      const int a = kFaces[face][j], b = kFaces[face][(j + 1) & 3];
      const int lo = a < b ? a : b, hi = a < b ? b : a;
      // Two visible faces flip their shared edge twice, leaving it false but touched: an inner
      // edge. One visible face gives 4 + 1 planes, two give 6 + 2, three give 6 + 3.
      silhouette[lo][hi] = !silhouette[lo][hi];
      touched[lo][hi] = true;
    }
  }
  for (int face = 0; face < 6; ++face) {
    if (!visible[face]) continue;
    for (int j = 0; j < 4; ++j) {
      const int a = kFaces[face][j], b = kFaces[face][(j + 1) & 3];
      if (!silhouette[a < b ? a : b][a < b ? b : a]) continue;
      const vec3& c = corners[a];
      const vec3& d = corners[b];
      Plane plane;
      // The plane runs through the eye and the edge, so it bounds what the box hides on that side.
      plane.normal = vec3::Cross(eye - c, eye - d).Normalized();
      plane.d = -vec3::Dot(plane.normal, c);
      planes.PushBack(plane);
      silhouetteEdges.PushBack({c, d});
    }
  }
  for (int face = 0; face < 6; ++face) {
    if (!visible[face]) continue;
    const vec3& f0 = corners[kFaces[face][0]];
    const vec3& f1 = corners[kFaces[face][1]];
    const vec3& f2 = corners[kFaces[face][2]];
    const vec3& f3 = corners[kFaces[face][3]];
    Plane plane;
    plane.normal = vec3::Cross(f1 - f0, f2 - f1).Normalized();
    plane.d = -vec3::Dot(plane.normal, f3);
    planes.PushBack(plane);
  }
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j)
      if (touched[i][j] && !silhouette[i][j]) innerEdges.PushBack({corners[i], corners[j]});
  return true;
}

namespace {

// Nine planes as three quads; the last repeats plane 8.
struct OccluderLanes {
  // Nine planes are read whatever the occluder has, so the caller must fill the whole array. A
  // repeated plane does not alter the result.
  PlaneQuad q[3];
  explicit OccluderLanes(const Plane* p)
      : q{PlaneQuad(p[0], p[1], p[2], p[3]), PlaneQuad(p[4], p[5], p[6], p[7]), PlaneQuad(p[8], p[8], p[8], p[8])} {}
};

f32x4 OccluderMaskAllOrNothing(f32x4 inside) {
  return simd::Mask(inside) == 0xF ? simd::AllOnes() : simd::Zero();
}

}  // namespace

f32x4 OccluderContainsBox(const Box3& box, const Plane planes[kOccluderPlaneCount]) {
  using namespace simd;
  const OccluderLanes lanes(planes);
  const f32x4 zero = Zero();
  f32x4 inside = AllOnes();
  // Less is strict, so a box touching a plane does not count as hidden.
  for (const PlaneQuad& q : lanes.q) inside = And(inside, Less(FarthestOutsideDistances(q, box), zero));
  return OccluderMaskAllOrNothing(inside);
}

f32x4 OccluderContainsSphere(const Sphere& sphere, const Plane planes[kOccluderPlaneCount]) {
  using namespace simd;
  const OccluderLanes lanes(planes);
  // The centre must be deeper than the radius: at distance -3, radius 2 is inside and radius 3 is
  // not.
  const f32x4 limit = Splat(-sphere.radius);
  f32x4 inside = AllOnes();
  for (const PlaneQuad& q : lanes.q) inside = And(inside, Less(PointDistances(q, sphere.centre), limit));
  return OccluderMaskAllOrNothing(inside);
}

f32x4 OccluderContainsCapsule(const Capsule& capsule, const Plane planes[kOccluderPlaneCount]) {
  using namespace simd;
  const OccluderLanes lanes(planes);
  const f32x4 limit = Splat(-capsule.radius);
  f32x4 inside = AllOnes();
  for (const PlaneQuad& q : lanes.q) {
    // The end farther out decides, since the points between the ends cannot lie beyond both.
    const f32x4 larger = Max(PointDistances(q, capsule.a), PointDistances(q, capsule.b));
    inside = And(inside, Less(larger, limit));
  }
  return OccluderMaskAllOrNothing(inside);
}
