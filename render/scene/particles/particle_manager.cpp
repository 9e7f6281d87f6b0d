/*
 * Owns the particle systems, advances them in passes and destroys them once they have ended.
 * m_systems owns the instances, while the released, idle and simulation-ticked lists only point
 * into it, so a system must leave them before it is freed. ScheduleUpdates picks the systems of a
 * pass and packs them into UpdateTasks for the thread pool, or updates them directly when no task
 * block is left. Tick waits for earlier jobs, runs its pass, waits again and only then lets
 * PostUpdate reorder and destroy; TickIdle leaves its jobs running, which is why later calls must
 * wait first.
 */
#include "render/scene/particles/particle_manager.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/math/quat_from_rows.h"
#include "core/memory/memory.h"
#include "core/threads/worker_pool.h"
#include "core/time/timer.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/mesh_data.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/scene/visual_type.h"

// Both mip values are filled in by the ParticleManager constructor and are zero until then.
s32 g_particleMipShift = 0;
f32 g_particleMipVector[4] = {0.0f, 0.0f, 0.0f, 0.0f};

namespace {

ParticleManager* g_particleManager = nullptr;

constexpr u32 kSystemReserve = 1024;

// Rounds down: 8 and 10 both give 3. Values of 1 or less, negative ones included, give 0.
s32 Log2(s32 value) {
  s32 shift = 0;
  while (value > 1) {
    value >>= 1;
    ++shift;
  }
  return shift;
}

bool ListHolds(const Array<ParticleSystemInstance*>& list, const ParticleSystemInstance* system) {
  for (const ParticleSystemInstance* entry : list)
    if (entry == system) return true;
  return false;
}

// Relies on the order of the state values: those after kPSS_Finished do not count as drawable.
bool Drawable(const ParticleSystemInstance& system) {
  return system.State <= kPSS_Finished && (system.Flags & ParticleSystemInstance::kFlagOutOfRange) == 0;
}

// The rotation of a transform's upper 3x3 (rows are the images of the
// axes; scale is divided out).
quat RotationOf(const mat4& m) {
  vec3 x = m.Row3(0), y = m.Row3(1), z = m.Row3(2);
  x.Normalize();
  y.Normalize();
  z.Normalize();
  return QuatFromRows(x, y, z);
}

}  // namespace

// One job: up to 20 systems of a pass, updated on a worker with the pass's
// time step and a cursor of its own into the random ring.
class ParticleManager::UpdateTask final : public ThreadPool::Runnable {
public:
  // ScheduleUpdates does not look at Add's result, so its job size limits must not exceed this
  // room, or systems would be left out of the pass.
  static constexpr u32 kRoom = 32;

  UpdateTask(ParticleManager* manager, f32 step) : m_manager(manager), m_dt(step) {}

  void Run(ThreadPool*) override {
    ParticleRandomRing ring;
    ring.ring = m_manager->m_random;
    // Where the cursor starts changes with the cycle counter, so that jobs
    // of one pass read different values.
    ring.index = u32(ReadParticleClock()) & (kRandomTableSize - 1);
    for (u32 i = 0; i < m_count; ++i) m_systems[i]->UpdateEmitter(m_systems[i]->Data, m_dt, ring, &m_manager->m_noise);
    // The task destroys itself and returns its own block, so the manager pointer is copied out
    // first. After Free the block may already belong to another task, and nobody may touch this
    // one again.
    ParticleManager* manager = m_manager;
    this->~UpdateTask();
    manager->m_blocks.Free(this);
  }

  bool Add(ParticleSystemInstance* system) {
    if (m_count >= kRoom) return false;
    m_systems[m_count++] = system;
    return true;
  }
  u32 Count() const { return m_count; }

private:
  ParticleManager* m_manager;
  f32 m_dt;
  u32 m_count = 0;
  ParticleSystemInstance* m_systems[kRoom] = {};
};

// The generator is seeded first because both random tables are filled from it. Without a graphics
// manager the vertex streams and declarations stay null, and the rest is set up all the same.
ParticleManager::ParticleManager(ThreadPool* pool, int group, int queue)
    : m_pool(pool), m_group(group), m_queue(queue) {
  m_systems.Reserve(kSystemReserve);
  m_generator.Init(GlobalRandom(0).Next());
  if (GraphicsManager* graphics = GraphicsManager::Get()) {
    m_quadStream = new VertexStream(kMEMTAG_Particle);
    m_spriteStream = new VertexStream(kMEMTAG_Particle);
    if (m_quadStream != nullptr)
      m_quadStream->Fill({nullptr, kQuadVertexCount, kQuadVertexFormat}, kMEMTAG_Particle, kVB_Dynamic);
    if (m_spriteStream != nullptr)
      m_spriteStream->Fill({nullptr, kSpriteVertexCount, kSpriteVertexFormat}, kMEMTAG_Particle, kVB_Dynamic);
    // The quads are instanced over the screen quad; the sprites stand
    // alone.
    const VertexFormat* quad = GetVertexFormat(kQuadVertexFormat);
    const VertexFormat* sprite = GetVertexFormat(kSpriteVertexFormat);
    // The quad declaration needs the screen quad's vertex format as its first stream; without a
    // screen quad it is not made.
    if (VertexStream* screenQuad = graphics->GetScreenQuad()) {
      const VertexFormat* streams[1] = {GetVertexFormat(screenQuad->Format())};
      m_quadDeclaration = new VertexDeclaration(streams, 1, quad);
      if (m_quadDeclaration != nullptr) m_quadDeclaration->Create();
    }
    const VertexFormat* spriteStreams[1] = {sprite};
    m_spriteDeclaration = new VertexDeclaration(spriteStreams, 1, nullptr);
    if (m_spriteDeclaration != nullptr) m_spriteDeclaration->Create();
  }
  m_random = static_cast<f32*>(MemAlloc(sizeof(f32) * kRandomTableSize, 16, kMEMTAG_Particle));
  if (m_random != nullptr)
    for (u32 i = 0; i < kRandomTableSize; ++i) m_random[i] = Particles::UnitBelowOne(m_generator.Next());
  g_particleMipShift = Log2(MipScaleStep(2.0f));
  g_particleMipVector[0] = 2.0f;
  // An eighth per step of the shift: a shift of 2 gives 0.25.
  g_particleMipVector[1] = f32(g_particleMipShift) * 0.125f;
  g_particleMipVector[2] = 0.0f;
  g_particleMipVector[3] = 0.0f;
  FillParticleRandomTable(GetParticleRandomTable(), m_generator);
  // Systems whose cull ranges are negative fade as the particle systems'
  // visual type does.
  if (const VisualTypeDefinitions* types = GetVisualTypeDefinitions()) {
    const VisualTypeDefinition& row = types->Row(kVT_ParticleSystem);
    SetParticleFadeDefaults({row.DistanceCullingRange, row.DiagonalCullingRange});
  }
  m_noise.Init(PerlinNoise::kDefaultStartValue);
  // One block holds one UpdateTask. If the allocation fails the pool is set up with zero blocks,
  // and ScheduleUpdates falls back to updating on the calling thread.
  void* range = MemAlloc(sizeof(UpdateTask) * kTaskBlocks, 16, kMEMTAG_Particle);
  m_blocks.Setup(range, range != nullptr ? kTaskBlocks : 0, sizeof(UpdateTask), 16, kMEMTAG_Particle, true, false);
}

ParticleManager::~ParticleManager() {
  // Clear waits for the running jobs, which still read the random table and give their blocks
  // back; it has to come before either is freed.
  Clear();
  Particles::FreeTileTable();
  m_blocks.Reset();
  if (m_random != nullptr) MemFree(m_random);
  delete m_quadDeclaration;
  delete m_spriteDeclaration;
  delete m_quadStream;
  delete m_spriteStream;
}

// Being noexcept, it may return null, and the new expression then skips the constructor and yields
// null.
void* ParticleManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Particle); }

void ParticleManager::operator delete(void* block) noexcept { MemDelete(block); }

ParticleManager* ParticleManager::Create(ThreadPool* pool, int group, int queue) {
  // A second call returns null, not the existing manager, so that two callers cannot both believe
  // they own it.
  if (g_particleManager != nullptr) return nullptr;
  g_particleManager = new ParticleManager(pool, group, queue);
  return g_particleManager;
}

void ParticleManager::Destroy() {
  // The pointer is cleared only after the destructor has run, so Get still returns the manager
  // while its systems are being destroyed.
  delete g_particleManager;
  g_particleManager = nullptr;
}

ParticleManager* ParticleManager::Get() { return g_particleManager; }

// --- systems --------------------------------------------------------------------------------

PoolHandle ParticleManager::CreateSystem(RsRef<ParticleSystemData> data, const mat4& transform) {
  ParticleSystemInstance::StartParams params;
  // Row 3 of the transform is its translation; scale is dropped, since only position and rotation
  // are passed on.
  params.position = transform.Row3(3);
  params.orientation = RotationOf(transform);
  return CreateSystem(data, params);
}

PoolHandle ParticleManager::CreateSystem(RsRef<ParticleSystemData> data,
                                         const ParticleSystemInstance::StartParams& params) {
  // Data that cannot be resolved yields an empty handle before anything is allocated, so there is
  // nothing to undo.
  if (ParticleSystemRef::Get(data) == nullptr) return PoolHandle();
  void* block = MemNew(sizeof(ParticleSystemInstance), kMEMTAG_Particle);
  if (block == nullptr) return PoolHandle();
  auto* system = new (block) ParticleSystemInstance();
  // From here on m_systems owns the instance. The handle is made before Start because Start
  // receives it.
  m_systems.PushBack(system);
  const s32 slot = m_handles.Insert(system);
  const PoolHandle handle = PoolHandle::Of(m_handles, slot);
  system->Start(params, handle, data, m_generator);
  return handle;
}

ParticleSystemInstance* ParticleManager::Resolve(const PoolHandle& handle) const {
  // The pool stores untyped objects, so a handle from another pool must be turned away before the
  // cast.
  if (handle.pool != &m_handles) return nullptr;
  return static_cast<ParticleSystemInstance*>(PoolHandle::Resolve(handle));
}

void ParticleManager::ReleaseSystem(const PoolHandle& handle) {
  ParticleSystemInstance* system = Resolve(handle);
  if (system == nullptr) return;
  // Destroys nothing: the flag moves the system from the main pass to the one in TickReleased, and
  // PostUpdate destroys it once its state is kPSS_Released. The list check keeps a second release
  // from having it updated twice in a pass.
  system->Flags |= ParticleSystemInstance::kFlagSecondPass;
  if (!ListHolds(m_released, system)) m_released.PushBack(system);
}

void ParticleManager::LinkSystems(ParticleSystemInstance* first, ParticleSystemInstance* second) {
  if (first == nullptr || second == nullptr || first == second) return;
  // Only the two facing links are written, so chains grow by pairs: linking a to b and then b to c
  // gives a, b, c.
  first->next = second;
  second->previous = first;
}

void ParticleManager::SetSimTicked(const PoolHandle& handle) {
  ParticleSystemInstance* system = Resolve(handle);
  if (system == nullptr) return;
  // The flag makes the main pass skip the system, and the list lets TickReleased advance it
  // instead.
  system->Flags |= ParticleSystemInstance::kFlagSimTicked;
  if (!ListHolds(m_simTicked, system)) m_simTicked.PushBack(system);
}

void ParticleManager::UnlinkSystem(ParticleSystemInstance* system) {
  if (system == nullptr) return;
  // The neighbours are joined to each other: taking b out of a, b, c leaves a, c.
  if (system->previous != nullptr) system->previous->next = system->next;
  if (system->next != nullptr) system->next->previous = system->previous;
  system->next = nullptr;
  system->previous = nullptr;
}

// The caller must have taken the system out of m_systems already, as PostUpdate and Clear do, and
// no job may still be using it.
void ParticleManager::DestroySystem(ParticleSystemInstance* system) {
  if (system == nullptr) return;
  UnlinkSystem(system);
  // The flags tell whether the released and ticked lists can hold the system, which saves a
  // search. The idle list has no such flag and is searched regardless.
  if (system->Flags & ParticleSystemInstance::kFlagSecondPass) m_released.RemoveValue(system);
  m_idle.RemoveValue(system);
  if (system->Flags & ParticleSystemInstance::kFlagSimTicked) m_simTicked.RemoveValue(system);
  // The slot is found by comparing objects, skipping free ones, and is given up before the memory
  // goes.
  for (u32 slot = 0; slot < m_handles.SlotCount(); ++slot) {
    if ((m_handles.GenerationWord(s32(slot)) & HandlePool::kFreeFlag) == 0 && m_handles.Object(s32(slot)) == system) {
      m_handles.Remove(s32(slot));
      break;
    }
  }
  system->Release();
  system->~ParticleSystemInstance();
  MemFree(system);
}

// --- scheduling -----------------------------------------------------------------------------

void ParticleManager::WaitForJobs() {
  // Without a pool SubmitTask has run the jobs on the spot, so there is nothing to wait for.
  if (m_pool != nullptr) m_pool->WaitGroupHelping(m_group, 0);
}

ParticleManager::UpdateTask* ParticleManager::NewTask(f32 dt) {
  void* block = m_blocks.Alloc();
  if (block == nullptr) return nullptr;
  auto* task = new (block) UpdateTask(this, dt);
  // WaitForJobs waits on this group, so a task without it would not be waited for. Group and queue
  // are narrowed to 8 bits and must fit.
  task->group = u8(m_group);
  task->queue = u8(m_queue);
  return task;
}

void ParticleManager::SubmitTask(UpdateTask* task) {
  // The count is read before the task is handed over, because Run frees the task and may finish at
  // once.
  m_lastJobs.PushBack(task->Count());
  if (m_pool != nullptr)
    m_pool->Submit(task);
  else
    task->Run(nullptr);
}

void ParticleManager::SetPlayerTile(s32 column, s32 row, s32 radius) {
  m_playerTile[0] = column;
  m_playerTile[1] = row;
  m_activeRadius = radius;
}

void ParticleManager::RefreshTileTable() {
  // Only column and row are compared; the radius is read when the tile changes.
  if (m_playerTile[0] == m_lastTile[0] && m_playerTile[1] == m_lastTile[1]) return;
  m_lastTile[0] = m_playerTile[0];
  m_lastTile[1] = m_playerTile[1];
  Particles::FillTileTable(m_playerTile[0], m_playerTile[1], m_activeRadius);
  ++m_tileRefreshes;
}

// The released flag must match releasedPass, so a system listed for both kinds of pass is updated
// in just one of them. Selection and PreUpdate run on the calling thread, and only UpdateEmitter
// goes to the workers.
void ParticleManager::ScheduleUpdates(Array<ParticleSystemInstance*>& list, f32 dt, bool releasedPass, bool wait) {
  RefreshTileTable();
  m_lastJobs.SetCount(0);
  // Compared by address: the tests for ticked and sleeping systems apply only when the main list
  // itself is passed, otherwise the idle and ticked lists would skip their own members.
  const bool clockPass = &list == &m_systems;
  UpdateTask* task = NewTask(dt);
  u32 limit = kFirstJobSize;
  for (u32 i = 0; i < list.Count(); ++i) {
    ParticleSystemInstance* system = list[i];
    const bool released = (system->Flags & ParticleSystemInstance::kFlagSecondPass) != 0;
    if (released != releasedPass) continue;
    // Systems on the simulation tick are the rules' step's to advance.
    if (clockPass && (system->Flags & ParticleSystemInstance::kFlagSimTicked)) continue;
    // A system that may sleep and whose transform has not changed since
    // its last update waits in the idle list.
    if (!releasedPass && clockPass && (system->Flags & ParticleSystemInstance::kFlagMaySleep) &&
        u32(system->TransformVersion) == system->UpdatedTransformVersion && system->State <= kPSS_Finished) {
      if (!ListHolds(m_idle, system)) m_idle.PushBack(system);
      continue;
    }
    if (!system->PreUpdate(m_camera, dt)) continue;
    // Remembered for the sleep test above: until the transform version changes again, a system
    // that may sleep goes to the idle list.
    system->UpdatedTransformVersion = u32(system->TransformVersion);
    if (task == nullptr) {
      // No block to be had: this system is updated here and now.
      ParticleRandomRing ring{m_random, kRandomTableSize, u32(ReadParticleClock()) & (kRandomTableSize - 1)};
      system->UpdateEmitter(system->Data, dt, ring, &m_noise);
      continue;
    }
    task->Add(system);
    if (task->Count() >= limit) {
      SubmitTask(task);
      // When this returns null, the remaining systems of the pass are updated directly, as no
      // further block is asked for. Otherwise the job size grows by kJobSizeStep up to
      // kMaxJobSize.
      task = NewTask(dt);
      limit = limit + kJobSizeStep < kMaxJobSize ? limit + kJobSizeStep : kMaxJobSize;
    }
  }
  if (task != nullptr) {
    if (task->Count() != 0) {
      SubmitTask(task);
    } else {
      // An empty task is never run, so the clean-up that Run does at its end has to be done here.
      task->~UpdateTask();
      m_blocks.Free(task);
    }
  }
  if (wait) WaitForJobs();
}

void ParticleManager::Tick(f32 dt) {
  // An earlier TickIdle may have left jobs running on the same systems. The wait inside
  // ScheduleUpdates then makes it possible for PostUpdate to move and destroy them.
  WaitForJobs();
  ScheduleUpdates(m_systems, dt, false, true);
  m_lastDt = dt;
  PostUpdate();
}

// A system that is both ticked and released is skipped by the first pass and advanced by the
// second, so it moves by dt once.
void ParticleManager::TickReleased(f32 dt) {
  // Finished ones are destroyed by the next simulation tick's PostUpdate;
  // running it here too would overwrite the previous transforms twice a
  // frame.
  if (m_simTicked.Count() != 0) ScheduleUpdates(m_simTicked, dt, false, true);
  ScheduleUpdates(m_released, dt, true, true);
}

void ParticleManager::TickIdle(f32 dt) {
  // A catch-up step may come before anything waited for the last pass:
  // its jobs still hold these systems.
  WaitForJobs();
  // Returns with the jobs still running; the next Tick, TickIdle or Clear waits for them before
  // touching the systems.
  ScheduleUpdates(m_idle, dt, false, false);
}

void ParticleManager::PostUpdate() {
  for (u32 j = 0; j < m_systems.Count();) {
    ParticleSystemInstance* system = m_systems[j];
    system->StorePreviousTransform();
    if (system->State == kPSS_Released) {
      // The last entry fills the gap, so removal costs no shifting; the index stays put for it.
      m_systems[j] = m_systems.Back();
      m_systems.SetCount(m_systems.Count() - 1);
      DestroySystem(system);
      continue;  // the one moved into place is visited next
    }
    // One exchange step towards descending orderKey per visit, so the order settles over several
    // ticks: keys 1, 2, 3 become 2, 3, 1 after one pass and 3, 2, 1 after the next.
    if (j > 0 && m_systems[j - 1]->orderKey < system->orderKey) {
      m_systems[j] = m_systems[j - 1];
      m_systems[j - 1] = system;
    }
    // Only the head of a chain gets here, so a chain is handled once. Its members all publish the
    // union of the drawable ones' boxes: 0 to 2 and 5 to 6 along an axis become 0 to 6 for both.
    // With none drawable they keep their own, as the empty box must not be published.
    if (system->next != nullptr && system->previous == nullptr) {
      Box3 bounds = Box3::Empty();
      bool any = false;
      for (ParticleSystemInstance* member = system; member != nullptr; member = member->next) {
        if (!Drawable(*member)) continue;
        Box3::ExpandByBox(bounds, member->PublishedBounds);
        any = true;
      }
      if (any)
        for (ParticleSystemInstance* member = system; member != nullptr; member = member->next)
          member->PublishedBounds = bounds;
    }
    ++j;
  }
}

void ParticleManager::Clear() {
  WaitForJobs();
  while (m_systems.Count() != 0) {
    ParticleSystemInstance* system = m_systems.Back();
    // Taken off the list first, since DestroySystem does not touch m_systems; working from the
    // back moves no other entry.
    m_systems.SetCount(m_systems.Count() - 1);
    DestroySystem(system);
  }
  m_released.SetCount(0);
  m_idle.SetCount(0);
  m_simTicked.SetCount(0);
}
