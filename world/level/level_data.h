// LevelData: the resource that describes one level ("LevelData", extension
// "Level"): how its ground is cut into square tiles, which TileData fills
// which grid cell in the normal game state and in named game states, the
// objects that exist for the whole level, its climate, audio environment,
// ocean, navigation graph and camera settings, and the window sizes of tile
// streaming. It is a reflected class stored as object text.
//
// After its attributes have been read, ReadExtraData builds the aggregate
// tables: a bit copy of every tile's TileData by grid cell (the copies count
// no resource, so they do not keep the tiles alive) and the extent of the
// grid. A level data written after that carries the aggregates, the ranges
// and WasCached besides every attribute it was read with (Tiles and
// OverrideTiles included), so reading it back keeps them as stored and
// loses no tile.
//
// Ownership: the resource system owns each LevelData (RsObjectManager,
// memory tag Game Rsrc); the running level pins it. Tables own their keys
// and nested tables. Threads: read (and completed) on the thread that loads
// it, where it waits for the tile and object data it fetches; read-only on
// the main thread afterwards. Failures: a tile that cannot be had widens
// the ranges and gets no aggregate; ResolveLevelData answers null.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/reflection/rtti_object.h"
#include "world/level/terrain_tiling_type.h"
#include "world/tiles/tile_data.h"

class AudioEnvironment;
class CameraSettings;
class Climate;
class NavigationSystemGraph;
class OceanData;
class QuadTileData;
struct RsTypeDescriptor;


using LevelTileTable = HashTable<Pair<s32>, RsRef<TileData>>;
using LevelOverrideTileTable = HashTable<Name, LevelTileTable>;
using AggregateTileTable = HashTable<Pair<s32>, TileData>;
using AggregateOverrideTable = HashTable<Name, AggregateTileTable>;
using ObjectDataByName = HashTable<Name, RsRef<ObjectData>>;
using PodScopeTable = HashTable<Name, ObjectDataByName>;

class LevelData : public RTTIObject {
public:
  static constexpr const char* kTypeName = "LevelData";

  LevelData();
  ~LevelData() override;

  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The post-load step: builds the aggregates and ranges unless WasCached.
  // The stream is not read except to finish the attribute block when the
  // text reader hands it over before the block's end (an unknown key).
  void ReadExtraData(InputDataStream& stream) override;
  // The same step on an object filled otherwise (tests, tools).
  void BuildAggregates();

  // The aggregate image of the state's override for the tile, or null.
  const TileData* FindOverrideTile(const Name& state, s32 column, s32 row) const;
  // The scope's object data for the state ("Base" for the empty state),
  // falling back to the scope's "Base" entry; invalid when there is none.
  RsRef<ObjectData> FindPodScope(const Name& state, const Name& scope) const;

  RsRef<::Climate> Climate;
  Array<RsRef<QuadTileData>> QuadTileLevel0;
  Array<RsRef<QuadTileData>> QuadTileLevel1;
  Array<RsRef<QuadTileData>> QuadTileLevel2;
  Array<RsRef<QuadTileData>> QuadTileLevel3;
  RsRef<::NavigationSystemGraph> NavigationSystemGraph;
  RsRef<AudioEnvironment> DefaultAudioEnvironment;
  RsRef<OceanData> Ocean;
  RsRef<::CameraSettings> CameraSettings;
  LevelTileTable Tiles;
  LevelOverrideTileTable OverrideTiles;
  LevelTileTable DefaultTiles;
  TerrainTilingType Tiling = kTTT_None;
  s32 ActiveWindowSize = 0;
  s32 VisualWindowSize = 0;
  s32 PrecacheWindowSize = 0;
  u32 MaxNumPlayers = 2;
  u32 MaxNumFactions = 2;
  AggregateTileTable AggregateTiles;
  AggregateOverrideTable AggregateOverrideTiles;
  Range<s32> XRange{0, 0};
  Range<s32> ZRange{0, 0};
  f32 TerrainHeightOffset = 0;
  vec3 Scale{1, 1, 1};
  vec2 TileSize{1, 1};
  vec2 OriginOffset{0, 0};
  f32 WaterPlaneHeight = -100;
  f32 MaxFlyHeight = 0;
  RsRef<ObjectData> GlobalObjects;
  ObjectDataByName WorldStateGlobalObjects;
  PodScopeTable PodScopes;
  // Not an attribute: 2 to this power multiplies the tile manager's sample
  // spacing and is the margin of a tiled level's physics bounds.
  s32 HeightfieldStepShift = 0;
  bool WasCached = false;
};

template <>
struct RsTypeOf<LevelData> {
  static RsTypeDescriptor* Descriptor();
};

// Visits AggregateTiles (with the empty state), then every table of
// AggregateOverrideTiles (with its state).
class AggregateTileIterator {
public:
  explicit AggregateTileIterator(LevelData& level) : m_level(&level) {}
  // The next entry; false once every entry was visited.
  bool Next(Name& state, Pair<s32>& key, TileData*& tile);

private:
  LevelData* m_level;
  s32 m_table = -1;  // -1: the base table, else a slot of the overrides
  s32 m_slot = -1;
};

// The loaded object of the handle, loading it with the blocking priority
// when needed; null for an invalid handle or a failed load.
LevelData* ResolveLevelData(RsRef<LevelData> handle);

// The object text of a level data (class name, attributes); a missing one
// is the stream's end-of-value mark.
void WriteLevelDataText(const void* object, OutputDataStream& stream);
void ReadLevelDataText(void** object, InputDataStream& stream);

// Registers the type "LevelData" ("Level", "Level Data") and TileData; a
// second call does nothing.
void RegisterLevelDataType();
