// Local lights of a frame: point and projected lights, lit twice. Every
// mesh snapshot that wants local light gets up to four point lights and one
// projected light as shader constants (chosen per snapshot by worker jobs,
// bound before it is drawn), and every light is drawn once more as a light
// volume over the finished opaque scene.
//
// The frame side (SceneFrame members, lights/local_lights.cpp and
// lights/light_volumes.cpp):
// - SceneFrame::AddLight (game thread, during the build, after
//   ReserveLights): a point light whose box meets the frame's visibility
//   volumes, or a projected light that meets them, whose texture is
//   resident (else its load is asked for) and that is not a duplicate of
//   one already in the frame, becomes a light record. Lights with
//   non-finite values are left out.
// - SceneFrame::BuildLightTree: the point lights in a quadtree of 1,024
//   units and depth 5 around the culling view (render thread).
// - SceneFrame::ComputeLocalLights: the per-snapshot light choice, in jobs
//   of 64 snapshots on the frame's light dispatcher (inline without one);
//   the caller finishes the dispatcher before drawing.
// - SceneFrame::BindSnapshotLights / SceneFrame::ClearPointLights: the
//   chosen lights into the shader constants, skipping a set equal to the
//   last one bound.
// - SceneFrame::DrawLightVolumes: the deferred light volumes.
//
// AssignLocalLights is the choice itself: the point lights (at most four,
// ordered by priority, then secondary order) whose spheres reach the
// snapshot's box, found through the quadtree, and the first projected
// light whose frustum meets it.
//
// Ownership: LocalLightState lives in its frame and owns the quadtree and
// the light jobs; SceneFrame::Reset empties both. Failures: none reported;
// a light that cannot be placed is left out of the frame.
#pragma once

#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/scene/frame/render_snapshot.h"

class QuadTree;
class SceneFrame;
class TaskDispatcher;
class RenderSnapshot;
struct PointLightRecord;
struct ProjectedLightRecord;
struct SnapshotLights;
struct LocalLightJobs;
struct Box3;

struct LocalLightState {
  // The tree's extent and depth, and how many snapshots one job lights.
  static constexpr f32 kTreeSize = 1024.0f;
  static constexpr s32 kTreeDepth = 5;
  static constexpr u32 kSnapshotsPerJob = 64;

  LocalLightState();
  ~LocalLightState();
  LocalLightState(const LocalLightState&) = delete;
  LocalLightState& operator=(const LocalLightState&) = delete;

  // What SceneFrame::Reset does for the lights: the tree's items cleared
  // (the tree stays), the jobs destroyed (their dispatcher must have
  // finished them), the cached set forgotten, the dispatcher let go.
  void Reset();
  // Light jobs scheduled since the last reset, the room reserved for them,
  // and how many snapshots job i lights.
  u32 JobCount() const;
  u32 JobCapacity() const;
  u32 JobSnapshotCount(u32 job) const;

  // The light quadtree (null before the first BuildLightTree).
  QuadTree* tree = nullptr;
  // Where the light jobs run (set by the frame build); null computes the
  // lights inline.
  TaskDispatcher* dispatcher = nullptr;
  // The quality options' two local-light switches (point, projected).
  bool pointLightsOn = true;
  bool projectedLightsOn = true;
  // The light set bound last: four point-light words and the projected
  // pair, -1 when nothing is cached.
  s32 cachedSet[6] = {-1, -1, -1, -1, -1, -1};
  LocalLightJobs* jobs = nullptr;
};

// The snapshot bits the light choice reads and writes: the choice is
// pending (the snapshot is drawn in colour; cleared once chosen), the
// snapshot may take lights marked static-only, it takes local light
// (blended, cut-out or fading, or forward-lit by its material), and the
// answer: it has local lights.
constexpr u32 kLIGHTS_Pending = kSNAP_Lit;
constexpr u32 kLIGHTS_StaticOnlyAllowed = kSNAP_Static;
constexpr u32 kLIGHTS_Receives = 0x32;
constexpr u32 kLIGHTS_ReceivesForward = 0x2000;
constexpr u32 kLIGHTS_Found = kSNAP_LocalLights;
// Candidates the choice holds without allocating.
constexpr u32 kLocalLightCandidates = 32;

// The light choice for one snapshot. Without the pending bit it answers
// its earlier result (the found bit) and keeps its lists. Otherwise it
// clears the pending bit and fills the lists afresh: the point lights the
// grid (null: every light) offers around the box's x and z, taken only by a
// snapshot that receives local light and, when static-only, by one that
// may take those; each must reach the box (the squared radius is compared
// with the squared distance by axis: x, then x and y, then all three; a
// light exactly touching counts), and goes into the list ordered by
// (priority, secondary order) before the first entry of higher priority or
// of equal priority and a secondary order not below its own; a fifth falls
// off. Then the first projected light whose frustum meets the box (by the
// same static-only rule, only for the 0x32 kinds). Sets or clears the found
// bit and returns it. Values that are not finite fail the tests.
bool AssignLocalLights(RenderSnapshot& object, const PointLightRecord* pointLights, u32 pointLightCount,
                       const ProjectedLightRecord* projectedLights, u32 projectedLightCount,
                       const QuadTree* lightGrid);

// Whether a point light's sphere reaches the box, by the staged test
// AssignLocalLights uses.
bool PointLightReachesBox(const vec3& position, f32 radius, const Box3& box);

// One draw of the deferred light volumes: which light (point or
// projected, its index in the frame's array), whether its constants are
// bound before it (the first of its two draws), the technique, the volume
// matrix in cam-world space and the draw's switches (no culling, mirrored,
// depth compare, blend selector). SceneFrame::DrawLightVolumes draws the
// list ListLightVolumeDraws makes: per light a stencil draw, then its
// shading draw.
struct LightVolumeDraw {
  bool projected = false;
  u32 light = 0;
  bool bindsLight = false;
  const char* technique = nullptr;
  mat4 matrix = mat4::Identity();
  bool noCull = false;
  bool mirrored = false;
  bool depthCompare = false;
  s32 blend = 0;
};
// The draws in their order: static-only lights first, then the others,
// each sweep point lights before projected lights; lights too faint to
// see and projected lights whose texture is not loaded are left out.
// `cameraOffset` moves world positions into cam-world space.
void ListLightVolumeDraws(const SceneFrame& frame, const vec3& cameraOffset, Array<LightVolumeDraw>& out);

// The attenuation of a projected light's volume: (near, 1 / (far − near),
// 1 / fade-in or 1e4 at or below 1e-4, (far + diameter / t × 0.5) × t with
// t = tan(cone angle / 2), 0 for a cone angle that is not positive); the
// near distance at or past the far one is taken 0.1 before it.
void ProjectedLightVolumeAttenuation(const ProjectedLightRecord& light, f32 out[4]);

// Whether two projected lights with the same texture light the same
// place: positions, ranges, directions and colours all within 0.01
// (squared distances; the range difference as it is).
bool ProjectedLightsMatch(const ProjectedLightRecord& a, const ProjectedLightRecord& b);
