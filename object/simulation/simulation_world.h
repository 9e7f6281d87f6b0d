// SimWorld: one independently stepped simulation. It owns its entities
// (through their deletion), knows them by name, keeps the components of its
// entities in lists by component class, and advances them in fixed steps of
// 1/30 s with its own random generator and, for the game and arena worlds,
// its own physics world. The simulation manager creates the four worlds
// and drives them every frame: Advance(frame time), then Step while
// StepDue.
//
// A world owns its entities through their deletion: Entity::QueueDelete
// puts an entity in the pending list and FlushDeletions deletes the pending
// entities, then the components they left in the deferred-destroy list,
// over and over until both lists are empty. Deletions are flushed only at
// the start and the end of a step (and, in the game world, after the rules
// tick), never while a component list is updated, so pointers taken during
// a step stay valid until the next flush. Entity::MarkForRemoval puts an
// entity in the pending-removal list instead; the next flush queues each
// of those for deletion as QueueDelete would.
//
// SimulationTimeScale multiplies the step time every world's components
// are ticked with (1 unless a battle slows the worlds down); the clock
// and the number of steps are not changed by it.
//
// A component lives in exactly one list: the first of the 29 type lists
// (in the order of TypeList) whose class is the component's class or one of
// its bases, else the list of other components. A list's class is looked up
// by name; a class not registered yet is recognised by name in the parent
// chain of the first component that belongs to it.
//
// The step reaches the subsystems above the object model only through the
// registration slots of object/simulation/simulation_hooks.h.
//
// Ownership: the world owns its physics world, entity partition, task
// dispatchers and worker pool. Worlds are allocated with the "Level" tag.
// Threads: every operation runs on the thread that steps the worlds;
// components updated by the step may add tasks to the world's dispatchers,
// which run on the game world's "Sim" pool (inline in the other worlds)
// and are all finished before the step ends.
// Failures: none reported; a step is skipped, not failed, while input is
// missing.
#pragma once

#include "core/containers/array.h"
#include "core/random/random.h"
#include "core/text/enum_registry.h"
#include "core/types.h"
#include "object/entity/entity_name_table.h"
#include "object/reflection/type_identity.h"

class Component;
class Entity;
class EntityPartition;
class PhysicsWorld;
class RTTIType;
class TaskDispatcher;
class ThreadPool;

enum WorldType : s32 {
  WORLD_Game = 0,
  WORLD_FX = 1,
  WORLD_Debug = 2,
  WORLD_Anvilworks = 3,
};
KW_TYPE_NAME(WorldType, "WorldType");

// The enum registry's key of WorldType, its names "WORLD_Game" ...
// "WORLD_Anvilworks" registered on the first call (also made at start-up).
EnumTypeKey WorldTypeEnum();

// Multiplies the step time of every world (1.0 at start); the battle sets
// it every battle tick and puts 1.0 back.
extern f32 SimulationTimeScale;

class SimWorld {
public:
  // The registered type lists, in their fixed order (derived classes
  // before their bases).
  enum TypeList : s32 {
    kLIST_PhysicsFixedRigidBody = 0,
    kLIST_Skeleton,
    kLIST_PhysicsRigidBody,
    kLIST_Physics,
    kLIST_Simulation,
    kLIST_TriggerVolume,
    kLIST_Controller,
    kLIST_Interaction,
    kLIST_Navigation,
    kLIST_Locomotion,
    kLIST_ObstacleAvoidance,
    kLIST_Camera,
    kLIST_CameraController,
    kLIST_DamageableBase,
    kLIST_RenderMesh,
    kLIST_DebugRender,
    kLIST_Light,
    kLIST_Team,
    kLIST_Transform,
    kLIST_SoundData,
    kLIST_Obstacle,
    kLIST_Occluder,
    kLIST_Includer,
    kLIST_Script,
    kLIST_Spline,
    kLIST_NavWaypoint,
    kLIST_PlayerStart,
    kLIST_PathObstruction,
    kLIST_DummyPhysics,
    kTypeListCount,
  };

  static constexpr f32 kDefaultStepLength = 1.0f / 30.0f;

  // The generator at its default start value, every list empty; Init must
  // run before the world is stepped. The world takes ownership of
  // `physics` (may be null).
  explicit SimWorld(WorldType type, PhysicsWorld* physics = nullptr);
  // Deletes every entity of the world (DeleteAllEntities, FlushDeletions,
  // then detaches and deletes any that survived), then the partition, the
  // dispatchers, the worker pool and the physics world.
  virtual ~SimWorld();

  // Creates the worker pool and the dispatchers and registers the type
  // lists.
  virtual void Init();
  // Up to five rounds of DeleteAllEntities and FlushDeletions, ending early
  // when the world has no entity left; entities that still survive are detached
  // from the world and deleted. Then the physics world's shutdown.
  virtual void Shutdown();
  // Starts a frame of `dt` real seconds (see the clock below).
  virtual void Advance(f32 dt);
  // Whether the next tick's input is present for this world.
  virtual bool IsInputReady();
  // Whether another step is due in this frame.
  virtual bool StepDue();
  // One fixed step.
  virtual void Step();
  // Deletes the pending entities and the deferred components until both
  // lists are empty.
  virtual void FlushDeletions();
  // What the end of a step flushes: the released domains, then the
  // world's pending deletions (none without a world). Also for callers
  // that move the player about between steps.
  static void FlushReleasedAndDeleted(SimWorld* world);
  // Queues every entity of the world for deletion: those of the name table,
  // then those whose name entry another entity of the same name took over.
  virtual void DeleteAllEntities();
  // Creates the entity partition centred on (x, z) with a side of
  // (2 cells + 1) x cell size, or recentres the existing one.
  virtual void CreatePartition(f32 x, f32 y, f32 z, u32 cells, f32 cellSize);
  // An entity of this world gained or lost a component.
  virtual void OnComponentAdded(Component* component);
  virtual void OnComponentRemoved(Component* component);
  // The component lists of one step, in their fixed order.
  virtual void Tick(f32 dt);

  // The index of the first type list whose class `type` is or derives
  // from; -1 when none.
  s32 FindTypeListIndex(const RTTIType* type);
  // The world's components of class `type` or derived: the whole list
  // copied over `out` when `type` is a list's own class, otherwise the
  // matching members of the list `type` falls in (or of the other
  // components) appended. Components of a subclass with an earlier list of
  // its own are not reported.
  void GetComponentsOfType(const RTTIType* type, Array<Component*>& out);
  // The same for a component class T (its record T::GetStaticType()),
  // appended to `out` as T pointers.
  template <class T>
  void GetComponentsOfType(Array<T*>& out) {
    Array<Component*> found;
    GetComponentsOfType(T::GetStaticType(), found);
    for (Component* component : found) out.PushBack(static_cast<T*>(component));
  }
  const Array<Component*>& GetTypeList(s32 index) const { return m_typeLists[index]; }
  const RTTIType* GetListType(s32 index) const { return m_listTypes[index]; }
  // The class name of type list `index`.
  static const char* GetListTypeName(s32 index);

  // Step timing controls, applied at the start of the next step.
  void RequestStepScale(f32 scale);
  void RequestTimeMultiplier(f32 multiplier);
  // Sets the step length and its inverse at once (developer scripts).
  void SetStepPeriod(f32 seconds) {
    m_stepLength = seconds;
    m_stepsPerSecond = 1.0f / seconds;
  }

  WorldType GetWorldType() const { return m_worldType; }
  u32 GetStepCount() const { return m_stepCount; }
  Random& GetRandom() { return m_random; }
  NamedEntityTable& GetNameTable() { return m_nameTable; }
  Array<Entity*>& GetPendingDeletions() { return m_pendingDeletions; }
  Array<Entity*>& GetPendingRemovals() { return m_pendingRemovals; }
  // Empties a cutscene's list of the entity type names it hides as
  // non-actors, dropping each name.
  static void ClearNonActorTypes(Array<Name>& nonActorTypes);
  const Array<Component*>& GetOtherComponents() const { return m_otherComponents; }
  PhysicsWorld* GetPhysicsWorld() const { return m_physicsWorld; }
  EntityPartition* GetEntityPartition() const { return m_partition; }
  TaskDispatcher* GetJobDispatcher() const { return m_jobDispatcher; }
  TaskDispatcher* GetDeferredDispatcher() const { return m_deferredDispatcher; }
  ThreadPool* GetWorkerPool() const { return m_workerPool; }

  f64 GetSimulatedTime() const { return m_simulatedTime; }
  s32 GetMaxStepsPerFrame() const { return m_maxStepsPerFrame; }
  // -1 (or any value compared unsigned above the steps taken) is no limit.
  void SetMaxStepsPerFrame(s32 steps) { m_maxStepsPerFrame = steps; }
  u32 GetStepsThisFrame() const { return m_stepsThisFrame; }
  f32 GetStepLength() const { return m_stepLength; }
  f32 GetStepsPerSecond() const { return m_stepsPerSecond; }
  f32 GetTimeScale() const { return m_timeScale; }
  f32 GetAccumulator() const { return m_accumulator; }
  f32 GetRequestedStepScale() const { return m_requestedStepScale; }
  f32 GetRequestedTimeMultiplier() const { return m_requestedTimeMultiplier; }
  bool IsTimeChangePending() const { return m_timeChangePending != 0; }
  bool IsLockedToFrameRate() const { return m_lockedToFrameRate != 0; }
  void SetLockedToFrameRate(bool locked) { m_lockedToFrameRate = locked ? 1 : 0; }
  bool IsFrameTooLong() const { return m_frameTooLong != 0; }

  // Workers of the game world's "Sim" pool for worlds initialised from now
  // on (2 unless set; 0 runs its tasks inline).
  static void SetGameWorldWorkerCount(s32 workers);
  static s32 GetGameWorldWorkerCount();

  // Worlds are allocated with the "Level" tag.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

protected:
  void ApplyTimeScale();
  void CreateTaskDispatchers();
  void RegisterTypeLists();
  void TickComponentList(s32 index, f32 dt);
  void TickComponents(const Array<Component*>& list, f32 dt);
  void OrderPhysicsList(Array<Component*>& list);
  void UpdateSkeletons(f32 dt);
  void UpdatePhysicsComponents(f32 dt);
  void UpdateJointAttachments();
  void UpdateNavigation(f32 dt);
  void FinishJobs();
  void FinishDeferred();
  // Detaches every entity still in the world and deletes it.
  void DeleteSurvivors();
  // The world's entities that its name table does not reach (an entity of
  // the same name took their entry over), found in the handle table; with
  // a null `out` the walk stops at the first. True when there is one.
  bool CollectEntitiesOutsideNameTable(Array<Entity*>* out);
  // Every entity of the world: the name table's, the pending ones not among
  // them, then those outside the name table.
  void CollectEntities(Array<Entity*>& out);
  // Whether any entity still belongs to the world.
  bool HasEntities();
  Array<Component*>& ListFor(Component* component);

  Random m_random;
  WorldType m_worldType;
  Array<Entity*> m_pendingDeletions;
  Array<Entity*> m_pendingRemovals;
  NamedEntityTable m_nameTable;
  Array<Component*> m_otherComponents;
  Array<Component*> m_typeLists[kTypeListCount];
  const RTTIType* m_listTypes[kTypeListCount];
  bool m_typeListsRegistered;
  PhysicsWorld* m_physicsWorld;
  u32 m_stepCount;
  f64 m_simulatedTime;
  s32 m_maxStepsPerFrame;
  u32 m_stepsThisFrame;
  f32 m_stepLength;
  f32 m_stepsPerSecond;
  f32 m_timeScale;
  f32 m_accumulator;
  f32 m_requestedStepScale;
  f32 m_requestedTimeMultiplier;
  u8 m_timeChangePending;
  EntityPartition* m_partition;
  TaskDispatcher* m_jobDispatcher;
  TaskDispatcher* m_deferredDispatcher;
  ThreadPool* m_workerPool;
  u8 m_lockedToFrameRate;
  u8 m_frameTooLong;
  // Copies of the lists being updated, kept between steps so that a steady
  // step allocates nothing.
  Array<Component*> m_tickCopy;
  Array<Component*> m_physicsCopy;
  Array<Component*> m_rigidBodyCopy;
  Array<Component*> m_skeletonWork;
};

// The process-wide outside-component-updates flag: false while a world's
// component lists are being updated, so that code run from component
// updates can defer destructive work to the end of the step.
bool IsOutsideComponentUpdates();
