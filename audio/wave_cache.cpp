#include "audio/wave_cache.h"

#include <bit>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/audio_system.h"
#include "audio/sound_instance.h"
#include "audio/sound_properties.h"
#include "core/math/scalar.h"
#include "object/values/sound_cue.h"
#include "platform/audiokit/audio_kit.h"
#include "platform/clock.h"

namespace {

constexpr u32 kBytesPerSecond = 15360;
// Low memory, non-blocking, compressed sample, software, loop off; 2D, 3D
// head-relative, 3D world-relative.
constexpr u32 kMode2D = 0x8010249u;
constexpr u32 kMode3DHeadRelative = 0x8050251u;
constexpr u32 kMode3DWorld = 0x8090251u;

struct PendingMarkers {
  u32 sound;
  u32 first;
  u32 count;
};

struct WaveCacheState {
  std::vector<WaveTableEntry> table;
  std::vector<u8> present;
  std::vector<u16> markers;
  std::vector<std::string> banks;
  // The entries, open-addressed with linear probing: keys (wave index,
  // -1 empty) apart from their waves so that a probe reads a few packed
  // keys. The first kProbeGroup - 1 keys repeat after the last, so a
  // group of keys read from any slot never wraps.
  std::vector<s32> keys;
  std::vector<CachedWave> waves;
  u32 capacity = 0;  // a power of two, or 0 before the first entry
  u32 count = 0;
  std::vector<PendingMarkers> pending;
  u64 budget = 0;
  u64 lowWater = 0;
  u64 used = 0;
  WaveCacheStats stats;
  WaveCacheClock clock = nullptr;
  // The last cue's properties, kept while the properties table is
  // unchanged: voice lines play through one cue a project. The cue's name
  // is held by LastCueName(); its slot stands for it here.
  const NameSlot* lastCue = nullptr;
  const SoundProperties* lastProperties = nullptr;
  u32 propertiesRevision = 0, lastRevision = ~0u;
  // The bleep.
  bool bleeping = false;
  s32 censored = 0;
  PoolHandle bleep;
};

// Constant-initialised, so that the acquire of a cached wave, the common
// case, tests no first-use guard; the names, which cannot be, live apart.
constinit WaveCacheState g_cache;

WaveCacheState& Cache() { return g_cache; }

Name& LastCueName() {
  static Name name;
  return name;
}

SoundCue& BleepCue() {
  static SoundCue cue;
  return cue;
}

u64 Now(const WaveCacheState& c) { return c.clock != nullptr ? c.clock() : plat::TickCountMilliseconds(); }

u64 Now() { return Now(Cache()); }

u32 HashWave(s32 key, u32 capacity) {
  u32 h = u32(key) * 8193u;
  h ^= h >> 7;
  h *= 9u;
  h ^= h >> 17;
  h *= 33u;
  return h & (capacity - 1);
}

// Keys compared at once by a probe: one vector of four.
constexpr u32 kProbeGroup = 4;

void SetKey(WaveCacheState& c, u32 at, s32 key) {
  c.keys[at] = key;
  if (at < kProbeGroup - 1) c.keys[c.capacity + at] = key;
}

// Bit j set when keys[j] equals `key`, and bit 4 + j when it is empty.
u32 ProbeGroup(const s32* keys, s32 key) {
#if defined(__SSE2__)
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys));
  const u32 hits = u32(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(group, _mm_set1_epi32(key)))));
  const u32 gaps = u32(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(group, _mm_set1_epi32(-1)))));
  return hits | gaps << kProbeGroup;
#else
  u32 bits = 0;
  for (u32 j = 0; j < kProbeGroup; ++j) bits |= u32(keys[j] == key) << j | u32(keys[j] == -1) << (kProbeGroup + j);
  return bits;
#endif
}

// The slot of `key` (a wave index, never negative), or -1. A linear probe
// that looks at a group of keys at a time: the first key that is either
// the one asked for or empty ends it.
s32 FindSlot(const WaveCacheState& c, s32 key) {
  if (c.capacity == 0 || key < 0) return -1;
  const u32 mask = c.capacity - 1;
  u32 i = HashWave(key, c.capacity);
  for (u32 n = 0; n < c.capacity; n += kProbeGroup, i = (i + kProbeGroup) & mask) {
    const u32 bits = ProbeGroup(c.keys.data() + i, key);
    const u32 ends = (bits | bits >> kProbeGroup) & ((1u << kProbeGroup) - 1);
    if (ends == 0) continue;
    const u32 j = u32(std::countr_zero(ends));
    return (bits >> j & 1u) != 0 ? s32((i + j) & mask) : -1;
  }
  return -1;
}

void InsertSlot(WaveCacheState& c, s32 key, const CachedWave& wave);

void Grow(WaveCacheState& c) {
  std::vector<s32> oldKeys;
  std::vector<CachedWave> oldWaves;
  oldKeys.swap(c.keys);
  oldWaves.swap(c.waves);
  const u32 oldCapacity = c.capacity;
  c.capacity = oldCapacity == 0 ? 16 : oldCapacity * 2;
  c.keys.assign(c.capacity + kProbeGroup - 1, -1);
  c.waves.assign(c.capacity, CachedWave());
  c.count = 0;
  for (u32 i = 0; i < oldCapacity; ++i)
    if (oldKeys[i] != -1) InsertSlot(c, oldKeys[i], oldWaves[i]);
}

void InsertSlot(WaveCacheState& c, s32 key, const CachedWave& wave) {
  if ((c.count + 1) * 4 > c.capacity * 3) Grow(c);
  const u32 mask = c.capacity - 1;
  u32 i = HashWave(key, c.capacity);
  while (c.keys[i] != -1) i = (i + 1) & mask;
  SetKey(c, i, key);
  c.waves[i] = wave;
  ++c.count;
}

// Removes by shifting the following run back, so lookups stay whole.
void RemoveSlot(WaveCacheState& c, u32 at) {
  const u32 mask = c.capacity - 1;
  SetKey(c, at, -1);
  c.waves[at] = CachedWave();
  --c.count;
  for (u32 i = (at + 1) & mask; c.keys[i] != -1; i = (i + 1) & mask) {
    const s32 key = c.keys[i];
    const CachedWave wave = c.waves[i];
    SetKey(c, i, -1);
    c.waves[i] = CachedWave();
    --c.count;
    InsertSlot(c, key, wave);
  }
}

u32 WaveSize(s32 waveIndex) { return u32(GetWaveLength(waveIndex) * f32(kBytesPerSecond)); }

bool InUse(s32 key, const CachedWave& wave, u64 now) {
  const u64 keep = u64((GetWaveLength(key) + 1.0f) * 1000.0f);
  return keep >= now - wave.lastUse;
}

// One eviction at most; true when nothing more was needed or one went.
bool Evict(u64 target) {
  WaveCacheState& c = Cache();
  if (c.used <= target) return true;
  const u64 now = Now();
  s32 oldest = -1;
  for (u32 i = 0; i < c.capacity; ++i) {
    if (c.keys[i] == -1 || InUse(c.keys[i], c.waves[i], now)) continue;
    if (oldest < 0 || c.waves[i].lastUse < c.waves[u32(oldest)].lastUse) oldest = s32(i);
  }
  if (oldest < 0) return false;
  audiokit::EventSystem* kit = GetAudioKit();
  const CachedWave wave = c.waves[u32(oldest)];
  if (kit == nullptr || kit->ReleaseSound(wave.sound) != audiokit::kOk) return false;
  for (size_t i = 0; i < c.pending.size(); ++i)
    if (c.pending[i].sound == wave.sound) {
      c.pending.erase(c.pending.begin() + s64(i));
      break;
    }
  c.used -= wave.size;
  RemoveSlot(c, u32(oldest));
  ++c.stats.evicted;
  return true;
}

}  // namespace

void SetWaveTableEntry(s32 waveIndex, const WaveTableEntry& entry) {
  // Line codes are small indices; a wild one is not worth a huge table.
  if (waveIndex < 0 || waveIndex > 0xFFFFF) return;
  WaveCacheState& c = Cache();
  if (c.table.size() <= size_t(waveIndex)) {
    c.table.resize(size_t(waveIndex) + 1);
    c.present.resize(size_t(waveIndex) + 1, 0);
  }
  c.table[size_t(waveIndex)] = entry;
  c.present[size_t(waveIndex)] = 1;
}

const WaveTableEntry* GetWaveTableEntry(s32 waveIndex) {
  WaveCacheState& c = Cache();
  if (waveIndex < 0 || size_t(waveIndex) >= c.table.size() || c.present[size_t(waveIndex)] == 0) return nullptr;
  return &c.table[size_t(waveIndex)];
}

bool IsWaveIndexInTable(s32 waveIndex) { return GetWaveTableEntry(waveIndex) != nullptr; }

u32 AddWaveMarkers(const u16* markers, u32 count) {
  WaveCacheState& c = Cache();
  const u32 first = u32(c.markers.size());
  c.markers.insert(c.markers.end(), markers, markers + count);
  return first;
}

u32 AddWaveBank(const char* bankFile) {
  WaveCacheState& c = Cache();
  for (u32 i = 0; i < c.banks.size(); ++i)
    if (c.banks[i] == bankFile) return i;
  c.banks.emplace_back(bankFile != nullptr ? bankFile : "");
  return u32(c.banks.size() - 1);
}

u32 GetWaveMarkerCount() { return u32(Cache().markers.size()); }

f32 GetWaveLength(s32 waveIndex) {
  const WaveTableEntry* entry = GetWaveTableEntry(waveIndex);
  return entry != nullptr ? HalfToFloat(entry->length) : 0.0f;
}

void FillWaveTable(const WaveBankLists& lists) {
  size_t count = lists.waveIndices.size();
  if (lists.lengths.size() < count) count = lists.lengths.size();
  const u32 bank = AddWaveBank(lists.bankFile.c_str());
  // The bank's markers go to the end of the list; a wave's cue index
  // counts from the bank's first.
  std::vector<u16> points;
  points.reserve(lists.cuePoints.size() < 0xFFFF ? lists.cuePoints.size() : 0xFFFF);
  for (size_t i = 0; i < lists.cuePoints.size() && i < 0xFFFF; ++i) points.push_back(u16(lists.cuePoints[i]));
  const u32 base = AddWaveMarkers(points.data(), u32(points.size()));
  const u32 total = GetWaveMarkerCount();
  for (size_t i = 0; i < count && i <= 0xFFFF; ++i) {
    WaveTableEntry entry;
    entry.subsound = u16(i);
    entry.bank = u16(bank);
    const f32 length = lists.lengths[i];
    entry.length = std::isfinite(length) && length >= 0.0f ? FloatToHalf(length) : 0;
    if (i < lists.cueIndices.size()) {
      const u32 cue = lists.cueIndices[i];
      const u32 markerCount = cue & 0xF, first = base + (cue >> 4);
      if (markerCount != 0 && first + markerCount <= total && first <= 0xFFF)
        entry.markers = u16(markerCount | (first << 4));
    }
    SetWaveTableEntry(lists.waveIndices[i], entry);
  }
}

void NoteSoundPropertiesChanged() { ++Cache().propertiesRevision; }

void ConfigureWaveCache(u64 budget, u64 lowWater) {
  Cache().budget = budget;
  Cache().lowWater = lowWater;
}

bool IsWaveCacheOn() { return Cache().budget > 0; }

namespace {

[[gnu::noinline]] void LookUpCueProperties(WaveCacheState& c, const SoundCue& cue) {
  LastCueName() = cue.Name;
  c.lastCue = cue.Name.Slot();
  c.lastProperties = FindSoundProperties(cue.Name);
  c.lastRevision = c.propertiesRevision;
}

[[gnu::noinline]] u32 LoadWave(WaveCacheState& c, const SoundProperties* properties, s32 waveIndex) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return 0;
  const u32 size = WaveSize(waveIndex);
  if (size == 0) return 0;
  Evict(c.lowWater > size ? c.lowWater - size : 0);
  if (c.used + size > c.budget) return 0;
  const WaveTableEntry* entry = GetWaveTableEntry(waveIndex);
  if (entry == nullptr || entry->bank >= c.banks.size()) return 0;
  const u32 mode = !properties->Is3D ? kMode2D : properties->HeadRelative ? kMode3DHeadRelative : kMode3DWorld;
  u32 sound = 0;
  if (kit->CreateBankSound(c.banks[entry->bank].c_str(), entry->subsound, mode, &sound) != audiokit::kOk) return 0;
  const u32 markerCount = entry->markers & 0xFu, first = entry->markers >> 4;
  if (markerCount > 0 && markerCount % 2 == 0 && first + markerCount - 1 < c.markers.size())
    c.pending.push_back({sound, first, markerCount});
  InsertSlot(c, waveIndex, CachedWave{sound, size, Now(c)});
  c.used += size;
  ++c.stats.cached;
  return sound;
}

}  // namespace

u32 AcquireCachedWave(const SoundCue& cue, s32 waveIndex) {
  // A refresh is the common case (dialogue asks for its next lines ahead
  // of playing them): it needs neither the kit nor more than one look at
  // the cache's state, and the loading stays out of its way. The budget is
  // 0 while audio is off.
  WaveCacheState& c = Cache();
  if (c.budget == 0) return 0;
  if (c.lastRevision != c.propertiesRevision || c.lastCue != cue.Name.Slot()) LookUpCueProperties(c, cue);
  const SoundProperties* properties = c.lastProperties;
  if (properties == nullptr) return 0;
  const s32 at = FindSlot(c, waveIndex);
  if (at < 0) return LoadWave(c, properties, waveIndex);
  CachedWave& wave = c.waves[u32(at)];
  wave.lastUse = Now(c);
  return wave.sound;
}

const CachedWave* FindCachedWave(s32 waveIndex) {
  const s32 at = FindSlot(Cache(), waveIndex);
  return at >= 0 ? &Cache().waves[u32(at)] : nullptr;
}

void RefreshWaveCache() {
  WaveCacheState& c = Cache();
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return;
  Evict(c.lowWater);
  for (size_t i = 0; i < c.pending.size();) {
    const PendingMarkers& entry = c.pending[i];
    // The kit opens a sound whole, so its markers can go on at once; a
    // failing add keeps the entry for the next frame, from its first.
    int added = 0;
    bool done = kit->SoundGetSyncPointCount(entry.sound, &added) == audiokit::kOk;
    for (u32 m = 0; done && m < entry.count; ++m)
      done = kit->SoundAddSyncPoint(entry.sound, u32(c.markers[entry.first + m]) * 2u) == audiokit::kOk;
    if (!done) {
      ++i;
      continue;
    }
    c.pending[i] = c.pending.back();
    c.pending.pop_back();
  }
}

void EmptyWaveCache() {
  WaveCacheState& c = Cache();
  audiokit::EventSystem* kit = GetAudioKit();
  for (u32 i = 0; i < c.capacity; ++i)
    if (c.keys[i] != -1 && kit != nullptr) kit->ReleaseSound(c.waves[i].sound);
  c.keys.clear();
  c.waves.clear();
  c.capacity = 0;
  c.count = 0;
  c.used = 0;
  c.pending.clear();
}

void UnloadVoiceWaves() {
  if (!IsAudioSystemRunning()) return;
  EmptyWaveCache();
  SetPlayingWaveCount(0);
  WaveCacheState& c = Cache();
  c.table.clear();
  c.present.clear();
  c.markers.clear();
  c.banks.clear();
}

u64 GetWaveCacheUsed() { return Cache().used; }

u32 GetCachedWaveCount() { return Cache().count; }

u32 GetPendingMarkerCount() { return u32(Cache().pending.size()); }

const WaveCacheStats& GetWaveCacheStats() { return Cache().stats; }

void SetWaveCacheClock(WaveCacheClock clock) { Cache().clock = clock; }

void SetBleepingEnabled(bool enabled) { Cache().bleeping = enabled; }

bool IsBleepingEnabled() { return Cache().bleeping; }

void SetBleepCue(const SoundCue& cue) { BleepCue() = cue; }

void PrimeBleep() {
  WaveCacheState& c = Cache();
  SoundCue cue = BleepCue();
  if (!SoundCue::Resolve(cue)) return;
  PlaySoundEvent(cue, c.bleep, -1, true);
  SoundInstance::SetVolume(SoundInstance::Resolve(c.bleep), 0.0f);
}

void UpdateBleep() {
  WaveCacheState& c = Cache();
  SoundInstance* bleep = SoundInstance::Resolve(c.bleep);
  SoundCue cue = BleepCue();
  if (c.censored > 0 && c.bleeping && SoundCue::Resolve(cue) && bleep == nullptr) {
    PlaySoundEvent(cue, c.bleep, -1, true);
  } else if ((c.censored == 0 || !c.bleeping) && bleep != nullptr) {
    SoundInstance::Stop(bleep, false);
  }
}

void ToggleCensored(SoundInstance* instance) {
  WaveCacheState& c = Cache();
  instance->flags ^= SoundInstance::kCensored;
  const bool censored = (instance->flags & SoundInstance::kCensored) != 0;
  if (censored) {
    ++c.censored;
  } else if (c.censored > 0) {
    --c.censored;
  }
  SoundInstance::SetOwnerMuted(instance, c.bleeping && censored);
}

s32 GetCensoredCount() { return Cache().censored; }

bool IsBleepPlaying() {
  const SoundInstance* bleep = SoundInstance::Resolve(Cache().bleep);
  return bleep != nullptr && bleep->HasHandle();
}

void ResetWaveCache() {
  EmptyWaveCache();
  WaveCacheState& c = Cache();
  const WaveCacheClock clock = c.clock;
  const u32 revision = c.propertiesRevision + 1;
  c = WaveCacheState();
  c.clock = clock;
  c.propertiesRevision = revision;
  LastCueName() = Name();
  BleepCue() = SoundCue();
}
