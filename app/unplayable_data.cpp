#include "app/unplayable_data.h"

#include <atomic>

#include "app/application.h"
#include "core/log/log.h"

namespace {

std::atomic<bool> g_unplayable{false};

}  // namespace

void ReportUnplayableData(const char* what) {
  Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: %s could not be loaded", what != nullptr ? what : "the game's data");
  g_unplayable.store(true);
  SetAppRunFlag(false);
}

bool IsDataUnplayable() { return g_unplayable.load(); }

void ClearUnplayableData() {
  // The report stopped the frame loop: a new run (or a test) that clears
  // it starts with the loop free to run again.
  if (g_unplayable.exchange(false)) SetAppRunFlag(true);
}
