/*
 * Builds, sorts and searches the attribute lists of reflected classes and owns the descriptors in
 * them. BuildAttributeList copies the parent's list, lets the class add its own descriptors, then
 * sorts and registers the result before publishing it. Lists hold plain pointers that a child
 * shares with its parent, while the global list destroys the descriptors at exit. One recursive
 * lock covers construction and both registries; FindAttribute takes no lock and relies on the
 * sorted order.
 */
#include "object/reflection/attribute.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "core/text/string.h"

namespace {

// The attribute-table construction lock: one for every class, recursive
// because a child's list builds its parent's inside it.
std::recursive_mutex& TableLock() {
  // Left allocated so that code running during static destruction can still take it.
  static std::recursive_mutex* lock = new std::recursive_mutex;  // never destroyed
  return *lock;
}

// Every descriptor ever made, destroyed at process exit.
struct GlobalAttributeList {
  Array<Attribute*>* list = nullptr;
  ~GlobalAttributeList() {
    if (list == nullptr) return;
    // Descriptors are destroyed from the last made; a destructor never
    // touches another descriptor.
    for (u32 i = list->Count(); i-- > 0;) delete (*list)[i];
    // The array was built with placement new in a MemNew block, so its destructor and the freeing
    // are separate steps.
    list->~Array<Attribute*>();
    MemDelete(list);
    list = nullptr;
  }
};

GlobalAttributeList& GlobalList() {
  static GlobalAttributeList global;
  return global;
}

struct ListEntry {
  const TypeIdentity* parent;
  Array<Attribute*>* list;
};

HashTable<const TypeIdentity*, ListEntry>& ListRegistry() {
  static HashTable<const TypeIdentity*, ListEntry> registry(kMEMTAG_Object);
  return registry;
}

}  // namespace

// Construction hands the descriptor to the global list, which later calls delete on it, so
// descriptors have to come from new. The two flag values differ in bit 0 alone: 0x1E plus the
// read-only bit is 0x1F.
Attribute::Attribute(const char* name, bool readOnly)
    : Name(::Name::Intern(name, kNAME_Static)),
      Flags(readOnly ? 0x1Fu : 0x1Eu) {
  RegisterAttribute(this);
}

Attribute::~Attribute() {
  MemDelete(Description);
  MemDelete(TypeHint);
}

void Attribute::CopyFrom(const Attribute& other) {
  Name = other.Name;
  Flags = other.Flags;
  MemDelete(Description);
  MemDelete(TypeHint);
  // The strings are duplicated because each descriptor frees its own; the Any values below can
  // share their counted holders instead.
  Description = MemStrDup(other.Description, kMEMTAG_Attribute);
  TypeHint = MemStrDup(other.TypeHint, kMEMTAG_Attribute);
  Default = other.Default;
  Minimum = other.Minimum;
  Maximum = other.Maximum;
  Offset = other.Offset;
  Size = other.Size;
  RegisterAttribute(this);
}

void* Attribute::GetSubObject(void*, void*, bool) const { return nullptr; }
const TypeIdentity* Attribute::GetSubObjectTypeInfo() const { return nullptr; }
RTTIType* Attribute::GetSubObjectType() const { return nullptr; }

void Attribute::SetDescription(const char* text) {
  MemDelete(Description);
  Description = MemStrDup(text, kMEMTAG_DebugUI);
}

// Joins without a separator. For "ab" and "cd" it allocates 5 bytes, copies 2, then 3 with the
// terminator. The old hint is freed last, so a failed allocation keeps it and text may even point
// into it.
void Attribute::AppendTypeHint(const char* text) {
  if (text == nullptr) return;
  const size_t old = TypeHint ? std::strlen(TypeHint) : 0;
  const size_t add = std::strlen(text);
  char* joined = static_cast<char*>(MemNew(old + add + 1, kMEMTAG_Attribute));
  if (joined == nullptr) return;
  if (old) std::memcpy(joined, TypeHint, old);
  std::memcpy(joined + old, text, add + 1);
  MemDelete(TypeHint);
  TypeHint = joined;
}

void RegisterAttribute(Attribute* attribute) {
  // May already be held by this thread, since a table function creates descriptors while
  // BuildAttributeList holds the lock.
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  GlobalAttributeList& global = GlobalList();
  if (global.list == nullptr) {
    void* memory = MemNew(sizeof(Array<Attribute*>), kMEMTAG_Attribute);
    if (memory == nullptr) return;  // the descriptor then lives on unowned
    global.list = ::new (memory) Array<Attribute*>(kMEMTAG_Object);
  }
  global.list->PushBack(attribute);
}

u32 GlobalAttributeCount() {
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  return GlobalList().list ? GlobalList().list->Count() : 0;
}

// Sorting and searching both use this order; changing it in one place alone would make
// FindAttribute miss names.
bool AttributeNameLess(const ::Name& a, const ::Name& b) {
  if (a == b) return false;
  return Name::Compare(a, b) < 0;
}

void SortAttributeList(Array<Attribute*>& list) {
  // Stable, so of two attributes with equal names the inherited one, which was copied in first,
  // stays ahead.
  std::stable_sort(list.begin(), list.end(), [](const Attribute* a, const Attribute* b) {
    return AttributeNameLess(a->Name, b->Name);
  });
}

void RegisterAttributeList(const TypeIdentity* parent, Array<Attribute*>* list,
                           const TypeIdentity* identity, const TypeIdentity* pointerIdentity) {
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  // Both identities lead to the same list object, which must therefore outlive the registry's use
  // of it.
  if (identity != nullptr) ListRegistry().Set(identity, ListEntry{parent, list});
  if (pointerIdentity != nullptr) ListRegistry().Set(pointerIdentity, ListEntry{parent, list});
  SortAttributeList(*list);
}

Array<Attribute*>* FindAttributeList(const TypeIdentity* identity) {
  if (identity == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  const ListEntry* entry = ListRegistry().Find(identity);
  return entry ? entry->list : nullptr;
}

const TypeIdentity* FindAttributeListParent(const TypeIdentity* identity) {
  if (identity == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  const ListEntry* entry = ListRegistry().Find(identity);
  return entry ? entry->parent : nullptr;
}

// Binary search, so the list must already be sorted. With 5 entries and the match at index 3 it
// probes 2, 4 and 3 and sets the hint to 4; a match at index 4 also gives 4, as the hint stops at
// the last index. A miss leaves the hint untouched.
Attribute* FindAttribute(const ::Name& name, const Array<Attribute*>& list, u32* hint) {
  const u32 count = list.Count();
  u32 lo = 0;
  u32 hi = count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    Attribute* at = list[mid];
    if (at->Name == name) {
      if (hint != nullptr) *hint = mid + 1 < count ? mid + 1 : count - 1;
      return at;
    }
    if (AttributeNameLess(name, at->Name))
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// Scans by text, so it also works on a list not yet sorted. The old descriptor is not deleted,
// because the parent's list may still point to it. The clone takes over the position, so in a
// sorted list it needs the same name.
bool ReplaceAttribute(Array<Attribute*>& list, const char* name, Attribute* clone) {
  if (clone == nullptr) return false;
  for (Attribute*& entry : list) {
    if (std::strcmp(entry->Name.Text(), name) == 0) {
      entry = clone;
      return true;
    }
  }
  return false;
}

Array<Attribute*>* BuildAttributeList(AttributeListState& state, Array<Attribute*>* (*parent)(),
                                      const TypeIdentity* parentIdentity,
                                      AttributeTableFunction table, const TypeIdentity* identity,
                                      const TypeIdentity* pointerIdentity) {
  if (state.built.load(std::memory_order_acquire)) return &state.list;
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  // Another thread may have finished the list while this one waited for the lock.
  if (state.built.load(std::memory_order_relaxed)) return &state.list;
  if (parent != nullptr) {
    Array<Attribute*>* inherited = parent();
    // Copies pointers and not descriptors: changing an inherited one in place would change it for
    // the parent too, whereas ReplaceAttribute affects this list alone.
    if (inherited != nullptr) state.list.Assign(*inherited);
  }
  if (table != nullptr) table(state.list);
  RegisterAttributeList(parentIdentity, &state.list, identity, pointerIdentity);
  // Stored last, so a thread that takes the path without the lock sees a complete, sorted list.
  state.built.store(true, std::memory_order_release);
  return &state.list;
}
