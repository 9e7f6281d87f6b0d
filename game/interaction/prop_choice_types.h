// Start-up registration of the breakable props, loose candy and the
// player-character choice (their type records and messages, so that
// entities built from prototypes find them). Each call after the first
// does nothing.
//
// Threads: the main thread at start-up. Failures: none.
#pragma once

void RegisterPropAndChoiceTypes();
