/*
 * Counts references to named sound groups, delays the freeing of their kit data, and holds the
 * listener and audio settings, all in one static state. A group has to be registered before it can
 * be loaded. The last release puts a copy of its record on a queue, which is either counted down
 * frame by frame or flushed at once; a load before that takes the copy off again. Kit group
 * indices are not stored but looked up from the path each time.
 */
#include "audio/sound_service.h"

#include <type_traits>

#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/wave_cache.h"
#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "object/values/sound_cue.h"
#include "platform/audiokit/audio_kit.h"
#include "platform/thread.h"

// One group of a registered report; the queue holds copies.
struct SoundGroupRecord {
  // Ties a queued copy back to its group: loads and state queries search the queue by it.
  Name name;
  s32 refCount = 0;
  s32 projectIndex = -1;
  // Seconds left before the free; only the queued copies count it down.
  f32 unloadDelay = 0.0f;
  Array<s32> path{kMEMTAG_Sound};
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<SoundGroupRecord> : std::true_type {};

namespace {

constexpr u32 kSoundGroupLoadPolls = 500;

void SleepForSoundGroup(u32 milliseconds) { plat::SleepMs(milliseconds); }

struct SoundServiceState {
  HashTable<Name, SoundGroupRecord> groups{kMEMTAG_Sound};
  Array<SoundGroupRecord> pending{kMEMTAG_Sound};
  // ResetSoundService leaves this as it is, unlike the other members.
  SoundGroupSleeper sleeper = &SleepForSoundGroup;
  AudioSettings settings;
  AudioListener listener;
};

SoundServiceState& Service() {
  static SoundServiceState state;
  return state;
}

SoundGroupRecord* FindGroup(const Name& group) {
  if (group.IsEmpty()) return nullptr;
  return Service().groups.Find(group);
}

// Looking a group up can also fetch its data, because GetKitGroup asks for caching at the last
// index of a deeper path.
s32 KitGroupOf(const SoundGroupRecord& record) {
  return GetKitGroup(record.path.Data(), record.path.Count(), record.projectIndex);
}

// Frees a queued entry's data; true when the entry is done with (freed,
// gone from the kit, or audio off), false when the kit refused.
bool FreeQueuedGroup(const SoundGroupRecord& entry, bool wait) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return true;
  const s32 group = KitGroupOf(entry);
  // A group that can no longer be found counts as done; otherwise its entry would stay on the
  // queue and be retried forever.
  if (group < 0) return true;
  return kit->GroupFreeEventData(entry.projectIndex, group, wait) == audiokit::kOk;
}


}  // namespace

void RegisterSoundGroup(const Name& group, s32 projectIndex, const s32* path, u32 depth) {
  if (group.IsEmpty()) return;
  SoundGroupRecord record;
  record.name = group;
  record.projectIndex = projectIndex;
  // Without a path the group is still known and counted, but its kit lookup gives -1.
  if (path != nullptr) record.path.Append(path, depth);
  Service().groups.Set(group, record);
}

s32 GetKitGroup(const s32* path, u32 depth, s32 projectIndex) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr || path == nullptr || depth == 0) return -1;
  audiokit::ProjectInfo info;
  if (kit->GetProjectInfo(projectIndex, &info) != audiokit::kOk) return -1;
  int group = -1;
  if (kit->ProjectGetGroupByIndex(projectIndex, path[0], false, &group) != audiokit::kOk) return -1;
  for (u32 i = 1; i < depth; ++i) {
    int child = -1;
    // For the path 2, 0, 3 only the step to 3 asks for caching, so the parents' events are not
    // fetched along the way.
    if (kit->GroupGetGroupByIndex(projectIndex, group, path[i], i + 1 == depth, &child) != audiokit::kOk) return -1;
    group = child;
  }
  return group;
}

bool LoadSoundGroup(const Name& group) {
  SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr) return false;
  Array<SoundGroupRecord>& pending = Service().pending;
  bool requeued = false;
  // A group has at most one entry here, since a release queues only when the count reaches 0 and
  // the next load removes that entry; stopping at the first match is enough.
  for (u32 i = 0; i < pending.Count(); ++i)
    if (pending[i].name == group) {
      pending.RemoveAt(i);  // the entries behind it move up
      requeued = true;
      break;
    }
  // Called for the fetch it causes, so the result is dropped. The count goes up even if the kit
  // fails, which keeps loads and releases paired.
  if (!requeued && record->refCount == 0 && IsAudioSystemRunning()) KitGroupOf(*record);
  ++record->refCount;
  return true;
}

void ReleaseSoundGroup(const Name& group) {
  SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr || record->refCount <= 0) return;
  // Compares the count before the decrement: 3 becomes 2 and returns, 1 becomes 0 and goes on to
  // the queue.
  if (record->refCount-- != 1) return;
  SoundGroupRecord entry = *record;
  entry.unloadDelay = kSoundGroupUnloadDelay;
  Service().pending.PushBack(entry);
}

void UpdatePendingSoundGroups(f32 dt) {
  Array<SoundGroupRecord>& pending = Service().pending;
  u32 i = 0;
  while (i < pending.Count()) {
    pending[i].unloadDelay -= dt;
    // The kit is asked only once the delay has run out. With steps of 2 s, a delay of 5 goes to 3,
    // 1 and -1, and the third call frees it; a refused entry stays at or below 0 and is retried on
    // each call.
    if (pending[i].unloadDelay > 0.0f || !FreeQueuedGroup(pending[i], false)) {
      ++i;
      continue;
    }
    pending.RemoveAtSwap(i);  // the last entry moves in and is visited next
  }
}

void UnloadPendingSoundGroups(bool wait) {
  Array<SoundGroupRecord>& pending = Service().pending;
  u32 i = 0;
  while (i < pending.Count()) {
    // Cleared even if the free fails, so that the next UpdatePendingSoundGroups tries again
    // without waiting out the old delay.
    pending[i].unloadDelay = 0.0f;
    if (!FreeQueuedGroup(pending[i], wait)) {
      ++i;
      continue;
    }
    pending.RemoveAtSwap(i);  // the last entry moves in and is visited next
  }
}

s32 WaitForSoundGroupLoad(const Name& group) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (group.IsEmpty() || kit == nullptr) return 0;
  const SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr) return 0;
  const s32 kitGroup = KitGroupOf(*record);
  if (kitGroup < 0) return 0;
  for (u32 sleeps = 0;; ++sleeps) {
    u32 state = 0;
    const audiokit::Result result = kit->GroupGetState(record->projectIndex, kitGroup, &state);
    if (result != audiokit::kOk) return s32(result);
    // Checked after the state is read, so the kit is asked up to 501 times around 500 sleeps.
    // Running out of polls gives the same 0 as being ready.
    if ((state & audiokit::kGroupStateLoading) == 0 || sleeps == kSoundGroupLoadPolls) return 0;
    Service().sleeper(1);
  }
}

void SetSoundGroupSleeper(SoundGroupSleeper sleeper) {
  Service().sleeper = sleeper != nullptr ? sleeper : &SleepForSoundGroup;
}

SoundGroupState GetSoundGroupState(const Name& group) {
  SoundGroupState state;
  const SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr) return state;
  state.known = true;
  state.refCount = record->refCount;
  state.projectIndex = record->projectIndex;
  bool queued = false;
  for (const SoundGroupRecord& entry : Service().pending)
    if (entry.name == group) {
      state.pendingDelay = entry.unloadDelay;
      queued = true;
      break;
    }
  // Follows the count and the queue, not the kit, so it can be true with audio off.
  state.loaded = record->refCount > 0 || queued;
  return state;
}

u32 GetLoadedSoundGroupCount() {
  u32 count = 0;
  const HashTable<Name, SoundGroupRecord>& groups = Service().groups;
  for (u32 i = 0; i < groups.Capacity(); ++i)
    if (groups.IsUsed(i) && groups.ValueAt(i).refCount > 0) ++count;
  return count;
}

u32 GetPendingSoundGroupCount() { return Service().pending.Count(); }

void SetListener3D(const vec3& up, const vec3& forward, const vec3& position, const vec3& velocity,
                   const vec3& right) {
  AudioListener& listener = Service().listener;
  listener.up = up;
  listener.forward = forward;
  listener.position = position;
  listener.velocity = velocity;
  listener.right = right;
  SetListener(up, forward, position, velocity, right);
}

const AudioListener& GetAudioListener() { return Service().listener; }

AudioSettings& GetAudioSettings() { return Service().settings; }

f32 DistanceOcclusion(const AudioSettings& settings, f32 distance) {
  const f32 span = settings.occlusionEnd - settings.occlusionStart;
  // From 10 to 30 with a maximum of 0.8, distance 20 gives 0.5 and so 0.4; distance 50 gives 1.6,
  // clamped to 0.8. An end before the start also counts as no span. The enabled setting is not
  // looked at here.
  const f32 factor = span < 1e-5f ? 0.0f : (distance - settings.occlusionStart) / span;
  const f32 occlusion = factor * settings.occlusionMaximum;
  if (occlusion < 0.0f) return 0.0f;
  return occlusion > settings.occlusionMaximum ? settings.occlusionMaximum : occlusion;
}

void ResetSoundService() {
  SoundServiceState& service = Service();
  service.groups.Clear();
  // Drops the queued entries without asking the kit to free their data.
  service.pending.SetCount(0);
  FreeAllSoundInstances();
  ResetDucking();
  // Assigned in place, so references from GetAudioSettings and GetAudioListener stay valid and
  // read the defaults.
  service.settings = AudioSettings{};
  service.listener = AudioListener{};
}
