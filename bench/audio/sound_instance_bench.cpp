// The sound instances' 30 Hz upkeep and the voice-wave cache, each against
// a plain form of the same work, in the same iterations.
//
// Instance step: 256 live instances (64 of them 3D), looping, on the
// running kit's no-sound output; one UpdateSoundInstances against the same
// countdowns over a std::vector of structs. The aim is within 3x.
//
// Wave cache: 1,000 acquires that refresh one of 500 cached waves against
// a std::unordered_map with an LRU list (find, splice to the front). The
// aim is within 2x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/audio_system.h"
#include "audio/hand_made_waves.h"
#include "audio/sound_instance.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "core/random/random.h"
#include "tools/kwsound/kwsound.h"

namespace {

// Audio on the no-sound output with the events of a kwsound source.
void StartBenchAudio(s32 voiceMB, const char* source) {
  ShutdownAudio();
  ResetSoundService();
  AppInitParams params;
  params.silentOutput = true;
  params.soundMemoryMB = 64;
  params.virtualChannels = 512;
  params.voiceLRUMaxMB = voiceMB;
  params.voiceLRUBufferMB = 0;
  ConfigureAudioSystem(params);
  InitializeAudio();
  std::string error;
  if (!kwsound::LoadSoundProjectText("Bench", source, &error)) std::fprintf(stderr, "audio bench: %s\n", error.c_str());
}

SoundCue BenchCue(const char* name) {
  SoundCue cue;
  cue.Name = Name::Intern(name);
  return cue;
}

struct PlainInstance {
  u16 flags = 0;
  s32 countdown = 0;
  u32 handle = 0;
};

void BM_InstanceStepVersusPlainCountdowns(benchmark::State& state) {
  StartBenchAudio(0, "category FX\nevent Bench/Flat FX tone:440:1:0 loops\n"
                     "event Bench/Spatial FX tone:440:1:0 loops 3d cutoff=1000\n");
  PoolHandle out;
  for (int i = 0; i < 192; ++i) PlaySoundEvent(BenchCue("Bench/Flat"), out);
  for (int i = 0; i < 64; ++i) PlaySoundEventAt(vec3(f32(i), 0, 0), BenchCue("Bench/Spatial"), out);
  std::vector<PlainInstance> plain(256);
  Random& random = GlobalRandom(0);
  for (PlainInstance& p : plain) p.countdown = 896 + s32(random.Next() & 0xFF);
  using Clock = std::chrono::steady_clock;
  double oursNs = 0, baseNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    UpdateSoundInstances();
    const auto t1 = Clock::now();
    for (PlainInstance& p : plain) {
      p.countdown -= 33;
      if (p.countdown > 0) continue;
      p.flags &= 0xFBFF;
      p.countdown = 896 + s32(random.Next() & 0xFF);
    }
    benchmark::DoNotOptimize(plain.data());
    const auto t2 = Clock::now();
    oursNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    baseNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
  }
  state.counters["live"] = double(GetLiveSoundCount());
  state.counters["ratio"] = baseNs > 0 ? oursNs / baseNs : 0.0;
  ShutdownAudio();
  ResetSoundService();
}
BENCHMARK(BM_InstanceStepVersusPlainCountdowns);

void BM_WaveAcquiresVersusUnorderedMapLru(benchmark::State& state) {
  constexpr s32 kWaves = 500;
  StartBenchAudio(64, "category Voice\nevent Bench/Voice Voice tone:440:1:0\n");
  std::vector<HandMadeWave> waves;
  for (s32 line = 0; line < kWaves; ++line) waves.push_back({LineCode(line), 0.05f});
  LoadHandMadeVoiceWaves(waves.data(), u32(waves.size()));
  const SoundCue cue = BenchCue("Bench/Voice");
  for (s32 line = 0; line < kWaves; ++line) AcquireCachedWave(cue, line);
  struct Entry {
    u32 sound;
    u64 lastUse;
    std::list<s32>::iterator at;
  };
  std::unordered_map<s32, Entry> map;
  std::list<s32> lru;
  for (s32 line = 0; line < kWaves; ++line) {
    lru.push_front(line);
    map[line] = Entry{u32(line + 1), 0, lru.begin()};
  }
  Random& random = GlobalRandom(0);
  std::vector<s32> order(1000);
  for (s32& line : order) line = s32(random.Next() % kWaves);
  using Clock = std::chrono::steady_clock;
  double oursNs = 0, baseNs = 0;
  u64 tick = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (s32 line : order) benchmark::DoNotOptimize(AcquireCachedWave(cue, line));
    RefreshWaveCache();
    const auto t1 = Clock::now();
    for (s32 line : order) {
      auto found = map.find(line);
      found->second.lastUse = ++tick;
      lru.splice(lru.begin(), lru, found->second.at);
      benchmark::DoNotOptimize(found->second.sound);
    }
    const auto t2 = Clock::now();
    oursNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    baseNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
  }
  state.counters["cached"] = double(GetCachedWaveCount());
  state.counters["ratio"] = baseNs > 0 ? oursNs / baseNs : 0.0;
  ShutdownAudio();
  ResetSoundService();
}
BENCHMARK(BM_WaveAcquiresVersusUnorderedMapLru);

}  // namespace
