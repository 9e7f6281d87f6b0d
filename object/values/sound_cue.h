// SoundCue: a sound named by data. The Name of the sound, the event id the
// audio side resolves for it (-1 until resolved) and a direct-sound flag.
//
// The object model reads, writes and copies only the Name; the audio side
// resolves and caches the id while it is -1 and the Name is not empty, so
// whoever changes the Name resets the id to -1.
//
// A plain value: copying adds a reference to the Name. Same threading rules
// as Name.
//
// Resolve and FindParam belong to the audio system (audio/sound_events.cpp):
// code that calls them links the audio library.
#pragma once

#include <type_traits>

#include "core/text/name.h"
#include "core/types.h"

struct SoundCue {
  ::Name Name;
  s32 EventId = -1;
  u8 DirectSound = 0;

  // True when the cue can be played: a direct cue whose sound exists, or a
  // cue whose id is resolved; a name is looked up (and the id cached) while
  // the id is -1, an empty name never. A resolved id is kept for good.
  static bool Resolve(SoundCue& cue);
  // `index` gets the cue's event parameter of that name (-1 when absent);
  // the result is that index, 0 for a cue that does not resolve and 1 for
  // a direct cue (both leaving `index` at -1).
  static s32 FindParam(SoundCue& cue, s32& index, const ::Name& parameter);
  // The parameter index alone: -1 when the cue or the parameter is unknown.
  static s32 FindParam(SoundCue& cue, const ::Name& parameter);
  // The length in seconds of what the cue plays for a line code (-1 for
  // none: a cue's own sound): 0 when the cue does not resolve; the line's
  // wave when its length is known; a direct cue's sound; else the Duration
  // of its sound properties (0 without).
  static f32 GetDuration(SoundCue& cue, s32 line);
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<SoundCue> : std::true_type {};
