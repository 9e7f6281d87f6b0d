// The audio system's services that scripts and game code call: sound
// groups, the 3D listener and the process-wide audio settings; it also
// brings in the sound instances (audio/sound_instance.h).
//
// Sound groups: the groups of every registered programmer report
// (RegisterSoundGroup, called by the report registration). Loads are
// counted per group; the first fetches the group's event data from the
// kit. Releasing the last reference queues the group for unloading after 5
// seconds (UpdatePendingSoundGroups counts the queue down every frame); a
// load within that time takes the entry off the queue and fetches nothing.
// Loading a level empties the queue at once (UnloadPendingSoundGroups).
// With audio off the counts and the queue still move; only the kit is not
// asked.
//
// Threads: the main thread. Failures: unknown groups and the empty name do
// nothing (LoadSoundGroup answers false); kit failures while loading are
// not reported, and a free the kit refuses is tried again next frame.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "audio/sound_instance.h"

struct SoundCue;

// How long an unused group stays loaded.
constexpr f32 kSoundGroupUnloadDelay = 5.0f;

// --- Sound groups ------------------------------------------------------------

// Makes a report's group known: its project and its index path (the group's
// index in the project, then each sub-group's down to it). A group of the
// same name is replaced, its count back to 0.
void RegisterSoundGroup(const Name& group, s32 projectIndex, const s32* path, u32 depth);
// Counted load: takes a queued unload of the group off the queue, fetches
// the data on the first reference (audio on), counts one more. False for
// the empty name and unknown groups.
bool LoadSoundGroup(const Name& group);
// Drops one reference; the last queues the group's unload after
// kSoundGroupUnloadDelay. The empty name, unknown groups and a count of 0 do
// nothing.
void ReleaseSoundGroup(const Name& group);
// Counts the queued delays down by dt and frees the groups whose delay ran
// out (a free the kit refuses stays queued). Called first every frame.
void UpdatePendingSoundGroups(f32 dt);
// Frees every queued group now (level loads wait for the kit, the script
// does not).
void UnloadPendingSoundGroups(bool wait);
// While the kit is still loading the group's data, waits 1 ms at a time, at
// most 500 times. 0 when it is ready, unknown, audio is off or the wait
// runs out; the kit's error code when it cannot tell.
s32 WaitForSoundGroupLoad(const Name& group);
// The wait's sleep (milliseconds); tests put their own in. Null restores
// the real one.
using SoundGroupSleeper = void (*)(u32 milliseconds);
void SetSoundGroupSleeper(SoundGroupSleeper sleeper);

// The group of `path` in the kit's project, or -1: the top-level group
// fetched without caching its events, each deeper one with caching only at
// the last index. -1 with audio off or on any failure.
s32 GetKitGroup(const s32* path, u32 depth, s32 projectIndex);

// What the service holds for a group (for callers, tests and the exit
// report): `loaded` while referenced or queued, -1 for the delay when the
// group is not queued.
struct SoundGroupState {
  bool known = false;
  bool loaded = false;
  s32 refCount = 0;
  f32 pendingDelay = -1.0f;
  s32 projectIndex = -1;
};
SoundGroupState GetSoundGroupState(const Name& group);
// Groups with references, and entries on the pending-unload queue.
u32 GetLoadedSoundGroupCount();
u32 GetPendingSoundGroupCount();

// Sound instances, ducking and the wave cache: audio/sound_instance.h,
// audio/category_volume.h and audio/wave_cache.h.

// --- Listener ----------------------------------------------------------------

// Where the 3D listener stands and how it faces; the kit would get it while
// audio runs.
struct AudioListener {
  vec3 up{0, 1, 0};
  vec3 forward{0, 0, 1};
  vec3 position{0, 0, 0};
  vec3 velocity{0, 0, 0};
  vec3 right{1, 0, 0};
};
void SetListener3D(const vec3& up, const vec3& forward, const vec3& position, const vec3& velocity,
                   const vec3& right);
const AudioListener& GetAudioListener();

// --- Settings ----------------------------------------------------------------

struct AudioSettings {
  // Distance occlusion of 3D events: (d - start) / (end - start) x maximum,
  // clamped to 0 ... maximum, 0 when end - start is below 1e-5.
  f32 occlusionStart = 0.0f;
  f32 occlusionEnd = 0.0f;
  f32 occlusionMaximum = 0.0f;
  bool occlusionEnabled = false;
  // The audio kit's currently allocated bytes.
  u32 allocatedBytes = 0;
};
AudioSettings& GetAudioSettings();
// The occlusion of a 3D event at `distance` under the settings.
f32 DistanceOcclusion(const AudioSettings& settings, f32 distance);

// Back to the start: no groups or queued unloads, ducking entries, instances, settings, and
// the listener at the origin (for tests and audio shutdown).
void ResetSoundService();
