// Voice waves made by hand: silent waves of given lengths, for given line
// codes, in a wave bank of their own kept in the kit's memory, entered in
// the wave table as a voice project's wave lists would enter them. For
// tests and benchmarks that play voice lines without voice data; the game
// fills the table from its voice banks' lists (audio/wave_cache.h).
//
// Threads: main thread. Failures: false with audio off or when the kit
// refuses the bank; the table is unchanged then.
#pragma once

#include "core/text/line_code.h"
#include "core/types.h"

struct HandMadeWave {
  LineCode line;
  f32 seconds = 1.0f;
};

// Each call makes a bank of its own; a line given again takes its new
// length.
bool LoadHandMadeVoiceWaves(const HandMadeWave* waves, u32 count);
inline bool LoadHandMadeVoiceWave(LineCode line, f32 seconds) {
  const HandMadeWave wave{line, seconds};
  return LoadHandMadeVoiceWaves(&wave, 1);
}
