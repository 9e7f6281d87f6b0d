#include "game/session/session_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/session/game_session.h"
#include "game/session/session_table.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "net/session/session_messages.h"
#include "net/transport/net_manager.h"
#include "net/transport/scripted_net_host.h"
#include "tests/support/log_capture.h"

namespace {

class SessionManagerTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterNetMessageTypes(); }
  void TearDown() override { NetMessageFactory::DestroyRegistry(); }
  void Run(SessionManager& manager, int frames) {
    for (int i = 0; i < frames; ++i) manager.Update(0.5f);
  }
};

}  // namespace

TEST_F(SessionManagerTest, ASinglePlayerGameBecomesTheCurrentSessionOnceItsSessionIsReady) {
  LogCapture log;
  SessionManager manager;
  EXPECT_NE(NetManager::Get(), nullptr) << "the manager owns the transport";
  EXPECT_EQ(manager.GetLocalSlot(), -1);
  EXPECT_FALSE(manager.IsLocalPlayerHost());

  ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
  EXPECT_EQ(manager.GetCurrentSession(), nullptr) << "hosting has only been requested";
  Run(manager, 1);
  EXPECT_EQ(manager.GetCurrentSession(), nullptr) << "its own register has not come back yet";
  Run(manager, 1);
  GameSession* current = manager.GetCurrentSession();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetNetSession()->state, NetSession::kReady);
  EXPECT_EQ(manager.GetLocalSlot(), 0);
  EXPECT_TRUE(manager.IsLocalPlayerHost());
  EXPECT_TRUE(current->IsSlotJoined(0));
  EXPECT_EQ(manager.GetSessionTable()->FindPeer(current->GetNetSession()), current);
  EXPECT_EQ(log.CountContaining("session: host type 0 ready, local slot 0 (host)"), 1);
  Run(manager, 3);
  EXPECT_EQ(log.CountContaining("ready"), 1) << "logged once";
}

TEST_F(SessionManagerTest, OnlySingleMachineAndLanGamesCanBeCreated) {
  SessionManager manager;
  for (s32 type : {kHT_Private, kHT_Public, kHT_Party, kHT_PartyMatch}) {
    EXPECT_EQ(manager.CreateGame(type, false), 5u) << type;
    EXPECT_EQ(manager.GetSessionTable()->GetHighestSlot(), -1);
  }
  EXPECT_EQ(manager.CreateGame(kHT_LAN, false), 0u);
  Run(manager, 2);
  ASSERT_NE(manager.GetCurrentSession(), nullptr);
  EXPECT_EQ(manager.GetCurrentSession()->GetHostType(), kHT_LAN);
}

TEST_F(SessionManagerTest, FillSessionInfoSizesAPartyAsOneTeam) {
  SessionManager manager;
  manager.maxPlayers = 6;
  manager.teamCount = 2;
  NetSessionInfo info;
  info.joinType = 0;
  manager.FillSessionInfo(kHT_LAN, false, info);
  EXPECT_EQ(info.hostType, kHT_LAN);
  EXPECT_EQ(info.maxPlayers, 6u);
  EXPECT_EQ(info.teamCount, 2u);
  EXPECT_EQ(info.localPlayers, 1);
  EXPECT_EQ(info.joinType, 3u);
  EXPECT_FALSE(info.name.IsEmpty());
  manager.FillSessionInfo(kHT_LAN, true, info);
  EXPECT_EQ(info.teamCount, 1u);
  EXPECT_EQ(info.maxPlayers, 3u);
}

TEST_F(SessionManagerTest, MessagesGoToTheCurrentSessionAndKicksDropWith23) {
  SessionManager manager;
  NetMsgJoinType message;
  EXPECT_FALSE(manager.SendToCurrentSession(message)) << "no current session";
  manager.CreateGame(kHT_LAN, false);
  Run(manager, 2);
  const u32 queued = NetManager::Get()->GetLoopbackCount();
  EXPECT_TRUE(manager.SendToCurrentSession(message));
  EXPECT_EQ(NetManager::Get()->GetLoopbackCount(), queued + 1);

  NetSession* net = manager.GetCurrentSession()->GetNetSession();
  ASSERT_EQ(net->GetPeers().AddPeer(9, 1), 1);
  net->GetPeers().GetPeer(1)->state = NetPeer::kRegistered;
  manager.KickPeer(5);
  manager.KickPeer(1);
  EXPECT_EQ(net->GetPeers().GetPeer(1), nullptr);
  EXPECT_EQ(net->GetPeers().CountPeers(), 1u);
}

TEST_F(SessionManagerTest, TimeOutsFollowTheSettingsAndPlayback) {
  SessionManager manager;
  auto* host = new ScriptedNetHost;
  NetManager::Get()->AttachHost(host);
  manager.gameTimeout = 2;
  manager.ApplySettings();
  EXPECT_EQ(host->timeoutMaximum, 2000u);
  manager.SetTimeoutsEnabled(false);
  EXPECT_EQ(host->timeoutMaximum, 0u);
  manager.SetTimeoutsEnabled(true);
  EXPECT_EQ(host->timeoutMinimum, 30000u);
  EXPECT_EQ(host->timeoutMaximum, 30000u);
}

namespace {

// What a game session passes on to its manager.
class GameSessionListenerLog : public GameSessionCallbacks {
public:
  void OnSessionOpened(GameSession*, bool success) override { events.push_back(success ? "opened" : "failed"); }
  s32 GetJoinDenial(GameSession*) override { return 15; }
  void OnPeerLeft(GameSession*, s32 slot, u32 reason, bool local) override {
    events.push_back("left " + std::to_string(slot) + " " + std::to_string(reason) + (local ? " local" : ""));
  }
  std::vector<std::string> events;
};

}  // namespace

TEST_F(SessionManagerTest, AGameSessionAnswersJoinsOnlyAsAReadyHost) {
  NetManager::Create();
  GameSessionListenerLog listener;
  {
    GameSession session(&listener);
    EXPECT_EQ(session.GetJoinDenial(), 0) << "no network session: not host";
    ASSERT_TRUE(session.OpenNetSession(nullptr, 0));
    NetSessionInfo info;
    info.hostType = kHT_LAN;
    session.GetNetSession()->Host(info);
    NetManager::Get()->Update(0.5f);
    session.Update(0.5f);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"opened"}));
    EXPECT_EQ(session.GetJoinDenial(), 14) << "host, but not ready";
    NetManager::Get()->Update(0.5f);
    session.Update(0.5f);
    EXPECT_EQ(session.GetJoinDenial(), 15) << "ready: the manager decides";
  }
  NetManager::Destroy();
}

TEST_F(SessionManagerTest, LosingTheHostLooksForANewOneUnlessTheSessionClosedItself) {
  NetManager::Create();
  GameSessionListenerLog listener;
  {
    GameSession session(&listener);
    session.OpenNetSession(nullptr, 0);
    NetSessionInfo info;
    info.hostType = kHT_LAN;
    NetSession* net = session.GetNetSession();
    net->Host(info);
    for (int i = 0; i < 2; ++i) {
      NetManager::Get()->Update(0.5f);
      session.Update(0.5f);
    }
    ASSERT_EQ(net->GetPeers().AddPeer(9, 1), 1);
    net->hostPeer = 1;

    session.OnPeerRemoved(1, 22, true);
    EXPECT_EQ(net->altHostPeer, -1);
    session.OnPeerRemoved(1, 23, false);
    EXPECT_EQ(net->altHostPeer, 0);
    EXPECT_EQ(net->hostPeer, 0) << "the local machine took over";
    EXPECT_EQ(listener.events.back(), "left 1 23");
  }
  NetManager::Destroy();
}

TEST_F(SessionManagerTest, RemovedSessionsAreUpdatedOnceMoreAndDeletedInTheSameFrame) {
  SessionManager manager;
  manager.CreateGame(kHT_None, false);
  Run(manager, 2);
  SessionTable* table = manager.GetSessionTable();
  ASSERT_NE(table->GetActiveSession(), nullptr);
  // A newer session that has not joined yet is skipped.
  auto* pending = new GameSession(&manager);
  table->AddSession(pending);
  EXPECT_NE(table->GetActiveSession(), pending);
  EXPECT_EQ(table->FindSession(kHT_None), pending) << "no network session counts as host type 0";
  table->RemoveNewest();
  EXPECT_EQ(table->GetRemovingCount(), 1u);
  Run(manager, 1);
  EXPECT_EQ(table->GetRemovingCount(), 0u);
  table->RemoveAll();
  EXPECT_EQ(table->GetActiveSession(), nullptr);
  Run(manager, 1);
  EXPECT_EQ(table->GetHighestSlot(), -1);
}
