// The sound cue's side in the audio system: a cue's Name resolves through
// the sound properties the loaded projects registered to the kit's event
// id; the event's parameters are found by name in the same properties.
#include "audio/audio_system.h"
#include "audio/sound_properties.h"
#include "audio/wave_cache.h"
#include "object/values/sound_cue.h"

bool SoundCue::Resolve(SoundCue& cue) {
  if (cue.DirectSound != 0) return cue.EventId != 0;
  // A resolved id is kept, even once its project is released.
  if (cue.EventId != -1) return true;
  if (cue.Name.IsEmpty()) return false;
  const SoundProperties* properties = FindSoundProperties(cue.Name);
  if (properties == nullptr) return false;
  cue.EventId = ResolveKitEventId(*properties);
  return cue.EventId != -1;
}

s32 SoundCue::FindParam(SoundCue& cue, s32& index, const ::Name& parameter) {
  index = -1;
  if (!Resolve(cue)) return 0;
  if (cue.DirectSound != 0) return 1;
  const SoundProperties* properties = FindSoundProperties(cue.Name);
  if (properties == nullptr) return 0;
  const s32* found = parameter.IsEmpty() ? nullptr : properties->Params.Find(parameter);
  index = found != nullptr ? *found : -1;
  return index;
}

s32 SoundCue::FindParam(SoundCue& cue, const ::Name& parameter) {
  s32 index = -1;
  FindParam(cue, index, parameter);
  return index;
}

f32 SoundCue::GetDuration(SoundCue& cue, s32 line) {
  if (!Resolve(cue)) return 0.0f;
  // A voice line's own wave.
  if (line != -1 && IsWaveIndexInTable(line)) return GetWaveLength(line);
  if (cue.DirectSound != 0) {
    u32 milliseconds = 0;
    return GetKitSoundLength(cue.EventId, &milliseconds) ? f32(milliseconds) * 0.001f : 0.0f;
  }
  const SoundProperties* properties = FindSoundProperties(cue.Name);
  return properties != nullptr ? properties->Duration : 0.0f;
}
