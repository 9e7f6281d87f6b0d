// Tutorial cards: short full-screen explanations over a paused game.
//
// TutorialCard: one card: its name, the Flash template it is drawn with
// (the movie "UI/Flash/TC_<template>/TC_<template>"), its title line code,
// its text line codes and the cue it plays when it opens.
//
// TutorialCardSet: the cards of a game, looked up by name; the set owns
// its cards. A set is named by a handle (the rules keep one, -16 for
// none); TutorialCardSet::Get resolves it. A set is entered with Register,
// which gives its handle, and taken out with Unregister.
//
// TutorialCardManager: shows one card at a time. Show loads the card's
// movie over everything (depth 65278, taking input), fills its title and
// lines, plays its cue, pauses the game through its host and raises the
// local HUD's hold count; Hide takes the card down and gives back what
// Show took; UnPause lets the game run on under the card. The pause and
// the HUD hold are given back only by the manager that took them, once.
//
// Ownership: whoever registers a set keeps it and unregisters it before
// deleting it; the rules own their manager, whose destructor hides the
// card. Threads: main thread.
// Failures: look-ups answer null; Show answers false for a disabled
// manager, an unknown card or a movie that does not load.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/values/sound_cue.h"

class FlashMovie;

class TutorialCard {
public:
  TutorialCard();

  Name CardName;
  Name TutorialCardTemplate;
  LineCode NameLineCode;
  Array<LineCode> InfoLineCodes;
  SoundCue CardSoundCue;
};

template <>
struct IsRelocatable<TutorialCard> : std::true_type {};

class TutorialCardSet {
public:
  // The card of that name, or null.
  TutorialCard* FindCard(const Name& name);
  void AddCard(const TutorialCard& card) { m_cards.PushBack(card); }
  u32 GetCardCount() const { return m_cards.Count(); }

  // The set of a handle; null for -16 and handles no set has.
  static TutorialCardSet* Get(s32 handle);
  // A valid handle (odd, like a resource handle) for the set.
  static s32 Register(TutorialCardSet* set);
  static void Unregister(TutorialCardSet* set);

private:
  Array<TutorialCard> m_cards;
};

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
