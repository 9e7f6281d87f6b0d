/*
 * Keeps the quit request in one lock-free atomic flag.
 */
#include "app/quit_request.h"

#include <atomic>

#include "core/log/log.h"

namespace {

std::atomic<bool> g_quitRequested{false};
// A lock could deadlock when the handler interrupts its holder.
static_assert(std::atomic<bool>::is_always_lock_free, "the quit request is set from signal handlers");

}  // namespace

// Relaxed order suffices because the flag publishes no other data.
void RequestQuit() { g_quitRequested.store(true, std::memory_order_relaxed); }

bool IsQuitRequested() { return g_quitRequested.load(std::memory_order_relaxed); }

void ClearQuitRequest() { g_quitRequested.store(false, std::memory_order_relaxed); }

void LogStartupInterrupted() { Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: interrupted"); }
