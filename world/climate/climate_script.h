// The "game" script functions of the climate: the clock (SetTimeOfDay,
// GetTimeOfDay, PauseTimeOfDay, IsTimeOfDayPaused, SetTimeOfDayScale), the
// climate layers (SetDefaultClimate, PushClimate, SetOverrideClimate,
// ForceWeather) and the audio environment (SetAudioEnvironment,
// EnableAmbient). Each works on the global climate manager and does
// nothing without one.
//
// Arguments: numbers are the Lua number value (numeric texts convert,
// anything else is 0) truncated towards zero through 64 bits and wrapped to
// 32; enum constants arrive as light userdata holding their value. Climate
// and audio-environment names are a text or {"Resource", name}; an absent,
// nil or unknown name means none. PushClimate keeps one pushed layer for
// all scripts: a new push replaces it, a push of none removes it.
//
// Threads: the main thread (script calls). Failures: a call with a wrong
// argument count does nothing and returns nothing; no call raises a script
// error.
#pragma once

// Appends the eleven functions to the "game" table in the order above; a
// second call does nothing. Call it before the script state opens "game".
void RegisterClimateScriptFunctions();
