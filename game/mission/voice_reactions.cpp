#include "game/mission/voice_reactions.h"

#include "core/containers/hash_table.h"

namespace {

// Kept for the life of the program: never destroyed, so no reaction Name
// is released after the Name table has gone at exit.
HashTable<Name, f32>& ReactionTimes() {
  static HashTable<Name, f32>* times = new HashTable<Name, f32>();
  return *times;
}

}  // namespace

void SetVoiceReactionTime(const Name& reaction, f32 time) {
  if (reaction.IsEmpty()) return;
  ReactionTimes().Set(reaction, time);
}

bool FindVoiceReactionTime(const Name& reaction, f32* time) {
  const f32* found = ReactionTimes().Find(reaction);
  if (found == nullptr) return false;
  if (time != nullptr) *time = *found;
  return true;
}

u32 GetVoiceReactionCount() { return ReactionTimes().Count(); }

void ClearVoiceReactionTimes() { ReactionTimes().Clear(); }
