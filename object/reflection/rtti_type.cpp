/*
 * Builds type records, enters them in two process-wide tables and answers lookups, object creation
 * and ancestry tests from them. A record's constructor enters it under the exclusive lock, then
 * takes missing identity or factory values from its parent and fills its attribute map; its
 * destructor takes its entries out again. Lookups hold the shared lock only while reading a table,
 * so factories run unlocked. Ancestry tests need no lock, since they only follow Parent links and
 * compare Depth or Name.
 */
#include "object/reflection/rtti_type.h"

#include <atomic>
#include <cstddef>

#include <mutex>
#include <new>
#include <shared_mutex>

#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"

namespace {

// The two registries. Built by the first record; being a function-local
// static completed inside that record's construction, they are destroyed
// after every static record.
struct TypeRegistries {
  std::shared_mutex lock;
  HashTable<Name, RTTIType*> byName{kMEMTAG_Object};
  HashTable<const TypeIdentity*, RTTIType*> byIdentity{kMEMTAG_Object};
  std::atomic<u32> registrations{0};
  // Static rather than a member, so it can still be read once the registries object has been
  // destroyed.
  static inline bool gone = false;
  ~TypeRegistries() { gone = true; }
};

TypeRegistries& Registries() {
  static TypeRegistries registries;
  return registries;
}

// The caller holds the lock exclusively. A later record may have replaced this one under the same
// identity, so the entry is removed only while it still points to `record`.
void UnregisterIdentity(TypeRegistries& registries, const TypeIdentity* identity,
                        const RTTIType* record) {
  if (identity == nullptr) return;
  RTTIType** entry = registries.byIdentity.Find(identity);
  if (entry != nullptr && *entry == record) registries.byIdentity.Remove(identity);
}

}  // namespace

RTTIType::RTTIType(const ::Name& name, RTTIType* parent, const TypeIdentity* typeInfo,
                   const TypeIdentity* pointerTypeInfo, RTTIFactory factory,
                   GetAttributesFunction getAttributes, u32 objectSize, u32 memTag)
    : Parent(parent),
      Name(name),
      NoTypeInfo(typeInfo == nullptr),
      NoFactory(factory == nullptr),
      Depth(parent != nullptr ? static_cast<u8>(parent->Depth + 1) : 0),
      TypeInfo(typeInfo),
      PointerTypeInfo(pointerTypeInfo),
      GetAttributes(getAttributes),
      Factory(factory),
      AttributeMap(memTag),
      ObjectSize(objectSize),
      MemTag(memTag) {
  TypeRegistries& registries = Registries();
  {
    std::unique_lock<std::shared_mutex> hold(registries.lock);
    registries.byName.Set(Name, this);
    // Raised while the lock is held: a thread that sees the new count and then looks up waits for
    // the lock, and so also finds the identity entries made below.
    registries.registrations.fetch_add(1, std::memory_order_release);
    if (typeInfo != nullptr) {
      registries.byIdentity.Set(typeInfo, this);
      if (pointerTypeInfo != nullptr) registries.byIdentity.Set(pointerTypeInfo, this);
    }
  }
  if (parent != nullptr) {
    // The inherited pair is not registered, so looking up that identity does not lead to this
    // record.
    if (NoTypeInfo) {
      TypeInfo = parent->TypeInfo;
      PointerTypeInfo = parent->PointerTypeInfo;
    }
    if (NoFactory) Factory = parent->Factory;
  }
  // Outside the registry lock: building a list may build other records.
  if (GetAttributes != nullptr) {
    // Only this list is entered; the parent's AttributeMap is not merged in.
    Array<Attribute*>* list = GetAttributes();
    if (list != nullptr) {
      for (Attribute* attribute : *list) {
        if (attribute != nullptr) AttributeMap.Set(attribute->Name, attribute);
      }
    }
  }
}

RTTIType::~RTTIType() {
  // Records that outlive the registries at exit have no tables left to leave.
  if (TypeRegistries::gone) return;
  TypeRegistries& registries = Registries();
  std::unique_lock<std::shared_mutex> hold(registries.lock);
  RTTIType** entry = registries.byName.Find(Name);
  if (entry != nullptr && *entry == this) registries.byName.Remove(Name);
  if (!NoTypeInfo) {
    UnregisterIdentity(registries, TypeInfo, this);
    UnregisterIdentity(registries, PointerTypeInfo, this);
  }
}

RTTIType* RegisterClassAttributes(void* record, const Name& name, RTTIType* parent,
                                  const TypeIdentity* typeInfo,
                                  const TypeIdentity* pointerTypeInfo, RTTIFactory factory,
                                  GetAttributesFunction getAttributes, u32 objectSize,
                                  u32 memTag) {
  return ::new (record) RTTIType(name, parent, typeInfo, pointerTypeInfo, factory,
                                 getAttributes, objectSize, memTag);
}

u32 RTTIType::GetRegistrationCount() { return Registries().registrations.load(std::memory_order_acquire); }

RTTIType* RTTIType::FindByName(const ::Name& name) {
  TypeRegistries& registries = Registries();
  std::shared_lock<std::shared_mutex> hold(registries.lock);
  RTTIType** entry = registries.byName.Find(name);
  // `entry` points into the table, so it is dereferenced before `hold` releases the lock.
  return entry != nullptr ? *entry : nullptr;
}

RTTIType* RTTIType::FindByIdentity(const TypeIdentity* identity) {
  if (identity == nullptr) return nullptr;
  TypeRegistries& registries = Registries();
  std::shared_lock<std::shared_mutex> hold(registries.lock);
  RTTIType** entry = registries.byIdentity.Find(identity);
  return entry != nullptr ? *entry : nullptr;
}

RTTIObject* RTTIType::CreateObjectByName(const ::Name& name) {
  RTTIType* record = FindByName(name);
  return record != nullptr ? record->CreateObject() : nullptr;
}

// Passes this record even when the factory was inherited, so the new object's Type is the derived
// record, not the parent's.
RTTIObject* RTTIType::CreateObject() { return Factory != nullptr ? Factory(this) : nullptr; }

RTTIObject* CreateObjectByTypeName(const ::Name& name, const RTTIType* requiredBase) {
  RTTIType* record = RTTIType::FindByName(name);
  if (record == nullptr || requiredBase == nullptr || record->Depth == 0) return nullptr;
  // Climbs to the ancestor just below the root: from depth 3 it takes two steps and stops at depth
  // 1. A requiredBase at any other depth therefore never matches.
  const RTTIType* ancestor = record;
  while (ancestor != nullptr && ancestor->Depth > 1) ancestor = ancestor->Parent;
  if (ancestor != requiredBase) return nullptr;
  return record->CreateObject();
}

bool IsA(const RTTIType* type, const RTTIType* base) {
  if (type == nullptr || base == nullptr) return false;
  // With type at depth 4 and base at depth 2, two steps up leave one candidate to compare. A type
  // shallower than base takes no step and compares unequal.
  const RTTIType* c = type;
  while (c != nullptr && c->Depth > base->Depth) c = c->Parent;
  return c == base;
}

// Compares names, not addresses, so a different record carrying the same name also matches, unlike
// in IsA.
bool TypeHasName(const RTTIType* type, const Name& name) {
  for (; type != nullptr; type = type->Parent)
    if (type->Name == name) return true;
  return false;
}

bool IsKindOfByName(const RTTIObject* object, const RTTIType* base) {
  if (object == nullptr || base == nullptr) return false;
  return TypeHasName(object->GetType(), base->Name);
}

// --- RTTIObject and AbstractPrototypeBase ---------------------------------

RTTIObject::~RTTIObject() = default;

size_t RTTIObject::TypeOffset() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  return offsetof(RTTIObject, Type);
#pragma GCC diagnostic pop
}

void RTTIObject::HandleMessage(Message*) {}
void RTTIObject::WriteExtraData(OutputDataStream&) {}
void RTTIObject::ReadExtraData(InputDataStream&) {}

// With neither parent nor factory, this record has Depth 0 and CreateObject gives null.
RTTIType* RTTIObject::GetStaticType() {
  return StaticTypeRecord<RTTIObject>(nullptr, nullptr, &RTTIObject::GetAttributes,
                                      kMEMTAG_Object);
}

Array<Attribute*>* RTTIObject::GetAttributes() {
  static Array<Attribute*> list(kMEMTAG_Container);
  return &list;
}

// The parent is passed as a function, so the root's record is complete before this one, which gets
// Depth 1. The root has no factory to inherit, so CreateObject gives null here too.
RTTIType* AbstractPrototypeBase::GetStaticType() {
  return StaticTypeRecord<AbstractPrototypeBase>(&RTTIObject::GetStaticType, nullptr,
                                                 &RTTIObject::GetAttributes, kMEMTAG_Object);
}
