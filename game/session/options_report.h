// What the program tells about the player's options file at start-up and
// at exit: where the options came from, and whether the options saved at
// exit read back the same from "options.sav".
//
// Threads: main thread. Failures: reported in the printed line.
#pragma once

#include <cstdio>

class GameProfile;

// "options: read from options.sav" or "options: defaults (...)".
void PrintOptionsSource(GameProfile& profile, std::FILE* out);
// Saves the current options through the queue, writes the queue out, reads
// the file back into a fresh record and prints whether it matched. True
// when it did.
bool SaveOptionsAndCheckRoundTrip(GameProfile& profile, std::FILE* out);
