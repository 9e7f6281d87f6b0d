// Frustum: six outward planes and eight corners, and the culling volumes
// built from planes (shadow casters, occluders).
//
// Corners are numbered by the device coordinates they come from: 0 to 3 on
// the far plane and 4 to 7 on the near plane, in the order (−1, +1), (+1, +1),
// (−1, −1), (+1, −1) of (x, y). Planes are near, far, top, bottom, left,
// right; a point is inside a plane when n·p + d ≤ 0.
//
// The visibility tests are conservative: false means certainly outside,
// true possibly visible (touching counts as visible). The occluder tests
// are strict: a shape touching a plane is not contained. Plain values, no
// allocation except the arrays OcclusionPlanes appends to, any thread.
#pragma once

#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/simd.h"
#include "core/math/vector.h"
#include "core/types.h"

struct alignas(16) Frustum {
  enum : int { kNear = 0, kFar = 1, kTop = 2, kBottom = 3, kLeft = 4, kRight = 5 };
  // Device coordinates of each corner.
  static const f32 kCornerNdc[8][3];
  // The corners A, B, C each plane passes through: n = (B − A) × (C − A).
  static const int kPlaneCorners[6][3];
  // Most planes ShadowCasterPlanes writes.
  static constexpr int kMaxShadowPlanes = 6;

  Plane planes[6];
  vec3 corners[8];

  // From the inverse of a view-projection matrix, in double precision.
  static Frustum ComputeCorners(const mat4& inverseViewProjection);
  // The part of source between the depths start and start + length, measured
  // from its near plane along its far normal.
  static Frustum Slice(const Frustum& source, f32 start, f32 length);
  // source moved by m (rotation, uniform scale and translation).
  static Frustum Transform(const mat4& m, const Frustum& source);

  // Inline: the visibility pass calls it once per object.
  static bool TestSphere(const Frustum& f, const vec3& centre, f32 radius);
  // The sphere is in m's space; its radius is scaled by the length of row 0.
  static bool TestSphereTransformed(const Frustum& f, const mat4& m, const Sphere& sphere);
  static bool TestBox(const Frustum& f, const Box3& box);
  static bool TestFrustum(const Frustum& a, const Frustum& b);
  static bool TestCapsule(const Frustum& f, const Capsule& capsule);

  // The planes through the silhouette edges swept along the light direction
  // into out (room for kMaxShadowPlanes). Returns their number, or 0 when
  // fewer than 3 or more than 6 would be needed (no usable volume).
  static int ShadowCasterPlanes(const Frustum& f, const vec3& lightDirection, Plane out[kMaxShadowPlanes]);
};

// An occluder volume is always nine planes; OcclusionPlanes gives at most
// nine, and the caller fills the rest with planes that keep everything
// inside: a zero normal and d = −3.4028235e38.
inline constexpr int kOccluderPlaneCount = 9;

// All-ones lanes when the shape lies strictly inside all nine planes, all
// zeros otherwise.
simd::f32x4 OccluderContainsBox(const Box3& box, const Plane planes[kOccluderPlaneCount]);
simd::f32x4 OccluderContainsSphere(const Sphere& sphere, const Plane planes[kOccluderPlaneCount]);
simd::f32x4 OccluderContainsCapsule(const Capsule& capsule, const Plane planes[kOccluderPlaneCount]);

// Four planes turned into lanes of normal x, normal y, normal z and d, so
// that each lane computes one plane's distance in the scalar order
// ((nx·x + ny·y) + nz·z) + d.
struct FrustumPlaneQuad {
  simd::f32x4 nx, ny, nz, d;

  FrustumPlaneQuad(const Plane& p0, const Plane& p1, const Plane& p2, const Plane& p3)
      : nx(simd::Load(&p0.normal.x)), ny(simd::Load(&p1.normal.x)), nz(simd::Load(&p2.normal.x)),
        d(simd::Load(&p3.normal.x)) {
    simd::Transpose(nx, ny, nz, d);
  }
  simd::f32x4 Distances(simd::f32x4 x, simd::f32x4 y, simd::f32x4 z) const {
    using namespace simd;
    return Add(Add(Add(Mul(nx, x), Mul(ny, y)), Mul(nz, z)), d);
  }
  simd::f32x4 Distances(const vec3& p) const {
    return Distances(simd::Splat(p.x), simd::Splat(p.y), simd::Splat(p.z));
  }
};

inline bool Frustum::TestSphere(const Frustum& f, const vec3& centre, f32 radius) {
  using namespace simd;
  // Planes 0-3, then 4 and 5 twice.
  const FrustumPlaneQuad first(f.planes[0], f.planes[1], f.planes[2], f.planes[3]);
  const FrustumPlaneQuad second(f.planes[4], f.planes[5], f.planes[4], f.planes[5]);
  const f32x4 r = Splat(radius);
  return Mask(Or(Greater(first.Distances(centre), r), Greater(second.Distances(centre), r))) == 0;
}
