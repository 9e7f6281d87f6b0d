/*
 * Runs one world in fixed steps. Advance adds scaled frame time to an accumulator, StepDue tells
 * whether a step is owed, and Step takes its length off and calls Tick, which updates the
 * components list by list in a set order. OnComponentAdded and OnComponentRemoved keep those
 * lists, and Init has to run first or components land in m_otherComponents. Work handed to the two
 * dispatchers is waited for at finish points between the stages of Tick. Queued entities are
 * deleted by FlushDeletions, which runs at both ends of a step.
 */
#include "object/simulation/simulation_world.h"

#include <new>

#include "object/simulation/hooks/pose_hooks.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "object/simulation/hooks/cutscene_hooks.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/hooks/navigation_hooks.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_type.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/state_machine.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/hooks/scene_hooks.h"

// Scales only the time Tick hands to the components. At 0.5 a world takes as many steps as before
// and counts the same simulated time, but each component update sees half of it.
f32 SimulationTimeScale = 1.0f;

namespace {

// The position of a name is its kLIST_ index, so this table and those constants must change
// together. The order also decides which list a class with several listed ancestors joins.
constexpr const char* kListTypeNames[SimWorld::kTypeListCount] = {
    "CoPhysicsFixedRigidBody", "CoSkeleton",     "CoPhysicsRigidBody",  "CoPhysics",
    "CoSimulation",            "CoTriggerVolume", "CoController",        "CoInteraction",
    "CoNavigation",            "CoLocomotion",   "CoObstacleAvoidance", "CoCamera",
    "CoCameraController",      "CoDamageableBase", "CoRenderMesh",      "CoDebugRender",
    "CoLight",                 "CoTeam",         "CoTransform",         "CoSoundData",
    "CoObstacle",              "CoOccluder",     "CoIncluder",          "CoScript",
    "CoSpline",                "CoNavWaypoint",  "CoPlayerStart",       "CoPathObstruction",
    "CoDummyPhysics",
};

struct ListTypeNames {
  Name names[SimWorld::kTypeListCount];
  Name physicsCharacter;
  ListTypeNames() {
    for (s32 i = 0; i < SimWorld::kTypeListCount; ++i) names[i] = Name::Intern(kListTypeNames[i], kNAME_Static);
    physicsCharacter = Name::Intern("CoPhysicsCharacter", kNAME_Static);
  }
};

// Interned once, on the first call, because the names are needed for every component added or
// removed.
const ListTypeNames& GetListTypeNames() {
  static const ListTypeNames names;
  return names;
}

// One flag shared by all worlds: 0 from the start of a Tick's physics changes until its last
// component list is done, otherwise 1.
u8 s_outsideComponentUpdates = 1;
s32 s_gameWorldWorkers = 2;

constexpr u32 kMaxSteps = 2;
// Used when the requested time multiplier is above 1. At a multiplier of 4, a frame one step long
// already owes four steps, more than the usual two would pay off.
constexpr u32 kMaxStepsFast = 8;
// Limits the deletion loops of Shutdown and DeleteSurvivors, which could run forever if deleting
// entities kept creating new ones.
constexpr u32 kShutdownRounds = 5;

void SimWorkerStart(ThreadPool*, void*) { ScratchBlock::Create(); }
void SimWorkerExit(ThreadPool*, void*) { ScratchBlock::Release(); }

// Built in MemNew memory, so it has to be ended through DeleteDispatcher, which calls the
// destructor by hand and frees the block.
TaskDispatcher* NewDispatcher(int group, int queue, int batchSize, ThreadPool* pool) {
  void* memory = MemNew(sizeof(TaskDispatcher), kMEMTAG_Thread);
  if (memory == nullptr) return nullptr;
  return ::new (memory) TaskDispatcher(group, queue, batchSize, pool);
}

void DeleteDispatcher(TaskDispatcher* dispatcher) {
  if (dispatcher == nullptr) return;
  dispatcher->~TaskDispatcher();
  MemFree(dispatcher);
}

}  // namespace

bool IsOutsideComponentUpdates() { return s_outsideComponentUpdates != 0; }

// Read when a game world creates its pool in Init; a world already initialised keeps the number of
// workers it has.
void SimWorld::SetGameWorldWorkerCount(s32 workers) { s_gameWorldWorkers = workers < 0 ? 0 : workers; }

s32 SimWorld::GetGameWorldWorkerCount() { return s_gameWorldWorkers; }

const char* SimWorld::GetListTypeName(s32 index) {
  return index >= 0 && index < kTypeListCount ? kListTypeNames[index] : "";
}

// Takes over the physics world, which may be null, and destroys it in the destructor.
SimWorld::SimWorld(WorldType type, PhysicsWorld* physics)
    : m_worldType(type),
      m_pendingDeletions(kMEMTAG_Entity),
      m_pendingRemovals(kMEMTAG_Entity),
      m_otherComponents(kMEMTAG_Entity),
      m_listTypes{},
      m_typeListsRegistered(false),
      m_physicsWorld(physics),
      m_stepCount(0),
      m_simulatedTime(0.0),
      m_maxStepsPerFrame(s32(kMaxSteps)),
      m_stepsThisFrame(0),
      m_stepLength(kDefaultStepLength),
      m_stepsPerSecond(30.0f),
      m_timeScale(1.0f),
      m_accumulator(0.0f),
      m_requestedStepScale(1.0f),
      m_requestedTimeMultiplier(1.0f),
      m_timeChangePending(0),
      m_partition(nullptr),
      m_jobDispatcher(nullptr),
      m_deferredDispatcher(nullptr),
      m_workerPool(nullptr),
      m_lockedToFrameRate(0),
      m_frameTooLong(0),
      m_tickCopy(kMEMTAG_Entity),
      m_physicsCopy(kMEMTAG_Entity),
      m_rigidBodyCopy(kMEMTAG_Entity),
      m_skeletonWork(kMEMTAG_Entity) {
  for (Array<Component*>& list : m_typeLists) list.SetTag(kMEMTAG_Entity);
}

SimWorld::~SimWorld() {
  // Repeated here for a world deleted without Shutdown, while the dispatchers and the physics
  // world its entities may use still exist.
  DeleteAllEntities();
  FlushDeletions();
  if (HasEntities()) DeleteSurvivors();
  PhysicsHooks& physics = GetPhysicsHooks();
  if (m_partition != nullptr) physics.DestroyPartition(m_partition);
  m_partition = nullptr;
  // The dispatchers were built on the pool and go before it. The physics world follows after the
  // pool has shut down, when no job can still be using it.
  DeleteDispatcher(m_jobDispatcher);
  DeleteDispatcher(m_deferredDispatcher);
  m_jobDispatcher = m_deferredDispatcher = nullptr;
  if (m_workerPool != nullptr) {
    m_workerPool->Shutdown();
    delete m_workerPool;
    m_workerPool = nullptr;
  }
  if (m_physicsWorld != nullptr) physics.DestroyWorld(m_physicsWorld);
  m_physicsWorld = nullptr;
}

// Being noexcept, it makes a new expression answer null when no memory is left, instead of running
// the constructor.
void* SimWorld::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Level); }

void SimWorld::operator delete(void* block) { MemDelete(block); }

void SimWorld::Init() {
  CreateTaskDispatchers();
  RegisterTypeLists();
}

void SimWorld::CreateTaskDispatchers() {
  if (m_workerPool != nullptr) return;
  // Only the game world gets worker threads, and only then are the start and exit callbacks passed
  // on.
  s32 workers = m_worldType == WORLD_Game ? s_gameWorldWorkers : 0;
  m_workerPool = new ThreadPool(workers, workers > 0 ? &SimWorkerStart : nullptr,
                                workers > 0 ? &SimWorkerExit : nullptr, nullptr, "Sim", 2, 3);
  // Both dispatchers stay null then, and FinishJobs and FinishDeferred do nothing.
  if (m_workerPool == nullptr) return;
  // Two groups, so that finishing one dispatcher never waits for the
  // other's tasks.
  m_deferredDispatcher = NewDispatcher(0, 0, 4, m_workerPool);
  m_jobDispatcher = NewDispatcher(1, 1, 6, m_workerPool);
}

void SimWorld::RegisterTypeLists() {
  if (m_typeListsRegistered) return;
  m_typeListsRegistered = true;
  const ListTypeNames& names = GetListTypeNames();
  // A class whose record is not built yet is found later by name.
  for (s32 i = 0; i < kTypeListCount; ++i)
    if (m_listTypes[i] == nullptr) m_listTypes[i] = RTTIType::FindByName(names.names[i]);
}

// The outer loop runs over the lists, so the lowest matching index wins and not the nearest
// ancestor: a class with both CoPhysicsRigidBody (2) and CoPhysics (3) among its parents goes to
// list 2. Null types and calls before Init give -1.
s32 SimWorld::FindTypeListIndex(const RTTIType* type) {
  if (type == nullptr || !m_typeListsRegistered) return -1;
  const ListTypeNames& names = GetListTypeNames();
  // Lists are matched by class name along the parent chain (a few pointer
  // compares per level), so a list whose class record is built after the
  // world was set up is still found, and takes that record.
  for (s32 i = 0; i < kTypeListCount; ++i) {
    for (const RTTIType* t = type; t != nullptr; t = t->Parent) {
      if (t->Name == names.names[i]) {
        // Stores t, the class that carries the list's name, and not the derived class that was
        // asked about.
        if (m_listTypes[i] == nullptr) m_listTypes[i] = t;
        return i;
      }
    }
  }
  return -1;
}

Array<Component*>& SimWorld::ListFor(Component* component) {
  s32 index = FindTypeListIndex(component->GetType());
  return index < 0 ? m_otherComponents : m_typeLists[index];
}

void SimWorld::OnComponentAdded(Component* component) { ListFor(component).PushBack(component); }

void SimWorld::OnComponentRemoved(Component* component) {
  // A component that entered before the lists were registered sits in the
  // list of other components.
  if (!ListFor(component).RemoveValueSwap(component)) m_otherComponents.RemoveValueSwap(component);
}

void SimWorld::GetComponentsOfType(const RTTIType* type, Array<Component*>& out) {
  s32 index = FindTypeListIndex(type);
  if (index < 0) {
    for (Component* component : m_otherComponents)
      if (IsA(component->GetType(), type)) out.PushBack(component);
    return;
  }
  const Array<Component*>& list = m_typeLists[index];
  // Everything in the list is of its own class or derived from it, so a request for that class
  // copies the list without testing each component. A derived class needs the filter below.
  if (type->Name == GetListTypeNames().names[index]) {
    out.SetCount(0);
    out.Append(list.Data(), list.Count());
    return;
  }
  out.Reserve(list.Count() / 2);
  for (Component* component : list)
    if (IsA(component->GetType(), type)) out.PushBack(component);
}

// Only recorded here; the next Step applies it before using its length, so a step under way keeps
// the length it began with.
void SimWorld::RequestStepScale(f32 scale) {
  m_requestedStepScale = scale;
  m_timeChangePending = 1;
}

void SimWorld::RequestTimeMultiplier(f32 multiplier) {
  m_requestedTimeMultiplier = multiplier;
  m_timeChangePending = 1;
}

void SimWorld::Advance(f32 dt) {
  m_stepsThisFrame = 0;
  // The cap comes before the new time: at most 1.5 steps of debt are
  // carried into a frame, so a stall is not followed by a burst.
  f32 cap = 1.5f * m_stepLength;
  if (m_accumulator > cap) m_accumulator = cap;
  m_frameTooLong = dt > 0.5f ? 1 : 0;
  // With a step of 0.04 s, 0.1 s left over is cut to 0.06 s, and a frame of 0.05 s at time scale 1
  // brings the debt to 0.11 s.
  m_accumulator += m_timeScale * dt;
}

bool SimWorld::IsInputReady() { return GetSessionHooks().IsInputReady(m_worldType); }

bool SimWorld::StepDue() {
  u32 allowed = u32(m_maxStepsPerFrame);
  // A frame longer than half a second, or a world locked to the frame rate, gets a single step
  // however much time is owed.
  if (m_lockedToFrameRate || m_frameTooLong) allowed = 1;
  if (m_stepsThisFrame >= allowed) return false;
  // Until the session has input for this world no step is taken; the debt stays in the accumulator
  // for the next Advance to cap.
  if (!IsInputReady()) return false;
  // A step is due from half a step of time on, so the accumulator can go below zero: 0.03 s is
  // enough for a step of 0.04 s and leaves -0.01 s, which later frames pay back.
  return m_accumulator + 0.5f * m_stepLength >= m_stepLength;
}

// A step scale of 0.5 halves both the step length and the time scale, so the world takes as many
// steps per real second as before, each covering half the time. A multiplier of 2 keeps the step
// length and doubles the number of steps.
void SimWorld::ApplyTimeScale() {
  m_stepLength = m_requestedStepScale * kDefaultStepLength;
  m_stepsPerSecond = 30.0f / m_requestedStepScale;
  m_timeScale = m_requestedTimeMultiplier * m_requestedStepScale;
  // The threshold lies slightly above 1, so a multiplier that misses 1 by a rounding error keeps
  // the usual limit.
  m_maxStepsPerFrame = s32(m_requestedTimeMultiplier > 1.00001f ? kMaxStepsFast : kMaxSteps);
  m_timeChangePending = 0;
}

void SimWorld::Step() {
  bool game = m_worldType == WORLD_Game;
  if (game) GetInputGatewayHooks().BeginGameStep();
  // Applied before anything uses the length, so the simulated time, the accumulator and Tick all
  // go by the same value in this step.
  if (m_timeChangePending) ApplyTimeScale();
  FlushDeletions();
  ++m_stepsThisFrame;
  ++m_stepCount;
  m_simulatedTime += m_stepLength;
  m_accumulator -= m_stepLength;
  // Input goes in after the step has been counted and before Tick, so the components see it in
  // this same step.
  GetSessionHooks().ApplyInput(m_worldType, m_stepLength);
  if (game) {
    SceneHooks& scene = GetSceneHooks();
    scene.ClearDrawLists(1);
    scene.SetSimulationFrameProduced();
  }
  Tick(m_stepLength * SimulationTimeScale);
  FlushReleasedAndDeleted(this);
  if (game) GetInputGatewayHooks().EndGameStep();
}

// Domains go first, so that entities queued by their release are deleted straight after. With a
// null world only the domains are flushed.
void SimWorld::FlushReleasedAndDeleted(SimWorld* world) {
  FlushReleasedDomains();
  if (world != nullptr) world->FlushDeletions();
}

void SimWorld::FlushDeletions() {
  // Entities marked for removal go the way of queued deletions; QueueDelete
  // skips one already queued.
  for (Entity* entity : m_pendingRemovals) entity->QueueDelete();
  m_pendingRemovals.SetCount(0);
  // Deleting an entity may queue others or leave components waiting for destruction, so rounds go
  // on until both are used up. The second test also starts a round when only components are
  // waiting.
  while (!m_pendingDeletions.IsEmpty() || GetDeferredDestroyCount() != 0) {
    // Entities queued while these are deleted wait for the next round.
    Array<Entity*> pending(kMEMTAG_Entity);
    pending = static_cast<Array<Entity*>&&>(m_pendingDeletions);
    m_pendingDeletions.SetCount(0);
    for (Entity* entity : pending) delete entity;
    FlushDestroyedComponents();
  }
}

void SimWorld::ClearNonActorTypes(Array<Name>& nonActorTypes) { nonActorTypes.SetCount(0); }

// Only queues; callers follow it with FlushDeletions. The name table reaches the entities it
// holds, the handle table the others.
void SimWorld::DeleteAllEntities() {
  m_nameTable.QueueDeleteAll();
  Array<Entity*> outside(kMEMTAG_Entity);
  CollectEntitiesOutsideNameTable(&outside);
  for (Entity* entity : outside) {
    entity->SetReleased(true);
    entity->QueueDelete();
  }
}

bool SimWorld::CollectEntitiesOutsideNameTable(Array<Entity*>* out) {
  // Names need not be unique: an entity whose entry another entity of the
  // same name took over is not in the table, but it is still this world's.
  // Every live entity has a handle row, so the handle table reaches it.
  EntityHandleTable& handles = EntityHandleTable::Get();
  for (s32 row = 0, end = handles.GetHighWaterMark(), capacity = handles.GetCapacity(); row <= end && row < capacity;
       ++row) {
    Entity* entity = handles.GetEntity(row);
    // The table is shared by all worlds, hence the world test. Find compares entities and not just
    // names: of two called "a" it answers one, and the other is collected here.
    if (entity == nullptr || entity->GetWorld() != this || m_nameTable.Find(entity->GetName()) == entity) continue;
    // A null array asks only whether there is such an entity, so the first one found ends the
    // scan.
    if (out == nullptr) return true;
    out->PushBack(entity);
  }
  return out != nullptr && !out->IsEmpty();
}

// An entity can be both queued and still in a table, so each is looked up before it is added.
// DeleteSurvivors relies on getting no entity twice.
void SimWorld::CollectEntities(Array<Entity*>& out) {
  m_nameTable.CollectEntities(out);
  for (Entity* entity : m_pendingDeletions)
    if (out.Find(entity) < 0) out.PushBack(entity);
  Array<Entity*> outside(kMEMTAG_Entity);
  CollectEntitiesOutsideNameTable(&outside);
  for (Entity* entity : outside)
    if (out.Find(entity) < 0) out.PushBack(entity);
}

bool SimWorld::HasEntities() {
  // Queued entities count as present. These two tests come first because the other way scans the
  // whole handle table.
  if (m_nameTable.Count() != 0 || !m_pendingDeletions.IsEmpty()) return true;
  return CollectEntitiesOutsideNameTable(nullptr);
}

void SimWorld::Shutdown() {
  bool left = true;
  for (u32 round = 0; round < kShutdownRounds && left; ++round) {
    DeleteAllEntities();
    FlushDeletions();
    left = HasEntities();
  }
  if (left) {
    Log::Print(kLOGCHAN_Sim, kLOG_Warning,
               "world %d still has entities after %u rounds of deletion; detaching and deleting them",
               int(m_worldType), kShutdownRounds);
    DeleteSurvivors();
  }
  // Comes after the entities are gone; the physics world stays allocated until the destructor
  // hands it to DestroyWorld.
  if (m_physicsWorld != nullptr) GetPhysicsHooks().ShutdownWorld(m_physicsWorld);
}

void SimWorld::DeleteSurvivors() {
  // Entities whose deletion keeps creating entities in this world: each
  // round detaches every entity still here before any of them is deleted,
  // so none can be left pointing at this world once it is gone.
  for (u32 round = 0; round < kShutdownRounds; ++round) {
    Array<Entity*> found(kMEMTAG_Entity);
    CollectEntities(found);
    if (found.IsEmpty()) return;
    // References, because deleting one survivor may delete another.
    Array<EntityRef> survivors(kMEMTAG_Entity);
    for (Entity* entity : found) survivors.PushBack(EntityRef::FromEntity(entity));
    // The queued entities are among those found and are deleted below; left in the queue, they
    // would be deleted a second time.
    m_pendingDeletions.SetCount(0);
    for (Entity* entity : found) entity->SetWorld(nullptr);
    for (EntityRef& ref : survivors) {
      // Null when an earlier delete in this loop took the entity along, and deleting null does
      // nothing.
      Entity* entity = ref.Get();
      ref.Release();
      delete entity;
    }
    FlushDestroyedComponents();
  }
  // Still more: leave them without a world rather than pointing at this one.
  Array<Entity*> rest(kMEMTAG_Entity);
  CollectEntities(rest);
  m_pendingDeletions.SetCount(0);
  for (Entity* entity : rest) entity->SetWorld(nullptr);
}

void SimWorld::CreatePartition(f32 x, f32 y, f32 z, u32 cells, f32 cellSize) {
  PhysicsHooks& physics = GetPhysicsHooks();
  // The side spans `cells` cells on both sides of a middle one: 3 cells of size 10 give (2 * 3 +
  // 1) * 10 = 70. A partition that exists is only moved, so the cell count and size have no effect
  // then, and y matters only for the move.
  if (m_partition == nullptr)
    m_partition = physics.CreatePartition(x, z, f32(2 * cells + 1) * cellSize);
  else
    physics.RecentrePartition(m_partition, x, y, z);
}

void SimWorld::FinishJobs() {
  if (m_jobDispatcher != nullptr) m_jobDispatcher->Finish(true);
}

void SimWorld::FinishDeferred() {
  if (m_deferredDispatcher != nullptr) m_deferredDispatcher->Finish(true);
}

void SimWorld::TickComponents(const Array<Component*>& list, f32 dt) {
  // Components added or removed during the update do not disturb it.
  m_tickCopy.SetCount(0);
  // m_tickCopy is a single array reused by each list, so an Update must not lead back into
  // TickComponents of the same world.
  m_tickCopy.Append(list.Data(), list.Count());
  for (u32 i = 0, n = m_tickCopy.Count(); i < n; ++i) {
    Component* component = m_tickCopy[i];
    // The copy can still hold a component that an earlier Update in this loop took off its entity;
    // it has no owner and is passed over.
    if (component->GetOwner() == nullptr) continue;
    component->Update(dt);
    if (StateMachine* machine = component->GetStateMachine()) machine->Update(dt);
  }
  // The deferred dispatcher's batch goes out at its next finish point.
  FinishJobs();
}

void SimWorld::TickComponentList(s32 index, f32 dt) { TickComponents(m_typeLists[index], dt); }

namespace {

// The component as a transform, or null when its class is none.
CoTransform* AsTransform(Component* component) {
  return IsA(component->GetType(), CoTransform::GetStaticType()) ? static_cast<CoTransform*>(component)
                                                                 : nullptr;
}

}  // namespace

// Called in each Tick, because added components go to the end of the list whatever they hang on.
void SimWorld::OrderPhysicsList(Array<Component*>& list) {
  const u32 n = list.Count();
  // Components without a parent transform first, attached ones from j on.
  u32 i = 0, j = n;
  // After a swap i stays, since the component brought from the back is untested. With A attached
  // and P and Q free, [A, P, Q] becomes [Q, P, A] and j ends at 2.
  while (i < j) {
    CoTransform* transform = AsTransform(list[i]);
    if (transform != nullptr && transform->GetParent() != nullptr) {
      --j;
      Component* swap = list[i];
      list[i] = list[j];
      list[j] = swap;
    } else {
      ++i;
    }
  }
  // Then every attached component moves behind the one it hangs on.
  for (u32 k = j; k < n; ++k) {
    CoTransform* parent = AsTransform(list[k]);
    if (parent == nullptr || parent->GetFirstChild() == nullptr) continue;
    u32 limit = n;
    u32 m = j;
    // Children found are swapped to the end and limit drops below them, so they are not visited
    // again. If C hangs on B, [C, B] becomes [B, C].
    while (m < limit) {
      CoTransform* child = AsTransform(list[m]);
      if (child != nullptr && child->GetParent() == parent) {
        --limit;
        Component* swap = list[m];
        list[m] = list[limit];
        list[limit] = swap;
      } else {
        ++m;
      }
    }
  }
}

void SimWorld::UpdateSkeletons(f32 dt) {
  const Array<Component*>& list = m_typeLists[kLIST_Skeleton];
  if (list.IsEmpty()) return;
  PoseHooks& pose = GetPoseHooks();
  // Each skeleton is first offered with pass 0. Those answered false are kept and offered again
  // with pass 1, after the jobs of the first pass have finished.
  m_skeletonWork.SetCount(0);
  for (u32 i = 0; i < list.Count(); ++i)
    if (!pose.UpdatePose(list[i], m_jobDispatcher, 0, dt)) m_skeletonWork.PushBack(list[i]);
  FinishJobs();
  if (!m_skeletonWork.IsEmpty()) {
    for (Component* skeleton : m_skeletonWork) pose.UpdatePose(skeleton, m_jobDispatcher, 1, dt);
    FinishJobs();
  }
  // FinishPose comes after the last FinishJobs, when no pose job of this step is still running.
  for (u32 i = 0; i < list.Count(); ++i) pose.FinishPose(list[i]);
}

void SimWorld::UpdatePhysicsComponents(f32 dt) {
  PhysicsHooks& physics = GetPhysicsHooks();
  const Name& character = GetListTypeNames().physicsCharacter;
  const Array<Component*>& list = m_typeLists[kLIST_Physics];
  // Matches the exact class name, so a class derived from CoPhysicsCharacter gets no character
  // step here.
  for (u32 i = 0; i < list.Count(); ++i)
    if (list[i]->GetType()->Name == character) physics.CharacterStep(list[i], dt);
  // Jobs queued by the character steps end before the same components get their Update.
  FinishJobs();
  TickComponentList(kLIST_Physics, dt);
  TickComponentList(kLIST_PhysicsRigidBody, dt);
  if (m_worldType == WORLD_Game) physics.RunListenersPostStep();
}

void SimWorld::UpdateJointAttachments() {
  const Array<Component*>& list = m_typeLists[kLIST_Skeleton];
  if (list.IsEmpty()) return;
  PoseHooks& pose = GetPoseHooks();
  // Shares the work list with UpdateSkeletons, which is done with it by now. Tick calls this after
  // the physics updates, so attachments follow the bodies as moved in this step.
  m_skeletonWork.SetCount(0);
  for (Component* skeleton : list)
    if (pose.HasActiveJointAttachments(skeleton)) m_skeletonWork.PushBack(skeleton);
  FinishJobs();
  for (Component* skeleton : m_skeletonWork) pose.UpdateJointAttachments(skeleton);
}

void SimWorld::UpdateNavigation(f32 dt) {
  NavigationHooks& nav = GetNavigationHooks();
  nav.BeginStep(m_worldType, dt);
  TickComponentList(kLIST_Navigation, dt);
  // The order matters: avoidance is prepared after the navigation updates and completed after the
  // avoidance ones. TickComponentList ends in FinishJobs, so jobs queued by the preparation are
  // done before the completion.
  nav.PrepareObstacleAvoidance(m_worldType, m_jobDispatcher);
  TickComponentList(kLIST_ObstacleAvoidance, dt);
  nav.CompleteObstacleAvoidance(m_worldType, m_jobDispatcher);
  nav.RunMovementTasks(m_worldType, dt, m_typeLists[kLIST_Navigation], m_jobDispatcher);
  FinishJobs();
}

void SimWorld::Tick(f32 dt) {
  bool game = m_worldType == WORLD_Game;
  PhysicsHooks& physics = GetPhysicsHooks();

  if (game) {
    CutsceneHooks& cutscenes = GetCutsceneHooks();
    if (cutscenes.HasManager()) cutscenes.Tick(dt);
  }
  s_outsideComponentUpdates = 0;

  // Physics bodies take their components' changes, attached bodies after
  // the ones they hang on.
  const Array<Component*>& rigidBodies = m_typeLists[kLIST_PhysicsRigidBody];
  // Both lists are copied so that changes made to them while ApplyPendingChanges runs do not
  // disturb the loops.
  m_rigidBodyCopy.SetCount(0);
  m_rigidBodyCopy.Append(rigidBodies.Data(), rigidBodies.Count());
  OrderPhysicsList(m_typeLists[kLIST_Physics]);
  const Array<Component*>& physicsList = m_typeLists[kLIST_Physics];
  m_physicsCopy.SetCount(0);
  m_physicsCopy.Append(physicsList.Data(), physicsList.Count());
  for (Component* component : m_physicsCopy) physics.ApplyPendingChanges(component);
  for (Component* component : m_rigidBodyCopy) physics.ApplyPendingChanges(component);

  if (game) physics.RunListenersPreStep();
  // The physics step follows the pending changes, so it works with the values set since the last
  // one, and precedes the skeleton and component updates that read its results.
  if (m_physicsWorld != nullptr) physics.StepWorld(m_physicsWorld, dt);

  UpdateSkeletons(dt);
  UpdatePhysicsComponents(dt);
  UpdateJointAttachments();

  // Controllers run before cameras, so a camera updates with what its controller set in this step.
  TickComponentList(kLIST_CameraController, dt);
  TickComponentList(kLIST_Camera, dt);
  TickComponentList(kLIST_TriggerVolume, dt);
  FinishDeferred();

  if (game) GetSceneHooks().ScheduleParticleUpdates(dt, false);
  // The update runs beside the next list and is waited for by the FinishJobs at the end of
  // TickComponentList.
  if (m_partition != nullptr) physics.QueuePartitionUpdate(m_partition, m_jobDispatcher);

  TickComponentList(kLIST_Simulation, dt);
  TickComponentList(kLIST_Controller, dt);
  TickComponentList(kLIST_Interaction, dt);
  TickComponentList(kLIST_DamageableBase, dt);
  UpdateNavigation(dt);
  TickComponentList(kLIST_Locomotion, dt);
  // Takes the components that match no type list. Those in a list Tick does not name, such as
  // CoLight, get no Update and are kept for GetComponentsOfType.
  TickComponents(m_otherComponents, dt);
  FinishDeferred();

  s_outsideComponentUpdates = 1;

  if (game) {
    if (GetSessionHooks().HasLocalPlayer()) GetSessionHooks().TickRules(dt);
    FlushReleasedDomains();
    // Deleted here and not just at the end of Step, so that the physics and pathing calls below
    // run after the entities are gone.
    FlushDeletions();
    GetNavigationHooks().EndOfTick();
  }
  if (m_physicsWorld != nullptr) physics.EndStepUpdate(m_physicsWorld);
  if (game) GetNavigationHooks().UpdatePathing();
}

EnumTypeKey WorldTypeEnum() {
  // The names are registered by the first call alone; later calls return the stored key.
  static const EnumTypeKey key = [] {
    const EnumTypeKey type = TypeIdentityOf<WorldType>();
    EnumRegistry::Register(type, "WORLD_Game", WORLD_Game);
    EnumRegistry::Register(type, "WORLD_FX", WORLD_FX);
    EnumRegistry::Register(type, "WORLD_Debug", WORLD_Debug);
    EnumRegistry::Register(type, "WORLD_Anvilworks", WORLD_Anvilworks);
    return type;
  }();
  return key;
}

namespace {
// Registered before any data is read, like every enum of the engine.
[[maybe_unused]] const EnumTypeKey g_worldTypeNames = WorldTypeEnum();
}  // namespace
