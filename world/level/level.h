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
class LevelData;

class Level : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Level";

  Level();
  ~Level() override;

  static RTTIType* GetStaticType();

  RsRef<LevelData> GetHandle() const { return m_handle; }
  LevelData* GetLevelData() const { return m_levelData; }
  // The ground area covered by the level's tiles: min x, min z, max x,
  // max z.
  const f32* GetWorldRectangle() const { return m_worldRectangle; }
  Domain* GetGlobalObjectsDomain() const { return m_globalObjectsDomain; }

  // The level's current game state; the rules set it.
  Name GameStateName;

private:
  friend class LevelLoader;

  RsRef<LevelData> m_handle;
  LevelData* m_levelData = nullptr;
  f32 m_worldRectangle[4] = {0, 0, 0, 0};
  Clump* m_globalObjectsClump = nullptr;
  Domain* m_globalObjectsDomain = nullptr;
};
