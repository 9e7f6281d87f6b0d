#include "core/random/random.h"

void Random::Regenerate() {
  static const u32 kMatrix = 0x9908B0DFu;
  int k = 0;
  for (; k < kStateSize - 1; ++k) {
    u32 v = (m_state[k] & 0x80000000u) | (m_state[k + 1] & 0x7FFFFFFFu);
    int far = k < kStateSize - 397 ? k + 397 : k - (kStateSize - 397);
    m_state[k] = m_state[far] ^ (v >> 1) ^ ((v & 1u) ? kMatrix : 0u);
  }
  u32 v = (m_state[kStateSize - 1] & 0x80000000u) | (m_state[0] & 0x7FFFFFFFu);
  m_state[kStateSize - 1] = m_state[396] ^ (v >> 1) ^ ((v & 1u) ? kMatrix : 0u);
}

u32 Random::Next() {
  u32 y = m_state[m_index];
  if (++m_index >= (u32)kStateSize) {
    Regenerate();
    m_index = 0;
  }
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

namespace {
// In the state of Init(1) from program load on, so static initialisers of
// other files may draw from them whatever the link order.
constinit Random g_globalRandom[3];
}  // namespace

Random& GlobalRandom(int which) { return g_globalRandom[which]; }
