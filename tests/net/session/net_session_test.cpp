/*
 * Drives one NetSession by hand through hosting, joining, sending, receiving and admitting peers.
 * What the session sends to itself waits in the transport's loopback queue until the next
 * transport update, so a test runs a Frame before it looks for the effect; two of them take a
 * fresh host to kReady. Messages from other machines are either handed to OnReceive as raw bytes
 * or come through a scripted host beneath the transport. Such bytes start with a type id and a
 * relay byte, which is 255 for a direct message. SessionOwnerLog plays the owner: it records
 * events and supplies the answers about new peers.
 */
#include "net/session/net_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "net/session/session_messages.h"
#include "net/transport/net_manager.h"
#include "net/transport/scripted_net_host.h"
#include "tests/net/support/session_owner_log.h"
#include "tests/support/log_capture.h"

namespace {

// Test messages: one that runs on its sender too (channel 2) and one for
// the owner (channel 1). Each counts its executions and keeps its sender.
s32 g_sessionTestRuns = 0;
// Starts at -2 because slots begin at 0 and -1 is already the peer table's answer for an unknown
// connection.
s32 g_sessionTestSender = -2;

class SessionTestLocalMessage : public NetMessage {
public:
  static constexpr u8 kTypeId = 100;
  // The last argument makes SendToAll run the message on the sender at once, in addition to the
  // copy that comes back through the loopback.
  SessionTestLocalMessage() : NetMessage(kTypeId, 2, true) {}
  void Execute() override {
    ++g_sessionTestRuns;
    g_sessionTestSender = senderIndex;
  }
};

class SessionTestOwnerMessage : public NetMessage {
public:
  static constexpr u8 kTypeId = 101;
  // Without that argument the sender runs it only when the loopback copy is delivered.
  SessionTestOwnerMessage() : NetMessage(kTypeId, 1) {}
  void Execute() override {
    ++g_sessionTestRuns;
    g_sessionTestSender = senderIndex;
  }
};

class NetSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A received frame names its message only by type id, so the types are registered before the
    // transport exists.
    RegisterNetMessageTypes();
    NetMessageFactory::Register(SessionTestLocalMessage::kTypeId, &MakeNetMessage<SessionTestLocalMessage>);
    NetMessageFactory::Register(SessionTestOwnerMessage::kTypeId, &MakeNetMessage<SessionTestOwnerMessage>);
    transport = NetManager::Create();
    g_sessionTestRuns = 0;
    g_sessionTestSender = -2;
  }
  void TearDown() override {
    // A test that deletes the session itself must set the pointer to null, or it would be deleted
    // twice here.
    delete session;
    NetManager::Destroy();
    NetMessageFactory::DestroyRegistry();
  }

  // A session of `type` hosted and run for one frame.
  void HostSession(s32 type, u32 flags = 0, u32 maxPlayers = 4) {
    session = new NetSession(&owner);
    // Set before Host, so that the flags already hold while hosting starts.
    session->flags = flags;
    NetSessionInfo info;
    info.hostType = type;
    info.maxPlayers = maxPlayers;
    // Host only starts the session. Callers run Frame themselves, once for kConnected and twice
    // for kReady.
    hostResult = session->Host(info);
  }
  // One frame: the transport first, then the session.
  void Frame(f32 dt = 0.1f) {
    transport->Update(dt);
    session->Update(dt);
  }
  void RunFor(f32 seconds, f32 dt = 0.1f) {
    for (f32 t = 0.0f; t < seconds - 1e-4f; t += dt) Frame(dt);
  }
  // A peer in `slot` on a connection the transport does not know.
  NetPeer* AddFakePeer(s32 slot, s32 connection, s32 state = NetPeer::kRegistered) {
    // Such a peer has a slot but no link: sending to it fails, while OnReceive with its connection
    // index still finds the slot.
    EXPECT_EQ(session->GetPeers().AddPeer(connection, slot), slot);
    NetPeer* peer = session->GetPeers().GetPeer(slot);
    peer->state = state;
    return peer;
  }
  std::vector<u8> Frame(u8 type, u8 relay) { return {type, relay}; }

  SessionOwnerLog owner;
  NetManager* transport = nullptr;
  NetSession* session = nullptr;
  // No test expects 99, so a result that was never assigned cannot pass.
  u32 hostResult = 99;
};

}  // namespace

TEST_F(NetSessionTest, ASinglePlayerHostBecomesReadyWhenItsOwnRegisterLoopsBack) {
  HostSession(kHT_None);
  EXPECT_EQ(hostResult, 0u);
  EXPECT_EQ(session->state, NetSession::kHosting);
  EXPECT_EQ(session->GetChannelSet(), 0u);
  EXPECT_GE(transport->GetLocalIndex(), 0);

  // This update finishes the hosting and sends the session's own register. The transport has
  // already run in this frame, so the register comes back in the next one.
  Frame();
  EXPECT_EQ(session->state, NetSession::kConnected);
  EXPECT_EQ(session->GetLocalSlot(), 0);
  EXPECT_TRUE(session->IsHost());
  EXPECT_GE(session->GetPeers().SlotCount(), 8u) << "at least 8 slots even for 4 players";
  EXPECT_TRUE(owner.Has("started 1"));

  Frame();
  EXPECT_EQ(session->state, NetSession::kReady);
  EXPECT_EQ(session->GetPeers().GetPeer(0)->state, NetPeer::kRegistered);
  EXPECT_TRUE(owner.Has("registered 0"));
}

TEST_F(NetSessionTest, HostTypesThatNeedAServiceFailAndReportTheFailedRequestNextUpdate) {
  for (s32 type : {kHT_Private, kHT_Public, kHT_Party, kHT_PartyMatch}) {
    HostSession(type);
    EXPECT_EQ(hostResult, 2u) << type;
    EXPECT_EQ(session->state, NetSession::kFailed) << type;
    EXPECT_EQ(session->error, 2u) << type;
    // The channel set is chosen although hosting fails: kHT_PartyMatch uses set 1, the other three
    // set 0.
    EXPECT_EQ(session->GetChannelSet(), type == kHT_PartyMatch ? 1u : 0u);
    Frame();
    // The 2 returned by Host is replaced by 7 when the next update looks at the failed request.
    EXPECT_EQ(session->error, 7u) << type;
    delete session;
    // HostSession overwrites the pointer without deleting the old session, so each round has to
    // clean up its own.
    session = nullptr;
  }
}

TEST_F(NetSessionTest, JoiningWithTooManyLocalPlayersFailsWithTwelve) {
  session = new NetSession(&owner);
  session->flags = NetSession::kFlagLimitLocalPlayers;
  NetSessionInfo info;
  info.hostType = kHT_Private;
  info.localPlayers = 5;
  // The player limit is tested before the host type: the same description gives 2 further down
  // once the flag is off. It also fails before any channels are opened.
  EXPECT_EQ(session->Join(info), 12u);
  EXPECT_EQ(session->state, NetSession::kFailed);
  EXPECT_FALSE(session->HasChannels());

  // Without the limit flag the same description gets as far as the host type check.
  delete session;
  session = new NetSession(&owner);
  EXPECT_EQ(session->Join(info), 2u);
}

TEST_F(NetSessionTest, WithoutATransportHostingFailsWithThree) {
  // The fixture's transport pointer is stale from here until Create below, so no Frame may run in
  // between.
  NetManager::Destroy();
  HostSession(kHT_None);
  EXPECT_EQ(hostResult, 3u);
  EXPECT_EQ(session->state, NetSession::kFailed);
  delete session;
  session = nullptr;
  // Gives TearDown a transport to destroy again.
  transport = NetManager::Create();
}

TEST_F(NetSessionTest, ARunsLocallyMessageExecutesTwiceOnItsSender) {
  // Kept as the original behaves: the handlers that run locally are
  // idempotent, so the loopback's second run changes nothing.
  HostSession(kHT_None);
  Frame();
  SessionTestLocalMessage message;
  EXPECT_TRUE(session->SendToAll(message));
  // This run happened inside SendToAll; the loopback copy is still waiting.
  EXPECT_EQ(g_sessionTestRuns, 1);
  EXPECT_EQ(g_sessionTestSender, 0);
  Frame();
  EXPECT_EQ(g_sessionTestRuns, 2);
  EXPECT_EQ(g_sessionTestSender, 0);
  Frame();
  EXPECT_EQ(g_sessionTestRuns, 2) << "a broadcast arrives once";
}

TEST_F(NetSessionTest, ChannelTwoRunsAtOnceAndOtherChannelsGoToTheOwner) {
  HostSession(kHT_None);
  Frame();
  Frame();
  owner.events.clear();
  SessionTestOwnerMessage forOwner;
  session->SendToAll(forOwner);
  EXPECT_EQ(g_sessionTestRuns, 0);
  Frame();
  EXPECT_TRUE(owner.Has("deliver 101"));
  EXPECT_EQ(g_sessionTestRuns, 1);

  owner.events.clear();
  SessionTestLocalMessage atOnce;
  session->SendToAll(atOnce);
  Frame();
  EXPECT_FALSE(owner.Has("deliver 100"));
  // One run of the owner's message, one inside SendToAll and one from the loopback.
  EXPECT_EQ(g_sessionTestRuns, 3);
}

TEST_F(NetSessionTest, SendingToTheLocalSlotLoopsBackAndToARemoteConnectionFails) {
  HostSession(kHT_None);
  Frame();
  // The session's own register may still be queued after a single frame, so the test checks growth
  // and not an absolute count.
  const u32 queued = transport->GetLoopbackCount();
  SessionTestOwnerMessage message;
  EXPECT_TRUE(session->SendToPeer(message, 0));
  EXPECT_EQ(transport->GetLoopbackCount(), queued + 1);
  AddFakePeer(1, 9);
  EXPECT_FALSE(session->SendToPeer(message, 1));
  EXPECT_FALSE(session->SendToPeer(message, 5)) << "an empty slot";
  EXPECT_EQ(transport->GetLoopbackCount(), queued + 1);
}

TEST_F(NetSessionTest, AMessageRelayedByTheHostGetsItsTrueSenderBack) {
  HostSession(kHT_LAN);
  Frame();
  Frame();
  AddFakePeer(1, 9);
  session->hostPeer = 1;  // someone else hosts now
  ASSERT_FALSE(session->IsHost());
  // On a machine that is not the host, the relay byte names the slot the message came from: 3
  // here, although connection 9 belongs to slot 1.
  std::vector<u8> frame = {SessionTestOwnerMessage::kTypeId, 3};
  session->OnReceive(9, frame.data(), u32(frame.size()));
  EXPECT_EQ(g_sessionTestSender, 3);

  std::vector<u8> direct = {SessionTestOwnerMessage::kTypeId, 255};
  session->OnReceive(9, direct.data(), u32(direct.size()));
  EXPECT_EQ(g_sessionTestSender, 1) << "a direct message's sender is the slot of its connection";
}

TEST_F(NetSessionTest, TheHostForwardsAMessageForAnotherSlotInsteadOfRunningIt) {
  HostSession(kHT_LAN);
  Frame();
  Frame();
  AddFakePeer(1, 9);
  // On the host the same byte names the destination slot instead.
  std::vector<u8> frame = {SessionTestOwnerMessage::kTypeId, 0};
  // Addressed to the host's own slot: forwarded there with the true sender.
  const u32 queued = transport->GetLoopbackCount();
  session->OnReceive(9, frame.data(), u32(frame.size()));
  EXPECT_EQ(g_sessionTestRuns, 0);
  EXPECT_EQ(transport->GetLoopbackCount(), queued + 1);
}

TEST_F(NetSessionTest, UnknownAndShortFramesAreDropped) {
  HostSession(kHT_None);
  Frame();
  LogCapture quiet;
  // The first two frames are shorter than the type id and relay byte together; the other two carry
  // the type ids 0 and 200.
  for (std::vector<u8> frame : {std::vector<u8>{}, std::vector<u8>{101}, std::vector<u8>{0, 255}, std::vector<u8>{200, 255}}) {
    session->OnReceive(transport->GetLocalIndex(), frame.data(), u32(frame.size()));
  }
  EXPECT_EQ(g_sessionTestRuns, 0);
  // The one event is "started 1" from the single Frame above; none of the dropped frames reached
  // the owner.
  EXPECT_TRUE(owner.events.size() == 1u);
}

namespace {

// A host session with a scripted network host beneath the transport, so
// that remote machines can connect and register.
class NetSessionRemoteTest : public NetSessionTest {
protected:
  void SetUp() override {
    // The base fixture creates the transport that the scripted host is attached to, so it has to
    // run first.
    NetSessionTest::SetUp();
    host = new ScriptedNetHost;
    transport->AttachHost(host);
  }
  // A remote machine that connects and registers on channel set 0; its
  // connection index.
  s32 ConnectRemote(u16 port) {
    NetHostPeer* peer = host->MakePeer(0x0100007F, port);
    host->QueueConnect(peer);
    host->QueueReceive(peer, 2, {0xDF, 0xDF, 1, 0, 0, 0, 1, 0, 0, 0});
    // A zero step handles both queued events without moving any timer.
    Frame(0.0f);
    return transport->GetConnectionTable().FindByPeer(peer);
  }
  ScriptedNetHost* host = nullptr;
};

}  // namespace

TEST_F(NetSessionRemoteTest, ASingleMachineSessionRefusesEveryConnectionWithNine) {
  HostSession(kHT_None);
  Frame();
  Frame();
  s32 connection = ConnectRemote(4000);
  EXPECT_EQ(session->GetPeers().CountPeers(), 1u);
  EXPECT_EQ(session->GetPeers().FindSlotByConnection(connection), -1);
  ASSERT_FALSE(host->farewells.empty());
  EXPECT_EQ(host->farewells.back().data, 9u);
}

TEST_F(NetSessionRemoteTest, AHostRefusesWithItsOwnersDenialOrWhenFull) {
  struct Case {
    u32 maxPlayers;
    s32 denial;
    bool accept;
    u32 reason;
  };
  // With maxPlayers 1 the host itself fills the session, which gives 15. A denial code from the
  // owner is passed on as it is, here 14. An owner that merely does not accept gives 15 again.
  const Case cases[] = {{1, 0, true, 15}, {4, 14, true, 14}, {4, 0, false, 15}};
  u16 port = 5000;
  for (const Case& c : cases) {
    HostSession(kHT_LAN, 0, c.maxPlayers);
    owner.denial = c.denial;
    owner.accept = c.accept;
    Frame();
    Frame();
    // Drops farewells left from the previous round, so that back() belongs to this connection.
    host->farewells.clear();
    ConnectRemote(port++);
    EXPECT_EQ(session->GetPeers().CountPeers(), 1u) << c.reason;
    ASSERT_FALSE(host->farewells.empty()) << c.reason;
    EXPECT_EQ(host->farewells.back().data, c.reason);
    delete session;
    session = nullptr;
    // Reset only after the session that reports to this log is gone.
    owner = SessionOwnerLog();
  }
}

TEST_F(NetSessionRemoteTest, AnAcceptedPeerGetsTheSlotTheOwnerChooses) {
  HostSession(kHT_LAN);
  // Slots 1 and 2 are free too, so a session that ignored the owner and took the first free slot
  // would fail here.
  owner.acceptSlot = 3;
  Frame();
  Frame();
  s32 connection = ConnectRemote(4100);
  EXPECT_EQ(session->GetPeers().FindSlotByConnection(connection), 3);
  EXPECT_EQ(session->GetPeers().CountPeers(), 2u);
}
