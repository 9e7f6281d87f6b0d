// Network sessions on transports that talk over ENet and loopback sockets:
// every machine is a NetManager with its own host and a NetSession, all in
// one process; the global transport is switched to each machine's before
// it runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session.h"
#include "net/session/net_session_info.h"
#include "tests/net/support/enet_loopback.h"
#include "tests/net/support/session_owner_log.h"
#include "tests/support/log_capture.h"

using namespace enet_loopback;

namespace {

// A message for the owner that records which machine ran it and who sent it.
std::vector<std::string> g_wireMessages;
s32 g_wireMachine = -1;

class WireTestMessage : public NetMessage {
public:
  static constexpr u8 kTypeId = 102;
  WireTestMessage() : NetMessage(kTypeId, 1) {}
  void Execute() override {
    g_wireMessages.push_back("machine " + std::to_string(g_wireMachine) + " from " + std::to_string(senderIndex));
  }
};

struct Machine {
  std::unique_ptr<NetManager> transport;
  EnetNetHost* host = nullptr;
  SessionOwnerLog owner;
  NetSession* session = nullptr;
  // Stops servicing: its host neither sends nor answers.
  bool silent = false;
};

class NetSessionEnetTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterNetMessageTypes();
    NetMessageFactory::Register(WireTestMessage::kTypeId, &MakeNetMessage<WireTestMessage>);
    m_previous = NetManager::Exchange(nullptr);
    g_wireMessages.clear();
  }
  void TearDown() override {
    for (auto& machine : machines) {
      Use(*machine);
      delete machine->session;
      machine->transport.reset();
    }
    NetManager::Exchange(m_previous);
    NetMessageFactory::DestroyRegistry();
  }

  void Use(Machine& machine) {
    NetManager::Exchange(machine.transport.get());
    g_wireMachine = s32(&machine - machines.front().get());
    for (size_t i = 0; i < machines.size(); ++i)
      if (machines[i].get() == &machine) g_wireMachine = s32(i);
  }

  Machine& AddMachine(u32 flags = 0) {
    machines.push_back(std::make_unique<Machine>());
    Machine& machine = *machines.back();
    machine.transport = std::make_unique<NetManager>();
    machine.host = AttachLoopbackHost(*machine.transport);
    EXPECT_NE(machine.host, nullptr);
    Use(machine);
    machine.session = new NetSession(&machine.owner);
    machine.session->flags = flags;
    return machine;
  }

  static NetSessionInfo LanInfo() {
    NetSessionInfo info;
    info.hostType = kHT_LAN;
    info.maxPlayers = 4;
    return info;
  }
  Machine& HostMachine(u32 flags = 0) {
    Machine& machine = AddMachine(flags);
    NetSessionInfo info = LanInfo();
    EXPECT_EQ(machine.session->Host(info), 0u);
    return machine;
  }
  Machine& JoinMachine(const Machine& hostMachine, u32 flags = 0) {
    Machine& machine = AddMachine(flags);
    NetSessionInfo info = LanInfo();
    info.CreateAddress();
    *info.address = AddressOf(*hostMachine.host);
    EXPECT_EQ(machine.session->Join(info), 0u);
    return machine;
  }

  // One frame on every machine that still runs: transport, session, flush.
  void Frame(f32 dt = 0.005f) {
    for (auto& machine : machines) {
      if (machine->silent) continue;
      Use(*machine);
      machine->transport->Update(dt);
      machine->session->Update(dt);
      machine->transport->Service(true);
    }
  }
  bool RunUntil(const std::function<bool()>& done) {
    return PumpUntil(done, [this] { Frame(); });
  }
  bool AllReady() const {
    for (const auto& machine : machines)
      if (machine->session->state != NetSession::kReady) return false;
    return true;
  }

  std::vector<std::unique_ptr<Machine>> machines;

private:
  NetManager* m_previous = nullptr;
};

TEST_F(NetSessionEnetTest, AJoinerIsWelcomedIntoTheNextSlotAndBothBecomeReady) {
  Machine& host = HostMachine();
  Machine& joiner = JoinMachine(host);
  ASSERT_TRUE(RunUntil([this] { return AllReady(); }));
  EXPECT_EQ(host.session->GetLocalSlot(), 0);
  EXPECT_EQ(joiner.session->GetLocalSlot(), 1) << "the welcome's slot";
  EXPECT_EQ(joiner.session->hostPeer, 0);
  EXPECT_TRUE(host.session->IsHost());
  EXPECT_FALSE(joiner.session->IsHost());
  EXPECT_TRUE(host.owner.Has("registered 1"));
  EXPECT_TRUE(joiner.owner.Has("registered 0"));
  EXPECT_EQ(host.session->GetPeers().CountPeers(), 2u);
  EXPECT_EQ(joiner.session->GetPeers().CountPeers(), 2u);

  // A message to all reaches the other machine with the sender's slot.
  Use(joiner);
  WireTestMessage message;
  EXPECT_TRUE(joiner.session->SendToAll(message));
  ASSERT_TRUE(RunUntil([] { return g_wireMessages.size() >= 2; }));
  EXPECT_EQ(g_wireMessages, (std::vector<std::string>{"machine 1 from 1", "machine 0 from 1"}));
}

// The third machine reaches the second only through the host: it asks for
// a relay, the host announces it, and messages between the two travel
// through the host with their sender's slot.
TEST_F(NetSessionEnetTest, MessagesBetweenPeersWithoutALinkAreRelayedByTheHost) {
  Machine& host = HostMachine(NetSession::kFlagRelay);
  Machine& first = JoinMachine(host);
  ASSERT_TRUE(RunUntil([this] { return AllReady(); }));
  Machine& second = JoinMachine(host, NetSession::kFlagRelayNewPeers);
  ASSERT_TRUE(RunUntil([this] { return AllReady(); }));
  EXPECT_EQ(second.session->GetLocalSlot(), 2);
  ASSERT_NE(second.session->GetPeers().GetPeer(1), nullptr);
  EXPECT_LT(second.session->GetPeers().GetPeer(1)->connection, 0) << "no link of its own";
  EXPECT_EQ(host.session->GetPeers().CountPeers(), 3u);
  EXPECT_EQ(first.session->GetPeers().CountPeers(), 3u);

  Use(first);
  WireTestMessage message;
  EXPECT_TRUE(first.session->SendToPeer(message, 2));
  ASSERT_TRUE(RunUntil([] { return !g_wireMessages.empty(); }));
  EXPECT_EQ(g_wireMessages, std::vector<std::string>{"machine 2 from 1"});
  // Nothing else arrives: the host relayed it without running it.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(g_wireMessages.size(), 1u);
}

TEST_F(NetSessionEnetTest, APeerWhoseHostFallsSilentTimesOutOnceAndIsRemoved) {
  Machine& host = HostMachine();
  Machine& joiner = JoinMachine(host);
  ASSERT_TRUE(RunUntil([this] { return AllReady(); }));
  Use(host);
  host.transport->SetTimeout(300);
  LogCapture capture;
  joiner.silent = true;
  ASSERT_TRUE(RunUntil([&] { return host.owner.Has("removed 1 0 remote"); }));
  EXPECT_EQ(capture.CountContaining("ENET: Peer has timed out!"), 1);
  EXPECT_EQ(host.session->GetPeers().GetPeer(1), nullptr);
  EXPECT_EQ(host.transport->GetConnectionTable().Get(1), nullptr);
  EXPECT_NE(host.session->state, NetSession::kFailed);
}

}  // namespace
