// SimulationManager: the one global owner of the simulation worlds. The
// application frame calls Tick once per frame from its update; the tick
// decides how many fixed steps each world takes in the frame, keeps the
// effects and arena worlds in step with the game world, lets the debug
// world run on real time, and hands the simulated time to the scene graph.
// It also owns the level object while a level is loaded, finds entities by
// name across the worlds, and sets up and tears down what every world
// relies on (the known domains, the entity handle table, the physics
// library's global state).
//
// The game's LvSimulationManager creates the four worlds (index = type);
// the game and arena worlds get a physics world. One global instance is
// constructed by a static initialiser and reached through Get(); tests may
// make their own and put it in place with SetGlobal.
//
// Ownership: the manager owns its worlds and level object.
// Threads: the main thread only, except AddPending, which any thread may
// call (the pending list has its own lock).
// Failures: nothing is reported; a paused game or missing input simply
// gives frames without steps.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"

namespace plat {
struct CriticalSection;
}
class Entity;
class RTTIObject;
class SimWorld;

class SimulationManager {
public:
  SimulationManager();
  // Deletes the worlds still owned, frees the pending list.
  virtual ~SimulationManager();
  SimulationManager(const SimulationManager&) = delete;
  SimulationManager& operator=(const SimulationManager&) = delete;

  // Marks the manager initialised, creates the lock and the physics
  // library's global state, creates the known domains and grows the entity
  // handle table.
  virtual void Init();
  // Tears down everything Init set up and deletes every world.
  virtual void Shutdown();
  // One frame of `dt` real seconds; returns the world steps taken (the
  // arena world's not counted).
  virtual u32 Tick(f32 dt);
  // Creates the level object and hands the request to the level loader;
  // the loader's answer.
  virtual bool LoadLevel(const void* request, void* argument);
  // Runs the level unloader and deletes the level object.
  virtual void UnloadLevel();
  // Creates the worlds; nothing in the base.
  virtual void CreateWorlds();
  // The level's end: the entities of the known domains Player, Terrain,
  // WorldState and Debug deleted, every world shut down and deleted (last
  // to first), released domains flushed.
  virtual void DestroyWorlds();
  // Between matches: player tables cleared, the entities of the known
  // domains Player, Terrain, WorldState and Debug deleted, every world shut
  // down and deleted (last to first), not running.
  virtual void Reset();

  // The game, effects and arena worlds' steps of this frame.
  u32 StepGameWorlds(f32 dt);
  // The first live entity of that name, looking in the worlds in index
  // order; null when none.
  Entity* FindEntityByName(const Name& name);
  // Releases the pending list's storage, except while running and the game
  // world's physics world is inside its step.
  void FlushPending();
  // Hands an entry to the pending list (any thread).
  void AddPending(void* entry);
  u32 GetPendingCount();
  // The tile manager held by the game world's physics world, or null.
  void* GetGameWorldTileManager();

  // Appends a world; its index is its position.
  void AddWorld(SimWorld* world);
  SimWorld* GetWorld(s32 index) const;
  u32 GetWorldCount() const { return m_worlds.Count(); }

  void SetRunning(s32 running) { m_running = running; }
  bool IsRunning() const { return m_running != 0; }
  bool IsInitialised() const { return m_initialised != 0; }
  u64 GetTotalSteps() const { return m_totalSteps; }
  s32 GetThrottleCountdown() const { return m_throttleCountdown; }
  RTTIObject* GetLevel() const { return m_level; }
  void SetPhysicsBounds(const f32 boundsMin[3], const f32 boundsMax[3]);
  const f32* GetPhysicsBoundsMin() const { return m_boundsMin; }
  const f32* GetPhysicsBoundsMax() const { return m_boundsMax; }

  // The process-wide manager (the static instance unless replaced).
  static SimulationManager* Get();
  // Replaces the process-wide pointer; null restores the static instance.
  static void SetGlobal(SimulationManager* manager);

protected:
  void DeleteWorlds(bool shutDownFirst);

  InlineArray<SimWorld*, 4> m_worlds;
  f32 m_boundsMin[3];
  f32 m_boundsMax[3];
  RTTIObject* m_level;
  s32 m_running;
  u64 m_totalSteps;
  s32 m_throttleCountdown;
  plat::CriticalSection* m_lock;
  Array<void*> m_pending;
  u8 m_initialised;
};

// The game's manager: four worlds, of types 0 to 3; the game (0) and arena
// (3) worlds get a physics world built from the physics bounds.
class LvSimulationManager : public SimulationManager {
public:
  void CreateWorlds() override;
};
