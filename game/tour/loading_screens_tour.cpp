// The loading screens: at exit (the application has stopped the monitor's
// thread before the finishing steps, so the figures are final) one line
// says how many frames the "Loading Monitor Thread" drew and at what rate,
// and how often the saving indicator ran. The rate follows the wall clock,
// so the line goes to the log, which the paced runs do not compare.
#include "core/log/log.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "ui/screens/loading_monitor.h"

namespace {

class LoadingScreensTourStep : public TourStep {
public:
  const char* GetName() const override { return "loading screens"; }

  void OnFinishing(TourContext&) override {
    const LoadingMonitor* monitor = LoadingMonitor::Get();
    if (monitor == nullptr) return;
    char summary[160];
    FormatLoadingMonitorSummary(*monitor, summary, sizeof summary);
    Log::Print(kLOGCHAN_2, kLOG_Info, "%s", summary);
  }
};

}  // namespace

TourStep* MakeLoadingScreensTourStep() { return new LoadingScreensTourStep; }
