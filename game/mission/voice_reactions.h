// The reaction times of CoVoice: a process-wide table, keyed by the
// reaction's Name, of the time each voice reaction last played. The voice
// component reads it for a reaction's cool-down and writes it when the
// reaction plays; the campaign rules empty it when a game starts, so no
// cool-down carries over from the previous level.
//
// Ownership: the table owns its entries (the Name keys hold references).
// Lifetime: the whole program. Threads: main thread only.
// Failures: none; a reaction that never played has no time.
#pragma once

#include "core/text/name.h"
#include "core/types.h"

// Records that the reaction played at `time` (seconds of game time).
void SetVoiceReactionTime(const Name& reaction, f32 time);
// True, with the time it last played, when the reaction has played.
bool FindVoiceReactionTime(const Name& reaction, f32* time);
u32 GetVoiceReactionCount();
void ClearVoiceReactionTimes();
