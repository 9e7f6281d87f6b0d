#include "audio/sound_service.h"

#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/sound_projects.h"
#include "audio/wave_cache.h"
#include "core/text/line_code.h"
#include "object/values/sound_cue.h"

struct SoundGroupRecord {
  Name name;
  std::string path;
  s32 refCount = 0;
  bool loaded = false;
  bool pending = false;
  f32 delay = 0.0f;
};

struct SoundInstancePool {
  std::vector<SoundInstance> slots;
  u32 live = 0;

  static void Start(SoundInstance& instance, const Name& cue, s32 eventId, s32 line) {
    instance.m_cue = cue;
    instance.m_position = vec3(0, 0, 0);
    instance.m_positioned = false;
    instance.m_worldIndex = 0;
    instance.m_eventId = eventId;
    const u32 count = GetSoundEventParameterCount(eventId);
    instance.m_parameterCount = count < SoundInstance::kMaxParameters ? count : SoundInstance::kMaxParameters;
    for (f32& value : instance.m_parameters) value = 0.0f;
    instance.m_flags = 0;
    instance.m_volume = kAuthoredSoundVolume;
    instance.m_pitch = 0.0f;
    instance.m_speed = 1.0f;
    instance.m_line = line;
    instance.m_remaining = eventId != -1 ? GetSoundEventLength(eventId, LineCode(line)) : -1.0f;
    if (instance.m_remaining < 0.0f) instance.m_remaining = -1.0f;
    instance.m_paused = false;
    instance.m_live = true;
    instance.m_playing = true;
    instance.m_stopping = false;
  }
  static void Place(SoundInstance& instance, const vec3& position, s32 worldIndex) {
    instance.m_position = position;
    instance.m_positioned = true;
    instance.m_worldIndex = worldIndex;
  }
  static void SetWorld(SoundInstance& instance, s32 worldIndex) { instance.m_worldIndex = worldIndex; }
  // A voice's wave always ends: one of unknown length is taken as empty.
  static void AsVoice(SoundInstance& instance) {
    if (instance.m_remaining < 0.0f) instance.m_remaining = 0.0f;
  }
  static void End(SoundInstance& instance) {
    instance.m_live = false;
    instance.m_playing = false;
    instance.m_stopping = false;
    ++instance.m_generation;
    instance.m_cue = Name();
  }
  static void Keep(SoundInstance& instance) {
    instance.m_playing = false;
    instance.m_stopping = false;
  }
  static bool IsLive(const SoundInstance& instance, u32 generation) {
    return instance.m_live && instance.m_generation == generation;
  }
  static bool IsLive(const SoundInstance& instance) { return instance.m_live; }
  static bool Advance(SoundInstance& instance, f32 dt) {
    if (!instance.m_live || !instance.m_playing || instance.IsPaused() || instance.m_remaining < 0.0f) return false;
    instance.m_remaining -= dt;
    if (instance.m_remaining > 0.0f) return false;
    instance.m_remaining = 0.0f;
    return true;
  }
  static bool IsStopping(const SoundInstance& instance) { return instance.m_live && instance.m_stopping; }
  static void MarkStopping(SoundInstance& instance) { instance.m_stopping = true; }
  static bool IsHeld(const SoundInstance& instance) { return (instance.m_flags & kSoundInstanceHeld) != 0; }
  static u32 Generation(const SoundInstance& instance) { return instance.m_generation; }
};

void SoundInstance::SetParameter(s32 index, f32 value) {
  if (index >= 0 && u32(index) < m_parameterCount) m_parameters[index] = value;
}

f32 SoundInstance::GetParameter(s32 index) const {
  return index >= 0 && u32(index) < m_parameterCount ? m_parameters[index] : 0.0f;
}

namespace {

struct SoundServiceState {
  std::vector<s32> pausedWorlds;
  u32 voiceLimit = 0;
  std::vector<SoundGroupRecord> groups;
  std::vector<DuckingEntry> ducking;
  u32 nextDuckingId = 1;
  SoundInstancePool instances;
  u32 waveCacheClears = 0;
  AudioSettings settings;
  AudioListener listener;
};

SoundServiceState& Service() {
  static SoundServiceState state;
  return state;
}

SoundGroupRecord* FindGroup(const Name& group) {
  if (group.IsEmpty()) return nullptr;
  for (SoundGroupRecord& record : Service().groups)
    if (record.name == group) return &record;
  return nullptr;
}

void FreeGroup(SoundGroupRecord& record) {
  record.loaded = false;
  record.pending = false;
  record.delay = 0.0f;
}

}  // namespace

void AddSoundGroup(const Name& group, const char* path) {
  if (group.IsEmpty() || FindGroup(group) != nullptr) return;
  SoundGroupRecord record;
  record.name = group;
  record.path = path != nullptr ? path : "";
  Service().groups.push_back(record);
}

bool LoadSoundGroup(const Name& group) {
  SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr) return false;
  record->pending = false;
  record->delay = 0.0f;
  record->loaded = true;
  ++record->refCount;
  return true;
}

void UnloadSoundGroup(const Name& group) {
  SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr || !record->loaded || record->refCount <= 0) return;
  if (--record->refCount > 0) return;
  record->pending = true;
  record->delay = kSoundGroupUnloadDelay;
}

void UpdateSoundGroups(f32 dt) {
  for (SoundGroupRecord& record : Service().groups) {
    if (!record.pending) continue;
    record.delay -= dt;
    if (record.delay <= 0.0f) FreeGroup(record);
  }
}

void UnloadPendingSoundGroups(bool) {
  for (SoundGroupRecord& record : Service().groups)
    if (record.pending) FreeGroup(record);
}

SoundGroupState GetSoundGroupState(const Name& group) {
  SoundGroupState state;
  const SoundGroupRecord* record = FindGroup(group);
  if (record == nullptr) return state;
  state.known = true;
  state.loaded = record->loaded;
  state.refCount = record->refCount;
  state.pendingDelay = record->pending ? record->delay : -1.0f;
  return state;
}

u32 DuckCategories(const Name* categories, const f32* volumes, u32 count, f32 seconds) {
  SoundServiceState& service = Service();
  DuckingEntry entry{};
  entry.id = service.nextDuckingId++;
  if (service.nextDuckingId == 0) service.nextDuckingId = 1;
  entry.seconds = seconds;
  for (u32 i = 0; i < count; ++i) {
    CategoryVolume::FindOrCreate(categories[i]);
    if (entry.categoryCount < 8) {
      entry.categories[entry.categoryCount] = categories[i];
      entry.volumes[entry.categoryCount] = volumes[i];
      ++entry.categoryCount;
    }
  }
  service.ducking.push_back(entry);
  return entry.id;
}

void ReleaseDucking(u32 id) {
  std::vector<DuckingEntry>& entries = Service().ducking;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].id == id) {
      entries.erase(entries.begin() + i);
      return;
    }
}

const DuckingEntry* FindDucking(u32 id) {
  for (const DuckingEntry& entry : Service().ducking)
    if (entry.id == id) return &entry;
  return nullptr;
}

u32 GetDuckingCount() { return u32(Service().ducking.size()); }

bool SoundInstance::IsPaused() const { return m_paused || AreWorldSoundsPaused(m_worldIndex); }

namespace {

void StartSoundInstance(const SoundCue& cue, s32 line, SoundHandle& out) {
  out = SoundHandle{};
  if (cue.Name.IsEmpty()) return;
  SoundCue resolved = cue;
  const s32 eventId = SoundCue::Resolve(resolved) ? resolved.EventId : -1;
  SoundInstancePool& pool = Service().instances;
  if (Service().voiceLimit != 0 && pool.live >= Service().voiceLimit) return;
  size_t slot = 0;
  while (slot < pool.slots.size() && SoundInstancePool::IsLive(pool.slots[slot])) ++slot;
  if (slot == pool.slots.size()) pool.slots.emplace_back();
  SoundInstancePool::Start(pool.slots[slot], cue.Name, eventId, line);
  ++pool.live;
  out.index = s32(slot);
  out.generation = SoundInstancePool::Generation(pool.slots[slot]);
}

}  // namespace

void PlaySoundEvent(const SoundCue& cue, SoundHandle& out) { StartSoundInstance(cue, -1, out); }

void PlaySoundEventAt(const vec3& position, const SoundCue& cue, SoundHandle& out, s32 worldIndex, bool loop) {
  StartSoundInstance(cue, -1, out);
  SoundInstance* instance = ResolveSoundHandle(out);
  if (instance == nullptr) return;
  SoundInstancePool::Place(*instance, position, worldIndex);
  if (loop) instance->AddFlags(kSoundInstanceLooping);
}

void PlaySoundEventForLine(const SoundCue& cue, s32 line, SoundHandle& out, s32 worldIndex) {
  StartSoundInstance(cue, line, out);
  SoundInstance* instance = ResolveSoundHandle(out);
  if (instance == nullptr) return;
  // A 2D sound still belongs to its world, for pausing; it does not move.
  SoundInstancePool::SetWorld(*instance, worldIndex);
  SoundInstancePool::AsVoice(*instance);
}

void PlaySoundEventForLineAt(const vec3& position, const SoundCue& cue, s32 line, SoundHandle& out,
                             s32 worldIndex) {
  StartSoundInstance(cue, line, out);
  SoundInstance* instance = ResolveSoundHandle(out);
  if (instance == nullptr) return;
  SoundInstancePool::Place(*instance, position, worldIndex);
  SoundInstancePool::AsVoice(*instance);
}

SoundInstance* ResolveSoundHandle(const SoundHandle& handle) {
  SoundInstancePool& pool = Service().instances;
  if (handle.index < 0 || size_t(handle.index) >= pool.slots.size()) return nullptr;
  SoundInstance& instance = pool.slots[size_t(handle.index)];
  return SoundInstancePool::IsLive(instance, handle.generation) ? &instance : nullptr;
}

void StopSoundInstance(const SoundHandle& handle, bool immediate) {
  SoundInstance* instance = ResolveSoundHandle(handle);
  if (instance == nullptr) return;
  if (!immediate) {
    SoundInstancePool::MarkStopping(*instance);
    return;
  }
  SoundInstancePool::End(*instance);
  --Service().instances.live;
}

void FinishSoundInstance(const SoundHandle& handle) {
  SoundInstance* instance = ResolveSoundHandle(handle);
  if (instance == nullptr) return;
  if (SoundInstancePool::IsHeld(*instance)) {
    SoundInstancePool::Keep(*instance);
    return;
  }
  SoundInstancePool::End(*instance);
  --Service().instances.live;
}

void UpdateSoundInstances() {
  SoundInstancePool& pool = Service().instances;
  for (SoundInstance& instance : pool.slots)
    if (SoundInstancePool::IsStopping(instance)) {
      SoundInstancePool::End(instance);
      --pool.live;
    }
}

void SetSoundVoiceLimit(u32 voices) { Service().voiceLimit = voices; }

void AdvanceSoundInstances(f32 dt) {
  SoundInstancePool& pool = Service().instances;
  for (size_t i = 0; i < pool.slots.size(); ++i) {
    SoundInstance& instance = pool.slots[i];
    if (!SoundInstancePool::Advance(instance, dt)) continue;
    FinishSoundInstance(SoundHandle{0, s32(i), SoundInstancePool::Generation(instance)});
  }
}

void SetWorldSoundsPaused(s32 worldIndex, bool paused) {
  std::vector<s32>& worlds = Service().pausedWorlds;
  for (size_t i = 0; i < worlds.size(); ++i)
    if (worlds[i] == worldIndex) {
      if (!paused) worlds.erase(worlds.begin() + i);
      return;
    }
  if (paused) worlds.push_back(worldIndex);
}

bool AreWorldSoundsPaused(s32 worldIndex) {
  for (s32 world : Service().pausedWorlds)
    if (world == worldIndex) return true;
  return false;
}

u32 GetLiveSoundCount() { return Service().instances.live; }

u32 GetLiveSoundCount(const Name& cue) {
  u32 count = 0;
  for (SoundInstance& instance : Service().instances.slots)
    if (SoundInstancePool::IsLive(instance) && instance.GetCueName() == cue) ++count;
  return count;
}

void StopAllSounds() {
  SoundServiceState& service = Service();
  for (SoundInstance& instance : service.instances.slots)
    if (SoundInstancePool::IsLive(instance)) SoundInstancePool::End(instance);
  service.instances.live = 0;
  // Ducking entries that instances own would go with them; the headless
  // instances own none, and the scripts' entries stay.
  ++service.waveCacheClears;
  ClearWaveCache();
}

u32 GetWaveCacheClearCount() { return Service().waveCacheClears; }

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
  const f32 factor = span < 1e-5f ? 0.0f : (distance - settings.occlusionStart) / span;
  const f32 occlusion = factor * settings.occlusionMaximum;
  if (occlusion < 0.0f) return 0.0f;
  return occlusion > settings.occlusionMaximum ? settings.occlusionMaximum : occlusion;
}

void ResetSoundService() {
  SoundServiceState& service = Service();
  service.groups.clear();
  service.pausedWorlds.clear();
  service.voiceLimit = 0;
  service.ducking.clear();
  service.nextDuckingId = 1;
  service.instances.slots.clear();
  service.instances.live = 0;
  service.waveCacheClears = 0;
  service.settings = AudioSettings{};
  service.listener = AudioListener{};
}
