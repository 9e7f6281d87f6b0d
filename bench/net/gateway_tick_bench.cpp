// One lockstep gateway tick (every human column hands in its heartbeat,
// HasRow, TakeRow, each heartbeat unpacked onto a controller state) against
// the same pushes and pops on a std::deque of 11-byte arrays, in the same
// binary. The goal: the gateway within 3x of the deque, with 1 and 4 human
// columns; main prints the ratios, and that of the transport round trip
// (transport_round_trip_bench.cpp).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/input/controller_state.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"

namespace {

void BM_GatewayTick(benchmark::State& state) {
  const s32 humans = s32(state.range(0));
  RegisterNetMessageTypes();
  SessionManager* manager = new SessionManager;
  // Without a local controller no slot is the local one and the session
  // never becomes current.
  manager->SetLocalController(0);
  manager->CreateGame(kHT_None, false);
  for (int i = 0; i < 2; ++i) manager->Update(0.0f);
  GameSession* session = manager->GetCurrentSession();
  if (session == nullptr) {
    state.SkipWithError("no session");
    delete manager;
    return;
  }
  // Slot 0 becomes human through the local player's info, as a lobby does.
  NetMsgPlayerInfo info(true);
  manager->SendToCurrentSession(info);
  manager->Update(0.0f);
  for (s32 slot = 1; slot < humans; ++slot) session->GetSetup()->SetSlotType(slot, kST_Human);
  session->StartGateway();
  manager->Update(0.0f);
  InputGateway* gateway = session->GetInputGateway();
  if (gateway == nullptr || gateway->GetHumanPlayerCount() != humans) {
    // Otherwise the other columns' heartbeats are dropped with a warning
    // and the tick measures the log.
    state.SkipWithError("wrong number of human columns");
    delete manager;
    NetMessageFactory::DestroyRegistry();
    return;
  }
  for (s32 column = 1; column < humans; ++column) gateway->SetColumnDelay(column, 0);
  InputRow row(kMEMTAG_Container);
  ControllerState pad;
  std::memset(&pad, 0, sizeof(pad));
  u32 checksum = 0;
  for (auto _ : state) {
    for (s32 column = 0; column < humans; ++column) {
      InputMessage_Heartbeat* heartbeat = gateway->NewHeartbeat();
      heartbeat->packedState[0] = u8(column);
      if (column == gateway->GetLocalColumn())
        gateway->SendLocalInput(heartbeat);
      else
        gateway->AddMessageAt(column, heartbeat);
    }
    if (!gateway->HasRow()) {
      state.SkipWithError("no row");
      break;
    }
    gateway->TakeRow(row);
    for (InputMessage* entry : row) {
      UnpackHeartbeat(pad, static_cast<InputMessage_Heartbeat*>(entry)->packedState);
      checksum += u8(pad.sticks[0][0]);
    }
  }
  benchmark::DoNotOptimize(checksum);
  delete manager;
  NetMessageFactory::DestroyRegistry();
}
BENCHMARK(BM_GatewayTick)->Arg(1)->Arg(4);

void BM_DequeTick(benchmark::State& state) {
  const s32 humans = s32(state.range(0));
  std::deque<std::array<u8, InputMessage_Heartbeat::kPayloadSize>> queue;
  ControllerState pad;
  std::memset(&pad, 0, sizeof(pad));
  u32 checksum = 0;
  for (auto _ : state) {
    for (s32 column = 0; column < humans; ++column) {
      std::array<u8, InputMessage_Heartbeat::kPayloadSize> payload = {};
      payload[0] = u8(column);
      queue.push_back(payload);
    }
    if (queue.empty()) {
      state.SkipWithError("empty");
      break;
    }
    for (s32 column = 0; column < humans; ++column) {
      UnpackHeartbeat(pad, queue.front().data());
      checksum += u8(pad.sticks[0][0]);
      queue.pop_front();
    }
  }
  benchmark::DoNotOptimize(checksum);
}
BENCHMARK(BM_DequeTick)->Arg(1)->Arg(4);

class GatewayRatioReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> nsPerTick;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      nsPerTick[run.run_name.str()] = run.GetAdjustedRealTime() *
                                      benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                      benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GatewayRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ngateway tick / deque tick (goal <= 3):\n");
  for (const char* columns : {"1", "4"}) {
    const std::string ours = std::string("BM_GatewayTick/") + columns;
    const std::string theirs = std::string("BM_DequeTick/") + columns;
    if (reporter.nsPerTick.count(ours) == 0 || reporter.nsPerTick.count(theirs) == 0) continue;
    std::printf("  %s human column(s): %.1f ns / %.1f ns = %.2f\n", columns, reporter.nsPerTick[ours],
                reporter.nsPerTick[theirs], reporter.nsPerTick[ours] / reporter.nsPerTick[theirs]);
  }
  const char* transport = "BM_TransportRoundTrip/real_time";
  const char* bare = "BM_BareEnetRoundTrip/real_time";
  if (reporter.nsPerTick.count(transport) != 0 && reporter.nsPerTick.count(bare) != 0) {
    const double ours = reporter.nsPerTick[transport];
    const double theirs = reporter.nsPerTick[bare];
    std::printf("\ntransport round trip / bare ENet round trip, 64-byte reliable messages (goal <= 1.3):\n");
    std::printf("  %.1f us / %.1f us = %.2f (%.0f / %.0f messages per second)\n", ours / 1000.0, theirs / 1000.0,
                ours / theirs, 2e9 / ours, 2e9 / theirs);
  }
  benchmark::Shutdown();
  return 0;
}
