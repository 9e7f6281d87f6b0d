/*
 * Starts sounds as events or direct channels of the audio kit and keeps one instance for each
 * accepted play until it is over. Play resolves the cue, CorePlay starts it, refuses it or makes a
 * waiting instance, and the pool handle given back leads to that instance. The kit's callbacks
 * clear the handle when a sound ends; UpdateSoundInstances then restarts the instance, keeps it
 * waiting or destroys it. Mute groups, retrigger timers and the wave count live in one unlocked
 * state shared by all these functions, and both updates count in fixed steps of a thirtieth of a
 * second.
 */
#include "audio/sound_instance.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/sound_properties.h"
#include "audio/wave_cache.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "platform/audiokit/audio_kit.h"

namespace {

// Taken off an instance's countdown at each update, so a delay of 500 ms runs out on the 16th
// update (15 steps make 495).
constexpr s32 kStepMilliseconds = 33;
constexpr f32 kRetriggerStep = 1.0f / 30.0f;
// Size of the stack array RetriggerAllows fills; playing instances past this number are not looked
// at.
constexpr int kRetriggerQueryLimit = 100;
constexpr s32 kMaxPlayingWaves = 3;

// The live list owns the instances, while the pool only maps slots to them for handles. An
// instance must leave both together.
struct InstanceState {
  HandlePool pool{kMEMTAG_Sound};
  std::vector<SoundInstance*> live;
  // Room for two groups without allocating: the common case is one world.
  s32 mutedInline[2] = {0, 0};
  // Entry i of the muted set is here at i - 2 once i reaches 2, so the size is mutedCount - 2
  // whenever more than two groups are muted.
  std::vector<s32> mutedMore;
  u32 mutedCount = 0;
  // Cue names that may not start again yet, with the seconds left; a name leaves the list when its
  // time is used up.
  std::vector<std::pair<Name, f32>> retriggerTimers;
  // Raised by CorePlay for a wave-backed start and lowered by Finish, so it depends on the kit
  // reporting each end.
  s32 playingWaves = 0;
  SoundInstanceStats stats;
};

InstanceState& Instances() {
  static InstanceState state;
  return state;
}

// Reads the muted set as one array over the inline pair and the vector; i must be below
// mutedCount.
s32 MutedAt(u32 i) {
  const InstanceState& s = Instances();
  return i < 2 ? s.mutedInline[i] : s.mutedMore[i - 2];
}

void SetMutedAt(u32 i, s32 value) {
  InstanceState& s = Instances();
  if (i < 2) {
    s.mutedInline[i] = value;
  } else {
    s.mutedMore[i - 2] = value;
  }
}

s32 FindMuted(s32 group) {
  for (u32 i = 0; i < Instances().mutedCount; ++i)
    if (MutedAt(i) == group) return s32(i);
  return -1;
}

// Handle 0 makes an instance that waits without a sound. The started count therefore takes in
// delayed starts and placeholders too. The caller has to hand the result on to Play, which gives
// it its pool slot and its place in the live list.
SoundInstance* CreateInstance(u32 handle, const SoundCue& cue, bool direct) {
  void* memory = MemAlloc(sizeof(SoundInstance), alignof(SoundInstance), kMEMTAG_Sound);
  if (memory == nullptr) return nullptr;
  SoundInstance* instance = new (memory) SoundInstance();
  instance->flags = direct ? SoundInstance::kNothingToRelease | SoundInstance::kDirect : SoundInstance::kNothingToRelease;
  instance->handle = handle;
  instance->cue = cue;
  ++Instances().stats.started;
  return instance;
}

// Undoes the placement new of CreateInstance. The pool slot must be freed first, or a handle could
// still lead to the freed memory.
void DestroyInstance(SoundInstance* instance) {
  instance->~SoundInstance();
  MemFree(instance);
}

// Drawn from the third process-wide generator: the first decides the
// game's own draws, which a recorded match must repeat whatever sounds play.
s32 RangeCountdown() { return 896 + s32(GlobalRandom(2).Next() & 0xFFu); }

audiokit::Vec3 InstanceKitVec(const vec3& v) { return {v.x, v.y, v.z}; }

// A head-relative position is an offset along the listener's axes: (2, 0, 0) becomes the
// listener's origin plus twice its side vector. It is worked out anew at each test, since the
// listener moves.
vec3 WorldPosition(const vec3& position, bool headRelative) {
  if (!headRelative) return position;
  vec3 side, up, forward, origin;
  GetListenerFrame(&side, &up, &forward, &origin);
  return side * position.x + up * position.y + forward * position.z + origin;
}

f32 DistanceSquared(const vec3& a, const vec3& b) {
  const vec3 d = a - b;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

vec3 ListenerPosition() {
  vec3 side, up, forward, origin;
  GetListenerFrame(&side, &up, &forward, &origin);
  return origin;
}

// Allowed unless more than the maximum of the event's playing instances
// (the ignored one aside) stand within the retrigger radius.
bool RetriggerAllows(SoundCue& cue, const vec3& position, const SoundProperties& properties, u32 ignore) {
  // Head-relative sounds, and cues with no radius, have no limit. The negated comparison also lets
  // a NaN radius through as no limit.
  if (properties.HeadRelative || !SoundCue::Resolve(cue) || !(properties.RetriggerRadius > 0.0f)) return true;
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return true;
  u32 handles[kRetriggerQueryLimit];
  int count = 0;
  // A failed query allows the sound: the limit only holds back what the kit can confirm.
  if (kit->GetEventInstances(u32(cue.EventId), handles, kRetriggerQueryLimit, &count) != audiokit::kOk) return true;
  // The kit can report more instances than it was given room for, so the count is cut to keep the
  // loop inside the array.
  if (count > kRetriggerQueryLimit) count = kRetriggerQueryLimit;
  const f32 radius2 = properties.RetriggerRadius * properties.RetriggerRadius;
  s32 within = 0;
  for (int i = 0; i < count; ++i) {
    if (handles[i] == ignore) continue;
    audiokit::Vec3 at;
    if (kit->EventGet3DAttributes(handles[i], &at, nullptr) != audiokit::kOk) continue;
    if (DistanceSquared(vec3(at.x, at.y, at.z), position) <= radius2) {
      // With a maximum of 2, two others within the radius are accepted and the third refuses.
      if (++within > properties.MaxRetriggerInstances) return false;
    }
  }
  return true;
}

void EventCallback(audiokit::EventCallbackType type, u32 eventHandle, void* user);
void ChannelCallback(s32 channel, void* user);

// Finishing: the kit reported the end.
void Finish(SoundInstance* instance) {
  // Clearing the handle marks the instance as silent; the next update decides whether it restarts
  // or goes. The instance is not freed here, because the callback may run inside a stop made while
  // the live list is being walked.
  instance->handle = 0;
  // Stop and StopForLimit release the ducking before the kit reports the end, so this can be the
  // second release for the same sound.
  ReleaseDucking(instance->duckingId);
  // A wave that ends between two sync points would otherwise leave the censored state switched on.
  if ((instance->flags & SoundInstance::kCensored) != 0) ToggleCensored(instance);
  if ((instance->flags & SoundInstance::kWaveBacked) != 0) {
    instance->waveSound = 0;
    instance->flags &= u16(~SoundInstance::kWaveBacked);
    InstanceState& s = Instances();
    // StopAllSounds and SetPlayingWaveCount can set the count to 0 before an end is reported; the
    // test keeps it from going negative.
    if (s.playingWaves > 0) --s.playingWaves;
  }
}

void EventCallback(audiokit::EventCallbackType type, u32 eventHandle, void* user) {
  SoundInstance* instance = static_cast<SoundInstance*>(user);
  if (instance == nullptr) return;
  switch (type) {
    case audiokit::kEventSyncPoint:
      // Each sync point flips the censored state, so they work in pairs: the first turns it on,
      // the second off.
      if ((instance->flags & SoundInstance::kWaveBacked) != 0) ToggleCensored(instance);
      break;
    case audiokit::kEventEnded:
    case audiokit::kEventStolen:
      if (audiokit::EventSystem* kit = GetAudioKit()) kit->EventSetCallback(eventHandle, nullptr, nullptr);
      // After a restart the instance holds a newer event, and a late report for the old one must
      // not end it.
      if (instance->handle == eventHandle) Finish(instance);
      break;
  }
}

// Direct sounds pass no user pointer, so the owner is found by its handle, which is the channel
// number plus one.
void ChannelCallback(s32 channel, void*) {
  for (SoundInstance* instance : Instances().live)
    if ((instance->flags & SoundInstance::kDirect) != 0 && instance->handle == u32(channel + 1)) {
      if (audiokit::EventSystem* kit = GetAudioKit()) kit->ChannelSetCallback(channel, nullptr, nullptr);
      Finish(instance);
      return;
    }
}

// The core play: starts the cue (or restarts `existing`), or decides that
// it waits as a delayed start or a placeholder; null when refused.
SoundInstance* CorePlay(SoundCue& cue, bool persistent, const vec3* position, SoundInstance* existing, s32 waveIndex) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return nullptr;
  InstanceState& s = Instances();
  const bool wavePlay = waveIndex != -1;
  if (wavePlay && s.playingWaves >= kMaxPlayingWaves) return nullptr;

  // A direct sound has no properties here: no delay, cutoff, retrigger limit or ducking applies,
  // and it starts at once or is refused.
  if (cue.DirectSound != 0) {
    int channel = -1;
    if (kit->PlaySound(u32(cue.EventId), false, &channel) != audiokit::kOk) return nullptr;
    SoundInstance* instance = existing;
    if (instance != nullptr) {
      // Channel 0 is a valid channel while handle 0 means no sound, hence the shift by one.
      instance->handle = u32(channel + 1);
    } else {
      instance = CreateInstance(u32(channel + 1), cue, true);
      if (instance == nullptr) {
        // With no instance to hold the channel nothing could stop it later, so it is stopped now.
        kit->ChannelStop(channel);
        return nullptr;
      }
    }
    kit->ChannelSetCallback(channel, &ChannelCallback, nullptr);
    if (position != nullptr) instance->flags |= SoundInstance::kPositional;
    if (persistent) instance->flags |= SoundInstance::kPersistent;
    return instance;
  }

  const SoundProperties* properties = FindSoundProperties(cue.Name);
  static const SoundProperties kDefaults;
  if (properties == nullptr) properties = &kDefaults;
  // A restart passes no wave index, so a wave play could not be repeated and is never persistent.
  // Other cues that loop are persistent whatever the caller asked.
  if (wavePlay) {
    persistent = false;
  } else if (properties->Loops) {
    persistent = true;
  }

  // While the name's timer runs, a new play is refused (existing is null) and a waiting instance
  // stays as it is.
  if (properties->MinRetriggerTime > 0.0f) {
    for (const auto& timer : s.retriggerTimers)
      if (timer.first == cue.Name) return existing;
    s.retriggerTimers.emplace_back(cue.Name, properties->MinRetriggerTime);
  }

  SoundInstance* instance = existing;
  bool startNow = true;
  // Only a first play is delayed. When the delay is over UpdateActive calls back with the instance
  // as existing, which skips this and goes on to the start.
  if (properties->SoundDelayTime > 0.0f && existing == nullptr) {
    instance = CreateInstance(0, cue, false);
    if (instance == nullptr) return nullptr;
    instance->flags |= SoundInstance::kDelayed;
    startNow = false;
  }

  if (startNow && properties->Is3D && position != nullptr) {
    const vec3 world = WorldPosition(*position, properties->HeadRelative);
    // A cutoff of about zero means no cutoff. The square of FLT_MAX overflows to infinity, so any
    // finite distance counts as inside.
    const f32 cutoff = properties->CutoffRadius < 0.00001f ? FLT_MAX : properties->CutoffRadius;
    const bool inside = DistanceSquared(world, ListenerPosition()) <= cutoff * cutoff;
    // Range is tested first, so the kit is not queried for a sound that is too far away. A
    // restarting instance's own handle is left out of the count.
    const bool allowed = inside && RetriggerAllows(cue, world, *properties, existing != nullptr ? existing->handle : 0);
    if (!allowed) {
      // A one-shot that may not start is dropped for good; an instance that already exists is left
      // for a later try.
      if (!persistent || existing != nullptr) return existing;
      // A silent placeholder that the update starts once it may; without
      // one the request is refused rather than started out of range.
      instance = CreateInstance(0, cue, false);
      if (instance == nullptr) return nullptr;
      startNow = false;
    }
  }

  if (startNow) {
    u32 waveSound = 0;
    if (wavePlay) {
      if (!IsWaveIndexInTable(waveIndex) || !IsWaveCacheOn()) return nullptr;
      waveSound = AcquireCachedWave(cue, waveIndex);
      if (waveSound == 0) return nullptr;
    }
    u32 event = 0;
    if (kit->CreateEvent(u32(cue.EventId), &event) != audiokit::kOk) return nullptr;
    // The wave has to be in the event before the start, as the event plays whatever sound it holds
    // then.
    if (waveSound != 0) kit->EventSetSound(event, waveSound);
    if (kit->EventStart(event) != audiokit::kOk) {
      kit->EventStop(event);
      return nullptr;
    }
    // Only an existing instance gets here non-null. It never carries a wave, so the wave flags are
    // set just for a new one.
    if (instance != nullptr) {
      instance->handle = event;
    } else {
      instance = CreateInstance(event, cue, false);
      if (instance == nullptr) {
        kit->EventStop(event);
        return nullptr;
      }
      if (waveSound != 0) {
        instance->flags |= SoundInstance::kWaveBacked;
        instance->waveSound = waveSound;
        ++s.playingWaves;
      }
    }
    kit->EventSetCallback(event, &EventCallback, instance);
  }

  // Configuration.
  u16& flags = instance->flags;
  // Reached by started, delayed and placeholder instances alike, so that the update finds the
  // flags it needs to start a waiting one later.
  flags = properties->Is3D ? u16(flags | SoundInstance::kPositional) : u16(flags & ~SoundInstance::kPositional);
  flags = properties->HeadRelative ? u16(flags | SoundInstance::kHeadRelative) : u16(flags & ~SoundInstance::kHeadRelative);
  flags = persistent ? u16(flags | SoundInstance::kPersistent) : u16(flags & ~SoundInstance::kPersistent);
  if (properties->UnloadOnSilence) flags |= SoundInstance::kUnloadOnSilence;
  if (properties->RetriggerRadius > 0.0f) flags |= SoundInstance::kRetriggerLimited;
  if (properties->CutoffRadius > 0.0f) flags |= SoundInstance::kCutoffLimited;
  // From its first start on, the event's data may be loaded, and UnloadOnSilence has something to
  // free.
  if (instance->HasHandle()) flags &= u16(~SoundInstance::kNothingToRelease);
  instance->countdown = (flags & SoundInstance::kDelayed) != 0 ? s32(properties->SoundDelayTime * 1000.0f)
                                                              : RangeCountdown();
  // A restart takes both mutes as they stand, so that a muted world's or
  // owner's sound does not come back audible.
  if (instance->HasHandle())
    SoundInstance::SetMuted(instance, (flags & (SoundInstance::kOwnerMuted | SoundInstance::kGroupMuted)) != 0);
  if (instance->HasHandle() && properties->CategoriesToDuck.Count() != 0) {
    const u32 count = properties->CategoriesToDuck.Count();
    std::vector<f32> levels(count, 0.0f);
    // A category with no volume of its own in the list is given 0.
    for (u32 i = 0; i < count && i < properties->DuckingVolumes.Count(); ++i) levels[i] = properties->DuckingVolumes[i];
    DuckCategories(instance->duckingId, &properties->CategoriesToDuck[0], levels.data(), count, -1.0f);
  }
  return instance;
}

// Gives back an empty handle on any refusal. An accepted play may still be silent, as a delayed
// start or placeholder, and its handle is valid all the same.
PoolHandle Play(const vec3* position, const SoundCue& cue, PoolHandle& out, s32 muteGroup, bool persistent,
                s32 waveIndex) {
  out = PoolHandle{};
  if (!IsAudioSystemRunning()) return out;
  // Resolving writes the event id into the cue, so it is done on a copy; the instance keeps that
  // copy.
  SoundCue resolved = cue;
  if (!SoundCue::Resolve(resolved)) return out;
  SoundInstance* instance = CorePlay(resolved, persistent, position, nullptr, waveIndex);
  if (instance == nullptr) return out;
  // Has an effect only when CorePlay marked the instance positional. For a waiting instance it
  // stores the position the later start will use.
  if (position != nullptr) SoundInstance::SetPosition(instance, *position);
  InstanceState& s = Instances();
  instance->poolSlot = s.pool.Insert(instance);
  // Stored in 16 bits, so group numbers must fit them for SetMuteGroupMuted to match this
  // instance.
  instance->muteGroup = s16(muteGroup);
  if (FindMuted(muteGroup) >= 0) {
    instance->flags |= SoundInstance::kGroupMuted;
    SoundInstance::SetMuted(instance, true);
  }
  s.live.push_back(instance);
  if (s.live.size() > s.stats.peakLive) s.stats.peakLive = u32(s.live.size());
  out = PoolHandle::Of(s.pool, instance->poolSlot);
  return out;
}

// Frees the sound's data once nothing uses it. Success is recorded as kNothingToRelease, which
// lets the update drop the instance; otherwise the instance stays and the next update tries again.
void UnloadOnSilence(SoundInstance* instance) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) {
    // Without a kit there is nothing left to free, and leaving the flag clear would keep the
    // instance in the list.
    instance->flags |= SoundInstance::kNothingToRelease;
    return;
  }
  SoundCue& cue = instance->cue;
  bool released = false;
  if (cue.DirectSound != 0) {
    released = kit->ReleaseSound(u32(cue.EventId)) == audiokit::kOk;
  } else {
    int active = 0;
    // Event data is shared by all instances of the event, so it stays loaded while any of them
    // plays.
    if (kit->GetEventInstances(u32(cue.EventId), nullptr, 0, &active) != audiokit::kOk || active != 0) return;
    released = kit->FreeEventData(u32(cue.EventId)) == audiokit::kOk;
  }
  if (released) {
    instance->flags |= SoundInstance::kNothingToRelease;
  } else {
    instance->flags &= u16(~SoundInstance::kNothingToRelease);
  }
}

// Counts down each step and acts only at zero: it ends a delay, starts a silent instance, or
// checks the limits of a positional one.
void UpdateActive(SoundInstance* instance) {
  instance->countdown -= kStepMilliseconds;
  if (instance->countdown > 0) return;
  instance->flags &= u16(~SoundInstance::kDelayed);
  const bool persistent = (instance->flags & SoundInstance::kPersistent) != 0;
  if ((instance->flags & SoundInstance::kPositional) != 0) {
    if (!instance->HasHandle()) {
      // A restart makes a new event, which has no position until SetPosition passes the stored one
      // on.
      const vec3 position = instance->position;
      CorePlay(instance->cue, persistent, &position, instance, -1);
      if (instance->HasHandle()) SoundInstance::SetPosition(instance, position);
    } else if ((instance->flags & (SoundInstance::kCutoffLimited | SoundInstance::kRetriggerLimited)) != 0) {
      const SoundProperties* properties = FindSoundProperties(instance->cue.Name);
      const vec3 world = WorldPosition(instance->position, (instance->flags & SoundInstance::kHeadRelative) != 0);
      bool stop = false;
      if ((instance->flags & SoundInstance::kCutoffLimited) != 0 && properties != nullptr) {
        const f32 cutoff = properties->CutoffRadius;
        // The start test accepts a distance equal to the cutoff and this one stops only beyond it,
        // so a sound exactly on the edge plays on. If the properties are gone, neither limit is
        // applied.
        stop = DistanceSquared(world, ListenerPosition()) > cutoff * cutoff;
      }
      if (!stop && (instance->flags & SoundInstance::kRetriggerLimited) != 0 && properties != nullptr &&
          IsAudioSystemRunning())
        stop = !RetriggerAllows(instance->cue, world, *properties, instance->handle);
      if (stop) SoundInstance::StopForLimit(instance);
    }
    // 896 to 1151 ms, so positional sounds are checked every 28 to 35 updates. The random part
    // spreads the distance tests and kit queries over different updates.
    instance->countdown = RangeCountdown();
  } else if (!instance->HasHandle()) {
    // The countdown is not renewed here, so a refused start is tried again on the next update.
    CorePlay(instance->cue, persistent, nullptr, instance, -1);
  }
}

}  // namespace

// The pool is compared first, because the cast is right only for entries of this pool, which holds
// nothing but sound instances.
SoundInstance* SoundInstance::Resolve(const PoolHandle& handle) {
  if (handle.pool != &Instances().pool) return nullptr;
  return static_cast<SoundInstance*>(PoolHandle::Resolve(handle));
}

// Clearing both flags comes first: with either one set, the update would start the sound again
// after its end. The instance itself stays until the update drops it.
void SoundInstance::Stop(SoundInstance* instance, bool immediate) {
  if (instance == nullptr) return;
  instance->flags &= u16(~(kDelayed | kPersistent));
  ReleaseDucking(instance->duckingId);
  audiokit::EventSystem* kit = GetAudioKit();
  if (!instance->HasHandle() || kit == nullptr) return;
  // The kit's stop ends at once and reports the end; a fade-out is not
  // kept apart from an immediate stop.
  (void)immediate;
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelStop(instance->Channel());
  } else {
    kit->EventStop(instance->handle);
  }
}

// Unlike Stop this keeps kPersistent, so a persistent sound falls silent but stays listed, and
// UpdateActive starts it again once the limits allow.
void SoundInstance::StopForLimit(SoundInstance* instance) {
  ReleaseDucking(instance->duckingId);
  audiokit::EventSystem* kit = GetAudioKit();
  if (!instance->HasHandle() || kit == nullptr) return;
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelStop(instance->Channel());
  } else {
    kit->EventStop(instance->handle);
  }
}

void SoundInstance::SetPosition(SoundInstance* instance, const vec3& position) {
  if (instance == nullptr || (instance->flags & kPositional) == 0) return;
  // Stored even when nothing plays, since the range tests and the next start read it.
  instance->position = position;
  audiokit::EventSystem* kit = GetAudioKit();
  if (!instance->HasHandle() || kit == nullptr) return;
  const audiokit::Vec3 at = InstanceKitVec(position);
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelSet3DAttributes(instance->Channel(), &at, nullptr);
  } else {
    const audiokit::Vec3 still{};
    kit->EventSet3DAttributes(instance->handle, &at, &still);
  }
}

// Passed straight to the kit and not stored: a call while the instance is silent is lost, and a
// restarted event does not get the earlier volume.
void SoundInstance::SetVolume(SoundInstance* instance, f32 volume) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return;
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelSetVolume(instance->Channel(), volume);
  } else {
    kit->EventSetVolume(instance->handle, volume);
  }
}

void SoundInstance::SetPaused(SoundInstance* instance, bool paused) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return;
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelSetPaused(instance->Channel(), paused);
  } else {
    kit->EventSetPaused(instance->handle, paused);
  }
}

// Changes only the kit's state. The reasons for a mute are the owner and group flags, which
// callers must combine before calling.
void SoundInstance::SetMuted(SoundInstance* instance, bool muted) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return;
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelSetMute(instance->Channel(), muted);
  } else {
    kit->EventSetMute(instance->handle, muted);
  }
}

void SoundInstance::SetPitch(SoundInstance* instance, f32 ratio) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return;
  if ((instance->flags & kDirect) != 0) {
    kit->ChannelSetPitch(instance->Channel(), ratio);
  } else {
    // Events take pitch in octaves and channels take the ratio: 2.0 becomes 1, 0.5 becomes -1. The
    // ratio must be above zero.
    kit->EventSetPitch(instance->handle, std::log2(ratio));
  }
}

void SoundInstance::SetParameter(SoundInstance* instance, s32 parameterIndex, f32 value) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr || parameterIndex == -1) return;
  if ((instance->flags & kDirect) != 0) return;
  kit->EventSetParameter(instance->handle, parameterIndex, value);
}

// Seconds played, 0 when nothing plays or the kit fails. For an event the position of its channel
// is preferred, and the event's own position is used when the channel gives none.
f32 SoundInstance::GetPosition(SoundInstance* instance) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return 0.0f;
  u32 milliseconds = 0;
  if ((instance->flags & kDirect) != 0) {
    if (kit->ChannelGetPosition(instance->Channel(), &milliseconds) != audiokit::kOk) return 0.0f;
    return f32(milliseconds) * 0.001f;
  }
  int channel = -1;
  if (kit->EventGetChannel(instance->handle, &channel) == audiokit::kOk &&
      kit->ChannelGetPosition(channel, &milliseconds) == audiokit::kOk)
    return f32(milliseconds) * 0.001f;
  if (kit->EventGetPosition(instance->handle, &milliseconds) != audiokit::kOk) return 0.0f;
  return f32(milliseconds) * 0.001f;
}

// Times are in seconds, and an end of -1 means the end of the sound: a length of 2000 ms gives a
// loop end of 1999. Other times must not be negative, as they are converted to unsigned
// milliseconds.
void SoundInstance::SetLoopPoints(SoundInstance* instance, f32 start, f32 end) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return;
  int channel = instance->Channel();
  if ((instance->flags & kDirect) == 0 && kit->EventGetChannel(instance->handle, &channel) != audiokit::kOk) return;
  const u32 loopStart = u32(start * 1000.0f);
  u32 loopEnd = 0;
  if (end == -1.0f) {
    u32 length = 0;
    if (kit->ChannelGetSoundLength(channel, &length) != audiokit::kOk) return;
    loopEnd = length - 1;
  } else {
    loopEnd = u32(end * 1000.0f);
  }
  kit->ChannelSetLoopPoints(channel, loopStart, loopEnd);
}

bool SoundInstance::IsOpening(SoundInstance* instance) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (instance == nullptr || !instance->HasHandle() || kit == nullptr) return false;
  // The sound on the instance's channel: a streamed one is opening until
  // its last piece is decoded. An event's own sub-sound has no handle; it
  // was decoded whole with its project.
  int channel = instance->Channel();
  if ((instance->flags & kDirect) == 0 && kit->EventGetChannel(instance->handle, &channel) != audiokit::kOk) return false;
  u32 sound = 0;
  if (kit->ChannelGetCurrentSound(channel, &sound) != audiokit::kOk || sound == 0) return false;
  return IsSoundLoading(sound);
}

bool IsSoundLoading(u32 sound) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr || sound == 0) return false;
  bool opening = false;
  return kit->SoundGetOpenState(sound, &opening, nullptr) == audiokit::kOk && opening;
}

void SoundInstance::SetOwnerMuted(SoundInstance* instance, bool muted) {
  if (instance == nullptr || ((instance->flags & kOwnerMuted) != 0) == muted) return;
  instance->flags = muted ? u16(instance->flags | kOwnerMuted) : u16(instance->flags & ~kOwnerMuted);
  // Lifting the owner's mute leaves the sound silent while its group is muted. With no sound
  // playing only the flag changes, and CorePlay applies it when the event starts.
  if (instance->HasHandle()) SetMuted(instance, muted || (instance->flags & kGroupMuted) != 0);
}

// Without a position CorePlay skips the cutoff and retrigger tests at the start, even for a 3D
// event.
PoolHandle PlaySoundEvent(const SoundCue& cue, PoolHandle& out, s32 muteGroup, bool persistent, s32 waveIndex) {
  return Play(nullptr, cue, out, muteGroup, persistent, waveIndex);
}

PoolHandle PlaySoundEventAt(const vec3& position, const SoundCue& cue, PoolHandle& out, s32 muteGroup, bool persistent,
                            s32 waveIndex) {
  return Play(&position, cue, out, muteGroup, persistent, waveIndex);
}

void StopAllSounds() {
  InstanceState& s = Instances();
  audiokit::EventSystem* kit = GetAudioKit();
  // A stop may finish an instance at once (the kit reports it), which
  // changes no list entry: the update drops them later.
  for (size_t i = 0; i < s.live.size(); ++i) {
    SoundInstance* instance = s.live[i];
    instance->flags &= u16(~(SoundInstance::kDelayed | SoundInstance::kPersistent));
    ReleaseDucking(instance->duckingId);
    if (!instance->HasHandle() || kit == nullptr) continue;
    if ((instance->flags & SoundInstance::kDirect) != 0) {
      kit->ChannelStop(instance->Channel());
    } else {
      kit->EventStop(instance->handle);
    }
  }
  // Comes after the stops, so that no event is left playing a wave when the cache lets go of it.
  EmptyWaveCache();
  // Without a kit no end is reported, so the count would keep its old value and block new waves.
  s.playingWaves = 0;
}

void SetMuteGroupMuted(s32 group, bool muted) {
  InstanceState& s = Instances();
  const s32 at = FindMuted(group);
  // No change, no work; this also keeps a group from entering the set twice.
  if ((at >= 0) == muted) return;
  if (muted) {
    if (s.mutedCount < 2) {
      s.mutedInline[s.mutedCount] = group;
    } else {
      s.mutedMore.push_back(group);
    }
    ++s.mutedCount;
  } else {
    // The last entry fills the gap: with 5, 7, 9 muted, unmuting 5 leaves 9, 7. The count is then
    // 2, so the 9 is popped from the vector; a set of two or fewer never touched the vector.
    SetMutedAt(u32(at), MutedAt(s.mutedCount - 1));
    --s.mutedCount;
    if (s.mutedCount >= 2) s.mutedMore.pop_back();
  }
  for (SoundInstance* instance : s.live) {
    if (instance->muteGroup != group) continue;
    instance->flags = muted ? u16(instance->flags | SoundInstance::kGroupMuted)
                            : u16(instance->flags & ~SoundInstance::kGroupMuted);
    if (instance->HasHandle())
      SoundInstance::SetMuted(instance, muted || (instance->flags & SoundInstance::kOwnerMuted) != 0);
  }
}

bool IsMuteGroupMuted(s32 group) { return FindMuted(group) >= 0; }

// Advances each instance by one step. Restarts reuse the instance they are given, so the list does
// not grow during the walk.
void UpdateSoundInstances() {
  InstanceState& s = Instances();
  for (size_t i = 0; i < s.live.size();) {
    SoundInstance* instance = s.live[i];
    // Done before the keep-or-drop choice, so an instance whose data is freed now can be dropped
    // in this same update.
    if (!instance->HasHandle() && (instance->flags & SoundInstance::kUnloadOnSilence) != 0 &&
        (instance->flags & SoundInstance::kNothingToRelease) == 0)
      UnloadOnSilence(instance);
    if (instance->HasHandle() || (instance->flags & (SoundInstance::kDelayed | SoundInstance::kPersistent)) != 0) {
      UpdateActive(instance);
      ++i;
      continue;
    }
    // The data is still in use by another instance, so this one stays only to try the release
    // again.
    if ((instance->flags & SoundInstance::kUnloadOnSilence) != 0 &&
        (instance->flags & SoundInstance::kNothingToRelease) == 0) {
      ++i;
      continue;
    }
    // From here on, handles still held elsewhere no longer resolve to the instance.
    if (instance->poolSlot >= 0) s.pool.Remove(instance->poolSlot);
    DestroyInstance(instance);
    ++s.stats.dropped;
    // The last entry moves into this place and is visited next.
    s.live[i] = s.live.back();
    s.live.pop_back();
  }
}

void UpdateRetriggerTimers() {
  std::vector<std::pair<Name, f32>>& timers = Instances().retriggerTimers;
  for (size_t i = 0; i < timers.size();) {
    // One call stands for a thirtieth of a second: a time of 0.05 s lasts two calls.
    timers[i].second -= kRetriggerStep;
    if (timers[i].second <= 0.0f) {
      timers[i] = std::move(timers.back());
      timers.pop_back();
    } else {
      ++i;
    }
  }
}

// Destroys the instances without stopping their sounds, and clears the mute groups and timers; the
// statistics are kept.
void FreeAllSoundInstances() {
  InstanceState& s = Instances();
  audiokit::EventSystem* kit = GetAudioKit();
  for (SoundInstance* instance : s.live) {
    // A kit still running would report the end into a freed instance.
    if (kit != nullptr && instance->HasHandle()) {
      if ((instance->flags & SoundInstance::kDirect) != 0) {
        kit->ChannelSetCallback(instance->Channel(), nullptr, nullptr);
      } else {
        kit->EventSetCallback(instance->handle, nullptr, nullptr);
      }
    }
    if (instance->poolSlot >= 0) s.pool.Remove(instance->poolSlot);
    DestroyInstance(instance);
  }
  s.live.clear();
  s.retriggerTimers.clear();
  s.mutedCount = 0;
  s.mutedMore.clear();
  s.playingWaves = 0;
}

// Counts silent instances too: delayed, waiting for range, or ended and not yet dropped.
// GetPlayingSoundCount takes only those that hold a handle.
u32 GetLiveSoundCount() { return u32(Instances().live.size()); }

u32 GetLiveSoundCount(const Name& cue) {
  u32 count = 0;
  for (const SoundInstance* instance : Instances().live)
    if (instance->cue.Name == cue) ++count;
  return count;
}

u32 GetPlayingSoundCount() {
  u32 count = 0;
  for (const SoundInstance* instance : Instances().live)
    if (instance->HasHandle()) ++count;
  return count;
}

u32 GetPlayingSoundCount(const Name& cue) {
  u32 count = 0;
  for (const SoundInstance* instance : Instances().live)
    if (instance->HasHandle() && instance->cue.Name == cue) ++count;
  return count;
}

s32 GetPlayingWaveCount() { return Instances().playingWaves; }

// Overrides the count CorePlay checks; at 3 or more, further wave plays are refused.
void SetPlayingWaveCount(s32 count) { Instances().playingWaves = count; }

bool HasRetriggerTimer(const Name& cue) {
  for (const auto& timer : Instances().retriggerTimers)
    if (timer.first == cue) return true;
  return false;
}

const SoundInstanceStats& GetSoundInstanceStats() { return Instances().stats; }

HandlePool& GetSoundInstancePool() { return Instances().pool; }
