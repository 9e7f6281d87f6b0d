// Lockstep: every 30th game-world tick, at its start, the tick and the
// checksum the sync manager computes then; a match and its replays print
// the same lines.
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "net/lockstep/input_gateway.h"

namespace {

void PrintChecksumTick(u32 tick, u32 checksum, void* out) {
  std::fprintf(static_cast<std::FILE*>(out), "checksum frame %u: 0x%08x\n", tick, checksum);
  std::fflush(static_cast<std::FILE*>(out));
}

class LockstepTourStep : public TourStep {
public:
  const char* GetName() const override { return "lockstep"; }
  void OnResourcesReady(TourContext& context) override {
    InputGateway::SetChecksumTickObserver(&PrintChecksumTick, context.out);
  }
  void OnEnded(TourContext&) override { InputGateway::SetChecksumTickObserver(nullptr, nullptr); }
  ~LockstepTourStep() override { InputGateway::SetChecksumTickObserver(nullptr, nullptr); }
};

}  // namespace

TourStep* MakeLockstepTourStep() { return new LockstepTourStep; }
