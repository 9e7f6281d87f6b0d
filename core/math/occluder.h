// Occluder: the volume hidden behind one occluding box as seen from the
// camera, as nine outward planes, and the tests that tell whether a box or
// a capsule lies wholly inside it (and so cannot be seen).
//
// BuildOccluderPlanes turns a box under its matrix into such a volume for
// an eye position; unused plane slots keep everything inside (a zero
// normal and d = -3.4028235e38), so the tests need not know the count.
// Plain values, any thread; an eye inside or on the box yields no volume
// (false), and callers skip that occluder.
#pragma once

#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/vector.h"
#include "core/types.h"

struct Occluder {
  Plane planes[kOccluderPlaneCount];

  // True when the shape lies strictly inside every plane.
  static bool HidesBox(const Occluder& occluder, const Box3& box);
  static bool HidesCapsule(const Occluder& occluder, const Capsule& capsule);
};

// The occluder volume of `box` seen from `eye`; false (out untouched) when
// the box yields no planes.
bool BuildOccluderPlanes(const OrientedBox3& box, const vec3& eye, Occluder& out);

// True when one of the `count` occluders hides the shape.
bool AnyOccluderHidesBox(const Occluder* occluders, u32 count, const Box3& box);
bool AnyOccluderHidesCapsule(const Occluder* occluders, u32 count, const Capsule& capsule);
