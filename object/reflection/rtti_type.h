// RTTIType: the type record of a reflected class. One per class: it names
// the class, links it to its parent's record, knows the size and memory tag
// of its objects, can create an object, and maps attribute names to the
// class's attribute descriptors.
//
// Records are entered into two registries: by class Name (so that objects
// can be created from a class name found in data) and by type identity (so
// that a value can be mapped back to its class; each class is entered under
// its own identity and under the identity of a pointer to it). Registering a
// second record under a name or identity already present replaces the
// earlier entry. Subclass tests never use the language's run-time type
// information: IsA walks the parent chain by depth.
//
// Lifetime: the records of compiled classes are function-local statics of
// their X::GetStaticType, built exactly once on first use (safe when two
// threads ask at once: one builds, the other waits) and destroyed at process
// exit, children before parents. Prototype types are records built at run
// time with RegisterClassAttributes and destroyed with their prototype. A
// record leaves the registries when it is destroyed, so a lookup never
// returns a dead record.
//
// Threads: the registries are guarded by one lock of their own; lookups may
// run on any thread. A record's own fields do not change after
// construction.
//
// Failures: lookups of unknown names or identities give null; creating an
// object from a record without factory, or by an unknown class name, gives
// null and registers nothing; a factory whose allocation fails gives null
// (after the out-of-memory handler ran).
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
class RTTIObject;
class RTTIType;

// Creates an object of the record's class (or of the class whose factory
// the record inherited) and stores the record in the object's Type.
using RTTIFactory = RTTIObject* (*)(RTTIType* type);
// The class's attribute list.
using GetAttributesFunction = Array<Attribute*>* (*)();

class RTTIType {
public:
  // Builds and registers a record (see RegisterClassAttributes).
  RTTIType(const ::Name& name, RTTIType* parent, const TypeIdentity* typeInfo,
           const TypeIdentity* pointerTypeInfo, RTTIFactory factory,
           GetAttributesFunction getAttributes, u32 objectSize, u32 memTag);
  ~RTTIType();
  RTTIType(const RTTIType&) = delete;
  RTTIType& operator=(const RTTIType&) = delete;

  // The record of the class named `name`, or null. Callers that start from
  // text intern it first (kNAME_Find finds only names that exist).
  static RTTIType* FindByName(const ::Name& name);
  // How many records have been registered in the process so far: a cache
  // of lookups that found nothing need only look again once it changes.
  static u32 GetRegistrationCount();
  // The record registered under a type identity (a class's or a pointer's).
  static RTTIType* FindByIdentity(const TypeIdentity* identity);
  // An object of the class named `name`; null for an unknown name or a
  // class without factory.
  static RTTIObject* CreateObjectByName(const ::Name& name);

  // A new object of this class; null without factory.
  RTTIObject* CreateObject();

  RTTIType* Parent;   // null only for the root and parentless plain records
  ::Name Name;        // the class name
  bool NoTypeInfo;    // built without identity: carries the parent's pair
  bool NoFactory;     // built without factory: carries the parent's factory
  u8 Depth;           // 0 without parent, else the parent's depth + 1
  const TypeIdentity* TypeInfo;
  const TypeIdentity* PointerTypeInfo;
  GetAttributesFunction GetAttributes;  // or null
  RTTIFactory Factory;                  // or null
  HashTable<::Name, Attribute*> AttributeMap;  // attribute name -> descriptor
  u32 ObjectSize;
  u32 MemTag;
};

// Constructs a record in `record` (memory of sizeof(RTTIType), for instance
// MemNew(sizeof(RTTIType), kMEMTAG_Prototype)) and registers it: Parent,
// Name and Depth from the arguments; without a type identity the record
// takes its parent's identity pair and is not entered by identity; without a
// factory it takes its parent's factory; every descriptor of getAttributes()
// is entered into the attribute map. Returns the record. A heap record is
// released with record->~RTTIType() and MemFree.
RTTIType* RegisterClassAttributes(void* record, const Name& name, RTTIType* parent,
                                  const TypeIdentity* typeInfo,
                                  const TypeIdentity* pointerTypeInfo, RTTIFactory factory,
                                  GetAttributesFunction getAttributes, u32 objectSize,
                                  u32 memTag);

// An object of the class named `name` when that class derives from
// `requiredBase` directly below the root (its ancestor at depth 1, which
// for a class at depth 1 is itself, is requiredBase) and has a factory;
// null for an unknown name, a root class, another family or an abstract
// class.
RTTIObject* CreateObjectByTypeName(const Name& name, const RTTIType* requiredBase);

// True when base is type or one of its ancestors. Null for either is false.
bool IsA(const RTTIType* type, const RTTIType* base);
// True when the record or one of its ancestors carries the name; false for
// a null record.
bool TypeHasName(const RTTIType* type, const Name& name);
// True when the object's record or one of its ancestors carries base's
// Name; false for a null object.
bool IsKindOfByName(const RTTIObject* object, const RTTIType* base);

// The body of X::GetStaticType for a class T with `static constexpr const
// char* kTypeName`: one record per class, built on the first call (after
// its parent's, whose GetStaticType is `parent`), destroyed at exit.
template <class T>
RTTIType* StaticTypeRecord(RTTIType* (*parent)(), RTTIFactory factory,
                           GetAttributesFunction getAttributes, u32 memTag) {
  static RTTIType record(Name::Intern(T::kTypeName, kNAME_Static),
                         parent != nullptr ? parent() : nullptr, TypeIdentityOf<T>(),
                         TypeIdentityOf<T*>(), factory, getAttributes, sizeof(T), memTag);
  return &record;
}
