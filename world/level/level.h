// Level: the running instance of a LevelData inside the simulation manager.
// It holds the pinned level data, the level's current game state, the
// ground rectangle its tiles cover, and the global objects it spawned.
//
// Ownership: the simulation manager creates one (memory tag Level) when a
// level loads and deletes it after it unloaded. The level pins its
// LevelData between Load and Unload. Threads: the main thread.
// Failures: Load answers false, without side effects, when the level data
// cannot be had.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/reflection/rtti_object.h"

class Clump;
class Domain;
class Entity;
class LevelData;
class TileManager;

class Level : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Level";

  Level();
  ~Level() override;

  static RTTIType* GetStaticType();

  // Pins the level data (loading it blocking), sizes the shared
  // heightfield buffer, sets the physics bounds and has the simulation
  // manager create its worlds, makes the tile manager, sets up the path
  // grid, spawns the global objects and places the player start (a saved
  // `startPosition` wins). False, with nothing changed, for an invalid
  // handle or level data that cannot be had.
  bool Load(RsRef<LevelData> handle, const vec3* startPosition);
  // Undoes Load: global objects, tile manager, worlds, path grid, the pin.
  void Unload();

  RsRef<LevelData> GetHandle() const { return m_handle; }
  LevelData* GetLevelData() const { return m_levelData; }
  // The ground area covered by the level's tiles: min x, min z, max x,
  // max z.
  const f32* GetWorldRectangle() const { return m_worldRectangle; }
  Domain* GetGlobalObjectsDomain() const { return m_globalObjectsDomain; }
  TileManager* GetTileManager() const { return m_tileManager; }
  // Where the player starts, as the last Load decided.
  const vec3& GetStart() const { return m_start; }

  // The level's current game state; the rules set it.
  Name GameStateName;

private:
  RsRef<LevelData> m_handle;
  LevelData* m_levelData = nullptr;
  f32 m_worldRectangle[4] = {0, 0, 0, 0};
  Clump* m_globalObjectsClump = nullptr;
  Domain* m_globalObjectsDomain = nullptr;
  TileManager* m_tileManager = nullptr;
  vec3 m_start{0, 0, 0};
};

// The entity of a Name as entity references read it: an empty Name gives
// false; otherwise true with the entity of the placed-object spawn in
// progress (made now when it was not yet), else the first live entity of
// that Name in any world, else null.
bool ResolveLevelEntityName(const Name& name, Entity*& entity);
