// What the application installs into the foundation at the start of its
// initialisation: the out-of-memory handler (the game's does nothing) and
// the log's message-box hook, either the windowed one, which asks through
// ShowMessageBox while holding the graphics device's hand-off lock, or, for
// a console program, one that prints the question to standard error.
//
// Threads: install from the main thread before other engine threads run;
// the hooks themselves may be called from any thread.
// Texts are UTF-8 and are always printed as text, never used as a format.
#pragma once

// The game's out-of-memory handler: nothing.
void AppOutOfMemory();

// Prints "CONSOLE APP MSG BOX: %s: %s" (caption, text) to standard error and
// answers 0.
int ConsoleMessageBoxHook(void* owner, const char* text, const char* caption, int type);

// Takes the device hand-off lock (once the graphics layer has installed
// one) around ShowMessageBox.
int WindowMessageBoxHook(void* owner, const char* text, const char* caption, int type);

// Shows a question: types 3, 5, 7, 17, 19, 21 and 23 have an OK and a Cancel
// button, every other type OK only. Answers 16 for Cancel, Abort, Ignore or
// No and 1 for anything else.
int ShowMessageBox(const char* text, const char* caption, int type);

// The graphics layer's device hand-off lock, taken around a shown message
// box; none until it installs one (either may be null).
typedef void (*MessageBoxLockFn)();
void SetMessageBoxDeviceLock(MessageBoxLockFn lock, MessageBoxLockFn unlock);

// Installs AppOutOfMemory and the message-box hook for a console or a
// windowed program.
void InstallAppFoundationHooks(bool consoleApp);
