// The cutscene's screen and interface commands:
//   CcPlayFlashMovie    lays a Flash movie over the cutscene (advanced by
//                       the interface's every-frame pass, taking no input,
//                       see-through unless Transparent is false) until the
//                       timeline is torn down; a skipped cutscene shows
//                       none;
//   CcShowTutorialCard  shows a tutorial card, which pauses the game and
//                       with it the cutscene, and holds back the skip and
//                       pause buttons for 30 ticks; while the cutscene is
//                       skipped the card waits as the service's pending
//                       card (a later one replaces it), which the manager
//                       shows once the skip has run;
//   CcToggleHUD         hides the local player's HUD (one unit of its
//                       counted hide) until the timeline is torn down,
//                       whatever ShowHUD says;
//   CcPlayVideo         names a video; no video is played, but a named one
//                       without SkipCutscenesOnCancel holds back the skip
//                       and pause buttons for 30 ticks.
// All four are instant: the timeline never waits for a movie, a card or
// the HUD.
//
// Threads: main thread. Failures: a movie that does not load, a card the
// card set lacks and a missing HUD show nothing and report nothing (the
// card still holds the buttons back).
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"

class FlashMovie;
struct DUIMovie;

// Ticks the skip and pause buttons rest after a card or a video.
constexpr s32 kCutsceneInterfaceInputHold = 30;

class CcPlayVideo : public CutsceneCommandClass<CcPlayVideo, kCC_PlayVideo> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcPlayVideo() = default;
  CcPlayVideo(const CcPlayVideo& other);

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name VideoFile;
  bool AllowPause = true;
  bool AllowCancel = true;
  bool SkipCutscenesOnCancel = false;
};

class CcToggleHUD : public CutsceneCommandClass<CcToggleHUD, kCC_ToggleHUD> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcToggleHUD() = default;
  // Copies the attributes; the copy has hidden nothing.
  CcToggleHUD(const CcToggleHUD& other);
  ~CcToggleHUD() override;

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  bool ShowHUD = false;
  bool RestoreOnCleanUp = false;
  // Start raised the HUD's hide count.
  bool hid = false;
};

class CcShowTutorialCard : public CutsceneCommandClass<CcShowTutorialCard, kCC_ShowTutorialCard> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcShowTutorialCard() = default;
  CcShowTutorialCard(const CcShowTutorialCard& other) : CutsceneCommandClass(other), CardName(other.CardName) {}

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name CardName;
};

class CcPlayFlashMovie : public CutsceneCommandClass<CcPlayFlashMovie, kCC_PlayFlashMovie> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcPlayFlashMovie() = default;
  // Copies the attributes and the takes-input flag; the copy has no movie.
  CcPlayFlashMovie(const CcPlayFlashMovie& other);
  // Takes the movie off the movie manager and destroys it.
  ~CcPlayFlashMovie() override;

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  ::FlashMovie* GetMovie() const { return m_movie; }

  RsRef<DUIMovie> FlashMovie;
  bool Transparent = true;

private:
  // Handed to the movie; nothing sets it.
  bool m_takesInput = false;
  ::FlashMovie* m_movie = nullptr;
};
