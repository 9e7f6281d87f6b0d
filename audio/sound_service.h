// The audio system's services that scripts and game code call: sound
// groups, the 3D listener and the process-wide audio settings; it also
// brings in the sound instances (audio/sound_instance.h).
//
// Sound groups are still kept as records: a group's data is the kit's
// project, loaded whole, so loading and unloading only count.
//
// Sound groups: a group must be known (AddSoundGroup, done by the project
// loader) to be loaded. Loads are counted; the last unload puts the group on
// the pending-unload list with a 5 second delay, which UpdateSoundGroups
// counts down; loading it again within that time takes it off the list.
//
// Threads: the main thread. Failures: unknown groups and dead handles do
// nothing (LoadSoundGroup answers false for an unknown group).
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "audio/sound_instance.h"

struct SoundCue;

// How long an unused group stays loaded.
constexpr f32 kSoundGroupUnloadDelay = 5.0f;

// --- Sound groups ------------------------------------------------------------

// Makes a group known under its name, with the path of its data (known
// groups are never forgotten until ResetSoundService).
void AddSoundGroup(const Name& group, const char* path);
// Counted load: cancels a pending unload, loads the data on the first
// reference, counts one more. False for an unknown group.
bool LoadSoundGroup(const Name& group);
// Drops one reference of a loaded group; at zero the group goes on the
// pending-unload list with the 5 second delay. Unknown or unloaded groups
// and the empty name do nothing.
void UnloadSoundGroup(const Name& group);
// Counts the pending delays down by dt; groups whose delay ran out are
// freed.
void UpdateSoundGroups(f32 dt);
// Frees every group on the pending-unload list at once (`wait` would wait
// for the kit's loader; the headless form never has to).
void UnloadPendingSoundGroups(bool wait);

// What the service holds for a group (for callers and tests): -1 for the
// delay when the group is not pending.
struct SoundGroupState {
  bool known = false;
  bool loaded = false;
  s32 refCount = 0;
  f32 pendingDelay = -1.0f;
};
SoundGroupState GetSoundGroupState(const Name& group);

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
  // Set when the current music set was made current as ambient music.
  bool ambientMusic = false;
  // The audio kit's currently allocated bytes.
  u32 allocatedBytes = 0;
};
AudioSettings& GetAudioSettings();
// The occlusion of a 3D event at `distance` under the settings.
f32 DistanceOcclusion(const AudioSettings& settings, f32 distance);

// Back to the start: no groups, ducking entries, instances, settings, and
// the listener at the origin (for tests and audio shutdown).
void ResetSoundService();
