// The worlds effect events spawn into, for tests: the simulation manager's
// four worlds with the known domains, the effect manager, and effects
// loaded from text; an effect is played unstarted so that a test drives
// its event instances itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/effects/effect_resources.h"

class EventWorldTest : public ::testing::Test {
protected:
  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    simulation.Init();
    for (WorldType type : {WORLD_Game, WORLD_FX, WORLD_Debug, WORLD_Anvilworks})
      simulation.AddWorld(new SimWorld(type));
    SimulationManager::SetGlobal(&simulation);
    manager = EffectManager::Create();
  }
  void TearDown() override {
    EffectManager::Destroy();
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }

  // Plays `body` (an effect's text) unstarted at `position` in `world`
  // and answers its running copy.
  EffectInstance* Play(const std::string& name, const std::string& body, f32 durationScale = 1.0f,
                       s32 world = WORLD_FX, const vec3& position = vec3(0, 0, 0),
                       const quat& rotation = quat::Identity(), f32 scale = 1.0f) {
    const RsRef<Effect> effect = resources.Put(name, body);
    EXPECT_TRUE(effect.IsValid()) << name;
    PoolHandle out;
    PlayEffect(manager, out, effect, position, scale, rotation, world, nullptr, -1, durationScale, false);
    return EffectInstance::Resolve(out);
  }
  // The first event instance of a played effect, as its kind.
  template <class T>
  T* FirstEvent(EffectInstance* instance) {
    if (instance == nullptr || instance->GetEventCount() == 0) return nullptr;
    return static_cast<T*>(instance->GetEventInstance(0));
  }

  SimWorld* World(s32 index) { return simulation.GetWorld(index); }

  EffectResources resources;
  SimulationManager simulation;
  EffectManager* manager = nullptr;
};
