/*
 * Keeps render reference counts for resource rows and mesh levels, and turns them into load
 * requests and delayed releases. Adding a reference counts at once, while a count that falls to
 * zero only queues a packed entry, which ProcessDeferredReleases later turns into the real
 * release. Refresh then requests what is referenced but not loaded and publishes which mesh levels
 * and texture lists are ready. The render loop drives these two and advances the frame stamp that
 * dates each use. State lives in one manager object, which must be created first; without it the
 * reference calls do nothing and the queries return fixed defaults.
 */
#include "render/scene/residency_manager.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/texture.h"
#include "render/device/texture_ref.h"
#include "render/scene/mesh_set.h"
#include "render/scene/texture_set.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Marks a word that has been reset and not referenced since. A row that was counted and released
// holds plain 0 instead, so counts are masked with kCountMask before use.
constexpr u32 kUnreferenced = 0x80000000u;
constexpr u32 kCountMask = 0x7FFFFFFFu;
// How far back a reset word's last use is dated. The subtraction wraps: at frame 1 it gives
// 0xF0000001, and the unsigned difference from frame 1 is again 0x10000000.
constexpr u32 kIdleFrames = 0x10000000u;

// Pointer keys: the address divided by 4, folded to 32 bits.
struct PointerHash {
  // Dropping the two low bits removes bits that alignment leaves at zero. Address 0x7F0000001000
  // becomes 0x1FC000000400, whose halves 0x1FC0 and 0x400 combine to 0x1BC0.
  u32 operator()(const TextureSet* set) const {
    const u64 v = static_cast<u64>(reinterpret_cast<uintptr_t>(set)) >> 2;
    return static_cast<u32>(v) ^ static_cast<u32>(v >> 32);
  }
};

// Bookkeeping for one registered texture set. Textures holds each gathered handle once, so that
// the last UnregisterRefList can release exactly what was added.
struct RefListEntry {
  u32 users = 0;
  u32 releaseStamp = 0;
  // Per material of the list: bit 0 gathered, bit 1 complete.
  Array<u8> state{kMEMTAG_SceneGraph};
  Array<s32> textures{kMEMTAG_SceneGraph};
};
}  // namespace
// The specialization has to stand outside the unnamed namespace, in a scope enclosing the primary
// template, which is why that namespace is closed and reopened around it.
template <>
struct IsRelocatable<RefListEntry> : std::true_type {};
namespace {

// One per resource row: the render reference count and the frame stamp of its last change. Both
// are guarded by the row's bucket lock.
struct CountWord {
  u32 count;
  u32 lastUse;
};

// The alignment keeps neighbouring locks off each other's cache lines, so threads working in
// different buckets do not slow one another.
struct alignas(128) Bucket {
  std::mutex lock;
};

// Bucket locks guard the count words and the per-level counts inside mesh sets. Where locks nest,
// the order is refListLock, then a bucket, then deferredLock: UpdateRefList reaches AddOne under
// the first, and ReleaseOne appends under the second. The mesh set table has no lock of its own.
struct Manager {
  std::atomic<u32> frameStamp{1};
  Bucket buckets[ResidencyManager::kBucketCount];
  std::mutex deferredLock;
  Array<u32> deferred{kMEMTAG_SceneGraph};
  std::mutex refListLock;
  HashTable<TextureSet*, RefListEntry, PointerHash> refLists{kMEMTAG_SceneGraph};
  HashTable<RsRef<MeshSet>, MeshSet*> meshSets{kMEMTAG_SceneGraph};
  std::atomic<bool> draining{false};
  CountWord* words = nullptr;

  // The mask picks a bucket correctly only while kBucketCount is a power of two.
  std::mutex& BucketOf(u32 row) { return buckets[row & (ResidencyManager::kBucketCount - 1)].lock; }
  void Append(u32 entry) {
    std::lock_guard<std::mutex> hold(deferredLock);
    deferred.PushBack(entry);
  }
};

Manager* g_manager = nullptr;

// Accepts a handle only with its lowest bit set and a row inside the table; the row is the handle
// shifted right by 4, so 0x51 is row 5. Null tells the callers to skip the handle.
Rs_InstanceMgr* TableFor(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if ((handle & 1) == 0 || table == nullptr || (u32(handle) >> 4) >= table->GetRowCount()) return nullptr;
  return table;
}

void ResetWord(CountWord& word, u32 frame) {
  word.count = kUnreferenced;
  word.lastUse = frame - kIdleFrames;
}

// One render reference on a tracked row: the resource reference first (a
// count that was above zero gives it back), then the load request.
void AddOne(Manager& m, s32 handle, const RsTypeDescriptor* type, bool placeholder) {
  Rs_InstanceMgr* table = TableFor(handle);
  if (table == nullptr) return;
  const u32 row = u32(handle) >> 4;
  // Taken before the count changes, so the resource stays referenced while the row is being
  // counted.
  RsHandle::AddRef(handle);
  if (placeholder && type->HasFlag(kRSF_Placeholder) && table->GetObjectWord(row) == 0)
    table->GetOrCreatePlaceholder(row, type, true);
  u32 count = 0;
  {
    std::lock_guard<std::mutex> hold(m.BucketOf(row));
    CountWord& word = m.words[row];
    word.lastUse = m.frameStamp.load(std::memory_order_relaxed);
    count = (word.count & kCountMask) + 1;
    word.count = count;
  }
  // However high the count, a row keeps a single resource reference. The first add goes from 0 to
  // 1 and keeps the one taken above; a second goes to 2 and returns its own. This happens outside
  // the bucket lock.
  if (count > 1) RsHandle::Release(handle);
  RsHandle::RequestLoadWithPriority(handle, type, 1);
}

void ReleaseOne(Manager& m, s32 handle) {
  if (TableFor(handle) == nullptr) return;
  const u32 row = u32(handle) >> 4;
  std::lock_guard<std::mutex> hold(m.BucketOf(row));
  CountWord& word = m.words[row];
  word.lastUse = m.frameStamp.load(std::memory_order_relaxed);
  const u32 count = word.count & kCountMask;
  word.count = count > 0 ? count - 1 : 0;
  // The resource reference is not dropped here but by the queued entry. If the row is referenced
  // again before the queue is drained, that add keeps a fresh reference and the entry gives back
  // the old one, so the balance holds.
  if (word.count == 0) m.Append(ResidencyManager::PackEntry(row, ResidencyManager::kEntryResource, 0));
}

const RsTypeDescriptor* TypeOf(s32 handle) { return RsHandle::GetDescriptor(handle); }

template <class Visit>
void ForEachClumpMember(const Clump* clump, Visit visit) {
  if (clump == nullptr) return;
  for (u32 i = 0; i < clump->GetMemberCount(); ++i) visit(clump->GetMember(i));
}

// The set (loaded at blocking priority) and the level range a level
// argument covers in it: all its levels for kAllLevels, else that one.
MeshSet* LevelsOf(RsRef<MeshSet> ref, u32 level, u32& first, u32& end) {
  // Callers loop from first up to end. A single level at or beyond kMaxLODs gives first equal to
  // end, hence an empty range, and kAllLevels is clamped to the array size. A null set leaves both
  // values untouched.
  MeshSet* set = GetMeshSet(ref);
  if (set == nullptr) return nullptr;
  if (level == ResidencyManager::kAllLevels) {
    first = 0;
    end = set->lodCount < u32(kMaxLODs) ? set->lodCount : u32(kMaxLODs);
  } else {
    first = level;
    end = level < u32(kMaxLODs) ? level + 1 : level;
  }
  return set;
}

bool TextureUsable(RsRef<Texture> texture) { return texture.GetIfLoaded() != nullptr; }

// Gathers what it can of the list's materials; ready when all are complete.
void UpdateRefList(Manager& m, RefListEntry& entry, TextureSet* set) {
  // Called with refListLock held, on the first registration and from each Refresh while the list
  // has users. A changed material count throws the old states away and starts over.
  const u32 count = set->Count();
  if (entry.state.Count() != count) {
    entry.state.SetCount(count);
    for (u32 i = 0; i < count; ++i) entry.state[i] = 0;
  }
  bool all = true;
  for (u32 i = 0; i < count; ++i) all = all && entry.state[i] == 3;
  Array<RsRef<Texture>> gathered(kMEMTAG_SceneGraph);
  if (!all) {
    for (u32 i = 0; i < count; ++i) {
      if (entry.state[i] == 3) continue;
      const RsRef<Material> handle(set->Handles()[i]);
      // An empty slot counts as complete at once; otherwise the list could never become ready.
      if (!handle.IsValid()) {
        entry.state[i] = 3;
        continue;
      }
      const Material* material = handle.GetIfLoaded();
      if (material == nullptr) {
        // The material keeps its state and is looked at again by the next Refresh, when the load
        // may have finished.
        handle.RequestLoad();
        continue;
      }
      // Bit 0 makes sure a material's textures are gathered once, even if it takes many passes
      // until its first texture is loaded.
      if ((entry.state[i] & 1) == 0) {
        material->GatherTexturesInMask(gathered);
        entry.state[i] |= 1;
      }
      // Completeness depends on the first texture alone: the material has none, or it is loaded.
      // State 3 means both bits are set.
      if (!material->textures[0].IsValid() || TextureUsable(material->textures[0])) entry.state[i] |= 2;
    }
  }
  // A texture shared by several materials is referenced once, because its row is compared with
  // those already held. AddOne also requests the load.
  for (const RsRef<Texture>& texture : gathered) {
    if (!texture.IsValid()) continue;
    bool known = false;
    for (s32 held : entry.textures) known = known || (u32(held) >> 4) == texture.Row();
    if (known) continue;
    const s32 handle = texture.Handle();
    if (const RsTypeDescriptor* type = TypeOf(handle)) AddOne(m, handle, type, true);
    entry.textures.PushBack(handle);
  }
  all = true;
  for (u32 i = 0; i < count; ++i) all = all && entry.state[i] == 3;
  // Written on every update, so a list whose states were reset goes back to not ready until its
  // materials are complete again.
  set->ready.store(all, std::memory_order_release);
}

}  // namespace

// Calling it again keeps the existing manager and reports success. On a failed allocation what was
// built is undone and false is returned.
bool CreateResidencyManager() {
  if (g_manager != nullptr) return true;
  void* block = MemAlloc(sizeof(Manager), alignof(Manager), kMEMTAG_SceneGraph);
  if (block == nullptr) return false;
  Manager* m = ::new (block) Manager();
  // The array covers the largest possible number of rows from the start, so a row number indexes
  // it directly and it never has to grow under the locks.
  const size_t bytes = size_t(Rs_InstanceMgr::kMaxRows) * sizeof(CountWord);
  m->words = static_cast<CountWord*>(MemNew(bytes, kMEMTAG_SceneGraph));
  if (m->words == nullptr) {
    m->~Manager();
    MemFree(block);
    return false;
  }
  // The words and the texture frame start from 1, the same value as the manager's initial frame
  // stamp. The global pointer is set only once this is done.
  for (u32 i = 0; i < Rs_InstanceMgr::kMaxRows; ++i) ResetWord(m->words[i], 1);
  SetTextureRenderFrame(1);
  g_manager = m;
  return true;
}

bool HasResidencyManager() { return g_manager != nullptr; }

// Other threads must have stopped using the manager, since nothing here waits for a call already
// inside it. Counts still above zero are not given back; that is the work of ReleaseAll.
void DestroyResidencyManager() {
  Manager* m = g_manager;
  if (m == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(m->refListLock);
    // Gives back the hold on each set that RegisterRefList took for its table entry.
    for (u32 i = 0; i < m->refLists.Capacity(); ++i)
      if (m->refLists.IsUsed(i)) m->refLists.KeyAt(i)->Drop();
    m->refLists.Clear();
  }
  g_manager = nullptr;
  MemFree(m->words);
  m->~Manager();
  MemFree(m);
}

// Counts only the textures among the clump's members and makes no placeholders. AddHandleRefs, by
// contrast, takes handles of any known type and does allow placeholders.
void ResidencyManager::AddRefs(const Clump* clump) {
  Manager* m = g_manager;
  if (m == nullptr) return;
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  ForEachClumpMember(clump, [&](s32 handle) {
    const RsTypeDescriptor* type = TypeOf(handle);
    if (type != nullptr && type == textureType) AddOne(*m, handle, type, false);
  });
}

void ResidencyManager::ReleaseRefs(const Clump* clump) {
  Manager* m = g_manager;
  if (m == nullptr) return;
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  ForEachClumpMember(clump, [&](s32 handle) {
    if (TypeOf(handle) == textureType && textureType != nullptr) ReleaseOne(*m, handle);
  });
}

void ResidencyManager::AddHandleRefs(u32 count, const s32* handles) {
  Manager* m = g_manager;
  if (m == nullptr || handles == nullptr) return;
  for (u32 i = 0; i < count; ++i)
    if (const RsTypeDescriptor* type = TypeOf(handles[i])) AddOne(*m, handles[i], type, true);
}

void ResidencyManager::ReleaseHandleRefs(const s32* handles, u32 count) {
  Manager* m = g_manager;
  if (m == nullptr || handles == nullptr) return;
  for (u32 i = 0; i < count; ++i)
    if (TypeOf(handles[i]) != nullptr) ReleaseOne(*m, handles[i]);
}

// Level counts live in the mesh set itself and share the bucket lock of the set's row. No load is
// requested here: Refresh does that for referenced levels once the set has reached its table.
void ResidencyManager::AddLodRefs(u32 level, RsRef<MeshSet> setRef) {
  Manager* m = g_manager;
  u32 first = 0;
  u32 end = 0;
  MeshSet* set = m != nullptr ? LevelsOf(setRef, level, first, end) : nullptr;
  if (set == nullptr) return;
  // A resource reference for each level's mesh first; the levels that
  // were referenced already give theirs back below.
  for (u32 i = first; i < end; ++i) RsHandle::AddRef(set->lods[i].Mesh.Handle());
  bool firstLevels[kMaxLODs] = {};
  {
    std::lock_guard<std::mutex> hold(m->BucketOf(setRef.Row()));
    // Noted before the counts change. Only a set going from no referenced level to at least one is
    // queued for the table; one with a counted level was queued earlier.
    bool anyBefore = false;
    for (const LODData& entry : set->lods) anyBefore = anyBefore || (entry.residentCount & kCountMask) != 0;
    bool gotFirst = false;
    const u32 frame = m->frameStamp.load(std::memory_order_relaxed);
    for (u32 i = first; i < end; ++i) {
      LODData& entry = set->lods[i];
      entry.lastUseFrame = frame;
      const u32 count = entry.residentCount & kCountMask;
      entry.residentCount = count + 1;
      firstLevels[i] = count == 0;
      gotFirst = gotFirst || count == 0;
    }
    if (gotFirst && !anyBefore) m->Append(PackEntry(setRef.Row(), kEntryMeshSet, 0));
  }
  // If level 0 had count 1 and level 1 had 0, adding both gives 2 and 1: level 0 returns the extra
  // mesh reference taken above and level 1 keeps its own.
  for (u32 i = first; i < end; ++i)
    if (!firstLevels[i]) RsHandle::Release(set->lods[i].Mesh.Handle());
}

void ResidencyManager::ReleaseLodRefs(RsRef<MeshSet> setRef, u32 level) {
  Manager* m = g_manager;
  u32 first = 0;
  u32 end = 0;
  MeshSet* set = m != nullptr ? LevelsOf(setRef, level, first, end) : nullptr;
  if (set == nullptr) return;
  std::lock_guard<std::mutex> hold(m->BucketOf(setRef.Row()));
  const u32 frame = m->frameStamp.load(std::memory_order_relaxed);
  for (u32 i = first; i < end; ++i) {
    LODData& entry = set->lods[i];
    entry.lastUseFrame = frame;
    const u32 count = entry.residentCount & kCountMask;
    entry.residentCount = count > 0 ? count - 1 : 0;
    // The mesh reference stays until the queued entry is processed, as with rows in ReleaseOne.
    // Each level that reaches zero gets its own entry.
    if (entry.residentCount == 0) m->Append(PackEntry(setRef.Row(), kEntryLevel, i));
  }
}

void ResidencyManager::RegisterRefList(TextureSet* set) {
  Manager* m = g_manager;
  if (m == nullptr || set == nullptr) return;
  std::lock_guard<std::mutex> hold(m->refListLock);
  RefListEntry* entry = m->refLists.Find(set);
  if (entry == nullptr) {
    entry = m->refLists.FindOrInsert(set, RefListEntry());
    if (entry == nullptr) return;
    // Taken only when the entry is new; UnregisterRefList drops it again when the last user
    // leaves.
    set->AddRef();  // the table holds the set while the entry lives
  }
  // Only the first user starts the gathering. Later users share the result, and Refresh finishes
  // whatever is still loading.
  if (++entry->users == 1) UpdateRefList(*m, *entry, set);
}

void ResidencyManager::UnregisterRefList(TextureSet* set) {
  Manager* m = g_manager;
  if (m == nullptr || set == nullptr) return;
  std::lock_guard<std::mutex> hold(m->refListLock);
  RefListEntry* entry = m->refLists.Find(set);
  if (entry == nullptr) return;
  if (entry->users > 0) --entry->users;
  entry->releaseStamp = m->frameStamp.load(std::memory_order_relaxed);
  if (entry->users != 0) return;
  for (s32 handle : entry->textures)
    if (TypeOf(handle) != nullptr) ReleaseOne(*m, handle);
  // Ready is cleared while the table's hold still keeps the set alive. The drop comes last because
  // it may be the final reference.
  set->ready.store(false, std::memory_order_release);
  // Without users the entry would only keep the set from its purge.
  m->refLists.Remove(set);
  set->Drop();
}

// Applies the same first-texture test as UpdateRefList but requests no loads. Invalid handles are
// skipped, so an empty list counts as ready.
bool ResidencyManager::AreMaterialsReady(const s32* handles, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const RsRef<Material> handle(handles[i]);
    if (!handle.IsValid()) continue;
    const Material* material = handle.GetIfLoaded();
    if (material == nullptr) return false;
    if (material->textures[0].IsValid() && !TextureUsable(material->textures[0])) return false;
  }
  return true;
}

void ResidencyManager::ProcessDeferredReleases() {
  Manager* m = g_manager;
  // Only one drain runs at a time. A second caller returns at once instead of waiting, so on
  // return the queue is not necessarily empty.
  if (m == nullptr || m->draining.exchange(true, std::memory_order_acq_rel)) return;
  InlineArray<u32, 64> entries(kMEMTAG_SceneGraph);
  {
    std::lock_guard<std::mutex> hold(m->deferredLock);
    // The queue is copied and emptied under its lock, then worked through without it. Entries
    // queued in the meantime wait for the next call.
    entries = m->deferred;
    m->deferred.SetCount(0);
  }
  for (u32 packed : entries) {
    // Bits 0 to 23 hold the row, 24 to 27 the kind and 28 to 31 the level. The handle is rebuilt
    // as row times 16 plus 1, so row 5 gives 0x51.
    const u32 row = packed & 0xFFFFFFu;
    const u32 kind = (packed >> 24) & 0xFu;
    const u32 level = packed >> 28;
    const s32 handle = s32(row * 16 + 1);
    if (kind == kEntryMeshSet) {
      if (MeshSet* set = GetMeshSet(RsRef<MeshSet>(handle))) m->meshSets.Set(RsRef<MeshSet>(handle), set);
    } else if (kind == kEntryLevel) {
      MeshSet** found = m->meshSets.Find(RsRef<MeshSet>(handle));
      // Falls back to a lookup by handle when the set is not in the table.
      MeshSet* set = found != nullptr ? *found : GetMeshSet(RsRef<MeshSet>(handle));
      if (set == nullptr || level >= u32(kMaxLODs)) continue;
      const RsRef<Mesh> mesh = set->lods[level].Mesh;
      bool unload = false;
      bool allIdle = true;
      {
        std::lock_guard<std::mutex> hold(m->BucketOf(row));
        // The count is read again, because the level may have been referenced anew since it was
        // queued. If it is still zero, a mesh that is not loaded yet is marked for unloading, and
        // the set leaves the table once all its levels are idle.
        if ((set->lods[level].residentCount & kCountMask) == 0) {
          unload = !RsHandle::IsLoaded(mesh.Handle());
          for (const LODData& entry : set->lods) allIdle = allIdle && (entry.residentCount & kCountMask) == 0;
        } else {
          allIdle = false;
        }
      }
      if (unload && mesh.IsValid()) RsHandle::Unload(mesh.Handle());
      if (allIdle) m->meshSets.Remove(RsRef<MeshSet>(handle));
      // Done even if the level is referenced again: that new reference brought its own mesh
      // reference, and this one belongs to the earlier use.
      if (mesh.IsValid()) RsHandle::Release(mesh.Handle());
    } else if (kind == kEntryResource) {
      Rs_InstanceMgr* table = TableFor(handle);
      if (table == nullptr) continue;
      const RsTypeDescriptor* type = table->GetRowDescriptor(row);
      if (type != nullptr && type->HasFlag(kRSF_Placeholder) && table->GetObjectWord(row) == 0)
        table->GetOrCreatePlaceholder(row, type, true);
      // Gives back the single resource reference that the row kept while it was counted.
      RsHandle::Release(handle);
    }
  }
  m->draining.store(false, std::memory_order_release);
}

void ResidencyManager::Refresh() {
  Manager* m = g_manager;
  if (m == nullptr) return;
  for (u32 i = 0; i < m->meshSets.Capacity(); ++i) {
    if (!m->meshSets.IsUsed(i)) continue;
    MeshSet* set = m->meshSets.ValueAt(i);
    // Rebuilt from nothing on each pass, one bit per loaded level: levels 0 and 2 loaded give 1
    // plus 4, so 5.
    u8 bits = 0;
    for (u32 level = 0; level < set->lodCount && level < u32(kMaxLODs); ++level) {
      const LODData& entry = set->lods[level];
      if (entry.Mesh.GetIfLoaded() != nullptr) {
        bits = u8(bits | (1u << level));
        continue;
      }
      // The count is the game thread's to change, under the set's bucket.
      bool referenced = false;
      {
        std::lock_guard<std::mutex> hold(m->BucketOf(m->meshSets.KeyAt(i).Row()));
        referenced = (entry.residentCount & kCountMask) != 0;
      }
      // Requested after the bucket lock is left. A level that is neither loaded nor referenced
      // gets no request.
      if (referenced) entry.Mesh.RequestLoad();
    }
    set->lodReadyBits = bits;
  }
  std::lock_guard<std::mutex> hold(m->refListLock);
  for (u32 i = 0; i < m->refLists.Capacity(); ++i)
    if (m->refLists.IsUsed(i) && m->refLists.ValueAt(i).users != 0)
      UpdateRefList(*m, m->refLists.ValueAt(i), m->refLists.KeyAt(i));
}

void ResidencyManager::UpdateTextureDetail(TextureSet* const* const* slots, u32 count) {
  if (slots == nullptr) return;
  Array<const Material*> present(kMEMTAG_SceneGraph);
  for (u32 i = 0; i < count; ++i) {
    TextureSet* set = slots[i] != nullptr ? *slots[i] : nullptr;
    if (set == nullptr) continue;
    TextureSet::Demand demand;
    // Sets without a demand to read are passed over.
    if (!set->ReadDemand(demand)) continue;
    present.SetCount(0);
    bool everyPresent = true;
    for (u32 k = 0; k < set->Count(); ++k) {
      const Material* material = RsRef<Material>(set->Handles()[k]).GetIfLoaded();
      if (material != nullptr)
        present.PushBack(material);
      else
        everyPresent = false;
    }
    u32 missing = 0;
    for (const Material* material : present) missing += material->TouchTextures(demand.nearScale, demand.farScale);
    // The demand is settled only if each material is loaded and none reports a missing texture.
    // Otherwise it stays, and the next call touches the textures again.
    if (missing == 0 && everyPresent) set->LowerSatisfied(demand);
  }
}

void ResidencyManager::ReleaseAll() {
  Manager* m = g_manager;
  if (m == nullptr) return;
  // Drained before the counts are reset, since queued entries still owe references of rows and
  // levels that have already reached zero.
  ProcessDeferredReleases();
  const u32 frame = m->frameStamp.load(std::memory_order_relaxed);
  // A row counted by the manager holds one resource reference of it (see
  // AddOne): starting the count over gives that reference back, or the row
  // stays referenced with nobody to release it (and a placeholder made for
  // it outlives the table). The references go back outside the bucket
  // locks, which the resource table's lock never nests in.
  Array<s32> held(kMEMTAG_SceneGraph);
  for (u32 b = 0; b < kBucketCount; ++b) {
    std::lock_guard<std::mutex> hold(m->buckets[b].lock);
    // Bucket b guards rows b, b plus kBucketCount and so on, so one lock covers this whole stride
    // and each row is visited once.
    for (u32 row = b; row < Rs_InstanceMgr::kMaxRows; row += kBucketCount) {
      if ((m->words[row].count & kCountMask) != 0) held.PushBack(s32(row * 16 + 1));
      ResetWord(m->words[row], frame);
    }
  }
  for (s32 handle : held) RsHandle::Release(handle);
  if (GraphicsManager* graphics = GraphicsManager::Get())
    if (TextureRegistry* textures = graphics->GetTextureRegistry())
      textures->ForEachLive([frame](Texture* texture) {
        // The same reset as for a count word: unreferenced, and last used kIdleFrames before the
        // current frame.
        texture->residency[0] = kUnreferenced;
        texture->residency[1] = frame - kIdleFrames;
      });
  for (u32 i = 0; i < m->meshSets.Capacity(); ++i) {
    if (!m->meshSets.IsUsed(i)) continue;
    const RsRef<MeshSet> setRef = m->meshSets.KeyAt(i);
    MeshSet* set = m->meshSets.ValueAt(i);
    // Two lists, since levels without a count hold no reference to give back, while every valid
    // mesh is asked to unload. Both are worked through after the bucket lock is left.
    Array<s32> unload(kMEMTAG_SceneGraph);
    Array<s32> referenced(kMEMTAG_SceneGraph);
    {
      std::lock_guard<std::mutex> hold(m->BucketOf(setRef.Row()));
      for (LODData& entry : set->lods) {
        // A counted level holds one reference of its mesh (AddLodRefs).
        if ((entry.residentCount & kCountMask) != 0 && entry.Mesh.IsValid()) referenced.PushBack(entry.Mesh.Handle());
        entry.residentCount = kUnreferenced;
        entry.lastUseFrame = frame - kIdleFrames;
        if (entry.Mesh.IsValid()) unload.PushBack(entry.Mesh.Handle());
      }
      set->lodReadyBits = 0;
    }
    for (s32 handle : referenced) RsHandle::Release(handle);
    for (s32 handle : unload) RsHandle::Unload(handle);
  }
}

// fetch_add returns the old stamp, so 1 is added to pass on the new one: going from 7 to 8,
// textures are also told 8. Both clocks have to stay equal for last-use stamps to be comparable.
void ResidencyManager::AdvanceFrame() {
  Manager* m = g_manager;
  if (m == nullptr) return;
  SetTextureRenderFrame(m->frameStamp.fetch_add(1, std::memory_order_acq_rel) + 1);
}

// Real stamps start at 1, so 0 tells the caller that no manager exists.
u32 ResidencyManager::GetFrameStamp() { return g_manager != nullptr ? g_manager->frameStamp.load() : 0; }

// Returns the raw word, including the kUnreferenced bit, so callers have to mask it to get a
// number. A bad handle or a missing manager reads like a row not referenced since its reset.
u32 ResidencyManager::GetCountWord(s32 handle) {
  Manager* m = g_manager;
  if (m == nullptr || TableFor(handle) == nullptr) return kUnreferenced;
  std::lock_guard<std::mutex> hold(m->BucketOf(u32(handle) >> 4));
  return m->words[u32(handle) >> 4].count;
}

u32 ResidencyManager::GetLastUse(s32 handle) {
  Manager* m = g_manager;
  if (m == nullptr || TableFor(handle) == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->BucketOf(u32(handle) >> 4));
  return m->words[u32(handle) >> 4].lastUse;
}

u32 ResidencyManager::GetDeferredCount() {
  Manager* m = g_manager;
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->deferredLock);
  return m->deferred.Count();
}

u32 ResidencyManager::GetDeferredEntry(u32 index) {
  Manager* m = g_manager;
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->deferredLock);
  return index < m->deferred.Count() ? m->deferred[index] : 0;
}

u32 ResidencyManager::GetMeshSetTableCount() { return g_manager != nullptr ? g_manager->meshSets.Count() : 0; }

u32 ResidencyManager::GetRefListCount() {
  Manager* m = g_manager;
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->refListLock);
  return m->refLists.Count();
}

u32 ResidencyManager::GetRefListUsers(const TextureSet* set) {
  Manager* m = g_manager;
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->refListLock);
  // The table is keyed by non-const pointers, hence the cast; the set itself is only used as a key
  // and not changed.
  const RefListEntry* entry = m->refLists.Find(const_cast<TextureSet*>(set));
  return entry != nullptr ? entry->users : 0;
}

u32 ResidencyManager::GetRefListTextureCount(const TextureSet* set) {
  Manager* m = g_manager;
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> hold(m->refListLock);
  const RefListEntry* entry = m->refLists.Find(const_cast<TextureSet*>(set));
  return entry != nullptr ? entry->textures.Count() : 0;
}

// Locks one bucket at a time, so counts can change in buckets already passed and the sum need not
// match any single moment.
u32 ResidencyManager::GetReferencedRowCount() {
  Manager* m = g_manager;
  if (m == nullptr) return 0;
  u32 referenced = 0;
  for (u32 b = 0; b < kBucketCount; ++b) {
    std::lock_guard<std::mutex> hold(m->buckets[b].lock);
    for (u32 row = b; row < Rs_InstanceMgr::kMaxRows; row += kBucketCount)
      if ((m->words[row].count & kCountMask) != 0) ++referenced;
  }
  return referenced;
}

u32 ResidencyManager::GetReferencedLevelCount() {
  Manager* m = g_manager;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // An unregistered type would walk the rows without type.
  if (m == nullptr || table == nullptr || MeshSetTypeDescriptor()->TypeIndex == kRsNoType) return 0;
  // Every loaded set, not the table of the render thread: callable from
  // any thread.
  struct Walk {
    Manager* m;
    u32 referenced;
  } walk{m, 0};
  table->ForEachInstance(
      MeshSetTypeDescriptor(),
      [](void* context, const RsTypeDescriptor*, void* object, RsFile*, u32 row, u32) {
        Walk& w = *static_cast<Walk*>(context);
        // Level counts are guarded by the bucket of the set's own row, the same lock that
        // AddLodRefs and ReleaseLodRefs take.
        std::lock_guard<std::mutex> hold(w.m->BucketOf(row));
        for (const LODData& entry : static_cast<const MeshSet*>(object)->lods)
          if ((entry.residentCount & kCountMask) != 0) ++w.referenced;
      },
      &walk, true);
  return walk.referenced;
}

