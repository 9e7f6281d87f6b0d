// ClimateManager: the global weather and time-of-day state.
//
// Nothing changes the climate yet; the manager is only made and released.
//
// Lifetime: Init creates the global manager (memory tag Terrain) when none
// exists; Shutdown releases it. Get() is null outside.
// Threads: main thread.
#pragma once

#include <cstddef>

class ClimateManager {
public:
  static void Init();
  static void Shutdown();
  static ClimateManager* Get();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  float m_timeOfDay = 0.0f;
};
