// The game's command-line switches.
//
// The command line is one text: the program name and its arguments joined
// by blanks (at most 1024 characters are looked at). Tokens are split at
// blanks; the first is the program name. Matches ignore case and later
// switches win:
//   "-width" N, "-height" N   requested back-buffer size; N must be a
//                             decimal number from 320 (a width) or 180 (a
//                             height) to 16384, otherwise the switch is
//                             ignored (as is a missing N)
//   "-fullscreen" / "-window" display flag 0x4 set / cleared
//   "-syncframerate" / "-novsync"  display flag 0x1 set / cleared
//   "-ssaa2x", "-ssaa4x"      display flags 0x80, 0x100
// Other tokens are ignored.
// Threads: any. Failures: none; a bad or missing value is skipped with one
// warning on the log's "Game" channel, which names the switch and the value.
#pragma once

#include "core/types.h"

class String;

enum : u32 {
  kCOMMANDLINE_MaxChars = 1024,
  kCOMMANDLINE_MinWidth = 320,
  // The 16:9 height of the least width.
  kCOMMANDLINE_MinHeight = 180,
  kCOMMANDLINE_MaxSize = 16384,
};

// argv joined by single blanks into `out` (argc 0 gives "").
void JoinCommandLine(int argc, char** argv, String& out);

// Applies the switches of `commandLine` (null reads as "") to the values.
void ApplyCommandLine(const char* commandLine, s32* width, s32* height, u32* displayFlags);

// True and the value when `token` is a whole decimal number (an optional
// sign and digits only) within [lo, hi].
bool ParseSizeArgument(const char* token, s32 lo, s32 hi, s32* value);

// A program's own count switch, `name` N (case ignored, later ones win):
// N is a whole number from 0 to 4294967295 (leading blanks and a '+' are
// allowed). Each switch whose value is missing or is not such a number is
// ignored with a warning. The value token is not taken away from the other
// switches. True when `value` was set.
bool ApplyCountSwitch(int argc, char** argv, const char* name, u32* value);

// A switch a program takes beside the engine's own (above).
struct CommandSwitch {
  const char* name;
  // The token after it is its value.
  bool takesValue;
};

// Warns once, on the "Game" channel, for each argument that is neither one
// of the engine's switches, nor one of the program's `extra`, nor the token
// after a switch that takes a value: "\"<argument>\" ignored: not a switch of
// this program (its switches: -width N, ..., <extra>)", the list naming the
// engine's switches and then `extra`, " N" after those that take a value.
// Nothing else changes. The number of warnings.
u32 WarnUnknownSwitches(int argc, char** argv, const CommandSwitch* extra, u32 extraCount);
