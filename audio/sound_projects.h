// Events made known by hand: the stand-in event table that the sound
// instances of audio/sound_service.h still play from, beside the events
// the loaded projects register through their reports (audio/
// audio_system.h). AddSoundEvent makes an event known at once, with its
// parameters; its properties (with the length of its sound) are set
// beside it. Event ids are small and stable until ResetSoundProjects,
// which forgets them all.
//
// Threads: main thread.
#pragma once

#include "audio/sound_properties.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"

// Makes an event of a project known with the names of its parameters (in
// index order) and returns its id; an event already known returns its id
// unchanged. -1 for an empty project or event name.
s32 AddSoundEvent(const char* project, const char* event, const char* const* parameters, u32 parameterCount);
// The id of the event of that name, or -1.
s32 FindSoundEvent(const Name& event);
// The event's name and parameters; empty, 0 and -1 for an unknown id.
Name GetSoundEventName(s32 event);
u32 GetSoundEventParameterCount(s32 event);
// The index of the event's parameter of that name, or -1.
s32 FindSoundEventParameter(s32 event, const Name& parameter);

// The sound properties of an event (audio/sound_properties.h) that decide
// how a line is heard: a 3D event plays at a position (or, head-relative,
// at the listener) and is heard only within its cutoff radius of the
// listener.
// Unknown ids are ignored / read as the defaults.
void SetSoundEventProperties(s32 event, const SoundProperties& properties);
SoundProperties GetSoundEventProperties(s32 event);
void ResetSoundProjects();

// With audio on: the events made known by hand become a kit project of
// silent sounds of their properties' Duration (1 s when none is set; a
// looping one loops), registered like a loaded project's report. Voice
// lines' waves come from the wave table (audio/hand_made_waves.h). False with audio off or when the
// kit refuses the project. For tests and benchmarks that play sounds
// without sound data.
bool LoadHandMadeSoundEvents();
