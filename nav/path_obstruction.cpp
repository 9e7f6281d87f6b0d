/*
 * Turns registered polygons into changed entrance costs and tells how near a ground segment passes
 * to them. Registering and unregistering only queue work; Update carries it out by handing
 * obstructions to the patches near them, which record overlays per entrance pair and write them
 * into a private copy of their cost table. Patches hold raw pointers to obstructions, so a patch
 * must drop its pointer before the object is freed. The geometric helpers use x and z alone.
 */
#include "nav/path_obstruction.h"

#include <cmath>

#include "core/memory/memory.h"
#include "nav/a_star_search.h"
#include "nav/high_level_graph.h"
#include "nav/navigation_graph.h"
#include "nav/patch.h"
#include "nav/tile_nav_data.h"

namespace {

PathObstructionSet g_set;

bool BoxesOverlap(const vec4& a, const vec4& b) { return a.x <= b.z && b.x <= a.z && a.y <= b.w && b.y <= a.w; }

vec4 SegmentBox(const vec4& segment, f32 widen) {
  const f32 x2 = segment.x + segment.z, z2 = segment.y + segment.w;
  return vec4(std::fmin(segment.x, x2) - widen, std::fmin(segment.y, z2) - widen, std::fmax(segment.x, x2) + widen,
              std::fmax(segment.y, z2) + widen);
}

// The point of segment {x, z, dx, dz} closest to p, and its distance
// squared.
f32 PointToSegment(const vec2& p, const vec4& s, vec2* closest) {
  const f32 len2 = s.z * s.z + s.w * s.w;
  f32 t = 0.0f;
  // A segment of zero length keeps t at 0, so its start is the closest point and nothing is
  // divided by zero. Otherwise the projection is clamped to the ends: p (3, 4) on {0, 0, 10, 0}
  // gives t 0.3, q (3, 0) and 16.
  if (len2 > 0.0f) {
    t = ((p.x - s.x) * s.z + (p.y - s.y) * s.w) / len2;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  }
  const vec2 q(s.x + s.z * t, s.y + s.w * t);
  if (closest != nullptr) *closest = q;
  const f32 dx = p.x - q.x, dz = p.y - q.y;
  return dx * dx + dz * dz;
}


vec2 EntranceXZ(const EntranceNode& node) {
  vec2 xz;
  node.patch->GetGraph()->GetNodePositionXZ(&xz, node.graphNode);
  return xz;
}

// Links both ways: the patch keeps the pointer for its tests, and the obstruction keeps the
// patch's handle so that Update can find the patch again at removal.
void AddPatchTo(PathObstruction* obstruction, Patch* patch) {
  patch->AddObstruction(obstruction);
  obstruction->patches.PushBack(patch->GetId());
}

// Overlays the tile's patches within reach of the obstruction.
void OverlayTile(PathObstruction* obstruction, TileNavData* tile) {
  const vec4& b = obstruction->bounds;
  const vec4 box(b.x - kObstructionReach, b.y - kObstructionReach, b.z + kObstructionReach, b.w + kObstructionReach);
  for (u32 i = 0; i < tile->terrainPatchCount; ++i)
    if (BoxesOverlap(tile->terrainPatches[i].GetBounds(), box)) AddPatchTo(obstruction, &tile->terrainPatches[i]);
  for (u32 i = 0; i < tile->navMeshPatchCount; ++i)
    if (BoxesOverlap(tile->navMeshPatches[i].GetBounds(), box)) AddPatchTo(obstruction, &tile->navMeshPatches[i]);
}

}  // namespace

PathObstructionSet& GetPathObstructionSet() { return g_set; }

void* PathObstruction::operator new(size_t size) { return MemNew(size, kMEMTAG_TitleMisc); }
void PathObstruction::operator delete(void* block) { MemDelete(block); }

// Solves a + t * da = b + u * db; t and u both within 0..1 mean a crossing. For a {0, 0, 4, 0} and
// b {2, -1, 0, 2}, cross is 8, t and u are 0.5 and onB is (2, 0).
f32 SegmentDistanceSquared2D(const vec4& a, const vec4& b, vec2* onB) {
  const f32 cross = a.z * b.w - a.w * b.z;
  // Near-parallel segments skip the division by a tiny cross product. Collinear ones that overlap
  // still give 0 below, as an end point of one lies on the other.
  if (std::fabs(cross) > 1e-5f) {
    const f32 ex = b.x - a.x, ez = b.y - a.y;
    const f32 t = (ex * b.w - ez * b.z) / cross;
    const f32 u = (ex * a.w - ez * a.z) / cross;
    if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f) {
      if (onB != nullptr) *onB = vec2(b.x + b.z * u, b.y + b.w * u);
      return 0.0f;
    }
  }
  // Apart (or parallel): the nearest of the four end points to the other
  // segment.
  vec2 q;
  // Starting from b's start means onB is set whichever candidate wins. For a's ends the point is
  // the projection q, so the result lies on b in each case.
  vec2 best(b.x, b.y);
  f32 bestD = PointToSegment(vec2(b.x, b.y), a, nullptr);
  const f32 endB = PointToSegment(vec2(b.x + b.z, b.y + b.w), a, nullptr);
  if (endB < bestD) {
    bestD = endB;
    best = vec2(b.x + b.z, b.y + b.w);
  }
  const f32 startA = PointToSegment(vec2(a.x, a.y), b, &q);
  if (startA < bestD) {
    bestD = startA;
    best = q;
  }
  const f32 endA = PointToSegment(vec2(a.x + a.z, a.y + a.w), b, &q);
  if (endA < bestD) {
    bestD = endA;
    best = q;
  }
  if (onB != nullptr) *onB = best;
  return bestD;
}

// The box must be the segment's own, widened by at least the radius, or the early exit would drop
// obstructions within reach.
bool SegmentHitsObstruction(const vec4& box, const vec4& segment, const PathObstruction& obstruction, f32 radius,
                            bool aheadOnly) {
  if (!BoxesOverlap(box, obstruction.bounds)) return false;
  const f32 reach = (radius + 1e-5f) * (radius + 1e-5f);
  for (const vec4& edge : obstruction.edges) {
    vec2 q;
    if (SegmentDistanceSquared2D(segment, edge, &q) > reach) continue;
    // The sign of the dot product tells whether the nearest point lies ahead of the segment's
    // start; 0 counts as ahead, which covers a segment without length.
    if (!aheadOnly || (q.x - segment.x) * segment.z + (q.y - segment.y) * segment.w >= 0.0f) return true;
  }
  return false;
}

// A result of kObstructionReach means nothing is near enough, so callers compare with >=. The box
// must be widened by that reach for the early exit to hold.
f32 DistanceToObstruction(const vec4& box, const vec4& segment, const PathObstruction& obstruction, bool aheadOnly) {
  if (!BoxesOverlap(box, obstruction.bounds)) return kObstructionReach;
  f32 best = kObstructionReach;
  for (const vec4& edge : obstruction.edges) {
    vec2 q;
    const f32 d2 = SegmentDistanceSquared2D(segment, edge, &q);
    if (aheadOnly && (q.x - segment.x) * segment.z + (q.y - segment.y) * segment.w < 0.0f) continue;
    const f32 d = std::sqrt(d2);
    if (d < best) best = d;
  }
  return best;
}

// --- The set ------------------------------------------------------------------

PathObstructionSet::~PathObstructionSet() {
  // What the last stop left: nothing of it overlays a patch any more.
  for (PathObstruction* o : m_additions) delete o;
  for (PathObstruction* o : m_deletions) delete o;
  m_additions.Free();
  m_removals.Free();
  m_deletions.Free();
}

PathObstruction* PathObstructionSet::Resolve(const PoolHandle& handle) const {
  if (handle.pool != &m_slots) return nullptr;
  return static_cast<PathObstruction*>(PoolHandle::Resolve(handle));
}

bool PathObstructionSet::IsRegistered(const PoolHandle& handle) const {
  const PathObstruction* obstruction = Resolve(handle);
  return obstruction != nullptr && !obstruction->leaving;
}

// A count of 0 skips the loop, so neither points[0] nor the modulo by count is evaluated and no
// edges exist. A single point yields one edge of zero length.
PoolHandle PathObstructionSet::Register(const vec3* points, u32 count, bool hard) {
  PathObstruction* obstruction = new PathObstruction();
  obstruction->hard = hard;
  obstruction->points.Append(points, count);
  obstruction->bounds = count > 0 ? vec4(points[0].x, points[0].z, points[0].x, points[0].z) : vec4();
  for (u32 i = 0; i < count; ++i) {
    const vec3& p = points[i];
    const vec3& next = points[(i + 1) % count];
    obstruction->bounds.x = std::fmin(obstruction->bounds.x, p.x);
    obstruction->bounds.y = std::fmin(obstruction->bounds.y, p.z);
    obstruction->bounds.z = std::fmax(obstruction->bounds.z, p.x);
    obstruction->bounds.w = std::fmax(obstruction->bounds.w, p.z);
    obstruction->edges.PushBack(vec4(p.x, p.z, next.x - p.x, next.z - p.z));
  }
  const s32 slot = m_slots.Insert(obstruction);
  obstruction->handle = PoolHandle::Of(m_slots, slot);
  m_additions.PushBack(obstruction);
  return obstruction->handle;
}

// An applied obstruction must first be taken off its patches, so it waits in m_removals; a pending
// one moves from m_additions to m_deletions without touching a patch. The Find checks keep a
// second call from queuing it twice, which would free it twice.
void PathObstructionSet::Unregister(const PoolHandle& handle) {
  PathObstruction* obstruction = Resolve(handle);
  if (obstruction == nullptr) return;
  obstruction->leaving = true;
  if (obstruction->applied) {
    if (m_removals.Find(obstruction) < 0) m_removals.PushBack(obstruction);
    return;
  }
  m_additions.RemoveValue(obstruction);
  if (m_deletions.Find(obstruction) < 0) m_deletions.PushBack(obstruction);
}

void PathObstructionSet::Free(PathObstruction* obstruction) {
  if (Resolve(obstruction->handle) == obstruction) m_slots.Remove(obstruction->handle.index);
  delete obstruction;
}

// An obstruction is not in both m_additions and m_removals, since Unregister takes pending ones
// out of the former. Removal frees the object only after each patch that still resolves has
// dropped its pointer; handles that resolve to null are passed over.
void PathObstructionSet::Update() {
  for (PathObstruction* obstruction : m_additions) {
    // Every active tile's patches, whether or not the tile takes region
    // updates: an obstruction on a tile that keeps its shape still closes
    // the way.
    for (TileNavData* tile : GetWorldGrid().active) OverlayTile(obstruction, tile);
    obstruction->applied = true;
  }
  m_additions.SetCount(0);
  for (PathObstruction* obstruction : m_removals) {
    for (u32 handle : obstruction->patches)
      if (Patch* patch = FindPatchByHandle(handle)) patch->RemoveObstruction(obstruction);
    obstruction->applied = false;
    Free(obstruction);
  }
  m_removals.SetCount(0);
  for (PathObstruction* obstruction : m_deletions) Free(obstruction);
  m_deletions.SetCount(0);
}

// Pending obstructions are left out because Update overlays them on the active tiles itself, and
// doing both would overlay them twice. One that is applied but leaving is included; its patches
// are recorded, so the next Update takes it off again.
void PathObstructionSet::ApplyToTile(TileNavData* tile) {
  if (tile == nullptr) return;
  s32 position = 0, generation = 0;
  while (m_slots.NextLive(position, generation) < s32(m_slots.SlotCount())) {
    PathObstruction* obstruction = static_cast<PathObstruction*>(m_slots.Object(position++));
    if (obstruction->applied) OverlayTile(obstruction, tile);
  }
}

bool PathObstructionSet::IsSegmentBlocked(const vec4& segment, f32 radius) {
  const vec4 box = SegmentBox(segment, radius);
  s32 position = 0, generation = 0;
  while (m_slots.NextLive(position, generation) < s32(m_slots.SlotCount())) {
    const PathObstruction* obstruction = static_cast<PathObstruction*>(m_slots.Object(position++));
    if (obstruction->applied && SegmentHitsObstruction(box, segment, *obstruction, radius, false)) return true;
  }
  return false;
}

bool PathObstructionSet::IsSegmentBlocked(const vec4& segment, f32 radius,
                                          std::span<const PoolHandle> handles) const {
  const vec4 box = SegmentBox(segment, radius);
  for (const PoolHandle& handle : handles) {
    const PathObstruction* obstruction = Resolve(handle);
    if (obstruction == nullptr || !obstruction->applied || obstruction->leaving) continue;
    if (SegmentHitsObstruction(box, segment, *obstruction, radius, false)) return true;
  }
  return false;
}

void PathObstructionSet::CollectInBox(const vec4& box, Array<PathObstruction*>& out) {
  s32 position = 0, generation = 0;
  while (m_slots.NextLive(position, generation) < s32(m_slots.SlotCount())) {
    PathObstruction* obstruction = static_cast<PathObstruction*>(m_slots.Object(position++));
    if (obstruction->applied && BoxesOverlap(box, obstruction->bounds)) out.PushBack(obstruction);
  }
}

// --- Patch overlays -------------------------------------------------------------

void Patch::AddObstruction(PathObstruction* obstruction) {
  if (m_obstructions == nullptr) {
    m_obstructions = new Array<PathObstruction*>(kMEMTAG_HLG);
    m_tile->obstructedPatches.PushBack(this);
  }
  m_obstructions->PushBack(obstruction);
  const u32 n = m_entrances.Count();
  for (u32 a = 0; a < n; ++a) {
    const EntranceNode* ea = GetEntrance(a);
    if (ea == nullptr || ea->patch == nullptr) continue;
    // Starting b at a visits each entry of the triangular table once: 3 entrances give 6 pairs.
    // The pair (a, a) stands for the portal, so its segment runs to the twin, and an entrance
    // whose twin does not resolve is skipped.
    for (u32 b = a; b < n; ++b) {
      const EntranceNode* eb = b == a ? FindEntranceByHandle(ea->twin) : GetEntrance(b);
      if (eb == nullptr || eb->patch == nullptr) continue;
      const vec2 pa = EntranceXZ(*ea), pb = EntranceXZ(*eb);
      const vec4 segment(pa.x, pa.y, pb.x - pa.x, pb.y - pa.y);
      if (DistanceToObstruction(SegmentBox(segment, kObstructionReach), segment, *obstruction, false) >=
          kObstructionReach)
        continue;
      PatchCostOverlay overlay;
      overlay.obstruction = obstruction;
      overlay.a = ea->index;
      overlay.b = b == a ? ea->index : GetEntrance(b)->index;
      overlay.factor = obstruction->hard ? s16(-1) : kSoftObstructionFactor;
      if (m_overlays == nullptr) {
        m_overlays = new Array<PatchCostOverlay>(kMEMTAG_HLG);
        // With the list still empty this only copies the base table; ApplyOverlay refuses to write
        // until the active table is a separate copy.
        RebuildOverlays();
      }
      m_overlays->PushBack(overlay);
      ApplyOverlay(overlay);
    }
  }
}

// The order of overlays does not matter: a hard one leaves -1, which soft ones respect, and soft
// ones take a maximum over the base cost, so two of them on a base of 100 give 400, not 1600.
void Patch::ApplyOverlay(const PatchCostOverlay& overlay) {
  const u32 at = CostIndex(overlay.a, overlay.b);
  // Writing while both pointers are equal would damage the base table, from which removal restores
  // the costs.
  if (m_activeTable == nullptr || m_activeTable == m_baseTable || at >= m_tableCount) return;
  s32& entry = m_activeTable[at];
  if (overlay.factor < 0) {
    entry = -1;
    return;
  }
  if (entry == -1) return;
  const s32 scaled = AStarAddCost(s64(overlay.factor) * m_baseTable[at], 0);
  if (scaled > entry) entry = scaled;
}

void Patch::RebuildOverlays() {
  if (m_baseTable == nullptr || m_tableCount == 0) return;
  if (m_activeTable == nullptr || m_activeTable == m_baseTable) {
    m_activeTable = static_cast<s32*>(MemNew(size_t(m_tableCount) * sizeof(s32), kMEMTAG_HLG));
    // Out of memory: searches go on over the base table.
    if (m_activeTable == nullptr) {
      m_activeTable = m_baseTable;
      return;
    }
  }
  // Starts again from the base because an overlay cannot be undone in place: the -1 of a removed
  // hard one hides the cost a remaining soft one should give.
  for (u32 i = 0; i < m_tableCount; ++i) m_activeTable[i] = m_baseTable[i];
  if (m_overlays != nullptr)
    for (const PatchCostOverlay& overlay : *m_overlays) ApplyOverlay(overlay);
}

void Patch::RemoveObstruction(PathObstruction* obstruction) {
  if (m_overlays != nullptr) {
    for (u32 i = 0; i < m_overlays->Count();) {
      if ((*m_overlays)[i].obstruction == obstruction)
        m_overlays->RemoveAt(i);
      else
        ++i;
    }
    if (!m_overlays->IsEmpty()) {
      RebuildOverlays();
    } else {
      delete m_overlays;
      m_overlays = nullptr;
      if (m_activeTable != m_baseTable) MemFree(m_activeTable);
      m_activeTable = m_baseTable;
    }
  }
  if (m_obstructions == nullptr) return;
  m_obstructions->RemoveValue(obstruction);
  if (m_obstructions->IsEmpty()) {
    m_tile->obstructedPatches.RemoveValue(this);
    delete m_obstructions;
    m_obstructions = nullptr;
  }
}

// Drops this patch's handle from its obstructions first, while the list still exists, so that a
// later removal does not look for the patch.
void Patch::ClearObstructions() {
  if (m_obstructions != nullptr)
    for (PathObstruction* obstruction : *m_obstructions) obstruction->patches.RemoveValue(m_id);
  FreeObstructionLists();
  m_tile->obstructedPatches.RemoveValue(this);
}

void Patch::FreeObstructionLists() {
  delete m_overlays;
  m_overlays = nullptr;
  delete m_obstructions;
  m_obstructions = nullptr;
  if (m_activeTable != m_baseTable) MemFree(m_activeTable);
  m_activeTable = m_baseTable;
}

u32 Patch::GetOverlayCount() const { return m_overlays != nullptr ? m_overlays->Count() : 0; }

// Goes through m_obstructions rather than the overlays, since an obstruction may lie near the
// patch without affecting an entrance pair. A soft hit does not end the loop, because a hard one
// may follow and takes precedence.
s32 Patch::TestSegment(const vec4& segment) const {
  if (m_obstructions == nullptr) return 1;
  const vec4 box = SegmentBox(segment, kObstructionReach);
  s32 factor = 1;
  for (const PathObstruction* obstruction : *m_obstructions) {
    if (DistanceToObstruction(box, segment, *obstruction, true) >= kObstructionReach) continue;
    if (obstruction->hard) return -1;
    factor = kSoftObstructionFactor;
  }
  return factor;
}
