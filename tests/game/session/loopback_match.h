// Starting a match on a single-machine session over the transport's
// loopback, shared by the session tests that need a running gateway.
#pragma once

#include <gtest/gtest.h>

#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/session/host_type.h"

// Hosts a single-machine game, makes slot 0 human through the local
// player's info as a lobby would, marks the slots below `humans` human and
// starts the match; the gateway begins on the manager's next Update.
// Callers check HasFatalFailure() after it.
inline void StartLoopbackMatch(SessionManager& manager, s32 humans, GameSession*& session) {
  if (manager.GetProfile() == nullptr) manager.SetLocalController(0);
  ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
  manager.Update(0.0f);
  manager.Update(0.0f);
  session = manager.GetCurrentSession();
  ASSERT_NE(session, nullptr);
  NetMsgPlayerInfo info(true);
  manager.SendToCurrentSession(info);
  manager.Update(0.0f);
  ASSERT_EQ(session->GetSetup()->GetSlotType(0), kST_Human);
  for (s32 slot = 1; slot < humans; ++slot) session->GetSetup()->SetSlotType(slot, kST_Human);
  manager.StartGame();
}
