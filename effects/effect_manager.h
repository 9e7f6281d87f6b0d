// EffectManager: the global owner of the running visual effects.
//
// No effect plays yet; the manager is only made and destroyed.
//
// Lifetime: one global manager (memory tag Effect), made by
// CreateEffectManager during start-up and destroyed by
// DestroyEffectManager at shutdown; EffectManager::Get() is null outside.
// Threads: main thread. Failures: creating a second manager gives null.
#pragma once

#include <cstddef>

class EffectManager {
public:
  static EffectManager* Get();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  int m_running = 0;
};

EffectManager* CreateEffectManager();
void DestroyEffectManager();
