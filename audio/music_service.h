// The music side of the audio system: the current music set, its states
// and the instance that plays the current one.
//
// One set is current at a time. Making a set current stops the old music
// and asks for its state "Normal"; requests name states of the current set.
// Each 30 Hz step (UpdateMusic, run by the audio step) counts the state's
// timer down, restarts a looping state whose music ended, moves a
// sequencing set on to its next state, and carries a requested state out:
// at once, or for a state with a tempo on the next beat or four-beat
// measure of the playing music, past its lead-in and the set's least time
// between states. The music plays as a 3D sound at the origin.
//
// Threads: the main thread. Failures: a set without the requested state
// leaves the request unmade (false); a cue that does not play leaves the
// music handle invalid and the state timer decides when the state ends.
#pragma once

#include "audio/music_set.h"
#include "audio/sound_instance.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"

// Makes `set` current (an invalid reference: no music). The same set again
// only records the ambient flag; another stops the music (at once when
// immediate, else letting it fade), clears the states, resets the state
// timer and asks for "Normal".
void SetCurrentMusic(bool ambient, RsRef<MusicSet> set, bool immediate);
// Asks for a state of the current set: true and nothing done for the
// current state or without a set; false for a state the set lacks. `force`
// lets a beat-synchronised change skip the set's least time between states.
bool GotoMusicState(const Name& state, bool force);
bool IsMusicAmbient();
// The music handle names a live instance.
bool IsMusicPlaying();
// One 30 Hz step of the state machine.
void UpdateMusic();
// The current state's record in the current set, or null.
const MusicState* GetCurrentMusicState();

// What the state machine holds (for callers, tests and the exit report).
struct MusicPlayback {
  RsRef<MusicSet> currentSet;
  bool ambient = false;
  Name currentState;
  Name requestedState;
  SoundCue currentCue;
  PoolHandle handle;
  vec3 origin{0, 0, 0};
  f32 timeSinceChange = 0.0f;
  f32 stateTimer = 0.0f;
};
const MusicPlayback& GetMusicPlayback();

// Back to the start (for tests and audio shutdown).
void ResetMusicService();
