/*
 * Keeps the registered card sets in a shared array whose slot numbers form their handles, and runs
 * a queue of timed cards. Show appends a copy of a card and marks the movie open; Update counts
 * down the front card and closes the movie once the queue is empty.
 */
#include "ui/tutorial_cards.h"

namespace {

Array<TutorialCardSet*>& RegisteredSets() {
  static Array<TutorialCardSet*> sets;
  return sets;
}

// Handles look like resource handles: (index << 4) | 1, -16 for none.
s32 HandleOf(u32 index) { return s32((index << 4) | 1u); }

}  // namespace

TutorialCard* TutorialCardSet::FindCard(const Name& name) {
  for (TutorialCard& card : m_cards)
    if (card.name == name) return &card;
  return nullptr;
}

TutorialCardSet* TutorialCardSet::Get(s32 handle) {
  // Handle 33 is odd and names slot 2; -16 is even and stops here.
  if ((handle & 1) == 0) return nullptr;
  const u32 index = u32(handle) >> 4;
  Array<TutorialCardSet*>& sets = RegisteredSets();
  return index < sets.Count() ? sets[index] : nullptr;
}

s32 TutorialCardSet::Register(TutorialCardSet* set) {
  Array<TutorialCardSet*>& sets = RegisteredSets();
  // The whole array is searched for the set before a free slot is taken, so registering twice
  // gives the same handle.
  for (u32 i = 0; i < sets.Count(); ++i)
    if (sets[i] == set) return HandleOf(i);
  for (u32 i = 0; i < sets.Count(); ++i) {
    if (sets[i] != nullptr) continue;
    sets[i] = set;
    return HandleOf(i);
  }
  sets.PushBack(set);
  return HandleOf(sets.Count() - 1);
}

void TutorialCardSet::Unregister(TutorialCardSet* set) {
  Array<TutorialCardSet*>& sets = RegisteredSets();
  for (TutorialCardSet*& entry : sets)
    if (entry == set) entry = nullptr;
  bool empty = true;
  for (TutorialCardSet* entry : sets) empty = empty && entry == nullptr;
  if (empty) sets.Free();
}

TutorialCardPresenter::~TutorialCardPresenter() { CloseMovie(); }

void TutorialCardPresenter::CloseMovie() {
  if (!m_movieOpen) return;
  m_movieOpen = false;
  ++m_moviesClosed;
}

void TutorialCardPresenter::Show(const TutorialCard& card) {
  TutorialCardEntry entry;
  entry.card = card;
  entry.timeLeft = card.displayTime;
  m_queue.PushBack(entry);
  m_movieOpen = true;
}

void TutorialCardPresenter::Update(f32 dt) {
  if (m_queue.Count() == 0) return;
  // Only the front card ages, and time left over is not passed on: with 0.2 left and a dt of 0.5,
  // the next card still starts with its full time.
  m_queue[0].timeLeft -= dt;
  if (m_queue[0].timeLeft > 0.0f) return;
  m_queue.RemoveAt(0);
  if (m_queue.Count() == 0) CloseMovie();
}
