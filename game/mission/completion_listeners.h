// The completion interfaces that the voice and the dialogue sets call when
// a line or a set ends; the missions' notifications implement them. The
// caller owns neither the listener nor what it is told about; a listener
// unregisters itself before it goes.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/text/line_code.h"
#include "core/text/name.h"

class Entity;
struct SoundCue;

class VoiceLineCompletedListener {
public:
  virtual ~VoiceLineCompletedListener() = default;
  // The line `line` (played from `cue`) ended on `speaker`'s voice.
  virtual void OnVoiceLineCompleted(LineCode line, const SoundCue* cue, Entity* speaker) = 0;
};

class DialogSetCompletedListener {
public:
  virtual ~DialogSetCompletedListener() = default;
  // The set named `setName` finished or was replaced.
  virtual void OnDialogSetCompleted(const Name& setName) = 0;
};
