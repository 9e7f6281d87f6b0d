// Entity: the game object. A reflected object that owns a set of
// components, lives in at most one simulation world and belongs to at most
// one domain. It holds and finds its components, delivers messages to them
// and takes part in its world's bookkeeping (name table, component lists,
// deferred deletion).
//
// Components are found by type record: every component is entered under
// its own class and each ancestor below Component, in a lookup sorted by
// record address; ten well-known classes are also cached in slots for
// one-load access. Messages reach, in order, a snapshot of the listeners,
// then each component (the count is read again after each), its state
// machine's current state, the machine's root action and the running chain
// of first actions below it.
//
// Ownership: the entity owns its components and hands them to the
// deferred-destroy list when they go; it does not own its listeners. It is
// deleted by its world's FlushDeletions after QueueDelete, never while a
// component list is being updated; EntityRefs outlive it and resolve to
// null afterwards.
// Threads: no lock; everything structural happens on the thread that steps
// the worlds.
// Failures: none reported; lookups answer null, Create without a domain
// answers null.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

class Component;
class Domain;
class Message;
class SimWorld;

// The well-known components cached on every entity. A component class that
// reads a slot through Entity::GetComponent<T> declares
//     static constexpr EntitySlot kEntitySlot = kSLOT_Physics;
enum EntitySlot : s32 {
  kSLOT_Transform = 0,
  kSLOT_Physics,
  kSLOT_Damageable,
  kSLOT_Skeleton,
  kSLOT_Controller,
  kSLOT_Locomotion,
  kSLOT_Navigation,
  kSLOT_Team,
  kSLOT_RenderMesh,
  kSLOT_Inventory,
  kSLOT_Count,
};

struct ComponentTypePair {
  RTTIType* type;
  Component* component;
};

class Entity : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Entity";
  // "Entity": parent RTTIObject, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  Entity();
  ~Entity() override;

  // A plain entity of the prototype, in the world (may be null) and the
  // domain; null when the domain is null.
  static Entity* Create(const Name& prototypeName, SimWorld* world, Domain* domain);

  void HandleMessage(Message* message) override;
  // "World=<world type>;" when in a world, then "Components=[...]" with
  // every component as a reflected object (null ones as missing values).
  void WriteExtraData(OutputDataStream& stream) override;
  // The reverse: "World" moves the entity into that world of the
  // simulation manager before its components arrive, so that they enter the
  // world's lists as they are added. A list element that is no Component is
  // reported, deleted and left out.
  void ReadExtraData(InputDataStream& stream) override;

  // False when the entity already has a component under the ancestor of
  // the class that sits directly below Component (true for non-components).
  virtual bool CanAddComponentOfType(const RTTIType* type);
  virtual void OnComponentAdded(Component* component);
  virtual void OnComponentRemoved(Component* component);

  // Attaches a component (not null) and runs the hooks of every component
  // concerned.
  void AddComponent(Component* component);
  // A new component of the class, attached; null when the class has no
  // factory or is not a component.
  Component* AddComponentOfType(RTTIType* type);
  // Detaches a component without deleting it.
  void RemoveComponent(Component* component);
  // Stops its state machine, detaches it and queues it for destruction.
  void DestroyComponent(Component* component);
  // Destroys every component except `keep`, which moves to the front.
  void RemoveAllComponentsExcept(Component* keep);

  Component* GetComponentOfType(const RTTIType* type) const;
  Component* GetComponentByName(const Name& className) const;
  Component* GetCachedComponent(EntitySlot slot) const { return m_slots[slot]; }

  template <class T>
  T* GetComponent() {
    if constexpr (requires { T::kEntitySlot; }) {
      Component* cached = m_slots[T::kEntitySlot];
      return cached != nullptr && IsA(TypeOfComponent(cached), T::GetStaticType())
                 ? static_cast<T*>(cached)
                 : nullptr;
    } else {
      return static_cast<T*>(GetComponentOfType(T::GetStaticType()));
    }
  }

  // Moves the entity between worlds (null: into none).
  void SetWorld(SimWorld* world);
  // Renames the entity in its world; the empty name makes it unnamed.
  void SetName(const Name& name);
  // Once: queues the entity in its world's pending deletions and marks it.
  void QueueDelete();
  // Once: sets the removal flag and appends the entity to its world's
  // pending removals, which the world's next flush of deletions queues for
  // deletion.
  void MarkForRemoval();
  // Whether `prototype` names the prototype the entity was made from or
  // one of that prototype's parents; false for the empty name.
  bool IsOfPrototype(const Name& prototype) const;
  // Stores the flag; clearing it runs every component's post-construction.
  void EndConstruction(bool underConstruction);

  void AddListener(RTTIObject* listener);
  void RemoveListener(RTTIObject* listener);

  void RegisterComponentsWithWorld();
  void UnregisterComponentsFromWorld();

  SimWorld* GetWorld() const { return m_world; }
  Domain* GetDomain() const { return m_domain; }
  s32 GetHandle() const { return m_handle; }
  const Name& GetName() const { return m_name; }
  const Name& GetPrototypeName() const { return m_prototypeName; }
  void SetPrototypeName(const Name& name) { m_prototypeName = name; }
  u32 GetComponentCount() const { return m_components.Count(); }
  Component* GetComponentAt(u32 index) const { return m_components[index]; }
  const Array<ComponentTypePair>& GetTypeLookup() const { return m_typeLookup; }
  const Array<RTTIObject*>& GetListeners() const { return m_listeners; }
  bool IsUnnamed() const { return m_unnamed != 0; }
  bool IsDeleteQueued() const { return m_deleteQueued != 0; }
  bool IsMarkedForRemoval() const { return m_removalMarked != 0; }
  bool IsPersistent() const { return m_persistent != 0; }
  void SetPersistent(bool persistent) { m_persistent = persistent; }
  bool IsSimulationSuspended() const { return m_simulationSuspended != 0; }
  void SetSimulationSuspended(bool suspended) { m_simulationSuspended = suspended; }
  bool IsReleased() const { return m_released != 0; }
  void SetReleased(bool released) { m_released = released; }
  bool IsUnderConstruction() const { return m_underConstruction != 0; }
  s32 GetPlacementId() const { return m_placementId; }
  void SetPlacementId(s32 id) { m_placementId = id; }
  u32 GetEntryStep() const { return m_entryStep; }

  // Entities are allocated with the "Entity" tag.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Entity); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

private:
  friend class Domain;
  friend class NamedEntityTable;

  static RTTIType* TypeOfComponent(const Component* component);
  void SetCachedSlots(Component* component, Component* value);
  static void StopStateMachine(Component* component);

  SimWorld* m_world;
  Domain* m_domain;
  s32 m_handle;
  Component* m_slots[kSLOT_Count];
  InlineArray<ComponentTypePair, 28> m_typeLookup;
  InlineArray<Component*, 16> m_components;
  Array<RTTIObject*> m_listeners;
  Name m_prototypeName;
  Name m_name;
  u8 m_unnamed;
  u8 m_deleteQueued;
  u8 m_removalMarked;
  u8 m_persistent;
  u8 m_simulationSuspended;
  u8 m_released;
  u8 m_underConstruction;
  s32 m_placementId;
  u32 m_entryStep;
};

// A new, unattached component of the named class; null when the class is
// unknown, not a component or has no factory.
Component* CreateComponentByName(const Name& className);
