/*
 * Tests a box, sphere or capsule against a list of volumes and stops at the first hit.
 * Axis-aligned volumes are compared axis by axis. Against convex volumes a box or sphere is
 * rejected only when it lies wholly behind one plane, so one just outside an edge or corner can
 * still pass.
 */
#include "render/scene/lights/volume_tests.h"

namespace {

// Strict on both sides: boxes that only share a face stay apart.
bool VisibilityVolumeOverlaps(const Box3& volume, const Box3& box) {
  return box.min.x < volume.max.x && volume.min.x < box.max.x && box.min.y < volume.max.y &&
         volume.min.y < box.max.y && box.min.z < volume.max.z && volume.min.z < box.max.z;
}

// If the corner farthest along a plane's normal is behind that plane, so are the other seven.
bool BoxTouchesShadowVolume(const Occluder& volume, const Box3& box) {
  for (const Plane& plane : volume.planes) {
    // The corner farthest along the plane's normal.
    const vec3 corner(plane.normal.x >= 0.0f ? box.max.x : box.min.x, plane.normal.y >= 0.0f ? box.max.y : box.min.y,
                      plane.normal.z >= 0.0f ? box.max.z : box.min.z);
    if (!(vec3::Dot(plane.normal, corner) + plane.d >= 0.0f)) return false;
  }
  return true;
}

bool SphereTouchesShadowVolume(const Occluder& volume, const vec3& centre, f32 radius) {
  // Comparing with the plain radius presumes normals of unit length.
  for (const Plane& plane : volume.planes)
    if (!(vec3::Dot(plane.normal, centre) + plane.d >= -radius)) return false;
  return true;
}

}  // namespace

bool BoxInVisibilityVolumes(const Box3* volumes, u32 count, const Box3& box) {
  // With no volumes nothing is culled, unlike the functions below, which answer false.
  if (count == 0) return true;
  for (u32 i = 0; i < count; ++i)
    if (VisibilityVolumeOverlaps(volumes[i], box)) return true;
  return false;
}

bool BoxInAnyVolume(const Occluder* volumes, u32 count, const Box3& box) {
  for (u32 i = 0; i < count; ++i)
    if (BoxTouchesShadowVolume(volumes[i], box)) return true;
  return false;
}

bool SphereInAnyVolume(const Occluder* volumes, u32 count, const vec3& centre, f32 radius) {
  for (u32 i = 0; i < count; ++i)
    if (SphereTouchesShadowVolume(volumes[i], centre, radius)) return true;
  return false;
}

bool ShapeInAnyVolume(const Occluder* volumes, u32 count, const Capsule& capsule) {
  for (u32 i = 0; i < count; ++i)
    if (Occluder::HidesCapsule(volumes[i], capsule)) return true;
  return false;
}
