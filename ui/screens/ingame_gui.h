// IngameGUI: the in-game screens of a running game (stamp shop, character
// select, pause, notebook, sell screen, credits, cutscene pause), one open
// at a time. Callers set requestedState and call ApplyState; ApplyState
// moves the pad focus off the open screen, closes it, opens the requested
// one, gives the focus back, and pauses or resumes the game session when
// "a pausing screen is open" changed (clearing both draw channels then).
//
// Open steps run only while the game world exists; a screen whose movie
// cannot be loaded leaves the state changed, without a pause, and logs one
// error. Close steps destroy the movie at once and hold the cutscene pad
// for 30 updates, so that the button that closed the screen does not also
// skip a cutscene.
//
// What the screens need from the game (the session's pause, the cutscene
// pad, the local HUD, the campaign, sounds) comes through IngameGUIHooks,
// which the game installs; the default does nothing.
//
// Threads: main thread.
#pragma once

#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class FlashMovie;

enum IngameGUIState : s32 {
  kIngameGUIState_Hidden = 0,
  kIngameGUIState_StampShop = 1,
  kIngameGUIState_CharSelect = 2,
  kIngameGUIState_Pause = 3,
  kIngameGUIState_Notebook = 4,
  kIngameGUIState_SellScreen = 5,
  kIngameGUIState_Credits = 6,
  kIngameGUIState_CutscenePause = 7,
};
KW_TYPE_NAME(IngameGUIState, "IngameGUIState");

class IngameGUIHooks {
public:
  virtual ~IngameGUIHooks() = default;
  // The current rules run the downloadable campaign (the "_DLC" movies).
  virtual bool IsDLCGame() { return false; }
  virtual void PauseGame() {}
  virtual void ResumeGame() {}
  // Raises the cutscene manager's input delay to at least `updates`.
  virtual void HoldCutsceneInput(s32 updates) { (void)updates; }
  // LVHUD::Hide and LVHUD::Show on the local player's HUD.
  virtual void HideHUD() {}
  virtual void ShowHUD() {}
  // A 2D sound event, default mute group, not persistent.
  virtual void PlaySound(const char* cue) { (void)cue; }
};

// Null restores the default (nothing).
void SetIngameGUIHooks(IngameGUIHooks* hooks);
IngameGUIHooks& GetIngameGUIHooks();

// Registers the IngameGUIState names and the three screen messages (again
// is harmless).
void RegisterIngameGUITypes();

class IngameGUI {
public:
  static constexpr s32 kStateHidden = kIngameGUIState_Hidden;
  static constexpr s32 kStatePause = kIngameGUIState_Pause;
  static constexpr s32 kStateNotebook = kIngameGUIState_Notebook;
  static constexpr s32 kStateCutscenePause = kIngameGUIState_CutscenePause;
  static constexpr s32 kDepth = 65278;
  static constexpr s32 kCharacterSelectDepth = 65277;
  static constexpr s32 kCloseInputDelay = 30;

  IngameGUI() = default;
  ~IngameGUI();
  IngameGUI(const IngameGUI&) = delete;
  IngameGUI& operator=(const IngameGUI&) = delete;

  s32 lastTarget = 0;
  s32 state = 0;
  s32 requestedState = 0;
  FlashMovie* stampShopMovie = nullptr;
  FlashMovie* notebookMovie = nullptr;
  FlashMovie* pauseMovie = nullptr;
  FlashMovie* cutscenePauseMovie = nullptr;
  FlashMovie* characterSelectMovie = nullptr;
  FlashMovie* sellScreenMovie = nullptr;
  FlashMovie* creditsMovie = nullptr;
  String sellScreenLabel;
  bool wantsPause = false;
  // 0 until the first change.
  s32 previousState = 0;
  bool appliedPause = false;
  bool hasFocus = true;

  s32 GetShownState() const { return state; }
  void ApplyState();
  // Back to hidden (unless the movie manager is advancing) and every
  // screen movie let go of.
  void Unload();

  // The first existing screen movie that takes the pad focus (pause, stamp
  // shop, notebook, character select, sell screen), or null.
  FlashMovie* GetFocusMovie() const;

  void OpenStampShop();
  void CloseStampShop();
  void OpenCharacterSelect();
  void CloseCharacterSelect();
  void OpenPause();
  void ClosePause();
  void OpenNotebook();
  void CloseNotebook();
  void OpenSellScreen();
  void CloseSellScreen();
  void OpenCredits();
  void CloseCredits();
  void OpenCutscenePause();
  void CloseCutscenePause();

private:
  void Open(s32 which);
  void Close(s32 which);
  bool OpenMovie(FlashMovie*& slot, const char* name, s32 depth, bool transparent);
  bool CloseMovie(FlashMovie*& slot);
  static void OnMovieDestroyed(void* context, FlashMovie* movie);
  bool m_listening = false;
};

// The movie manager is advancing (or holds requests): in-game state
// requests wait for the application's next update.
bool IsIngameGUIRequestDeferred();
