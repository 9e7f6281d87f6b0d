// The ocean: an endless water plane at the render options' ocean level,
// drawn once per frame as a screen-aligned grid. The part of the plane the
// camera sees is found by cutting the view pyramid with the plane; its four
// corners go to the vertex shader, which spreads the scene graph's fixed
// 80 × 80 grid between them. Rows near the camera take "RenderOcean";
// rows past the split may take the cheaper "RenderOceanSimple".
//
// SceneFrame::DrawOcean (render thread) draws it from the frame's copy of
// the ocean record (its lighting environment's), the frame's ocean
// reference and slot, and the culling view. Nothing is drawn (and nothing
// reported) without an ocean reference or grid mesh, with the camera at or
// below the water, or when the view does not see the plane; a depth-only
// call draws nothing.
//
// The helpers below are plain functions of their arguments, any thread.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"

class OceanData;
struct SceneView;

// What a frame carries for its ocean besides the record: the ocean handle
// (none: no ocean), the history slot the depth pass wrote (-1 none), and
// the quality options' switch that draws the far rows simplified.
struct FrameOceanState {
  RsRef<OceanData> reference;
  s32 slot = -1;
  bool simpleFarRows = true;
};

// Grid layout: 79 rows of 474 indices.
constexpr u32 kOceanIndicesPerRow = 474;
constexpr u32 kOceanRowCount = 79;
constexpr u32 kOceanIndexCount = kOceanIndicesPerRow * kOceanRowCount;

// Where the segment from b to a crosses y = height (w = 1); false unless
// the crossing lies strictly between its ends.
bool IntersectSegmentWithPlane(const vec3& a, const vec3& b, f32 height, vec4& out);
// The (at most four) points where the culling view's pyramid meets the
// plane y = height, searched in a fixed order of edges; true only with
// exactly four.
bool IntersectFrustumWithPlane(const SceneView& view, f32 height, vec4 out[4]);
// The grid row where the detailed technique ends, from the homogeneous
// midpoints of the near and far edges: a halving search over the row curve
// for the first row past the ocean's far attenuation distance, as
// min(index + 1, 79).
u32 FindOceanRowSplit(const vec4& nearMidpoint, const vec4& farMidpoint, const SceneView& view, const f32* rowCurve,
                      const OceanData& ocean);

// One draw of an index range with a technique.
struct OceanDrawRange {
  u32 firstIndex;
  u32 indexCount;
  const char* technique;
};
// The draws for a row split: the far rows (simplified when asked), then
// the near rows; returns how many (0 to 2).
u32 OceanDrawRanges(u32 rowSplit, bool simpleFarRows, OceanDrawRange out[2]);

// The ocean's shader constants from the record (written into the context's
// parameter cache by DrawOcean); exposed for tests.
struct OceanConstants {
  f32 waveDir0[4], waveDir1[4], waveSpeed[4], waveWeight[4], waveCenter[3];
  f32 waveScale;
  f32 constants[4], lighting[4], attenuation[4], waves[4], softness[4];
};
void ComputeOceanConstants(const OceanData& ocean, OceanConstants& out);
