// The music side of the audio system: the current music set, its state,
// and the instance that plays it.
//
// Headless form: no music plays. Making a set current starts a stand-in
// instance (a live sound handle) and enters the state "Normal"; stopping
// ends the instance and resets the state names. Music sets are named by
// handles; the stand-in knows the sets added with AddMusicSet (the audio
// piece resolves them as resources).
//
// Threads: the main thread. Failures: unknown sets resolve to the invalid
// handle; asking for the current set again changes nothing.
#pragma once

#include "audio/sound_service.h"
#include "core/text/name.h"
#include "core/types.h"

// The handle of no music set.
constexpr s32 kNoMusicSet = -16;

// Makes a music set known by name and returns its handle.
s32 AddMusicSet(const char* name);
// The handle of a known music set, or kNoMusicSet.
s32 FindMusicSet(const char* name);

// When `musicSet` differs from the current one: stops the playing
// instance (at once when immediate, else letting it fade), resets the state
// names, makes the set current and, for a real set, enters "Normal".
// Records the ambient flag in the audio settings.
void SetCurrentMusic(bool ambient, s32 musicSet, bool immediate);
// Switches the current set to the state; `force` applies it at the next
// update.
void GotoMusicState(const Name& state, bool force);

struct MusicState {
  s32 currentSet = kNoMusicSet;
  PoolHandle instance;
  Name stateName;         // the state in force
  Name pendingStateName;  // the state asked for, until the next update
  bool pendingForce = false;
  bool lastStopImmediate = false;
};
const MusicState& GetMusicState();
// The music update: a pending state comes into force.
void UpdateMusic(f32 dt);
// True while the instance handle names a live instance or a state name is
// pending.
bool IsMusicPlaying();

// Back to the start (for tests and audio shutdown).
void ResetMusicService();
