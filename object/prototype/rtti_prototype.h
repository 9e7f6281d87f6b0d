// RTTIPrototype: a named, reference-counted template from which reflected
// objects are built, and the global prototype table.
//
// A prototype keeps the text of its body (the settings and blocks written
// between the braces of its definition, stored compressed when that pays),
// a parent whose body is applied first, the class of the objects it builds,
// and the "Concrete" switch that forbids building from abstract ones.
// Every registered prototype is also a type: RegisterPrototypeType gives it
// an RTTIType of its own under its name whose parent is its nearest
// ancestor's type, so prototype names work wherever class names do (type
// checks, block type names, IsA). Objects are never created through such a
// type: a concrete prototype's type has a factory that yields null, an
// abstract one none.
//
// Building: Apply(object, ...) runs SetObjectIdentity, ApplyChain (every
// body of the chain, root first, through ApplyPrototypeBody), then placement,
// components and world, OnObjectBuilt. A failed chain is undone: what the
// build created is destroyed. Subclasses (the entity Prototype) fill the
// empty steps. The bodies are applied by the parser (prototype_parser.h).
//
// Ownership: a prototype is created with one reference (the creator's);
// the table holds one for each registered name, a child one on its parent.
// Release deletes it at zero. OwnType lives as long as the prototype.
//
// Threads: prototypes are created, registered and unregistered on the
// thread that loads them (the "Prototype Init" thread or the main thread);
// reference counts are interlocked; the table takes a lock of its own, so
// lookups are safe from any thread.
//
// Failures: FindPrototype answers null for unknown names; a type record
// that cannot be allocated leaves OwnType null (the prototype still works,
// its name is no type). Apply answers false and destroys what it created.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

class String;

class RTTIPrototype : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RTTIPrototype";
  // "RTTIPrototype": parent RTTIObject, a factory, tag 41.
  static RTTIType* GetStaticType();
  // The root list plus "Concrete" (default true).
  static Array<Attribute*>* GetAttributes();

  RTTIPrototype();
  // Releases the parent, destroys OwnType, frees the text.
  ~RTTIPrototype() override;
  RTTIPrototype(const RTTIPrototype&) = delete;
  RTTIPrototype& operator=(const RTTIPrototype&) = delete;

  // Type, or the RTTIPrototype record when Type is null.
  RTTIType* GetType() const override;

  // Takes other's parent (counted), class and Concrete; drops its own body,
  // and with withText copies other's stored body and both sizes.
  virtual void CopyFrom(const RTTIPrototype& other, bool withText);
  // Applies the bodies of the chain, root first, to the object. An
  // ancestor's body cannot change target's Concrete; target's own body
  // making it abstract fails the chain. Fails, with an error text, when the
  // chain reaches a prototype already being applied on this thread.
  virtual bool ApplyChain(RTTIObject* object, RTTIPrototype* target, Array<RTTIObject*>& created);
  // Builds the object from the prototype; false (and everything the build
  // created destroyed) when the chain failed.
  virtual bool Apply(RTTIObject* object, bool placed, const vec3& position, const quat& rotation,
                     f32 scale);
  // Applies this prototype's own body (interpreted); true without body.
  // Defined with the parser.
  virtual bool ApplyPrototypeBody(RTTIObject* object, RTTIPrototype* target,
                                  Array<RTTIObject*>& created);
  virtual void SetObjectIdentity(RTTIObject* object, Array<RTTIObject*>& created);
  virtual void OnObjectBuilt(RTTIObject* object);
  // Deletes the object when given, then every object in created, and
  // empties the list.
  virtual void Undo(RTTIObject* object, Array<RTTIObject*>& created);
  virtual void AddComponentsAndWorld(RTTIObject* object, Array<RTTIObject*>& created);
  virtual void PlaceObject(RTTIObject* object, Array<RTTIObject*>& created, const vec3& position,
                           const quat& rotation, f32 scale);

  void AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the prototype when the last reference goes.
  void Release();

  // The registered name (OwnType's), or null for an unregistered one.
  const char* GetName() const;

  // Prototypes live in the engine allocator (tag 41); a failed allocation
  // gives null.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Object); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

  u8* Text = nullptr;      // stored body (tag 39), or null
  u32 StoredSize = 0;      // bytes at Text
  u32 TextSize = 0;        // characters of the body; != StoredSize: compressed
  bool Concrete = true;    // "Concrete"
  std::atomic<s32> RefCount{1};
  RTTIPrototype* ParentPrototype = nullptr;  // counted
  RTTIType* ClassType = nullptr;             // or null: the ancestors'
  RTTIType* OwnType = nullptr;               // owned, or null
};

// The record with which prototypes without parent are created: the one the
// application installed (the entity Prototype), else RTTIPrototype's.
RTTIType* GetPrototypeClassType();
// Null restores RTTIPrototype's record.
void SetPrototypeClassType(RTTIType* type);

// Releases the old parent, clears ClassType, stores parent (counted).
void SetParentPrototype(RTTIPrototype* prototype, RTTIPrototype* parent);
// The first non-null ClassType of the prototype and its ancestors.
RTTIType* FindClassType(const RTTIPrototype* prototype);
// The body text, exactly TextSize characters; empty without body. A stored
// body that does not inflate to exactly TextSize characters gives the empty
// text and an ERROR line.
void GetText(const RTTIPrototype* prototype, String& out);
// Apply without placement.
bool ApplyWithDefaults(RTTIPrototype* prototype, RTTIObject* object);

// Registers the prototype as a type under `name` and enters it in the
// table (one reference). The caller has made sure the name is free.
void RegisterPrototypeType(const char* name, RTTIPrototype* prototype);
// Removes the prototype's table entry (when it is the entry of its name)
// and drops the table's reference.
void UnregisterPrototypeType(RTTIPrototype* prototype);

// The registered prototype of that name, or null; no reference is added.
RTTIPrototype* FindPrototype(const Name& name);
RTTIPrototype* FindPrototypeByName(const char* name);
// The number of registered prototypes.
u32 GetPrototypeCount();
// Appends every registered prototype to `out`, in the table's order; no
// reference is added.
void ListPrototypes(Array<RTTIPrototype*>& out);

// The prototypes whose ApplyChain is running on the calling thread (the
// guard against a body that applies itself): Enter answers false, with
// nothing entered, when the prototype is already there or the nesting is
// deeper than kMaxPrototypeNesting; every true Enter is matched by Leave.
constexpr u32 kMaxPrototypeNesting = 128;
bool EnterPrototypeApplication(const RTTIPrototype* prototype);
void LeavePrototypeApplication(const RTTIPrototype* prototype);

// The prototype whose Apply is running on the calling thread (the
// innermost one), or null: a component created while it builds an object
// may keep a counted reference to the prototype that made it. No reference
// is added here.
RTTIPrototype* GetPrototypeBeingApplied();

// Records `prototype` as the one being applied for its lifetime (Apply and
// the compiled form's instantiation hold one).
class PrototypeBeingAppliedScope {
public:
  explicit PrototypeBeingAppliedScope(RTTIPrototype* prototype);
  ~PrototypeBeingAppliedScope();
  PrototypeBeingAppliedScope(const PrototypeBeingAppliedScope&) = delete;
  PrototypeBeingAppliedScope& operator=(const PrototypeBeingAppliedScope&) = delete;

private:
  RTTIPrototype* m_outer;
};
