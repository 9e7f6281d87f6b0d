// Tutorial cards: the short help screens the game shows the player.
//
// TutorialCardSet: the cards of a game, looked up by name. A set is named
// by a handle (the rules keep one, -16 for none); TutorialCardSet::Get
// resolves it. Card sets are not read from resources yet: a set is entered
// with Register, which gives its handle, and taken out with Unregister.
//
// TutorialCardPresenter: shows the cards. Cards wait in its queue, each for
// its display time; Update counts the queue down. While a card is on screen
// its movie is open; the presenter closes it when it is destroyed. When the
// shown card paused the game, the owner resumes the game before deleting
// the presenter (PausedGame tells it).
//
// Ownership: whoever registers a set keeps it and unregisters it before
// deleting it; the rules own their presenter. Threads: main thread.
// Failures: look-ups answer null; an invalid handle resolves to nothing.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"

class TutorialCard {
public:
  Name name;
  // Seconds the card stays up; whether showing it pauses the game.
  f32 displayTime = 0.0f;
  bool pausesGame = false;
};

// A queued card and the seconds it has left on screen.
struct TutorialCardEntry {
  TutorialCard card;
  f32 timeLeft = 0.0f;
};

template <>
struct IsRelocatable<TutorialCard> : std::true_type {};
template <>
struct IsRelocatable<TutorialCardEntry> : std::true_type {};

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

class TutorialCardPresenter {
public:
  TutorialCardPresenter() = default;
  // Closes the shown card's movie.
  ~TutorialCardPresenter();
  TutorialCardPresenter(const TutorialCardPresenter&) = delete;
  TutorialCardPresenter& operator=(const TutorialCardPresenter&) = delete;

  // Queues a card; the first card of an empty queue is shown at once.
  void Show(const TutorialCard& card);
  // Counts the shown card's time down; a card whose time ran out leaves
  // and the next one is shown.
  void Update(f32 dt);

  // The card on screen, or null.
  const TutorialCard* GetShownCard() const { return m_queue.Count() > 0 ? &m_queue[0].card : nullptr; }
  u32 GetQueueCount() const { return m_queue.Count(); }
  // The card on screen paused the game.
  bool PausedGame() const { return m_queue.Count() > 0 && m_queue[0].card.pausesGame; }
  bool IsMovieOpen() const { return m_movieOpen; }
  // Movies closed by this presenter so far.
  u32 GetMoviesClosed() const { return m_moviesClosed; }

private:
  void CloseMovie();

  Array<TutorialCardEntry> m_queue;
  bool m_movieOpen = false;
  u32 m_moviesClosed = 0;
};
