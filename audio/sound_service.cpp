#include "audio/sound_service.h"

#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/wave_cache.h"
#include "object/values/sound_cue.h"

struct SoundGroupRecord {
  Name name;
  std::string path;
  s32 refCount = 0;
  bool loaded = false;
  bool pending = false;
  f32 delay = 0.0f;
};

namespace {

struct SoundServiceState {
  std::vector<SoundGroupRecord> groups;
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
  FreeAllSoundInstances();
  ResetDucking();
  service.settings = AudioSettings{};
  service.listener = AudioListener{};
}
