// Sound instances: every sound the game starts lives in one pool as a
// SoundInstance and is handed back as a weak PoolHandle, which stops
// resolving once the 30 Hz update drops the instance.
//
// The play path decides whether a request starts at all (cue resolved,
// minimum retrigger time, cutoff radius, retrigger limit, at most three
// voice waves playing), whether it starts later (delay), and whether it
// lives on as a silent placeholder that the update restarts when it can
// (looping and persistent sounds). The update also stops sounds that leave
// their cutoff radius, frees event data on silence and drops finished
// instances. The kit reports ends, steals and sync points through the
// callbacks installed here, only from inside its own calls on the main
// thread (its update, and the stop and release calls).
//
// Mute groups: a sound's group is the index of the simulation world that
// played it (-1 for none); muting a group mutes its sounds, including those
// started or restarted while it is muted. The owner mute (emitters, the
// censor bleep) is kept beside it: a sound is muted while either holds.
//
// Every operation does nothing (an invalid handle, false, 0) while audio is
// off. Instances without a kit handle (finished, delayed, placeholders)
// ignore every control. Threads: main thread only.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/values/sound_cue.h"

class SoundInstance {
public:
  enum : u16 {
    kDirect = 0x0001,            // the handle is a channel, not an event
    kPositional = 0x0002,
    kRetriggerLimited = 0x0004,  // retrigger radius above 0
    kCutoffLimited = 0x0008,     // cutoff radius above 0
    kUnloadOnSilence = 0x0010,   // free the event's data once it stops
    kNothingToRelease = 0x0020,
    kPersistent = 0x0040,        // restart whenever it is not playing
    kOwnerMuted = 0x0080,
    kHeadRelative = 0x0100,
    kDelayed = 0x0400,           // a delayed start is pending
    kCensored = 0x0800,          // inside a censored stretch of a voice line
    kWaveBacked = 0x2000,        // plays a cached voice wave
    kGroupMuted = 0x4000,
  };

  u16 flags = kNothingToRelease;
  s16 muteGroup = -1;
  s32 countdown = 0;  // ms: the delay left, or the time to the next range check
  // The kit's event handle, or for a direct instance its channel index + 1;
  // 0 while not playing.
  u32 handle = 0;
  SoundCue cue;
  s32 poolSlot = -1;
  u32 waveSound = 0;  // the cached wave's kit sound (wave-backed only)
  vec3 position{0, 0, 0};
  s32 duckingId = -1;

  bool HasHandle() const { return handle != 0; }
  s32 Channel() const { return s32(handle) - 1; }

  // The live instance of a handle, or null.
  static SoundInstance* Resolve(const PoolHandle& handle);

  // Clears the delayed and persistent bits, releases the ducking entry and
  // stops the channel, or the event (at once when `immediate`). Without a
  // handle it only loses the persistent bit.
  static void Stop(SoundInstance* instance, bool immediate);
  // A stop for leaving the cutoff radius or the retrigger limit: keeps the
  // persistent bit so that the update can start it again.
  static void StopForLimit(SoundInstance* instance);
  // Stores the position of a positional instance and passes it to the kit.
  static void SetPosition(SoundInstance* instance, const vec3& position);

  // The controls of a playing instance.
  static void SetVolume(SoundInstance* instance, f32 volume);
  static void SetPaused(SoundInstance* instance, bool paused);
  static void SetMuted(SoundInstance* instance, bool muted);
  // A ratio of the authored pitch: an event moves by log2(ratio) octaves.
  static void SetPitch(SoundInstance* instance, f32 ratio);
  // The index SoundCue::FindParam gave; -1 does nothing.
  static void SetParameter(SoundInstance* instance, s32 parameterIndex, f32 value);
  // Seconds played.
  static f32 GetPosition(SoundInstance* instance);
  // Seconds; an end of exactly -1 is the sound's end.
  static void SetLoopPoints(SoundInstance* instance, f32 start, f32 end);
  // True while its sound is still being opened.
  static bool IsOpening(SoundInstance* instance);
  static void SetOwnerMuted(SoundInstance* instance, bool muted);
};

// A weak handle's "none".
inline PoolHandle InvalidSoundHandle() { return PoolHandle{}; }

// 2D play. `waveIndex` other than -1 plays that voice wave from the cache.
// Returns (and stores in `out`) the instance's handle, or the invalid one.
PoolHandle PlaySoundEvent(const SoundCue& cue, PoolHandle& out, s32 muteGroup = -1, bool persistent = false,
                          s32 waveIndex = -1);
// 3D play at a world position, or at a listener-relative one for
// head-relative events.
PoolHandle PlaySoundEventAt(const vec3& position, const SoundCue& cue, PoolHandle& out, s32 muteGroup = -1,
                            bool persistent = false, s32 waveIndex = -1);
// Whether a kit sound (a cached voice wave's, say) is still being opened;
// false for no sound, a ready or failed one, and while audio is off.
bool IsSoundLoading(u32 sound);
// Stops every live instance (they are dropped by the next updates),
// releases their ducking, empties the wave cache.
void StopAllSounds();
// Mutes or unmutes every sound of a group, now and those started later.
void SetMuteGroupMuted(s32 group, bool muted);
bool IsMuteGroupMuted(s32 group);

// The 30 Hz step's parts: the instances, then the retrigger timers.
void UpdateSoundInstances();
void UpdateRetriggerTimers();
// Frees every instance and slot (audio shutdown and tests).
void FreeAllSoundInstances();

// What the pool holds, for callers, tests and the exit report.
u32 GetLiveSoundCount();
// Live instances of that cue.
u32 GetLiveSoundCount(const Name& cue);
// Live instances with a kit handle (of that cue).
u32 GetPlayingSoundCount();
u32 GetPlayingSoundCount(const Name& cue);
// Wave-backed instances playing.
s32 GetPlayingWaveCount();
void SetPlayingWaveCount(s32 count);
bool HasRetriggerTimer(const Name& cue);
struct SoundInstanceStats {
  u64 started = 0;  // instances made
  u64 dropped = 0;  // instances the update freed
  u32 peakLive = 0;
};
const SoundInstanceStats& GetSoundInstanceStats();
// The pool the handles point into.
HandlePool& GetSoundInstancePool();
