// Bounding shapes and the distance and intersection tests between them:
// axis-aligned and oriented boxes, spheres, capsules, planes, 3D segments
// and 2D segments and triangles.
//
// Box3, Sphere and Plane are built from 16-byte lanes (the fourth float of a
// box corner carries no meaning) so the per-frame culling can run on four
// lanes. A box is valid when min ≤ max on each axis; nothing checks it.
// Plane distances are n·p + d; frustum and occluder planes point outward, so
// a positive distance is outside. Plain values, no allocation, any thread;
// degenerate inputs give the guarded values the functions name, never a
// failure.
#pragma once

#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"

class EndianStream;
template <class T>
class Array;
struct CornerPair;
struct OrientedBox3;
struct Plane;

struct alignas(16) Box3 {
  vec3 min;
  f32 minLane = 0;
  vec3 max;
  f32 maxLane = 0;

  Box3() = default;
  Box3(const vec3& min_, const vec3& max_) : min(min_), max(max_) {}
  // The axis-aligned bounds of box transformed by m (TransformBy).
  Box3(const Box3& box, const mat4& m);

  static Box3 FromCorners8(const vec3 corners[8]);
  // The axis-aligned bounds of the transformed box, from its min corner and
  // the three transformed edges.
  static Box3 TransformBy(const Box3& box, const mat4& m);
  // The same bounds from the transformed centre and half extents, in place.
  static void TransformCentreExtent(Box3& box, const mat4& m);
  // The bounds of the eight corners taken through ProjectPoint.
  static Box3 FromTransformedCorners(const mat4& m, const Box3& box);
  static Box3 FromOrientedBox3(const OrientedBox3& box);
  // The length of the gap between two boxes: the per-axis gaps (0 where
  // the ranges overlap) as one vector's length; 0 when they touch or
  // overlap.
  static f32 DistanceToBox(const Box3& a, const Box3& b);
  static f32 Distance(const Box3& a, const Box3& b) { return DistanceToBox(a, b); }
  // Grows min and max to take in the point.
  static void ExpandByPoint(Box3& box, const vec3& point);
  // Grows min and max to take in the other box.
  static void ExpandByBox(Box3& box, const Box3& other);
  // The inverted box at the float range's ends, which any point or box
  // expanding it replaces.
  static Box3 Empty();
  // The eight corners: the face at max y, then the face at min y, each in
  // the order (max x, max z), (max x, min z), (min x, min z), (min x, max z),
  // so that consecutive corners of a face share an edge.
  static void GetCorners(const Box3& box, vec3 out[8]);
  // The distance from a point to the box; 0 on or inside it.
  static f32 DistanceToPoint(const Box3& box, const vec3& point);
  // Each coordinate of the point held into the box's range on that axis.
  static void ClampPoint(vec3& out, const vec3& point, const Box3& box);
  // Slab test of the ray origin + t·direction, t in [0, maxDistance]. On a
  // hit writes where the ray enters (0 from inside) and leaves, and returns
  // true; a miss writes nothing.
  static bool IntersectRay(const Box3& box, const vec3& origin, const vec3& direction, f32 maxDistance, f32& enter,
                           f32& exit);
  // min.xyz then max.xyz as 32-bit floats in the stream's byte order;
  // returns true. Defined with the endian stream (object/stream).
  static bool Write(const Box3& box, EndianStream& stream);
};

// Rows 0 to 2 of the transform are the box's axes, row 3 its centre.
struct OrientedBox3 {
  mat4 transform;
  vec3 halfExtents;

  // The planes of the volume hidden behind the box as seen from the eye:
  // one per silhouette edge, then one per face turned to the eye (at most
  // 6 + 3). Appends the planes, the silhouette edges and the edges between
  // two visible faces. False, appending nothing, when the eye is inside or
  // on the box. Defined with the frustum (frustum.cpp).
  static bool OcclusionPlanes(const OrientedBox3& box, const vec3& eye, Array<Plane>& planes,
                              Array<CornerPair>& silhouetteEdges, Array<CornerPair>& innerEdges);
};

struct alignas(16) Sphere {
  vec3 centre;
  f32 radius = 0;
};

struct Capsule {
  vec3 a;
  vec3 b;
  f32 radius = 0;
};

struct alignas(16) Plane {
  vec3 normal;
  f32 d = 0;

  f32 Distance(const vec3& p) const { return vec3::Dot(normal, p) + d; }
};

// Two corner positions: an edge of an occluder.
struct CornerPair {
  vec3 first;
  vec3 second;
};

struct Segment {
  vec3 start;
  vec3 end;
  // end − start normalised (keep-if-short: unnormalised below 1e-5).
  vec3 direction;
  f32 length = 0;

  Segment() = default;
  Segment(const vec3& start_, const vec3& end_);

  // The squared distance from p to the infinite line through start and end;
  // a degenerate segment uses λ = ±1e9.
  static f32 DistanceSquaredToLine(const Segment& segment, const vec3& p);
};

// The points origin + s·delta, s in [0, 1].
struct Segment2D {
  vec2 origin;
  vec2 delta;

  static f32 DistanceSquared(const Segment2D& a, const Segment2D& b);
  // The squared distance from p; the parameter of the nearest point is
  // written to *parameter when it is given.
  static f32 PointDistanceSquared(const vec2& p, const Segment2D& segment, f32* parameter = nullptr);
};

// Points on an edge count as inside; either winding.
bool PointInTriangle2D(const vec2& p, const vec2& a, const vec2& b, const vec2& c);
