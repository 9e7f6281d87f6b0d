// The voice-wave cache: the waves of voice lines, read from a voice
// project's bank one line at a time and kept in a size-budgeted cache so
// that a dialogue can ask for its next line ahead of time. Also the
// per-project voice cue table: the cue a line of audio project i plays.
//
// There is no audio kit yet: the cache keeps which waves were asked for,
// in order (an acquire for a line about to play, an early request stamped
// with the tick count for a line that matters), so that callers and tests
// can read them back. StopAllSounds empties it.
//
// Threads: main thread. Failures: requests while the cache is not running,
// or for the invalid line, are ignored.
#pragma once

#include "core/types.h"

struct SoundCue;

// The cue that voice project `project` plays its lines with; null for a
// project without one.
void SetVoiceProjectCue(s32 project, const SoundCue& cue);
SoundCue* GetVoiceProjectCue(s32 project);

void SetWaveCacheRunning(bool running);
bool IsWaveCacheRunning();

struct WaveCacheRequest {
  s32 project;  // -1 for an acquire by cue
  s32 line;
  u32 tick;     // 0 for an acquire
};
// Asks for the wave of a line of the cue's bank; true when it is (now)
// held.
bool AcquireCachedWave(const SoundCue& cue, s32 line);
// The early request of a line's wave, stamped with the tick count.
void RequestCachedWave(s32 project, s32 line, u32 tick);
u32 GetWaveCacheRequestCount();
const WaveCacheRequest* GetWaveCacheRequest(u32 index);
// Whether a line's wave has been asked for since the cache was emptied.
bool IsWaveCached(s32 line);
// Empties the cache (StopAllSounds).
void ClearWaveCache();
// No cues, no requests, not running (tests and audio shutdown).
void ResetWaveCache();
