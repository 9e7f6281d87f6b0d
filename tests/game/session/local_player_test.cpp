/*
 * Checks when HasLocalPlayer and HasLocalPlayerEntity answer true by walking one session through
 * its life: no manager, no session, a session without rules, rules created, rules destroyed. The
 * fixture registers the net message types before the test and destroys that registry after it.
 * PushMatchSession puts the session into the in-match state first, so the rules are all that
 * changes between a false and a true answer.
 */
#include "game/session/local_player.h"

#include <gtest/gtest.h>

#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_session_info.h"

namespace {

class LocalPlayerTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterNetMessageTypes(); }
  void TearDown() override { NetMessageFactory::DestroyRegistry(); }

  // A single-machine session that plays a match, without rules yet.
  static GameSession* PushMatchSession(SessionManager& manager) {
    GameSession* session = new WispSession(&manager);
    manager.GetSessionTable()->AddSession(session);
    NetSessionInfo info;
    info.hostType = kHT_None;
    // Opening is checked with EXPECT because an ASSERT macro returns without a value and would not
    // compile in a function that returns a pointer.
    EXPECT_TRUE(session->OpenNetSession(&info, 0));
    session->GetNetSession()->UpdateSessionInfo(info);
    session->GetNetSession()->state = NetSession::kInMatch;
    return session;
  }
};

}  // namespace

TEST_F(LocalPlayerTest, AGameRunsOnlyWhileTheCurrentSessionHasRules) {
  EXPECT_FALSE(HasLocalPlayer()) << "no session manager";
  EXPECT_FALSE(HasLocalPlayerEntity());

  // Declared after the first two checks, which need no manager to exist.
  SessionManager manager;
  EXPECT_FALSE(HasLocalPlayer()) << "no session";

  GameSession* session = PushMatchSession(manager);
  ASSERT_EQ(manager.GetCurrentSession(), session);
  EXPECT_FALSE(HasLocalPlayer()) << "a session between levels has no rules";
  EXPECT_FALSE(HasLocalPlayerEntity());

  // The result is dropped; the call is made for its effect before CreateRules.
  WispRules::GetStaticType();
  GameRules* rules = session->CreateRules();
  ASSERT_NE(rules, nullptr);
  EXPECT_TRUE(HasLocalPlayer());
  // The rules have one player entry per player of the setup.
  ASSERT_GT(rules->GetPlayerSlotCount(), 0u);
  EXPECT_TRUE(HasLocalPlayerEntity());

  session->DestroyRules();
  EXPECT_FALSE(HasLocalPlayer());
  EXPECT_FALSE(HasLocalPlayerEntity());
}
