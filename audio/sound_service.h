// The audio system's services that scripts and game code call: sound
// groups, ducking, 2D and positioned sound events with weak handles,
// stopping everything, the 3D listener and the process-wide audio settings.
//
// This is the headless form: no sound is played. Each service keeps what it
// was asked (groups and their reference counts, the pending-unload list,
// ducking entries, live sound instances with their positions, parameters,
// flags and volumes, the listener, the settings) so that callers and tests
// can read it back. The audio piece fills in the kit behind the same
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
//
// Instances: a started cue is an instance in the pool, named by a weak
// handle. It plays its cue's event when the cue resolves to one of a loaded
// project (SoundCue::Resolve), with that event's parameters (0 at the
// start); otherwise it plays the bare cue (no event, no parameters).
//
// Stopping: at once frees the slot (the handle goes dead); later lets the
// sound fade: it keeps playing, marked stopping, until the next
// UpdateSoundInstances frees it. When an event ends by itself
// (FinishSoundInstance) its slot is freed too, except for a held instance
// (flag kSoundInstanceHeld): the pool keeps that one, no longer playing, so
// that its owner's handle still names it.
//
// Length: an instance started for a line of a voice cue lasts that line's
// wave (SoundCue::GetDuration); any other lasts its event's own length when
// one is known, else until stopped. AdvanceSoundInstances counts the
// lengths down and ends the instances whose time ran out, as their event
// would end by itself. Paused instances (their own pause or their world's,
// SetWorldSoundsPaused) do not advance.

// A weak handle: names an instance only while that slot still holds the
// generation it was made with.
struct SoundHandle {
  u32 pool = 0;
  s32 index = -1;
  u32 generation = 0;
};

// The pool keeps an instance with this flag when its event ends.
constexpr u32 kSoundInstanceHeld = 0x10;
// The instance was started to loop until stopped.
constexpr u32 kSoundInstanceLooping = 0x20;

class SoundInstance {
public:
  // The event's or the channel's volume.
  void SetVolume(f32 volume) { m_volume = volume; }
  f32 GetVolume() const { return m_volume; }
  const Name& GetCueName() const { return m_cue; }
  // Where a positioned event plays and the world it plays in (a 2D event:
  // the origin and 0).
  const vec3& GetPosition() const { return m_position; }
  bool IsPositioned() const { return m_positioned; }
  s32 GetWorldIndex() const { return m_worldIndex; }
  // Moves a positioned instance; a 2D one does not move.
  void SetPosition(const vec3& position) {
    if (m_positioned) m_position = position;
  }
  // The event played, or -1 for a bare cue.
  s32 GetEventId() const { return m_eventId; }
  // Sets the event parameter of that index; indices the event lacks are
  // ignored.
  void SetParameter(s32 index, f32 value);
  // The parameter's value (0 for an index the event lacks).
  f32 GetParameter(s32 index) const;
  u32 GetParameterCount() const { return m_parameterCount; }
  void AddFlags(u32 flags) { m_flags |= flags; }
  u32 GetFlags() const { return m_flags; }
  // False once a held instance's event has ended.
  bool IsPlaying() const { return m_playing; }
  // True after a stop that lets the sound fade.
  bool IsStopping() const { return m_stopping; }
  // Pitch in octaves (0: as authored) and the event's speed property.
  void SetPitch(f32 octaves) { m_pitch = octaves; }
  f32 GetPitch() const { return m_pitch; }
  void SetSpeed(f32 speed) { m_speed = speed; }
  f32 GetSpeed() const { return m_speed; }
  void SetPaused(bool paused) { m_paused = paused; }
  // Paused by itself or with its world.
  bool IsPaused() const;
  // The line of a voice cue it plays (-1 for none).
  s32 GetLine() const { return m_line; }
  // Seconds left to play, or -1 for an instance without a known length.
  f32 GetRemaining() const { return m_remaining; }

  static constexpr u32 kMaxParameters = 8;

private:
  friend struct SoundInstancePool;
  Name m_cue;
  vec3 m_position{0, 0, 0};
  bool m_positioned = false;
  s32 m_worldIndex = 0;
  s32 m_eventId = -1;
  f32 m_parameters[kMaxParameters] = {};
  u32 m_parameterCount = 0;
  u32 m_flags = 0;
  f32 m_volume = 1.0f;
  f32 m_pitch = 0.0f;
  f32 m_speed = 1.0f;
  f32 m_remaining = -1.0f;
  s32 m_line = -1;
  bool m_paused = false;
  u32 m_generation = 0;
  bool m_live = false;
  bool m_playing = false;
  bool m_stopping = false;
};

// The authored volume a sound starts at.
constexpr f32 kAuthoredSoundVolume = 1.0f;

// Starts a 2D sound event; `out` is its weak handle (invalid when the cue
// has no name).
void PlaySoundEvent(const SoundCue& cue, SoundHandle& out);
// Starts an event at a 3D position in the simulation world of that index,
// marked looping when asked. `out` is invalid when the cue has no name.
void PlaySoundEventAt(const vec3& position, const SoundCue& cue, SoundHandle& out, s32 worldIndex,
                      bool loop = false);
// The same for one line of a voice cue: the instance lasts that line's
// wave (one of unknown length is taken as empty: a voice's wave always
// ends). The 2D form still belongs to its world, for pausing.
void PlaySoundEventForLine(const SoundCue& cue, s32 line, SoundHandle& out, s32 worldIndex);
void PlaySoundEventForLineAt(const vec3& position, const SoundCue& cue, s32 line, SoundHandle& out,
                             s32 worldIndex);
// The live instance a handle names, or null.
SoundInstance* ResolveSoundHandle(const SoundHandle& handle);
// Stops one instance: at once (its handle goes dead) or letting it fade
// until the next UpdateSoundInstances.
void StopSoundInstance(const SoundHandle& handle, bool immediate = true);
// The instance's event reached its end: freed, or kept not playing when
// held.
void FinishSoundInstance(const SoundHandle& handle);
// The sound update: instances that were fading out are freed.
void UpdateSoundInstances();
// The sound system's voices: with a limit, an event started while that
// many instances live gets no instance (its handle is empty), as the kit
// refuses one when all its channels are taken. 0, the start, is no limit.
void SetSoundVoiceLimit(u32 voices);
// Counts the lengths of playing, unpaused instances down by dt; those whose
// time ran out end (FinishSoundInstance).
void AdvanceSoundInstances(f32 dt);
// Keeps the list of paused worlds; pauses or resumes every live instance
// of that world. Instances started in a paused world start paused.
void SetWorldSoundsPaused(s32 worldIndex, bool paused);
bool AreWorldSoundsPaused(s32 worldIndex);
u32 GetLiveSoundCount();
// The live instances started from this cue.
u32 GetLiveSoundCount(const Name& cue);
// Stops every live instance, held ones too, releases their ducking
// entries and empties the wave cache.
void StopAllSounds();
// How many times the wave cache was emptied.
u32 GetWaveCacheClearCount();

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

// Back to the start: no groups, entries, instances, settings, and the
// listener at the origin (for tests and audio shutdown).
void ResetSoundService();
