/*
 * Builds the sample level's path tiles and waypoint graph as file bytes in memory. For the tiles,
 * WriteSamplePathTiles reads the blocked footprints and nav meshes from a text source and the
 * ground from the heightfields, then writes a bare version of each tile and loads it through the
 * engine's own tile code. The loaded tiles are placed, joined to their neighbours and updated as
 * one region, after which the mesh exits are linked and the tiles written out. These steps work on
 * the world grid and tile table shared by the whole process and must keep their order. The
 * waypoint graph takes a separate, simpler path from a list of named points to bytes.
 */
#include "tools/kwnav/kwnav.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "nav/high_level_graph.h"
#include "nav/nav_mesh_graph.h"
#include "nav/navigation_system_graph.h"
#include "nav/patch.h"
#include "nav/path_tile_data.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "physics/sampled_height_field_shape.h"
#include "resource/names/rs_cache_helper.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/terrain_tile.h"

namespace kwnav {
namespace {

// The source reader, the tile arrays and the world grid all take the level's extent from this
// value.
constexpr int kTileHalf = 2;  // tiles -2 .. 2 along x and z
constexpr int kTileSide = 2 * kTileHalf + 1;
constexpr f32 kTileSize = 64.0f;
constexpr f32 kHeightScale = 200.0f;
constexpr u32 kSamples = 64;  // per tile and axis: 2 x 2 blocks
constexpr u32 kBlocks = kSamples / 32;
// Half a cell in from a tile's low corner, as the terrain tiles place
// their path data.
constexpr f32 kTileCorner = -kTileSize / 2 + 0.5f;
// The stored cell of a footprint, and of ground the region update rebuilds.
constexpr u8 kStoredBlockedCell = u8(kTerrainStoredBlocked);
constexpr u8 kOpenCell = 29;

// A rectangle on the ground in world units; the reader refuses one whose minimum lies above its
// maximum.
struct Footprint {
  f32 minX, minZ, maxX, maxZ;
};

// A mesh as the source text gives it: vertices in world space, triangles and exits as indices into
// them. An exit is the pair of vertices at the ends of an edge, in either order.
struct MeshSource {
  std::string name;
  int column = 0, row = 0;
  std::vector<vec3> vertices;
  std::vector<std::array<u16, 3>> triangles;
  std::vector<std::pair<u16, u16>> exits;
};

struct Sources {
  f32 water = 0;
  std::vector<Footprint> blocked;
  std::vector<MeshSource> meshes;
};

// Returns false so that a caller can report and leave in one statement; a null error pointer drops
// the message.
bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

bool ReadSources(const std::string& path, Sources* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return Fail(error, "cannot read " + path);
  std::string line;
  // Points at the mesh being read, null between meshes. It points into the vector, which is sound
  // because a new mesh can begin only after "end" has set it back to null, so the vector does not
  // grow while it is in use.
  MeshSource* mesh = nullptr;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string word;
    // A '#' starts a comment only at the beginning of a line's first word. The reader takes the
    // words it needs and does not look at what follows them.
    if (!(words >> word) || word[0] == '#') continue;
    bool ok = true;
    if (word == "water") {
      ok = bool(words >> out->water);
    } else if (word == "blocked") {
      Footprint f{};
      ok = bool(words >> f.minX >> f.minZ >> f.maxX >> f.maxZ) && f.minX <= f.maxX && f.minZ <= f.maxZ;
      if (ok) out->blocked.push_back(f);
    } else if (word == "mesh" && mesh == nullptr) {
      out->meshes.emplace_back();
      mesh = &out->meshes.back();
      ok = bool(words >> mesh->name >> mesh->column >> mesh->row) && std::abs(mesh->column) <= kTileHalf &&
           std::abs(mesh->row) <= kTileHalf;
    } else if (word == "vertex" && mesh != nullptr) {
      vec3 v;
      ok = bool(words >> v.x >> v.y >> v.z);
      if (ok) mesh->vertices.push_back(v);
    } else if (word == "triangle" && mesh != nullptr) {
      int a = 0, b = 0, c = 0;
      const int count = int(mesh->vertices.size());
      // Indices are checked against the vertices read so far, so a mesh has to list a triangle's
      // vertices before the triangle.
      ok = bool(words >> a >> b >> c) && a >= 0 && b >= 0 && c >= 0 && a < count && b < count && c < count;
      if (ok) mesh->triangles.push_back({u16(a), u16(b), u16(c)});
    } else if (word == "exit" && mesh != nullptr) {
      int a = 0, b = 0;
      ok = bool(words >> a >> b) && a >= 0 && b >= 0;
      if (ok) mesh->exits.emplace_back(u16(a), u16(b));
    } else if (word == "end" && mesh != nullptr) {
      // A mesh must have at least one triangle by the time it is closed.
      ok = !mesh->triangles.empty();
      mesh = nullptr;
    } else {
      ok = false;
    }
    if (!ok) return Fail(error, path + ":" + std::to_string(number) + ": cannot read \"" + line + "\"");
  }
  if (mesh != nullptr) return Fail(error, path + ": mesh " + mesh->name + " has no end");
  return true;
}

// Rows follow one another, each with its columns in order: tile (-2, -2) is 0, (0, 0) is 12 and
// (2, 2) is 24.
int TileIndex(int column, int row) { return (row + kTileHalf) * kTileSide + column + kTileHalf; }

// The tile's slot in the world grid's table, which is its unique id.
u32 TileUniqueId(int column, int row) { return u32((row + 16) * int(kWorldGridSide) + column + 16); }

// Tile (0, 0) starts at -31.5 on both axes and tile (-2, -2) at -159.5. The height is 0, so
// heights relative to a tile are world heights.
vec3 TileOrigin(int column, int row) {
  return vec3(f32(column) * kTileSize + kTileCorner, 0, f32(row) * kTileSize + kTileCorner);
}

// --- Heightfields -------------------------------------------------------------

struct TileShapes {
  // The three lists share TileIndex and belong together: a heightfield points into its tile's
  // samples, and the shape is built over the heightfield. They get their full size at once so that
  // the entries stay where they are.
  std::vector<Heightfield> heightfields = std::vector<Heightfield>(kTileSide * kTileSide);
  std::vector<std::vector<u16>> samples = std::vector<std::vector<u16>>(kTileSide * kTileSide);
  std::vector<KWSampledHeightFieldShape*> shapes = std::vector<KWSampledHeightFieldShape*>(kTileSide * kTileSide);
  // Runs before the member lists are destroyed, so the shapes go while the samples under them
  // still exist. The raw pointers are owned here, so the struct must not be copied.
  ~TileShapes() {
    for (KWSampledHeightFieldShape* shape : shapes) delete shape;
  }
};

bool ReadHeightfields(const std::string& dataFolder, TileShapes* tiles, std::string* error) {
  for (int column = -kTileHalf; column <= kTileHalf; ++column) {
    for (int row = -kTileHalf; row <= kTileHalf; ++row) {
      char name[96];
      std::snprintf(name, sizeof name, "/Worlds/LV_Suburbs/Tiles/Tile_%d_%d.Htfld", column, row);
      std::ifstream in(dataFolder + name, std::ios::binary);
      // A missing file simply gives no bytes and is caught by the size check below.
      std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const int at = TileIndex(column, row);
      if (bytes.size() < kHeightfieldSideBytes) return Fail(error, std::string("cannot read ") + dataFolder + name);
      // The side is stored low byte first, as are the samples after it. For 64 samples a side,
      // exactly 64 * 64 * 2 = 8192 bytes have to follow.
      const u32 side = u32(bytes[0]) | (u32(bytes[1]) << 8);
      if (side != kSamples || bytes.size() != kHeightfieldSideBytes + size_t(side) * side * 2)
        return Fail(error, std::string(name + 1) + " is not a heightfield of 64 x 64 samples");
      std::vector<u16>& samples = tiles->samples[at];
      samples.resize(size_t(side) * side);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = u16(bytes[kHeightfieldSideBytes + 2 * i] | (bytes[kHeightfieldSideBytes + 2 * i + 1] << 8));
      Heightfield& heightfield = tiles->heightfields[at];
      // Points into the tile's own buffer, which must not be resized from here on.
      heightfield.samples = samples.data();
      heightfield.side = u16(side);
      tiles->shapes[at] =
          TerrainTile::BuildHeightfieldShape(&heightfield, vec3(kTileSize, kHeightScale, kTileSize));
      if (tiles->shapes[at] == nullptr) return Fail(error, std::string("no shape over ") + (name + 1));
    }
  }
  // Stitched as the tile manager stitches them, so that the cells along a
  // tile's far borders see the neighbour's first samples.
  for (int column = -kTileHalf; column <= kTileHalf; ++column) {
    // A second pass, because a tile's neighbours to the east and south have to be built before it
    // can be joined to them. Tiles on the level's outer edge are left without a neighbour on that
    // side.
    for (int row = -kTileHalf; row <= kTileHalf; ++row) {
      KWSampledHeightFieldShape* shape = tiles->shapes[TileIndex(column, row)];
      if (column < kTileHalf) shape->SetEastNeighbor(tiles->shapes[TileIndex(column + 1, row)]);
      if (row < kTileHalf) shape->SetSouthNeighbor(tiles->shapes[TileIndex(column, row + 1)]);
      if (column < kTileHalf && row < kTileHalf)
        shape->SetSouthEastNeighbor(tiles->shapes[TileIndex(column + 1, row + 1)]);
    }
  }
  return true;
}

// --- Nav meshes ----------------------------------------------------------------

f32 SegmentDistanceXZ(const vec2& p, const vec2& a, const vec2& b) {
  const vec2 ab = b - a;
  const f32 length = ab.LengthSquared();
  // The length here is squared, so t is the fraction of the segment at which the point projects. A
  // segment of no length uses its first end.
  f32 t = length > 0 ? vec2::Dot(p - a, ab) / length : 0;
  // Limiting t to the segment makes points past an end measure to that end. For p (5, 4) and a
  // segment from (0, 0) to (2, 0), t is 2.5, cut to 1, and the distance is that to (2, 0), which
  // is 5.
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return (a + ab * t - p).Length();
}

// Neighbours through shared edges, exits and walls on the border, each
// triangle's distance to the walls, and the lookup grid of 4-unit cells.
NavMeshGraphContents BuildMeshContents(const MeshSource& source, const vec3& localOrigin) {
  NavMeshGraphContents c;
  c.localOrigin = localOrigin;
  c.name = source.name.c_str();
  // The source vertices are in world space and are stored relative to the mesh's own origin, which
  // is its tile's origin plus the local one.
  const vec3 base = TileOrigin(source.column, source.row) + localOrigin;
  for (const vec3& v : source.vertices) c.vertices.PushBack(v - base);
  const u32 count = u32(source.triangles.size());
  auto xz = [&](u16 v) { return vec2(c.vertices[v].x, c.vertices[v].z); };
  auto centroid = [&](u32 t) {
    const auto& tri = source.triangles[t];
    return (c.vertices[tri[0]] + c.vertices[tri[1]] + c.vertices[tri[2]]) * (1.0f / 3.0f);
  };
  // Neighbouring triangles usually walk a shared edge in opposite directions, so both orders count
  // as the same edge.
  auto sameEdge = [](u16 a, u16 b, u16 p, u16 q) { return (a == p && b == q) || (a == q && b == p); };
  std::vector<std::pair<u16, u16>> walls;
  for (u32 t = 0; t < count; ++t) {
    NavMeshTriangle tri;
    for (u32 k = 0; k < 3; ++k) tri.vertices[k] = source.triangles[t][k];
    for (u32 k = 0; k < 3; ++k) {
      const u16 a = tri.vertices[k], b = tri.vertices[(k + 1) % 3];
      NavMeshEdge& edge = tri.edges[k];
      edge.width = (xz(b) - xz(a)).Length();
      // 0xffff means no neighbour yet, and the search ends at the first other triangle that shares
      // the edge. Edges are matched by vertex index, so two vertices at the same place do not join
      // their triangles.
      for (u32 o = 0; o < count && edge.neighbour == 0xffff; ++o) {
        if (o == t) continue;
        const auto& other = source.triangles[o];
        for (u32 j = 0; j < 3; ++j)
          if (sameEdge(a, b, other[j], other[(j + 1) % 3])) edge.neighbour = u16(o);
      }
      if (edge.neighbour != 0xffff) {
        // The distance between the two centres in fixed point, 16384 to the unit: centres 2 units
        // apart cost 32768.
        edge.cost = s32((centroid(edge.neighbour) - centroid(t)).Length() * 16384.0f);
        continue;
      }
      bool exit = false;
      // Only border edges get this far, so an exit named on an edge between two triangles has no
      // effect.
      for (const auto& e : source.exits) exit = exit || sameEdge(a, b, e.first, e.second);
      edge.exit = exit ? 1 : 0;
      if (!exit) walls.emplace_back(a, b);
    }
    c.triangles.PushBack(tri);
  }
  // A wall is packed into one number, first vertex in the low half and second in the high half:
  // (3, 5) becomes 3 + 5 * 65536 = 327683.
  for (const auto& wall : walls) c.walls.PushBack(u32(wall.first) | (u32(wall.second) << 16));
  // The mesh is small: every triangle keeps every wall.
  for (u32 t = 0; t < count; ++t) {
    NavMeshTriangle& tri = c.triangles[t];
    // The lists lie one after another in a common array. With 6 walls, the third triangle's list
    // begins at 12.
    tri.firstWall = c.wallIndices.Count();
    tri.wallCount = u32(walls.size());
    for (u32 w = 0; w < walls.size(); ++w) c.wallIndices.PushBack(u16(w));
    f32 guaranteed = FLT_MAX;
    f32 atCentre = FLT_MAX;
    const vec3 middle = centroid(t);
    for (const auto& wall : walls) {
      for (u32 k = 0; k < 3; ++k)
        guaranteed = std::fmin(guaranteed, SegmentDistanceXZ(xz(tri.vertices[k]), xz(wall.first), xz(wall.second)));
      atCentre = std::fmin(atCentre, SegmentDistanceXZ(vec2(middle.x, middle.z), xz(wall.first), xz(wall.second)));
    }
    // The guaranteed value is the smallest distance from a corner to a wall, so it is 0 for a
    // triangle with a corner on a wall, while the other is measured from the centre. A mesh
    // without walls gets a fixed 8, as the minimum would otherwise stay at FLT_MAX.
    tri.guaranteedClearance = walls.empty() ? 8.0f : guaranteed;
    tri.clearance = walls.empty() ? 8.0f : atCentre;
  }
  vec3 low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const vec3& v : c.vertices) {
    low = vec3(std::fmin(low.x, v.x), std::fmin(low.y, v.y), std::fmin(low.z, v.z));
    high = vec3(std::fmax(high.x, v.x), std::fmax(high.y, v.y), std::fmax(high.z, v.z));
  }
  // Points stand up to a unit below the surface and a little above it.
  c.boundsMin = vec3(low.x, low.y - 1.0f, low.z);
  c.boundsMax = vec3(high.x, high.y + 2.0f, high.z);
  c.cellSize = 4.0f;
  // The extra cell takes in points on the far border. A mesh 8 units wide fills two cells, but a
  // point at exactly 8 falls into the third.
  c.gridWidth = s32(std::ceil((high.x - low.x) / c.cellSize)) + 1;
  c.gridHeight = s32(std::ceil((high.z - low.z) / c.cellSize)) + 1;
  for (s32 gz = 0; gz < c.gridHeight; ++gz) {
    for (s32 gx = 0; gx < c.gridWidth; ++gx) {
      const f32 x0 = low.x + f32(gx) * c.cellSize, z0 = low.z + f32(gz) * c.cellSize;
      const f32 x1 = x0 + c.cellSize, z1 = z0 + c.cellSize;
      // A grid entry is the place in the candidate list where the cell's own list starts. That
      // list is a count followed by triangle numbers: triangles 1 and 4 are stored as 2, 1, 4.
      c.grid.PushBack(u16(c.candidates.Count()));
      const u32 countAt = c.candidates.Count();
      // Holds the place of the count, which is raised as triangles are added. It is reached by
      // index because the array may move while it grows.
      c.candidates.PushBack(0);
      for (u32 t = 0; t < count; ++t) {
        const NavMeshTriangle& tri = c.triangles[t];
        f32 tx0 = FLT_MAX, tz0 = FLT_MAX, tx1 = -FLT_MAX, tz1 = -FLT_MAX;
        for (u16 v : tri.vertices) {
          tx0 = std::fmin(tx0, c.vertices[v].x), tz0 = std::fmin(tz0, c.vertices[v].z);
          tx1 = std::fmax(tx1, c.vertices[v].x), tz1 = std::fmax(tz1, c.vertices[v].z);
        }
        // Compares bounding boxes only, and touching counts as overlap. A cell may therefore list
        // a triangle that does not reach it, but it does not miss one that does.
        if (tx1 < x0 || tx0 > x1 || tz1 < z0 || tz0 > z1) continue;
        c.candidates.PushBack(u16(t));
        ++c.candidates[countAt];
      }
    }
  }
  return c;
}

// --- Tiles -----------------------------------------------------------------------

// The bytes a tile starts from: every block (footprint cells stored
// blocked, the rest open), the tile's meshes, no entrances.
std::vector<u8> SourceTileBytes(int column, int row, const Sources& sources) {
  // The fields must come in the order in which PathTileManager::Load reads them back in
  // WriteSamplePathTiles.
  Array<u8> bytes{kMEMTAG_HLG};
  ArrayWriter writer(bytes);
  // The stream is not big-endian; the reader that loads these bytes and the writer of the finished
  // tile use the same setting.
  EndianStream out(writer, false);
  const u32 id = TileUniqueId(column, row);
  out.WriteU32(kPathTileHeaderTag);
  out.WriteU32(kPathTileMarker);
  out.WriteU32(id);
  out.WriteU32(u32(column));
  out.WriteU32(u32(row));
  out.WriteU32(0);
  for (int i = 0; i < 3; ++i) out.WriteF32(-1.0f);
  out.WriteU32(kSamples);
  out.WriteU32(kSamples);
  // Eleven values of 4 bytes stand before the two references, the same 44 bytes that
  // NameHeightfield skips in the finished tile.
  out.WriteString(nullptr);
  out.WriteString(nullptr);
  out.WriteU32(kPathTileBlocksTag);
  out.WriteU32(kBlocks * kBlocks);
  const vec3 origin = TileOrigin(column, row);
  for (u32 bz = 0; bz < kBlocks; ++bz) {
    for (u32 bx = 0; bx < kBlocks; ++bx) {
      out.WriteU32(bx);
      out.WriteU32(bz);
      u8 cells[kTerrainGraphCells];
      for (u32 z = 0; z < 32; ++z) {
        for (u32 x = 0; x < 32; ++x) {
          // The cell's square in the world: blocked when a footprint
          // covers any of it.
          const f32 x0 = origin.x + f32(32 * bx + x), z0 = origin.z + f32(32 * bz + z);
          // The comparisons are strict, so a footprint that only touches a cell leaves it open. In
          // tile (0, 0), the first cell of the second block covers x from 0.5 to 1.5, and a
          // footprint starting at 1.5 does not block it.
          bool blocked = false;
          for (const Footprint& f : sources.blocked)
            blocked = blocked || (x0 < f.maxX && x0 + 1 > f.minX && z0 < f.maxZ && z0 + 1 > f.minZ);
          cells[z * 32 + x] = blocked ? kStoredBlockedCell : kOpenCell;
        }
      }
      out.Transfer(cells, kTerrainGraphCells);
    }
  }
  std::vector<const MeshSource*> meshes;
  // The order found here also decides each mesh's slot in the high-level part below.
  for (const MeshSource& mesh : sources.meshes)
    if (mesh.column == column && mesh.row == row) meshes.push_back(&mesh);
  out.WriteU32(u32(meshes.size()));
  for (const MeshSource* mesh : meshes) {
    // The mesh's origin: its lowest corner, relative to the tile.
    vec3 low(FLT_MAX, 0, FLT_MAX);
    for (const vec3& v : mesh->vertices) low = vec3(std::fmin(low.x, v.x), 0, std::fmin(low.z, v.z));
    NavMeshGraph graph;
    // Adding the tile's origin back in BuildMeshContents gives the lowest corner again, so the
    // stored vertices start at 0 in x and z and keep their world heights.
    graph.Build(BuildMeshContents(*mesh, low - origin));
    graph.Write(out);
  }
  out.WriteU32(kPathTileHighLevelTag);
  out.WriteU32(0);
  // The tile's slots hold its four terrain blocks first, 0 to 3, and its meshes from 4 on.
  for (u32 slot = 0; slot < kBlocks * kBlocks; ++slot) {
    out.WriteU32(NavHandle(id, slot));
    out.WriteU32(0);  // entrances
    out.WriteU32(0);  // covering meshes
  }
  for (u32 i = 0; i < meshes.size(); ++i) {
    out.WriteU32(NavHandle(id, kBlocks * kBlocks + i));
    out.WriteU32(0);
  }
  for (size_t i = 0; i < kBlocks * kBlocks + meshes.size(); ++i) out.WriteU32(0);  // tables of no entrances
  out.WriteU32(kPathTileEndTag);
  return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Count());
}

// The terrain blocks under a mesh list it as covering them.
void AddCoveringMeshes(const std::vector<PathTileData*>& tiles) {
  for (PathTileData* owner : tiles) {
    TileNavData& holder = *owner->navData;
    for (u32 i = 0; i < holder.navMeshPatchCount; ++i) {
      const NavMeshPatch& mesh = holder.navMeshPatches[i];
      const vec4 box = mesh.GetBounds();
      // All tiles are searched, not just the owner, because a mesh may reach across its tile's
      // border.
      for (PathTileData* data : tiles) {
        TileNavData& tile = *data->navData;
        for (u32 k = 0; k < tile.terrainPatchCount; ++k) {
          TerrainPatch& patch = tile.terrainPatches[k];
          const vec3& at = patch.GetTerrainGraph()->GetOrigin();
          // The box holds the lowest x and z, then the highest x and z. A block is 32 units
          // square, and one that merely touches the box is counted as covered.
          if (at.x + 32 < box.x || box.z < at.x || at.z + 32 < box.y || box.w < at.z) continue;
          patch.GetCoveringNavMeshes().PushBack(mesh.GetId());
        }
      }
    }
  }
}

// Each exit of a mesh is a portal between the mesh and the ground just
// beyond it: an entrance on either side of it, each linked to the other
// patch, so that routes can step onto the mesh and off it again. The side
// code is odd: the border-link rebuild of a region update, which removes
// and remakes the four border sides of a block, leaves these alone.
constexpr u32 kMeshExitSide = 1;

bool LinkMeshExits(const std::vector<PathTileData*>& tiles, std::string* error) {
  // The far sides are left out, so a point on a border belongs to one tile: x = 32.5 is in column
  // 1 and not in column 0. A point outside the level gives null.
  auto tileAt = [&](f32 x, f32 z) -> TileNavData* {
    for (PathTileData* data : tiles) {
      TileNavData& tile = *data->navData;
      const vec3& o = tile.worldOrigin;
      if (x >= o.x && x < o.x + kTileSize && z >= o.z && z < o.z + kTileSize) return &tile;
    }
    return nullptr;
  };
  auto addExit = [](Patch& own, u32 node, u32 far, const vec3& start, const vec3& end) {
    EntranceNode* entrance = own.AddEntrance(node);
    // An entrance may be refused, or may get an index from kEntranceStartIndex upwards; both are
    // reported as a failure to link.
    if (entrance == nullptr || entrance->index >= kEntranceStartIndex) return false;
    EntranceLink* link = own.GetTile()->FindLink(entrance->handle);
    if (link == nullptr) return false;
    const vec3& origin = own.GetTile()->worldOrigin;
    // The ends of the portal are stored relative to the tile of the patch that owns the link, so
    // the two sides of one exit hold different numbers when they lie in different tiles.
    link->Init(*entrance, &own, kMeshExitSide, far, start - origin, end - origin);
    return true;
  };
  for (PathTileData* data : tiles) {
    TileNavData& tile = *data->navData;
    for (u32 i = 0; i < tile.navMeshPatchCount; ++i) {
      NavMeshPatch& mesh = tile.navMeshPatches[i];
      const NavMeshGraph* graph = static_cast<const NavMeshGraph*>(mesh.GetGraph());
      const vec3& at = graph->GetOrigin();
      std::vector<TerrainPatch*> touched;
      for (u32 t = 0; t < graph->GetNodeCount(); ++t) {
        const NavMeshTriangle& triangle = graph->GetTriangle(t);
        vec3 corners[3];
        for (u32 k = 0; k < 3; ++k) corners[k] = graph->GetVertices()[triangle.vertices[k]] + at;
        const vec3 centre = (corners[0] + corners[1] + corners[2]) * (1.0f / 3.0f);
        for (u32 j = 0; j < 3; ++j) {
          if (triangle.edges[j].exit != 1) continue;
          const vec3 start = corners[j], end = corners[(j + 1) % 3];
          // Half a cell beyond the edge's middle, away from the triangle.
          const vec3 middle = (start + end) * 0.5f;
          // The edge turned by a quarter in the ground plane. Whether it points in or out depends
          // on the triangle's winding, which is settled below against the centre.
          vec2 outward(end.z - start.z, start.x - end.x);
          // An edge with no length seen from above has no direction to leave by and is passed
          // over.
          if (outward.LengthSquared() <= 0) continue;
          outward = outward * (1.0f / outward.Length());
          // For an edge from (0, 0) to (4, 0) with the centre at (2, 1), the turned edge is (0,
          // -1). It already points away from the centre, so it is kept, and the point beyond
          // becomes (2, -0.5).
          if (outward.x * (middle.x - centre.x) + outward.y * (middle.z - centre.z) < 0) outward = outward * -1.0f;
          const vec3 beyond(middle.x + 0.5f * outward.x, middle.y, middle.z + 0.5f * outward.y);
          // The ground beyond an exit may belong to a neighbouring tile, so it is looked up across
          // the level instead of in the mesh's own tile.
          TileNavData* ground = tileAt(beyond.x, beyond.z);
          TerrainPatch* patch = ground != nullptr ? ground->PatchAtPoint(beyond) : nullptr;
          u32 cell = 0;
          if (patch == nullptr || !patch->GetTerrainGraph()->FindNodeAtXZ(beyond.x, beyond.z, &cell))
            return Fail(error, std::string("an exit of the mesh ") + graph->GetName().CStr() + " leads to no ground");
          if (!addExit(mesh, t, patch->GetId(), start, end) || !addExit(*patch, cell, mesh.GetId(), start, end))
            return Fail(error, std::string("an exit of the mesh ") + graph->GetName().CStr() + " cannot be linked");
          touched.push_back(patch);
        }
      }
      // The cost tables are computed once the mesh's exits are all in place, for the mesh and for
      // the ground patches that received an entrance. A patch with several exits is listed, and
      // computed, more than once.
      mesh.ComputeCostTable();
      for (TerrainPatch* patch : touched) patch->ComputeCostTable();
    }
  }
  return true;
}

// The written tile with the heightfield named: the writer spells
// references through the running resource table, which this tool does not
// start, so the name goes into the bytes here (the two references follow
// the 44 bytes of the header, both written empty).
bool NameHeightfield(std::vector<u8>& bytes, const std::string& name) {
  constexpr size_t kReferences = 44;
  if (bytes.size() < kReferences + 8) return false;
  // Both references have to be empty, 4 zero bytes each. Anything else means the layout is not the
  // one expected, and the bytes are left untouched.
  for (size_t i = kReferences; i < kReferences + 8; ++i)
    if (bytes[i] != 0) return false;
  Array<u8> counted{kMEMTAG_HLG};
  ArrayWriter writer(counted);
  EndianStream out(writer, false);
  out.WriteString(name.c_str());
  // The first reference stays empty; the second is taken out and the encoded name put in its
  // place, which moves all later bytes back.
  bytes.erase(bytes.begin() + kReferences + 4, bytes.begin() + kReferences + 8);
  bytes.insert(bytes.begin() + kReferences + 4, counted.Data(), counted.Data() + counted.Count());
  return true;
}

}  // namespace

std::pair<float, float> SampleTileOrigin(int column, int row) {
  const vec3 origin = TileOrigin(column, row);
  return {origin.x, origin.z};
}

std::string SamplePathTileName(int column, int row) {
  char name[96];
  std::snprintf(name, sizeof name, "Worlds/LV_Suburbs/Tiles/Tile_%d_%d", column, row);
  return name;
}

// Finished tiles are added to the list as they are made, so after a failure it may already hold
// some; callers should go by the returned value.
bool WriteSamplePathTiles(const std::string& dataFolder, std::vector<NavFile>* out, std::string* error) {
  Sources sources;
  if (!ReadSources(dataFolder + "/NavSources/LV_Suburbs.nav", &sources, error)) return false;
  // Declared before the tiles are loaded and destroyed after they are released, because the
  // terrain graphs are given pointers to these shapes.
  TileShapes shapes;
  if (!ReadHeightfields(dataFolder, &shapes, error)) return false;

  // The level's grid: 5 x 5 tiles of 64 around the origin.
  const vec3 gridOrigin = TileOrigin(-kTileHalf, -kTileHalf);
  if (!SetWorldGrid(vec3(kTileSize, 0, kTileSize), gridOrigin, -kTileHalf, kTileHalf, -kTileHalf, kTileHalf))
    return Fail(error, "the level's tiles do not fit the world grid");
  SetWorldGridWaterHeight(sources.water);

  std::vector<PathTileData*> tiles(kTileSide * kTileSide, nullptr);
  // Works in three passes: the tiles leave the shared table, then all are detached, and only then
  // are they destroyed, so none goes away while another is still attached. It also serves a
  // half-finished load, where some entries are null.
  auto release = [&]() {
    for (int column = -kTileHalf; column <= kTileHalf; ++column)
      for (int row = -kTileHalf; row <= kTileHalf; ++row) HighLevelGraph::SetTileNavData(TileUniqueId(column, row), nullptr);
    for (PathTileData*& data : tiles) {
      if (data != nullptr && data->navData != nullptr) data->navData->Detach();
    }
    for (PathTileData*& data : tiles) PathTileManager::Destroy(data);
  };
  bool ok = true;
  for (int column = -kTileHalf; ok && column <= kTileHalf; ++column) {
    for (int row = -kTileHalf; ok && row <= kTileHalf; ++row) {
      const std::vector<u8> bytes = SourceTileBytes(column, row, sources);
      MemReader reader(bytes.data(), s32(bytes.size()));
      EndianStream in(reader, false);
      RsCacheHelper loader(-16);
      PathTileData* data = PathTileManager::Load(in, loader);
      // Stored before it is checked, so that release also reaches a tile that loaded without its
      // nav data.
      tiles[TileIndex(column, row)] = data;
      if (data == nullptr || data->navData == nullptr) {
        ok = Fail(error, "the tile " + SamplePathTileName(column, row) + " does not load");
        break;
      }
      TileNavData& tile = *data->navData;
      // Besides its world origin, the tile gets its offset from the grid's low corner in whole
      // units: tile (0, 1) lies at 128, 192.
      tile.Place(TileOrigin(column, row), (column + kTileHalf) * s32(kTileSize), (row + kTileHalf) * s32(kTileSize));
      for (u32 k = 0; k < tile.terrainPatchCount; ++k)
        tile.terrainGraphs[k].SetHeightfield(shapes.shapes[TileIndex(column, row)]);
      HighLevelGraph::SetTileNavData(tile.uniqueId, &tile);
    }
  }
  if (!ok) {
    release();
    return false;
  }
  // Neighbours both ways, then attached, as the tile manager does.
  for (int column = -kTileHalf; column <= kTileHalf; ++column) {
    for (int row = -kTileHalf; row <= kTileHalf; ++row) {
      TileNavData& tile = *tiles[TileIndex(column, row)]->navData;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) {
          // A negative slot means that the offset has no place in the neighbour table. The links
          // need all tiles loaded, which is why this is a loop of its own.
          const s32 slot = TileNavData::NeighbourSlot(dx, dz);
          if (slot < 0 || std::abs(column + dx) > kTileHalf || std::abs(row + dz) > kTileHalf) continue;
          tile.neighbours[slot] = tiles[TileIndex(column + dx, row + dz)]->navData;
        }
      tile.Attach();
    }
  }
  AddCoveringMeshes(tiles);
  // One region over the whole level: cells, clearances, links, tables.
  const vec4 everything(gridOrigin.x, gridOrigin.z, gridOrigin.x + kTileSide * kTileSize,
                        gridOrigin.z + kTileSide * kTileSize);
  // The region spans 5 * 64 = 320 units on each axis, from -159.5 to 160.5. The update comes after
  // the tiles are attached and know their covering meshes, and before the exits are linked.
  for (PathTileData* data : tiles) data->navData->UpdatePathRegions(&everything, 1);
  ok = LinkMeshExits(tiles, error);

  for (int column = -kTileHalf; ok && column <= kTileHalf; ++column) {
    for (int row = -kTileHalf; ok && row <= kTileHalf; ++row) {
      Array<u8> bytes{kMEMTAG_HLG};
      ArrayWriter writer(bytes);
      EndianStream stream(writer, false);
      RsCacheHelper references(-16);
      PathTileData& data = *tiles[TileIndex(column, row)];
      NavFile file{SamplePathTileName(column, row) + ".PthTd", {}};
      ok = data.WriteBinary(stream, references);
      file.bytes.assign(bytes.Data(), bytes.Data() + bytes.Count());
      // The name is put in only if the tile was written, since the replacement depends on the
      // layout of a complete header.
      ok = ok && NameHeightfield(file.bytes, SamplePathTileName(column, row));
      if (!ok) Fail(error, "the tile " + SamplePathTileName(column, row) + " cannot be written");
      out->push_back(std::move(file));
    }
  }
  // Reached on success and on failure alike, so the shared tile table is cleared of these tiles
  // before the shapes under them are deleted.
  release();
  return ok;
}

const char* const kSampleWaypointGraphName = "Worlds/LV_Suburbs/LV_Suburbs";

std::string SampleWaypointGraphPath() { return std::string(kSampleWaypointGraphName) + ".NavGr"; }

// The chains are filled before Finalize, and the junctions are resolved after it, since they look
// waypoints up by id.
void BuildWaypointGraph(const WaypointGraphSource& source, NavigationSystemGraph* out) {
  out->chains.SetCount(u32(source.chains.size()));
  for (u32 c = 0; c < source.chains.size(); ++c) {
    Array<NavWaypoint>& chain = out->chains[c];
    chain.SetCount(u32(source.chains[c].size()));
    for (u32 i = 0; i < chain.Count(); ++i) {
      const WaypointSource& point = source.chains[c][i];
      chain[i].name = Name::Intern(point.name.c_str());
      chain[i].position = vec3(point.x, point.y, point.z);
    }
  }
  out->Finalize();
  out->junctions.SetCount(u32(source.junctions.size()));
  for (u32 j = 0; j < source.junctions.size(); ++j) {
    for (const auto& [chain, index] : source.junctions[j]) {
      NavWaypoint* point = out->Find(NavigationSystemGraph::MakeId(chain, index));
      // A junction entry that names no existing waypoint is skipped, so a junction can end up with
      // fewer points than its source lists.
      if (point == nullptr) continue;
      // A waypoint holds one junction number. If the source puts it in two junctions, it keeps the
      // later number but is listed in both.
      point->junction = s32(j);
      out->junctions[j].PushBack(point->id);
    }
  }
}

// Only the byte order of the output depends on the flag; the graph is built the same way for both.
std::vector<unsigned char> WaypointGraphBytes(const WaypointGraphSource& source, bool bigEndian) {
  NavigationSystemGraph graph;
  BuildWaypointGraph(source, &graph);
  Array<u8> bytes{kMEMTAG_Container};
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  graph.Write(out);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

WaypointGraphSource SampleWaypointGraph() {
  WaypointGraphSource graph;
  // Along the front of the houses, west to east; the third waypoint
  // stands by the lamp.
  graph.chains.push_back({{"StreetWest", -4, 0, 4},
                          {"FirstHouse", 8, 0, 4},
                          {"Lamp", 20, 0, 4},
                          {"ThirdHouse", 32, 0, 4},
                          {"StreetEast", 52, 0, 4}});
  // From the lamp south past the fountain to the far end of the lane.
  graph.chains.push_back({{"LampCorner", 20, 0, 2},
                          {"Fountain", 28, 0, -2},
                          {"Lane", 30, 0, -10},
                          {"FarEnd", 40, 0, -20}});
  // Pairs of chain and position, both counted from 0: the lamp at (20, 0, 4) meets the start of
  // the second chain at (20, 0, 2). A waypoint inserted ahead of the lamp would shift its
  // position, and this pair would have to follow.
  graph.junctions.push_back({{0, 2}, {1, 0}});
  return graph;
}

}  // namespace kwnav
