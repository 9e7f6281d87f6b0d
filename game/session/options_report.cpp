/*
 * Prints where the player's options came from and tests that saving them loses nothing. The test
 * runs in a fixed order: save, flush, load into a new record, compare. Both functions treat a null
 * save queue as storage being off.
 */
#include "game/session/options_report.h"

#include <cstring>

#include "app/input/game_options.h"
#include "core/text/string.h"
#include "game/session/game_profile.h"
#include "game/session/save_queue.h"

void PrintOptionsSource(GameProfile& profile, std::FILE* out) {
  if (profile.GetSaveQueue() == nullptr)
    std::fprintf(out, "options: defaults (profile storage is off)\n");
  else if (profile.OptionsCameFromFile())
    std::fprintf(out, "options: read from options.sav in the user folder\n");
  else
    std::fprintf(out, "options: defaults (no usable options.sav in the user folder)\n");
  std::fflush(out);
}

bool SaveOptionsAndCheckRoundTrip(GameProfile& profile, std::FILE* out) {
  SaveQueue* queue = profile.GetSaveQueue();
  if (queue == nullptr) {
    std::fprintf(out, "options: not saved (profile storage is off)\n");
    std::fflush(out);
    return false;
  }
  profile.SaveOptions();
  // Writes the queued save out before the status is taken and the file is read back.
  queue->Flush();
  const u32 status = queue->GetStatus();
  GameOptions fresh;
  const bool read = queue->LoadOptions(&fresh);
  // Both records are turned into text by the same builder, so the comparison covers what the file
  // format keeps.
  const String saved = SaveQueue::BuildOptionsText(profile.GetAppliedOptions());
  const String back = SaveQueue::BuildOptionsText(fresh);
  // All three must hold; a failed write counts as a mismatch even if an older file reads back
  // equal.
  const bool matched = read && status == 0 && std::strcmp(saved.CStr(), back.CStr()) == 0;
  std::fprintf(out, "options: saved to options.sav (status %u); read back into a fresh record: %s\n", status,
               matched ? "round trip matched" : (read ? "round trip DIFFERS" : "could not be read"));
  std::fflush(out);
  return matched;
}
