/*
 * Turns a frame's real seconds into steps of the worlds. Tick gives the game world the frame time,
 * drives the effects and arena worlds with the real time its steps stood for, and gives the debug
 * world the plain frame time. Worlds are looked up in m_worlds by their WorldType, so they have to
 * be added in that order. Init prepares the lock, the physics globals and the known domains the
 * worlds rely on, and Shutdown ends the physics globals last. Entries from AddPending collect
 * under the lock until FlushPending drops them between steps.
 */
#include "object/simulation/simulation_manager.h"

#include <new>

#include "object/simulation/hooks/app_sim_hooks.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/simulation/hooks/particle_time.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_name_table.h"
#include "object/reflection/rtti_object.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "platform/sync.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/hooks/resource_sim_hooks.h"
#include "object/simulation/hooks/level_hooks.h"

void RegisterAppSimScriptBindings();

namespace {

constexpr s32 kThrottleSteps = 5;
// A game world at a time scale of 2 or more is not interrupted for the renderer and takes all the
// steps that are due.
constexpr f32 kThrottleTimeScale = 2.0f;
// Rs_InstanceMgr categories unloaded at shutdown.
constexpr u32 kShutdownUnloadMask = 12;

// Borrowed pointer: set by the static instance or SetGlobal, and cleared by the destructor of the
// manager it points at.
SimulationManager* s_global = nullptr;

// Steps `world` while due; the number of steps.
u32 StepWhileDue(SimWorld* world) {
  // The loop ends because StepDue turns false at the world's step limit for the frame, or once
  // less than half a step of time is left.
  u32 steps = 0;
  while (world->StepDue()) {
    world->Step();
    ++steps;
  }
  return steps;
}

}  // namespace

SimulationManager::SimulationManager()
    : m_worlds(kMEMTAG_Container),
      m_boundsMin{0.0f, 0.0f, 0.0f},
      m_boundsMax{0.0f, 0.0f, 0.0f},
      m_level(nullptr),
      m_running(0),
      m_totalSteps(0),
      m_throttleCountdown(0),
      m_lock(nullptr),
      m_pending(kMEMTAG_PhysicsRuntime),
      m_initialised(0) {}

SimulationManager::~SimulationManager() {
  if (s_global == this) s_global = nullptr;
  // The worlds are deleted without a Shutdown call; each SimWorld destructor removes its own
  // entities.
  DeleteWorlds(false);
  m_worlds.Free();
  m_pending.Free();
  if (m_lock != nullptr) {
    plat::DeleteCriticalSection(m_lock);
    MemFree(m_lock);
    m_lock = nullptr;
  }
}

void SimulationManager::Init() {
  m_initialised = 1;
  m_throttleCountdown = 0;
  m_totalSteps = 0;
  // A second Init keeps the existing lock. It is built in MemNew memory, so it is ended with
  // DeleteCriticalSection and MemFree, not delete.
  if (m_lock == nullptr) {
    void* memory = MemNew(sizeof(plat::CriticalSection), kMEMTAG_PhysicsRuntime);
    if (memory != nullptr) {
      m_lock = ::new (memory) plat::CriticalSection();
      plat::InitializeCriticalSection(m_lock, 0);
    }
  }
  GetPhysicsHooks().InitGlobals();
  CreateKnownDomains();
}

void SimulationManager::Shutdown() {
  // With m_running at 0, FlushPending below empties the list without asking whether physics is
  // stepping.
  m_running = 0;
  m_initialised = 0;
  GetAppSimHooks().DeleteDebugRenderRecords();
  ShutdownKnownDomains();
  GetResourceSimHooks().UnloadTypes(kShutdownUnloadMask, true);
  for (u32 i = 0; i < m_worlds.Count(); ++i) delete m_worlds[i];
  // Emptied so that the destructor's DeleteWorlds does not delete the same worlds again.
  m_worlds.SetCount(0);
  FlushPending();
  if (m_lock != nullptr) {
    plat::DeleteCriticalSection(m_lock);
    MemFree(m_lock);
    m_lock = nullptr;
  }
  // Last, because the world destructors above still hand their physics worlds and partitions back
  // through these hooks.
  GetPhysicsHooks().ShutdownGlobals();
}

void SimulationManager::CreateWorlds() {}

// Takes ownership: the world is deleted with the others.
void SimulationManager::AddWorld(SimWorld* world) { m_worlds.PushBack(world); }

SimWorld* SimulationManager::GetWorld(s32 index) const {
  return index >= 0 && u32(index) < m_worlds.Count() ? m_worlds[u32(index)] : nullptr;
}

// Has to run before CreateWorlds, which passes the bounds to the physics worlds; later changes do
// not reach worlds already made.
void SimulationManager::SetPhysicsBounds(const f32 boundsMin[3], const f32 boundsMax[3]) {
  for (int i = 0; i < 3; ++i) {
    m_boundsMin[i] = boundsMin[i];
    m_boundsMax[i] = boundsMax[i];
  }
}

void SimulationManager::DeleteWorlds(bool shutDownFirst) {
  u32 n = m_worlds.Count();
  // All worlds are shut down before the first is deleted, so entities go while each world still
  // exists. The loops visit n-1 down to 0 and do nothing for n = 0.
  if (shutDownFirst)
    for (u32 i = n; i-- > 0;) m_worlds[i]->Shutdown();
  for (u32 i = n; i-- > 0;) delete m_worlds[i];
  m_worlds.SetCount(0);
}

namespace {

// The known domains emptied when the worlds go.
const s32 kWorldEndDomains[] = {kKD_Player, kKD_Terrain, kKD_WorldState, kKD_Debug};

}  // namespace

void SimulationManager::Reset() {
  GetSessionHooks().ClearPlayerTables();
  for (s32 index : kWorldEndDomains)
    if (Domain* domain = GetKnownDomain(index)) domain->DeleteEntities();
  DeleteWorlds(true);
  m_running = 0;
  FlushReleasedDomains();
}

// Unlike Reset this leaves m_running alone: a running manager keeps ticking without worlds and
// takes no steps until new ones are created.
void SimulationManager::DestroyWorlds() {
  for (s32 index : kWorldEndDomains)
    if (Domain* domain = GetKnownDomain(index)) domain->DeleteEntities();
  DeleteWorlds(true);
  FlushReleasedDomains();
}

u32 SimulationManager::StepGameWorlds(f32 dt) {
  // A pause returns before Advance, so the paused time is dropped and not caught up afterwards.
  if (GetSessionHooks().IsGamePaused()) return 0;

  u32 gameSteps = 0;
  SimWorld* game = GetWorld(WORLD_Game);
  if (game != nullptr) {
    game->Advance(dt);
    SceneHooks& scene = GetSceneHooks();
    while (game->StepDue()) {
      game->Step();
      // Done between steps, when the physics world is not inside its own step and the list may be
      // released.
      FlushPending();
      ++gameSteps;
      // A render thread starving for a frame gets one before more catch-up
      // steps are taken; asked again only after five more steps.
      if (m_throttleCountdown == 0 && scene.IsRenderIdle() &&
          game->GetTimeScale() < kThrottleTimeScale) {
        // The steps given up stay in the game world's accumulator, of which the next Advance keeps
        // at most 1.5 steps.
        m_throttleCountdown = kThrottleSteps;
        break;
      }
      // From 5, the next five steps count down to 0 and the sixth asks the renderer again. The
      // count carries over from frame to frame.
      if (m_throttleCountdown > 0) --m_throttleCountdown;
    }
  }

  // The real time the game steps stand for. A time scale of 0 (time
  // stopped by an effect) stands for no time at all: the effects and arena
  // worlds wait, instead of taking 0/0 into their clocks.
  f32 t = 0.0f;
  // Two game steps of 0.03 s at a time scale of 0.5 give t = 0.03 / 0.5 * 2 = 0.12 s. Without a
  // game step t stays 0 and the other two worlds gain no time.
  if (game != nullptr && gameSteps > 0 && game->GetTimeScale() > 0.0f)
    t = game->GetStepLength() / game->GetTimeScale() * f32(gameSteps);

  u32 steps = gameSteps;
  if (SimWorld* effects = GetWorld(WORLD_FX)) {
    effects->Advance(t);
    steps += StepWhileDue(effects);
  }
  if (SimWorld* arena = GetWorld(WORLD_Anvilworks)) {
    arena->Advance(t);
    steps += StepWhileDue(arena);
  }
  return steps;
}

u32 SimulationManager::Tick(f32 dt) {
  GetSceneHooks().UpdateTargets(dt);
  if (!m_running) {
    FlushPending();
    return 0;
  }
  SimWorld* game = GetWorld(WORLD_Game);
  SimWorld* effects = GetWorld(WORLD_FX);
  // Counted around the call because StepGameWorlds returns one sum, while the game and effects
  // steps are needed apart here.
  u32 gameBefore = game != nullptr ? game->GetStepCount() : 0;
  u32 effectsBefore = effects != nullptr ? effects->GetStepCount() : 0;
  StepGameWorlds(dt);
  u32 gameSteps = game != nullptr ? game->GetStepCount() - gameBefore : 0;
  u32 effectsSteps = effects != nullptr ? effects->GetStepCount() - effectsBefore : 0;

  if (gameSteps > 0) {
    f32 seconds = f32(gameSteps) * game->GetStepLength();
    GetSceneHooks().AddSimulatedTime(seconds, seconds * ParticleTimeFactor);
  }

  u32 debugSteps = 0;
  if (SimWorld* debug = GetWorld(WORLD_Debug)) {
    // Outside StepGameWorlds, so the debug world goes on while the game is paused, though not
    // while m_running is 0.
    debug->Advance(dt);
    while (debug->StepDue()) {
      debug->Step();
      ++debugSteps;
      Log::Print(kLOGCHAN_0, 3, "!202 Tick.");
    }
  }

  Name::CollectGarbage();

  u32 steps = gameSteps + effectsSteps + debugSteps;
  m_totalSteps += steps;
  return steps;
}

Entity* SimulationManager::FindEntityByName(const Name& name) {
  for (u32 i = 0; i < m_worlds.Count(); ++i)
    if (Entity* entity = m_worlds[i]->GetNameTable().Find(name)) return entity;
  return nullptr;
}

// The entries are never looked at or freed here; FlushPending only gives back the array that held
// them.
void SimulationManager::AddPending(void* entry) {
  if (m_lock != nullptr) plat::EnterCriticalSection(m_lock);
  m_pending.PushBack(entry);
  if (m_lock != nullptr) plat::LeaveCriticalSection(m_lock);
}

u32 SimulationManager::GetPendingCount() {
  if (m_lock != nullptr) plat::EnterCriticalSection(m_lock);
  u32 count = m_pending.Count();
  if (m_lock != nullptr) plat::LeaveCriticalSection(m_lock);
  return count;
}

void SimulationManager::FlushPending() {
  if (m_running) {
    SimWorld* game = GetWorld(WORLD_Game);
    if (game != nullptr && game->GetPhysicsWorld() != nullptr &&
        GetPhysicsHooks().IsStepping(game->GetPhysicsWorld()))
      return;
  }
  Array<void*> taken(kMEMTAG_PhysicsRuntime);
  if (m_lock != nullptr) plat::EnterCriticalSection(m_lock);
  // Capacity is tested, not the count, so the storage of an empty list is released too. The array
  // is moved out under the lock and freed after it, which keeps AddPending callers from waiting
  // for the deallocation.
  if (m_pending.Capacity() != 0) {
    taken = static_cast<Array<void*>&&>(m_pending);
    m_pending.SetCount(0);
  }
  if (m_lock != nullptr) plat::LeaveCriticalSection(m_lock);
  taken.Free();
}

void* SimulationManager::GetGameWorldTileManager() {
  SimWorld* game = GetWorld(WORLD_Game);
  if (game == nullptr || game->GetPhysicsWorld() == nullptr) return nullptr;
  return GetPhysicsHooks().GetTileManager(game->GetPhysicsWorld());
}

bool SimulationManager::LoadLevel(const void* request, void* argument) {
  // A level still loaded goes first, so its object is not lost.
  if (m_level != nullptr) UnloadLevel();
  LevelHooks& levels = GetLevelHooks();
  m_level = levels.CreateLevel();
  if (m_level == nullptr) return false;
  // If the loader answers false the level object stays in m_level until the next UnloadLevel or
  // LoadLevel.
  return levels.LoadLevel(request, m_level, argument);
}

void SimulationManager::UnloadLevel() {
  if (m_level != nullptr) {
    GetLevelHooks().UnloadLevel(m_level);
    delete m_level;
    m_level = nullptr;
  }
  GetPhysicsHooks().ResetTeamCount();
}

SimulationManager* SimulationManager::Get() { return s_global; }

void LvSimulationManager::CreateWorlds() {
  PhysicsHooks& physics = GetPhysicsHooks();
  for (s32 i = 0; i < 4; ++i) {
    PhysicsWorld* physicsWorld = nullptr;
    if (i == WORLD_Game || i == WORLD_Anvilworks) physicsWorld = physics.CreateWorld(m_boundsMin, m_boundsMax, i);
    SimWorld* world = new SimWorld(WorldType(i), physicsWorld);
    // No SimWorld took over the physics world in this case, so it is destroyed here.
    if (world == nullptr) {
      if (physicsWorld != nullptr) physics.DestroyWorld(physicsWorld);
      continue;
    }
    world->Init();
    m_worlds.PushBack(world);
  }
}

namespace {

// The process-wide manager, constructed by a static initialiser; the "app"
// and "game" script functions that reach the worlds register with it.
struct GlobalSimulationManager {
  LvSimulationManager manager;
  GlobalSimulationManager() {
    // Set before the registration, so that a binding asking Get() already finds the manager.
    s_global = &manager;
    RegisterAppSimScriptBindings();
  }
};

GlobalSimulationManager& GlobalInstance() {
  static GlobalSimulationManager instance;
  return instance;
}

// Forces the construction during static initialisation, even if nothing else asks for the
// instance.
[[maybe_unused]] SimulationManager* const s_staticInstance = &GlobalInstance().manager;

}  // namespace

// The manager replaced is neither shut down nor deleted; whoever made it still owns it.
void SimulationManager::SetGlobal(SimulationManager* manager) {
  s_global = manager != nullptr ? manager : &GlobalInstance().manager;
}
