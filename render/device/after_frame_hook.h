// The after-frame hook: an optional process-wide function called between
// ending and presenting a frame drawn outside the scene graph (the loading
// screens' frames). Null: none.
// Threads: set on the main thread at start-up or shutdown; read by the
// thread that draws such a frame.
#pragma once

using AfterFrameHook = void (*)();

void SetAfterFrameHook(AfterFrameHook hook);
AfterFrameHook GetAfterFrameHook();
