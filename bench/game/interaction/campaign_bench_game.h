// A campaign game for the interaction benchmarks that need a session and
// its rules: the simulation's worlds with the session's and the world
// objects' types registered (on construction), then a session manager, its
// lockstep link and a started match (StartMatch). A benchmark's setup
// derives from it and registers what else it needs in between.
//
// Ownership: the manager and the link live until the process ends, as the
// benchmarks' setups do. Threads: the benchmark's. Failures: StartMatch
// answers false and the setup stays not ready.
#pragma once

#include "game/interaction/world_object_types.h"
#include "game/session/game_session.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "net/lobby/lobby_messages.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/prototype/prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

struct CampaignBenchGame {
  LvSimulationManager simulation;
  WispSessionManager* manager = nullptr;
  SessionLockstepLink* link = nullptr;
  WispRules* rules = nullptr;

  CampaignBenchGame() {
    RegisterNetMessageTypes();
    SimWorld::SetGameWorldWorkerCount(0);
    SimulationManager::SetGlobal(&simulation);
    simulation.Init();
    simulation.CreateWorlds();
    RegisterBuiltinPrototypes();
    RegisterSessionManagerTypes();
    RegisterWorldObjectTypes();
  }

  // The local player's session started as a campaign game, and its rules:
  // false when the game or its rules could not be had.
  bool StartMatch() {
    manager = new WispSessionManager;
    link = new SessionLockstepLink(*manager);
    SetLockstepSessionLink(link);
    if (manager->GetProfile() == nullptr) manager->SetLocalController(0);
    if (manager->CreateGame(kHT_None, false) != 0u) return false;
    manager->Update(0.0f);
    manager->Update(0.0f);
    GameSession* session = manager->GetCurrentSession();
    if (session == nullptr) return false;
    NetMsgPlayerInfo info(true);
    manager->SendToCurrentSession(info);
    manager->Update(0.0f);
    manager->StartGame();
    manager->Update(0.0f);
    rules = GetCurrentWispRules();
    return rules != nullptr;
  }
};
