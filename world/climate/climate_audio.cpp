// The climate manager's audio-environment stack: the default entry (the
// level's environment, the only one that sets the reverb), entries pushed
// and removed through weak handles, the background sounds of the top entry
// kept at the listener, and its ambient music.
#include <new>

#include "audio/music_service.h"
#include "audio/reverb.h"
#include "audio/sound_service.h"
#include "core/memory/memory.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate_manager.h"

namespace {

// The environment of a reference (loading it and waiting), or null.
AudioEnvironment* ClimateAudioRecord(RsRef<AudioEnvironment> environment) {
  return environment.IsValid() ? GetAudioEnvironment(environment) : nullptr;
}

// Starts a background cue at the listener unless its sound still plays,
// finding the indices of the parameters the climate drives.
void StartClimateBackground(SoundCue& cue, PoolHandle& sound, s32& heightParam, s32& timeParam, s32 worldIndex,
                            const Name& height, const Name& timeOfDay) {
  // A sound that still resolves is left alone. Because UpdateBackgroundSounds calls this on each
  // run, a background whose sound has ended is started again while its cue stays set.
  if (SoundInstance::Resolve(sound) != nullptr || !SoundCue::Resolve(cue)) return;
  PlaySoundEventAt(GetAudioListener().position, cue, sound, worldIndex);
  // The indices belong to this cue's parameters, so they are looked up again with each start and
  // kept beside the sound handle.
  heightParam = SoundCue::FindParam(cue, height);
  timeParam = SoundCue::FindParam(cue, timeOfDay);
}

// Keeps a playing background at the listener with the time of day and the
// top entry's weight.
void KeepClimateBackground(const PoolHandle& sound, s32 heightParam, s32 timeParam, f32 hours, f32 volume) {
  SoundInstance* instance = SoundInstance::Resolve(sound);
  if (instance == nullptr) return;
  // Its event's data goes once it falls silent.
  instance->flags |= SoundInstance::kUnloadOnSilence;
  // The listener moves, so the position has to be written again on each update, not just at the
  // start.
  SoundInstance::SetPosition(instance, GetAudioListener().position);
  SoundInstance::SetParameter(instance, timeParam, hours);
  SoundInstance::SetParameter(instance, heightParam, 0.0f);
  SoundInstance::SetVolume(instance, volume);
}

}  // namespace

// Being noexcept, this may return null, and the new expression then yields null without running
// the constructor. The null test in NewAudioEntry depends on that.
void* AudioEnvironmentEntry::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }
void AudioEnvironmentEntry::operator delete(void* block) noexcept { MemDelete(block); }

// Loads the record itself first, waiting if needed, then its sound groups. Each call is to be
// paired with one ReleaseAudioEnvironment on the entry that holds the environment, so the group
// counts balance.
void PreloadAudioEnvironment(RsRef<AudioEnvironment> environment) {
  const AudioEnvironment* record = ClimateAudioRecord(environment);
  if (record == nullptr) return;
  for (const Name& group : record->SoundGroups) LoadSoundGroup(group);
}

void ReleaseAudioEnvironment(AudioEnvironmentEntry& entry) {
  if (const AudioEnvironment* record = ClimateAudioRecord(entry.environment)) {
    // A group at no count stays as it is; one that drops to 0 unloads 5 s
    // later.
    for (const Name& group : record->SoundGroups)
      if (!group.IsEmpty()) ReleaseSoundGroup(group);
  }
  // Clearing the reference makes a second release of the same entry do nothing, so its groups are
  // not counted down twice.
  entry.environment = RsRef<AudioEnvironment>();
}

// Puts the entry in the pool, which gives it the weak handle callers keep, and then on top of the
// stack. It does not load the sound groups; callers do that with PreloadAudioEnvironment. Returns
// null when the allocation fails.
AudioEnvironmentEntry* ClimateManager::NewAudioEntry(RsRef<AudioEnvironment> environment, f32 weight) {
  AudioEnvironmentEntry* entry = new AudioEnvironmentEntry;
  if (entry == nullptr) return nullptr;
  entry->environment = environment;
  entry->weight = weight;
  entry->self = PoolHandle::Of(audioPool, audioPool.Insert(entry));
  audioStack.PushBack(entry);
  return entry;
}

void ClimateManager::FreeAudioSlot(AudioEnvironmentEntry* entry) {
  // The slot is removed only if it still leads to this very entry. Run this before deleting an
  // entry, so that handles kept elsewhere stop resolving to freed memory.
  if (ResolveAudio(entry->self) == entry) audioPool.Remove(entry->self.index);
  entry->self = PoolHandle();
}

// The default entry starts with no environment and full weight. This has to run before
// SetDefaultAudioEnvironment, which returns at once when there is no entry to fill.
void ClimateManager::InitAudio() { NewAudioEntry(RsRef<AudioEnvironment>(), 1.0f); }

// Frees the entries and empties the cues. Stopping the sounds and releasing the sound groups is
// the work of ResetAudioEnvironments.
void ClimateManager::ShutdownAudio() {
  for (AudioEnvironmentEntry* entry : audioStack) {
    FreeAudioSlot(entry);
    delete entry;
  }
  audioStack.Free();
  persistentCue = SoundCue();
  weatherCue = SoundCue();
}

AudioEnvironmentEntry* ClimateManager::ResolveAudio(const PoolHandle& handle) const {
  // A handle into another pool could resolve to an object of a different type, which the cast
  // below would wrongly treat as an entry.
  if (handle.pool != &audioPool) return nullptr;
  return static_cast<AudioEnvironmentEntry*>(PoolHandle::Resolve(handle));
}

void ClimateManager::SetDefaultAudioEnvironment(RsRef<AudioEnvironment> environment) {
  AudioEnvironmentEntry* entry = GetDefaultAudioEntry();
  if (entry == nullptr || entry->environment == environment) return;
  // Releasing clears the entry's reference, so the new one is stored afterwards. A group named by
  // both environments drops and rises again well inside the unload delay.
  ReleaseAudioEnvironment(*entry);
  entry->environment = environment;
  PreloadAudioEnvironment(environment);
  const AudioEnvironment* record = ClimateAudioRecord(environment);
  // An environment without a preset turns the reverb off, so the previous level's preset does not
  // linger.
  if (record != nullptr && !record->ReverbPreset.IsEmpty())
    ApplyReverbPreset(record->ReverbPreset);
  else
    SetReverbOff();
}

// The handle is both input and output. If it already holds this environment, nothing changes, not
// even the weight. If it holds another one, that entry is removed and the new one goes on top of
// the stack. An invalid environment returns first and leaves the held entry in place.
void ClimateManager::PushAudioEnvironment(RsRef<AudioEnvironment> environment, PoolHandle& handle, f32 weight) {
  if (!environment.IsValid()) return;
  if (AudioEnvironmentEntry* held = ResolveAudio(handle)) {
    if (held->environment == environment) return;
    RemoveAudioEnvironment(handle);
  }
  PreloadAudioEnvironment(environment);
  if (AudioEnvironmentEntry* entry = NewAudioEntry(environment, weight)) handle = entry->self;
}

void ClimateManager::RemoveAudioEnvironment(PoolHandle& handle) {
  // The handle may be the entry's own: keep a copy and reset it first.
  const PoolHandle held = handle;
  handle = PoolHandle();
  AudioEnvironmentEntry* entry = ResolveAudio(held);
  // The default entry stays for the manager's whole life.
  if (entry == nullptr || entry == GetDefaultAudioEntry()) return;
  // The entry leaves the pool and the stack before its groups are released, and is deleted last
  // because the release still reads its environment.
  FreeAudioSlot(entry);
  const s32 at = audioStack.Find(entry);
  if (at >= 0) audioStack.RemoveAt(u32(at));
  ReleaseAudioEnvironment(*entry);
  delete entry;
}

// Returns to the default entry alone, holding no environment. The loop starts at 1 to spare that
// entry, and the stack is cut to one element only after the loop, so until then it still holds
// pointers to deleted entries and must not be walked.
void ClimateManager::ResetAudioEnvironments() {
  SoundInstance::Stop(SoundInstance::Resolve(persistentSound), true);
  SoundInstance::Stop(SoundInstance::Resolve(weatherSound), true);
  persistentSound = PoolHandle();
  weatherSound = PoolHandle();
  for (u32 i = 1; i < audioStack.Count(); ++i) {
    AudioEnvironmentEntry* entry = audioStack[i];
    FreeAudioSlot(entry);
    ReleaseAudioEnvironment(*entry);
    delete entry;
  }
  if (audioStack.Count() > 1) audioStack.SetCount(1, true);
  AudioEnvironmentEntry* entry = GetDefaultAudioEntry();
  // A default that is already null is left alone, and the reverb with it.
  if (entry != nullptr && entry->environment.Handle() != RsRef<AudioEnvironment>::kNull) {
    ReleaseAudioEnvironment(*entry);
    SetReverbOff();
  }
}

// Switches the cues to the entry's environment; UpdateBackgroundSounds starts them afterwards. The
// test compares environments, not entries, so a new top entry with the same environment lets the
// sounds play on.
void ClimateManager::ApplyAudioEnvironment(AudioEnvironmentEntry& entry, bool force) {
  if (entry.environment == currentAudio && !force) return;
  // Both are recorded before the record is fetched, so an environment that fails to load is not
  // tried again here until it or the weather type changes.
  currentAudio = entry.environment;
  audioWeatherType = TopType();
  SoundInstance::Stop(SoundInstance::Resolve(persistentSound), false);
  SoundInstance::Stop(SoundInstance::Resolve(weatherSound), false);
  persistentSound = PoolHandle();
  weatherSound = PoolHandle();
  // Emptied before the early return below, so that without a record the old backgrounds are not
  // started again.
  persistentCue = SoundCue();
  weatherCue = SoundCue();
  const AudioEnvironment* record = ClimateAudioRecord(currentAudio);
  if (record == nullptr) return;
  persistentCue = record->PersistantBackground;
  if (audioWeatherType != -1) {
    // A weather type without a background of its own plays the default
    // weather's.
    SoundCue chosen;
    // A type outside the table leaves the cue empty, so it ends up with slot 0 just like a type
    // whose own slot is empty.
    if (audioWeatherType >= 0 && u32(audioWeatherType) < kNumWeatherTypes)
      chosen = record->Backgrounds[audioWeatherType];
    weatherCue = SoundCue::Resolve(chosen) ? chosen : record->Backgrounds[0];
  }
  // Replaces the music only while ambient music is current, so other music is not cut off.
  // UpdateAmbientMusic handles the case where nothing plays.
  if (ambientEnabled && record->AmbientMusic.IsValid() && IsMusicAmbient())
    SetCurrentMusic(true, record->AmbientMusic, false);
}

void ClimateManager::UpdateBackgroundSounds() {
  static const Name kHeight = Name::Intern("Height", kNAME_Copy);
  static const Name kTimeOfDay = Name::Intern("TimeOfDay", kNAME_Copy);
  f32 volume = 1.0f;
  if (audioStack.Count() > 0) {
    AudioEnvironmentEntry* top = audioStack.Back();
    const s32 type = TopType();
    // A changed weather type forces a switch within the same environment. ApplyAudioEnvironment
    // stores the new type, so the force ends after one update.
    ApplyAudioEnvironment(*top, type != audioWeatherType);
    volume = top->weight;
  }
  StartClimateBackground(persistentCue, persistentSound, persistentHeightParam, persistentTimeParam, worldIndex,
                         kHeight, kTimeOfDay);
  StartClimateBackground(weatherCue, weatherSound, weatherHeightParam, weatherTimeParam, worldIndex, kHeight,
                         kTimeOfDay);
  // Hours with a fraction: 13:30:36 gives 13 + (1800 + 36) / 3600 = 13.51.
  const f32 hours = f32(clock.hours) + (f32(clock.minutes) * 60.0f + clock.seconds) / 3600.0f;
  KeepClimateBackground(persistentSound, persistentHeightParam, persistentTimeParam, hours, volume);
  KeepClimateBackground(weatherSound, weatherHeightParam, weatherTimeParam, hours, volume);
}

void ClimateManager::UpdateAmbientMusic() {
  if (!ambientEnabled) {
    // Ends ambient music alone; other music plays on when the ambient setting is off.
    if (IsMusicAmbient()) SetCurrentMusic(false, RsRef<MusicSet>(), false);
    return;
  }
  // New ambient music waits until no music plays. The top entry alone is asked, so one without
  // ambient music is not filled in from the entries below it.
  if (audioStack.Count() == 0 || IsMusicPlaying()) return;
  const AudioEnvironment* record = ClimateAudioRecord(audioStack.Back()->environment);
  if (record != nullptr && record->AmbientMusic.IsValid()) SetCurrentMusic(true, record->AmbientMusic, false);
}
