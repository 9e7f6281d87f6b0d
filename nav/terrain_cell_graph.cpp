/*
 * Holds one square of terrain as 1024 packed bytes, rebuilds them from heightfield, water level
 * and ray hits, and answers path-search queries from them. The rebuild sets every cell not stored
 * as blocked to class 29, blocks cells, and last lets walks from the blocked cells lower the
 * classes around them; a walk cannot raise a class, so that order matters. Cost queries and
 * straight-line traces then read class, slope and flag from the same byte. Looking up a cell by
 * world position also needs the grid origin shared by all graphs and the patch's own corner cell.
 */
#include "nav/terrain_cell_graph.h"

#include "nav/patch.h"
#include "nav/tile_nav_data.h"

#include <algorithm>
#include <cmath>

#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "nav/all_pathing_ray_hit_collector.h"
#include "physics/physics_world.h"
#include "physics/sampled_height_field_shape.h"

namespace {

// Offsets and directions must keep the same order: edge 2 adds 32 to the node and 1 to the row.
// Edges e and (e + 2) % 4 are opposites.
constexpr s32 kTerrainStepOffsets[4] = {-32, 1, 32, -1};
constexpr s32 kTerrainStepDirections[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
constexpr s32 kTerrainSlopeCosts[4] = {0, 16384, 32768, 131072};

// Heights of ray hits that block a cell: up to this far above its ground.
constexpr f32 kTerrainBlockingHeight = 5.0f;
constexpr f32 kTerrainRayReach = 512.0f;

vec3 g_terrainWorldGridOrigin;

u32 TerrainColumnOf(u32 node) { return node % kTerrainGraphSide; }
u32 TerrainRowOf(u32 node) { return node / kTerrainGraphSide; }
bool TerrainInside(s32 column, s32 row) { return column >= 0 && row >= 0 && column < 32 && row < 32; }

// Truncation toward zero of a float that may lie anywhere.
s32 TerrainCeil(f32 value) { return NavTruncate(std::ceil(value)); }

}  // namespace

// --- Cost modifier --------------------------------------------------------

TerrainGraphCostModifier::TerrainGraphCostModifier(f32 radius, f32 preferredClearance)
    : m_radius(radius), m_preferredClearance(preferredClearance) {
  const s32 minimum = TerrainCeil(radius);
  const s32 preferred = TerrainCeil(preferredClearance);
  m_minimumClass = u32(std::clamp(minimum, 0, 32));
  m_preferredClass = preferred > 30 ? 31u : u32(std::max(preferred, 0));
  for (u32 k = 0; k < 32; ++k) {
    if (k < m_minimumClass) {
      m_classCosts[k] = -1;
    } else if (k < m_preferredClass) {
      // The cost falls with the square of the shortfall: with minimum 0 and preferred 8, class 0
      // costs 131072, class 4 has share 0.5 and costs 4096 * 8 = 32768, and class 8 costs 0. The
      // branch is entered only when preferred is above minimum, so the divisor is never 0.
      const f32 share = 1.0f - f32(k - m_minimumClass) / f32(m_preferredClass - m_minimumClass);
      m_classCosts[k] = s32(share * share * 16384.0f) * 8;
    } else {
      m_classCosts[k] = 0;
    }
  }
}

void* TerrainGraphCostModifier::operator new(size_t size) { return MemNew(size, kMEMTAG_TitleMisc); }

void TerrainGraphCostModifier::operator delete(void* block) { MemDelete(block); }

bool TerrainGraphCostModifier::GetCellCost(u8 cell, s32* cost) const {
  const u32 cls = cell & kTerrainClassMask;
  // Here the cost stays unwritten, while a blocked class that meets the minimum writes one and
  // still returns false, so callers must check the result first.
  if (cls < m_minimumClass) return false;
  *cost = TerrainSlopeCost(cell) + m_classCosts[cls];
  return cls < kTerrainBlocked;
}

bool TerrainGraphCostModifier::GetNodeCost(const NavigationGraph* graph, u32 node, s32* cost) const {
  return GetCellCost(static_cast<const TerrainGraph*>(graph)->GetCells()[node], cost);
}

bool TerrainGraphCostModifier::GetEdgeCost(const NavigationGraph* graph, u32 node, u32 edge, s32* cost) const {
  *cost = kNavCostUnit;
  return graph->HasEdge(node, edge);
}

NavGraphCostModifier* TerrainGraphCostModifier::Clone() const { return new TerrainGraphCostModifier(*this); }

const TerrainGraphCostModifier& GetTerrainSearchModifier() {
  static const TerrainGraphCostModifier modifier(0.0f, 8.0f);
  return modifier;
}

const TerrainGraphCostModifier& GetTerrainPatchTableModifier() {
  static const TerrainGraphCostModifier modifier(1.0f, 8.0f);
  return modifier;
}

s32 TerrainSlopeCost(u8 cell) { return kTerrainSlopeCosts[(cell & kTerrainSlopeMask) >> 5]; }

// --- Graph ----------------------------------------------------------------

TerrainGraph::TerrainGraph(const vec3& localOrigin, u8* cells, u32 columnOffset, u32 rowOffset)
    : m_origin(localOrigin),
      m_localOrigin(localOrigin),
      m_cells(cells),
      m_columnOffset(columnOffset),
      m_rowOffset(rowOffset) {}

void TerrainGraph::SetWorldGridOrigin(const vec3& origin) { g_terrainWorldGridOrigin = origin; }

const vec3& TerrainGraph::GetWorldGridOrigin() { return g_terrainWorldGridOrigin; }

u32 TerrainGraph::GetEdgeCount(u32 node) const {
  (void)node;
  return 4;
}

// Edges end at the patch border even where a neighbouring patch exists; crossing it takes
// GetCellAcrossBorder.
bool TerrainGraph::HasEdge(u32 node, u32 edge) const {
  return TerrainInside(s32(TerrainColumnOf(node)) + kTerrainStepDirections[edge & 3][0], s32(TerrainRowOf(node)) + kTerrainStepDirections[edge & 3][1]);
}

// Needs HasEdge first: edge 1 from column 31 would land on column 0 of the next row.
u32 TerrainGraph::GetNeighbour(u32 node, u32 edge) const { return u32(s32(node) + kTerrainStepOffsets[edge & 3]); }

s32 TerrainGraph::GetEdgeCost(u32 node, u32 edge) const {
  (void)node;
  (void)edge;
  return kNavCostUnit;
}

s32 TerrainGraph::GetNodeCost(u32 node) const {
  const u8 cell = m_cells[node];
  return TerrainSlopeCost(cell) + GetTerrainSearchModifier().GetClassCost(ClassOf(cell));
}

bool TerrainGraph::IsValidNode(u32 node) const { return node < kTerrainGraphCells && Walkable(m_cells[node]); }

NavGraphCostModifier* TerrainGraph::CreateCostModifier(f32 radius, f32 preferredClearance) {
  return new TerrainGraphCostModifier(radius, preferredClearance);
}

s32 TerrainGraph::GetClearanceAt(u32 node, const vec3& point) const {
  (void)point;
  const u32 cls = ClassOf(m_cells[node]);
  return cls < kTerrainBlocked ? s32(cls) : 0;
}

// Weighs the classes on opposite sides, straight neighbours twice and diagonal ones once, so the
// vector points to the side with less clearance. With a straight wall just east, class 1 to the
// west and class 30 to the east give x = 2 + 1 + 1 - 0 = 4 and y = 0. Returns false when the sides
// balance, though the distance is still written.
bool TerrainGraph::GetWallDistance(f32 x, f32 y, f32 z, u32 node, s32* distance, vec2* toward) const {
  (void)x;
  (void)y;
  (void)z;
  const u32 cls = ClassOf(m_cells[node]);
  *distance = s32(cls);
  if (cls >= kTerrainBlocked) return false;
  const s32 column = s32(TerrainColumnOf(node)), row = s32(TerrainRowOf(node));
  // Classes modulo 30 of the eight neighbours; 0 where no patch is.
  auto at = [&](s32 dx, s32 dz) -> s32 {
    const TerrainGraph* graph = this;
    u32 cell = 0;
    const s32 c = column + dx, r = row + dz;
    if (TerrainInside(c, r))
      cell = u32(r * 32 + c);
    else if (!GetCellAcrossBorder(c, r, &graph, &cell))
      return 0;
    // Modulo 30 turns class 30 into 0 and 31 into 1, so blocked cells do not rank as the widest
    // clearance.
    return s32(ClassOf(graph->m_cells[cell]) % 30);
  };
  const s32 n = at(0, -1), s = at(0, 1), w = at(-1, 0), e = at(1, 0);
  const s32 nw = at(-1, -1), ne = at(1, -1), sw = at(-1, 1), se = at(1, 1);
  *toward = vec2(f32(2 * w + nw + sw - 2 * e - ne - se), f32(2 * n + nw + ne - 2 * s - sw - se));
  return toward->x != 0 || toward->y != 0;
}

namespace {

// The column or row of a world coordinate relative to a patch corner of the
// global cell grid; wide so that no point, however far, overflows it.
s64 TerrainGridStep(f32 value, f32 gridOrigin, s16 corner) {
  // Truncation alone would put -0.5 into cell 0. Adding one first gives 0.5, which truncates to 0,
  // and taking one off again gives -1, outside the grid.
  return s64(NavTruncate(value - gridOrigin + 1.0f)) - 1 - corner;
}

}  // namespace

// Only for points known to lie on this patch: nothing is range-checked, and column 40 of row 0
// would come out as node 40, which is row 1, column 8. FindNodeAtXZ is the checked form.
u32 TerrainGraph::GetNodeAtXZ(f32 x, f32 z) const {
  const s64 column = TerrainGridStep(x, g_terrainWorldGridOrigin.x, m_cellX);
  const s64 row = TerrainGridStep(z, g_terrainWorldGridOrigin.z, m_cellZ);
  return u32(u64(row) * 32u + u64(column));
}

bool TerrainGraph::FindNodeAtXZ(f32 x, f32 z, u32* node) const {
  const s64 column = TerrainGridStep(x, g_terrainWorldGridOrigin.x, m_cellX);
  const s64 row = TerrainGridStep(z, g_terrainWorldGridOrigin.z, m_cellZ);
  if (column < 0 || row < 0 || column >= 32 || row >= 32) return false;
  *node = u32(row * 32 + column);
  return true;
}

u32 TerrainGraph::GetNodeAt(const vec3& point) const { return GetNodeAtXZ(point.x, point.z); }

bool TerrainGraph::FindNode(const vec3& point, u32* node) const { return FindNodeAtXZ(point.x, point.z, node); }

bool TerrainGraph::NodeContains(u32 node, const vec3& point) const {
  const f32 cx = m_origin.x + f32(TerrainColumnOf(node)) + 0.5f;
  const f32 cz = m_origin.z + f32(TerrainRowOf(node)) + 0.5f;
  return std::fmax(std::fabs(point.x - cx), std::fabs(point.z - cz)) < 0.51f;
}

// The heightfield is indexed by tile cells, so the patch offsets are added to the local ones. The
// result is relative to m_origin.y, which callers add.
f32 TerrainGraph::CellHeight(u32 node) const {
  if (m_heightfield == nullptr) return 0.0f;
  return m_heightfield->GetCellAverageHeight(s32(m_columnOffset + TerrainColumnOf(node)), s32(m_rowOffset + TerrainRowOf(node)));
}

vec3 TerrainGraph::GetNodePosition(vec3* out, u32 node) const {
  *out = vec3(m_origin.x + f32(TerrainColumnOf(node)) + 0.5f, m_origin.y + CellHeight(node),
              m_origin.z + f32(TerrainRowOf(node)) + 0.5f);
  return *out;
}

vec3 TerrainGraph::ProjectToNode(vec3* out, u32 node, const vec3& point) const {
  (void)point;
  return GetNodePosition(out, node);
}

f32 TerrainGraph::GetHeightAt(u32 node, const vec3& point) const {
  (void)point;
  return m_origin.y + CellHeight(node);
}

bool TerrainGraph::HasClearance(f32 x, f32 y, f32 z, f32 radius, u32 node) const {
  (void)x;
  (void)y;
  (void)z;
  const u8 cell = m_cells[node];
  if ((cell & kTerrainHandOver) != 0) return true;
  const s32 cls = s32(ClassOf(cell));
  return cls < s32(kTerrainBlocked) && cls >= TerrainCeil(radius);
}

u32 TerrainGraph::GetChecksum() const {
  u32 h = 0;
  for (u32 i = 0; i < kTerrainGraphCells; ++i) h = h * 31u + m_cells[i];
  return h;
}

void TerrainGraph::BlockCell(u32 node) {
  u8& cell = m_cells[node];
  // Only the class bits change. A cell of class 31 keeps it, so BuildCells can still tell it from
  // class 30 on a later rebuild.
  if (Walkable(cell) && (cell & kTerrainHandOver) == 0) cell = u8((cell & ~kTerrainClassMask) | kTerrainBlocked);
}

void TerrainGraph::WriteCostImage(u32* pixels, u32 pitch, u32 width, u32 height) const {
  const TerrainGraphCostModifier& modifier = GetTerrainSearchModifier();
  for (u32 node = 0; node < kTerrainGraphCells; ++node) {
    const u64 x = u64(m_columnOffset) + TerrainColumnOf(node);
    const u64 y = u64(m_rowOffset) + TerrainRowOf(node);
    if (x >= width || y >= height) continue;
    const u8 cell = m_cells[node];
    Color colour;
    if (!Walkable(cell)) {
      colour = Color{1, 0, 0, 1};
    } else if ((cell & kTerrainHandOver) != 0) {
      colour = Color{0, 0, 1, 1};
    } else {
      // Slope and class cost reach 131072 each, so the costliest walkable cell comes out black,
      // and a flat one of class 8 or more white.
      const f32 g = 1.0f - f32(TerrainSlopeCost(cell) + modifier.GetClassCost(ClassOf(cell))) / 262144.0f;
      colour = Color{g, g, g, 1};
    }
    pixels[y * (pitch / 4) + x] = Color::ToARGB(colour);
  }
}

u32 TerrainGraph::SlopeClassOf(f32 normalY) {
  constexpr f32 kCos45 = 0.70710678f;
  // The negated comparison also sends a NaN to class 4.
  if (!(normalY >= kCos45)) return 4;
  const f32 degrees = std::acos(std::fmin(normalY, 1.0f)) * 57.29577951308232f;
  const f32 share = degrees / 45.0f;
  // Squaring keeps gentle slopes in the low classes: 30 degrees gives 4 * 0.444 = 1.78, class 1,
  // and 40 degrees gives 3.16, class 3. The minimum catches 45 degrees, which would give 4.
  return std::min(3u, u32(4.0f * share * share));
}

// Of the old bytes only class 31 survives; class 30, slopes and hand-over flags are dropped. The
// origin must be set before, as the water test compares world heights.
void TerrainGraph::BuildCells(f32 waterHeight) {
  bool stored[kTerrainGraphCells];
  for (u32 i = 0; i < kTerrainGraphCells; ++i) {
    stored[i] = ClassOf(m_cells[i]) == kTerrainStoredBlocked;
    m_cells[i] = 29;
  }
  for (u32 i = 0; i < kTerrainGraphCells; ++i)
    if (stored[i]) m_cells[i] = u8(kTerrainStoredBlocked);
  for (u32 node = 0; node < kTerrainGraphCells; ++node) {
    const u32 column = m_columnOffset + TerrainColumnOf(node), row = m_rowOffset + TerrainRowOf(node);
    if (m_heightfield != nullptr &&
        (u64(column) + 1 >= m_heightfield->GetColumns() || u64(row) + 1 >= m_heightfield->GetRows())) {
      // Cells on or past the heightfield's last column or row are blocked before its slope or
      // height is asked for.
      BlockCell(node);
      continue;
    }
    const f32 normalY = m_heightfield != nullptr ? m_heightfield->GetCellSlopeCosine(s32(column), s32(row)) : 1.0f;
    const u32 slope = SlopeClassOf(normalY);
    if (slope > 3)
      BlockCell(node);
    else
      m_cells[node] = u8((m_cells[node] & ~kTerrainSlopeMask) | (slope << 5));
    if (waterHeight > m_origin.y + CellHeight(node)) BlockCell(node);
  }
  m_walkableCount = -1;
}

// Carries the distance to one blocked cell outward, lowering each cell it passes. A walk along z
// runs straight, one along x also sends out both z directions at each cell. Every step leads away
// from the blocked cell, so t never shrinks and the walk ends by t = 30, as no walkable class
// exceeds 29. Though const, it writes cell bytes, also those of neighbouring patches.
void TerrainGraph::Walk(const TerrainGraph* graph, s32 column, s32 row, s32 blockedColumn, s32 blockedRow,
                        u32 direction, const Array<const TerrainGraph*>* filter) const {
  for (;;) {
    if (!TerrainInside(column, row)) {
      const TerrainGraph* next = nullptr;
      u32 cell = 0;
      if (!graph->GetCellAcrossBorder(column, row, &next, &cell)) return;
      if (filter != nullptr && filter->Find(next) < 0) return;
      const s32 nextColumn = s32(TerrainColumnOf(cell)), nextRow = s32(TerrainRowOf(cell));
      // Moves the blocked cell into the next patch's coordinates so that the difference stays:
      // when column 32 becomes 0, a blocked column of 30 becomes -2, still 32 columns' shift and
      // two cells away.
      blockedColumn += nextColumn - column;
      blockedRow += nextRow - row;
      column = nextColumn;
      row = nextRow;
      graph = next;
    }
    const s32 dx = std::max(std::abs(column - blockedColumn) - 1, 0);
    const s32 dz = std::max(std::abs(row - blockedRow) - 1, 0);
    // Counts the whole cells in between: offsets of 4 and 5 leave gaps of 3 and 4, so the class is
    // 5. A direct neighbour gets 0.
    const u32 t = u32(std::floor(std::sqrt(f64(dx * dx + dz * dz))));
    u8& cell = graph->m_cells[row * 32 + column];
    // A cell already nearer to another blocked cell stops the walk, an equal class does not.
    // Hand-over cells keep their class and end the walk too.
    if (t >= 32 || (cell & kTerrainHandOver) != 0 || !Walkable(cell) || ClassOf(cell) < t) return;
    cell = u8((cell & ~kTerrainClassMask) | t);
    if (direction == 0 || direction == 2) {
      column += kTerrainStepDirections[direction][0];
      row += kTerrainStepDirections[direction][1];
      continue;
    }
    // A walk along x branches: on along x and out along both z directions.
    for (u32 turn : {(direction + 3) % 4, direction, (direction + 1) % 4})
      Walk(graph, column + kTerrainStepDirections[turn][0], row + kTerrainStepDirections[turn][1], blockedColumn, blockedRow, turn,
           filter);
    return;
  }
}

// Classes only go down here, so walkable cells must be back at 29 first, through BuildCells or
// ResetClearance; otherwise low classes around a cell no longer blocked would remain.
void TerrainGraph::ComputeClearance(const Array<const TerrainGraph*>* filter) {
  for (u32 node = 0; node < kTerrainGraphCells; ++node) {
    if (Walkable(m_cells[node])) continue;
    const s32 column = s32(TerrainColumnOf(node)), row = s32(TerrainRowOf(node));
    for (u32 direction = 0; direction < 4; ++direction)
      Walk(this, column + kTerrainStepDirections[direction][0], row + kTerrainStepDirections[direction][1], column, row, direction,
           filter);
  }
}

void TerrainGraph::ResetClearance() {
  for (u32 i = 0; i < kTerrainGraphCells; ++i) {
    u8& cell = m_cells[i];
    if (Walkable(cell) && (cell & kTerrainHandOver) == 0) cell = u8((cell & ~kTerrainClassMask) | 29);
  }
}

u32 TerrainGraph::CountWalkableNeighbours(u32 node) const {
  u32 count = 0;
  for (u32 edge = 0; edge < 4; ++edge)
    if (HasEdge(node, edge) && Walkable(m_cells[GetNeighbour(node, edge)])) ++count;
  return count;
}

// Skips the outer ring, as CountWalkableNeighbours does not see across the border. The single pass
// sees its own changes: a one-wide corridor along a row, closed at its low-column end, is blocked
// cell by cell, while one closed at its high end loses just the last cell.
void TerrainGraph::RemoveIsolatedCells() {
  for (u32 row = 1; row + 1 < kTerrainGraphSide; ++row)
    for (u32 column = 1; column + 1 < kTerrainGraphSide; ++column) {
      const u32 node = row * 32 + column;
      if (Walkable(m_cells[node]) && CountWalkableNeighbours(node) < 2) BlockCell(node);
    }
  m_walkableCount = -1;
}

s32 TerrainGraph::CountWalkableCells() {
  s32 count = 0;
  for (u32 i = 0; i < kTerrainGraphCells; ++i)
    if (Walkable(m_cells[i])) ++count;
  m_walkableCount = count;
  return count;
}

const TerrainGraph* TerrainGraph::GetNeighbourPatch(s32 dx, s32 dz) const {
  const Patch* own = GetPatch();
  // Without a patch or tile the border acts as an end: walks stop there, GetWallDistance counts 0
  // and a trace fails.
  if (own == nullptr || own->GetTile() == nullptr) return nullptr;
  const TerrainPatch* terrain = static_cast<const TerrainPatch*>(own);
  const TerrainPatch* next =
      own->GetTile()->FindBlockPatch(s32(terrain->GetColumn()) + dx, s32(terrain->GetRow()) + dz);
  return next != nullptr ? next->GetTerrainGraph() : nullptr;
}

bool TerrainGraph::GetCellAcrossBorder(s32 column, s32 row, const TerrainGraph** graph, u32* node) const {
  // Column -1 leads to the patch at -1 and its column 31, column 32 to the patch at +1 and its
  // column 0. With both coordinates outside, the diagonal patch is asked.
  const s32 dx = column < 0 ? -1 : (column >= 32 ? 1 : 0);
  const s32 dz = row < 0 ? -1 : (row >= 32 ? 1 : 0);
  const TerrainGraph* neighbour = GetNeighbourPatch(dx, dz);
  if (neighbour == nullptr) return false;
  *graph = neighbour;
  *node = u32(((row + 32) % 32) * 32 + (column + 32) % 32);
  return true;
}

const TerrainGraph* TerrainGraph::GraphAt(const vec3& point) const {
  u32 node = 0;
  return FindNode(point, &node) ? this : nullptr;
}

namespace {

// The merge of the inside test from below: the lowest remaining heights of
// `rising` (ascending) and `falling` (descending, read from its back) in
// turn, +1 for a rising one and -1 for a falling one, until one lies above
// 0. Heights within 0.003 of each other drop one of the pair uncounted,
// the falling one first and then alternately. Mirrored (negated and
// swapped), the same merge runs from above.
s32 TerrainInsideCount(const f32* rising, s32 risingCount, const f32* falling, s32 fallingCount) {
  constexpr f32 kTie = 0.003f;
  constexpr f32 kExhausted = 1e9f;
  s32 count = 0, r = 0, f = fallingCount - 1;
  bool dropFalling = true;
  while (r < risingCount || f >= 0) {
    const f32 up = r < risingCount ? rising[r] : kExhausted;
    const f32 down = f >= 0 ? falling[f] : kExhausted;
    if (std::fabs(up - down) < kTie) {
      if (dropFalling)
        --f;
      else
        ++r;
      dropFalling = !dropFalling;
      continue;
    }
    const bool takeUp = up <= down;
    if ((takeUp ? up : down) > 0) break;
    if (takeUp) {
      ++count;
      ++r;
    } else {
      --count;
      --f;
    }
  }
  return count;
}

}  // namespace

// A positive count means that more surfaces were entered than left on the way to height 0, the
// ground point. A body from -2 to 7 gives upward {-2} and downward {7}: +1 for -2, then 7 ends the
// merge, so the point is inside. One from -5 to -2 gives +1 and -1, so outside. Both arrays are
// left sorted.
bool TerrainGraph::IsInsideBody(Array<f32>& upward, Array<f32>& downward) {
  std::sort(upward.begin(), upward.end());
  std::sort(downward.begin(), downward.end(), [](f32 a, f32 b) { return a > b; });
  const s32 upCount = s32(upward.Count()), downCount = s32(downward.Count());
  if (TerrainInsideCount(upward.Data(), upCount, downward.Data(), downCount) > 0) return true;
  // From above: the downward heights rise when negated, the upward ones fall.
  // A ray keeps at most 16 hits: the mirrored lists stay on the stack.
  InlineArray<f32, 16> rising(kMEMTAG_TitleMisc), falling(kMEMTAG_TitleMisc);
  // A lone downward hit at 7 adds nothing from below, but here it becomes -7 and counts +1.
  for (f32 h : downward) rising.PushBack(-h);
  for (f32 h : upward) falling.PushBack(-h);
  return TerrainInsideCount(rising.Data(), downCount, falling.Data(), upCount) > 0;
}

// Casts a ray up through each walkable cell and, unless that blocks it, one down. IsInsideBody
// then judges the collected heights, which finds ground inside a body whose surfaces are too far
// off to block directly. With a null world only the isolated cells are removed.
void TerrainGraph::TestCellsAgainstPhysics(PhysicsWorld* world, Entity* ignored) {
  if (world != nullptr) {
    Array<f32> upward(kMEMTAG_TitleMisc), downward(kMEMTAG_TitleMisc);
    for (u32 node = 0; node < kTerrainGraphCells; ++node) {
      if (!Walkable(m_cells[node])) continue;
      vec3 p;
      GetNodePosition(&p, node);
      const vec3 low = p - vec3(0, kTerrainRayReach, 0), high = p + vec3(0, kTerrainRayReach, 0);
      upward.SetCount(0);
      downward.SetCount(0);
      bool blocked = false;
      {
        KWAllPathingRayHitCollector hits(world);
        hits.CastRay(low, high);
        for (KWAllPathingRayHitCollector::Hit& hit : hits.GetHits()) {
          if (ignored != nullptr && hit.entity.Get() == ignored) continue;
          // A fraction of 0.501953125 gives -512 + 514 = 2, within the blocking range. The
          // downward ray mirrors the formula, so both lists hold heights above the ground point.
          const f32 h = -kTerrainRayReach + hit.fraction * 2.0f * kTerrainRayReach;
          upward.PushBack(h);
          if (-1e-5f < h && h <= kTerrainBlockingHeight) {
            blocked = true;
            break;
          }
        }
      }
      if (!blocked) {
        KWAllPathingRayHitCollector hits(world);
        hits.CastRay(high, low);
        for (KWAllPathingRayHitCollector::Hit& hit : hits.GetHits()) {
          if (ignored != nullptr && hit.entity.Get() == ignored) continue;
          const f32 h = kTerrainRayReach - hit.fraction * 2.0f * kTerrainRayReach;
          downward.PushBack(h);
          if (-1e-5f < h && h < kTerrainBlockingHeight) {
            blocked = true;
            break;
          }
        }
      }
      // A blocked cell may have left its lists incomplete; the short circuit keeps IsInsideBody
      // from reading them.
      if (blocked || IsInsideBody(upward, downward)) BlockCell(node);
    }
  }
  RemoveIsolatedCells();
}

// Follows the line cell by cell, leaving each cell by the border it meets first. When a cell
// refuses the agent or no patch follows, stop becomes that cell's centre; on success it still
// holds start. The cost is meaningful only when the result is true.
bool TerrainGraph::TraceDirectPath(const vec3& start, const vec3& end, Entity* mover, s32* cost, vec3* stop) const {
  *stop = start;
  // No nav-mesh patch lies over the terrain until the path tiles exist.
  const TerrainGraph* graph = GraphAt(start);
  const TerrainGraph* endGraph = GraphAt(end);
  if (graph == nullptr || endGraph == nullptr) return false;
  u32 cell = 0, endCell = 0;
  if (!graph->FindNode(start, &cell)) return false;
  if (!endGraph->FindNode(end, &endCell)) {
    *stop = end;
    return false;
  }
  const NavAgentSettings agent = GetMoverNavigationSettings(mover);
  const TerrainGraphCostModifier modifier(agent.radius, agent.preferredClearance);
  if (graph == endGraph && cell == endCell) {
    const bool ok = modifier.GetCellCost(graph->m_cells[cell], cost);
    if (!ok) *stop = start;
    return ok;
  }

  vec2 d(end.x - start.x, end.z - start.z);
  d = d * (1.0f / d.Length());
  const f32 ax = std::fabs(d.x), az = std::fabs(d.y);
  const u32 edgeX = d.x > 0 ? 1 : 3;
  const u32 edgeZ = d.y > 0 ? 2 : 0;
  // These fractions fit the cells FindNode chose only if m_origin and the world grid origin lie
  // whole units apart.
  const f32 localX = start.x - graph->m_origin.x, localZ = start.z - graph->m_origin.z;
  const f32 fracX = localX - std::floor(localX), fracZ = localZ - std::floor(localZ);
  // The share of the cell already crossed in the direction of travel, so 1 - fx is what remains
  // whichever way the line runs.
  f32 fx = d.x > 0 ? fracX : 1.0f - fracX;
  f32 fz = d.y > 0 ? fracZ : 1.0f - fracZ;
  s32 sum = 0;
  // Each step leaves a cell for good: a line crosses at most this many.
  for (u32 steps = 0; steps < 4 * kTerrainGraphCells; ++steps) {
    if (graph == endGraph && cell == endCell) {
      *cost = sum;
      return true;
    }
    s32 cellCost = 0;
    if (!modifier.GetCellCost(graph->m_cells[cell], &cellCost)) {
      graph->GetNodePosition(stop, cell);
      return false;
    }
    // Tested after the cost, so a hand-over cell must still meet the agent's minimum class before
    // it ends the trace early with the sum so far.
    if ((graph->m_cells[cell] & kTerrainHandOver) != 0) {
      *cost = sum;
      return true;
    }
    // Compares the distances to the two borders; a tie goes to z. With fx 0.25, fz 0.5 and d (0.8,
    // 0.6) they are 0.94 and 0.83, so the step is along z and fx becomes 0.25 + 0.5 * 0.8 / 0.6 =
    // 0.92.
    bool alongX;
    if (az == 0)
      alongX = true;
    else if (ax == 0)
      alongX = false;
    else
      alongX = (1.0f - fx) / ax < (1.0f - fz) / az;
    if (alongX) {
      // The cap keeps the share below 1 despite rounding, so the remaining distance stays
      // positive.
      if (az != 0) fz = std::fmin(fz + (1.0f - fx) * az / ax, 0.99999f);
      fx = 0;
    } else {
      if (ax != 0) fx = std::fmin(fx + (1.0f - fz) * ax / az, 0.99999f);
      fz = 0;
    }
    const u32 edge = alongX ? edgeX : edgeZ;
    if (graph->HasEdge(cell, edge)) {
      // Pays for the cell being left, not the one entered, so the end cell's own cost is not in
      // the sum.
      sum += cellCost + kNavCostUnit;
      cell = graph->GetNeighbour(cell, edge);
      continue;
    }
    const s32 column = s32(TerrainColumnOf(cell)) + kTerrainStepDirections[edge][0];
    const s32 row = s32(TerrainRowOf(cell)) + kTerrainStepDirections[edge][1];
    const TerrainGraph* next = nullptr;
    u32 nextCell = 0;
    if (!graph->GetCellAcrossBorder(column, row, &next, &nextCell)) {
      graph->GetNodePosition(stop, cell);
      return false;
    }
    graph = next;
    cell = nextCell;
  }
  graph->GetNodePosition(stop, cell);
  return false;
}
