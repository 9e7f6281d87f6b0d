/*
 * Implements the life of a prototype: it is entered in a locked name table, found there, and
 * applied to an object the caller has already made. Apply marks the prototype as current for the
 * thread, then ApplyChain recurses to the root and runs the bodies on the way back, against one
 * object and one list of created objects. The parent has to be set before registration, because
 * the type record made there takes its parent from the chain as it stands. Nesting is tracked per
 * thread, so builds on different threads do not block each other here.
 */
#include "object/prototype/rtti_prototype.h"

#include <zlib.h>

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/text/string.h"
#include "object/reflection/typed_attribute.h"

namespace {

// The table of registered prototypes by name. Each entry holds one
// reference on its prototype; the names are released at process exit.
struct PrototypeTable {
  // Lookups share this lock, while registration and removal hold it alone. It guards the map and
  // not the prototypes in it, whose lifetime rests on their reference counts.
  std::shared_mutex lock;
  HashTable<Name, RTTIPrototype*> byName{kMEMTAG_Prototype};
};

PrototypeTable& PrototypeTableInstance() {
  // Built on the first call, so code that runs during static initialisation already finds a
  // working table.
  static PrototypeTable table;
  return table;
}

std::atomic<RTTIType*> g_prototypeClassType{nullptr};

// The factory of concrete prototype types: nothing is ever built through
// a prototype's own type.
RTTIObject* PrototypeTypeNoObjectFactory(RTTIType*) { return nullptr; }

// The prototypes whose chains this thread is applying, innermost last.
struct PrototypeApplicationStack {
  const RTTIPrototype* entries[kMaxPrototypeNesting];
  u32 count = 0;
};
thread_local PrototypeApplicationStack t_applying;

// The prototype whose Apply is building an object on this thread; an Apply
// inside another one covers the outer one until it returns.
thread_local RTTIPrototype* t_beingApplied = nullptr;

}  // namespace

// --- Type record and attributes -----------------------------------------

RTTIType* RTTIPrototype::GetStaticType() {
  return StaticTypeRecord<RTTIPrototype>(&RTTIObject::GetStaticType,
                                         &ClassFactory<RTTIPrototype>,
                                         &RTTIPrototype::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* RTTIPrototype::GetAttributes() {
  return ClassAttributeList<RTTIPrototype, RTTIObject>([](Array<Attribute*>& list) {
    auto* concrete = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                                            KW_ATTRIBUTE_OFFSET(RTTIPrototype, Concrete), "Concrete"));
    if (concrete != nullptr) {
      // Clears this one bit and leaves the descriptor's other flags as they were. The default
      // agrees with the member's own initialiser.
      concrete->Flags &= ~u32(kATTR_Flag2);
      concrete->Default = Any::From<bool>(true);
    }
  });
}

RTTIPrototype::RTTIPrototype() = default;

RTTIPrototype::~RTTIPrototype() {
  if (ParentPrototype != nullptr) ParentPrototype->Release();
  ParentPrototype = nullptr;
  if (OwnType != nullptr) {
    // The record sits in a raw MemNew block, so it is destroyed in place before the block is
    // freed.
    OwnType->~RTTIType();
    MemFree(OwnType);
    OwnType = nullptr;
  }
  if (Text != nullptr) MemFree(Text);
  Text = nullptr;
}

RTTIType* RTTIPrototype::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

void RTTIPrototype::Release() {
  // The release half publishes this thread's writes and the acquire half lets the deleting thread
  // see those of the others. Deleting a child releases its parent, so one call can take down a
  // whole chain of ancestors.
  if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const char* RTTIPrototype::GetName() const {
  return OwnType != nullptr ? OwnType->Name.Text() : nullptr;
}

void RTTIPrototype::CopyFrom(const RTTIPrototype& other, bool withText) {
  // The new parent is counted before the old one is released: when both are the same prototype,
  // its count cannot touch zero in between.
  if (other.ParentPrototype != nullptr) other.ParentPrototype->AddRef();
  if (ParentPrototype != nullptr) ParentPrototype->Release();
  ParentPrototype = other.ParentPrototype;
  ClassType = other.ClassType;
  Concrete = other.Concrete;
  if (Text != nullptr) MemFree(Text);
  Text = nullptr;
  // Both sizes are zeroed up front, so a failed allocation below leaves a prototype without a body
  // and not one whose sizes describe missing bytes.
  StoredSize = 0;
  TextSize = 0;
  if (withText && other.Text != nullptr && other.StoredSize != 0) {
    Text = static_cast<u8*>(MemNew(other.StoredSize, kMEMTAG_Prototype));
    if (Text != nullptr) {
      std::memcpy(Text, other.Text, other.StoredSize);
      StoredSize = other.StoredSize;
      TextSize = other.TextSize;
    }
  }
}

// For a root A, its child B and B's child C, C enters first, then B, then A; the bodies then run
// A, B, C, so a later body can override what an earlier one set. Each level leaves the stack after
// its own body, which means B's body runs with C and B entered but A already gone. A parent chain
// that loops back is refused at the second entry of the same prototype.
bool RTTIPrototype::ApplyChain(RTTIObject* object, RTTIPrototype* target,
                               Array<RTTIObject*>& created) {
  if (!EnterPrototypeApplication(this)) {
    const char* name = GetName();
    Log::Print(kLOGCHAN_Game, kLOG_Error,
               "Prototype '%s' is already being applied or nests too deep",
               name != nullptr ? name : "<anonymous>");
    return false;
  }
  // Taken before the parents run, so each ancestor level can put back the value it found on the
  // target.
  const bool saved = target->Concrete;
  const bool parentOk =
      ParentPrototype != nullptr ? ParentPrototype->ApplyChain(object, target, created) : true;
  // Runs even when the parent failed; the failure is kept in parentOk and reported at the end.
  const bool ownOk = ApplyPrototypeBody(object, target, created);
  LeavePrototypeApplication(this);
  // An ancestor may itself be abstract, which must not make the target so. On the target's own
  // level the value stands, and a target that is abstract here fails the chain even if it was so
  // before its body ran.
  if (this != target) {
    target->Concrete = saved;
  } else if (!target->Concrete) {
    return false;
  }
  return parentOk && ownOk;
}

bool RTTIPrototype::Apply(RTTIObject* object, bool placed, const vec3& position,
                          const quat& rotation, f32 scale) {
  // Declared first and therefore destroyed last, so the mark covers the steps from
  // SetObjectIdentity to OnObjectBuilt or Undo.
  PrototypeBeingAppliedScope applying(this);
  InlineArray<RTTIObject*, 20> created(kMEMTAG_Container);
  SetObjectIdentity(object, created);
  // Remembers how many entries SetObjectIdentity put in the list, so that a failure can tell them
  // from objects made by the bodies.
  const u32 identity = created.Count();
  if (ApplyChain(object, this, created)) {
    if (placed) PlaceObject(object, created, position, rotation, scale);
    AddComponentsAndWorld(object, created);
    OnObjectBuilt(object);
    return true;
  }
  // The identity entries are taken out first and null is passed for the object, so Undo destroys
  // neither. With 2 identity entries and 5 in total, the last 3 are deleted, and the object stays
  // with the caller.
  created.RemoveRange(0, identity);
  Undo(nullptr, created);
  return false;
}

void RTTIPrototype::SetObjectIdentity(RTTIObject*, Array<RTTIObject*>&) {}
void RTTIPrototype::OnObjectBuilt(RTTIObject*) {}

// An object must appear once at most, and not both as the argument and in the list, or it would be
// deleted twice.
void RTTIPrototype::Undo(RTTIObject* object, Array<RTTIObject*>& created) {
  delete object;
  for (RTTIObject* made : created) delete made;
  created.SetCount(0);
}

void RTTIPrototype::AddComponentsAndWorld(RTTIObject*, Array<RTTIObject*>&) {}
void RTTIPrototype::PlaceObject(RTTIObject*, Array<RTTIObject*>&, const vec3&, const quat&, f32) {}

// --- Free functions -------------------------------------------------------

RTTIType* GetPrototypeClassType() {
  RTTIType* type = g_prototypeClassType.load(std::memory_order_acquire);
  return type != nullptr ? type : RTTIPrototype::GetStaticType();
}

void SetPrototypeClassType(RTTIType* type) {
  g_prototypeClassType.store(type, std::memory_order_release);
}

void SetParentPrototype(RTTIPrototype* prototype, RTTIPrototype* parent) {
  if (parent != nullptr) parent->AddRef();
  if (prototype->ParentPrototype != nullptr) prototype->ParentPrototype->Release();
  // With its own class cleared, FindClassType falls through to the new parent's chain. OwnType is
  // left alone, so a prototype that is already registered keeps its old type parent until it is
  // registered again.
  prototype->ClassType = nullptr;
  prototype->ParentPrototype = parent;
}

RTTIType* FindClassType(const RTTIPrototype* prototype) {
  for (const RTTIPrototype* p = prototype; p != nullptr; p = p->ParentPrototype) {
    if (p->ClassType != nullptr) return p->ClassType;
  }
  return nullptr;
}

void GetText(const RTTIPrototype* prototype, String& out) {
  out.SetCount(0);
  if (prototype == nullptr || prototype->TextSize == 0 || prototype->Text == nullptr) return;
  const u32 size = prototype->TextSize;
  // The count includes the terminator: a body of 5 characters gives a count of 6, with the zero at
  // index 5.
  out.SetCount(size + 1);
  // Equal sizes mark a body stored as it is; a different stored size means zlib data.
  if (prototype->StoredSize == size) {
    std::memcpy(out.Data(), prototype->Text, size);
  } else {
    // The stored bytes come from a file: a body that does not inflate to
    // exactly the recorded size is refused rather than handed on short.
    uLongf produced = size;
    // On entry produced is the room zlib may fill, which leaves out the byte kept for the
    // terminator; on return it is the length written.
    const int result = uncompress(reinterpret_cast<Bytef*>(out.Data()), &produced,
                                  prototype->Text, prototype->StoredSize);
    if (result != Z_OK || produced != size) {
      const char* name = prototype->GetName();
      Log::Print(kLOGCHAN_Game, kLOG_Error,
                 "Prototype '%s': stored body does not inflate to %u characters (zlib %d)",
                 name != nullptr ? name : "<anonymous>", size, result);
      out.SetCount(0);
      return;
    }
  }
  out[size] = '\0';
}

bool ApplyWithDefaults(RTTIPrototype* prototype, RTTIObject* object) {
  return prototype->Apply(object, false, vec3(), quat::Identity(), 1.0f);
}

// The type's parent is sought in order: the nearest ancestor with a type record, the prototype's
// own class, the first class among its ancestors, then AbstractPrototypeBase. An ancestor without
// a record is stepped over, so IsA checks skip it too.
void RegisterPrototypeType(const char* text, RTTIPrototype* prototype) {
  Name name = Name::Intern(text, kNAME_Copy);
  RTTIType* parentType = nullptr;
  for (RTTIPrototype* p = prototype->ParentPrototype; p != nullptr; p = p->ParentPrototype) {
    if (p->OwnType != nullptr) {
      parentType = p->OwnType;
      break;
    }
  }
  if (parentType == nullptr) parentType = prototype->ClassType;
  if (parentType == nullptr && prototype->ParentPrototype != nullptr)
    parentType = FindClassType(prototype->ParentPrototype);
  if (parentType == nullptr) parentType = AbstractPrototypeBase::GetStaticType();

  // This is the table's reference, taken before the prototype becomes visible to lookups.
  prototype->AddRef();
  {
    PrototypeTable& table = PrototypeTableInstance();
    std::unique_lock<std::shared_mutex> hold(table.lock);
    RTTIPrototype** old = table.byName.Find(name);
    // Copied out before Set, which may overwrite the slot that old points to.
    RTTIPrototype* replaced = old != nullptr ? *old : nullptr;
    table.byName.Set(name, prototype);
    // A caller that did not make room first: the old entry's reference
    // goes with it rather than leaking.
    if (replaced != nullptr && replaced != prototype) {
      // Release may run a destructor, and with it those of ancestors, so the lock is dropped
      // first.
      hold.unlock();
      replaced->Release();
    } else if (replaced == prototype) {
      // Registering again under the same name leaves one entry, so the extra reference taken above
      // is given back.
      prototype->Release();
    }
  }

  // A parent type marked NoFactory makes this type abstract as well, whatever the prototype's own
  // switch says.
  const bool concrete = prototype->Concrete && !parentType->NoFactory;
  void* memory = MemNew(sizeof(RTTIType), kMEMTAG_Prototype);
  if (memory != nullptr) {
    if (prototype->OwnType != nullptr) {
      prototype->OwnType->~RTTIType();
      MemFree(prototype->OwnType);
    }
    prototype->OwnType = RegisterClassAttributes(
        memory, name, parentType, nullptr, nullptr, concrete ? &PrototypeTypeNoObjectFactory : nullptr,
        parentType->GetAttributes, parentType->ObjectSize, kMEMTAG_Prototype);
  }
}

void UnregisterPrototypeType(RTTIPrototype* prototype) {
  if (prototype == nullptr) return;
  // Copied now, because the last Release destroys OwnType and the name in it. The record itself
  // survives unregistration as long as somebody holds the prototype.
  const Name name = prototype->OwnType != nullptr ? prototype->OwnType->Name : Name();
  bool held = false;
  {
    PrototypeTable& table = PrototypeTableInstance();
    std::unique_lock<std::shared_mutex> hold(table.lock);
    RTTIPrototype** entry = table.byName.Find(name);
    if (entry != nullptr && *entry == prototype) {
      table.byName.Remove(name);
      held = true;
    }
  }
  // Only the table's own reference goes: a second unregistration, or one of
  // a prototype whose name now belongs to another, must not release a
  // reference somebody else holds.
  if (held) prototype->Release();
}

RTTIPrototype* FindPrototype(const Name& name) {
  if (name.IsEmpty()) return nullptr;
  PrototypeTable& table = PrototypeTableInstance();
  // The lock ends with the call, so a caller that keeps the result needs a reference that holds
  // the prototype alive.
  std::shared_lock<std::shared_mutex> hold(table.lock);
  RTTIPrototype** entry = table.byName.Find(name);
  return entry != nullptr ? *entry : nullptr;
}

Name RTTIObject::GetPrototypeName() const {
  const RTTIType* type = GetType();
  if (type == nullptr) return Name();
  // A class record may share its name with a prototype: only the
  // prototype's own record counts.
  const RTTIPrototype* prototype = FindPrototype(type->Name);
  return prototype != nullptr && prototype->OwnType == type ? type->Name : Name();
}

RTTIPrototype* FindPrototypeByName(const char* text) {
  Name name = Name::Intern(text, kNAME_Copy);
  return FindPrototype(name);
}

u32 GetPrototypeCount() {
  PrototypeTable& table = PrototypeTableInstance();
  std::shared_lock<std::shared_mutex> hold(table.lock);
  return table.byName.Count();
}

void ListPrototypes(Array<RTTIPrototype*>& out) {
  PrototypeTable& table = PrototypeTableInstance();
  std::shared_lock<std::shared_mutex> hold(table.lock);
  // Walks the slots and not the entries, since used slots may lie anywhere up to the capacity.
  for (u32 i = 0; i < table.byName.Capacity(); ++i)
    if (table.byName.IsUsed(i) && table.byName.ValueAt(i) != nullptr) out.PushBack(table.byName.ValueAt(i));
}

bool EnterPrototypeApplication(const RTTIPrototype* prototype) {
  PrototypeApplicationStack& stack = t_applying;
  // Ancestors count as well as nested builds: 128 entries fit and the next one is refused.
  if (stack.count >= kMaxPrototypeNesting) return false;
  for (u32 i = 0; i < stack.count; ++i) {
    if (stack.entries[i] == prototype) return false;
  }
  stack.entries[stack.count++] = prototype;
  return true;
}

RTTIPrototype* GetPrototypeBeingApplied() { return t_beingApplied; }

PrototypeBeingAppliedScope::PrototypeBeingAppliedScope(RTTIPrototype* prototype) : m_outer(t_beingApplied) {
  t_beingApplied = prototype;
}

PrototypeBeingAppliedScope::~PrototypeBeingAppliedScope() { t_beingApplied = m_outer; }

void LeavePrototypeApplication(const RTTIPrototype* prototype) {
  PrototypeApplicationStack& stack = t_applying;
  // Pops only a matching top entry, so Leave calls must run in the reverse order of their Enter
  // calls.
  if (stack.count != 0 && stack.entries[stack.count - 1] == prototype) --stack.count;
}
