// SampleTour: the run command's sample round, as the application sees it.
//
// The application makes one tour, calls it at its fixed points (see
// game/tour/tour_step.h) and deletes it with itself. The tour owns its
// steps, made in the order of the list in game/tour/tour.cpp, and calls
// each point on every step in that order.
//
// Threads: main thread.
#pragma once

#include <cstdio>

class TourStep;
class WispApp;

class SampleTour {
public:
  SampleTour(WispApp& app, std::FILE* out);
  ~SampleTour();
  SampleTour(const SampleTour&) = delete;
  SampleTour& operator=(const SampleTour&) = delete;

  void RegisterTypes();
  void ResourcesReady();
  void BeforeGame();
  void GameStarted();
  void Started();
  void Frame();
  void Finishing();
  void Ended();

  unsigned GetStepCount() const { return m_count; }
  const TourStep* GetStep(unsigned i) const { return i < m_count ? m_steps[i] : nullptr; }


private:
  template <typename Point>
  void Each(Point point);

  WispApp& m_app;
  std::FILE* m_out;
  static constexpr unsigned kMaxSteps = 48;
  TourStep* m_steps[kMaxSteps] = {};
  unsigned m_count = 0;
};
