// Data the game cannot be played without that did not load: the level, its
// tiles, the Base pack's core resources. The one who finds it calls
// ReportUnplayableData: one ERROR line "start-up: <what> could not be
// loaded", the frame loop ends after the frame it is in, and the program's
// run counts as failed (KWApp::Run answers false, exit code 1), as a
// start-up that stops does.
//
// Lifetime: one process-wide flag, clear at start; ClearUnplayableData (a
// new run, or a test) clears it and frees the frame loop it stopped. Any
// thread may report; the frame loop and Run read it on the main thread.
#pragma once

void ReportUnplayableData(const char* what);
bool IsDataUnplayable();
void ClearUnplayableData();
