// The audio system's services that scripts and game code call: sound
// groups, ducking, 2D sound events with weak handles, stopping everything,
// and the process-wide audio settings.
//
// This is the headless form: no sound is played. Each service keeps what it
// was asked (groups and their reference counts, the pending-unload list,
// ducking entries, live sound instances, the settings) so that callers and
// tests can read it back. The audio piece fills in the kit behind the same
// calls.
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

// --- Ducking -----------------------------------------------------------------

// Adds a ducking entry that takes each named category to its target volume
// for `seconds` (-1: until released), making missing category records.
// Returns the entry's id (never 0).
u32 DuckCategories(const Name* categories, const f32* volumes, u32 count, f32 seconds);
void ReleaseDucking(u32 id);

struct DuckingEntry {
  u32 id;
  f32 seconds;
  u32 categoryCount;
  Name categories[8];
  f32 volumes[8];
};
// The live entry of that id, or null.
const DuckingEntry* FindDucking(u32 id);
u32 GetDuckingCount();

// --- Sound events ------------------------------------------------------------

// A weak handle: names an instance only while that slot still holds the
// generation it was made with.
struct SoundHandle {
  u32 pool = 0;
  s32 index = -1;
  u32 generation = 0;
};

class SoundInstance {
public:
  void SetVolume(f32 volume) { m_volume = volume; }
  f32 GetVolume() const { return m_volume; }
  const Name& GetCueName() const { return m_cue; }
  // Where a positioned event plays and the flag it was started with (a 2D
  // event: the origin and 0).
  const vec3& GetPosition() const { return m_position; }
  bool IsPositioned() const { return m_positioned; }
  s32 GetFlag() const { return m_flag; }

private:
  friend struct SoundInstancePool;
  Name m_cue;
  vec3 m_position{0, 0, 0};
  bool m_positioned = false;
  s32 m_flag = 0;
  f32 m_volume = 1.0f;
  u32 m_generation = 0;
  bool m_live = false;
};

// The authored volume a sound starts at.
constexpr f32 kAuthoredSoundVolume = 1.0f;

// Starts a 2D sound event; `out` is its weak handle (invalid when the cue
// has no name).
void PlaySoundEvent(const SoundCue& cue, SoundHandle& out);
// Starts an event at a 3D position (placed sound emitters); `flag` is
// passed through to the instance. `out` is invalid when the cue has no name.
void PlaySoundEventAt(const vec3& position, const SoundCue& cue, SoundHandle& out, s32 flag);
// The live instance a handle names, or null.
SoundInstance* ResolveSoundHandle(const SoundHandle& handle);
// Ends one instance (its handle goes dead).
void StopSoundInstance(const SoundHandle& handle);
u32 GetLiveSoundCount();
// Stops every live instance, releases their ducking entries and empties
// the wave cache.
void StopAllSounds();
// How many times the wave cache was emptied.
u32 GetWaveCacheClearCount();

// --- Settings ----------------------------------------------------------------

struct AudioSettings {
  // Distance occlusion of 3D events: (d - start) / (end - start) x maximum,
  // clamped to 0 ... maximum, 0 when end - start is below 1e-5.
  f32 occlusionStart = 0.0f;
  f32 occlusionEnd = 0.0f;
  f32 occlusionMaximum = 0.0f;
  bool occlusionEnabled = false;
  // Stored and read back by scripts; nothing else reads it.
  bool bleeping = false;
  // Set when the current music set was made current as ambient music.
  bool ambientMusic = false;
  // The audio kit's currently allocated bytes.
  u32 allocatedBytes = 0;
};
AudioSettings& GetAudioSettings();
// The occlusion of a 3D event at `distance` under the settings.
f32 DistanceOcclusion(const AudioSettings& settings, f32 distance);

// Back to the start: no groups, entries, instances or settings (for tests
// and audio shutdown).
void ResetSoundService();
