/*
 * Implements the patches of a navigation tile, the entrances joining them across portals, and each
 * patch's table of path costs between its own entrances. An entrance is a node and a link found by
 * one handle in the tile's pools; the patch stores just the handles, and a node's twin names the
 * matching entrance beyond the portal. Loading goes in stages: Read claims pool slots and fills
 * the nodes, ReadLinks needs those nodes to fill the links and the cost table, and ConnectLinks
 * then pairs twins with tiles that are ready.
 */
#include "nav/patch.h"

#include <cmath>

#include "core/memory/memory.h"
#include "nav/high_level_graph.h"
#include "nav/nav_graph_search.h"
#include "nav/nav_mesh_graph.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/stream/endian_stream.h"

namespace {

// The largest stored clearance an entrance keeps: shifted left by 14 it
// still fits a signed word.
constexpr s32 kEntranceMaxClearance = 131071;
// Limits the sum of the x, y and z differences, not the straight distance: 0.0004 off on each axis
// adds up to 0.0012 and does not match.
constexpr f32 kTwinTolerance = 0.001f;

bool ReadWord(EndianStream& in, u32& value) { return in.ReadU32(value) == 1; }
bool ReadVec3(EndianStream& in, vec3& v) { return in.ReadF32(v.x) == 1 && in.ReadF32(v.y) == 1 && in.ReadF32(v.z) == 1; }
bool WriteVec3(EndianStream& out, const vec3& v) {
  return out.WriteF32(v.x) == 1 && out.WriteF32(v.y) == 1 && out.WriteF32(v.z) == 1;
}

bool SamePoint(const vec3& a, const vec3& b) {
  return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) <= kTwinTolerance;
}

// The entrance a link belongs to, in the link's own tile.
EntranceNode* EntranceOf(const EntranceLink& link) {
  return link.patch != nullptr ? link.patch->GetTile()->FindEntrance(link.entrance) : nullptr;
}

}  // namespace

// Resolves in two steps, the tile and then the slot inside it, and gives null when either finds
// nothing. Callers therefore have to test the result at each use.
Patch* FindPatchByHandle(u32 handle) {
  if (handle == kNavNoHandle) return nullptr;
  TileNavData* tile = HighLevelGraph::GetTileNavData(NavHandleTile(handle));
  return tile != nullptr ? tile->FindPatch(NavHandleSlot(handle)) : nullptr;
}

EntranceNode* FindEntranceByHandle(u32 handle) {
  if (handle == kNavNoHandle) return nullptr;
  TileNavData* tile = HighLevelGraph::GetTileNavData(NavHandleTile(handle));
  EntranceNode* node = tile != nullptr ? tile->FindEntrance(handle) : nullptr;
  // A pool slot without a patch is not in use, so a handle to one gives null instead of a blank
  // node.
  return node != nullptr && node->patch != nullptr ? node : nullptr;
}

// --- Entrances and links ----------------------------------------------------

void EntranceNode::ComputeClearance() {
  // Zero is also the result when the patch or graph is missing or the node index is out of range.
  clearance = 0;
  if (patch == nullptr) return;
  const NavigationGraph* graph = patch->GetGraph();
  if (graph == nullptr || graphNode >= graph->GetNodeCount()) return;
  if (graph->IsNavMesh()) {
    // Stored clearances come from data: clamped so that the shift cannot
    // overflow.
    s32 c = NavTruncate(static_cast<const NavMeshGraph*>(graph)->GetTriangle(graphNode).clearance);
    if (c < 0) c = 0;
    if (c > kEntranceMaxClearance) c = kEntranceMaxClearance;
    // A c of 3 becomes 49152; the upper clamp gives 2147467264, just under the signed 32-bit
    // limit.
    clearance = c << 14;
  } else {
    // The class bits serve as the clearance, on the same scale as the nav-mesh branch; classes
    // from kTerrainBlocked up count as 0.
    const u32 cls = static_cast<const TerrainGraph*>(graph)->GetCells()[graphNode] & kTerrainClassMask;
    clearance = s32(cls < kTerrainBlocked ? cls : 0) << 14;
  }
}

void EntranceLink::Init(const EntranceNode& node, Patch* own, u32 sideCode, u32 farPatchHandle, const vec3& start,
                        const vec3& end) {
  patch = own;
  side = sideCode;
  farPatch = farPatchHandle;
  portalStart = start;
  portalEnd = end;
  entrance = node.handle;
  // Stays 0 when the node's position cannot be looked up or the portal has no length in the xz
  // plane.
  along = 0;
  if (node.patch == nullptr || node.patch->GetGraph() == nullptr || own == nullptr) return;
  const NavigationGraph* graph = node.patch->GetGraph();
  if (node.graphNode >= graph->GetNodeCount()) return;
  vec2 at;
  graph->GetNodePositionXZ(&at, node.graphNode);
  const vec3& origin = own->GetTile()->worldOrigin;
  // Portal points are relative to the tile's world origin, so they are moved to world space before
  // being compared with the node's position.
  const vec2 s(start.x + origin.x, start.z + origin.z);
  const vec2 d = vec2(end.x + origin.x, end.z + origin.z) - s;
  const f32 length = vec2::Dot(d, d);
  // Projects the node onto the portal: for a portal from (0, 0) to (4, 0) and a node at (1, 0.5)
  // this is 4 / 16 = 0.25. It is not clamped, so a node past either end gives a value outside 0 to
  // 1.
  if (length > 0) along = vec2::Dot(at - s, d) / length;
}

// When `patch` is the link's own patch, the far patch is looked up by handle; otherwise `patch`
// itself is searched. A twin must name the link's patch as its far patch and have the same portal.
EntranceLink* EntranceLink::FindTwin(const Patch* patch, const EntranceLink& link) {
  if (link.patch == nullptr) return nullptr;
  const Patch* far = patch == link.patch ? FindPatchByHandle(link.farPatch) : patch;
  if (far == nullptr) return nullptr;
  const vec3& origin = link.patch->GetTile()->worldOrigin;
  // The two tiles may have different origins, so the match is made in world space: x = 64 in a
  // tile at 0 and x = 0 in a tile at 64 are the same point.
  const vec3 start = link.portalStart + origin, end = link.portalEnd + origin;
  for (u32 i = 0; i < far->GetEntrances().Count(); ++i) {
    EntranceLink* other = far->GetLink(i);
    if (other == nullptr || other->patch == nullptr || other->farPatch != link.patch->GetId()) continue;
    const vec3& otherOrigin = other->patch->GetTile()->worldOrigin;
    // Start is compared with start and end with end, so both sides must store the portal's ends in
    // the same order.
    if (SamePoint(other->portalStart + otherOrigin, start) && SamePoint(other->portalEnd + otherOrigin, end))
      return other;
  }
  return nullptr;
}

// Sets the twin on this side only; the far node gets its own when its link is connected. While the
// far tile is not ready, the node's twin is left as it was.
void EntranceLink::Connect() {
  const EntranceLink* twin = FindTwin(patch, *this);
  if (twin == nullptr || !twin->patch->GetTile()->IsReady()) return;
  EntranceNode* node = EntranceOf(*this);
  if (node != nullptr) node->twin = twin->entrance;
}

// --- Patch ------------------------------------------------------------------

Patch::Patch(u32 id, TileNavData* tile, NavigationGraph* graph) : m_id(id), m_tile(tile), m_graph(graph) {}

Patch::~Patch() {
  FreeObstructionLists();
  FreeCostTables();
}

void Patch::FreeCostTables() {
  // The active table is either the base table itself or a block of its own; the comparison keeps a
  // shared block from being freed twice.
  if (m_activeTable != nullptr && m_activeTable != m_baseTable) MemFree(m_activeTable);
  if (m_baseTable != nullptr) MemFree(m_baseTable);
  m_activeTable = m_baseTable = nullptr;
  m_tableCount = 0;
}

// The old tables go first, so a failed allocation leaves the patch with none. A count of 0
// succeeds without a block, and new entries are unset until the caller fills them.
bool Patch::AllocateCostTable(u32 count) {
  FreeCostTables();
  if (count == 0) return true;
  m_baseTable = static_cast<s32*>(MemNew(size_t(count) * sizeof(s32), kMEMTAG_HLG));
  if (m_baseTable == nullptr) return false;
  m_activeTable = m_baseTable;
  m_tableCount = count;
  return true;
}

EntranceNode* Patch::GetEntrance(u32 position) const {
  return position < m_entrances.Count() ? m_tile->FindEntrance(m_entrances[position]) : nullptr;
}

EntranceLink* Patch::GetLink(u32 position) const {
  return position < m_entrances.Count() ? m_tile->FindLink(m_entrances[position]) : nullptr;
}

// Gives -1 both for a pair without a path and when no table covers the index, so callers cannot
// tell the two apart.
s32 Patch::GetCost(u32 a, u32 b) const {
  const u32 index = CostIndex(a, b);
  return m_activeTable != nullptr && index < m_tableCount ? m_activeTable[index] : -1;
}

// Sets up the node alone; the link has to be filled separately through EntranceLink::Init. Returns
// null when the pool or the patch's list has no room.
EntranceNode* Patch::AddEntrance(u32 graphNode) {
  u32 handle = kNavNoHandle;
  EntranceNode* node = m_tile->AllocateEntranceSlot(&handle);
  if (node == nullptr) return nullptr;
  const u32 index = m_entrances.Count();
  m_entrances.PushBack(handle);
  if (m_entrances.Count() == index) {
    // No room in the list: the slot goes back.
    m_tile->freeEntranceSlots.PushBack(NavHandleSlot(handle));
    return nullptr;
  }
  node->patch = this;
  node->handle = handle;
  node->twin = kNavNoHandle;
  node->graphNode = u16(graphNode);
  node->index = u8(index);
  // Reads the patch and graph node, so it has to follow their assignment.
  node->ComputeClearance();
  return node;
}

// A null tile connects every link; otherwise just the links whose far patch lies in that tile are
// tried.
void Patch::ConnectLinks(const TileNavData* tile) {
  for (u32 i = 0; i < m_entrances.Count(); ++i) {
    EntranceLink* link = GetLink(i);
    if (link == nullptr || link->patch == nullptr) continue;
    if (tile == nullptr || NavHandleTile(link->farPatch) == tile->uniqueId) link->Connect();
  }
}

// Clears the twin held by the far nodes, so that they stop referring to this patch; this patch's
// own twins are not changed. A null tile means all links.
void Patch::DisconnectLinks(const TileNavData* tile) {
  for (u32 i = 0; i < m_entrances.Count(); ++i) {
    EntranceLink* link = GetLink(i);
    if (link == nullptr || link->patch == nullptr) continue;
    if (tile != nullptr && NavHandleTile(link->farPatch) != tile->uniqueId) continue;
    EntranceLink* twin = EntranceLink::FindTwin(this, *link);
    EntranceNode* far = twin != nullptr ? EntranceOf(*twin) : nullptr;
    if (far != nullptr) far->twin = kNavNoHandle;
  }
}

// Changes the entrance list without touching the cost table, whose size and indices follow that
// list, so the costs have to be computed again afterwards.
void Patch::RemoveEntrancesOnSide(u32 side) {
  // No increment here: after a removal another entry takes position i and must be examined too.
  for (u32 i = 0; i < m_entrances.Count();) {
    EntranceLink* link = GetLink(i);
    if (link == nullptr || link->patch == nullptr || link->side != side) {
      ++i;
      continue;
    }
    // The twin has to be found before the link is reset, because the search uses the link's patch,
    // far patch and portal.
    EntranceLink* twin = EntranceLink::FindTwin(this, *link);
    EntranceNode* far = twin != nullptr ? EntranceOf(*twin) : nullptr;
    if (far != nullptr) far->twin = kNavNoHandle;
    const u32 handle = m_entrances[i];
    // Node and link are reset before the slot joins the free list, so that it does not carry an
    // old patch or twin to its next user.
    if (EntranceNode* node = m_tile->FindEntrance(handle)) *node = EntranceNode();
    *link = EntranceLink();
    m_entrances.RemoveAt(i);
    m_tile->freeEntranceSlots.PushBack(NavHandleSlot(handle));
  }
}

// Entrance clearances are copies of graph data and go stale when the graph's clearances or cell
// classes change.
void Patch::RefreshEntranceClearances() {
  for (u32 i = 0; i < m_entrances.Count(); ++i)
    if (EntranceNode* node = GetEntrance(i)) node->ComputeClearance();
}

void Patch::ComputeCostTableWith(const NavGraphCostModifier* modifier) {
  const u32 n = m_entrances.Count();
  // The table is triangular with its diagonal: 3 entrances need 6 entries, 3 for the pairs and 3
  // for the entrances themselves. The null test covers a patch without entrances, where allocation
  // succeeds with no block.
  if (!AllocateCostTable(n * (n + 1) / 2) || m_baseTable == nullptr) return;
  // One search is borrowed for all pairs and must be released below. If none is to be had, the
  // pairs are still filled, with -1.
  NavGraphSearch* search = m_graph->AcquireSearch();
  for (u32 a = 0; a < n; ++a) {
    // Each pair is searched once, from the lower position to the higher, and that cost stands for
    // the pair.
    for (u32 b = a + 1; b < n; ++b) {
      const EntranceNode* from = GetEntrance(a);
      const EntranceNode* to = GetEntrance(b);
      s32 cost = -1;
      if (search == nullptr || from == nullptr || to == nullptr ||
          !search->FindPathCost(from->graphNode, to->graphNode, modifier, &cost))
        cost = -1;
      m_baseTable[CostIndex(a, b)] = cost;
    }
  }
  if (search != nullptr) m_graph->ReleaseSearch(search);
  // The diagonal needs no search: an entrance to itself costs kPortalCost, not 0.
  for (u32 a = 0; a < n; ++a) m_baseTable[CostIndex(a, a)] = kPortalCost;
  // Allocation made the base table the active one again, so existing overlays have to be rebuilt
  // over the new costs.
  if (m_overlays != nullptr) RebuildOverlays();
}

// writtenSlot maps a pool slot to its number in the stream: if writtenSlot[7] is 2, the entrance
// in slot 7 is written as 2 and Read puts it in slot 2. A slot outside the map fails the write.
bool Patch::Write(EndianStream& out, const Array<u32>& writtenSlot) const {
  bool ok = out.WriteU32(m_id) == 1 && out.WriteU32(m_entrances.Count()) == 1;
  for (u32 i = 0; ok && i < m_entrances.Count(); ++i) {
    const EntranceNode* node = GetEntrance(i);
    const u32 slot = NavHandleSlot(m_entrances[i]);
    ok = slot < writtenSlot.Count() && out.WriteU32(writtenSlot[slot]) == 1 &&
         out.WriteU32(node != nullptr ? node->graphNode : 0) == 1;
  }
  return ok;
}

// The tile's entrance pool must already have its full size, as slots are checked against it and
// not added. A false return leaves the entrances read so far in place.
bool Patch::Read(EndianStream& in) {
  u32 count = 0;
  if (!ReadWord(in, m_id) || !ReadWord(in, count)) return false;
  // Each entrance takes two words, 8 bytes; the count is checked against the pool and the stream
  // before memory is reserved for it.
  if (count > m_tile->entrances.Count() || !NavStreamHolds(in, count, 8)) return false;
  m_entrances.Reserve(count);
  for (u32 i = 0; i < count; ++i) {
    u32 slot = 0, graphNode = 0;
    if (!ReadWord(in, slot) || !ReadWord(in, graphNode)) return false;
    // A slot must lie in the pool and belong to no other entrance; the
    // node must be one of the graph's.
    if (slot >= m_tile->entrances.Count() || m_tile->entrances[slot].patch != nullptr) return false;
    if (graphNode >= m_graph->GetNodeCount() || graphNode > 0xffff) return false;
    EntranceNode& node = m_tile->entrances[slot];
    node.patch = this;
    node.handle = NavHandle(m_tile->uniqueId, slot);
    node.twin = kNavNoHandle;
    node.graphNode = u16(graphNode);
    node.index = u8(i);
    node.ComputeClearance();
    m_entrances.PushBack(node.handle);
  }
  return true;
}

bool Patch::WriteLinks(EndianStream& out) const {
  bool ok = true;
  for (u32 i = 0; ok && i < m_entrances.Count(); ++i) {
    const EntranceLink* link = GetLink(i);
    // An entrance without a link is written with default values, which keeps one record per
    // entrance, as ReadLinks expects.
    const EntranceLink none;
    const EntranceLink& l = link != nullptr ? *link : none;
    ok = out.WriteU32(l.side) == 1 && out.WriteU32(l.farPatch) == 1 && WriteVec3(out, l.portalStart) &&
         WriteVec3(out, l.portalEnd) && out.WriteU32(l.patch != nullptr ? l.patch->GetId() : m_id) == 1;
  }
  ok = ok && out.WriteU32(m_tableCount) == 1;
  // The base table is saved, not the active one, so overlay costs stay out of the stream.
  for (u32 i = 0; ok && i < m_tableCount; ++i) ok = out.WriteU32(u32(m_baseTable[i])) == 1;
  return ok;
}

// Needs this patch's entrances from Read and the owning patches already in the tile, since both
// are looked up here.
bool Patch::ReadLinks(EndianStream& in) {
  const u32 n = m_entrances.Count();
  for (u32 i = 0; i < n; ++i) {
    u32 side = 0, farPatch = 0, owner = 0;
    vec3 start, end;
    if (!ReadWord(in, side) || !ReadWord(in, farPatch) || !ReadVec3(in, start) || !ReadVec3(in, end) ||
        !ReadWord(in, owner))
      return false;
    // Just the slot part of the stored owner is used, and the patch is sought in this tile
    // whatever tile the handle names.
    Patch* own = m_tile->FindPatch(NavHandleSlot(owner));
    EntranceNode* node = GetEntrance(i);
    EntranceLink* link = GetLink(i);
    if (own == nullptr || node == nullptr || link == nullptr) return false;
    link->Init(*node, own, side, farPatch, start, end);
  }
  u32 count = 0;
  if (!ReadWord(in, count)) return false;
  // The table must fit the entrances it is read for (or be absent).
  if (count != 0 && count != n * (n + 1) / 2) return false;
  // A count of 0 is accepted and leaves the patch without a table, so GetCost answers -1 until one
  // is computed.
  if (!NavStreamHolds(in, count, 4) || !AllocateCostTable(count)) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 word = 0;
    if (!ReadWord(in, word)) return false;
    // The cast brings a stored 0xFFFFFFFF back as -1, the mark for no path.
    m_baseTable[i] = s32(word);
  }
  return true;
}

// --- Terrain patch ----------------------------------------------------------

TerrainPatch::TerrainPatch(u32 id, TileNavData* tile, TerrainGraph* graph, u32 column, u32 row)
    : Patch(id, tile, graph), m_column(column), m_row(row) {}

// The cast holds because the constructor takes nothing but a TerrainGraph.
TerrainGraph* TerrainPatch::GetTerrainGraph() const { return static_cast<TerrainGraph*>(m_graph); }

// The box holds minimum x, minimum z, maximum x and maximum z, in that order: an origin at x = 64,
// z = 96 gives (64, 96, 96, 128).
vec4 TerrainPatch::GetBounds() const {
  const vec3& origin = GetTerrainGraph()->GetOrigin();
  vec4 box;
  box.x = origin.x;
  box.y = origin.z;
  box.z = origin.x + 32.0f;
  box.w = origin.z + 32.0f;
  return box;
}

u32 TerrainPatch::FindBorderNode(const EntranceLink& link, const vec3& point) const {
  // Half a cell outward from the portal's side; the odd (diagonal) codes
  // have no border.
  f32 x = point.x, z = point.z;
  // For side 0 a point at z = 32 is looked up at z = 32.5, which settles which of the cells
  // meeting at the edge is meant.
  switch (link.side) {
    case 0: z += 0.5f; break;
    case 2: x -= 0.5f; break;
    case 4: z -= 0.5f; break;
    case 6: x += 0.5f; break;
    default: return kNavNoHandle;
  }
  u32 node = 0;
  // Node 0 is a valid result, so a position off the graph is reported as kNavNoHandle.
  return GetTerrainGraph()->FindNodeAtXZ(x, z, &node) ? node : kNavNoHandle;
}

bool TerrainPatch::Write(EndianStream& out, const Array<u32>& writtenSlot) const {
  bool ok = Patch::Write(out, writtenSlot) && out.WriteU32(m_covering.Count()) == 1;
  for (u32 i = 0; ok && i < m_covering.Count(); ++i) ok = out.WriteU32(m_covering[i]) == 1;
  return ok;
}

bool TerrainPatch::Read(EndianStream& in) {
  u32 count = 0;
  if (!Patch::Read(in) || !ReadWord(in, count) || !NavStreamHolds(in, count, 4)) return false;
  m_covering.SetCount(count);
  // The count differs when the array could not grow; reading on would fill fewer handles than the
  // stream holds.
  if (m_covering.Count() != count) return false;
  for (u32& handle : m_covering)
    if (!ReadWord(in, handle)) return false;
  return true;
}

void TerrainPatch::ComputeCostTable() { ComputeCostTableWith(&GetTerrainPatchTableModifier()); }

// Picks the highest covering nav-mesh surface found at the point, or null when none lies higher
// than 1 unit below the terrain.
Patch* TerrainPatch::FindNavMeshPatchAt(const vec3& point) const {
  const TerrainGraph* terrain = GetTerrainGraph();
  u32 cell = 0;
  if (!terrain->FindNodeAtXZ(point.x, point.z, &cell)) return nullptr;
  const f32 ground = terrain->GetHeightAt(cell, point);
  // The probe is raised to the ground if the point lies beneath it, so the triangle lookup does
  // not start below the terrain.
  const vec3 probe(point.x, ground > point.y ? ground : point.y, point.z);
  // With ground at 10 the limit starts at 9: a surface at 8.5 is rejected, one at 9.5 is taken,
  // and one at 12 then replaces it. Equal heights keep the earlier patch.
  f32 threshold = ground - 1.0f;
  Patch* best = nullptr;
  for (u32 handle : m_covering) {
    Patch* patch = FindPatchByHandle(handle);
    // Covering patches are held as handles, and one that no longer resolves is passed over.
    if (patch == nullptr || patch->GetGraph() == nullptr || !patch->GetGraph()->IsNavMesh()) continue;
    const NavigationGraph* graph = patch->GetGraph();
    u32 triangle = 0;
    if (!graph->FindNode(probe, &triangle)) continue;
    vec3 projected;
    graph->ProjectToNode(&projected, triangle, probe);
    if (projected.y > threshold) {
      best = patch;
      threshold = projected.y;
    }
  }
  return best;
}

// --- Nav-mesh patch ---------------------------------------------------------

NavMeshPatch::NavMeshPatch(u32 id, TileNavData* tile, NavMeshGraph* graph) : Patch(id, tile, graph) {}

// The graph's bounds are relative to its origin; adding it gives the same x/z layout as the
// terrain patch's box.
vec4 NavMeshPatch::GetBounds() const {
  const NavMeshGraph* graph = static_cast<const NavMeshGraph*>(m_graph);
  const vec3& origin = graph->GetOrigin();
  vec4 box;
  box.x = graph->GetBoundsMin().x + origin.x;
  box.y = graph->GetBoundsMin().z + origin.z;
  box.z = graph->GetBoundsMax().x + origin.x;
  box.w = graph->GetBoundsMax().z + origin.z;
  return box;
}

u32 NavMeshPatch::FindBorderNode(const EntranceLink& link, const vec3& point) const {
  (void)link;
  (void)point;
  return 0;
}

// Passes no cost modifier, where a terrain patch passes its table modifier.
void NavMeshPatch::ComputeCostTable() { ComputeCostTableWith(nullptr); }
