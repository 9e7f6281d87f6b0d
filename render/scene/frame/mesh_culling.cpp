/*
 * Turns mesh instances into the snapshots a frame draws and casts shadows from, and keeps each
 * instance's level and texture demand up to date even when it is not drawn. AddDynamicMesh
 * measures its instance against the view, derives fade, level and shader factor through the free
 * functions, then fills a snapshot. AddStaticMesh takes those values ready-made from its record
 * and only checks and copies them. Both settle the level before reporting texture demand, and both
 * register the shadow caster last. ComputeSortKey can then replace the first sort key, using flags
 * set on the snapshot since.
 */
#include "render/scene/frame/mesh_culling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/math/scalar.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/mesh_set.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/texture_set.h"
#include "render/scene/visual_type.h"
#include "resource/handles/rs_handle.h"

// A share of 0.005 gives 0.005 × 16384 = 81.92, truncated to 81, and still casts; 0.0049 gives 80
// and does not.
s64 g_shadowCasterMinSizeKey = 81;

namespace {

constexpr f32 kSmallestNormal = 1.1754944e-38f;
// Equal to 2 / 16384, two steps of the sort key, so the offset survives the truncation in
// ToFixedKey.
constexpr f32 kChildSortOffset = 0.00012207031f;
constexpr f32 kNearDistance = 100.0f;
constexpr u32 kMeshSetLoadPriority = 1000;

// The visual-type table the frame reads; until one is loaded, a default
// one for the level choice (nothing is faded or culled by type then).
const VisualTypeDefinitions& Definitions() {
  // Looked up on each call, so a table loaded later takes over from the fallback. The fallback is
  // built once, on first use.
  if (const VisualTypeDefinitions* table = GetVisualTypeDefinitions()) return *table;
  static const VisualTypeDefinitions fallback = [] {
    VisualTypeDefinitions table;
    table.PostLoad();
    return table;
  }();
  return fallback;
}

bool IsFiniteMatrix(const mat4& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(m.m[i][j])) return false;
  return true;
}

// The instance's requested level applied when it differs from the current
// one or its bindings changed.
void ApplyRequested(MeshInstance& m) {
  if (m.GetRequestedLOD() != m.GetCurrentLOD() || (m.flags & MeshInstance::kFlagRebind) != 0)
    m.ApplyLOD(m.GetRequestedLOD());
}

// Not drawn this frame: extra textures released, no level wanted.
void HideInstance(MeshInstance& m) {
  m.drawn = false;
  if (m.flags & MeshInstance::kFlagExtraTextures) m.SetExtraTexturesResident(false);
  if (m.GetRequestedLOD() != -1) m.ChangeLOD(-1);
  // Must follow ChangeLOD(-1): it applies whatever level is requested at that moment.
  ApplyRequested(m);
}

FrameLODSwitches FrameSwitches(const SceneFrame& frame) {
  FrameLODSwitches switches = FrameLODSwitches::From(frame.options);
  // These two replace what From read out of the options; the frame's own quality and forced level
  // decide.
  switches.lodEnabled = frame.qualityLOD;
  switches.forcedLOD = frame.forcedLOD;
  return switches;
}

SceneDemandFrame DemandFrame(const SceneFrame& frame, const SceneView& view) {
  SceneDemandFrame demand;
  demand.frameNumber = s32(frame.serial);
  demand.frameWrap = s32(frame.wrapCount);
  demand.pixelFactor = view.pixelFactor;
  return demand;
}

f32 GlobalCullingScale(const SceneFrame& frame) {
  return frame.options.scaleFactors[0] * frame.options.scaleFactors[4] * frame.detailCullingScale;
}

f32 GlobalShaderLODScale(const SceneFrame& frame) {
  return frame.options.scaleFactors[1] * frame.options.scaleFactors[5] * frame.shaderLODScale;
}

}  // namespace

// Once the viewer is inside the sphere, d² − r² is no longer positive, the floor takes over and
// the share runs up to 1. Outside, d = 5, r = 3, k = 0.5 gives 1.5 / √16, about 0.375.
f32 ScreenDiagonalFraction(f32 distance, f32 radius, f32 sizeFactor) {
  const f32 c = std::max(distance * distance - radius * radius, kSmallestNormal);
  const f32 s = radius * sizeFactor * Math::FastInvSqrt(c);
  // Written as a negated comparison so that NaN also ends as 0.
  if (!(s > 0.0f)) return 0.0f;
  return std::min(s, 1.0f);
}

f32 RangeFraction(f32 value, f32 start, f32 end) {
  const f32 numerator = value - start;
  const f32 span = end - start;
  // Ends that coincide act as a step, with the start itself counted as passed: for 50 to 50, a
  // value of 49 saturates to 0 and 50 to 1.
  if (std::fabs(span) < Math::kDivisionGuard) return numerator < 0.0f ? -Math::kLarge : Math::kLarge;
  return numerator / span;
}

f32 SaturateFraction(f32 value) {
  if (!(value > 0.0f)) return 0.0f;
  return value >= 1.0f ? 1.0f : value;
}

// The fade is 1 at the x end of both ranges and 0 at the y end; the stricter test wins. With scale
// 1, share 0.015 in (0.02, 0.01) gives C = 0.5 and distance 125 in (100, 200) gives F = 0.25, so
// the result is min(0.5, 0.75) = 0.5. A scale of 2 doubles the share and halves the distance, and
// the same instance is back at 1.
f32 CullingFade(f32 share, f32 distance, f32 cullingScale, const vec2& diagonalRange, const vec2& distanceRange) {
  const f32 c = SaturateFraction(RangeFraction(cullingScale * share, diagonalRange.x, diagonalRange.y));
  const f32 f = SaturateFraction(RangeFraction(distance / cullingScale, distanceRange.x, distanceRange.y));
  return std::min(1.0f - c, 1.0f - f);
}

f32 ShaderLODFactor(f32 share, f32 distance, f32 shaderScale, const vec2& diagonalRange, const vec2& distanceRange) {
  // The shader ranges run from full detail (second end) to none (first).
  const f32 j = RangeFraction(shaderScale * share, diagonalRange.y, diagonalRange.x);
  // The ends are passed in reverse, so the factor is 1 at x and 0 at y: distance 30 in (20, 60) at
  // scale 1 gives (30 − 60) / (20 − 60) = 0.75.
  const f32 l = RangeFraction(distance / shaderScale, distanceRange.y, distanceRange.x);
  return std::clamp(std::min(j, l), 0.0f, 1.0f);
}

void MeshSnapshot::ComputeSortKey(const SceneView& view, const MeshInstance& instance) {
  // A snapshot that is shadow-only or has lost its mesh set keeps the key it was created with.
  if (!visible || instance.GetResolvedSet() == nullptr) return;
  // By now the snapshot's own flags hold what the prepare step learned
  // (modified materials, alpha below 1), which the instance's flags lack.
  const bool farCorner = (flags & (kSNAP_Blended | kSNAP_CutOut | kSNAP_AlphaBelowOne)) != 0 &&
                         (flags & kSNAP_SortByCentre) == 0;
  f32 boxDistance = 0.0f, distance = 0.0f;
  instance.GetViewDistances(view.position, view.forward, farCorner, boxDistance, distance);
  // Separates a child from a parent at the same depth: at distance 10 the parent's key is 163840,
  // an opaque child gets 163842 and a translucent one 163838.
  if (flags & kSNAP_FollowsParent) distance += alpha >= 1.0f ? kChildSortOffset : -kChildSortOffset;
  sortDistance = distance;
  sortKey = ToFixedKey(distance);
}

// Returns null when the instance is missing, hidden, culled or without frame memory. Only the
// first two cases leave early; the others still go through the level and texture steps at the end.
DynamicMeshSnapshot* SceneFrame::AddDynamicMesh(const RenderMeshSource& source, bool hide, bool draw,
                                                bool castShadow, s32 minimumLOD, const SceneView& view,
                                                Array<TextureSet* const*>& list) {
  MeshInstance* mp = source.instance;
  if (mp == nullptr) return nullptr;
  MeshInstance& m = *mp;
  if (hide) {
    HideInstance(m);
    return nullptr;
  }
  MeshInstance* parent = (m.flags & MeshInstance::kFlagFollowsParent) != 0 ? source.parent : nullptr;
  const bool full = options.fullDetailCount > 0 && source.fullDetail != 0;
  const MeshSet* set = m.GetResolvedSet();
  const SceneGraph* graph = m.forcedTopLODCount > 0 ? SceneGraph::Get() : nullptr;
  const bool forced = graph != nullptr && m.IsLODForced(graph->GetCutsceneModeCount());

  DynamicMeshSnapshot* snapshot = nullptr;
  if (draw || castShadow) {
    // Distance, size and fade are measured on the parent, else the root, else the instance itself,
    // so attached pieces fade together. The matrix, box, scale and shadow sphere below still come
    // from the instance.
    const MeshInstance& s = parent != nullptr ? *parent : source.root != nullptr ? *source.root : m;
    const f32 d = (view.position - s.worldSphere.centre).Length();
    const f32 radius = s.worldSphere.radius;
    const f32 o = ScreenDiagonalFraction(d, radius, view.sizeFactor);
    const s32 type = source.visualTypeOverride >= 0 ? source.visualTypeOverride : s32(s.visualType);
    const VisualTypeDefinition& row = Definitions().Row(type);
    const bool finite = std::isfinite(d) && std::isfinite(radius) && IsFiniteMatrix(m.worldMatrix);
    // Converting NaN or an infinity to an integer is undefined, so such an instance gets the
    // largest key without a conversion.
    const s64 sizeKey = finite ? ToFixedKey(o) : INT64_MAX;
    const s64 distanceKey = finite ? ToFixedKey(d) : INT64_MAX;

    const bool typed = GetVisualTypeDefinitions() != nullptr;
    f32 t = 1.0f;
    if (options.detailCulling != 0 && !full && typed) {
      // Types outside the tuning table use entry 0.
      const s32 tuning = type >= 0 && type < kVisualTypeTuningCount ? type : 0;
      const f32 w = options.cullingScale[tuning] * GlobalCullingScale(*this);
      t = CullingFade(o, d, w, row.DiagonalCullingRange, row.DistanceCullingRange);
    }
    s32 l = m.ChooseLOD(FrameSwitches(*this), Definitions(), sizeKey, distanceKey, full);
    // A cutscene holds this instance at the level it chose.
    if (forced && m.GetRequestedLOD() >= 0) l = m.GetRequestedLOD();
    if (set == nullptr && m.GetMeshSet().IsValid()) m.GetMeshSet().RequestLoadWithPriority(kMeshSetLoadPriority);
    // A level beyond the set's maxVisibleLOD culls the instance just as a fade of 0 does.
    const bool visible = finite && t > 0.0f && set != nullptr && l <= s32(set->maxVisibleLOD);
    if (visible) snapshot = NewDynamicMeshSnapshot();
    if (snapshot != nullptr) {
      snapshot->frame = this;
      snapshot->owner = source;
      f32 boxDistance = 0.0f, sortDistance = 0.0f;
      if (&s == &m) {
        m.GetViewDistances(view.position, view.forward, boxDistance, sortDistance);
      } else {
        s.GetViewDistances(view.position, view.forward, boxDistance, sortDistance);
        snapshot->flags |= kSNAP_FollowsParent;
        sortDistance += kChildSortOffset;
        if (parent != nullptr && (parent->flags & MeshInstance::kFlagFollowsParent) != 0 && (parent->flags & 0x9u) != 0)
          snapshot->flags |= kSNAP_ParentBlended;
      }
      // Lit exactly when drawn in colour: a shadow-only snapshot stays out of the lit lists.
      if (draw)
        snapshot->flags |= kSNAP_Lit;
      else
        snapshot->flags &= ~kSNAP_Lit;
      snapshot->sortDistance = sortDistance;
      snapshot->sortKey = ToFixedKey(sortDistance);
      snapshot->distanceKey = distanceKey;
      snapshot->boxDistance = boxDistance;
      // The three factors multiply: 0.8 × 0.5 × 0.5 draws at 0.2.
      snapshot->alpha = source.opacity * m.opacity * t;
      snapshot->projectedSize = o;
      snapshot->projectedSizeKey = sizeKey;
      snapshot->visible = draw;
      snapshot->nearCamera = boxDistance < kNearDistance;
      snapshot->shaderLODFactor = typed ? ShaderLODFactor(o, d, GlobalShaderLODScale(*this),
                                                          row.DiagonalShaderLODRange, row.DistanceShaderLODRange)
                                        : 1.0f;
      snapshot->lodCount = set->lodCount;
      snapshot->chosenLOD = std::min(l, std::max(s32(set->lodCount) - 1, 0));
      snapshot->lod = u8(snapshot->chosenLOD);
      snapshot->scale = m.scale;
      snapshot->worldMatrix = m.worldMatrix;
      snapshot->worldBox = m.worldBox;
      dynamicMeshes.PushBack(snapshot);
      // The size tested is that of the measured instance, so a small piece attached to a large
      // parent can still cast. The last argument marks a caster that is not drawn in colour.
      if (castShadow && sizeKey >= g_shadowCasterMinSizeKey)
        snapshot->shadowRecord = AddShadowCaster(m.worldSphere, m.shadowLength, m.opacity * t >= 1.0f, snapshot, !draw);
    } else {
      // Reached when culled or when no snapshot could be allocated. A level requested earlier is
      // still applied here, before the fallback level is requested below.
      m.drawn = false;
      ApplyRequested(m);
    }
  }

  // Full-detail instances report this distance whatever their real one, and do so even without a
  // snapshot.
  f32 distance = 1.0f;
  if (full) {
    if ((m.flags & MeshInstance::kFlagExtraTextures) == 0) m.SetExtraTexturesResident(true);
  } else if (snapshot == nullptr) {
    const s32 count = set != nullptr ? s32(set->lodCount) : 0;
    // The level kept for an instance without a snapshot is the second one if it exists, raised to
    // minimumLOD and held to the last. With 4 levels, a minimum of 0 gives 1 and a minimum of 6
    // gives 3; with one level or no set it is 0.
    s32 wanted = std::max(minimumLOD, count > 1 ? 1 : 0);
    wanted = std::min(wanted, std::max(count - 1, 0));
    if (!forced) m.ChangeLOD(wanted);
    if (m.flags & MeshInstance::kFlagExtraTextures) m.SetExtraTexturesResident(false);
    return nullptr;
  } else {
    m.SetExtraTexturesResident(draw && snapshot->shaderLODFactor > 0.0f);
    distance = snapshot->boxDistance;
  }
  UpdateTextureSetDemand(DemandFrame(*this, view), m, distance, list);
  return snapshot;
}

StaticMeshSnapshot* SceneFrame::AddStaticMesh(const StaticMeshRecord& record, MeshInstance& m,
                                              Array<TextureSet* const*>& list) {
  if (record.lod < 0) {
    HideInstance(m);
    return nullptr;
  }
  const MeshSet* set = m.GetResolvedSet();
  const s32 count = set != nullptr ? s32(set->lodCount) : 0;
  // A record may name a level the set does not have: level 3 of a two-level set becomes 1, and an
  // unresolved set gives 0.
  const s32 c = std::min(s32(record.lod), std::max(count - 1, 0));
  const bool changed = c != m.GetRequestedLOD();
  if (changed) m.ChangeLOD(c);
  if ((changed || m.GetRequestedLOD() != m.GetCurrentLOD() || (m.flags & MeshInstance::kFlagRebind) != 0) &&
      set != nullptr) {
    const TextureSet* requested = m.GetRequestedTextureSet();
    // The instance stays on its current level until the requested textures are ready. The acquire
    // load makes writes that precede a release store of the flag visible here.
    if (requested != nullptr && requested->ready.load(std::memory_order_acquire)) ApplyRequested(m);
  }
  const bool hold = (record.flags & kSTATIC_HoldExtraTextures) != 0;
  if (hold != ((m.flags & MeshInstance::kFlagExtraTextures) != 0)) m.SetExtraTexturesResident(hold);
  // Comes before the early return, so a record with neither colour nor shadow still reports its
  // demand.
  UpdateTextureSetDemand(DemandFrame(*this, cullingView), m, record.distance, list);
  if ((record.flags & (kSTATIC_Colour | kSTATIC_Shadow)) == 0) return nullptr;
  StaticMeshSnapshot* snapshot = NewStaticMeshSnapshot();
  if (snapshot == nullptr) return nullptr;
  const bool finite = std::isfinite(record.distance) && std::isfinite(record.sortDistance) &&
                      IsFiniteMatrix(m.worldMatrix);
  snapshot->frame = this;
  snapshot->instance = &m;
  if ((record.flags & kSTATIC_Colour) == 0) snapshot->flags &= ~kSNAP_Lit;
  snapshot->worldBox = m.worldBox;
  snapshot->sortKey = finite ? ToFixedKey(record.sortDistance) : INT64_MAX;
  snapshot->distanceKey = finite ? ToFixedKey(record.distance) : INT64_MAX;
  snapshot->sortDistance = record.sortDistance;
  snapshot->alpha = record.alpha;
  snapshot->shaderLODFactor = record.shaderLODFactor;
  // Unlike a dynamic mesh, a non-finite static one still gets a snapshot, but an invisible one.
  snapshot->visible = (record.flags & kSTATIC_Colour) != 0 && finite;
  snapshot->nearCamera = (record.flags & kSTATIC_Near) != 0;
  snapshot->lod = u8(c);
  snapshot->lodCount = u8(count);
  snapshot->scale = m.scale;
  snapshot->boxDistance = record.distance;
  snapshot->projectedSize = record.sizeFraction;
  snapshot->worldMatrix = m.worldMatrix;
  snapshot->projectedSizeKey = finite ? ToFixedKey(record.sizeFraction) : INT64_MAX;
  staticMeshes.PushBack(snapshot);
  // The finite test is needed because the INT64_MAX key would pass the size threshold.
  if ((record.flags & kSTATIC_Shadow) != 0 && finite && snapshot->projectedSizeKey >= g_shadowCasterMinSizeKey)
    snapshot->shadowRecord = AddShadowCaster(m.worldSphere, m.shadowLength, record.alpha >= 1.0f, snapshot,
                                             (record.flags & kSTATIC_Colour) == 0);
  return snapshot;
}
