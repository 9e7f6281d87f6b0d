// The big-endian output switch: while it is on, managers that write binary
// resources write every value (version words and tags included) byte-
// swapped, for a big-endian target. This platform's loaders never read
// that form. Off by default.
//
// Threads: set it before writing starts; writers only read it.
#pragma once

bool Rs_IsBigEndianOutput();
void Rs_SetBigEndianOutput(bool on);
