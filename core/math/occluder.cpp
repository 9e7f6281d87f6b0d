/*
 * Builds the volume hidden behind a box for one eye position and tests shapes against it.
 * OrientedBox3::OcclusionPlanes supplies the planes, which fill a fixed set of slots that the
 * containment tests read without a count. The list queries stop at the first occluder that hides
 * the shape, and an empty list hides nothing.
 */
#include "core/math/occluder.h"

#include "core/containers/array.h"
#include "core/math/simd.h"

namespace {

constexpr f32 kKeepsAllInside = -3.4028235e38f;

}  // namespace

bool Occluder::HidesBox(const Occluder& occluder, const Box3& box) {
  // Lane 0 is read as integer bits, because an all-ones mask is NaN when read as a float.
  return simd::AsBits(OccluderContainsBox(box, occluder.planes))[0] != 0;
}

bool Occluder::HidesCapsule(const Occluder& occluder, const Capsule& capsule) {
  return simd::AsBits(OccluderContainsCapsule(capsule, occluder.planes))[0] != 0;
}

bool BuildOccluderPlanes(const OrientedBox3& box, const vec3& eye, Occluder& out) {
  Array<Plane> planes;
  Array<CornerPair> silhouette;
  Array<CornerPair> inner;
  if (!OrientedBox3::OcclusionPlanes(box, eye, planes, silhouette, inner) || planes.Count() == 0) return false;
  const u32 count = planes.Count() < u32(kOccluderPlaneCount) ? planes.Count() : u32(kOccluderPlaneCount);
  // Every slot is written, so a reused Occluder keeps no plane from an earlier build.
  for (u32 i = 0; i < u32(kOccluderPlaneCount); ++i) {
    if (i < count) {
      out.planes[i] = planes[i];
    } else {
      out.planes[i].normal = vec3(0.0f, 0.0f, 0.0f);
      out.planes[i].d = kKeepsAllInside;
    }
  }
  return true;
}

bool AnyOccluderHidesBox(const Occluder* occluders, u32 count, const Box3& box) {
  for (u32 i = 0; i < count; ++i)
    if (Occluder::HidesBox(occluders[i], box)) return true;
  return false;
}

bool AnyOccluderHidesCapsule(const Occluder* occluders, u32 count, const Capsule& capsule) {
  for (u32 i = 0; i < count; ++i)
    if (Occluder::HidesCapsule(occluders[i], capsule)) return true;
  return false;
}
