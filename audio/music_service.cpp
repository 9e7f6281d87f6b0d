/*
 * Runs the music state machine over one static record. GotoMusicState only notes a wish in
 * requestedState; UpdateMusic later turns it into currentState and starts the cue, so a request is
 * not heard before the next step. EnterCurrentState starts the cue both for a change of state and
 * for a repeat. The record holds a handle and no pointer, so the code resolves it anew at each use
 * and copes with a sound that has ended meanwhile.
 */
#include "audio/music_service.h"

#include <cfloat>
#include <cmath>

#include "core/random/random.h"
#include "object/values/sound_cue.h"

namespace {

constexpr f32 kMusicStep = 1.0f / 30.0f;
// How close past a beat (or measure) a synchronised change may still start.
constexpr f32 kBeatWindow = 0.1f;

MusicPlayback& Music() {
  static MusicPlayback state;
  return state;
}

MusicSet* CurrentSet() { return GetMusicSet(Music().currentSet); }

void StopMusic(bool immediate) {
  if (SoundInstance* playing = SoundInstance::Resolve(Music().handle)) SoundInstance::Stop(playing, immediate);
}

void EnterCurrentState() {
  MusicPlayback& music = Music();
  MusicSet* set = CurrentSet();
  if (set == nullptr || music.currentState.IsEmpty()) return;
  // Has to come before the play call, which reuses music.handle: afterwards the old instance could
  // no longer be reached through it.
  StopMusic(false);
  const MusicState* state = FindMusicState(*set, music.currentState);
  if (state == nullptr) {
    music.stateTimer = 0.0f;
    return;
  }
  music.currentCue = state->MusicCue;
  PlaySoundEventAt(music.origin, music.currentCue, music.handle, -1, false, -1);
  if (SoundInstance* playing = SoundInstance::Resolve(music.handle)) {
    playing->flags |= SoundInstance::kUnloadOnSilence;
    if (state->LoopPoints.max - state->LoopPoints.min > 0.0f)
      SoundInstance::SetLoopPoints(playing, state->LoopPoints.min, state->LoopPoints.max);
  }
  // A 60 s cue with a LoopInterval of 5 to 10 sets the timer to between 65 and 70 s. UpdateMusic
  // waits for silence and for this timer, so the extra time becomes a pause before the repeat.
  music.stateTimer = SoundCue::GetDuration(music.currentCue, -1) +
                     GlobalRandom(2).NextInRange(state->LoopInterval.min, state->LoopInterval.max);
}

// The state after the current one in the table's slot order, wrapping; the
// first when the current one is not in the table; empty for an empty table.
Name NextStateInTable(const MusicSet& set, const Name& current) {
  const HashTable<Name, MusicState>& states = set.MusicStates;
  s32 first = -1;
  bool takeNext = false;
  for (u32 i = 0; i < states.Capacity(); ++i) {
    if (!states.IsUsed(i)) continue;
    if (first < 0) first = s32(i);
    if (takeNext) return states.KeyAt(i);
    if (states.KeyAt(i) == current) takeNext = true;
  }
  // Reached when the current state is in the last used slot or not in the table: with A, B, C and
  // current C the answer is A. A table of one state gives that state again.
  return first >= 0 ? states.KeyAt(u32(first)) : Name();
}

// Whether a requested change may happen now.
bool ChangeDue(const MusicSet& set, const MusicState* state) {
  SoundInstance* playing = SoundInstance::Resolve(Music().handle);
  // Without live music or a tempo there is no beat to wait for, and the set's least time between
  // states is not asked for either.
  if (state == nullptr || state->TransitionRule == kMTR_Anytime || state->Tempo == 0 || playing == nullptr)
    return true;
  const f32 position = SoundInstance::GetPosition(playing);
  if (position <= state->LeadInTime || Music().timeSinceChange <= set.MinTimeBetweenStates) return false;
  const f32 beat = 60.0f / f32(state->Tempo);
  const f32 sincelead = position - state->LeadInTime;
  // At tempo 120 a beat is 0.5 s and a measure 2 s. With a lead-in of 2 s and position 3.55,
  // sincelead is 1.55: 0.05 past a beat, so OnBeat may change, but 1.55 into the measure, so
  // OnMeasure waits for position 4. The window is three steps wide, so that a check made once a
  // step can land in it.
  switch (state->TransitionRule) {
    case kMTR_OnBeat: return std::fmod(sincelead, beat) < kBeatWindow;
    case kMTR_OnMeasure: return std::fmod(sincelead, 4.0f * beat) < kBeatWindow;
    default: return true;
  }
}

}  // namespace

void SetCurrentMusic(bool ambient, RsRef<MusicSet> set, bool immediate) {
  MusicPlayback& music = Music();
  music.ambient = ambient;
  if (set.IsValid() == music.currentSet.IsValid() && (!set.IsValid() || set.Handle() == music.currentSet.Handle()))
    return;
  StopMusic(immediate);
  // GotoMusicState does nothing for the current state's name, so without this clearing a change
  // from one set's "Normal" to another's would start no music.
  music.currentState = Name();
  music.requestedState = Name();
  music.currentSet = set;
  music.stateTimer = 0.0f;
  GotoMusicState(Name::Intern("Normal", kNAME_Copy), false);
}

bool GotoMusicState(const Name& state, bool force) {
  MusicPlayback& music = Music();
  if (state == music.currentState) return true;
  MusicSet* set = CurrentSet();
  if (set == nullptr) return true;
  if (FindMusicState(*set, state) == nullptr) return false;
  // Adding a step to FLT_MAX leaves it unchanged, so the least time stays passed until the change
  // resets the clock. Lead-in and beat still count.
  if (force) music.timeSinceChange = FLT_MAX;
  music.requestedState = state;
  return true;
}

bool IsMusicAmbient() { return Music().ambient; }

bool IsMusicPlaying() { return SoundInstance::Resolve(Music().handle) != nullptr; }

void UpdateMusic() {
  MusicPlayback& music = Music();
  music.timeSinceChange += kMusicStep;
  music.stateTimer -= kMusicStep;
  MusicSet* set = CurrentSet();
  if (!IsMusicPlaying() && music.stateTimer <= 0.0f) {
    const MusicState* current = set != nullptr ? FindMusicState(*set, music.currentState) : nullptr;
    if (current != nullptr && current->Loops) {
      EnterCurrentState();
    } else if (set != nullptr && music.requestedState.IsEmpty() && set->SequenceMusicStates) {
      const Name next = NextStateInTable(*set, music.currentState);
      // Written directly, not through GotoMusicState, which would drop the request when a table of
      // one state leads back to itself.
      if (!next.IsEmpty()) music.requestedState = next;
    }
  }
  if (music.requestedState.IsEmpty()) return;
  if (set != nullptr && !ChangeDue(*set, FindMusicState(*set, music.currentState))) return;
  music.currentState = music.requestedState;
  music.requestedState = Name();
  music.timeSinceChange = 0.0f;
  EnterCurrentState();
}

const MusicState* GetCurrentMusicState() {
  const MusicSet* set = CurrentSet();
  return set != nullptr ? FindMusicState(*set, Music().currentState) : nullptr;
}

const MusicPlayback& GetMusicPlayback() { return Music(); }

void ResetMusicService() { Music() = MusicPlayback{}; }
