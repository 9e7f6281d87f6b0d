#include "core/math/spline.h"

#include <cmath>

#include "core/math/scalar.h"

void EvaluateHermiteSegment(vec3& out, const SplineSegment& s, f32 u) {
  const f32 u2 = u * u;
  const f32 u3 = u2 * u;
  const f32 h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
  const f32 h10 = u3 - 2.0f * u2 + u;
  const f32 h11 = u3 - u2;
  const f32 h01 = -2.0f * u3 + 3.0f * u2;
  out = s.p0 * h00 + s.t0 * h10 + s.t1 * h11 + s.p1 * h01;
}

void Spline::Clear() {
  m_points.SetCount(0);
  m_segments.SetCount(0);
}

void Spline::AddPoint(const vec3& p) {
  const u32 n = m_points.Count();
  SplinePoint point;
  point.position = p;
  if (n == 0) {
    m_points.PushBack(point);
    return;
  }
  const SplinePoint previous = m_points[n - 1];
  SplineSegment segment;
  segment.p0 = previous.position;
  segment.p1 = p;
  segment.t0 = previous.vector;
  segment.t1 = {0, 0, 0};
  const f32 d = (p - previous.position).Length();
  point.distance = previous.distance + d;
  // PushBack answers the old count even when it found no room, so the
  // counts tell whether the point and its segment went in.
  m_points.PushBack(point);
  if (m_points.Count() != n + 1) return;  // no room: nothing appended
  m_segments.PushBack(segment);
  if (m_segments.Count() != n) m_points.PopBack();
}

void Spline::RebuildSegment(s32 i) {
  const s32 s = static_cast<s32>(m_segments.Count());
  if (i < 0 || i >= s) return;
  const vec3 p0 = m_points[i].position;
  const vec3 p1 = m_points[i + 1].position;
  const vec3 pm = m_points[i > 0 ? i - 1 : 0].position;
  // The clamp is to the last segment index, s − 1, as the tangents have
  // always been built: the newest segment's far tangent stays zero until the
  // next point arrives.
  const vec3 pn = m_points[i + 2 < s - 1 ? i + 2 : s - 1].position;
  SplineSegment& segment = m_segments[i];
  segment.p0 = p0;
  segment.p1 = p1;
  segment.t0 = ((p1 - p0) + (p0 - pm)) * 0.5f;
  segment.t1 = ((pn - p1) + (p1 - p0)) * 0.5f;
}

s32 Spline::FindSegmentByDistance(f32 x, f32& offset) const {
  const s32 n = static_cast<s32>(m_points.Count());
  if (x < 0 || x > TotalLength() || n == 0) return -1;
  if (n == 1) {
    if (x != 0) return -1;
    offset = 0;
    return 0;
  }
  // The first guess from the distance ratio, limited to the last point (x
  // may equal the total length) and defined when the length is 0.
  const f32 guess = x / TotalLength() * static_cast<f32>(n);
  s32 i = 0;
  if (guess >= static_cast<f32>(n))
    i = n - 1;
  else if (guess >= 0)
    i = static_cast<s32>(guess);
  while (i > 0 && x < m_points[i].distance) --i;
  while (i < n - 1 && x > m_points[i + 1].distance) ++i;
  offset = x - m_points[i].distance;
  return i;
}

vec3 Spline::PointAtDistance(f32 x) const {
  const u32 n = m_points.Count();
  if (n == 0) return {0, 0, 0};
  if (x < 0) return m_points[0].position;
  if (x >= TotalLength()) return m_points[n - 1].position;
  f32 offset = 0;
  const s32 i = FindSegmentByDistance(x, offset);
  if (i < 0 || static_cast<u32>(i) >= m_segments.Count()) return m_points[0].position;
  // A repeated point makes a segment of length 0; its start is the answer
  // (0/0 would give a point that is not a number).
  const f32 span = m_points[i + 1].distance - m_points[i].distance;
  const f32 u = span > 0 ? offset / span : 0.0f;
  vec3 out;
  EvaluateHermiteSegment(out, m_segments[i], u);
  return out;
}

s32 Spline::FindClosestPoint(const vec3& q, vec3& closest) const {
  const u32 count = m_segments.Count();
  if (count == 0) return -1;
  f32 best = Math::kFloatMax;
  s32 bestIndex = 0;
  vec3 bestPoint = m_segments[0].p0;
  for (u32 i = 0; i < count; ++i) {
    const SplineSegment& s = m_segments[i];
    const vec3 chord = s.p1 - s.p0;
    const f32 length = chord.Length();
    const vec3 direction = length >= Math::kLengthTolerance ? chord / length : chord;
    const f32 w = vec3::Dot(q - s.p0, direction);
    vec3 candidate;
    if (w <= 0)
      candidate = s.p0;
    else if (length <= w)
      candidate = s.p1;
    else
      EvaluateHermiteSegment(candidate, s, w / length);
    const f32 d = (candidate - q).LengthSquared();
    if (d < best) {
      best = d;
      bestIndex = static_cast<s32>(i);
      bestPoint = candidate;
    }
  }
  closest = bestPoint;
  return bestIndex;
}
