/*
 * Holds one process-wide function pointer in an atomic; the release store pairs with the acquire
 * load, so what the setting thread wrote before installing a hook is visible to the thread that
 * reads it.
 */
#include "render/device/after_frame_hook.h"

#include <atomic>

namespace {
std::atomic<AfterFrameHook> g_afterFrameHook{nullptr};
}

void SetAfterFrameHook(AfterFrameHook hook) { g_afterFrameHook.store(hook, std::memory_order_release); }

AfterFrameHook GetAfterFrameHook() { return g_afterFrameHook.load(std::memory_order_acquire); }
