// ParticleManager: the scene graph's particle renderer. Owns every running
// particle system of the game (ParticleSystemInstance, memory tag 12),
// starts them, hands out weak handles to them and advances them in
// parallel on the scene graph's "Render" worker pool. A scheduling pass
// calls each system's PreUpdate on the game thread, parks systems that may
// sleep while their transform stands still, and splits the due ones into
// ParticleUpdateTask jobs whose size grows along the list (4, 8, 12 ... at
// most 20 systems), so that the workers start early while later jobs carry
// more; each job runs UpdateEmitter with the pass's time step, its own
// cursor into the random ring (starting at the time stamp counter & 16383)
// and the manager's noise generator (start value 12345).
//
// Lists: every live system; the released ones (their owner let go; the
// game rules' tick updates them until they finish); the idle ones, parked
// for a later update that is not waited for. PostUpdate, after each
// simulation tick, keeps the previous transforms, destroys finished
// systems, moves larger sort keys one step forward and gives each chain's
// drawable members their union bounds.
//
// Made at start-up, from the particle Mersenne Twister (seeded from the
// process-wide generator): the ring of 16384 values in [0, 1) and then
// ParticleRandomTable. Also made here: the two dynamic particle vertex streams (100,000
// vertices of format 12, 50,000 of format 13) with their declarations,
// when a graphics manager exists; two values the back end reads (the mip
// shift and its vector); and, when the visual type definitions are loaded,
// the fade ranges of the particle systems' visual type, which systems with
// negative cull ranges take.
//
// Lifetime: one global manager (memory tag Particle) from Create, after the
// scene graph, to Destroy at shutdown; Get() is null outside. Threads: the
// game thread; the jobs run on the pool's workers and touch only their own
// systems. Failures: a job block that cannot be had runs the systems
// inline; an unresolvable data reference gives the null handle.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/memory/block_pool.h"
#include "core/random/perlin_noise.h"
#include "core/random/random.h"
#include "core/types.h"
#include "render/environment/particle_system_instance.h"

class ThreadPool;
class VertexDeclaration;
class VertexStream;

// What the back end reads: the base-2 logarithm of the mip step of 2, and
// {2.0, that logarithm x 0.125, 0, 0}.
extern s32 g_particleMipShift;
extern f32 g_particleMipVector[4];

class ParticleManager {
public:
  static constexpr u32 kRandomTableSize = ParticleRandomRing::kSize;
  static constexpr u32 kTaskBlocks = 100;
  static constexpr u32 kFirstJobSize = 4;
  static constexpr u32 kJobSizeStep = 4;
  static constexpr u32 kMaxJobSize = 20;
  static constexpr u32 kQuadVertexCount = 100000;
  static constexpr u32 kSpriteVertexCount = 50000;
  static constexpr s32 kQuadVertexFormat = 12;
  static constexpr s32 kSpriteVertexFormat = 13;
  static constexpr s32 kNoTile = -1000;

  // The task group the jobs run in: a pool (null: inline), a group and a
  // queue. Null when a manager exists.
  static ParticleManager* Create(ThreadPool* pool, int group, int queue);
  static void Destroy();
  static ParticleManager* Get();

  // A new system for the data, started at the transform (its rotation and
  // translation) with the rest of `params`; null handle {null, -1, -1}
  // when the data does not resolve. The system stays idle until its owner
  // sets its PendingState.
  PoolHandle CreateSystem(RsRef<ParticleSystemData> data, const mat4& transform);
  PoolHandle CreateSystem(RsRef<ParticleSystemData> data, const ParticleSystemInstance::StartParams& params);
  ParticleSystemInstance* Resolve(const PoolHandle& handle) const;
  // Marks the system released and lists it once among the released.
  void ReleaseSystem(const PoolHandle& handle);
  // Sorts the two together: `second` follows `first` in its chain.
  void LinkSystems(ParticleSystemInstance* first, ParticleSystemInstance* second);
  // Flags the system as advanced with the simulation tick and lists it
  // once among such systems: the game rules' step updates it, the
  // particle clock's Tick no longer does.
  void SetSimTicked(const PoolHandle& handle);
  void UnlinkSystem(ParticleSystemInstance* system);

  // The simulation tick: waits for the jobs still out, updates the
  // systems that are not released, then PostUpdate.
  void Tick(f32 dt);
  // The game rules' tick: the simulation-ticked systems, then the released
  // ones, each pass waited for. Finished ones are destroyed by the next
  // Tick.
  void TickReleased(f32 dt);
  // The game world's tick: waits for the jobs still out, then the idle
  // systems, not waited for.
  void TickIdle(f32 dt);
  // One scheduling pass over `list`: the systems whose second-pass flag
  // equals `releasedPass` and whose PreUpdate says they are due, in
  // growing jobs.
  void ScheduleUpdates(Array<ParticleSystemInstance*>& list, f32 dt, bool releasedPass, bool wait);
  void PostUpdate();
  // Waits for the jobs, then destroys every system.
  void Clear();
  void WaitForJobs();

  // The player's tile and the tile manager's active radius, which the
  // back end's collision table follows.
  void SetPlayerTile(s32 column, s32 row, s32 radius);
  u32 GetTileTableRefreshes() const { return m_tileRefreshes; }

  Array<ParticleSystemInstance*>& GetSystems() { return m_systems; }
  const Array<ParticleSystemInstance*>& GetReleased() const { return m_released; }
  const Array<ParticleSystemInstance*>& GetIdle() const { return m_idle; }
  const Array<ParticleSystemInstance*>& GetSimTicked() const { return m_simTicked; }
  const f32* GetRandomRing() const { return m_random; }
  const PerlinNoise& GetNoise() const { return m_noise; }
  // Where PreUpdate measures the distance fade from.
  void SetCameraPosition(const vec3& position) { m_camera = position; }
  f32 GetLastTimeStep() const { return m_lastDt; }
  VertexStream* GetQuadStream() const { return m_quadStream; }
  VertexStream* GetSpriteStream() const { return m_spriteStream; }
  // The screen quad's stream with the quad records as instances, and the
  // sprite (ribbon) vertices alone.
  VertexDeclaration* GetQuadDeclaration() const { return m_quadDeclaration; }
  VertexDeclaration* GetSpriteDeclaration() const { return m_spriteDeclaration; }
  BlockPool& GetTaskBlocks() { return m_blocks; }
  // The job sizes of the last scheduling pass, in order.
  const Array<u32>& GetLastJobSizes() const { return m_lastJobs; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  class UpdateTask;
  ParticleManager(ThreadPool* pool, int group, int queue);
  // Unlinks it, takes it off the released and idle lists, frees its handle
  // slot and deletes it; the caller has taken it off the systems.
  void DestroySystem(ParticleSystemInstance* system);
  ~ParticleManager();
  void SubmitTask(UpdateTask* task);
  UpdateTask* NewTask(f32 dt);
  void RefreshTileTable();

  VertexStream* m_quadStream = nullptr;
  VertexStream* m_spriteStream = nullptr;
  VertexDeclaration* m_quadDeclaration = nullptr;
  VertexDeclaration* m_spriteDeclaration = nullptr;
  f32* m_random = nullptr;
  PerlinNoise m_noise{kMEMTAG_Particle};
  vec3 m_camera;
  Array<ParticleSystemInstance*> m_systems{kMEMTAG_Particle};
  Array<ParticleSystemInstance*> m_released{kMEMTAG_Particle};
  Array<ParticleSystemInstance*> m_idle{kMEMTAG_Particle};
  Array<ParticleSystemInstance*> m_simTicked{kMEMTAG_Particle};
  HandlePool m_handles{kMEMTAG_Particle};
  f32 m_lastDt = 0.0f;
  Random m_generator;
  ThreadPool* m_pool;
  int m_group;
  int m_queue;
  BlockPool m_blocks;
  s32 m_lastTile[2] = {kNoTile, kNoTile};
  s32 m_playerTile[2] = {kNoTile, kNoTile};
  s32 m_activeRadius = 0;
  u32 m_tileRefreshes = 0;
  Array<u32> m_lastJobs{kMEMTAG_Particle};
};
