// The transport's host paths on ENet and real loopback sockets: two
// transports in one process, each with its own host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/transport/net_manager.h"
#include "tests/net/support/enet_loopback.h"
#include "tests/net/support/transport_callback_log.h"
#include "tests/support/log_capture.h"

using namespace enet_loopback;

namespace {

class EnetTransportTest : public ::testing::Test {
protected:
  void SetUp() override {
    hostA = AttachLoopbackHost(a);
    hostB = AttachLoopbackHost(b);
    ASSERT_NE(hostA, nullptr);
    ASSERT_NE(hostB, nullptr);
    a.RegisterChannels(false, &logA);
    a.ClaimLocalIndex();
    b.RegisterChannels(false, &logB);
    b.ClaimLocalIndex();
  }

  void Step() {
    a.Update(0.001f);
    b.Update(0.001f);
    a.Service(true);
    b.Service(true);
  }
  bool PumpUntil(const std::function<bool()>& done) { return enet_loopback::PumpUntil(done, [this] { Step(); }); }

  // B asks for A on channel set 0; both sides register. B's connection to
  // A and A's to B.
  void ConnectBToA() {
    const NetAddress address = AddressOf(*hostA);
    ASSERT_TRUE(b.Connect(&address, 0, 7));
    ASSERT_TRUE(PumpUntil([this] { return !logA.events.empty() && !logB.events.empty(); }));
    toA = b.GetConnectionTable().FindByAddress(LoopbackHost(), hostA->GetPort());
    toB = a.GetConnectionTable().FindByAddress(LoopbackHost(), hostB->GetPort());
  }

  // The logs outlive the transports, whose destruction still reports.
  TransportCallbackLog logA;
  TransportCallbackLog logB;
  NetManager a;
  NetManager b;
  EnetNetHost* hostA = nullptr;
  EnetNetHost* hostB = nullptr;
  s32 toA = -1;
  s32 toB = -1;
};

TEST_F(EnetTransportTest, ConnectingRegistersChannelSetZeroOnBothSides) {
  logB.registration = {5, 6};
  ConnectBToA();
  EXPECT_EQ(toA, 1);
  EXPECT_EQ(toB, 1);
  // B confirms at once when ENet reports the link, A when B's register
  // packet arrives, with what B's session wrote into it.
  EXPECT_EQ(logB.events, std::vector<std::string>{"connected 1 []"});
  EXPECT_EQ(logA.events, std::vector<std::string>{"connected 1 [5 6]"});
  EXPECT_EQ(b.GetConnectionTable().Get(toA)->GetState(0), 2u);
  EXPECT_EQ(a.GetConnectionTable().Get(toB)->GetState(0), 2u);
  EXPECT_EQ(b.GetRemoteValue(toA, 0), 7);
  EXPECT_TRUE(a.GetPendingConnections().IsEmpty());
  EXPECT_EQ(a.CountRegistered(0), 2u);
  // Every record gives its ENet peer the transport's peer MTU.
  EXPECT_EQ(a.GetConnectionTable().Get(toB)->peer->mtu, kNetPeerMtu);
  NetAddress port;
  ASSERT_TRUE(a.GetConnectionPort(toB, &port));
  EXPECT_EQ(port.port, hostB->GetPort());
}

TEST_F(EnetTransportTest, ReliableUnreliableAndBroadcastMessagesReachTheOtherSide) {
  ConnectBToA();
  logA.events.clear();
  logB.events.clear();

  const u8 direct[] = {1, 2, 3};
  EXPECT_TRUE(b.SendTo(direct, 3, toA, 0));
  ASSERT_TRUE(PumpUntil([this] { return logA.Has("receive 1 [1 2 3]"); }));

  // Channels 0 to 2 travel reliable, 3 unreliable; a broadcast also loops
  // back to the sender once.
  for (u8 channel = 0; channel < 4; ++channel) {
    const u8 bytes[] = {9, channel};
    EXPECT_TRUE(a.Broadcast(0, bytes, 2, channel));
  }
  ASSERT_TRUE(PumpUntil([this] { return logB.events.size() >= 4; }));
  EXPECT_EQ(logB.events, (std::vector<std::string>{"receive 1 [9 0]", "receive 1 [9 1]", "receive 1 [9 2]",
                                                   "receive 1 [9 3]"}));
  EXPECT_EQ(logA.events, (std::vector<std::string>{"receive 1 [1 2 3]", "receive 0 [9 0]", "receive 0 [9 1]",
                                                   "receive 0 [9 2]", "receive 0 [9 3]"}));
}

TEST_F(EnetTransportTest, DisconnectingWithAReasonReachesBothSidesAndEmptiesTheSlots) {
  ConnectBToA();
  logA.events.clear();
  logB.events.clear();
  a.Disconnect(0, toB, 20);
  EXPECT_EQ(logA.events, std::vector<std::string>{"disconnected 1 20 local"});
  EXPECT_EQ(a.GetConnectionTable().Get(toB), nullptr);
  ASSERT_TRUE(PumpUntil([this] { return !logB.events.empty(); }));
  EXPECT_EQ(logB.events, std::vector<std::string>{"disconnected 1 20 remote"});
  EXPECT_EQ(b.GetConnectionTable().Get(toA), nullptr);
  EXPECT_EQ(b.CountRegistered(0), 1u);
}

TEST_F(EnetTransportTest, DroppingOneOfTwoSetsUnregistersOnlyThatSetOnTheOtherSide) {
  TransportCallbackLog partyA;
  TransportCallbackLog partyB;
  a.RegisterChannels(true, &partyA);
  b.RegisterChannels(true, &partyB);
  ConnectBToA();
  const NetAddress address = AddressOf(*hostA);
  ASSERT_TRUE(b.Connect(&address, 1, 3));
  ASSERT_TRUE(PumpUntil([&] { return !partyA.events.empty(); }));
  EXPECT_EQ(partyB.events, std::vector<std::string>{"connected 1 []"});
  EXPECT_EQ(partyA.events, std::vector<std::string>{"connected 1 []"});

  b.Disconnect(1, toA, 22);
  EXPECT_EQ(partyB.events.back(), "requested 1 22");
  ASSERT_TRUE(PumpUntil([&] { return partyA.events.size() >= 2; }));
  EXPECT_EQ(partyA.events.back(), "disconnected 1 22 remote");
  EXPECT_EQ(a.GetConnectionTable().Get(toB)->GetState(1), 0u);
  EXPECT_EQ(a.GetConnectionTable().Get(toB)->GetState(0), 2u);
  a.UnregisterAll();
  b.UnregisterAll();
}

// Sixteen slots, the local one included: fifteen foreign peers are taken
// (pending until they register, dropped a second later), the next is told 16.
TEST_F(EnetTransportTest, ASeventeenthPeerIsRefusedWithDisconnectDataSixteen) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_NE(clients.back()->host, nullptr);
  }
  const NetAddress address = AddressOf(*hostA);
  for (auto& client : clients) {
    client->Connect(address);
    // One at a time, so that the refused one is the last.
    ASSERT_TRUE(enet_loopback::PumpUntil([&] { return client->connected; }, [&] {
      a.Update(0.0f);
      client->Service();
    }));
    a.Update(0.0f);
  }
  EXPECT_TRUE(enet_loopback::PumpUntil([&] { return clients.back()->disconnected; }, [&] {
    a.Update(0.0f);
    for (auto& client : clients) client->Service();
  }));
  EXPECT_EQ(clients.back()->disconnectData, kNetReasonTableFull);
  EXPECT_TRUE(a.GetConnectionTable().IsFull());
  EXPECT_EQ(a.GetPendingConnections().Count(), 15u);
  for (u32 i = 0; i < 15; ++i) EXPECT_EQ(a.GetPendingConnections()[i], i + 1);
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(clients[size_t(i)]->disconnected);

  a.Update(1.01f);
  EXPECT_TRUE(a.GetPendingConnections().IsEmpty());
  EXPECT_EQ(a.GetConnectionTable().GetFirstFree(), 1);
  EXPECT_TRUE(logA.events.empty());
}

TEST_F(EnetTransportTest, AcknowledgementsFeedTheRunningRoundTripMeans) {
  ConnectBToA();
  NetHostPeer* peer = a.GetConnectionTable().Get(toB)->peer;
  const f32 before = peer->roundTripMean;
  // B answers 40 ms late: the acknowledgement A reads carries that sample.
  const u8 bytes[] = {1};
  a.SendTo(bytes, 1, toB, 0);
  a.Service(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_TRUE(PumpUntil([&] { return logB.Has("receive 1 [1]") && peer->roundTripMean > before + 1.0f; }));
  const f32 weight = 1.0f - kNetRoundTripWeight;
  EXPECT_GE(peer->roundTripSquareMean, weight * 39.0f * 39.0f * 0.9f);
  EXPECT_EQ(a.GetRoundTrip(toB), s32(peer->roundTripMean));
  EXPECT_GE(a.GetRoundTripDeviation(toB), 0);
}

TEST_F(EnetTransportTest, APeerThatStopsServicingTimesOutOnceAndIsRemoved) {
  ConnectBToA();
  logA.events.clear();
  LogCapture capture;
  a.SetTimeout(300);
  // B goes silent: only A is serviced.
  ASSERT_TRUE(enet_loopback::PumpUntil([&] { return !logA.events.empty(); }, [&] { a.Update(0.001f); }));
  EXPECT_EQ(logA.events, std::vector<std::string>{"disconnected 1 0 remote"});
  EXPECT_EQ(a.GetConnectionTable().Get(toB), nullptr);
  EXPECT_EQ(capture.CountContaining("ENET: Peer has timed out!"), 1);
  EXPECT_EQ(hostA->GetTimeoutsLogged(), 1u);
}

TEST_F(EnetTransportTest, ForeignBytesOnEveryChannelAreDroppedWithOneWarningEach) {
  LogCapture capture;
  RawClient raw;
  raw.Connect(AddressOf(*hostA));
  ASSERT_TRUE(enet_loopback::PumpUntil([&] { return raw.connected; }, [&] {
    a.Update(0.001f);
    raw.Service();
  }));
  // Before it registers, nothing of it counts; afterwards set 0 passes
  // messages up, and set 1 has no registration.
  const std::vector<std::vector<u8>> packets = {
      {0xDF, 0xDF, 9, 0, 0, 0},  // a control code nobody knows
      {0x55, 0x01, 0x02},
      {0xFF},
  };
  u32 sent = 0;
  for (u32 channel = 0; channel < 8; ++channel) {
    for (const std::vector<u8>& bytes : packets) {
      raw.Send(channel, bytes.data(), bytes.size(), true);
      ++sent;
    }
  }
  raw.Service();
  ASSERT_TRUE(enet_loopback::PumpUntil([&] { return capture.CountContaining("dropped") >= int(sent); }, [&] {
    a.Update(0.001f);
    raw.Service();
  }));
  EXPECT_EQ(capture.CountContaining("dropped"), int(sent));
  EXPECT_TRUE(logA.events.empty());

  const u8 reg[] = {0xDF, 0xDF, 1, 0, 0, 0, 0, 0, 0, 0};
  raw.Send(0, reg, sizeof reg, true);
  raw.Service();
  ASSERT_TRUE(enet_loopback::PumpUntil([&] { return !logA.events.empty(); }, [&] {
    a.Update(0.001f);
    raw.Service();
  }));
  EXPECT_EQ(logA.events, std::vector<std::string>{"connected 1 []"});
  capture.lines.clear();
  for (u32 channel = 4; channel < 8; ++channel) raw.Send(channel, packets[1].data(), packets[1].size(), true);
  raw.Send(1, packets[0].data(), packets[0].size(), true);
  raw.Send(2, packets[1].data(), packets[1].size(), true);
  raw.Service();
  ASSERT_TRUE(enet_loopback::PumpUntil([&] { return capture.CountContaining("dropped") >= 5; }, [&] {
    a.Update(0.001f);
    raw.Service();
  }));
  EXPECT_EQ(capture.CountContaining("no session uses its channel set"), 4);
  EXPECT_EQ(capture.CountContaining("unknown control code"), 1);
  // Set 0's messages go up to the session, which judges them itself.
  ASSERT_TRUE(enet_loopback::PumpUntil([&] { return logA.events.size() >= 2; }, [&] { a.Update(0.001f); }));
  EXPECT_EQ(logA.events.back(), "receive 1 [85 1 2]");
}

}  // namespace
