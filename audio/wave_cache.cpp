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

WaveCacheState& Cache() {
  static WaveCacheState state;
  return state;
}

void Hold(s32 line) {
  for (s32 held : Cache().cached)
    if (held == line) return;
  Cache().cached.push_back(line);
}

}  // namespace

void SetVoiceProjectCue(s32 project, const SoundCue& cue) {
  if (project < 0 || project > 255) return;
  WaveCacheState& cache = Cache();
  if (cache.projectCues.size() <= size_t(project)) {
    cache.projectCues.resize(size_t(project) + 1);
    cache.haveCue.resize(size_t(project) + 1, 0);
  }
  cache.projectCues[size_t(project)] = cue;
  cache.haveCue[size_t(project)] = 1;
}

SoundCue* GetVoiceProjectCue(s32 project) {
  WaveCacheState& cache = Cache();
  if (project < 0 || size_t(project) >= cache.projectCues.size() || cache.haveCue[size_t(project)] == 0)
    return nullptr;
  return &cache.projectCues[size_t(project)];
}

void SetWaveCacheRunning(bool running) { Cache().running = running; }
bool IsWaveCacheRunning() { return Cache().running; }

bool AcquireCachedWave(const SoundCue& cue, s32 line) {
  if (!Cache().running || line < 0 || cue.Name.IsEmpty()) return false;
  Cache().requests.push_back(WaveCacheRequest{-1, line, 0});
  Hold(line);
  return true;
}

void RequestCachedWave(s32 project, s32 line, u32 tick) {
  if (!Cache().running || line < 0) return;
  Cache().requests.push_back(WaveCacheRequest{project, line, tick});
  Hold(line);
}

u32 GetWaveCacheRequestCount() { return u32(Cache().requests.size()); }

const WaveCacheRequest* GetWaveCacheRequest(u32 index) {
  return index < Cache().requests.size() ? &Cache().requests[index] : nullptr;
}

bool IsWaveCached(s32 line) {
  for (s32 held : Cache().cached)
    if (held == line) return true;
  return false;
}

void ClearWaveCache() { Cache().cached.clear(); }

void ResetWaveCache() {
  WaveCacheState& cache = Cache();
  std::vector<SoundCue>().swap(cache.projectCues);
  std::vector<u8>().swap(cache.haveCue);
  std::vector<WaveCacheRequest>().swap(cache.requests);
  std::vector<s32>().swap(cache.cached);
  cache.running = false;
}
