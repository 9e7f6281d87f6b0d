/*
 * Plays sound cues, switches music sets and ducks category volumes for a cutscene. Start begins
 * the effect and the destructor decides what ends with the command, so a command's lifetime
 * matters as much as its start. A cue can be opened early by Preload, which parks it paused in
 * m_preloaded; Start then unpauses it and moves the handle to m_playing. Sound instances are kept
 * as pool handles and resolved at each use, because an instance may be gone by then.
 */
#include "cutscene/cutscene_sound_commands.h"

#include <cstring>

#include "audio/category_volume.h"
#include "audio/music_service.h"
#include "audio/music_set.h"
#include "audio/sound_instance.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "object/values/sound_cue.h"

namespace {

// Frames of the 30 Hz step.
constexpr f32 kCategoryFrameSeconds = 0.033333335f;

// Null without helpers or without a current cutscene, so callers test the result.
Cutscene* CurrentSoundPlay() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
}

// Sounds of a play are paused and muted with its world.
s32 CutsceneSoundPauseGroup() {
  const Cutscene* play = CurrentSoundPlay();
  return play != nullptr ? s32(play->worldIndex) : -1;
}

// While its data loads, the audio update keeps a held instance alive
// instead of recycling it.
void HoldSound(SoundInstance* instance) {
  if (instance != nullptr) instance->flags |= SoundInstance::kUnloadOnSilence;
}

}  // namespace

// ---- CcPlaySound --------------------------------------------------------------------------------

void CcPlaySound::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlaySound;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, CueName), "CueName"),
                           "SoundCue:Name", "The name of the sound cue to be played.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StopAtEnd), "StopAtEnd"),
                           "Boolean:bool", "Stop this sound if the cutscene is skipped or over.");
  Attribute* position = AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position");
  DescribeCommandAttribute(position, "Vector3:vec3", "The position the cue is played at.");
  if (position != nullptr) position->Flags &= ~u32(kATTR_Flag2);
}

// A case-sensitive match anywhere in the name: "A/Cutscenes/B" passes, "cutscenes/B" does not.
// Only cues that pass are preloaded and held.
bool CcPlaySound::IsCutsceneSound(const char* cueName) {
  return cueName != nullptr && std::strstr(cueName, "Cutscenes/") != nullptr;
}

// The two sound handles are not copied, so deleting a copy cannot stop a sound that belongs to the
// command it was made from.
CcPlaySound::CcPlaySound(const CcPlaySound& other)
    : CutsceneCommandClass(other), CueName(other.CueName), StopAtEnd(other.StopAtEnd), Position(other.Position) {}

CcPlaySound::~CcPlaySound() {
  // A cue preloaded for a command that never started is never heard.
  if (SoundInstance* preloaded = SoundInstance::Resolve(m_preloaded)) SoundInstance::Stop(preloaded, true);
  m_preloaded = PoolHandle{};
  if (!started) return;
  SoundInstance* playing = SoundInstance::Resolve(m_playing);
  if (playing == nullptr) return;
  // A skip stops the cue even when StopAtEnd is false.
  if (StopAtEnd || skipping) {
    // Not at once: the event may fade out as authored.
    SoundInstance::Stop(playing, false);
    return;
  }
  // The play's sound group stays loaded until the cue has ended.
  Cutscene* play = CurrentSoundPlay();
  if (play != nullptr && !play->SoundGroup.IsEmpty()) play->sounds.PushBack(m_playing);
}

// True means there is nothing left to wait for, false means ask again. The blocking flag only
// lifts the lead-time test; the call itself does not wait for the data, so a caller that wants the
// cue ready has to repeat it until it answers true.
bool CcPlaySound::Preload(f32 timeUntilStart, bool blocking) {
  SoundCue cue;
  cue.Name = CueName;
  // A cue that does not resolve counts as ready, since waiting would not help it.
  if (!SoundCue::Resolve(cue)) return true;
  if (timeUntilStart >= kPreloadLeadTime && !blocking) return false;
  // Other cues are not opened early; Start plays them directly.
  if (!IsCutsceneSound(CueName.Text())) return true;
  SoundInstance* instance = SoundInstance::Resolve(m_preloaded);
  // Repeated calls find the instance opened by the first one, so the cue is not opened twice while
  // it loads.
  if (instance == nullptr) {
    PlaySoundEvent(cue, m_preloaded, CutsceneSoundPauseGroup());
    instance = SoundInstance::Resolve(m_preloaded);
    // No instance was made, so this too counts as ready; Start will find no preloaded sound and
    // play the cue in the ordinary way.
    if (instance == nullptr) return true;
    HoldSound(instance);
    // Kept silent until Start lifts the pause.
    SoundInstance::SetPaused(instance, true);
  }
  return !SoundInstance::IsOpening(instance);
}

void CcPlaySound::Start() {
  SoundInstance* preloaded = SoundInstance::Resolve(m_preloaded);
  // While skipping, nothing is played, and a cue opened by Preload is stopped instead of unpaused.
  if (skipping) {
    if (preloaded != nullptr) SoundInstance::Stop(preloaded, false);
    return;
  }
  if (preloaded != nullptr) {
    SoundInstance::SetPaused(preloaded, false);
    // The handle is moved, not shared: left in m_preloaded, it would make the destructor cut the
    // sound off at once, even with StopAtEnd false.
    m_playing = m_preloaded;
    m_preloaded = PoolHandle{};
    return;
  }
  SoundCue cue;
  cue.Name = CueName;
  PlaySoundEvent(cue, m_playing, CutsceneSoundPauseGroup());
  if (IsCutsceneSound(CueName.Text())) HoldSound(SoundInstance::Resolve(m_playing));
}

// ---- CcPlayMusic --------------------------------------------------------------------------------

void CcPlayMusic::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlayMusic;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, MusicState), "MusicState"),
                           "String:Name", "The name of the sound cue to be played.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Skippable), "Skippable"),
                           "Boolean:bool", "If true, this music will not be started if the cutscene is skipped.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StopAtEnd), "StopAtEnd"),
                           "Boolean:bool", "Stop this sound if the cutscene is skipped or over.");
  if (Attribute* set = AddReferenceAttribute<RsRef<::MusicSet>>(list, KW_ATTRIBUTE_OFFSET(C, MusicSet), "MusicSet"))
    set->AppendTypeHint("MusicFilename:RsRef<MusicSet>");
}

CcPlayMusic::CcPlayMusic(const CcPlayMusic& other)
    : CutsceneCommandClass(other),
      MusicState(other.MusicState),
      Skippable(other.Skippable),
      StopAtEnd(other.StopAtEnd),
      MusicSet(other.MusicSet) {}

// With both Skippable and StopAtEnd false, the music plays on after the cutscene. Otherwise it is
// cleared by setting an empty set.
CcPlayMusic::~CcPlayMusic() {
  // Music another command or a script has put on since is left alone.
  if (started && (Skippable || StopAtEnd) && GetMusicPlayback().currentSet == MusicSet)
    SetCurrentMusic(false, RsRef<::MusicSet>(), false);
}

void CcPlayMusic::Start() {
  // Music that is not Skippable is started even during a skip, so it is in place once the cutscene
  // is over.
  if (Skippable && skipping) return;
  // The same set again still starts over.
  SetCurrentMusic(false, RsRef<::MusicSet>(), false);
  SetCurrentMusic(false, MusicSet, false);
  // The state is requested after the set has been made current; with an empty name no state is
  // requested.
  if (!MusicState.IsEmpty()) GotoMusicState(MusicState, false);
}

// ---- CcSetCategoryVolume ------------------------------------------------------------------------

void CcSetCategoryVolume::OwnAttributes(Array<Attribute*>& list) {
  using C = CcSetCategoryVolume;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Category), "Category"),
                           "String:Name", "The name of the sound category to be modified.");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Volume), "Volume"),
                           "Numeric:float", "The new volume of the category.");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration"),
                           "Numeric:float:-1.0f",
                           "The duration of the volume change, in frames. -1 means until the end of the cutscene.");
}

CcSetCategoryVolume::CcSetCategoryVolume(const CcSetCategoryVolume& other)
    : CutsceneCommandClass(other), Category(other.Category), Volume(other.Volume), Duration(other.Duration) {}

// The ducking id is filled in by Start, so it is released only if the command started.
CcSetCategoryVolume::~CcSetCategoryVolume() {
  if (started) ReleaseDucking(m_duckingId);
}

// Converts frames of the 30 Hz step to seconds: 45 frames give about 1.5. Zero and every negative
// value give -1, the value for no time limit, and the ducking then lasts until the destructor
// releases it.
f32 CcSetCategoryVolume::DurationSeconds(f32 frames) { return frames > 0.0f ? frames * kCategoryFrameSeconds : -1.0f; }

void CcSetCategoryVolume::Start() {
  // Category and Volume are passed by address as arrays of one element, hence the count of 1.
  DuckCategories(m_duckingId, &Category, &Volume, 1, DurationSeconds(Duration));
}
