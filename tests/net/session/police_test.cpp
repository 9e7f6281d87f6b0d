#include "net/session/police.h"

#include <gtest/gtest.h>

#include <cmath>

#include "net/session/net_peer_table.h"

TEST(Police, LossAllowanceFollowsTheConnectionsAge) {
  struct Case {
    bool missingOrLocal;
    f32 age;
    f32 allowance;
  };
  const Case cases[] = {
      {false, 5.0f, 10.0f}, {false, 10.0f, 10.0f}, {false, 20.0f, 6.0f},  {false, 160.0f, 2.5f},
      {false, 319.0f, 80.0f / 319.0f + 2.0f},      {false, 320.0f, 2.25f}, {false, 400.0f, 2.25f},
      {true, 400.0f, 10.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(PoliceLossAllowance(c.missingOrLocal, c.age), c.allowance) << c.age;
}

namespace {

// Every reporter in `reporters` reports `roundTrip` and `loss` (against a
// loss allowance of `allowance`) for every slot of the table.
void PoliceReportAll(NetPeerTable& table, const u32* roundTrip, const f32* loss, f32 allowance) {
  for (u32 r = 0; r < table.SlotCount(); ++r) {
    NetPeer* peer = table.GetPeer(static_cast<s32>(r));
    if (peer == nullptr) continue;
    peer->linkState.Free();
    peer->roundTrip.Free();
    peer->roundTripDeviation.Free();
    peer->packetLoss.Free();
    peer->lossAllowance.Free();
    for (u32 j = 0; j < table.SlotCount(); ++j) {
      peer->linkState.PushBack(2);
      peer->roundTrip.PushBack(roundTrip[j]);
      peer->roundTripDeviation.PushBack(0);
      peer->packetLoss.PushBack(loss[j]);
      peer->lossAllowance.PushBack(allowance);
    }
  }
}

}  // namespace

TEST(Police, NoFaultsChoosesNobody) {
  NetPeerTable table;
  table.Resize(3);
  for (s32 i = 0; i < 3; ++i) table.AddPeer(i, i);
  const u32 rtt[] = {10, 20, 30};
  const f32 loss[] = {0.0f, 0.0f, 0.0f};
  PoliceReportAll(table, rtt, loss, 10.0f);
  EXPECT_EQ(ChoosePoliceTarget(table, 500), -1);
}

TEST(Police, TheMostFaultySlotIsChosenOutright) {
  NetPeerTable table;
  table.Resize(3);
  for (s32 i = 0; i < 3; ++i) table.AddPeer(i, i);
  const u32 rtt[] = {10, 600, 700};
  const f32 loss[] = {0.0f, 0.0f, 20.0f};
  PoliceReportAll(table, rtt, loss, 10.0f);
  EXPECT_EQ(CountPoliceFaults(table, 1, 500), 3u);
  EXPECT_EQ(CountPoliceFaults(table, 2, 500), 6u);
  EXPECT_EQ(ChoosePoliceTarget(table, 500), 2);
}

TEST(Police, ATieGoesToTheSlotFurthestAboveTheLatencyLimit) {
  // Mean round trips 1000 (slot 1) and 1500 (slot 2): slot 1 scores 0.5,
  // slot 2 only (1500 - 1000) / 1500, and no loss reaches its allowance.
  NetPeerTable table;
  table.Resize(3);
  for (s32 i = 0; i < 3; ++i) table.AddPeer(i, i);
  const u32 rtt[] = {0, 1000, 1500};
  const f32 loss[] = {0.0f, 0.5f, 0.5f};
  PoliceReportAll(table, rtt, loss, 2.25f);
  ASSERT_EQ(CountPoliceFaults(table, 1, 500), CountPoliceFaults(table, 2, 500));
  EXPECT_EQ(ChoosePoliceTarget(table, 500), 1);
}

TEST(Police, AReporterWithoutLossDoesNotVoidTheLossScore) {
  // Both slots tie on faults and neither is above the latency limit, so
  // the loss score decides. Slot 1 is lossy for one reporter and loss-free
  // for the others: without the zero guard its score would be NaN and
  // never chosen.
  NetPeerTable table;
  table.Resize(3);
  for (s32 i = 0; i < 3; ++i) table.AddPeer(i, i);
  const u32 rtt[] = {0, 100, 100};
  const f32 loss[] = {0.0f, 0.0f, 0.0f};
  PoliceReportAll(table, rtt, loss, 2.25f);
  table.GetPeer(0)->packetLoss[1] = 9.0f;
  table.GetPeer(0)->packetLoss[2] = 3.0f;
  ASSERT_EQ(CountPoliceFaults(table, 1, 500), 1u);
  ASSERT_EQ(CountPoliceFaults(table, 2, 500), 1u);
  EXPECT_EQ(ChoosePoliceTarget(table, 500), 1);
}

TEST(Police, EmptySlotsCollectNoFaults) {
  NetPeerTable table;
  table.Resize(3);
  table.AddPeer(0, 0);
  const u32 rtt[] = {0, 900, 900};
  const f32 loss[] = {0.0f, 0.0f, 0.0f};
  PoliceReportAll(table, rtt, loss, 10.0f);
  EXPECT_EQ(ChoosePoliceTarget(table, 500), -1);
}
