// TutorialCardManager: shows one tutorial card (ui/screens/tutorial_card_set.h)
// at a time. Show loads the card's movie over everything (depth 65278,
// taking input), fills its title and lines, plays its cue, pauses the game
// through its host and raises the local HUD's hold count; Hide takes the
// card down and gives back what Show took; UnPause lets the game run on
// under the card. The pause and the HUD hold are given back only by the
// manager that took them, once.
//
// Ownership: the rules own their manager, whose destructor hides the card;
// the cards belong to their set. Threads: main thread.
// Failures: Show answers false for a disabled manager, an unknown card or
// a movie that does not load.
#pragma once

class FlashMovie;
class Name;
struct TutorialCard;

// What the manager needs from the game: the card of a name and the
// session's pause.
struct TutorialCardHost {
  TutorialCard* (*findCard)(void* context, const Name& name) = nullptr;
  void (*pauseGame)(void* context) = nullptr;
  void (*resumeGame)(void* context) = nullptr;
  bool (*isMultiplayer)(void* context) = nullptr;
  void* context = nullptr;
};

class TutorialCardManager {
public:
  explicit TutorialCardManager(const TutorialCardHost& host = TutorialCardHost());
  // Hides the card.
  ~TutorialCardManager();
  TutorialCardManager(const TutorialCardManager&) = delete;
  TutorialCardManager& operator=(const TutorialCardManager&) = delete;

  bool Show(const Name& name);
  void Hide();
  void UnPause();

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }
  FlashMovie* GetCardMovie() const { return m_cardMovie; }
  bool PausedGame() const { return m_pausedGame; }
  bool HoldsHUD() const { return m_holdsHUD; }

  // The current game's manager, installed by the game for the "game"
  // script functions; null: they do nothing.
  static void SetCurrent(TutorialCardManager* (*find)());
  static TutorialCardManager* GetCurrent();

private:
  void ResumeUnlessMultiplayer();
  void ReleaseHUD();

  TutorialCardHost m_host;
  FlashMovie* m_cardMovie = nullptr;
  bool m_enabled = true;
  bool m_pausedGame = false;
  // This manager raised the local HUD's hold count and owes it one.
  bool m_holdsHUD = false;
};

// ShowTutorialCard, HideTutorialCard, TutorialCardUnPause and
// EnableTutorialCards in the "game" table (once).
void RegisterTutorialCardScriptFunctions();
