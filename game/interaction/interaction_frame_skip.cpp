/*
 * Counts each request to skip a frame, then passes it to the installed hook; the count rises even
 * without a hook, and installing null turns the hook off.
 */
#include "game/interaction/interaction_frame_skip.h"

namespace interaction_frame_skip_detail {
InteractionFrameSkipHook g_hook = nullptr;
unsigned g_count = 0;
}  // namespace interaction_frame_skip_detail

void SetInteractionFrameSkipHook(InteractionFrameSkipHook hook) { interaction_frame_skip_detail::g_hook = hook; }

void SkipInteractionFrame() {
  ++interaction_frame_skip_detail::g_count;
  if (interaction_frame_skip_detail::g_hook != nullptr) interaction_frame_skip_detail::g_hook();
}

unsigned GetInteractionFrameSkipCount() { return interaction_frame_skip_detail::g_count; }
