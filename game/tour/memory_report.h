// The program's memory report: the memory tags' counts at the start of the
// run compared with those at its end.
#pragma once

#include <cstdio>

#include "core/memory/memory.h"

// Prints "Lanternvale: memory tags back at their start values", or one
// line for each tag whose count or bytes differ from `start`; true when
// all are back.
bool ReportTagStatistics(const MemTagSnapshot& start, std::FILE* out);
