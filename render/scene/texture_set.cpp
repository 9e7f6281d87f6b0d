/*
 * Shares one stored set between equal lists of material handles and records how finely each set is
 * wanted. Intern looks a list up by content and either adds a reference or builds a new set;
 * dropped sets stay until RemoveWhere sweeps them out. Separately, UpdateTextureSetDemand gathers
 * the lowest scales of a frame, ReadDemand compares them with what is satisfied, and
 * LowerSatisfied records the result. The table and the demand fields have separate locks.
 */
#include "render/scene/texture_set.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "render/device/meshes/mesh.h"
#include "render/scene/mesh_instance.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// Hashes and compares what a set points at, not its address, so Intern's temporary probe finds the
// stored set.
struct ListHash {
  u32 operator()(const TextureSet* set) const { return TextureSet::HashList(set->Handles(), set->Count()); }
};
struct ListEqual {
  bool operator()(const TextureSet* a, const TextureSet* b) const {
    return TextureSet::SameList(a->Handles(), a->Count(), b->Handles(), b->Count());
  }
};

constexpr u32 kPurgeAfter = 50;

// Guards every set's demand fields (see the header).
std::mutex g_demandLock;

}  // namespace

// The lock is recursive because Intern, while holding it, can call InitTable, which calls Intern
// again, and Purge, which locks in RemoveWhere.
struct TextureSetTable {
  std::recursive_mutex lock;
  HashTable<TextureSet*, TextureSet*, ListHash, ListEqual> sets{kMEMTAG_SceneGraph};
  u32 created = 0;
  TextureSet* empty = nullptr;
  bool live = false;

  // Static destruction frees whatever is left.
  ~TextureSetTable() {
    RemoveWhere(true);
    empty = nullptr;
  }

  // A set that only points at the caller's handles, to look a list up.
  static TextureSet Probe(const s32* handles, u32 count) { return TextureSet(handles, count); }

  static TextureSet* Make(const s32* handles, u32 count) {
    const size_t size = sizeof(TextureSet) + size_t(count) * sizeof(s32);
    void* block = MemNew(size, kMEMTAG_SceneGraph);
    if (block == nullptr) return nullptr;
    s32* storage = reinterpret_cast<s32*>(static_cast<char*>(block) + sizeof(TextureSet));
    if (count != 0) std::memcpy(storage, handles, size_t(count) * sizeof(s32));
    TextureSet* set = ::new (block) TextureSet(storage, count);
    // No unsigned value lies below 0, so ReadDemand returns false for the empty set whatever is
    // requested.
    if (count == 0) set->satisfiedScaleUV0 = set->satisfiedScaleUV1 = 0;
    return set;
  }
  static void Free(TextureSet* set) {
    set->~TextureSet();
    MemFree(set);
  }
  // With all true, sets are freed even while referenced, so no holder may use its pointer
  // afterwards.
  void RemoveWhere(bool all) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Collected first: a removal may move another entry into the slot.
    Array<TextureSet*> dead(kMEMTAG_SceneGraph);
    for (u32 i = 0; i < sets.Capacity(); ++i)
      if (sets.IsUsed(i) && (all || sets.KeyAt(i)->GetRefCount() <= 0)) dead.PushBack(sets.KeyAt(i));
    for (TextureSet* set : dead) {
      // Taken out before being freed, since hashing and comparing the key read the set's handles.
      sets.Remove(set);
      Free(set);
    }
    created = 0;
  }
};

namespace {

TextureSetTable& Table() {
  static TextureSetTable table;
  return table;
}

}  // namespace

TextureSet::TextureSet(const s32* handles, u32 count) : m_count(count), m_handles(const_cast<s32*>(handles)) {}

// Drops the low four bits just as SameList does; if the two disagreed, equal lists could hash
// apart and be stored twice. Handles 0x123 and 0x12F both contribute 0x12.
u32 TextureSet::HashList(const s32* handles, u32 count) {
  u32 h = 0x811C9DC5u;
  for (u32 i = 0; i < count; ++i) h = h * 16777619u + (u32(handles[i]) >> 4);
  return h;
}

bool TextureSet::SameList(const s32* a, u32 aCount, const s32* b, u32 bCount) {
  if (aCount != bCount) return false;
  for (u32 i = 0; i < aCount; ++i)
    if ((u32(a[i]) >> 4) != (u32(b[i]) >> 4)) return false;
  return true;
}

void TextureSet::InitTable() {
  TextureSetTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  if (table.live) return;
  // Must be true before the Intern below, which would otherwise call back here without end. The
  // reference that Intern returns is the table's own and keeps purges off the empty set.
  table.live = true;
  table.created = 0;
  table.empty = Intern(nullptr, 0);
}

void TextureSet::DestroyTable() {
  TextureSetTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  if (!table.live) return;
  table.RemoveWhere(true);
  table.sets.Clear();
  table.sets.Rehash(1);
  table.empty = nullptr;
  table.live = false;
}

TextureSet* TextureSet::Intern(const s32* handles, u32 count) {
  TextureSetTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  if (!table.live) InitTable();
  TextureSet probe = TextureSetTable::Probe(handles, count);
  if (TextureSet** found = table.sets.Find(&probe)) {
    (*found)->AddRef();  // revives a set at 0
    // The stored handles are those of the first equal list, so their low four bits may differ from
    // the caller's.
    return *found;
  }
  // Purge resets the counter after this increment, so the set made next is not counted and the
  // counter reads 0 after it.
  if (++table.created > kPurgeAfter) Purge();
  TextureSet* set = TextureSetTable::Make(handles, count);
  // A new set is its own key, and its initial count of 1 is the caller's reference. On failure the
  // caller gets the empty set, whose Count may differ from the count asked for.
  if (set == nullptr || !table.sets.Set(set, set)) {
    if (set != nullptr) TextureSetTable::Free(set);
    if (table.empty == nullptr) return nullptr;
    table.empty->AddRef();
    return table.empty;
  }
  return set;
}

TextureSet* TextureSet::Intern(const Array<RsRef<Material>>& handles) {
  static_assert(sizeof(RsRef<Material>) == sizeof(s32));
  return Intern(reinterpret_cast<const s32*>(handles.Data()), handles.Count());
}

void TextureSet::InternWithOverrides(TextureSet*& slot, const Array<RsRef<Material>>& materials,
                                     const SortedArray<RsRef<Material>, RsRef<Material>>& overrides) {
  InlineArray<s32, 16> list(kMEMTAG_Container);
  if (materials.Count() > 16) list.Reserve(materials.Count());
  for (const RsRef<Material>& material : materials) {
    const s32 at = overrides.FindIndex(material);
    // Replaces position by position: materials A, B, C with a row from B to D give A, D, C.
    list.PushBack(at >= 0 ? overrides.Data()[at].b.Handle() : material.Handle());
  }
  TextureSet* made = Intern(list.Data(), list.Count());
  TextureSet* old = slot;
  slot = made;
  if (old != nullptr) old->Drop();
}

void TextureSet::AcquireEmpty(TextureSet*& slot) {
  // The old pointer is overwritten without a Drop, so the slot must not hold a reference on entry.
  slot = Empty();
  if (slot != nullptr) slot->AddRef();
}

TextureSet* TextureSet::Empty() {
  TextureSetTable& table = Table();
  if (table.empty == nullptr) InitTable();
  return table.empty;
}

void TextureSet::Purge() { Table().RemoveWhere(false); }

u32 TextureSet::GetTableCount() {
  TextureSetTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  return table.sets.Count();
}

u32 TextureSet::GetCreationCounter() {
  TextureSetTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  return table.created;
}

u32 TextureSet::GetHeldCount() {
  TextureSetTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  u32 held = 0;
  for (u32 i = 0; i < table.sets.Capacity(); ++i)
    if (table.sets.IsUsed(i) && table.sets.KeyAt(i) != table.empty && table.sets.KeyAt(i)->GetRefCount() > 0)
      ++held;
  return held;
}

void ResolveMaterials(const s32* handles, u32 count, Array<Material*>& out) {
  if (out.Capacity() < count) out.Reserve(count);
  // The loop assigns by index, so the count is set first and earlier contents are overwritten.
  out.SetCount(count);
  for (u32 i = 0; i < count; ++i) out[i] = static_cast<Material*>(RsHandle::GetIfLoaded(handles[i]));
}

void ResolveMaterials(const Array<RsRef<Material>>& handles, Array<Material*>& out) {
  ResolveMaterials(reinterpret_cast<const s32*>(handles.Data()), handles.Count(), out);
}

bool TextureSet::ReadDemand(Demand& out) const {
  std::lock_guard<std::mutex> hold(g_demandLock);
  out.nearScale = requestedScaleUV0;
  out.farScale = requestedScaleUV1;
  // For floats from 0 up, bit patterns order like the values: 1.0 is 0x3F800000, below 2.0 at
  // 0x40000000, so a set satisfied at 2.0 but asked for 1.0 returns true.
  std::memcpy(&out.nearBits, &requestedScaleUV0, 4);
  std::memcpy(&out.farBits, &requestedScaleUV1, 4);
  return out.nearBits < satisfiedScaleUV0 || out.farBits < satisfiedScaleUV1;
}

void TextureSet::LowerSatisfied(const Demand& demand) {
  std::lock_guard<std::mutex> hold(g_demandLock);
  // Uses the demand passed in, not the current fields, which another frame may have changed since
  // ReadDemand released the lock.
  if (demand.nearBits < satisfiedScaleUV0) satisfiedScaleUV0 = demand.nearBits;
  if (demand.farBits < satisfiedScaleUV1) satisfiedScaleUV1 = demand.farBits;
}

void UpdateTextureSetDemand(const SceneDemandFrame& frame, MeshInstance& instance, f32 distance,
                            Array<TextureSet* const*>& list) {
  const RsRef<Mesh> meshRef = instance.GetRequestedMesh();
  if (!meshRef.IsValid()) return;
  const Mesh* mesh = meshRef.GetIfLoaded();
  if (mesh == nullptr) return;
  // With inverse scale 0.5, distance 10 and pixel factor 2, reach is 5 and s is 50.
  const f32 reach = instance.inverseScale * distance;
  const f32 s = frame.pixelFactor * reach * reach;
  const f32 a0 = s * mesh->mipConstants[0];
  const f32 a1 = s * mesh->mipConstants[1];
  TextureSet* set = instance.GetRequestedTextureSet();
  if (set == nullptr) return;
  std::lock_guard<std::mutex> hold(g_demandLock);
  if (set->demandFrame == frame.frameNumber && set->demandWrap == frame.frameWrap) {
    // The lowest scale wins: after 5.0, an instance at 3.0 lowers it and one at 8.0 changes
    // nothing.
    if (a0 < set->requestedScaleUV0) set->requestedScaleUV0 = a0;
    if (a1 < set->requestedScaleUV1) set->requestedScaleUV1 = a1;
    return;
  }
  set->demandFrame = frame.frameNumber;
  set->demandWrap = frame.frameWrap;
  // Overwrites instead of taking the minimum, so a lower scale from an earlier frame does not
  // linger.
  set->requestedScaleUV0 = a0;
  set->requestedScaleUV1 = a1;
  // Reached once per set and stamp, so instances sharing a set in one frame add a single entry.
  list.PushBack(instance.GetRequestedTextureSetSlot());
}
