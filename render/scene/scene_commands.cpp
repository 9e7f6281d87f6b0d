/*
 * Carries changes to the static objects from producer threads to the pass that applies them. A
 * producer allocates its record or cache first, then appends a command that owns it;
 * ProcessCommands takes the whole list and hands that ownership to the object lists, frees it, or
 * puts the command back for a later pass. Cache reference counts tie the steps together: the
 * command holds one, and an attach whose build is unfinished holds a second for its object.
 * CollectStaticInstances and PrepareObjectCaches then serve the frame from the resulting lists.
 */
#include "render/scene/scene_commands.h"

#include <cstring>
#include <utility>

#include "core/memory/memory.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/scene_graph.h"
#include "resource/clumps/clump.h"

namespace {

u32 g_objectCacheWaits = 0;

bool SameObject(const StaticSceneObject& object, const s32 id[2], u32 key) {
  return object.id[0] == id[0] && object.id[1] == id[1] && object.key == key;
}

// A cache for the ObjectData handle with a runtime clump of its resources
// when one can be made; null for an invalid handle or without memory.
ObjectCache* MakeCache(s32 dataHandle, const s32 id[2], const vec3& position, u32 key) {
  // A failed clump does not fail the cache: it is returned without one. The caller receives the
  // cache's first reference, which passes to the command.
  const RsRef<ObjectData> data(dataHandle);
  if (!data.IsValid()) return nullptr;
  auto* cache = new ObjectCache(id, position, data, key);
  if (cache == nullptr) return nullptr;
  if (Clump* clump = Clump::CreateFromRef(dataHandle)) cache->SetClump(clump);
  return cache;
}

}  // namespace

// Being noexcept, this may return null; the new expression then skips the constructor and yields
// null, which is what QueueAddObject tests for.
void* StaticSceneObject::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void StaticSceneObject::operator delete(void* block) noexcept { MemDelete(block); }

// --- producers ------------------------------------------------------------------------------

void SceneGraph::AppendCommand(const SceneCommand& command) {
  plat::CriticalSectionLock lock(&m_commandLock);
  m_commands.PushBack(command);
}

void SceneGraph::QueueAddObject(const vec3& position, const s32 id[2], const void* tileRecord, u32 key) {
  auto* object = new StaticSceneObject();
  if (object == nullptr) return;
  object->id[0] = id[0];
  object->id[1] = id[1];
  object->position = position;
  object->key = key;
  // Reads 104 bytes, so a non-null tileRecord must be at least that long; the caller may free it
  // after the call. Null leaves the copy all zero.
  if (tileRecord != nullptr) std::memcpy(object->tileRecord, tileRecord, kSceneTileRecordSize);
  SceneCommand command;
  command.kind = kSCENECMD_AddObject;
  command.id[0] = id[0];
  command.id[1] = id[1];
  command.key = key;
  command.object = object;
  AppendCommand(command);
}

void SceneGraph::QueueAttachInstance(s32 dataHandle, const s32 id[2], const vec3& position, u32 key) {
  // The cache is made before AppendCommand takes the lock, so other producers do not wait for it.
  ObjectCache* cache = MakeCache(dataHandle, id, position, key);
  if (cache == nullptr) return;
  SceneCommand command;
  command.kind = kSCENECMD_AttachInstance;
  command.id[0] = id[0];
  command.id[1] = id[1];
  command.key = key;
  command.cache = cache;
  AppendCommand(command);
}

void SceneGraph::QueueDetachInstance(const s32 id[2], u32 key) {
  SceneCommand command;
  command.kind = kSCENECMD_DetachInstance;
  command.id[0] = id[0];
  command.id[1] = id[1];
  command.key = key;
  AppendCommand(command);
}

// An invalid handle queues a command without a cache, which removes the key's present caches when
// it is applied.
void SceneGraph::QueueSetSharedInstance(s32 dataHandle, u32 key) {
  const s32 origin[2] = {0, 0};
  SceneCommand command;
  command.kind = kSCENECMD_SetSharedInstance;
  command.key = key;
  command.cache = MakeCache(dataHandle, origin, vec3(0.0f, 0.0f, 0.0f), key);
  // A valid handle whose cache could not be made queues nothing: the old
  // caches stay rather than the key being cleared by mistake.
  if (command.cache == nullptr && RsRef<ObjectData>(dataHandle).IsValid()) return;
  AppendCommand(command);
}

void SceneGraph::QueueClearObjects() {
  SceneCommand command;
  command.kind = kSCENECMD_ClearObjects;
  AppendCommand(command);
}

void SceneGraph::QueueTileEntered(const s32 id[2]) {
  SceneCommand command;
  command.kind = kSCENECMD_TileEntered;
  command.id[0] = id[0];
  command.id[1] = id[1];
  AppendCommand(command);
}

void SceneGraph::QueueTileLeft(const s32 id[2]) {
  SceneCommand command;
  command.kind = kSCENECMD_TileLeft;
  command.id[0] = id[0];
  command.id[1] = id[1];
  AppendCommand(command);
}

Array<SceneCommand> SceneGraph::GetQueuedCommands() {
  plat::CriticalSectionLock lock(&m_commandLock);
  // The copies share the queued commands' pointers without adding references, so those pointers
  // may dangle once a pass has applied the commands.
  return m_commands;
}

// --- the consumer -----------------------------------------------------------------------------

StaticSceneObject* SceneGraph::FindStaticObject(const s32 id[2], u32 key) const {
  for (StaticSceneObject* object : m_staticObjects)
    if (SameObject(*object, id, key)) return object;
  return nullptr;
}

// Gives back what an unapplied command owns. The final assignment clears the pointer that object
// and cache share, so dropping the command twice frees nothing twice.
void SceneGraph::DropCommand(SceneCommand& command) {
  if (command.kind == kSCENECMD_AddObject) {
    delete command.object;
  } else if (command.kind == kSCENECMD_AttachInstance && command.cache != nullptr) {
    // A carried attach whose cache was suspended also holds the object's
    // reference, as in ApplyAttach.
    command.cache->Release(command.cache->IsSuspended() ? 2 : 1);
  } else if (command.kind == kSCENECMD_SetSharedInstance && command.cache != nullptr) {
    command.cache->Release();
  }
  command.object = nullptr;
}

void SceneGraph::ApplyAttach(const SceneCommand& command, bool& carry) {
  ObjectCache* cache = command.cache;
  carry = false;
  StaticSceneObject* object = FindStaticObject(cache->GetId(), cache->GetValue());
  if (object != nullptr) {
    // The object's reference is taken on the first attempt only.
    if (!cache->IsSuspended()) cache->AddReference();
    if (!cache->Build()) {
      carry = true;
      return;
    }
    m_cachesBuilt.fetch_add(1, std::memory_order_acq_rel);
    // The old cache goes once its replacement is built, so the object keeps something to draw
    // while an attach is carried.
    if (object->cache != nullptr) object->cache->Release();
    object->cache = cache;
    cache->Release();
    return;
  }
  // Without its object the command is done: when the object went while the
  // cache was building, the reference taken for it goes too, rather than
  // the command being carried for ever.
  cache->Release(cache->IsSuspended() ? 2 : 1);
}

void SceneGraph::ApplySetShared(const SceneCommand& command, bool& carry) {
  ObjectCache* cache = command.cache;
  carry = false;
  // Building comes before the removal below, so a carried command leaves the key's old caches in
  // place.
  if (cache != nullptr && !cache->Build()) {
    carry = true;
    return;
  }
  if (cache != nullptr) m_cachesBuilt.fetch_add(1, std::memory_order_acq_rel);
  for (u32 i = 0; i < m_sharedCaches.Count();) {
    if (m_sharedCaches[i]->GetValue() != command.key) {
      ++i;
      continue;
    }
    m_sharedCaches[i]->Release();
    // The last entry fills the gap and i stays put, so the moved entry is checked too. The order
    // of the list is not kept.
    m_sharedCaches[i] = m_sharedCaches.Back();
    m_sharedCaches.SetCount(m_sharedCaches.Count() - 1);
  }
  // No Release here: the command's reference becomes the list's.
  if (cache != nullptr) m_sharedCaches.PushBack(cache);
}

void SceneGraph::DestroyStaticObjects() {
  for (StaticSceneObject* object : m_staticObjects) {
    if (object->cache != nullptr) object->cache->Release();
    delete object;
  }
  m_staticObjects.SetCount(0);
}

void SceneGraph::ProcessCommands(bool unlimited) {
  // Held for the whole pass, so two threads cannot apply commands at once. The command lock is
  // held just to take the list and to put the rest back, so producers can append during a build.
  plat::CriticalSectionLock processing(&m_commandProcessingLock);
  Array<SceneCommand> work(kMEMTAG_SceneGraph);
  {
    plat::CriticalSectionLock lock(&m_commandLock);
    if (m_commands.Count() == 0) return;
    work = std::move(m_commands);
    m_commands = Array<SceneCommand>(kMEMTAG_SceneGraph);
  }
  Array<SceneCommand> carried(kMEMTAG_SceneGraph);
  const f64 start = SceneWorkSeconds();
  for (u32 i = 0; i < work.Count(); ++i) {
    // Checked between commands, so one long command can overrun the budget. An unlimited pass
    // skips this test, yet unfinished builds are still carried.
    if (!unlimited && SceneWorkSeconds() - start >= kSceneWorkBudget) {
      for (u32 k = i; k < work.Count(); ++k) carried.PushBack(work[k]);
      break;
    }
    SceneCommand& command = work[i];
    bool carry = false;
    switch (command.kind) {
      case kSCENECMD_AddObject: {
        StaticSceneObject* record = command.object;
        if (StaticSceneObject* object = FindStaticObject(record->id, record->key)) {
          // A repeated add refreshes the record and position in place and keeps the attached
          // cache; a new id and key pair hands its record to the list.
          std::memcpy(object->tileRecord, record->tileRecord, kSceneTileRecordSize);
          object->position = record->position;
          delete record;
        } else {
          m_staticObjects.PushBack(record);
        }
        break;
      }
      case kSCENECMD_AttachInstance:
        ApplyAttach(command, carry);
        break;
      case kSCENECMD_DetachInstance:
        if (StaticSceneObject* object = FindStaticObject(command.id, command.key)) {
          if (object->cache != nullptr) object->cache->Release();
          object->cache = nullptr;
        }
        break;
      case kSCENECMD_SetSharedInstance:
        ApplySetShared(command, carry);
        break;
      case kSCENECMD_ClearObjects:
        // Shared caches are kept; they go when their key is set again.
        DestroyStaticObjects();
        break;
      case kSCENECMD_TileEntered:
      case kSCENECMD_TileLeft:
        break;
    }
    if (carry) carried.PushBack(command);
  }
  if (carried.Count() == 0) return;
  plat::CriticalSectionLock lock(&m_commandLock);
  // Commands appended during the pass go behind the carried ones. Copying moves ownership along,
  // since the old array is replaced without dropping its commands.
  for (const SceneCommand& newer : m_commands) carried.PushBack(newer);
  m_commands = std::move(carried);
}

void SceneGraph::CollectStaticInstances(Array<ObjectCache*>& out) const {
  for (StaticSceneObject* object : m_staticObjects) {
    ObjectCache* cache = object->cache;
    if (cache == nullptr || !cache->IsBuilt()) continue;
    // Each pointer added to out brings a reference that the receiver must release, so a later
    // detach cannot free a cache the frame still uses. Existing entries in out are kept.
    cache->AddReference();
    out.PushBack(cache);
  }
  for (ObjectCache* cache : m_sharedCaches) {
    if (!cache->IsBuilt()) continue;
    cache->AddReference();
    out.PushBack(cache);
  }
}

void SceneGraph::PrepareObjectCaches(SceneFrame& frame, Array<ObjectCache*>& caches) {
  Array<TextureSet* const*> demand(kMEMTAG_SceneGraph);
  for (ObjectCache* cache : caches) cache->PrepareFrame(frame, frame.cullingView, demand);
  // Starts after every cache has been prepared. Both passes can add to demand, so the detail
  // request waits until the second ends; the slots it points to must stay alive until then.
  for (ObjectCache* cache : caches) cache->FinishFrame(frame, demand);
  if (demand.Count() != 0) ResidencyManager::UpdateTextureDetail(demand.Data(), demand.Count());
}

// --- what the world sets besides objects -----------------------------------------------------

void WaitForObjectCacheTasks() { ++g_objectCacheWaits; }

u32 GetObjectCacheWaitCount() { return g_objectCacheWaits; }

void SetWorldDrawSwitch(s32 world, bool on) {
  if (SceneGraph* scene = SceneGraph::Get()) scene->GetRenderOptions().SetWorldVisible(world, on);
}

bool GetWorldDrawSwitch(s32 world) {
  const SceneGraph* scene = SceneGraph::Get();
  // False means either switched off or no scene graph; callers cannot tell which.
  return scene != nullptr && scene->GetRenderOptions().IsWorldVisible(world);
}

void SetWaterPlaneHeight(f32 height) {
  if (SceneGraph* scene = SceneGraph::Get()) scene->GetRenderOptions().oceanLevel = height;
}

f32 GetWaterPlaneHeight() {
  const SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? scene->GetRenderOptions().oceanLevel : 0.0f;
}
