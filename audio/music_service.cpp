#include "audio/music_service.h"

#include <string>
#include <vector>

#include "object/values/sound_cue.h"

namespace {

struct MusicServiceState {
  std::vector<std::string> sets;
  MusicState music;
};

MusicServiceState& Music() {
  static MusicServiceState state;
  return state;
}

// Handles take the resource handle form: row << 4 | 1.
s32 MusicSetHandle(size_t row) { return s32(row << 4) | 1; }

}  // namespace

s32 AddMusicSet(const char* name) {
  const s32 existing = FindMusicSet(name);
  if (existing != kNoMusicSet || name == nullptr || *name == '\0') return existing;
  Music().sets.emplace_back(name);
  return MusicSetHandle(Music().sets.size() - 1);
}

s32 FindMusicSet(const char* name) {
  if (name == nullptr) return kNoMusicSet;
  const std::vector<std::string>& sets = Music().sets;
  for (size_t i = 0; i < sets.size(); ++i)
    if (sets[i] == name) return MusicSetHandle(i);
  return kNoMusicSet;
}

void SetCurrentMusic(bool ambient, s32 musicSet, bool immediate) {
  MusicState& music = Music().music;
  GetAudioSettings().ambientMusic = ambient;
  if (musicSet == music.currentSet) return;
  if (SoundInstance* playing = SoundInstance::Resolve(music.instance)) {
    music.lastStopImmediate = immediate;
    SoundInstance::Stop(playing, immediate);
  }
  music.instance = PoolHandle{};
  music.stateName = Name();
  music.pendingStateName = Name();
  music.pendingForce = false;
  music.currentSet = musicSet;
  if ((u32(musicSet) & 1) == 0) return;
  SoundCue cue;
  cue.Name = Name::Intern("music", kNAME_Copy);
  PlaySoundEvent(cue, music.instance);
  GotoMusicState(Name::Intern("Normal", kNAME_Copy), false);
}

void GotoMusicState(const Name& state, bool force) {
  MusicState& music = Music().music;
  music.pendingStateName = state;
  music.pendingForce = force;
}

const MusicState& GetMusicState() { return Music().music; }

void UpdateMusic(f32) {
  MusicState& music = Music().music;
  if (music.pendingStateName.IsEmpty()) return;
  music.stateName = music.pendingStateName;
  music.pendingStateName = Name();
  music.pendingForce = false;
}

bool IsMusicPlaying() {
  const MusicState& music = Music().music;
  const SoundInstance* playing = SoundInstance::Resolve(music.instance);
  return (playing != nullptr && playing->HasHandle()) || !music.pendingStateName.IsEmpty();
}

void ResetMusicService() {
  Music().sets.clear();
  Music().music = MusicState{};
}
