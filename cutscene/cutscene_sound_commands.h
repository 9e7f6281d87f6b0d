// The cutscene's sound and music commands:
//   CcPlaySound          plays a cue as a 2D sound in the play's world. A
//                        cue whose name contains "Cutscenes/" (a cutscene
//                        sound) is started paused up to 3 s before the
//                        command starts, held while its data loads, and
//                        resumed on time; other cues start at their time.
//                        A skipped cutscene plays none and stops what it
//                        had preloaded. At the end a playing cue is stopped
//                        with StopAtEnd (or after a skip); otherwise, when
//                        the play names a sound group, it goes on the
//                        play's sound list so that the group stays loaded
//                        until the cue ends. Position is kept for authors
//                        and not used;
//   CcPlayMusic          stops the music, makes its set current (state
//                        "Normal") and asks for MusicState when one is
//                        named; a Skippable one does nothing while skipped.
//                        With Skippable or StopAtEnd the music is cleared
//                        at the end, unless its set has been replaced;
//   CcSetCategoryVolume  ducks one category to Volume for Duration frames
//                        (of 1/30 s), or until the end when Duration is 0
//                        or less; the entry is released at the end.
// All three are instant: the timeline never waits for a sound.
//
// Threads: main thread. Failures: a cue that does not resolve, audio off
// or a full pool start nothing and report nothing; a preloaded sound that
// vanished before the start is started afresh.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"

class MusicSet;

class CcPlaySound : public CutsceneCommandClass<CcPlaySound, kCC_PlaySound> {
public:
  // Seconds before its start from which a cutscene sound is started paused.
  static constexpr f32 kPreloadLeadTime = 3.0f;

  static void OwnAttributes(Array<Attribute*>& list);
  // Whether a cue name names a cutscene sound: it contains "Cutscenes/"
  // (case matters); false for null.
  static bool IsCutsceneSound(const char* cueName);

  CcPlaySound() = default;
  // Copies the attributes; the copy holds no sound.
  CcPlaySound(const CcPlaySound& other);
  ~CcPlaySound() override;

  bool Preload(f32 timeUntilStart, bool blocking) override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  const PoolHandle& GetPreloadedSound() const { return m_preloaded; }
  const PoolHandle& GetPlayingSound() const { return m_playing; }

  Name CueName;
  bool StopAtEnd = false;
  vec3 Position{0.0f, 0.0f, 0.0f};

private:
  PoolHandle m_preloaded;
  PoolHandle m_playing;
};

class CcPlayMusic : public CutsceneCommandClass<CcPlayMusic, kCC_PlayMusic> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcPlayMusic() = default;
  CcPlayMusic(const CcPlayMusic& other);
  ~CcPlayMusic() override;

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name MusicState;
  bool Skippable = false;
  bool StopAtEnd = false;
  RsRef<::MusicSet> MusicSet;
};

class CcSetCategoryVolume : public CutsceneCommandClass<CcSetCategoryVolume, kCC_SetCategoryVolume> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcSetCategoryVolume() = default;
  // Copies the attributes; the copy has no ducking entry.
  CcSetCategoryVolume(const CcSetCategoryVolume& other);
  ~CcSetCategoryVolume() override;

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  // Duration in seconds as Start hands it on: frames / 30, or -1 (until
  // released) for 0 or less.
  static f32 DurationSeconds(f32 frames);
  s32 GetDuckingId() const { return m_duckingId; }

  Name Category;
  f32 Volume = 1.0f;
  f32 Duration = -1.0f;

private:
  s32 m_duckingId = -1;
};
