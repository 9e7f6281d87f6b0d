// FrontEnd: the title and main-menu screen. One movie,
// "UI/Flash/FrontEnd/FrontEnd", plays the title, the menu and the new-game
// and continue choices by its own script and talks to the game through the
// script table "frontend"; it can open the help overlay (the pause movie
// at its "help" label) and the credits over itself. Its update runs every
// frame: while no game world runs it keeps the movie up, once one runs it
// unloads its movies; in both it hands the pad focus between the modal
// message box and the in-game screens.
//
// What it needs of the game (worlds, sessions, profiles, saves, game
// starts, controllers, music, quitting) comes through FrontEndHost, which
// the application installs; the default answers "nothing there".
//
// Ownership: one front end from the application's start-up to its
// shutdown (Create, Destroy; Get is null outside). The movies belong to the
// movie manager once added; the front end keeps their slots.
// Threads: main thread only; movie label changes and sets take the Flash
// lock. Failures: a movie that cannot be loaded or added stays null, with
// one WARN, and the next update tries again.
#pragma once

#include <cstdint>

#include "core/containers/rs_ref.h"
#include "core/types.h"

class FlashMovie;
struct DUIMovie;
struct lua_State;

class FrontEndHost {
public:
  virtual ~FrontEndHost() = default;
  // The simulation manager has made its worlds.
  virtual bool IsGameWorldRunning() { return false; }
  virtual bool HasLocalPlayer() { return false; }
  // The local player index is set (a controller is assigned).
  virtual bool IsLocalPlayerIndexSet() { return false; }
  virtual bool HasProfile() { return false; }
  // The in-game screens of the current rules: the first existing screen
  // movie that takes the pad (pause, stamp shop, notebook, character
  // select, sell screen) and whether they hold the focus.
  virtual FlashMovie* GetIngameFocusMovie() { return nullptr; }
  virtual bool IsIngameGUIFocused() { return true; }
  virtual void SetIngameGUIFocused(bool focused) { (void)focused; }
  // SessionManager::InitProfile and the application's content set-up.
  virtual void InitProfile(s32 controller) { (void)controller; }
  virtual void SetUpDownloadableContent() {}
  virtual bool IsDownloadableContentLoaded() { return false; }
  virtual void SetWorldRendering(bool on) { (void)on; }
  // With a session table: its sessions' network time-out set to the
  // configured seconds × 1000 ms and time-out tracking on.
  virtual void EnableSessionTimeouts() {}
  // The session manager's return-to-title code, cleared when non-zero.
  virtual s32 TakeReturnToTitleCode() { return 0; }
  virtual void StartGame(bool continueGame, bool dlc) { (void)continueGame, (void)dlc; }
  virtual bool HasSaveSlot(s32 slot, bool dlc) { return (void)slot, (void)dlc, false; }
  // Controller records whose Start or A button or left mouse button is
  // down, in order, each made the owner of the primary controller; the
  // last one's index, or -1.
  virtual s32 AssignControllerWithStartOrA() { return -1; }
  // The install progress: true once finished.
  virtual bool PollInstall(u64* bytesDone, u64* bytesTotal);
  virtual void GotoMusicState(const char* state, bool force);
  // Destroys the current rules, stops every sound, makes no music set
  // current and asks the application to quit.
  virtual void ExitGame() {}
  virtual void Sleep(u32 ms);
};

// Null restores the default.
void SetFrontEndHost(FrontEndHost* host);
FrontEndHost& GetFrontEndHost();

// The process-wide values the "frontend" table reads and writes; the
// application reads them for its game starts and save-file names.
struct FrontEndValues {
  bool playerCharacterIsVessa = true;
  bool skipToMenu = false;
  bool skipToCredits = false;
  s32 currentSaveSlot = 0;
  bool dlcCampaign = false;
};
FrontEndValues& GetFrontEndValues();

class FrontEnd {
public:
  static constexpr const char* kMovie = "UI/Flash/FrontEnd/FrontEnd";
  static constexpr const char* kHelpMovie = "UI/Flash/Pause/Pause";
  static constexpr const char* kCreditsMovie = "UI/Flash/Credits/Credits";
  static constexpr s32 kMovieDepth = 0;
  static constexpr s32 kOverlayDepth = 32768;
  static constexpr u32 kIdleSleepMs = 5;

  // Makes the front end and registers "frontend" in `scriptState` (the
  // stack left as it was). Null when one exists.
  static FrontEnd* Create(lua_State* scriptState);
  static FrontEnd* Get();
  static void Destroy();

  FrontEnd() = default;
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  void PreloadMovie();
  void Update();
  void Unload();

  // The message box answer of AttemptStartNewGame's confirmation.
  static void OnConfirmNewGame(s32 result, uintptr_t userData);

  FlashMovie* preloadedMovie = nullptr;
  FlashMovie* frontEndMovie = nullptr;
  FlashMovie* helpMovie = nullptr;
  FlashMovie* creditsMovie = nullptr;
  s32 pendingProfileIndex = -1;
  s32 shownMessageBoxTicket = -1;
  bool showOptions = false;
  bool showCredits = false;
  bool restartRequested = false;
  RsRef<DUIMovie> deferredLoadingScreen;

private:
  void ResetToTitle();
  void UpdateFocus();
  void ShowFrontEndMovie();
  void UpdateHelp();
  void UpdateCredits();
  static void OnMovieDestroyed(void* context, FlashMovie* movie);
  bool m_listening = false;
};

// The "frontend" functions of the front end, appended once.
void RegisterFrontEndScriptFunctions();
// Sends a movie to a label and lets it play (under the Flash lock); false
// for a null movie or an unknown label.
bool SendMovieToLabel(FlashMovie* movie, const char* label, bool play);
