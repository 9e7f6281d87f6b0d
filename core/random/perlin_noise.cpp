#include "core/random/perlin_noise.h"

#include <cmath>

#include "core/memory/memory.h"

PerlinNoise::PerlinNoise(u32 memTag)
    : m_startValue(kDefaultStartValue), m_permutation{}, m_gradients(nullptr), m_initialised(false) {
  m_random.InitDefault();
  m_gradients = static_cast<f32*>(MemAlloc(kTableSize * sizeof(f32), 16, memTag));
  if (!m_gradients) CallOutOfMemoryHandler();
  Init(kDefaultStartValue);
}

PerlinNoise::~PerlinNoise() {
  if (m_gradients) MemFree(m_gradients);
}

void PerlinNoise::Init(s32 startValue) {
  m_random.Init((u32)startValue);
  m_startValue = startValue;

  // The 256 gradient draws come first even without a block, so the
  // permutation is the same either way.
  for (int i = 0; i < 256; ++i) {
    f32 g = Random::ToSignedUnit(m_random.Next());
    if (m_gradients) m_gradients[i] = g;
  }
  if (m_gradients)
    for (int i = 0; i < 258; ++i) m_gradients[256 + i] = m_gradients[i];

  for (int i = 0; i < 256; ++i) m_permutation[i] = i;
  // j ranges over all 256 places, not only 0..k: the engine's shuffle.
  for (int k = 255; k >= 1; --k) {
    int j = (int)(m_random.Next() & 0xFFu);
    s32 t = m_permutation[k];
    m_permutation[k] = m_permutation[j];
    m_permutation[j] = t;
  }
  for (int i = 0; i < 258; ++i) m_permutation[256 + i] = m_permutation[i];
  // Drawn last, so that the one-dimensional tables stay what they were.
  for (int i = 0; i < 256; ++i) {
    const f32 angle = Random::ToUnit(m_random.Next()) * 6.28318530718f;
    m_gradients2[2 * i] = std::cos(angle);
    m_gradients2[2 * i + 1] = std::sin(angle);
  }
  m_initialised = true;
}

f32 PerlinNoise::Noise1(f32 x) const {
  if (!m_gradients) return 0.0f;
  f32 b = x + 4096.0f;
  int c = (int)b;
  f32 f = b - (f32)c;
  f32 s = (3.0f - 2.0f * f) * (f * f);
  f32 g0 = m_gradients[m_permutation[c & 255]];
  f32 g1 = m_gradients[m_permutation[(c + 1) & 255]];
  return (f - 1.0f) * g1 * s + f * g0 * (1.0f - s);
}

PerlinNoise& GlobalPerlinNoise(int which) {
  // Built on first use, so that static initialisers elsewhere can use them
  // whatever the link order; destroyed at exit, freeing their tables.
  static PerlinNoise s_attribute(kMEMTAG_Attribute);
  static PerlinNoise s_graphics(kMEMTAG_Graphics);
  return which == 0 ? s_attribute : s_graphics;
}
