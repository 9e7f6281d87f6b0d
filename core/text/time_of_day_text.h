// The text form of TimeOfDay: "%u:%u:%f" (hours, minutes, seconds with six
// decimals), written as one text value and read back by splitting it at
// ":". Hours and minutes are read with the C unsigned conversion of automatic
// base (so a hand-written "08" reads as 0, as it always has), seconds with
// the engine's decimal parser; missing parts count as 0 and the result is
// normalised by TimeOfDay::Set.
//
// Threads and failures: those of the streams used; a malformed text gives
// whatever parts could be read, normalised.
#pragma once

#include "core/time/timer.h"

class InputDataStream;
class OutputDataStream;

// TimeOfDay::Read: reads one text value from the stream.
TimeOfDay ReadTimeOfDay(InputDataStream& stream);
// Writes the value as one text, "6:30:15.250000" for 6 h 30 min 15.25 s.
void WriteTimeOfDay(OutputDataStream& stream, const TimeOfDay& value);
// The text form alone, into `text` (at least 64 bytes); returns its length.
u32 FormatTimeOfDay(const TimeOfDay& value, char* text, u32 size);
