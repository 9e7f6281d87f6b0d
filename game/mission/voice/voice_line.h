// VoiceLine: the record of the line a voice is saying (one at most per
// voice), and ActiveVoiceLines, every voice's active line in the order the
// lines started.
//
// A voice makes the record when it accepts a line and frees it when the
// line ends; the list only points at records. Listeners are told, in
// registration order, when the line ends (see CoVoice), and may start a new
// line from their callback.
//
// Ownership: the voice owns its record; the record does not own its
// listeners. Threads: the thread that steps the worlds.
#pragma once

#include "audio/sound_service.h"
#include "core/containers/array.h"
#include "core/text/line_code.h"
#include "object/entity/entity_ref.h"
#include "object/values/sound_cue.h"

class VoiceLineCompletedListener;

struct VoiceLine {
  LineCode line;
  SoundCue cue;
  PoolHandle sound;
  s32 priority = 0;
  f32 duration = 0.0f;
  f32 remaining = 0.0f;
  f32 volume = 1.0f;
  Array<VoiceLineCompletedListener*> listeners;
  EntityRef speaker;
  bool localSpeakerOnly = false;
  // Not started because nobody could hear it.
  bool silent = false;
  // A live sound instance existed when the record was made, or later.
  bool playing = false;

  VoiceLine();

  void AddCompletedListener(VoiceLineCompletedListener* listener);
  // Removes the first equal entry, moving the last entry into its place.
  void RemoveCompletedListener(VoiceLineCompletedListener* listener);

  // Records are allocated with the "Voice" tag.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

// Every active line, oldest first.
Array<VoiceLine*>& ActiveVoiceLines();
