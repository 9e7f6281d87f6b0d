#include "audio/wave_cache.h"

#include <vector>

#include "object/values/sound_cue.h"

namespace {

struct WaveCacheState {
  std::vector<SoundCue> projectCues;
  std::vector<u8> haveCue;
  std::vector<WaveCacheRequest> requests;
  std::vector<s32> cached;
  bool running = false;
};

WaveCacheState& WaveCacheRecord() {
  static WaveCacheState state;
  return state;
}

void HoldWave(s32 line) {
  for (s32 held : WaveCacheRecord().cached)
    if (held == line) return;
  WaveCacheRecord().cached.push_back(line);
}

}  // namespace

void SetVoiceProjectCue(s32 project, const SoundCue& cue) {
  if (project < 0 || project > 255) return;
  WaveCacheState& cache = WaveCacheRecord();
  if (cache.projectCues.size() <= size_t(project)) {
    cache.projectCues.resize(size_t(project) + 1);
    cache.haveCue.resize(size_t(project) + 1, 0);
  }
  cache.projectCues[size_t(project)] = cue;
  cache.haveCue[size_t(project)] = 1;
}

SoundCue* GetVoiceProjectCue(s32 project) {
  WaveCacheState& cache = WaveCacheRecord();
  if (project < 0 || size_t(project) >= cache.projectCues.size() || cache.haveCue[size_t(project)] == 0)
    return nullptr;
  return &cache.projectCues[size_t(project)];
}

void SetWaveCacheRunning(bool running) { WaveCacheRecord().running = running; }
bool IsWaveCacheRunning() { return WaveCacheRecord().running; }

bool AcquireCachedWave(const SoundCue& cue, s32 line) {
  if (!WaveCacheRecord().running || line < 0 || cue.Name.IsEmpty()) return false;
  WaveCacheRecord().requests.push_back(WaveCacheRequest{-1, line, 0});
  HoldWave(line);
  return true;
}

void RequestCachedWave(s32 project, s32 line, u32 tick) {
  if (!WaveCacheRecord().running || line < 0) return;
  WaveCacheRecord().requests.push_back(WaveCacheRequest{project, line, tick});
  HoldWave(line);
}

u32 GetWaveCacheRequestCount() { return u32(WaveCacheRecord().requests.size()); }

const WaveCacheRequest* GetWaveCacheRequest(u32 index) {
  return index < WaveCacheRecord().requests.size() ? &WaveCacheRecord().requests[index] : nullptr;
}

bool IsWaveCached(s32 line) {
  for (s32 held : WaveCacheRecord().cached)
    if (held == line) return true;
  return false;
}

void ClearWaveCache() { WaveCacheRecord().cached.clear(); }

void ResetWaveCache() {
  WaveCacheState& cache = WaveCacheRecord();
  std::vector<SoundCue>().swap(cache.projectCues);
  std::vector<u8>().swap(cache.haveCue);
  std::vector<WaveCacheRequest>().swap(cache.requests);
  std::vector<s32>().swap(cache.cached);
  cache.running = false;
}
