/*
 * Runs NetManager against a scripted host: a test queues connects, packets and disconnects on it,
 * and the next Update makes the manager work through them. Results are read from the strings in
 * the callback log, from the connection table and from what the host recorded of the calls made to
 * it. A foreign peer has to connect and then send a register packet on a registered channel set
 * before its messages count. Slot numbers in the expected strings rest on the local slot being
 * claimed first: it becomes 0 and the first peer 1.
 */
#include "net/transport/net_manager.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "net/session/net_address.h"
#include "net/transport/scripted_net_host.h"
#include "tests/net/support/transport_callback_log.h"

namespace {

class NetManagerTest : public ::testing::Test {
protected:
  // Attaches a scripted host and registers channel set 0 with the local
  // slot claimed, as a hosting session would.
  void WithHost() {
    // The fixture never deletes the host; it keeps this pointer to queue events and to read back
    // what was recorded.
    host = new ScriptedNetHost;
    manager.AttachHost(host);
  }
  // False registers channel set 0 and true set 1, both with the same log. Claiming the index while
  // the table is still empty gives the local session slot 0, which looped-back messages carry as
  // their sender.
  void RegisterLocal(bool partyMatch = false) {
    manager.RegisterChannels(partyMatch, &log);
    manager.ClaimLocalIndex();
  }
  // A remote peer that connected and registered on channel set `id`;
  // returns its connection index.
  s32 AcceptRegistered(u32 port, u32 id = 0, u32 value = 1) {
    NetHostPeer* peer = host->MakePeer(0x0100007F, u16(port));
    // The connect has to come before the register packet, because a packet from a peer without a
    // table record is dropped. One Update handles both.
    host->QueueConnect(peer);
    // A control packet starts with 0xDF 0xDF, followed by a 32-bit code and a 32-bit value, both
    // low byte first. Code 1 registers; value 5 is sent as 5 0 0 0.
    std::vector<u8> reg = {0xDF, 0xDF, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) reg.push_back(u8(value >> (8 * i)));
    // Host channels come in fours per set, so set 0 registers on channel 2 and set 1 on channel 6.
    host->QueueReceive(peer, id * 4 + 2, reg);
    // A step of zero keeps ages and the pending limit untouched, but loopback messages already
    // waiting are delivered here too.
    manager.Update(0.0f);
    return manager.GetConnectionTable().FindByPeer(peer);
  }

  // The log outlives the manager, whose destruction still reports.
  TransportCallbackLog log;
  NetManager manager;
  ScriptedNetHost* host = nullptr;
};

TEST_F(NetManagerTest, BroadcastWithoutHostReachesTheLocalSessionOnceAtTheNextUpdate) {
  RegisterLocal();
  const u8 bytes[] = {7, 8, 9};
  EXPECT_TRUE(manager.Broadcast(0, bytes, 3, 2));
  // Broadcast only queues the local copy, so a session is not called back from inside its own
  // send.
  EXPECT_TRUE(log.events.empty());
  manager.Update(0.016f);
  EXPECT_EQ(log.events, std::vector<std::string>{"receive 0 [7 8 9]"});
  manager.Update(0.016f);
  EXPECT_EQ(log.events.size(), 1u);

  // A packet of a set nobody registered is dropped.
  manager.Broadcast(1, bytes, 3, 2);
  manager.Update(0.016f);
  EXPECT_EQ(log.events.size(), 1u);
  EXPECT_EQ(manager.GetLoopbackCount(), 0u);
}

// The handler broadcasts while the loopback queue is being delivered, so delivery must cope with a
// queue that grows under it. The reply starts with 2 and so triggers no further one, which lets
// the pass end.
TEST_F(NetManagerTest, BroadcastMadeDuringDeliveryArrivesInTheSamePass) {
  RegisterLocal();
  log.onReceive = [&](const u8* data, u32) {
    if (data[0] == 1) {
      const u8 reply = 2;
      manager.Broadcast(0, &reply, 1, 1);
    }
  };
  const u8 first = 1;
  manager.Broadcast(0, &first, 1, 1);
  manager.Update(0.016f);
  EXPECT_EQ(log.events, (std::vector<std::string>{"receive 0 [1]", "receive 0 [2]"}));
}

TEST_F(NetManagerTest, SendToLoopsBackOnlyForTheLocalSlot) {
  RegisterLocal();
  const u8 bytes[] = {4};
  // Slot 5 is free and -1 is no slot: both sends fail and must leave nothing in the loopback
  // queue.
  EXPECT_FALSE(manager.SendTo(bytes, 1, 5, 0));
  EXPECT_FALSE(manager.SendTo(bytes, 1, -1, 0));
  EXPECT_EQ(manager.GetLoopbackCount(), 0u);
  EXPECT_TRUE(manager.SendTo(bytes, 1, manager.GetLocalIndex(), 0));
  manager.Update(0.0f);
  EXPECT_EQ(log.events, std::vector<std::string>{"receive 0 [4]"});
}

TEST_F(NetManagerTest, TheTableHoldsSixteenConnectionsCountingTheLocalSlot) {
  WithHost();
  RegisterLocal();
  EXPECT_EQ(manager.GetLocalIndex(), 0);
  EXPECT_EQ(manager.GetConnectionTable().GetFirstFree(), 1);
  std::vector<NetHostPeer*> peers;
  for (u32 i = 0; i < 16; ++i) {
    peers.push_back(host->MakePeer(0x0A000001, u16(5000 + i)));
    host->QueueConnect(peers.back());
  }
  manager.Update(0.0f);
  // Slot 0 is taken locally, so peers 0 to 14 get slots 1 to 15 in the order they connected and
  // the sixteenth finds no room.
  for (u32 i = 0; i < 15; ++i) EXPECT_EQ(manager.GetConnectionTable().FindByPeer(peers[i]), s32(i + 1));
  EXPECT_EQ(manager.GetConnectionTable().FindByPeer(peers[15]), -1);
  EXPECT_TRUE(manager.GetConnectionTable().IsFull());
  ASSERT_EQ(host->farewells.size(), 1u);
  EXPECT_EQ(host->farewells[0].peer, peers[15]);
  EXPECT_EQ(host->farewells[0].data, 16u);
  // A refused peer is let go with now false, whereas a connection that loses its last set through
  // UnregisterChannels is dropped with now true.
  EXPECT_FALSE(host->farewells[0].now);
  // These are two separate limits: 1144 is set on the peer of a record, 1141 on the host itself.
  EXPECT_EQ(peers[0]->mtu, 1144u);
  EXPECT_EQ(host->mtu, 1141u);
  NetAddress address;
  address.port = 9999;
  // Registration and host are both present here, so it is the full table that makes an outgoing
  // request fail as well.
  EXPECT_FALSE(manager.Connect(&address, 0, 3));
}

TEST_F(NetManagerTest, AcceptedConnectionsWithoutRegistrationExpireAfterOneSecond) {
  WithHost();
  RegisterLocal();
  NetHostPeer* peer = host->MakePeer(1, 1);
  host->QueueConnect(peer);
  manager.Update(0.5f);
  const s32 index = manager.GetConnectionTable().FindByPeer(peer);
  ASSERT_GE(index, 0);
  EXPECT_EQ(manager.GetPendingConnections().Count(), 1u);
  // The step of the Update that accepted the peer does not count towards the limit: 0.5 + 0.9
  // would already exceed one second, yet the record survives. The next step brings the wait to 0.9
  // + 0.2 = 1.1 and removes it.
  manager.Update(0.9f);
  EXPECT_NE(manager.GetConnectionTable().Get(index), nullptr);
  manager.Update(0.2f);
  EXPECT_EQ(manager.GetConnectionTable().Get(index), nullptr);
  EXPECT_TRUE(manager.GetPendingConnections().IsEmpty());
  // Dropped quietly: no callback, nothing told to the host.
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(host->farewells.empty());
}

TEST_F(NetManagerTest, MessagesCountOnlyAfterTheRegisterControlPacket) {
  WithHost();
  RegisterLocal();
  NetHostPeer* peer = host->MakePeer(1, 1);
  host->QueueConnect(peer);
  // This message arrives before the register packet and is lost, so the log shows [3 255] once
  // although it is sent twice.
  host->QueueReceive(peer, 2, {3, 255});
  // The ten header bytes carry code 1 and value 2; the remaining 0xAA 0xBB reach the session as
  // the connect payload [170 187].
  host->QueueReceive(peer, 2, {0xDF, 0xDF, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB});
  host->QueueReceive(peer, 2, {3, 255});
  // Two bytes 0xDF 0xDF are a message, not a control packet.
  host->QueueReceive(peer, 3, {0xDF, 0xDF});
  manager.Update(0.0f);
  EXPECT_EQ(log.events, (std::vector<std::string>{"connected 1 [170 187]", "receive 1 [3 255]",
                                                  "receive 1 [223 223]"}));
  NetConnection* connection = manager.GetConnectionTable().Get(1);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->GetState(0), 2u);
  EXPECT_EQ(connection->remoteValue, 2u);
  EXPECT_TRUE(manager.GetPendingConnections().IsEmpty());
  // All four packets are given back to the host, including the one that was dropped.
  EXPECT_EQ(host->releasedPackets, 4u);
  // Two seconds exceed the pending limit, but registering took the connection off the pending
  // list.
  manager.Update(2.0f);
  EXPECT_NE(manager.GetConnectionTable().Get(1), nullptr);
}

TEST_F(NetManagerTest, PacketsOfUnknownSetsOrPeersAreReleasedUnread) {
  WithHost();
  RegisterLocal();
  const s32 index = AcceptRegistered(7);
  log.events.clear();
  host->QueueReceive(manager.GetConnectionTable().Get(index)->peer, 1 * 4 + 2, {9, 255});
  host->QueueReceive(host->MakePeer(2, 2), 2, {9, 255});
  manager.Update(0.0f);
  EXPECT_TRUE(log.events.empty());
  // One release belongs to the register packet of AcceptRegistered, the other two to the dropped
  // packets: one on channel 6 of the unregistered set 1, one from a peer that never connected.
  EXPECT_EQ(host->releasedPackets, 3u);
}

TEST(NetControlPacket, FieldsAreReadAsFarAsThePacketReaches) {
  struct Case {
    std::vector<u8> bytes;
    bool control;
    u32 code;
    u32 value;
    u32 payload;
  };
  // Three bytes are the least a control packet can have, and missing field bytes read as zero: a
  // lone 5 gives value 5, and 1 2 0 0 gives 0x201. Bytes after the tenth count as payload for code
  // 1 (13 bytes leave 3), but not for code 2.
  const Case kCases[] = {
      {{0xDF, 0xDF}, false, 0, 0, 0},
      {{0xDF}, false, 0, 0, 0},
      {{0xDF, 0xDE, 1, 0, 0, 0}, false, 0, 0, 0},
      {{0xDF, 0xDF, 1}, true, 1, 0, 0},
      {{0xDF, 0xDF, 2, 0, 0, 0, 5}, true, 2, 5, 0},
      {{0xDF, 0xDF, 1, 0, 0, 0, 1, 2, 0, 0}, true, 1, 0x201, 0},
      {{0xDF, 0xDF, 1, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9}, true, 1, 3, 3},
      {{0xDF, 0xDF, 2, 0, 0, 0, 3, 0, 0, 0, 9}, true, 2, 3, 0},
  };
  for (const Case& c : kCases) {
    NetControlPacket packet;
    EXPECT_EQ(NetManager::ParseControlPacket(c.bytes.data(), u32(c.bytes.size()), packet), c.control);
    if (!c.control) continue;
    EXPECT_EQ(packet.code, c.code);
    EXPECT_EQ(packet.value, c.value);
    EXPECT_EQ(packet.payloadLength, c.payload);
  }
  Array<u8> written;
  const u8 payload[] = {5, 6};
  ASSERT_TRUE(NetManager::WriteControlPacket(written, 1, 0x01020304, payload, 2));
  EXPECT_EQ(std::vector<u8>(written.begin(), written.end()),
            (std::vector<u8>{0xDF, 0xDF, 1, 0, 0, 0, 4, 3, 2, 1, 5, 6}));
}

TEST_F(NetManagerTest, UnregisterPacketDisconnectsAndRemovesTheLastSet) {
  WithHost();
  RegisterLocal();
  const s32 index = AcceptRegistered(7);
  log.events.clear();
  // Code 2 unregisters, and its value 22 becomes the reason passed to the session. Set 0 was the
  // only one on this connection, so the record goes with it.
  host->QueueReceive(manager.GetConnectionTable().Get(index)->peer, 0, {0xDF, 0xDF, 2, 0, 0, 0, 22, 0, 0, 0});
  manager.Update(0.0f);
  EXPECT_EQ(log.events, std::vector<std::string>{"disconnected 1 22 remote"});
  EXPECT_EQ(manager.GetConnectionTable().Get(index), nullptr);
}

TEST_F(NetManagerTest, ChannelSetsMapToFourHostChannelsEachAndChannelThreeIsUnreliable) {
  WithHost();
  RegisterLocal(true);
  const u8 bytes[] = {1, 2};
  // Alone on the set: nothing goes to the host.
  manager.Broadcast(1, bytes, 2, 2);
  EXPECT_TRUE(host->broadcasts.empty());
  AcceptRegistered(9, 1);
  // The count includes the local slot, so one foreign peer makes two. Only from then on do
  // broadcasts on the set go to the host.
  EXPECT_EQ(manager.CountRegistered(1), 2u);
  manager.Broadcast(1, bytes, 2, 2);
  manager.Broadcast(1, bytes, 2, 3);
  manager.Broadcast(1, bytes, 2, 0);
  ASSERT_EQ(host->broadcasts.size(), 3u);
  // The host channel is set * 4 + channel: 4 + 2 = 6, then 4 + 3 = 7 and 4 + 0 = 4.
  EXPECT_EQ(host->broadcasts[0].channel, 6u);
  EXPECT_TRUE(host->broadcasts[0].reliable);
  EXPECT_EQ(host->broadcasts[1].channel, 7u);
  EXPECT_FALSE(host->broadcasts[1].reliable);
  EXPECT_EQ(host->broadcasts[2].channel, 4u);
  EXPECT_TRUE(host->broadcasts[2].reliable);
  // Every broadcast is also looped back (the first one was delivered by
  // the update that accepted the peer).
  EXPECT_EQ(manager.GetLoopbackCount(), 3u);
}

TEST_F(NetManagerTest, PlayerCountStopsOnceItReachesThree) {
  WithHost();
  RegisterLocal();
  AcceptRegistered(1, 0, 3);
  AcceptRegistered(2, 0, 5);
  EXPECT_EQ(manager.CountRegistered(0), 3u);
  // Both peers registered on set 0, so the one counted on set 1 is the local slot, even though no
  // session registered that set.
  EXPECT_EQ(manager.CountRegistered(1), 1u);
  // Connection 1 brings 3, which ends the walk before the 5 of connection 2 is added; a full sum
  // would give 8.
  EXPECT_EQ(manager.GetPlayerCount(0, manager.GetLocalIndex()), 3u);
  // Asked for connection 1, the walk starts from the local player count
  // (0) and skips connection 1 itself.
  EXPECT_EQ(manager.GetPlayerCount(0, 1), 5u);
  EXPECT_EQ(manager.GetPlayerCount(1, manager.GetLocalIndex()), 1u);
}

TEST_F(NetManagerTest, RequestedConnectionsRegisterWhenTheHostReportsThem) {
  NetAddress address;
  address.host = 0x0200000A;
  address.port = 7777;
  EXPECT_FALSE(manager.Connect(&address, 0, 4));  // no registration
  RegisterLocal();
  EXPECT_FALSE(manager.Connect(&address, 0, 4));  // no host
  EXPECT_FALSE(manager.Connect(nullptr, 0, 4));
  WithHost();
  ASSERT_TRUE(manager.Connect(&address, 0, 4));
  // Both sets of four channels are requested up front, so a second set can later join the same
  // link.
  EXPECT_EQ(host->lastConnectChannels, 8u);
  const s32 index = manager.GetConnectionTable().FindByAddress(address.host, address.port);
  ASSERT_GE(index, 0);
  // State 1 means requested; it becomes 2 once the host reports the link.
  EXPECT_EQ(manager.GetConnectionTable().Get(index)->GetState(0), 1u);
  EXPECT_EQ(manager.GetRemoteValue(index, 0), 4);
  EXPECT_EQ(manager.GetRemoteValue(index, 1), -1);
  EXPECT_TRUE(manager.IsUnregistered(index, 1));
  EXPECT_FALSE(manager.IsUnregistered(index, 0));
  // An outgoing request is not on the pending list, so the one-second limit for accepted peers
  // does not apply to it.
  EXPECT_TRUE(manager.GetPendingConnections().IsEmpty());

  host->QueueConnect(manager.GetConnectionTable().Get(index)->peer);
  manager.Update(0.0f);
  EXPECT_EQ(log.events, std::vector<std::string>{"connected 1 []"});
  EXPECT_EQ(manager.GetConnectionTable().Get(index)->GetState(0), 2u);

  // A second set on a registered connection is registered at once.
  static TransportCallbackLog other;
  // The log is static because the manager outlives the locals of the test body and still reports
  // when destroyed. Being static it would also keep events across repeated runs, hence the clear.
  other.events.clear();
  manager.RegisterChannels(true, &other);
  EXPECT_TRUE(manager.Connect(&address, 1, 6));
  EXPECT_EQ(other.events, std::vector<std::string>{"connected 1 []"});
  NetAddress port;
  EXPECT_TRUE(manager.GetConnectionPort(index, &port));
  EXPECT_EQ(port.port, 7777);
  EXPECT_FALSE(manager.GetConnectionPort(index, nullptr));
  EXPECT_FALSE(manager.GetConnectionPort(5, &port));
}

TEST_F(NetManagerTest, ClosingPendingConnectionsReportsFailureAndRegisteredOnesDisconnection) {
  WithHost();
  RegisterLocal();
  NetAddress address;
  address.port = 1;
  manager.Connect(&address, 0, 3);
  const s32 registered = AcceptRegistered(2);
  host->QueueDisconnect(manager.GetConnectionTable().Get(1)->peer, 0);
  host->QueueDisconnect(manager.GetConnectionTable().Get(registered)->peer, 19);
  log.events.clear();
  manager.Update(0.0f);
  // The request never registered, so its session hears a failure with 3, the value given to
  // Connect. The accepted peer was registered and reports its slot 2 and the reason 19.
  EXPECT_EQ(log.events, (std::vector<std::string>{"connect-failed 3", "disconnected 2 19 remote"}));
  EXPECT_EQ(manager.GetConnectionTable().Get(1), nullptr);
  EXPECT_EQ(manager.GetConnectionTable().Get(registered), nullptr);
}

TEST_F(NetManagerTest, DisconnectDropsTheConnectionWhenItsLastSetLeaves) {
  WithHost();
  RegisterLocal();
  static TransportCallbackLog party;
  party.events.clear();
  manager.RegisterChannels(true, &party);
  const s32 index = AcceptRegistered(3);
  NetHostPeer* peer = manager.GetConnectionTable().Get(index)->peer;
  manager.RegisterConnection(1, index);
  log.events.clear();
  party.events.clear();

  manager.Disconnect(0, index, 13);
  // Leaving set 0 reports the loss first and the request second. Set 1 still uses the connection,
  // so the record stays and the host is told nothing.
  EXPECT_EQ(log.events, (std::vector<std::string>{"disconnected 1 13 local", "requested 1 13"}));
  ASSERT_NE(manager.GetConnectionTable().Get(index), nullptr);
  EXPECT_TRUE(host->farewells.empty());

  // Asking again for a set it has left only reports the request.
  log.events.clear();
  manager.Disconnect(0, index, 13);
  EXPECT_EQ(log.events, std::vector<std::string>{"requested 1 13"});

  // This removes the last set, so the record is freed and the host gets reason 22 as disconnect
  // data.
  manager.UnregisterChannels(1);
  EXPECT_EQ(party.events, std::vector<std::string>{"disconnected 1 22 local"});
  EXPECT_EQ(manager.GetConnectionTable().Get(index), nullptr);
  ASSERT_EQ(host->farewells.size(), 1u);
  EXPECT_EQ(host->farewells[0].peer, peer);
  EXPECT_EQ(host->farewells[0].data, 22u);
  EXPECT_TRUE(host->farewells[0].now);
  EXPECT_EQ(manager.FindRegistration(1), nullptr);
}

// A session that fails on a lost peer may tear down its registration from
// inside the callback.
TEST_F(NetManagerTest, AHandlerMayUnregisterWhileADisconnectIsDispatched) {
  WithHost();
  RegisterLocal();
  const s32 index = AcceptRegistered(5);
  NetHostPeer* peer = manager.GetConnectionTable().Get(index)->peer;
  bool unregistered = false;
  log.onDisconnected = [&] {
    // UnregisterChannels reports a disconnect to this same handler while it is still running;
    // without the flag it would call itself again.
    if (unregistered) return;
    unregistered = true;
    manager.UnregisterChannels(0);
  };
  host->QueueDisconnect(peer, 7);
  log.events.clear();
  manager.Update(0.0f);
  // The nested report comes with reason 22 because the connection still counts as registered while
  // the first report, reason 7, is being delivered.
  EXPECT_EQ(log.events, (std::vector<std::string>{"disconnected 1 7 remote", "disconnected 1 22 local"}));
  EXPECT_EQ(manager.FindRegistration(0), nullptr);
  EXPECT_EQ(manager.GetConnectionTable().Get(index), nullptr);
}

TEST(NetHostPeer, RunningMeansUseTheFixedWeight) {
  // The exact bits are pinned, since the float comparison below tolerates small differences.
  EXPECT_EQ(std::bit_cast<u32>(kNetRoundTripWeight), 0x3F765C9Cu);
  EXPECT_FLOAT_EQ(kNetRoundTripWeight, 0.9623506f);
  NetHostPeer peer;
  // The new mean is weight * old + (1 - weight) * sample. From zero, 100 gives about 3.765; the
  // following 200 gives about 3.623 + 7.530 = 11.153.
  peer.RecordAcknowledgement(100);
  EXPECT_FLOAT_EQ(peer.roundTripMean, (1.0f - kNetRoundTripWeight) * 100.0f);
  EXPECT_FLOAT_EQ(peer.roundTripSquareMean, (1.0f - kNetRoundTripWeight) * 10000.0f);
  peer.RecordAcknowledgement(200);
  EXPECT_FLOAT_EQ(peer.roundTripMean,
                  kNetRoundTripWeight * ((1.0f - kNetRoundTripWeight) * 100.0f) + (1.0f - kNetRoundTripWeight) * 200.0f);
}

TEST_F(NetManagerTest, RoundTripStatisticsComeFromThePeersRunningMeans) {
  WithHost();
  RegisterLocal();
  const s32 index = AcceptRegistered(4);
  NetHostPeer* peer = manager.GetConnectionTable().Get(index)->peer;
  peer->roundTripMean = 100.0f;
  peer->roundTripSquareMean = 10400.0f;
  peer->packetLoss = 16384;
  EXPECT_EQ(manager.GetRoundTrip(index), 100);
  // The deviation is the root of the mean square minus the squared mean: 10400 - 100 * 100 = 400,
  // whose root is 20.
  EXPECT_EQ(manager.GetRoundTripDeviation(index), 20);
  // Loss is a fraction of 65536, so 16384 is a quarter.
  EXPECT_FLOAT_EQ(manager.GetPacketLoss(index), 0.25f);
  // Rounding can leave the mean of squares just under the squared mean.
  peer->roundTripSquareMean = 9999.0f;
  // Here the difference is 9999 - 10000 = -1; it has to be held at zero before the root is taken,
  // or the result would be not a number.
  EXPECT_EQ(manager.GetRoundTripDeviation(index), 0);
  // The local slot, a free slot and two indexes beyond the table all have to read as zero.
  for (s32 other : {manager.GetLocalIndex(), 7, 16, 99}) {
    EXPECT_EQ(manager.GetRoundTrip(other), 0) << other;
    EXPECT_EQ(manager.GetRoundTripDeviation(other), 0) << other;
    EXPECT_EQ(manager.GetPacketLoss(other), 0.0f) << other;
  }
  manager.ResetRoundTrip(index, 250);
  EXPECT_EQ(peer->lastRoundTripTime, 250u);
  EXPECT_EQ(peer->lowestRoundTripTime, 250u);
  EXPECT_EQ(peer->roundTripTime, 250u);
  EXPECT_EQ(peer->roundTripTimeVariance, 0u);

  host->silenceMs = 1500;
  EXPECT_FLOAT_EQ(manager.GetSilence(index), 1.5f);
  EXPECT_EQ(manager.GetSilence(9), 0.0f);
  peer->earliestTimeout = 1234;
  manager.SetTimeout(8000);
  EXPECT_EQ(host->timeoutMinimum, 8000u);
  EXPECT_EQ(host->timeoutMaximum, 8000u);
  // Clearing this keeps a time measured under the old limits from deciding a timeout under the new
  // ones.
  EXPECT_EQ(peer->earliestTimeout, 0u);

  const f32 age = manager.GetConnectionTable().Get(index)->age;
  manager.Update(0.25f);
  EXPECT_FLOAT_EQ(manager.GetConnectionTable().Get(index)->age, age + 0.25f);
}

TEST_F(NetManagerTest, FlushingFollowsTheFlushInterval) {
  WithHost();
  manager.SetFlushInterval(2);
  for (int i = 0; i < 4; ++i) manager.Service(true);
  manager.Service(false);
  manager.Update(0.0f);
  // With an interval of 2, four Service(true) calls flush twice; Service(false) and Update leave
  // the count there.
  EXPECT_EQ(host->flushes, 2u);
}

TEST(NetManagerInstance, CreateMakesOneInstanceUntilDestroyed) {
  NetManager* first = NetManager::Create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NetManager::Create(), first);
  EXPECT_EQ(NetManager::Get(), first);
  EXPECT_EQ(first->GetConnectionTable().SlotCount(), 16u);
  EXPECT_EQ(first->GetConnectionTable().GetFirstFree(), 0);
  // A new manager has no local slot until ClaimLocalIndex is called, which is why slot 0 is still
  // free.
  EXPECT_EQ(first->GetLocalIndex(), -1);
  NetManager::Destroy();
  EXPECT_EQ(NetManager::Get(), nullptr);
}

}  // namespace
