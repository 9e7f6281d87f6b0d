// A running single-machine game whose rules are the campaign's WispRules:
// the game's session manager over the transport's loopback, the game's
// simulation worlds, and prototypes defined from text for the test.
//
// The rules are made but not started: tests call StartGame or the
// operations they need. TearDown ends the session and undoes what SetUp
// and DefinePrototypes did.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "cutscene/cutscene_manager.h"
#include "game/session/game_profile.h"
#include "game/session/game_session.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "nav/co_navigation.h"
#include "net/messages/net_message.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "tests/game/session/global_simulation_swap.h"
#include "tests/game/session/loopback_match.h"
#include "tests/game/session/scratch_resources.h"
#include "ui/screens/message_box_queue.h"
#include "world/climate/climate_manager.h"
#include "tests/object/prototype/defined_prototypes.h"

class WispRulesFixture : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterNetMessageTypes();
    m_globalSimulation.Install(&simulation);
    simulation.Init();
    simulation.CreateWorlds();
    RegisterBuiltinPrototypes();
    RegisterSessionManagerTypes();
    manager = new WispSessionManager;
    link = new SessionLockstepLink(*manager);
    SetLockstepSessionLink(link);
    StartLoopbackMatch(*manager, 1, session);
    if (HasFatalFailure()) return;
    manager->Update(0.0f);
    rules = GetCurrentWispRules();
    ASSERT_NE(rules, nullptr);
    ASSERT_EQ(static_cast<GameRules*>(rules), session->GetRules());
    setup = session->GetSetup();
    ASSERT_NE(setup, nullptr);
    ClearMessageBoxQueue();
  }

  void TearDown() override {
    delete manager;
    manager = nullptr;
    SetLockstepSessionLink(nullptr);
    delete link;
    FreePendingAutosaveText();
    SetCampaignAppHooks(CampaignAppHooks());
    CutsceneManager::Destroy();
    ClimateManager::Shutdown();
    ClearMessageBoxQueue();
    if (SceneGraph::Get() != nullptr) DestroySceneGraph();
    simulation.Shutdown();
    FlushDestroyedComponents();
    ReleaseDefinedPrototypes(m_defined);
    m_defined.Free();
    m_globalSimulation.Restore();
    NetMessageFactory::DestroyRegistry();
    delete resources;
    resources = nullptr;
  }

  // A scratch resource table holding the achievement table with every
  // achievement, which the rules then use (unlocks are counted only for
  // names the table holds).
  void UseAllAchievements() {
    if (resources == nullptr) resources = new ScratchResources();
    resources->PutAchievementTable("Gameplay/XBox360", kAllAchievements);
    rules->AchievementTable = GetAchievementIdMapRef("Gameplay/XBox360");
  }

  // Defines the prototypes of an engine prototype text ("Prototype Name :
  // BaseEntity { Add CoTransform { } }" ...) for this test.
  void DefinePrototypes(const char* text) {
    ASSERT_TRUE(ParsePrototypeText(text, u32(std::strlen(text)), m_defined, false, "wisp_test.proto"));
  }

  // An entity of a defined prototype in the game world's Debug domain.
  Entity* Spawn(const char* prototype, const vec3& position = vec3(0, 0, 0)) {
    Entity* entity = CreateEntityFromPrototype(simulation.GetWorld(WORLD_Game), FindPrototypeByName(prototype),
                                               GetKnownDomain(kKD_Debug), true, position, quat::Identity());
    EXPECT_NE(entity, nullptr) << prototype;
    return entity;
  }

  LvSimulationManager simulation;
  WispSessionManager* manager = nullptr;
  SessionLockstepLink* link = nullptr;
  GameSession* session = nullptr;
  WispRules* rules = nullptr;
  SetupData* setup = nullptr;
  ScratchResources* resources = nullptr;

private:
  GlobalSimulationSwap m_globalSimulation;
  Array<RTTIPrototype*> m_defined;
};

// ---- party
// Companions walk, so each has a navigation component: the game world keeps
// them in its navigation list, where the rules look for companions.
using TestCoNavigation = CoNavigation;
