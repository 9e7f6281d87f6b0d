// EffectInstance: one playing copy of an Effect, and EventInstance, the
// running object of one event of its timeline.
//
// An instance holds one event instance per timeline event (null where the
// event's kind made none), advances its clock once per simulation tick,
// starts each event in the tick its clock reaches the event's start time
// (after that tick's update of it; an event still waiting blocks the start
// of every later one in that tick), passes movement down to the events and
// reports finished once every event has finished. Movement: the transform
// carries a 64-bit change stamp; SetTransform raises it, an attached
// transform replaces it with its own chain's stamp, and an update whose
// stamp differs from the one it saw last calls UpdateMoved on the events.
//
// States (of instances and of events): 0 playing, 1 stopped, 2 releasing,
// 3 created / waiting to start, 5 finished.
//
// Ownership: the effect manager owns every instance and deletes it; an
// instance owns its event instances and keeps its effect's resources
// loaded through a clump it references once. Threads: the game thread.
// Failures: a handle that does not resolve gives null and the static
// operations on null do nothing; an effect that does not resolve at Init
// gives no events, so the instance finishes in its first update after
// Start.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

class Clump;
class CoTransform;
class Effect;
class EffectInstance;
class Entity;
class Event;
class Spline;

enum EffectState : s32 {
  kEFS_Playing = 0,
  kEFS_Stopped = 1,
  kEFS_Releasing = 2,
  kEFS_Waiting = 3,
  kEFS_Finished = 5,
};

class EventInstance : public RTTIObject {
public:
  static constexpr const char* kTypeName = "EventInstance";
  static RTTIType* GetStaticType();

  // Takes the effect's transform, a counted reference to the owner, the
  // effect and the event's index, and the world.
  EventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index, s32 world);
  ~EventInstance() override = default;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Stop emitting; end once what is alive has died out.
  virtual void Release() = 0;
  virtual void UnloadResources() = 0;
  virtual void SetTransform(const Transform& transform) = 0;
  virtual bool IsLive() = 0;
  // The state after one tick (see the states above).
  virtual s32 Update(f32 dt) = 0;
  // SetTransform, then Update.
  virtual s32 UpdateMoved(f32 dt, const Transform& transform);
  virtual void AttachTo(const EntityRef& owner, const vec3& offset);
  virtual void SetUserVector(const vec3& value);
  virtual void SetSpline(const Spline* spline);
  virtual void SetColor(const Color& color);
  virtual void SetAlpha(f32 alpha);
  virtual void SetCullDistances(f32 near, f32 far);
  virtual void SetUserValue(f32 value);

  // The event this instance runs: the effect's timeline entry at the
  // index, or null when the effect no longer resolves.
  Event* GetEvent() const;

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Effect); }
  static void operator delete(void* block) { MemDelete(block); }

  Transform transform;
  RsRef<Effect> effect;
  s32 eventIndex = -1;
  EntityRef owner;
  s32 world = 0;
};

class EffectInstance {
public:
  EffectInstance();
  // ReleaseResources, then forgets the attached transform.
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // The running instance of a handle of the global manager, or null.
  static EffectInstance* Resolve(const PoolHandle& handle);

  // Prepares a constructed instance for one play (called once, by
  // PlayEffect): the clump, the stamps, the owner, the transform, the
  // duration scale (the effect's times `durationScale`) and one event
  // instance per timeline event; state 3.
  void Init(RsRef<Effect> effect, s32 mask, const vec3& position, const quat& rotation, f32 scale, s32 world,
            Entity* owner, f32 durationScale);
  // From 3 or 1: playing; starts every event whose start time has come.
  void Start();
  // Nothing in 1, 2 and 5; otherwise stopped, and every event stopped.
  void Stop();
  // Nothing in 2 and 5; otherwise releasing, and every event released.
  void Release();
  // One tick; true when finished.
  bool Update(f32 dt);
  // Deletes the events, drops the clump and the owner; finished. A second
  // call finds nothing to free.
  void ReleaseResources();

  // Stores the transform and raises the change stamp.
  void SetTransform(const quat& rotation, const vec3& position);
  // Follows the transform (its entity's, while the entity lives) from the
  // next update on; null stops following.
  void AttachTo(CoTransform* transform);
  void SetSpline(const Spline* spline);
  void AttachToEntity(const EntityRef& owner, const vec3& offset);
  void SetCullDistances(f32 near, f32 far);
  void SetColor(const Color& color);
  void SetAlpha(f32 alpha);
  void SetUserValue(f32 value);

  // The static forms of the setters, for callers holding a resolved
  // pointer that may be null.
  static void Release(EffectInstance* instance) {
    if (instance != nullptr) instance->Release();
  }
  static void SetTransform(EffectInstance* instance, const vec3& position, const quat& rotation) {
    if (instance != nullptr) instance->SetTransform(rotation, position);
  }
  static void AttachTo(EffectInstance* instance, CoTransform* transform) {
    if (instance != nullptr) instance->AttachTo(transform);
  }

  s32 GetState() const { return m_state; }
  f32 GetElapsed() const { return m_elapsed; }
  f32 GetDurationScale() const { return m_durationScale; }
  f32 GetScale() const { return m_scale; }
  const Transform& GetTransform() const { return m_transform; }
  u64 GetChangeStamp() const { return m_changeStamp; }
  u64 GetSeenStamp() const { return m_seenStamp; }
  Entity* GetOwner() const { return m_owner.Get(); }
  RsRef<Effect> GetEffect() const { return m_effect; }
  const Clump* GetClump() const { return m_clump; }
  const PoolHandle& GetHandle() const { return m_handle; }
  void SetHandle(const PoolHandle& handle) { m_handle = handle; }
  s32 GetLastFinished() const { return m_lastFinished; }
  s32 GetMask() const { return m_mask; }
  s32 GetWorld() const { return m_world; }
  u32 GetEventCount() const { return m_events.Count(); }
  EventInstance* GetEventInstance(u32 index) const { return m_events[index]; }
  bool IsAttached() const { return m_attached.GetHandle() != -1; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  Array<EventInstance*> m_events;
  f32 m_elapsed = 0.0f;
  s32 m_state = kEFS_Waiting;
  f32 m_durationScale = 1.0f;
  f32 m_scale = 1.0f;
  Transform m_transform{vec3(0.0f, 0.0f, 0.0f), quat::Identity()};
  u64 m_changeStamp = 0;
  u64 m_seenStamp = 0;
  mutable EntityRef m_owner;
  RsRef<Effect> m_effect;
  // The entity whose transform the instance follows.
  mutable EntityRef m_attached;
  Clump* m_clump = nullptr;
  PoolHandle m_handle;
  s32 m_lastFinished = -1;
  s32 m_mask = -1;
  s32 m_world = 0;
};

class EffectHandle {
public:
  // Frees the handle's slot at once (every copy goes stale); then with
  // release the instance plays out and is deleted when its events end,
  // without it is finished now and deleted by the next manager update.
  // A null or stale handle does nothing.
  static void Stop(const PoolHandle& handle, bool release);
};
