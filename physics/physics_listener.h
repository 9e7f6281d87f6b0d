// PhysicsListener: something that must run around the game world's physics
// step (trigger regions gather their contacts here). Registered listeners
// get their pre-step call before the step and their post-step call after
// the game world's tick, the last registered first; the walk re-clamps its
// index after each call, so a listener may remove itself or others from
// inside its call.
//
// A listener made with a simulation world registers itself on
// construction and unregisters on destruction (the list's storage shrinks
// when it has grown much larger than needed). It carries what every
// region of the physics world has: its simulation and physics world, an
// enabled and a quiet flag, a collision word (query or layer number in
// bits 0-14, TeamCollisionMode in bits 15-16, TeamType from bit 17; the
// low half is the library's filter mask, the high half its group), the
// subscribers told of entries and exits, and the mutex guarding the
// overlap bookkeeping that runs while the world steps.
//
// Ownership: registration does not pass ownership; subscribers are not
// owned. Threads: the thread that steps the worlds (the overlap callbacks
// of regions take the mutex). Failures: registering a listener twice or
// unregistering an unknown one changes nothing.
#pragma once

#include <mutex>

#include "core/containers/array.h"
#include "core/types.h"

class SimWorld;
class PhysicsWorld;
class btCollisionObject;
struct EntityInfo;

class PhysicsListener {
public:
  // Told of the entities that entered and left since the last post-step.
  class Subscriber {
  public:
    virtual ~Subscriber() = default;
    virtual void OnRegionChanged(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) = 0;
  };

  PhysicsListener() = default;
  // Takes the world's physics world and registers itself.
  explicit PhysicsListener(SimWorld* world);
  // The same for a bare physics world (no simulation world).
  explicit PhysicsListener(PhysicsWorld* physics);
  virtual ~PhysicsListener();
  PhysicsListener(const PhysicsListener&) = delete;
  PhysicsListener& operator=(const PhysicsListener&) = delete;

  virtual btCollisionObject* GetCollisionObject() { return nullptr; }
  virtual void PreStep() {}
  virtual void PostStep() {}
  virtual void SetEnabled(bool enabled) { m_enabled = enabled; }
  virtual void OnFilterChanged(u32 oldWord, u32 newWord) {
    (void)oldWord;
    (void)newWord;
  }

  SimWorld* GetSimWorld() const { return m_simWorld; }
  PhysicsWorld* GetPhysicsWorld() const { return m_physics; }
  bool IsEnabled() const { return m_enabled; }
  void SetEnabledFlag(bool enabled) { m_enabled = enabled; }
  bool IsQuiet() const { return m_quiet; }
  void SetQuiet(bool quiet) { m_quiet = quiet; }
  u32 GetCollisionWord() const { return m_collisionWord; }
  void SetCollisionWord(u32 word) { m_collisionWord = word; }

  void AddSubscriber(Subscriber* subscriber) { m_subscribers.PushBack(subscriber); }
  void RemoveSubscriber(Subscriber* subscriber) { m_subscribers.RemoveValue(subscriber); }
  u32 GetSubscriberCount() const { return m_subscribers.Count(); }

protected:
  SimWorld* m_simWorld = nullptr;
  PhysicsWorld* m_physics = nullptr;
  bool m_enabled = true;
  bool m_quiet = false;
  u32 m_collisionWord = 0;
  Array<Subscriber*> m_subscribers{kMEMTAG_Container};
  std::mutex m_lock;

private:
  bool m_registered = false;
};

void RegisterPhysicsListener(PhysicsListener* listener);
void UnregisterPhysicsListener(PhysicsListener* listener);
u32 GetPhysicsListenerCount();
// Every listener's call, from the last registered to the first.
void RunPhysicsListenersPreStep();
void RunPhysicsListenersPostStep();
