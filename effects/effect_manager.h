// EffectManager: the global owner of the running visual effects.
//
// No effect plays yet; the manager is made and destroyed, and remembers
// the last effect it was asked to play (and how many) so that callers can
// be checked until effects play.
//
// Lifetime: one global manager (memory tag Effect), made by
// CreateEffectManager during start-up and destroyed by
// DestroyEffectManager at shutdown; EffectManager::Get() is null outside.
// Threads: main thread. Failures: creating a second manager gives null.
#pragma once

#include <cstddef>

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class Entity;

// The arguments of one PlayEffect call.
struct PlayedEffect {
  s32 effect;  // resource handle
  vec3 position;
  f32 scale;
  quat rotation;
  s32 worldId;
  Entity* owner;
  s32 attachment;
  f32 rate;
  u32 flags;
};

class EffectManager {
public:
  static EffectManager* Get();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  void RecordPlay(const PlayedEffect& call) {
    m_lastPlayed = call;
    ++m_playCount;
  }
  // The last call; meaningful once GetPlayCount() is above 0.
  const PlayedEffect& GetLastPlayed() const { return m_lastPlayed; }
  u32 GetPlayCount() const { return m_playCount; }

private:
  int m_running = 0;
  PlayedEffect m_lastPlayed{};
  u32 m_playCount = 0;
};

EffectManager* CreateEffectManager();
void DestroyEffectManager();
