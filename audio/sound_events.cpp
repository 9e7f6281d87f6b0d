// The sound cue's side in the audio system: a cue's Name resolves to an
// event of the loaded projects, and the event's parameters are found by
// name.
#include "audio/sound_projects.h"
#include "object/values/sound_cue.h"

bool SoundCue::Resolve(SoundCue& cue) {
  // A cached id stays good only while it still names this cue's event (the
  // projects can be reset under it).
  if (cue.EventId != -1 && GetSoundEventName(cue.EventId) == cue.Name && !cue.Name.IsEmpty()) return true;
  cue.EventId = FindSoundEvent(cue.Name);
  return cue.EventId != -1;
}

s32 SoundCue::FindParam(SoundCue& cue, const ::Name& parameter) {
  if (!Resolve(cue)) return -1;
  return FindSoundEventParameter(cue.EventId, parameter);
}

f32 SoundCue::GetDuration(SoundCue& cue, s32 line) {
  if (!Resolve(cue)) return -1.0f;
  return GetSoundEventLength(cue.EventId, LineCode(line));
}
