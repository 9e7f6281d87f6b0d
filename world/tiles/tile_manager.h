// TileManager: brings the tiles of a level around one viewer into the game
// world. It keeps an active window of (2b+1) x (2b+1) tiles around a centre
// tile, knows every tile slot of the level by key, and converts positions
// between the world and the physics world's shifted frame.
//
// It streams tiles in and out as the viewer moves (a strip on the viewer's
// side preloaded), moves the physics origin with the window and keeps the
// bodies it pushes out of the physics box (bare bodies tracked, entities
// that may sleep put to sleep until they come back, other owners deleted),
// swaps tile records and placed objects on a game-state change, and feeds
// the scene graph every tile, the four nearest and the far view.
//
// Ownership: one per level; the level creates it and hands it to the game
// world's physics world, and the level's teardown deletes it. It owns its
// tile slots and grid (memory tag Level). Threads: the main thread; the
// lock guards only the removal of tiles. Failures: allocation failures go
// to the allocator's out-of-memory handler; look-ups of tiles without a
// slot answer null.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "audio/sound_service.h"
#include "object/entity/entity_ref.h"
#include "physics/physics_tile_client.h"
#include "platform/sync.h"

class Clump;
class btCollisionObject;
class Domain;
class Entity;
class Level;
class PhysicsWorld;
class TerrainTile;
struct TileNavData;
struct TileData;

// Tile slot flags.
enum TileSlotFlag : u32 {
  kTILE_SpawnPending = 0x10000,      // placed objects not yet spawned
  kTILE_FlaggedForReload = 0x20000,  // the game state asks for a reload
  kTILE_StreamedIn = 0x40000,
};

// One known tile of the level.
struct TileSlot {
  u32 flags = 0;
  u8 highPriority = 0;  // the clumps were requested at load level 2
  s32 column = 0;
  s32 row = 0;
  const TileData* tileData = nullptr;  // null when the level has none for the tile
  TerrainTile* tile = nullptr;   // null until created
  Clump* mainClump = nullptr;
  Clump* placedClump = nullptr;
};

// A body taken out of the physics world because it left the bounds.
struct TrackedObject {
  EntityRef entity;  // null for a bare body
  Array<btCollisionObject*> bodies{kMEMTAG_Container};
  vec3 boxMin;  // world coordinates of the box it occupied when it left
  vec3 boxMax;
  u32 filter = 0;  // mask | group << 16
  PhysicsWorld* physicsWorld = nullptr;
};

// The physics world reaches the manager through PhysicsTileClient: the
// viewer's position each step, frame conversions and the bodies that leave
// the physics box.
class TileManager : public PhysicsTileClient {
public:
  // The centre and far tile before the first re-centre.
  static constexpr s32 kNoTile = 0x7FFFFFFF;

  // mode 1: the window follows the viewer, 0: locked. tileSize.x and .z
  // are the tile's extent; b = max(activeHalf, 0), the visual half-size
  // max(b, visualHalf).
  TileManager(s32 mode, const vec3& tileSize, Level* level, s32 activeHalf, s32 visualHalf);
  virtual ~TileManager();
  TileManager(const TileManager&) = delete;
  TileManager& operator=(const TileManager&) = delete;

  // The 32-bit key of a tile: (column << 16) | (row & 0xFFFF).
  static s32 TileKey(s32 column, s32 row) { return s32((u32(column) << 16) | (u32(row) & 0xFFFFu)); }
  // The tile under a world position (x, z), rounding down for tiles down
  // to -1000.
  void TileAt(const vec3& position, s32& column, s32& row) const;

  // World position to the physics world's frame and back: the origin
  // offset taken away and added again in modes 0 and 1 (mode 0 keeps the
  // last offset), unchanged in any other mode.
  vec3 WorldToLocal(const vec3& position) const override;
  vec3 LocalToWorld(const vec3& position) const override;

  // True when the box (world coordinates) lies inside the physics world's
  // bounds shrunk by 0.125 on every side; false without a physics world.
  bool IsBoxInsideWorld(const vec3& boxMin, const vec3& boxMax) const override;
  // Makes tile (column, row) the centre; in mode 1 the physics origin
  // moves to the tile's centre first (world positions of bodies and
  // contacts stay, their local coordinates move the other way).
  void ShiftOrigin(s32 column, s32 row);

  // A bare body left the bounds: taken out of the physics world and kept
  // under its address until it comes back. Nothing without a physics world
  // or when it is tracked already.
  void TrackObject(btCollisionObject* body, const vec3& boxMin, const vec3& boxMax,
                   PhysicsWorld* physicsWorld) override;
  // The body of an entity that may sleep left the bounds: the entity is
  // told (SimulationStatusMessage 1), stops ticking and its bodies leave
  // the physics world of its own world (else `physicsWorld`); kept under
  // the entity's address. An entity queued for deletion is only told.
  void SleepEntity(Entity* entity, btCollisionObject* body, const vec3& boxMin, const vec3& boxMax,
                   PhysicsWorld* physicsWorld) override;
  // Forgets what is tracked under the key without returning its bodies;
  // a sleeping entity wakes (ticks again, told with status 0). True when
  // something was tracked.
  bool UntrackObject(const void* key) override;
  // After `body` moved: returns the tracked object holding it to its
  // physics world when its recorded box or the body's box lies inside the
  // bounds (world coordinates); true when one came back.
  bool CheckTrackedObjects(btCollisionObject* body) override;
  // The grid the physics world finds tiles with (origin, cell size as the
  // offset, tile size) and the terrain tiles' answers.
  bool GetTileGrid(vec3* origin, vec3* offset, vec3* tileSize) const override;
  bool GetTileHeight(TerrainTile* tile, const vec3& position, f32* height) override;
  bool GetTileHeightAndNormal(TerrainTile* tile, const vec3& position, vec3* normal, f32* height) override;
  s32 GetTileSurfaceMaterial(TerrainTile* tile, const vec3& position) override;
  // Returns every tracked object whose box lies inside the box (world
  // coordinates, bounds inclusive), in the order they were tracked.
  void WakeTrackedInBox(const vec3& boxMin, const vec3& boxMax);
  const TrackedObject* FindTracked(const void* key) const;
  u32 GetTrackedCount() const { return m_tracked.Count(); }

  // The game world's physics world, whose origin this manager moves.
  PhysicsWorld* GetPhysicsWorld() const { return m_physicsWorld; }
  void SetPhysicsWorld(PhysicsWorld* physicsWorld) { m_physicsWorld = physicsWorld; }

  // --- Physics around a re-centre --------------------------------------
  // Every CoPhysics of the game world with pending changes applies them,
  // so that bodies are where their entities are before the origin moves.
  void ApplyPendingPhysicsChanges();
  // Suspends the game world's entity partition; false when there is none.
  bool SuspendEntityPartition();
  // Clears the mark and runs the partition's pending update.
  void ResumeEntityPartition();

  // First placement: records a reset to `position` in mode 1 for the next
  // update and takes the cell size from the start tile's heightfield (kept
  // at (1, 1), with a warning, when the tile has none).
  void StartAt(const vec3& position);
  // Asks the next update to re-centre on `position` in mode 0 (the window
  // locked there), the position becoming the mission origin.
  void ResetAt(const vec3& position);
  // True when the tile lies in the window of half size b around the centre;
  // outside mode 0 the window is one tile wider on the side of each axis
  // the side flags lean to.
  bool IsInSimWindow(u32 sideFlags, s32 column, s32 row, s32 centreColumn, s32 centreRow) const;
  // The tile record in force: the override of the level's current game
  // state, else the level's base entry, else null.
  const TileData* FindTileData(s32 column, s32 row) const;
  // True when a viewer at `position` in tile (column, row) moves the window
  // off the centre tile (centreColumn, centreRow): a jump of two tiles or
  // more always does; one tile over, only a tenth of a tile past the centre
  // tile's border.
  bool NeedsRecentre(s32 centreColumn, s32 centreRow, s32 column, s32 row, const vec3& position) const;
  // The side flags after the viewer moved to `position`, against the point
  // (centreX, centreZ): bit 0 +x side, bit 1 +z side; within 20 units of
  // the point along an axis that axis's bit is kept.
  static u32 SideFlagsAround(u32 flags, const vec3& position, f32 centreX, f32 centreZ);
  // Spawns the placed objects of active tiles that wait for it; true when
  // any did.
  bool PopulatePendingTiles();
  // The tile object of a tile: from the active grid inside the window,
  // else from the tile table; null without a slot or tile object.
  TerrainTile* GetTileObject(s32 column, s32 row) const override;
  // The slot of a tile, or null.
  TileSlot* FindSlot(s32 column, s32 row) const;

  // --- Streaming ------------------------------------------------------------
  // The per-step entry: Update (position, precache), PopulatePendingTiles,
  // and in mode 0 the unload of resources no tile needs.
  void SetViewerPosition(const vec3& position) override;
  // Follows the viewer: performs a pending reset, re-centres the window
  // when the viewer left the centre tile far enough, else updates the side
  // flags (dropping and precaching the strip when they changed).
  void Update(const vec3& position, bool precache);
  // Makes a slot (streamed in when inside the window) for the tile under
  // the position when it has none.
  void LoadTileAt(const vec3& position);
  // A new slot in the tile table with its clumps requested (level 2 inside
  // the window, else 1); streamed in at once when inside and streamNow.
  TileSlot* CreateTileSlot(bool streamNow, s32 column, s32 row);
  // Replaces the slot's clumps by new ones, each referenced once.
  void BuildTileClumps(TileSlot* slot);
  // The runtime clump "_Tile (%d,%d)" of the tile's resources and the
  // clump of its placed objects (or an empty one named after the first
  // with "/np"); both new and unreferenced.
  static void MakeTileClumps(s32 column, s32 row, const TileData* tileData, Clump** mainClump,
                             Clump** placedClump);
  // Drops the slot's clump references and deletes both clumps.
  void ReleaseTileClumps(TileSlot* slot);
  // Brings a slot's tile into the game world: tile object, level 2,
  // heightfield stitching, static objects and effects, navigation patch.
  void StreamInTile(TileSlot* slot);
  void CreateTileObject(TileSlot* slot);
  // Links the tile's heightfield shape with the neighbours that have one
  // (their +x, +z, diagonal links to it and its own to them).
  void StitchHeightfields(TerrainTile* tile, s32 column, s32 row);
  // Clears the links of the -x, -z and -x-z neighbours to the tile.
  void UnstitchHeightfields(s32 column, s32 row);
  // Fills both directions of the neighbour slots of a detached tile's path
  // data for the attached neighbours and attaches it, inside a rebuild.
  void LinkNavPatch(TileNavData* patch, s32 column, s32 row);
  // Deletes a streamed-in slot's tile object; the slot stays, precached.
  void DestroyTileObject(TileSlot* slot);
  // Deletes the tile objects of grid cells outside the window around
  // (column, row).
  void DestroyTilesLeavingGrid(s32 column, s32 row);
  // Removes every slot outside the widened window (every slot with force)
  // with its tile object, clumps and resources.
  void RemoveTilesOutside(u32 sideFlags, bool force, s32 centreColumn, s32 centreRow);
  // Slots for the strip beyond the window on the viewer's side.
  void PrecacheRing();
  // Unloads path data and terrain shapes of tiles no longer in force or
  // out of sight; at most once per 31 game-world steps.
  void RemoveDanglingTileResources(bool force);
  void PopulateActiveGrid();
  void ClearGrid();
  // Moves the window to (column, row) and the physics origin with it.
  void Recentre(const vec3& position, bool precache, s32 column, s32 row);
  u32 GetSideFlags() const { return m_sideFlags; }
  u32 GetSlotCount() const { return m_tiles.Count(); }
  // Every known slot (the tile table).
  HashTable<s32, TileSlot*>& GetSlots() { return m_tiles; }
  // Grid cell (i, j): tile (centreColumn - b + i, centreRow - b + j).
  TileSlot* GetGridSlot(u32 i, u32 j) const;
  bool IsCacheEmptied() const { return m_cacheEmptied != 0; }
  u32 GetRecentreCount() const { return m_recentreCount; }
  // Tiles streamed in and tile objects taken out again since construction.
  u32 GetTilesStreamedIn() const { return m_tilesStreamedIn; }
  u32 GetTilesStreamedOut() const { return m_tilesStreamedOut; }
  // The game world's step at the last dangling-resource sweep (0: none).
  u32 GetLastDanglingRun() const { return m_lastDanglingRun; }

  Level* GetLevel() const { return m_level; }
  s32 GetMode() const { return m_mode; }
  s32 GetActiveHalf() const { return m_activeHalf; }
  s32 GetVisualHalf() const { return m_visualHalf; }
  const vec3& GetTileSize() const { return m_tileSize; }
  const vec3& GetOriginOffset() const { return m_originOffset; }
  const vec3& GetGridOrigin() const { return m_gridOrigin; }
  const vec3& GetPendingPosition() const { return m_pendingPosition; }
  s32 GetPendingMode() const { return m_pendingMode; }
  bool IsResetPending() const { return m_resetPending != 0; }
  s32 GetCentreColumn() const { return m_centreColumn; }
  s32 GetCentreRow() const { return m_centreRow; }
  const vec3& GetMissionOrigin() const { return m_missionOrigin; }
  f32 GetCellSizeX() const { return m_cellSize[0]; }
  f32 GetCellSizeZ() const { return m_cellSize[1]; }
  // The world's centre as the climate reads it: the mission origin in mode
  // 0, the origin offset otherwise.
  const vec3& GetWorldCentre() const { return m_mode == 0 ? m_missionOrigin : m_originOffset; }

  // --- Scene feeds: tile records, near set and far view ---
  // Queues a static scene object for every tile of the level's base table
  // (the current game state's override where it has one), streamed or not:
  // the tile's centre, the key (column, row) and the whole record.
  void QueueTileRenderRecords();
  // Tells the scene graph which four tiles are nearest the viewer: the
  // centre and its neighbours on the side flags' side along x, along z and
  // diagonally. Tiles that left the set are reported before those that
  // entered; nothing when the set is unchanged.
  void UpdateNearTiles();
  // Shows the far view of tile (column, row): the visual objects, effects,
  // lights and sounds of its VisualObjects data, in the shared far
  // instance. Entities and sounds the previous view shares with the new one
  // (by placement id) move over; the rest of the old view is deleted.
  // Nothing for the tile already shown or a tile without a tile object.
  void UpdateFarView(s32 column, s32 row);
  const Pair<s32>* GetNearSet() const { return m_nearSet; }
  u32 GetNearFlags() const { return m_nearFlags; }
  s32 GetFarColumn() const { return m_farColumn; }
  s32 GetFarRow() const { return m_farRow; }
  Clump* GetFarClump() const { return m_farClump; }
  const HashTable<s32, EntityRef>& GetFarEffects() const { return m_farFX; }
  const HashTable<s32, EntityRef>& GetFarLights() const { return m_farLights; }
  const HashTable<s32, PoolHandle>& GetFarSounds() const { return m_farSounds; }

  // --- Game states and tile-cache control ---
  // Switches to the game state `name`, touching only the tiles whose
  // record differs between the two states and, of those, only what
  // changed: clumps, path patch, statics and effects, and the placed
  // objects by difference of placement ids (survivors keep their
  // entities). The state's global objects are diffed into the WorldState
  // domain. Nothing when `name` is the current state.
  void SetGameState(const Name& name);
  const Name& GetGameState() const { return m_gameState; }
  // Null while the game state is empty, else the WorldState domain.
  Domain* GetStateDomain() const { return m_stateDomain; }
  // Flags every populated tile of the active grid for reload.
  void FlagTilesForReload();
  // Re-creates the placed objects of the flagged tiles and of every loaded
  // scope trigger's scope, then clears every reload flag.
  void ReloadFlaggedTiles();
  // Unloads the resident, referenced placed and visual object data of
  // every tile and the level's global objects (every step in mode 0).
  void UnloadTileResources();
  // Requests the same object data at load level 2 (before leaving mode 0).
  void PreloadTileResources();
  // Removes every tile and keeps the grid empty until RefillTileCache.
  void EmptyTileCache();
  void RefillTileCache();
  // A mode change made by a caller (the sim-bubble lock, a mission's end):
  // leaving mode 0 first requests the tiles' object data.
  void SetMode(s32 mode);

private:
  // The destructor's part of the far view: the shared instance and the
  // tile objects cleared in the scene, the far clump released and deleted,
  // the far entities queued for deletion and the far sounds stopped.
  void ReleaseFarView();
  void DestroyTileSlot(TileSlot* slot);
  // Game states: new clumps from `data` referenced, then the slot's old
  // ones released; requested at level 2 when the slot is (now) high
  // priority, else 1.
  void ReplaceTileClumps(TileSlot* slot, const TileData* data, bool live);

  void HandleObjectsOutOfBounds(const btCollisionObject* const* objects, u32 count);
  void WakeTracked(TrackedObject& record, bool returnBodies);
  // A new, empty record of something taken out (null when out of memory).
  static TrackedObject* NewTrackedRecord();
  // Enters the record under the key, last in the tracking order; its box
  // is the body's current one (world coordinates) when the body has one.
  void KeepTracked(u64 key, TrackedObject* record, btCollisionObject* body, PhysicsWorld* physicsWorld);
  void ForgetTracked(u64 key);
  // The grid cell of a tile inside the window, or null.
  TileSlot** GridCell(s32 column, s32 row) const;

  Level* m_level;
  vec3 m_tileSize;
  Name m_gameState;
  Domain* m_stateDomain = nullptr;
  f32 m_cellSize[2] = {1.0f, 1.0f};
  TileSlot*** m_grid = nullptr;
  s32 m_centreColumn = kNoTile;
  s32 m_centreRow = kNoTile;
  vec3 m_originOffset{0, 0, 0};
  u32 m_sideFlags = 0;
  u32 m_nearFlags = 0;
  Pair<s32> m_nearSet[4];
  s32 m_mode;
  vec3 m_pendingPosition{0, 0, 0};
  s32 m_pendingMode = 0;
  u8 m_resetPending = 0;
  vec3 m_missionOrigin{0, 0, 0};
  s32 m_activeHalf;
  s32 m_visualHalf;
  vec3 m_gridOrigin{0, 0, 0};
  HashTable<s32, TileSlot*> m_tiles;
  u8 m_cacheEmptied = 0;
  Clump* m_farClump = nullptr;
  s32 m_farColumn = kNoTile;
  s32 m_farRow = kNoTile;
  HashTable<s32, EntityRef> m_farFX;
  HashTable<s32, EntityRef> m_farLights;
  HashTable<s32, PoolHandle> m_farSounds;
  mutable plat::CriticalSection m_lock;
  PhysicsWorld* m_physicsWorld = nullptr;
  HashTable<u64, TrackedObject*> m_tracked{kMEMTAG_Level};
  // Keys in the order they were tracked: wakes follow it, so that they do
  // not depend on where the allocator put the bodies.
  Array<u64> m_trackOrder{kMEMTAG_Level};
  // The game world's step of the last RemoveDanglingTileResources run;
  // kept per manager because the step counter restarts with every level.
  u32 m_lastDanglingRun = 0;
  u32 m_recentreCount = 0;
  u32 m_tilesStreamedIn = 0;
  u32 m_tilesStreamedOut = 0;
};
