// Session ids: the 64-bit id a host draws for a new session description.
//
// Threads: main thread. Failures: none.
#pragma once

#include "core/types.h"

// A fresh id: a generator started from the low 32 bits of the processor's
// time-stamp counter gives two draws, the first the high half.
u64 GenerateSessionId();
// The same from a given counter value (tests fix it).
u64 GenerateSessionIdFrom(u32 timeStampLow);
