// Spline: a path through a list of points made of cubic Hermite segments,
// measured by cumulative chord length so callers can walk it by distance and
// find the point nearest to a position.
//
// Tangents come from the neighbouring points and are not scaled by chord
// length. Owners append points one by one (AddPoint) and rebuild the newest
// segment and the one before it (RebuildSegment). The arrays use the
// engine allocator; an allocation failure leaves the point unappended (see
// array.h). One thread at a time; queries are const.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

struct SplinePoint {
  vec3 position;
  vec3 vector;     // always (0, 0, 0) as appended
  f32 distance = 0;  // path length from the first point, along the chords
};

// Segment i runs from point i to point i + 1.
struct SplineSegment {
  vec3 p0, p1, t0, t1;
};

// p0·h00 + t0·h10 + t1·h11 + p1·h01 at u, with h00 = 2u³ − 3u² + 1,
// h10 = u³ − 2u² + u, h11 = u³ − u², h01 = −2u³ + 3u².
void EvaluateHermiteSegment(vec3& out, const SplineSegment& s, f32 u);

class Spline {
public:
  Spline() = default;

  const Array<SplinePoint>& Points() const { return m_points; }
  const Array<SplineSegment>& Segments() const { return m_segments; }
  // The last point's distance along the path; 0 without points.
  f32 TotalLength() const { return m_points.IsEmpty() ? 0.0f : m_points.Back().distance; }

  // Empties both arrays; the total length becomes 0.
  void Clear();
  // Appends a point and, from the second point on, a segment from the
  // previous point with zero tangents.
  void AddPoint(const vec3& p);
  // Recomputes segment i's tangents from its neighbours; nothing for an
  // index outside the segments.
  void RebuildSegment(s32 i);
  // The index of the last point whose distance does not exceed x, and x's
  // offset past it; −1 when x is negative, beyond the total length or there
  // are no points (one point: 0 for x = 0 only).
  s32 FindSegmentByDistance(f32 x, f32& offset) const;
  // The first point below 0, the last from the total length on, otherwise
  // the segment's curve at the chord fraction (its start for a segment of
  // length 0); (0, 0, 0) with no points.
  vec3 PointAtDistance(f32 x) const;
  // The segment nearest to q by chord projection and the point on it; −1
  // (closest untouched) with no segments. Ties keep the earlier segment.
  s32 FindClosestPoint(const vec3& q, vec3& closest) const;

private:
  Array<SplinePoint> m_points;
  Array<SplineSegment> m_segments;
};
