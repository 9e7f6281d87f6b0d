// The mesh upkeep of a network session, driven by Update with fixed steps
// over the loopback transport; remote machines come from a scripted host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session.h"
#include "net/session/net_session_info.h"
#include "net/session/session_messages.h"
#include "net/transport/net_manager.h"
#include "net/transport/scripted_net_host.h"

namespace {

// Turns each callback it overrides into a line of text, in order of arrival, so that a test can
// compare a whole sequence at once. A removal reads "removed 1 23 local": the slot, the reason
// code and the local flag.
class MeshOwnerLog : public NetSessionCallbacks {
public:
  void OnPeerRemoved(s32 slot, u32 reason, bool local) override {
    events.push_back("removed " + std::to_string(slot) + " " + std::to_string(reason) + (local ? " local" : " remote"));
  }
  void OnArbitrationDone() override { events.push_back("arbitration done"); }
  void OnHostChanged(s32 slot) override { events.push_back("host " + std::to_string(slot)); }
  void OnSessionLost(u32 code) override { events.push_back("lost " + std::to_string(code)); }
  void OnJoinTypeChanged(u32 value) override { events.push_back("join type " + std::to_string(value)); }
  std::vector<std::string> events;
};

// Time moves only by the steps given to Update, so deadlines fall on known frames. Peers come in
// two kinds: ConnectRemote makes one with a connection in the transport, whose farewell code can
// be checked, while AddFakePeer only fills a slot, which is enough for the session's own
// bookkeeping.
class PeerMeshTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterNetMessageTypes();
    transport = NetManager::Create();
    host = new ScriptedNetHost;
    transport->AttachHost(host);
  }
  void TearDown() override {
    // The session goes first, while its transport still exists, and the message registry last.
    delete session;
    NetManager::Destroy();
    NetMessageFactory::DestroyRegistry();
  }
  // A LAN session hosted in slot 0 and ready.
  void HostReady(u32 flags = 0) {
    session = new NetSession(&owner);
    session->flags = flags;
    NetSessionInfo info;
    info.hostType = kHT_LAN;
    info.maxPlayers = 8;
    ASSERT_EQ(session->Host(info), 0u);
    // The first frame connects the session and the second brings its own register back through the
    // loopback. Together they move the clock by 1 s, which tests of timers have to count in.
    Frame();
    Frame();
    ASSERT_EQ(session->state, NetSession::kReady);
    // Drops whatever the start reported, so that tests see only the events they cause.
    owner.events.clear();
  }
  // Steps of 0.5 are exact in binary floating point, so ten of them add up to 5 s without a
  // rounding error.
  void Frame(f32 dt = 0.5f) {
    transport->Update(dt);
    session->Update(dt);
  }
  // A remote machine that connects and registers; the slot it was given.
  s32 ConnectRemote(u16 port) {
    NetHostPeer* peer = host->MakePeer(0x0100007F, port);
    host->QueueConnect(peer);
    host->QueueReceive(peer, 2, {0xDF, 0xDF, 1, 0, 0, 0, 1, 0, 0, 0});
    // Only the transport runs, with a zero step: the peer is admitted or refused inside this call
    // and no session timer moves.
    transport->Update(0.0f);
    // A machine that was refused has no slot, which gives -1.
    return session->GetPeers().FindSlotByConnection(transport->GetConnectionTable().FindByPeer(peer));
  }
  // A peer whose connection the transport does not know.
  NetPeer* AddFakePeer(s32 slot, s32 connection, s32 state = NetPeer::kRegistered) {
    EXPECT_EQ(session->GetPeers().AddPeer(connection, slot), slot);
    NetPeer* peer = session->GetPeers().GetPeer(slot);
    peer->state = state;
    return peer;
  }

  MeshOwnerLog owner;
  NetManager* transport = nullptr;
  ScriptedNetHost* host = nullptr;
  NetSession* session = nullptr;
};

}  // namespace

TEST_F(PeerMeshTest, ASingleMachineReportsEverySecondToItselfAndFindsNoFault) {
  HostReady(NetSession::kFlagPolicing);
  ASSERT_TRUE(session->policing);
  NetPeer* local = session->GetPeers().GetPeer(0);
  Frame();  // delivers the report sent a second after policing started
  ASSERT_FALSE(local->linkState.IsEmpty());
  // Emptied so that the arrival of the next report can be seen. A report sent in one frame's
  // session update is delivered by the next frame's transport update.
  local->linkState.Free();
  Frame();
  EXPECT_TRUE(local->linkState.IsEmpty()) << "half a second later nothing was sent";
  Frame();
  Frame();
  ASSERT_EQ(local->linkState.Count(), session->GetPeers().SlotCount());
  // Link states as these tests use them: 0 for an empty slot, 1 for a peer that is not reached, 2
  // for one reached directly and 3 for one reached through the host. The local machine reports
  // itself as 2.
  EXPECT_EQ(local->linkState[0], 2u);
  EXPECT_EQ(local->linkState[1], 0u);
  EXPECT_FLOAT_EQ(local->lossAllowance[0], 10.0f);
  // Four more seconds, long enough for several reports and for the three-second check of
  // unreachable peers.
  for (int i = 0; i < 8; ++i) Frame();
  EXPECT_EQ(session->state, NetSession::kReady);
  EXPECT_TRUE(owner.events.empty());
}

TEST_F(PeerMeshTest, ASlotIsRecordedAsDepartedOnlyWhenItUnregisteredRemotely) {
  struct Case {
    u32 reason;
    bool local;
    bool departed;
  };
  // Only reason 22 with the local flag off leaves the mark; changing either one is enough to lose
  // it.
  const Case cases[] = {{22, false, true}, {22, true, false}, {23, false, false}, {0, false, false}};
  HostReady();
  for (const Case& c : cases) {
    // Slot 1 is used again in each round. The first round leaves it marked as departed, and the
    // second expects no mark, so an old mark must not outlive the slot's next occupant.
    AddFakePeer(1, 9);
    session->RemovePeerWithNotice(1, c.reason, c.local);
    EXPECT_EQ(session->GetPeers().GetPeer(1), nullptr);
    EXPECT_EQ(session->GetPeers().IsDeparted(1), c.departed) << c.reason << " " << c.local;
    ASSERT_FALSE(owner.events.empty());
    EXPECT_EQ(owner.events.back(), "removed 1 " + std::to_string(c.reason) + (c.local ? " local" : " remote"));
  }
  owner.events.clear();
  // kHasAddress is a state short of kRegistered, and the owner was never told of such a peer.
  AddFakePeer(1, 9, NetPeer::kHasAddress);
  session->RemovePeerWithNotice(1, 23, true);
  EXPECT_TRUE(owner.events.empty()) << "a peer that never registered leaves unannounced";
}

TEST_F(PeerMeshTest, TheHostTellsPeersThatReachedTheRemovedSlotThroughIt) {
  HostReady();
  AddFakePeer(1, 9);
  AddFakePeer(2, 10);
  session->GetPeers().AddRelay(1, 2);
  session->GetPeers().SwapPeers(0, 3);  // the local machine sits in slot 3 now
  // The host slot has to follow the local machine, since IsHost compares against it; left at 0,
  // the session would no longer act as host.
  session->hostPeer = 3;
  // The notice goes to slot 1 (a remote connection: not transmitted here),
  // and the peer is gone from every relay list.
  session->RemovePeerWithNotice(2, 23, true);
  EXPECT_TRUE(session->GetPeers().GetRelays(1).IsEmpty());
}

TEST_F(PeerMeshTest, UnreachablePeersAreDroppedEveryThreeSeconds) {
  HostReady();
  // Two frames of 0.5 s have run; the police timer stands at 2 s.
  AddFakePeer(1, 9);
  // Slots 0 and 1 are taken, so the remote machine gets 2. The order of these calls decides the
  // slots.
  s32 remote = ConnectRemote(4000);
  ASSERT_EQ(remote, 2);
  AddFakePeer(3, 11);
  session->GetPeers().GetPeer(remote)->linkState.Free();
  // The remote machine reaches everyone but slot 1.
  for (int i = 0; i < 4; ++i) session->GetPeers().GetPeer(remote)->linkState.PushBack(i == 1 ? 1 : 2);
  // Three frames bring the timer to 0.5 s before its end; the fourth completes the 2 s and
  // triggers the check.
  Frame();
  Frame();
  Frame();
  EXPECT_NE(session->GetPeers().GetPeer(1), nullptr);
  Frame();
  // The transport does not know connection 9 and the only report at hand gives slot 1 the state 1,
  // so nobody reaches it. Slot 3 has no known connection either, but the report gives it a 2.
  EXPECT_EQ(session->GetPeers().GetPeer(1), nullptr);
  EXPECT_NE(session->GetPeers().GetPeer(remote), nullptr) << "its connection is registered";
  EXPECT_NE(session->GetPeers().GetPeer(3), nullptr) << "a registered peer still reaches it";
  EXPECT_EQ(owner.events, (std::vector<std::string>{"removed 1 23 local"}));
}

TEST_F(PeerMeshTest, FindNewHostPicksTheLowestDirectlyConnectedSlot) {
  HostReady();
  AddFakePeer(1, 9);
  AddFakePeer(2, 10);
  // Moves the local machine to slot 3, behind both peers, so that it is the last choice.
  session->GetPeers().SwapPeers(0, 3);
  session->hostPeer = 1;  // slot 1 hosted and is leaving
  session->FindNewHost();
  EXPECT_EQ(session->altHostPeer, 2);
  EXPECT_EQ(session->hostPeer, 1) << "another machine takes over";
  EXPECT_FALSE(session->IsHost());

  // Slot 2 reaches slot 3 only through the host: it cannot take over, so
  // the local machine does and announces itself.
  session->altHostPeer = -1;
  session->GetPeers().AddRelay(2, 0);
  const u32 queued = transport->GetLoopbackCount();
  session->FindNewHost();
  EXPECT_EQ(session->altHostPeer, 3);
  EXPECT_EQ(session->hostPeer, 3);
  EXPECT_TRUE(session->IsHost());
  EXPECT_EQ(transport->GetLoopbackCount(), queued + 1) << "NetMsgMigrateHost to all";
  ASSERT_NE(session->GetInfo(), nullptr);
  EXPECT_NE(session->GetInfo()->address, nullptr) << "the new host's description has an address";

  // With nobody left to take over the error is 2.
  session->hostPeer = 3;
  session->altHostPeer = 2;
  // Slot 1 is removed, slot 2 still has the relay that ruled it out above, and slot 3 is now the
  // host to be replaced.
  session->GetPeers().RemovePeer(1, false);
  session->FindNewHost();
  EXPECT_EQ(session->error, 2u);
}

TEST_F(PeerMeshTest, AMigrateHostFromAPeerIsAdoptedAndTheLowestSlotHostsAtTheNextUpdate) {
  HostReady();
  AddFakePeer(2, 9);
  session->GetPeers().SwapPeers(0, 3);
  NetMsgMigrateHost migrate;
  migrate.info.hostType = kHT_LAN;
  migrate.info.maxPlayers = 6;
  // Run by hand, without a transport delivering it, the message needs its session and its sender
  // filled in first.
  migrate.session = session;
  migrate.senderIndex = 2;
  migrate.Execute();
  EXPECT_EQ(session->hostPeer, 2);
  // The sender's whole description is taken over, not just its slot: maxPlayers was 8 and is now
  // 6.
  EXPECT_EQ(session->GetInfo()->maxPlayers, 6u);
  // The update must overrule this: the occupied slots are 2 and 3, so the lowest is 2. It then
  // clears the alternative and tells the owner.
  session->altHostPeer = 3;
  Frame();
  EXPECT_EQ(session->hostPeer, 2);
  EXPECT_EQ(session->altHostPeer, -1);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"host 2"}));

  // From the local slot it changes nothing.
  migrate.senderIndex = 3;
  migrate.Execute();
  EXPECT_EQ(session->hostPeer, 2);
}

TEST_F(PeerMeshTest, APeerThatNeverAnswersTheArbitrationIsDroppedWith18AfterFiveSeconds) {
  HostReady();
  s32 remote = ConnectRemote(4000);
  ASSERT_GE(remote, 0);
  // Needed for the event below, because a peer that never registered is removed without telling
  // the owner.
  session->GetPeers().GetPeer(remote)->state = NetPeer::kRegistered;
  session->StartArbitration();
  EXPECT_EQ(session->state, NetSession::kArbitrating);
  EXPECT_FLOAT_EQ(session->arbitrationDeadline, session->clock + 5.0f);
  // Ten steps land exactly on the 5 s deadline, which does not count as past. The eleventh, at 5.5
  // s, does.
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_TRUE(owner.events.empty()) << "the host ignores its own request; the deadline is not yet past";
  Frame();
  EXPECT_EQ(owner.events, (std::vector<std::string>{"removed 1 18 local", "arbitration done"}));
  ASSERT_FALSE(host->farewells.empty());
  EXPECT_EQ(host->farewells.back().data, 18u);
  // Zero means that no arbitration is running.
  EXPECT_EQ(session->arbitrationDeadline, 0.0f);
}

TEST_F(PeerMeshTest, ArbitrationEndsAsSoonAsEveryPeerAgrees) {
  HostReady();
  s32 remote = ConnectRemote(4000);
  session->StartArbitration();
  // No frame follows: the answer that completes the set ends the arbitration inside this call. The
  // host's own slot is not waited for.
  session->OnArbitrationResponse(remote);
  EXPECT_EQ(session->GetPeers().GetPeer(remote)->state, NetPeer::kAgreedToLaunch);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"arbitration done"}));
  EXPECT_EQ(session->arbitrationDeadline, 0.0f);
}

TEST_F(PeerMeshTest, ARelayRequestIsAnnouncedOnlyWhereRelayingIsAllowed) {
  HostReady(NetSession::kFlagRelay);
  AddFakePeer(1, 9);
  AddFakePeer(2, 10);
  session->OnRelayRequest(1, 2);
  // The announcement reaches the host itself through the loopback, so the relay is recorded only
  // after a frame, and then in both directions.
  Frame();
  EXPECT_TRUE(session->GetPeers().IsRelayed(1, 2));
  EXPECT_TRUE(session->GetPeers().IsRelayed(2, 1));

  session->flags = 0;
  // Slot 2 is the one asking this time. Without kFlagRelay the asking peer is removed at once with
  // reason 11, with no frame needed.
  session->OnRelayRequest(2, 1);
  EXPECT_EQ(session->GetPeers().GetPeer(2), nullptr);
  EXPECT_EQ(owner.events.back(), "removed 2 11 local");
}

TEST_F(PeerMeshTest, PolicingDropsTheFaultyPeerOrGivesUpWhenItIsTheLocalMachine) {
  HostReady(NetSession::kFlagPolicing);
  s32 remote = ConnectRemote(4000);
  NetPeer* reporter = session->GetPeers().GetPeer(remote);
  reporter->roundTrip.Free();
  // 900 is above the latency limit of 500 that a hosted session starts with, and 10 is far below
  // it, so exactly one slot stands out.
  for (u32 j = 0; j < 4; ++j) reporter->roundTrip.PushBack(j == u32(remote) ? 900 : 10);
  // Called directly, so the result does not depend on the police timer.
  session->EvaluatePolice();
  ASSERT_FALSE(host->farewells.empty());
  EXPECT_EQ(host->farewells.back().data, 13u);
  EXPECT_EQ(session->GetPeers().GetPeer(remote), nullptr);

  remote = ConnectRemote(4001);
  // Fetched again because the old pointer belonged to the peer that was just removed.
  reporter = session->GetPeers().GetPeer(remote);
  // Now the bad value is for slot 0, the local machine. It cannot drop itself, so the whole
  // session fails and the owner gets the same code 13.
  for (u32 j = 0; j < 4; ++j) reporter->roundTrip.PushBack(j == 0 ? 900 : 10);
  session->EvaluatePolice();
  EXPECT_EQ(session->state, NetSession::kFailed);
  EXPECT_EQ(session->error, 13u);
  EXPECT_EQ(owner.events.back(), "lost 13");
}

TEST_F(PeerMeshTest, OnlyTheHostMayChangeTheJoinType) {
  HostReady();
  AddFakePeer(1, 9);
  // Slot 1 is not the host, so its value 4 is ignored.
  session->OnJoinType(1, 4);
  EXPECT_TRUE(owner.events.empty());
  session->SendJoinType(2);
  // The host's own change also travels through the loopback; the owner and the description see it
  // only after this frame.
  Frame();
  EXPECT_EQ(owner.events, (std::vector<std::string>{"join type 2"}));
  EXPECT_EQ(session->GetInfo()->joinType, 2u);
}

TEST_F(PeerMeshTest, APeerThatClaimsItCannotReachATalkingMachineIsDroppedWith24) {
  HostReady();
  s32 remote = ConnectRemote(4000);
  NetPeer* reporter = session->GetPeers().GetPeer(remote);
  reporter->state = NetPeer::kRegistered;
  reporter->linkState.Free();
  // The list becomes 1, 2, 2, 2: the remote machine claims that it cannot reach slot 0.
  for (u32 j = 0; j < 4; ++j) reporter->linkState.PushBack(j == 0 ? 1 : 2);
  NetMsgJoinType fromLocal;
  // Serves as traffic from slot 0. When it is delivered, the claim that slot 0 is out of reach is
  // held against the peer that made it.
  session->SendToAll(fromLocal);
  Frame();
  EXPECT_EQ(session->GetPeers().GetPeer(remote), nullptr);
  ASSERT_FALSE(host->farewells.empty());
  EXPECT_EQ(host->farewells.back().data, 24u);
}

namespace {

// A received frame: type id, relay byte 255, then little-endian u32s.
std::vector<u8> MeshFrame(u8 type, std::initializer_list<u32> words) {
  // The words follow the two header bytes: 300 is added as 2C 01 00 00.
  std::vector<u8> bytes = {type, 255};
  for (u32 word : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(word >> (8 * i)));
  return bytes;
}

}  // namespace

TEST_F(PeerMeshTest, AJoinerIsWelcomedIntroducedAndRegistersOnceEveryExpectedPeerIsKnown) {
  session = new NetSession(&owner);
  NetSessionInfo info;
  info.hostType = kHT_LAN;
  info.CreateAddress();
  ASSERT_EQ(session->Join(info), 0u);
  EXPECT_EQ(session->state, NetSession::kJoining);
  // The session leaves kJoining once the transport has asked for the connection; no answer from
  // the host is needed for that.
  Frame();
  EXPECT_EQ(session->state, NetSession::kConnected);
  // The transport asked the host for a connection; the host answers.
  s32 connection = -1;
  for (u32 i = 0; i < transport->GetConnectionTable().SlotCount(); ++i)
    if (transport->GetConnectionTable().Get(s32(i)) != nullptr) connection = s32(i);
  ASSERT_GE(connection, 0);
  NetHostPeer* hostMachine = transport->GetConnectionTable().Get(connection)->peer;
  // The answer uses the very peer object the transport connected to, so it completes that
  // connection instead of opening a second one.
  host->QueueConnect(hostMachine);
  // Welcome: slot 2 for us, the host in slot 0, slots 0 and 2 occupied,
  // one player, a 300 ms latency limit.
  host->QueueReceive(hostMachine, 2, MeshFrame(NetMsgWelcome::kTypeId, {2, 0, 2, 0, 2, 1, 300}));
  Frame();
  EXPECT_EQ(session->GetLocalSlot(), 2);
  EXPECT_EQ(session->hostPeer, 0);
  EXPECT_EQ(session->latencyLimit, 300);
  EXPECT_EQ(session->state, NetSession::kConnected) << "the host is expected but not introduced yet";

  // Slot 0 was the last expected peer still missing, so this introduction is what makes the joiner
  // send its register.
  host->QueueReceive(hostMachine, 2, MeshFrame(NetMsgIntroduction::kTypeId, {0}));
  // Emptied so that front() is the first broadcast of the next frame.
  host->broadcasts.clear();
  Frame();
  ASSERT_NE(session->GetPeers().GetPeer(0), nullptr);
  EXPECT_EQ(session->GetPeers().GetPeer(0)->connection, connection);
  EXPECT_NE(session->GetPeers().GetPeer(0)->address, nullptr);
  ASSERT_FALSE(host->broadcasts.empty());
  EXPECT_EQ(host->broadcasts.front().bytes, (std::vector<u8>{NetMsgRegister::kTypeId, 255}));
  EXPECT_EQ(host->broadcasts.front().channel, 2u);

  Frame();
  EXPECT_EQ(session->state, NetSession::kReady) << "our own register came back";
  // The session became ready on its own register alone. The host's entry turns kRegistered only
  // when the host's register arrives too.
  host->QueueReceive(hostMachine, 2, {NetMsgRegister::kTypeId, 255});
  Frame();
  EXPECT_EQ(session->GetPeers().GetPeer(0)->state, NetPeer::kRegistered);
}

TEST_F(PeerMeshTest, WelcomesAndReportsLongerThanThePeerTableAreIgnored) {
  HostReady();
  const u32 slots = session->GetPeers().SlotCount();
  Array<u32> tooMany;
  // The bound is inclusive on purpose: the list has one entry more than the table has slots.
  for (u32 i = 0; i <= slots; ++i) tooMany.PushBack(i);
  session->hostPeer = 5;  // pretend to be a joiner
  session->OnWelcome(0, 3, 0, tooMany, 1, 100);
  // The whole welcome is dropped: neither its limit of 100 nor its host slot 0 was taken over.
  EXPECT_EQ(session->latencyLimit, 500);
  EXPECT_EQ(session->hostPeer, 5);

  Array<f32> loss;
  // The first three lists are one entry too long, so none of the report may be stored.
  session->StorePoliceReport(0, tooMany, tooMany, tooMany, loss, loss);
  EXPECT_NE(session->GetPeers().GetPeer(0)->roundTrip.Count(), slots + 1);
}

TEST_F(PeerMeshTest, LatencyOfAPeerBehindTheHostAddsTheHostsReportToTheHostLink) {
  HostReady();
  s32 remote = ConnectRemote(4000);
  NetHostPeer* link = transport->GetConnectionTable().Get(session->GetPeers().GetPeer(remote)->connection)->peer;
  link->roundTripMean = 100.0f;
  // The deviation is the root of the mean square minus the squared mean: 10025 - 10000 = 25, which
  // gives 5.
  link->roundTripSquareMean = 100.0f * 100.0f + 25.0f;
  ASSERT_TRUE(session->GetPeers().AddPlaceholder(2));
  session->hostPeer = remote;  // the remote machine hosts and relays slot 2
  NetPeer* hostPeer = session->GetPeers().GetPeer(remote);
  hostPeer->roundTrip.Free();
  hostPeer->roundTripDeviation.Free();
  hostPeer->lossAllowance.Free();
  for (u32 j = 0; j < 3; ++j) {
    // The host reports 40 with a deviation of 3 for slot 2 and zeros for the others.
    hostPeer->roundTrip.PushBack(j == 2 ? 40 : 0);
    hostPeer->roundTripDeviation.PushBack(j == 2 ? 3 : 0);
  }
  EXPECT_EQ(session->GetPeerRoundTrip(remote), 100);
  EXPECT_EQ(session->GetPeerRoundTrip(2), 0) << "a placeholder";
  EXPECT_EQ(session->GetPeerRoundTrip(0), 0) << "the local slot";
  EXPECT_EQ(session->GetPeerRoundTrip(5), -1) << "no peer";
  f32 mean = 0.0f;
  f32 deviation = 0.0f;
  ASSERT_TRUE(session->GetAverageLatency(mean, deviation));
  // Slot 2 counts as 100 to the host plus the host's 40, so 140, and the mean is 120. The
  // deviations add up in the same way, 5 + 3 = 8, for a mean of 6.5.
  EXPECT_FLOAT_EQ(mean, (100.0f + 140.0f) / 2.0f);
  EXPECT_FLOAT_EQ(deviation, (5.0f + 8.0f) / 2.0f);
  EXPECT_EQ(session->FindLaggingPeer(), 2) << "its connection is not registered";
}

TEST_F(PeerMeshTest, ASlotReachedThroughTheHostIsReportedWithLinkStateThree) {
  HostReady();
  s32 remote = ConnectRemote(4000);
  NetHostPeer* link = transport->GetConnectionTable().Get(session->GetPeers().GetPeer(remote)->connection)->peer;
  link->roundTripMean = 100.0f;
  ASSERT_TRUE(session->GetPeers().AddPlaceholder(2));
  // Slot 0 reaches slot 2 through a relay; this entry is what turns the reported state into 3.
  session->GetPeers().AddRelay(0, 2);
  session->hostPeer = remote;
  NetPeer* hostPeer = session->GetPeers().GetPeer(remote);
  hostPeer->roundTrip.Free();
  hostPeer->roundTripDeviation.Free();
  hostPeer->lossAllowance.Free();
  for (u32 j = 0; j < 3; ++j) {
    hostPeer->roundTrip.PushBack(j == 2 ? 40 : 0);
    hostPeer->lossAllowance.PushBack(j == 2 ? 20.0f : 0.0f);
  }
  // With a relay list the report goes slot by slot, our own included.
  session->SendPoliceReport();
  // Delivers the looped-back report without a session update, so no timer can send another one.
  transport->Update(0.0f);
  NetPeer* local = session->GetPeers().GetPeer(0);
  ASSERT_EQ(local->linkState.Count(), session->GetPeers().SlotCount());
  EXPECT_EQ(local->linkState[u32(remote)], 2u);
  EXPECT_EQ(local->linkState[2], 3u);
  EXPECT_EQ(local->roundTrip[u32(remote)], 100u);
  // The direct 100 plus the host's 40, as in the latency test above.
  EXPECT_EQ(local->roundTrip[2], 140u);
  EXPECT_FLOAT_EQ(local->lossAllowance[u32(remote)], 10.0f) << "a young link";
  // Of the link's own 10 and the host's 20 the larger is reported, not the sum.
  EXPECT_FLOAT_EQ(local->lossAllowance[2], 20.0f) << "the host's larger allowance";
}

TEST_F(PeerMeshTest, AConnectionDuringArbitrationIsRefusedWith14AndNotAdded) {
  HostReady();
  session->StartArbitration();
  // Taken as a reference, so the test depends only on the count staying the same.
  const u32 before = session->GetPeers().CountPeers();
  ConnectRemote(4000);
  EXPECT_EQ(session->GetPeers().CountPeers(), before);
  ASSERT_FALSE(host->farewells.empty());
  EXPECT_EQ(host->farewells.back().data, 14u);
}
