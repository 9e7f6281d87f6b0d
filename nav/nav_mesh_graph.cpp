/*
 * Holds a triangle mesh as a search graph in which each triangle is a node and its three edges
 * lead to neighbours. Build copies a mesh from prepared contents and Read decodes one from a
 * stream; both clear the graph first, then fill one shared storage block and the arrays beside it.
 * Point look-ups go through the grid or a plain scan, clearance tests go through the triangle's
 * run of wall indices, and TraceDirectPath combines the two kinds. Vertices and bounds are
 * relative to m_origin, so world points are shifted on the way in and results shifted back.
 * Searches are lent from a pool guarded by m_searchLock.
 */
#include "nav/nav_mesh_graph.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log/log.h"
#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "nav/nav_mesh_search.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

namespace {

// The largest clearance handed out: entrances keep clearances shifted left
// by 14 in a signed word.
constexpr s32 kNavMeshMaxClearance = 131071;
// One absolute tolerance serves lengths, dot products, cross products and edge parameters alike,
// so it does not scale with the mesh.
constexpr f32 kNavMeshEpsilon = 1e-5f;

// Rounds up to a multiple of 4: 6 becomes 9 and is masked to 8, while 8 stays 8.
u32 NavMeshAlignUp4(u64 n) { return u32((n + 3) & ~u64(3)); }

u16 NavMeshSwapU16(u16 v) { return u16((v >> 8) | (v << 8)); }

// Transfer moves raw bytes, so the byte order of 16-bit values is handled here: 0x1234 turns into
// 0x3412 for a big-endian stream.
bool NavMeshReadU16(EndianStream& in, u16& value) {
  u16 raw = 0;
  const bool ok = in.Transfer(&raw, 2) == 2;
  value = in.IsBigEndian() ? NavMeshSwapU16(raw) : raw;
  return ok;
}

bool NavMeshWriteU16(EndianStream& out, u16 value) {
  u16 raw = out.IsBigEndian() ? NavMeshSwapU16(value) : value;
  return out.Transfer(&raw, 2) == 2;
}

bool NavMeshReadU8(EndianStream& in, u8& value) { return in.Transfer(&value, 1) == 1; }

bool NavMeshReadWord(EndianStream& in, u32& value) { return in.ReadU32(value) == 1; }
bool NavMeshReadFloat(EndianStream& in, f32& value) { return in.ReadF32(value) == 1; }
bool NavMeshReadVec3(EndianStream& in, vec3& v) { return NavMeshReadFloat(in, v.x) && NavMeshReadFloat(in, v.y) && NavMeshReadFloat(in, v.z); }
bool NavMeshWriteVec3(EndianStream& out, const vec3& v) {
  return out.WriteF32(v.x) == 1 && out.WriteF32(v.y) == 1 && out.WriteF32(v.z) == 1;
}

// A count that differs after SetCount is taken as failed room. Callers test the count with
// NavStreamHolds beforehand, so a damaged count is refused before it sizes an array.
bool NavMeshReadU16Array(EndianStream& in, Array<u16>& out, u32 count) {
  out.SetCount(0);
  out.SetCount(count, true);
  if (out.Count() != count) return false;
  for (u32 i = 0; i < count; ++i)
    if (!NavMeshReadU16(in, out[i])) return false;
  return true;
}

bool NavMeshWriteU16Run(EndianStream& out, const u16* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!NavMeshWriteU16(out, values[i])) return false;
  return true;
}

// Zero when the two directions are parallel. TraceDirectPath divides by it to find where two lines
// cross, so it tests the size first.
f32 NavMeshCross2D(const vec2& a, const vec2& b) { return a.x * b.y - a.y * b.x; }
f32 NavMeshClamp01(f32 v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

}  // namespace

NavMeshGraph::NavMeshGraph() { plat::InitializeCriticalSection(&m_searchLock, 0); }

NavMeshGraph::~NavMeshGraph() {
  Clear();
  plat::DeleteCriticalSection(&m_searchLock);
}

// Takes the most recently returned search, or makes one after the lock is released so that
// allocation does not hold up other threads.
NavGraphSearch* NavMeshGraph::AcquireSearch() {
  {
    plat::CriticalSectionLock lock(&m_searchLock);
    if (!m_searchPool.IsEmpty()) {
      NavMeshSearch* search = m_searchPool.Back();
      m_searchPool.PopBack();
      return search;
    }
  }
  NavMeshSearchCell* cell = new NavMeshSearchCell();
  NavMeshCostModifier* modifier = new NavMeshCostModifier(0.0f, 8.0f);
  NavMeshSearch* search = cell != nullptr && modifier != nullptr ? new NavMeshSearch(this, cell, modifier) : nullptr;
  if (search == nullptr) {
    // Without a search nothing else owns these two, and deleting a null pointer does nothing.
    delete cell;
    delete modifier;
  }
  return search;
}

void NavMeshGraph::ReleaseSearch(NavGraphSearch* search) {
  if (search == nullptr) return;
  // Reset runs outside the lock because the search is still the releaser's alone until it is
  // pushed. The cast below is unchecked, so the search must have come from a mesh graph's pool.
  search->Reset();
  plat::CriticalSectionLock lock(&m_searchLock);
  m_searchPool.PushBack(static_cast<NavMeshSearch*>(search));
}

u32 NavMeshGraph::GetPooledSearchCount() {
  plat::CriticalSectionLock lock(&m_searchLock);
  return m_searchPool.Count();
}

NavGraphCostModifier* NavMeshGraph::CreateCostModifier(f32 radius, f32 preferredClearance) {
  return new NavMeshCostModifier(radius, preferredClearance);
}

// The result stays in mesh-local space; GetNodePosition adds m_origin to the same centroid.
vec2 NavMeshGraph::GetCentroidXZ(u32 node) const {
  const NavMeshTriangle& tri = m_triangles[node];
  const vec3 sum = m_vertices[tri.vertices[0]] + m_vertices[tri.vertices[1]] + m_vertices[tri.vertices[2]];
  return vec2(sum.x * (1.0f / 3.0f), sum.z * (1.0f / 3.0f));
}

// Only pooled searches are deleted here, so one that is still lent out must be released before the
// mesh is cleared, rebuilt or destroyed.
void NavMeshGraph::Clear() {
  // Pooled searches are sized for the mesh they were made for.
  {
    plat::CriticalSectionLock lock(&m_searchLock);
    for (NavMeshSearch* search : m_searchPool) delete search;
    m_searchPool.Free();
  }
  // The vertex, triangle, wall and wall index pointers all lead into this one block, so a single
  // free ends them and they are nulled together.
  if (m_storage != nullptr) MemFree(m_storage);
  m_storage = nullptr;
  m_storageSize = 0;
  m_vertices = nullptr;
  m_triangles = nullptr;
  m_walls = nullptr;
  m_wallIndices = nullptr;
  m_vertexCount = m_triangleCount = m_wallCount = m_wallIndexCount = 0;
  // With a grid of 0 by 0 no cell passes FindNode's range test, so an empty graph never reads
  // m_grid.
  m_gridWidth = m_gridHeight = 0;
  m_cellSize = m_inverseCellSize = -1.0f;
  m_grid.Free();
  m_candidates.Free();
  m_groups.Free();
  m_extra.Free();
  m_name = String();
  m_origin = m_localOrigin = m_boundsMin = m_boundsMax = vec3();
}

// Lays the four arrays end to end in one block, the 16-bit wall indices last so that their odd
// length cannot misalign another array. Sizes are summed in 64 bits, so large counts reach the
// limit test without wrapping. All counts at zero succeed with a null block.
bool NavMeshGraph::AllocateStorage(u32 vertices, u32 triangles, u32 walls, u32 wallIndices) {
  const u64 vertexBytes = u64(vertices) * sizeof(vec3);
  const u64 triangleBytes = u64(triangles) * sizeof(NavMeshTriangle);
  const u64 wallBytes = u64(walls) * sizeof(u32);
  const u64 indexBytes = NavMeshAlignUp4(u64(wallIndices) * sizeof(u16));
  const u64 size = vertexBytes + triangleBytes + wallBytes + indexBytes;
  if (size > 0xffffffffu) return false;
  void* block = size > 0 ? MemAlloc(size_t(size), 16, kMEMTAG_NavMesh) : nullptr;
  if (size > 0 && block == nullptr) return false;
  if (block != nullptr) std::memset(block, 0, size_t(size));
  m_storage = block;
  m_storageSize = size;
  u8* at = static_cast<u8*>(block);
  m_vertices = reinterpret_cast<vec3*>(at);
  m_triangles = reinterpret_cast<NavMeshTriangle*>(at + vertexBytes);
  m_walls = reinterpret_cast<u32*>(at + vertexBytes + triangleBytes);
  m_wallIndices = reinterpret_cast<u16*>(at + vertexBytes + triangleBytes + wallBytes);
  // The block is raw memory, so the triangles are constructed in place before anything is assigned
  // to them.
  for (u32 t = 0; t < triangles; ++t) new (&m_triangles[t]) NavMeshTriangle();
  m_vertexCount = vertices;
  m_triangleCount = triangles;
  m_wallCount = walls;
  m_wallIndexCount = wallIndices;
  return true;
}

// Takes the contents as given: the index range checks that ReadBlock makes are here the duty of
// whoever filled them. If storage cannot be had, the origin and name are set but all counts stay
// 0. Groups and extra records are left empty.
void NavMeshGraph::Build(const NavMeshGraphContents& c) {
  Clear();
  m_localOrigin = m_origin = c.localOrigin;
  m_name.SetText(c.name != nullptr ? c.name : "");
  if (!AllocateStorage(c.vertices.Count(), c.triangles.Count(), c.walls.Count(), c.wallIndices.Count())) return;
  for (u32 i = 0; i < m_vertexCount; ++i) m_vertices[i] = c.vertices[i];
  for (u32 i = 0; i < m_triangleCount; ++i) m_triangles[i] = c.triangles[i];
  for (u32 i = 0; i < m_wallCount; ++i) m_walls[i] = c.walls[i];
  for (u32 i = 0; i < m_wallIndexCount; ++i) m_wallIndices[i] = c.wallIndices[i];
  m_boundsMin = c.boundsMin;
  m_boundsMax = c.boundsMax;
  m_gridWidth = c.gridWidth;
  m_gridHeight = c.gridHeight;
  m_cellSize = c.cellSize;
  // A cell size of 0 gets the same -1 that Clear sets, which avoids dividing by zero.
  m_inverseCellSize = c.cellSize != 0 ? 1.0f / c.cellSize : -1.0f;
  m_grid = c.grid;
  m_candidates = c.candidates;
}

// --- Binary block -------------------------------------------------------

bool NavMeshGraph::Read(EndianStream& in) {
  Clear();
  // ReadBlock may stop with the graph half filled, so a fault clears it again. The old mesh is
  // already gone by then, and a failed read leaves an empty graph.
  const char* fault = ReadBlock(in);
  if (fault == nullptr) return true;
  Log::Print(kLOGCHAN_0, kLOG_Error, "NavMeshGraph: %s", fault);
  Clear();
  return false;
}

// Takes the fields in the order Write puts them out and returns the first fault as text, or null.
// The queries index the arrays without tests of their own, so they depend on the range checks made
// here.
const char* NavMeshGraph::ReadBlock(EndianStream& in) {
  u32 version = 0;
  if (!NavMeshReadWord(in, version)) return "the block ends before its version";
  // Older blocks are accepted; they store an edge's exit flag in two bytes instead of one and
  // carry no group value.
  if (version > kVersion) return "the block's version is newer than 1004";
  if (!NavMeshReadVec3(in, m_localOrigin)) return "the block ends in its origin";
  m_origin = m_localOrigin;

  u32 nameLength = 0;
  if (!NavMeshReadWord(in, nameLength)) return "the block ends before its name";
  // The stored length includes the closing zero, hence the one extra. A length of 0 is accepted
  // and gives an empty name.
  if (nameLength > kMaxNameLength + 1) return "the name is longer than 256 characters";
  char name[kMaxNameLength + 2] = {};
  if (nameLength > 0 && in.Transfer(name, nameLength) != nameLength) return "the block ends in its name";
  // The last byte read is overwritten, so the text ends inside the buffer whatever the stream
  // held: a length of 5 puts the zero at name[4].
  name[nameLength > 0 ? nameLength - 1 : 0] = 0;
  m_name.SetText(name);

  u32 v = 0, t = 0, w = 0, n = 0;
  if (!NavMeshReadWord(in, v) || !NavMeshReadWord(in, t) || !NavMeshReadWord(in, w) || !NavMeshReadWord(in, n)) return "the block ends in its counts";
  // Triangles are numbered in 16 bits. At most 0xfffe of them are allowed, so the highest index is
  // 0xfffd.
  if (t >= 0xffff) return "the triangle count is not below 0xffff";
  // The stored size of one triangle: 4 for the cost, 6 for the vertices, 16 for the clearances and
  // wall run, and three edges of 2 + 4 + 4 plus the flag. That makes 59 bytes in the current
  // layout and 62 in older ones.
  const u64 triangleBytes = version >= kVersion ? 4 + 6 + 3 * 11 + 16 : 4 + 6 + 3 * 12 + 16;
  // The counts are weighed against what the stream holds before AllocateStorage turns them into
  // memory.
  if (!NavStreamHolds(in, v, 12) || !NavStreamHolds(in, u64(v) * 12 + u64(t) * triangleBytes + u64(w) * 4 + u64(n) * 2, 1))
    return "the counts do not fit the block";
  if (!AllocateStorage(v, t, w, n)) return "no room for the mesh";

  for (u32 i = 0; i < v; ++i)
    if (!NavMeshReadVec3(in, m_vertices[i])) return "the block ends in its vertices";
  for (u32 i = 0; i < t; ++i) {
    NavMeshTriangle& tri = m_triangles[i];
    u32 nodeCost = 0;
    if (!NavMeshReadWord(in, nodeCost)) return "the block ends in its triangles";
    tri.nodeCost = s32(nodeCost);
    for (u16& vertex : tri.vertices) {
      if (!NavMeshReadU16(in, vertex)) return "the block ends in its triangles";
      if (vertex >= v) return "a triangle names a vertex out of range";
    }
    for (NavMeshEdge& edge : tri.edges) {
      u32 cost = 0;
      if (!NavMeshReadU16(in, edge.neighbour) || !NavMeshReadWord(in, cost) || !NavMeshReadFloat(in, edge.width))
        return "the block ends in its triangles";
      // A neighbour may be a triangle that has not been read yet, so it is compared with the total
      // and not with i.
      if (edge.neighbour != kNavNoNode && edge.neighbour >= t) return "a triangle names a neighbour out of range";
      edge.cost = s32(cost);
      if (version >= kVersion) {
        u8 exit = 0;
        if (!NavMeshReadU8(in, exit)) return "the block ends in its triangles";
        edge.exit = exit;
      } else {
        u16 exit = 0;
        if (!NavMeshReadU16(in, exit)) return "the block ends in its triangles";
        // Reduced to 0 or 1 because Write stores the flag in one byte: an older 0x0100 becomes 1,
        // where a plain cut would give 0.
        edge.exit = exit != 0 ? 1 : 0;
      }
    }
    if (!NavMeshReadFloat(in, tri.guaranteedClearance) || !NavMeshReadFloat(in, tri.clearance) || !NavMeshReadWord(in, tri.wallCount) ||
        !NavMeshReadWord(in, tri.firstWall))
      return "the block ends in its triangles";
    // Added in 64 bits, since in 32 bits a start of 0xffffffff with a count of 2 would wrap to 1
    // and pass.
    if (u64(tri.firstWall) + tri.wallCount > n) return "a triangle's wall run lies outside the wall indices";
  }
  for (u32 i = 0; i < w; ++i) {
    u16 a = 0, b = 0;
    if (!NavMeshReadU16(in, a) || !NavMeshReadU16(in, b)) return "the block ends in its walls";
    if (a >= v || b >= v) return "a wall names a vertex out of range";
    // Both ends share one word with the first in the low half, so vertices 3 and 5 give
    // 0x00050003. The wall queries and Write unpack it the same way.
    m_walls[i] = u32(a) | (u32(b) << 16);
  }
  for (u32 i = 0; i < n; ++i) {
    if (!NavMeshReadU16(in, m_wallIndices[i])) return "the block ends in its wall indices";
    if (m_wallIndices[i] >= w) return "a wall index is out of range";
  }
  if (!NavMeshReadVec3(in, m_boundsMin) || !NavMeshReadVec3(in, m_boundsMax)) return "the block ends in its bounds";

  u32 present = 0;
  if (!NavMeshReadWord(in, present)) return "the block ends before its groups";
  if (present != 0) {
    u32 groups = 0;
    if (!NavMeshReadWord(in, groups)) return "the block ends before its groups";
    // The factor is the least a group can take: 2 for the id, 4 for the count and, in the current
    // layout, 4 for the value.
    if (!NavStreamHolds(in, groups, version >= kVersion ? 10 : 6)) return "the group count does not fit the block";
    m_groups.SetCount(groups, true);
    if (m_groups.Count() != groups) return "no room for the groups";
    for (NavMeshTriangleGroup& group : m_groups) {
      u32 count = 0;
      if (!NavMeshReadU16(in, group.id)) return "the block ends in its groups";
      // The value a group keeps when an older block has none to read.
      group.value = 1;
      if (version >= kVersion && !NavMeshReadWord(in, group.value)) return "the block ends in its groups";
      if (!NavMeshReadWord(in, count)) return "the block ends in its groups";
      if (!NavStreamHolds(in, count, 2)) return "a group's count does not fit the block";
      if (!NavMeshReadU16Array(in, group.triangles, count)) return "the block ends in its groups";
      for (u16 member : group.triangles)
        if (member >= t) return "a group names a triangle out of range";
    }
  }

  u32 width = 0, height = 0, entries = 0, listLength = 0, extra = 0;
  if (!NavMeshReadWord(in, width) || !NavMeshReadWord(in, height) || !NavMeshReadFloat(in, m_cellSize)) return "the block ends in its grid";
  // The sizes are kept signed, so anything above the largest s32 is turned away before the cast.
  if (width > 0x7fffffff || height > 0x7fffffff) return "the grid is too large";
  m_gridWidth = s32(width);
  m_gridHeight = s32(height);
  m_inverseCellSize = 1.0f / m_cellSize;
  if (!NavMeshReadWord(in, entries)) return "the block ends in its grid";
  // FindNode indexes m_grid from width and height, so the entries must match them exactly. The
  // product is 64-bit because 65536 by 65536 would wrap to 0 in 32 bits.
  if (u64(entries) != u64(width) * height) return "the grid entry count is not width times height";
  if (!NavStreamHolds(in, entries, 2) || !NavMeshReadU16Array(in, m_grid, entries)) return "the block ends in its grid";
  if (!NavMeshReadWord(in, listLength)) return "the block ends before its candidate lists";
  if (!NavStreamHolds(in, listLength, 2) || !NavMeshReadU16Array(in, m_candidates, listLength))
    return "the block ends in its candidate lists";
  // Every list a grid cell starts must lie inside and name triangles; each
  // start is checked once.
  std::vector<bool> checked(listLength, false);
  for (u16 start : m_grid) {
    if (start >= listLength) return "a grid cell's list starts outside the candidate lists";
    if (checked[start]) continue;
    checked[start] = true;
    // A list is a count followed by that many triangle numbers. A start of 10 with a count of 3
    // uses entries 11 to 13, so at least 14 entries must exist.
    const u32 count = m_candidates[start];
    if (u64(start) + count >= listLength) return "a candidate list runs past the candidate lists";
    for (u32 k = 1; k <= count; ++k)
      if (m_candidates[start + k] >= t) return "a candidate names a triangle out of range";
  }
  if (!NavMeshReadWord(in, extra)) return "the block ends before its extra records";
  if (!NavStreamHolds(in, extra, 24)) return "the extra records do not fit the block";
  // An extra record is six words, the 24 bytes tested above. They are kept uninterpreted so that
  // Write can put them back.
  m_extra.SetCount(extra * 6, true);
  if (m_extra.Count() != extra * 6) return "no room for the extra records";
  for (u32& word : m_extra)
    if (!NavMeshReadWord(in, word)) return "the block ends in its extra records";
  return nullptr;
}

// Writes the kVersion layout even for a mesh read from an older block, in the order ReadBlock
// expects. The first failure turns ok false, and every later write is then skipped.
bool NavMeshGraph::Write(EndianStream& out) const {
  bool ok = out.WriteU32(kVersion) == 1 && NavMeshWriteVec3(out, m_localOrigin);
  const u32 length = m_name.Length();
  // The closing zero is written too, hence the added 1. Transfer serves reading as well and takes
  // a non-const pointer, which is why the const is cast away.
  ok = ok && out.WriteU32(length + 1) == 1 && out.Transfer(const_cast<char*>(m_name.CStr()), length + 1) == length + 1;
  ok = ok && out.WriteU32(m_vertexCount) == 1 && out.WriteU32(m_triangleCount) == 1 &&
       out.WriteU32(m_wallCount) == 1 && out.WriteU32(m_wallIndexCount) == 1;
  for (u32 i = 0; ok && i < m_vertexCount; ++i) ok = NavMeshWriteVec3(out, m_vertices[i]);
  for (u32 i = 0; ok && i < m_triangleCount; ++i) {
    const NavMeshTriangle& tri = m_triangles[i];
    ok = out.WriteU32(u32(tri.nodeCost)) == 1 && NavMeshWriteU16Run(out, tri.vertices, 3);
    for (const NavMeshEdge& edge : tri.edges) {
      // A 1004 block carries the flag as the byte it read.
      u8 exit = u8(edge.exit > 0xff ? 1 : edge.exit);
      ok = ok && NavMeshWriteU16(out, edge.neighbour) && out.WriteU32(u32(edge.cost)) == 1 && out.WriteF32(edge.width) == 1 &&
           out.Transfer(&exit, 1) == 1;
    }
    ok = ok && out.WriteF32(tri.guaranteedClearance) == 1 && out.WriteF32(tri.clearance) == 1 &&
         out.WriteU32(tri.wallCount) == 1 && out.WriteU32(tri.firstWall) == 1;
  }
  for (u32 i = 0; ok && i < m_wallCount; ++i)
    ok = NavMeshWriteU16(out, u16(m_walls[i] & 0xffff)) && NavMeshWriteU16(out, u16(m_walls[i] >> 16));
  ok = ok && NavMeshWriteU16Run(out, m_wallIndices, m_wallIndexCount);
  ok = ok && NavMeshWriteVec3(out, m_boundsMin) && NavMeshWriteVec3(out, m_boundsMax);
  // The first word says that groups follow, and is 1 even when their count is 0.
  ok = ok && out.WriteU32(1) == 1 && out.WriteU32(m_groups.Count()) == 1;
  for (const NavMeshTriangleGroup& group : m_groups) {
    ok = ok && NavMeshWriteU16(out, group.id) && out.WriteU32(group.value) == 1 && out.WriteU32(group.triangles.Count()) == 1 &&
         NavMeshWriteU16Run(out, group.triangles.Data(), group.triangles.Count());
  }
  ok = ok && out.WriteU32(u32(m_gridWidth)) == 1 && out.WriteU32(u32(m_gridHeight)) == 1 &&
       out.WriteF32(m_cellSize) == 1;
  ok = ok && out.WriteU32(m_grid.Count()) == 1 && NavMeshWriteU16Run(out, m_grid.Data(), m_grid.Count());
  ok = ok && out.WriteU32(m_candidates.Count()) == 1 && NavMeshWriteU16Run(out, m_candidates.Data(), m_candidates.Count());
  ok = ok && out.WriteU32(m_extra.Count() / 6) == 1;
  // Whole records only, to agree with the count just written: 13 words would count as 2 records
  // and write 12.
  for (u32 i = 0; ok && i < m_extra.Count() / 6 * 6; ++i) ok = out.WriteU32(m_extra[i]) == 1;
  return ok && !out.GetFile().HasError();
}

// --- Graph operations -----------------------------------------------------

u32 NavMeshGraph::GetEdgeCount(u32 node) const {
  (void)node;
  // Edge numbers therefore run from 0 to 2 for every node, and HasEdge tells which of them lead to
  // another triangle.
  return 3;
}

bool NavMeshGraph::HasEdge(u32 node, u32 edge) const { return m_triangles[node].edges[edge].neighbour != kNavNoNode; }

u32 NavMeshGraph::GetNeighbour(u32 node, u32 edge) const { return m_triangles[node].edges[edge].neighbour; }

s32 NavMeshGraph::GetEdgeCost(u32 node, u32 edge) const { return m_triangles[node].edges[edge].cost; }

s32 NavMeshGraph::GetNodeCost(u32 node) const { return m_triangles[node].nodeCost; }

// Returns the squared distance from the local point p to the closest of the node's walls. A
// triangle with no walls gives FLT_MAX and leaves p itself as the nearest point.
f32 NavMeshGraph::NearestWall(u32 node, const vec2& p, vec2* nearest) const {
  const NavMeshTriangle& tri = m_triangles[node];
  f32 best = FLT_MAX;
  *nearest = p;
  for (u32 i = 0; i < tri.wallCount; ++i) {
    const u32 wall = m_walls[m_wallIndices[tri.firstWall + i]];
    const vec2 a = VertexXZ(wall & 0xffff);
    const vec2 b = VertexXZ(wall >> 16);
    const vec2 ab = b - a;
    // h places p along the wall, scaled by the wall's squared length. For a wall from (0,0) to
    // (4,0) and p at (1,3), h is 4 and the squared length 16, so q is (1,0). A wall of no length
    // has h at 0 and takes the first branch, which avoids the division.
    const f32 h = vec2::Dot(p - a, ab);
    vec2 q;
    if (h < kNavMeshEpsilon) {
      q = a;
    } else {
      const f32 length = ab.LengthSquared();
      q = h > length - kNavMeshEpsilon ? b : a + ab * (h / length);
    }
    const f32 d = (q - p).LengthSquared();
    if (d < best) {
      best = d;
      *nearest = q;
    }
  }
  return best;
}

s32 NavMeshGraph::GetClearanceAt(u32 node, const vec3& point) const {
  vec2 nearest;
  const s32 clearance = NavTruncate(std::sqrt(NearestWall(node, Local(point), &nearest)));
  // Capped so that the shift by 14 stays within a signed word: 131071 shifted is 2147467264.
  return clearance < kNavMeshMaxClearance ? clearance : kNavMeshMaxClearance;
}

// Gives the clearance and the xz offset from the point to the nearest wall point. GetClearanceAt
// searches the walls a second time so that its whole-number result and cap apply here too. Without
// walls the offset is zero.
bool NavMeshGraph::GetWallDistance(f32 x, f32 y, f32 z, u32 node, s32* distance, vec2* toward) const {
  const vec3 point(x, y, z);
  const vec2 p = Local(point);
  vec2 nearest;
  NearestWall(node, p, &nearest);
  *distance = GetClearanceAt(node, point);
  *toward = nearest - p;
  return true;
}

bool NavMeshGraph::NodeContainsXZ(u32 node, const vec2& xz) const {
  const NavMeshTriangle& tri = m_triangles[node];
  // The second component of xz is a world z, so it is shifted by the origin's z.
  const vec2 p(xz.x - m_origin.x, xz.y - m_origin.z);
  return PointInTriangle2D(p, VertexXZ(tri.vertices[0]), VertexXZ(tri.vertices[1]), VertexXZ(tri.vertices[2]));
}

bool NavMeshGraph::NodeContains(u32 node, const vec3& point) const {
  if (!NodeContainsXZ(node, vec2(point.x, point.z))) return false;
  const NavMeshTriangle& tri = m_triangles[node];
  const f32 y = point.y - m_origin.y;
  const f32 a = m_vertices[tri.vertices[0]].y, b = m_vertices[tri.vertices[1]].y, c = m_vertices[tri.vertices[2]].y;
  const f32 low = std::fmin(a, std::fmin(b, c));
  const f32 high = std::fmax(a, std::fmax(b, c));
  // Height is judged by the corners and not by the slope: with corners at 0, 2 and 5, any y
  // strictly between -4 and 1005 is accepted.
  return low - 4.0f < y && y < high + 1000.0f;
}

bool NavMeshGraph::FindNodeAtXZ(f32 x, f32 z, u32* node) const {
  const f32 px = x - m_origin.x, pz = z - m_origin.z;
  // Written as a negated test so that a coordinate that is not a number fails it as well.
  if (!(m_boundsMin.x <= px && px <= m_boundsMax.x && m_boundsMin.z <= pz && pz <= m_boundsMax.z)) return false;
  // Tries the triangles in index order and ignores height, so where several overlap in xz the
  // lowest number wins.
  for (u32 t = 0; t < m_triangleCount; ++t) {
    if (NodeContainsXZ(t, vec2(x, z))) {
      *node = t;
      return true;
    }
  }
  return false;
}

u32 NavMeshGraph::GetNodeAtXZ(f32 x, f32 z) const {
  u32 node = kNavNoNode;
  return FindNodeAtXZ(x, z, &node) ? node : kNavNoNode;
}

// Unlike FindNodeAtXZ, it also needs the height to fit and tests only the triangles listed for one
// grid cell. The first in the list that holds the point wins.
bool NavMeshGraph::FindNode(const vec3& point, u32* node) const {
  const vec3 p = point - m_origin;
  if (!(m_boundsMin.x <= p.x && p.x <= m_boundsMax.x && m_boundsMin.y <= p.y && p.y <= m_boundsMax.y &&
        m_boundsMin.z <= p.z && p.z <= m_boundsMax.z))
    return false;
  const s32 cx = NavTruncate((p.x - m_boundsMin.x) * m_inverseCellSize);
  const s32 cz = NavTruncate((p.z - m_boundsMin.z) * m_inverseCellSize);
  // Lying within the bounds does not ensure a valid cell: with ten cells of size 10, an offset of
  // exactly 100 gives cell 10, one past the last.
  if (cx < 0 || cx >= m_gridWidth || cz < 0 || cz >= m_gridHeight) return false;
  const u32 start = m_grid[u32(cz) * u32(m_gridWidth) + u32(cx)];
  const u32 count = m_candidates[start];
  for (u32 k = 1; k <= count; ++k) {
    const u32 t = m_candidates[start + k];
    if (NodeContains(t, point)) {
      *node = t;
      return true;
    }
  }
  return false;
}

u32 NavMeshGraph::GetNodeAt(const vec3& point) const {
  u32 node = kNavNoNode;
  return FindNode(point, &node) ? node : kNavNoNode;
}

vec3 NavMeshGraph::GetNodePosition(vec3* out, u32 node) const {
  const NavMeshTriangle& tri = m_triangles[node];
  const vec3 sum = m_vertices[tri.vertices[0]] + m_vertices[tri.vertices[1]] + m_vertices[tri.vertices[2]];
  *out = sum * (1.0f / 3.0f) + m_origin;
  return *out;
}

// Moves the point straight up or down onto the triangle's plane and keeps x and z. The point may
// lie outside the triangle, in which case it lands on the plane's extension.
vec3 NavMeshGraph::ProjectToNode(vec3* out, u32 node, const vec3& point) const {
  const NavMeshTriangle& tri = m_triangles[node];
  const vec3& a = m_vertices[tri.vertices[0]];
  vec3 n = vec3::Cross(m_vertices[tri.vertices[1]] - a, m_vertices[tri.vertices[2]] - a);
  const f32 length = n.Length();
  if (length >= kNavMeshEpsilon) n = n * (1.0f / length);
  *out = point;
  // An upright or collapsed triangle has no single height at a given x and z, so the point keeps
  // its own y.
  if (std::fabs(n.y) >= kNavMeshEpsilon) {
    const f32 x = point.x - m_origin.x, z = point.z - m_origin.z;
    // Solves the plane equation through corner a for y. A level triangle at local height 3 has n.x
    // and n.z at 0 and gives 3 plus the origin's y.
    out->y = (vec3::Dot(n, a) - n.x * x - n.z * z) / n.y + m_origin.y;
  }
  return *out;
}

f32 NavMeshGraph::GetHeightAt(u32 node, const vec3& point) const {
  vec3 projected;
  return ProjectToNode(&projected, node, point).y;
}

bool NavMeshGraph::HasClearance(f32 x, f32 y, f32 z, f32 radius, u32 node) const {
  (void)y;
  const NavMeshTriangle& tri = m_triangles[node];
  // A radius within the triangle's guaranteed clearance is accepted without looking at the walls.
  if (radius <= tri.guaranteedClearance) return true;
  const vec2 p = Local(vec3(x, 0, z));
  const f32 limit = radius * radius;
  for (u32 i = 0; i < tri.wallCount; ++i) {
    const u32 wall = m_walls[m_wallIndices[tri.firstWall + i]];
    const vec2 a = VertexXZ(wall & 0xffff);
    Segment2D segment{a, VertexXZ(wall >> 16) - a};
    // A wall at exactly the radius still counts as clear; the negated test also refuses a distance
    // that is not a number.
    if (!(Segment2D::PointDistanceSquared(p, segment) >= limit)) return false;
  }
  return true;
}

// Takes local points and tests only the walls listed for this node, so a line through several
// triangles needs one call for each.
bool NavMeshGraph::SegmentClear(const vec2& a, const vec2& b, u32 node, f32 radius) const {
  const NavMeshTriangle& tri = m_triangles[node];
  if (radius <= tri.guaranteedClearance) return true;
  const Segment2D path{a, b - a};
  const f32 limit = radius * radius;
  for (u32 i = 0; i < tri.wallCount; ++i) {
    const u32 wall = m_walls[m_wallIndices[tri.firstWall + i]];
    const vec2 wa = VertexXZ(wall & 0xffff);
    const Segment2D segment{wa, VertexXZ(wall >> 16) - wa};
    if (Segment2D::DistanceSquared(path, segment) < limit) return false;
  }
  return true;
}

// The whole segment is tested against both triangles' walls, as their lists can differ. The cost
// is the xz length in units of kNavCostUnit, written only on success.
bool NavMeshGraph::GetSegmentCost(u32 from, u32 to, const vec2& a, const vec2& b, f32 radius, s32* cost) const {
  if (!SegmentClear(a, b, from, radius) || !SegmentClear(a, b, to, radius)) return false;
  *cost = NavTruncate((b - a).Length() * f32(kNavCostUnit));
  return true;
}

// Follows the straight line from start towards end through neighbouring triangles. True means the
// way is clear or leaves through an exit edge, with the cost set to 0 and stop untouched; false
// sets stop and leaves the cost alone.
bool NavMeshGraph::TraceDirectPath(const vec3& start, const vec3& end, Entity* mover, s32* cost, vec3* stop) const {
  // With no mover the radius is 0, and since no squared distance is below 0, walls stop nothing;
  // only a missing neighbour or a failed step can.
  const f32 radius = mover != nullptr ? GetMoverNavigationSettings(mover).radius : 0.0f;
  u32 current = 0;
  if (!FindNode(start, &current)) {
    *stop = start;
    return false;
  }
  const vec2 from = Local(start), to = Local(end);
  const vec2 d = to - from;

  // The edge of the start triangle the segment leaves through: of those it
  // crosses, the one crossed farthest from its corners.
  const NavMeshTriangle* tri = &m_triangles[current];
  s32 crossed = -1;
  f32 crossedAt = 0, best = -FLT_MAX;
  for (u32 k = 0; k < 3; ++k) {
    const vec2 v = VertexXZ(tri->vertices[k]);
    const vec2 e = VertexXZ(tri->vertices[(k + 1) % 3]) - v;
    const f32 denominator = NavMeshCross2D(d, e);
    if (!(std::fabs(denominator) > kNavMeshEpsilon)) continue;
    const vec2 w = v - from;
    // s is the place along the edge and u along the line, each 0 to 1 between its ends. For a line
    // from (0,0) to (4,0) and an edge from (2,-1) to (2,1), the denominator is 8 and both come to
    // 0.5, the point (2,0).
    const f32 s = NavMeshCross2D(w, d) / denominator;
    const f32 u = NavMeshCross2D(w, e) / denominator;
    if (!(-kNavMeshEpsilon < s && s < 1.00001f && -kNavMeshEpsilon < u && u < 1.00001f)) continue;
    const f32 margin = std::fmin(s, 1.0f - s);
    if (margin > best) {
      best = margin;
      crossed = s32(k);
      crossedAt = s;
    }
  }
  // No edge is crossed, so the line ends inside the start triangle and only its walls can object.
  if (crossed < 0) {
    if (SegmentClear(from, to, current, radius)) {
      *cost = 0;
      return true;
    }
    *stop = end;
    return false;
  }
  const vec2 v = VertexXZ(tri->vertices[crossed]);
  // The tolerance above admits an s slightly outside 0 to 1, so it is clamped to keep the entry
  // point on the edge.
  vec2 entry = v + (VertexXZ(tri->vertices[(crossed + 1) % 3]) - v) * NavMeshClamp01(crossedAt);
  if (!SegmentClear(from, entry, current, radius)) {
    *stop = World(entry);
    return false;
  }
  const NavMeshEdge& first = tri->edges[crossed];
  // On this first edge the exit flag decides before the neighbour does; in the walk below it is
  // consulted only where no neighbour exists.
  if (first.exit != 0) {
    *cost = 0;
    return true;
  }
  if (first.neighbour == kNavNoNode) {
    *stop = start;
    return false;
  }

  // The walk from triangle to triangle along the line, bounded by the
  // triangle count: a mesh whose neighbours run in a circle ends it there.
  u32 previous = current;
  current = first.neighbour;
  // The squared length of the line, to be compared with the projection of the way covered.
  const f32 length = vec2::Dot(d, d);
  for (u32 steps = 0; steps < m_triangleCount; ++steps) {
    tri = &m_triangles[current];
    // Ends the walk once the entry point is past the goal or the triangle holds the goal in xz.
    // With d at (4,0) the limit is 16, and an entry point 5 along gives 20.
    if (vec2::Dot(entry - from, d) > length || NodeContainsXZ(current, vec2(end.x, end.z))) {
      if (SegmentClear(entry, to, current, radius)) {
        *cost = 0;
        return true;
      }
      *stop = World(entry);
      return false;
    }
    s32 entryEdge = -1;
    for (u32 k = 0; k < 3; ++k)
      if (tri->edges[k].neighbour == previous) {
        entryEdge = s32(k);
        break;
      }
    // Leaves out the edge the walk came in by, which would lead it back: entry edge 2 leaves edges
    // 0 and 1. If no edge names the previous triangle, edges 0 and 1 are tried.
    const u32 candidates[2] = {entryEdge < 0 ? 0u : u32(entryEdge + 1) % 3, entryEdge < 0 ? 1u : u32(entryEdge + 2) % 3};
    bool has[2] = {false, false};
    f32 q[2] = {0, 0};
    s32 exitIndex = -1;
    for (u32 i = 0; i < 2; ++i) {
      const u32 k = candidates[i];
      const vec2 a = VertexXZ(tri->vertices[k]);
      const vec2 e = VertexXZ(tri->vertices[(k + 1) % 3]) - a;
      const f32 denominator = NavMeshCross2D(d, e);
      // A candidate parallel to the line has no crossing parameter.
      if (!(std::fabs(denominator) > kNavMeshEpsilon)) continue;
      has[i] = true;
      q[i] = NavMeshCross2D(a - from, d) / denominator;
      // The first candidate crossed well between its corners is taken; crossings close to a corner
      // are settled below.
      if (exitIndex < 0 && 0.001f < q[i] && q[i] < 0.999f) exitIndex = s32(i);
    }
    f32 exitAt = 0;
    if (exitIndex >= 0) {
      exitAt = q[exitIndex];
    } else {
      if (!has[0] && !has[1]) {
        *stop = World(entry);
        return false;
      }
      // Picks the candidate whose crossing lies farthest inside, or least outside, its edge.
      // Crossings at 1.0005 and -0.2 give -0.0005 and -0.2, so the first wins and is clamped to 1.
      // A parallel candidate gets the lowest value and loses to the other.
      const f32 m0 = has[0] ? std::fmin(q[0], 1.0f - q[0]) : -FLT_MAX;
      const f32 m1 = has[1] ? std::fmin(q[1], 1.0f - q[1]) : -FLT_MAX;
      exitIndex = m0 > m1 ? 0 : 1;
      exitAt = NavMeshClamp01(q[exitIndex]);
    }
    const u32 k = candidates[exitIndex];
    const NavMeshEdge& edge = tri->edges[k];
    if (edge.neighbour == kNavNoNode) {
      if (edge.exit != 0) {
        *cost = 0;
        return true;
      }
      *stop = World(entry);
      return false;
    }
    const vec2 a = VertexXZ(tri->vertices[k]);
    const vec2 exitPoint = a + (VertexXZ(tri->vertices[(k + 1) % 3]) - a) * exitAt;
    // A blocked leg reports its entry point, the last place the line reached with clearance.
    if (!SegmentClear(entry, exitPoint, current, radius)) {
      *stop = World(entry);
      return false;
    }
    // Saved before current moves on, because the next step finds its entry edge by this number.
    previous = current;
    current = edge.neighbour;
    entry = exitPoint;
  }
  *stop = World(entry);
  return false;
}
