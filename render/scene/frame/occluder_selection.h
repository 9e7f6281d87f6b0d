// Occluder selection for one view of a frame: the occluding boxes worth
// their culling cost, ranked by how much of the screen they cover.
//
// OccluderCandidates keeps at most 12 boxes. A box scoring below 0.05 is
// dropped; while fewer than 12 are kept it is added, otherwise it replaces
// the lowest-scoring one when it scores at least as much. A box or score
// that is not finite is skipped. The fog occluder (FogOccluderBox) joins
// with score 0 regardless (replacing the lowest when full). Emit turns each
// candidate into culling planes seen from the eye; a candidate that yields
// none (the eye inside it) is left out.
//
// Plain values; the game thread's frame build.
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/occluder.h"
#include "core/types.h"

struct FogSettings;
struct SceneView;

constexpr u32 kMaxFrameOccluders = 12;
constexpr f32 kMinOccluderScore = 0.05f;
// The screen diagonal in clip units is 2√2: this makes it 1.
constexpr f32 kCoverageScale = 0.35355338f;
// -ln(1/256): the fog's optical depth where it reaches 1/256.
constexpr f32 kFogOccluderDepth = 5.5451775f;

// The share of the screen diagonal the box's screen bounds cover, 0 to 1.
f32 OccluderScreenCoverage(const OrientedBox3& box, const mat4& worldToClip);

struct OccluderCandidate {
  OrientedBox3 box;
  u32 id = 0;
  f32 score = 0.0f;
};

class OccluderCandidates {
public:
  // False when the box is dropped.
  bool Offer(const OrientedBox3& box, u32 id, f32 score);
  // The fog occluder: score 0, kept even below the minimum score.
  void AddFogOccluder(const OrientedBox3& box);
  // Appends the planes of every candidate that yields some; the count
  // appended.
  u32 Emit(const vec3& eye, Array<Occluder>& out) const;

  u32 Count() const { return m_count; }
  const OccluderCandidate& operator[](u32 i) const { return m_entries[i]; }

private:
  void Place(const OrientedBox3& box, u32 id, f32 score);
  OccluderCandidate m_entries[kMaxFrameOccluders];
  u32 m_count = 0;
};

// The distance at which the fog thickens to 1/256 (FogDensity > 0 assumed).
f32 FogOccluderDistance(const FogSettings& fog);
// The box beyond which the fog hides everything: from that distance to the
// view's far plane along the view's horizontal forward direction, from 200
// below the fog's height-fade start up to it, as wide as the view at its far
// plane. False when the fog is too thin or low, or when that distance is
// not nearer than min(`farLimit`, the fog range's end).
bool FogOccluderBox(const FogSettings& fog, const SceneView& view, f32 farLimit, OrientedBox3& out);
