// The interaction components' way to drop the frame being built (so that
// the frame of a cutscene switch is not drawn): the application installs
// its frame skip at start-up; without one the call does nothing.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

using InteractionFrameSkipHook = void (*)();

void SetInteractionFrameSkipHook(InteractionFrameSkipHook hook);
// Calls the installed hook, if any.
void SkipInteractionFrame();
// How many times SkipInteractionFrame was called (for tests).
unsigned GetInteractionFrameSkipCount();
