// PathTileData: the walkable data of one world tile ("PathTileData",
// extension "PthTd", "Pathing Tile", world category, flags 0x120): the
// tile's identity, its terrain shape and heightfield, and the TileNavData
// built from its terrain blocks, nav meshes, patch records and links.
//
// Binary form, 32-bit words (never swapped when read, so the data is
// little-endian; written swapped for a big-endian target): "pHdr"
// (0x70486472), the marker 0xFFFFFFFF, UniqueID, TileCoord x and z,
// InteriorTile (1 or 0; any non-zero word reads as true), the three-float
// vector, the sample counts along X and Z, the terrain shape and heightfield
// references (the resource system's named form), "pLLG" and the block
// chunk, "pHLG" and the high-level chunk (nav/tile_nav_data.h), "pEnd".
// An older header has no marker: the word at offset 4 is UniqueID and the
// sample counts come from the terrain shape, bound to its heightfield first.
//
// PathTileManager creates (defaults below), loads, writes and destroys
// them. Terrain shapes get their heights from the heightfield through the
// installed TerrainShapeBinder (the world installs it: navigation does not
// know heightfields), under one global binding lock.
//
// Ownership: the resource owns its TileNavData. Threads: loads run on the
// resource thread; binding takes the global lock. Failures: a missing tag
// fails the load silently; data that does not fit the tile fails it with
// an ERROR line; the manager then destroys what was built and answers null.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "nav/nav_resource_refs.h"
#include "resource/types/rs_manager.h"

class Attribute;
class EndianStream;
class KWSampledHeightFieldShape;
class RsCacheHelper;
struct CollisionShape;
struct Heightfield;
struct ObjectData;
struct TileData;
struct TileNavData;

constexpr u32 kPathTileHeaderTag = 0x70486472;  // "pHdr"
constexpr u32 kPathTileBlocksTag = 0x704C4C47;  // "pLLG"
constexpr u32 kPathTileHighLevelTag = 0x70484C47;  // "pHLG"
constexpr u32 kPathTileEndTag = 0x70456E64;  // "pEnd"
constexpr u32 kPathTileMarker = 0xFFFFFFFFu;

class PathTileData {
public:
  static constexpr const char* kTypeName = "PathTileData";

  PathTileData() = default;
  ~PathTileData();
  PathTileData(const PathTileData&) = delete;
  PathTileData& operator=(const PathTileData&) = delete;

  // `loader` reads the references and gives the row being loaded (the own
  // reference of the TileNavData).
  bool ReadBinary(EndianStream& stream, RsCacheHelper& loader);
  bool WriteBinary(EndianStream& stream, RsCacheHelper& writer) const;
  // The text form's attributes (nav/path_tile_text.h).
  static Array<Attribute*>* GetAttributes();

  Pair<s32> TileCoord{s32(0x80000000u), s32(0x80000000u)};
  TileNavData* navData = nullptr;
  u32 UniqueID = 0;
  bool InteriorTile = false;
  vec3 tileVector{-1, -1, -1};
  u32 sampleCountX = 0;
  u32 sampleCountZ = 0;
  RsRef<CollisionShape> terrainShape;
  RsRef<::Heightfield> heightfield;
  RsRef<TileData> CenterTile;
  RsRef<ObjectData> GlobalObjects;
  RsRef<TileData> NTile, NETile, NWTile, ETile, WTile, STile, SETile, SWTile;
};

class PathTileManager : public RsManager {
public:
  static PathTileManager& Get();

  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;

  // The load itself over a little-endian stream: a new PathTileData, or
  // null (nothing left behind) when the stream does not read as one.
  static PathTileData* Load(EndianStream& stream, RsCacheHelper& loader);
  static void Destroy(PathTileData* data);
};

// Registers "PathTileData" with its attributes (nav/path_tile_text.h);
// later calls do nothing.
void RegisterPathTileDataType();
RsTypeDescriptor* PathTileDataDescriptor();

// Gives a terrain shape that has no heights yet those of the heightfield
// (a handle of type "Heightfield"); the world installs it. Called under
// the global binding lock.
using TerrainShapeBinder = void (*)(KWSampledHeightFieldShape* shape, s32 heightfieldHandle);
void SetTerrainShapeBinder(TerrainShapeBinder binder);
// The terrain shape of a locked shape resource, bound to the heightfield
// under the global binding lock when it has no heights yet; null when the
// resource holds no heightfield shape.
KWSampledHeightFieldShape* BindTerrainShape(CollisionShape* shape, s32 heightfieldHandle);
