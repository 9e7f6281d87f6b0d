// The quit request: SIGINT and SIGTERM ask the program to end. During the
// frame loop the window's close does that; during start-up nothing reads
// the window, so start-up's long steps look at this request instead (the
// configuration and boot scripts through a Lua count hook, see
// app/script/app_config.h) and stop there with an error.
//
// Lifetime: one process-wide flag, clear at start; once set it stays set
// until ClearQuitRequest (a new run, or a test).
// Threads: RequestQuit may be called from a signal handler (a lock-free
// atomic store, nothing else); any thread may read the flag.
#pragma once

void RequestQuit();
bool IsQuitRequested();
void ClearQuitRequest();

// The one ERROR line of a start-up the request ended: "start-up: interrupted".
void LogStartupInterrupted();
