// The voice-wave cache and the censor bleep.
//
// Voice lines play single waves of large voice banks: a wave's kit sound is
// made on demand from its bank file and kept in a size-budgeted cache,
// least recently used first out, so that dialogue can ask for its next line
// ahead of time and replay recent ones without reopening the bank.
//
// The wave table holds one 8-byte entry per wave (by wave index, which is
// the line code of the line it voices): its sub-sound in the bank, its
// markers (count in the low 4 bits, the first marker's index above), its
// bank and its length as a half-precision float of seconds. Markers are
// u16 values of 2 ms; they come in pairs, each pair a censored stretch.
// The table is filled when a voice project loads, from its wave-bank
// resources (FillWaveTable).
//
// A wave's size is taken as length × 15360 bytes. A wave is in use while
// its length plus one second has not passed since its last acquire; the
// cache evicts at most one unused wave per frame (down to its low-water
// mark) and one per acquire (to make room). The clock is a 64-bit
// millisecond count.
//
// Censored stretches: each sync point of a wave-backed instance toggles its
// censored bit; while bleeping is enabled a censored instance is muted and
// the bleep cue plays instead.
//
// Every call does nothing (none, false) while audio is off or the cache is
// off (budget 0). Threads: main thread.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

struct SoundCue;
class SoundInstance;

struct WaveTableEntry {
  u16 subsound = 0;
  u16 markers = 0;  // low 4 bits: count; bits 4-15: first marker index
  u16 bank = 0;
  u16 length = 0;   // half-precision seconds
};
static_assert(sizeof(WaveTableEntry) == 8, "a wave table entry is 8 bytes");

// The table, by wave index: entries, markers and bank files (relative to
// the kit's media path).
void SetWaveTableEntry(s32 waveIndex, const WaveTableEntry& entry);
const WaveTableEntry* GetWaveTableEntry(s32 waveIndex);
bool IsWaveIndexInTable(s32 waveIndex);
// Appends markers or a bank file; the index of the first one added.
u32 AddWaveMarkers(const u16* markers, u32 count);
u32 AddWaveBank(const char* bankFile);
u32 GetWaveMarkerCount();
// A wave's length in seconds (0 for an index outside the table).
f32 GetWaveLength(s32 waveIndex);
// One wave bank's lists as its resources hold them: entry WaveIndices[i] =
// {sub-sound i, markers CueIndices[i] into CuePoints, this bank, half of
// WavLengths[i]}. Lists of unequal length use the shorter; a marker range
// past the list gives no markers; a negative or non-finite length gives an
// empty entry (length 0).
struct WaveBankLists {
  std::string bankFile;
  std::vector<s32> waveIndices;
  std::vector<f32> lengths;
  std::vector<u32> cueIndices;  // count in the low 4 bits, first above
  std::vector<u32> cuePoints;   // 2 ms units
};
void FillWaveTable(const WaveBankLists& lists);

// The sound-properties table changed (the audio system tells): records
// the cache looked up earlier may have moved.
void NoteSoundPropertiesChanged();

// The cache's budget and low-water mark in bytes (start-up; 0 = off).
void ConfigureWaveCache(u64 budget, u64 lowWater);
bool IsWaveCacheOn();

struct CachedWave {
  u32 sound = 0;  // the kit's sound
  u32 size = 0;   // bytes
  u64 lastUse = 0;
};
// Loads or refreshes a wave; its kit sound, or 0.
u32 AcquireCachedWave(const SoundCue& cue, s32 waveIndex);
// The cached wave, or null.
const CachedWave* FindCachedWave(s32 waveIndex);
// Once a frame: one eviction towards the low-water mark, markers attached.
void RefreshWaveCache();
// Releases every cached wave.
void EmptyWaveCache();
// Empties the cache, the table, the markers and the bank list.
void UnloadVoiceWaves();
u64 GetWaveCacheUsed();
u32 GetCachedWaveCount();
u32 GetPendingMarkerCount();
struct WaveCacheStats {
  u64 cached = 0;   // waves loaded
  u64 evicted = 0;  // waves evicted
};
const WaveCacheStats& GetWaveCacheStats();
// The cache's clock; tests may replace it (null: the platform clock).
using WaveCacheClock = u64 (*)();
void SetWaveCacheClock(WaveCacheClock clock);

// The censor bleep.
void SetBleepingEnabled(bool enabled);
bool IsBleepingEnabled();
void SetBleepCue(const SoundCue& cue);
void PrimeBleep();
void UpdateBleep();
void ToggleCensored(SoundInstance* instance);
s32 GetCensoredCount();
bool IsBleepPlaying();

// No cues, no table, cache off (tests and audio shutdown).
void ResetWaveCache();
