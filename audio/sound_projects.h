// Sound projects and the audio system's globals: the projects loaded at
// start-up (each after its event file was preloaded), the events each
// project offers with their parameters, the filter units on the categories
// that get one, and the distant-lowpass and near-2D-blend values, which
// take effect when applied.
//
// There is no audio kit yet: these keep what was asked, in order, so that
// start-up can be followed; ResetSoundProjects forgets it all (shutdown).
//
// Events: a project's event file would list its events; here they are
// made known with AddSoundEvent, with their properties and lengths (per
// line for voice events) set beside them. An event plays only while its project is
// loaded: FindSoundEvent looks only there. Event ids are stable until
// ResetSoundProjects.
//
// Threads: main thread.
#pragma once

#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"

// Preloads the project's event file; false for an empty name.
bool PreloadSoundProjectEvents(const char* project);
// Loads a project; false for an empty name.
bool LoadSoundProject(const char* project);
u32 GetLoadedSoundProjectCount();
// The name of loaded project i (in load order), or "".
const char* GetLoadedSoundProject(u32 index);
bool IsSoundProjectEventFilePreloaded(const char* project);

// Makes an event of a project known with the names of its parameters (in
// index order) and returns its id; an event already known returns its id
// unchanged. -1 for an empty project or event name.
s32 AddSoundEvent(const char* project, const char* event, const char* const* parameters, u32 parameterCount);
// The id of the event of that name in a loaded project, or -1.
s32 FindSoundEvent(const Name& event);
// The event's name and parameters; empty, 0 and -1 for an unknown id.
Name GetSoundEventName(s32 event);
u32 GetSoundEventParameterCount(s32 event);
// The index of the event's parameter of that name, or -1.
s32 FindSoundEventParameter(s32 event, const Name& parameter);

// The sound properties of an event that decide how a line is heard: a 3D
// event plays at a position (or, head-relative, at the listener) and is
// heard only within its cutoff radius of the listener.
struct SoundProperties {
  bool Is3D = false;
  bool HeadRelative = false;
  f32 CutoffRadius = 0.0f;
};
// Unknown ids are ignored / read as the defaults.
void SetSoundEventProperties(s32 event, const SoundProperties& properties);
SoundProperties GetSoundEventProperties(s32 event);
// The length in seconds of the wave a voice event plays for one line code
// (a voice project's event holds one wave per line), and, for any other
// event, of its one sound (line -1). -1 when the event has none known.
void SetSoundEventLength(s32 event, LineCode line, f32 seconds);
f32 GetSoundEventLength(s32 event, LineCode line);

// A filter unit on the category's channel group.
void AddCategoryFilterUnit(const Name& category);
bool HasCategoryFilterUnit(const Name& category);

// The six globals, in order: distant lowpass start, end and maximum
// occlusion; near-2D blend start, end and level.
enum : u32 { kAudioGlobalCount = 6 };
void SetAudioGlobals(const f32 values[kAudioGlobalCount]);
// Applies the globals; the count of applications so far.
void ApplyAudioGlobals();
const f32* GetAppliedAudioGlobals();
u32 GetAudioGlobalsApplyCount();

void ResetSoundProjects();
