// Sound projects and the audio system's globals: the projects loaded at
// start-up (each after its event file was preloaded), the filter units on
// the categories that get one, and the distant-lowpass and near-2D-blend
// values, which take effect when applied.
//
// There is no audio kit yet: these keep what was asked, in order, so that
// start-up can be followed; ResetSoundProjects forgets it all (shutdown).
//
// Threads: main thread.
#pragma once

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
