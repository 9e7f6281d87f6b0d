// The display side of the "app" script namespace: full-screen fades,
// display gamma, render toggles, video modes and the quality options of
// the player's options record.
//
// The option functions act on the profile's record (GetProfileOptions);
// without one they do nothing and answer nothing. Setters store the
// argument truncated towards zero; getters answer the stored value as an
// integer. Renderer and device state is reached through the scene graph
// and graphics manager, and skipped when they do not exist.
//
// Threads: main thread. Failures: none raised; wrong argument counts give
// no results.
#pragma once

// Fills the "app" table's display entries (once per process).
void RegisterDisplayScriptBindings();

// FadeToBlack tells the game application to stop its music following the
// fade; the game installs what that does with its context (null: nothing).
using DisplayFadeHook = void (*)(void* context);
void SetDisplayFadeToBlackHook(DisplayFadeHook hook, void* context);
