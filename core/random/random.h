// Random: the engine's Mersenne Twister.
//
// Every simulation world owns one and draws from it alone, so a world's
// sequence depends only on its start value and the draws made from it; the
// simulation's determinism rests on that. Three global generators serve
// everything that need not be reproducible (the second is the fallback of
// components without a world and of the script functions).
//
// The initialisation (multiplier 69069, no additive term) and the draw order
// (a word is handed out before the state is regenerated, so the first 624
// draws are the tempered start words) are this engine's own and fix every
// random sequence of the game: never "correct" them to the textbook form.
//
// A generator is a plain value: no allocation, no lock. Each belongs to one
// owner and one thread at a time.
#pragma once

#include "core/types.h"

class Random {
public:
  enum { kStateSize = 624 };

  // Start value 1 (the state every generator is put in at start-up).
  constexpr Random() : m_state{}, m_index(0), m_startValue(0) { InitDefault(); }

  constexpr void InitDefault() { Init(1); }
  // A start value of 0 is replaced by 1.
  constexpr void Init(u32 startValue) {
    if (startValue == 0) startValue = 1;
    m_state[0] = startValue;
    for (int i = 1; i < kStateSize; ++i) m_state[i] = m_state[i - 1] * 69069u;
    m_startValue = startValue;
    m_index = 0;
  }
  u32 Next();

  // The callers' float shorthands: the product is formed in extended
  // precision and then rounded to single precision once.
  f32 NextUnit() { return ToUnit(Next()); }
  f32 NextSignedUnit() { return ToSignedUnit(Next()); }
  // Uniform in [min, max): min + (max - min) * u, one draw.
  f32 NextInRange(f32 min, f32 max) { return min + (max - min) * NextUnit(); }
  // 1 to n, the scripts' form; n = 0 stands for 0x7FFFFFFE.
  u32 NextInt1ToN(u32 n) {
    if (n == 0) n = 0x7FFFFFFEu;
    return Next() % n + 1;
  }

  static f32 ToUnit(u32 u) { return (f32)((long double)u * kUnitScale); }
  static f32 ToSignedUnit(u32 u) { return (f32)((long double)u * (2.0L * kUnitScale) - 1.0L); }

  u32 GetStartValue() const { return m_startValue; }
  u32 GetIndex() const { return m_index; }
  const u32* GetState() const { return m_state; }

  // 2^-32 in single precision.
  static constexpr f32 kUnitScale = 1.0f / 4294967296.0f;

private:
  void Regenerate();

  u32 m_state[kStateSize];
  u32 m_index;
  u32 m_startValue;
};

// The three process-wide generators, in their default state from static
// initialisation on. Used from the main thread.
Random& GlobalRandom(int which);
