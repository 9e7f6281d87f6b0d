/*
 * Chooses the boxes used as occluders for a frame and turns them into planes. Offer keeps a
 * bounded set of the best-scored boxes, AddFogOccluder adds one standing for dense fog, and Emit
 * builds the planes as seen from the eye. The fog box enters with score 0, so offers made after it
 * can push it out once the set is full.
 */
#include "render/scene/frame/occluder_selection.h"

#include <algorithm>
#include <cmath>

#include "render/environment/weather.h"
#include "render/scene/frame/scene_view.h"

namespace {

bool OccluderBoxIsFinite(const OrientedBox3& box) {
  for (const auto& row : box.transform.m)
    for (f32 value : row)
      if (!std::isfinite(value)) return false;
  return box.halfExtents.IsFinite();
}

// The reciprocal of w, ±1e9 when w is too small to divide by.
f32 SafeReciprocalW(f32 w) {
  if (std::fabs(w) < 1.1920929e-7f) return w < 0.0f ? -1e9f : 1e9f;
  return 1.0f / w;
}

}  // namespace

f32 OccluderScreenCoverage(const OrientedBox3& box, const mat4& worldToClip) {
  const mat4 toClip = box.transform * worldToClip;
  f32 minX = 3.4e38f, minY = 3.4e38f, maxX = -3.4e38f, maxY = -3.4e38f;
  // The bits of the index pick the signs: corner 5 is +x, −y, +z.
  for (u32 corner = 0; corner < 8; ++corner) {
    const f32 x = (corner & 1) ? box.halfExtents.x : -box.halfExtents.x;
    const f32 y = (corner & 2) ? box.halfExtents.y : -box.halfExtents.y;
    const f32 z = (corner & 4) ? box.halfExtents.z : -box.halfExtents.z;
    const f32 cx = x * toClip.m[0][0] + y * toClip.m[1][0] + z * toClip.m[2][0] + toClip.m[3][0];
    const f32 cy = x * toClip.m[0][1] + y * toClip.m[1][1] + z * toClip.m[2][1] + toClip.m[3][1];
    const f32 cw = x * toClip.m[0][3] + y * toClip.m[1][3] + z * toClip.m[2][3] + toClip.m[3][3];
    const f32 r = SafeReciprocalW(cw);
    minX = std::min(minX, cx * r);
    maxX = std::max(maxX, cx * r);
    minY = std::min(minY, cy * r);
    maxY = std::max(maxY, cy * r);
  }
  // Only the part on screen counts: x from −3 to 0.5 becomes −1 to 0.5, a width of 1.5.
  minX = std::clamp(minX, -1.0f, 1.0f);
  maxX = std::clamp(maxX, -1.0f, 1.0f);
  minY = std::clamp(minY, -1.0f, 1.0f);
  maxY = std::clamp(maxY, -1.0f, 1.0f);
  const f32 dx = maxX - minX, dy = maxY - minY;
  return std::clamp(std::sqrt(dx * dx + dy * dy) * kCoverageScale, 0.0f, 1.0f);
}

// When full, overwrites the lowest score without comparing it to the new one; rejecting weaker
// boxes is left to Offer.
void OccluderCandidates::Place(const OrientedBox3& box, u32 id, f32 score) {
  u32 slot = m_count;
  if (m_count < kMaxFrameOccluders) {
    ++m_count;
  } else {
    slot = 0;
    for (u32 i = 1; i < m_count; ++i)
      if (m_entries[i].score < m_entries[slot].score) slot = i;
  }
  m_entries[slot].box = box;
  m_entries[slot].id = id;
  m_entries[slot].score = score;
}

bool OccluderCandidates::Offer(const OrientedBox3& box, u32 id, f32 score) {
  // Finiteness comes first, since a NaN score would pass both score comparisons.
  if (!std::isfinite(score) || !OccluderBoxIsFinite(box) || score < kMinOccluderScore) return false;
  if (m_count == kMaxFrameOccluders) {
    f32 lowest = m_entries[0].score;
    for (u32 i = 1; i < m_count; ++i) lowest = std::min(lowest, m_entries[i].score);
    // A tie with the lowest score gets in and replaces it.
    if (score < lowest) return false;
  }
  Place(box, id, score);
  return true;
}

void OccluderCandidates::AddFogOccluder(const OrientedBox3& box) {
  // Skips the score checks of Offer, so a finite fog box takes a slot even when the set is full.
  if (OccluderBoxIsFinite(box)) Place(box, 0, 0.0f);
}

u32 OccluderCandidates::Emit(const vec3& eye, Array<Occluder>& out) const {
  u32 added = 0;
  for (u32 i = 0; i < m_count; ++i) {
    Occluder occluder;
    if (!BuildOccluderPlanes(m_entries[i].box, eye, occluder)) continue;
    out.PushBack(occluder);
    ++added;
  }
  return added;
}

f32 FogOccluderDistance(const FogSettings& fog) { return kFogOccluderDepth / fog.FogDensity + fog.FogRange.min; }

bool FogOccluderBox(const FogSettings& fog, const SceneView& view, f32 farLimit, OrientedBox3& out) {
  const f32 fadeStart = fog.FogHeightFade.min;
  // Also keeps the division by FogDensity below away from zero.
  if (!(fadeStart > 1.0f) || !(fog.FogDensity > 0.05f)) return false;
  const f32 d = FogOccluderDistance(fog);
  if (!(d < std::min(farLimit, fog.FogRange.max))) return false;
  vec3 forward = view.forward;
  // Looking almost straight up or down leaves little horizontal direction, while the view's up
  // vector is then nearly level.
  if (std::fabs(forward.y) > 0.98f) forward = view.up;
  vec3 ahead(forward.x, 0.0f, forward.z);
  const f32 length = std::sqrt(ahead.x * ahead.x + ahead.z * ahead.z);
  if (!(length > 1e-6f)) return false;
  ahead = ahead * (1.0f / length);
  const vec3 side(ahead.z, 0.0f, -ahead.x);
  const f32 t = std::max(view.position.y - fadeStart, 0.0f);
  // The horizontal distance at which a line of length d from the eye comes down to the fade
  // height: d = 50 from 30 above gives 40. With a far plane of 1000 the box is centred at 520 with
  // half depth 480, reaching from 40 to 1000.
  const f32 u = std::sqrt(std::max(d * d - t * t, 0.0f));
  const f32 far = view.farPlane;
  const f32 middle = 0.5f * (u + far);
  mat4 m = mat4::Identity();
  m.m[0][0] = side.x, m.m[0][1] = 0.0f, m.m[0][2] = side.z;
  m.m[1][0] = 0.0f, m.m[1][1] = 1.0f, m.m[1][2] = 0.0f;
  m.m[2][0] = ahead.x, m.m[2][1] = 0.0f, m.m[2][2] = ahead.z;
  m.m[3][0] = view.position.x + ahead.x * middle;
  // With a half height of 100, the top of the box lies exactly at the fade height.
  m.m[3][1] = fadeStart - 100.0f;
  m.m[3][2] = view.position.z + ahead.z * middle;
  out.transform = m;
  out.halfExtents = vec3(far * 0.5f * view.unitWidth, 100.0f, 0.5f * std::max(far - u, 0.0f));
  return true;
}
