/*
 * Drives the script call that ties a simulated joint chain to a joint of another entity, through a
 * Lua state and a game world. The fixture builds the rig, the world and the "game" table;
 * Character then makes entities on that rig and publishes them as Lua globals for the calls to
 * name. The test sends calls that must be refused while the constraint list is still empty, then
 * two that must be accepted, and reads the outcome from the simulation component itself.
 */
#include "game/script/simulation_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "object/entity/co_transform.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_custom_simulation.h"
#include "physics/sim/simulation_data.h"
#include "physics/sim/verlet_sim.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace {

// Root(0) ─ Head(1)
//        └ Tail1(2) ─ Tail2(3) ─ Tail3(4)
RigLayout TailLayout() {
  RigLayout layout;
  layout.joints = {{"Root", -1, animtest::Joint(0, 0, 0), 0},
                   {"Head", 0, animtest::Joint(0, 1.5f, 0), 0},
                   {"Tail1", 0, animtest::Joint(0, 1, -0.2f), 0},
                   {"Tail2", 2, animtest::Joint(0, -0.2f, 0), 0},
                   {"Tail3", 3, animtest::Joint(0, -0.2f, 0), 0}};
  return layout;
}

class SimulationScript : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterCustomSimulationTypes();
  }
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    InstallPoseHooks();
    RegisterSimulationScriptBindings();
    rig = AddRig(TailLayout());
    world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    world->Init();
    // No standard libraries are opened: the calls need only the "game" table and the entity
    // globals.
    state = luaL_newstate();
    lua_newtable(state);
    // Copies the entries that exist at this moment, so the bindings have to be registered earlier
    // in SetUp. The table lies just below the pushed function, hence index -2, and lua_setfield
    // pops the function again.
    for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
      lua_pushcfunction(state, g_gameScriptBindings.entries[i].function);
      lua_setfield(state, -2, g_gameScriptBindings.entries[i].name);
    }
    lua_setglobal(state, "game");
  }
  void TearDown() override {
    // Teardown runs against the order of SetUp: the state that holds raw entity pointers goes
    // first, then the world, then the hooks, and the base fixture last.
    lua_close(state);
    world.reset();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }
  // Builds an entity with a transform and a skeleton, plus the given component if there is one.
  // That component goes in last, when the rig is already set, and has to be fully configured by
  // then: the test expects its chain to exist as soon as this returns.
  Entity* Character(const char* global, Component* component) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    entity->AddComponent(new CoTransform());
    auto* skeleton = new CoSkeleton();
    skeleton->Rig = rig;
    entity->AddComponent(skeleton);
    if (component != nullptr) entity->AddComponent(component);
    lua_pushlightuserdata(state, entity);
    lua_setglobal(state, global);
    return entity;
  }
  // The number of values the call returned, or the script error.
  std::string Run(const std::string& call) {
    const int top = lua_gettop(state);
    if (luaL_dostring(state, call.c_str()) != 0) return std::string("error: ") + lua_tostring(state, -1);
    const std::string out = "#" + std::to_string(lua_gettop(state) - top);
    lua_settop(state, top);
    return out;
  }

  RsRef<Rig> rig;
  std::unique_ptr<SimWorld> world;
  lua_State* state = nullptr;
};

TEST_F(SimulationScript, AddExternalSimConstraintTakesFourToSevenFiniteArgumentsAndPinsTheChain) {
  auto* simulation = new CoCustomSimulation();
  auto* setup = new CoCustomSimulation::Setup();
  // The base name and the range 1 to 3 cover the rig's joints Tail1, Tail2 and Tail3, which make
  // one chain.
  setup->BaseJoint = Name::Intern("Tail");
  setup->FirstJoint = 1;
  setup->LastJoint = 3;
  setup->WorldConstraints.PushBack(2);
  simulation->Setups.Add(setup);
  Character("e", simulation);
  Character("other", nullptr);
  ASSERT_EQ(simulation->chains.Count(), 1u);

  // In order: three arguments and eight, a nil target, a NaN and an infinite offset, a negative
  // chain index, a number for the joint name, and a first entity that has no simulation.
  const char* refused[] = {
      "game.AddExternalSimConstraint(e, 0, other)",
      "game.AddExternalSimConstraint(e, 0, other, 'Head', 1, 2, 3, 4)",
      "game.AddExternalSimConstraint(e, 0, nil, 'Head')",
      "game.AddExternalSimConstraint(e, 0, other, 'Head', 0/0)",
      "game.AddExternalSimConstraint(e, 0, other, 'Head', 0, 1/0, 0)",
      "game.AddExternalSimConstraint(e, -1, other, 'Head')",
      "game.AddExternalSimConstraint(e, 0, other, 7)",
      "game.AddExternalSimConstraint(other, 0, e, 'Head')",
  };
  for (const char* call : refused) {
    EXPECT_EQ(Run(call), "#0") << call;
    // Checked after each call, so the call that wrongly added a constraint is the one reported.
    EXPECT_TRUE(simulation->GetExternalConstraints().IsEmpty()) << call;
  }

  // The chain index is cut to a whole number, 0.9 to 0, and with no offset arguments the offset is
  // zero.
  EXPECT_EQ(Run("game.AddExternalSimConstraint(e, 0.9, other, 'Head')"), "#0");
  ASSERT_EQ(simulation->GetExternalConstraints().Count(), 1u);
  EXPECT_EQ(simulation->GetExternalConstraints()[0].chain, 0);
  EXPECT_TRUE(simulation->GetExternalConstraints()[0].offset == vec3(0, 0, 0));
  // A nil among the offsets counts as 0, giving (1, 0, 3). The same chain and target as before add
  // a second constraint and do not replace the first.
  EXPECT_EQ(Run("game.AddExternalSimConstraint(e, 0, other, 'Head', 1, nil, 3)"), "#0");
  ASSERT_EQ(simulation->GetExternalConstraints().Count(), 2u);
  EXPECT_TRUE(simulation->GetExternalConstraints()[1].offset == vec3(1, 0, 3));
  EXPECT_EQ(simulation->chains[0].sim->worldPins[0].weight, 1.0f);
}

}  // namespace
