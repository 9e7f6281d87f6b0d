// PerlinNoise: one-dimensional gradient noise built on the engine's Random.
//
// A noise object owns its generator and two tables built from a start value:
// 256 gradients in [-1, 1) and a shuffle of 0..255, each followed by a copy
// of its first 258 entries; then 256 unit gradients in two dimensions
// (cos and sin of angles the generator draws after the shuffle) for the
// two-dimensional form. Equal start values give equal tables and so equal
// noise, which keeps the noise reproducible when owners seed it from their
// world's generator.
//
// Ownership: the gradient block (514 floats, 16-aligned) is allocated under
// the memory tag the owner passes and freed by the destructor. Not copyable.
// Threads: a noise object belongs to one owner; nothing is locked.
// Failures: when the gradient block cannot be allocated the out-of-memory
// handler runs and the object stays without gradients; Noise1 then returns 0.
#pragma once

#include "core/random/random.h"
#include "core/types.h"

class PerlinNoise {
public:
  enum { kTableSize = 514, kDefaultStartValue = 12345 };

  explicit PerlinNoise(u32 memTag);
  ~PerlinNoise();
  PerlinNoise(const PerlinNoise&) = delete;
  PerlinNoise& operator=(const PerlinNoise&) = delete;

  // Rebuilds both tables from the start value.
  void Init(s32 startValue);

  // Defined for x > -4096; 0 at every integer x, continuous across them.
  f32 Noise1(f32 x) const;

  bool IsInitialised() const { return m_initialised; }
  s32 GetStartValue() const { return m_startValue; }
  const s32* GetPermutation() const { return m_permutation; }
  // Null when the block could not be allocated.
  const f32* GetGradients() const { return m_gradients; }
  // 256 pairs (x, y) of unit length.
  const f32* GetGradients2() const { return m_gradients2; }

private:
  Random m_random;
  s32 m_startValue;
  s32 m_permutation[kTableSize];
  f32* m_gradients;
  f32 m_gradients2[512] = {};
  bool m_initialised;
};

// The process-wide noise generators, built at static initialisation with
// memory tags 43 "Attribute" (0, the attribute modifiers' flicker) and 10
// "Graphics" (1).
PerlinNoise& GlobalPerlinNoise(int which);
