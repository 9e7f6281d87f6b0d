// The "game" script library over real entities in a simulation world, with
// a small physics world that reports the ground and the bodies a test puts
// there, run from a main script state.
#include "game/script/game_script_bindings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/anim/anim_test_rigs.h"
#include "tests/support/collision_matrix_environment.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "anim/blend/blend_node_control.h"
#include "anim/co_skeleton.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "app/developer_console.h"
#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "app/input_devices.h"
#include "game/interaction/co_player_trigger.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "tests/object/prototype/defined_prototypes.h"
#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/wisp_session_manager.h"
#include "game/session/setup_data.h"
#include "net/lobby/setup_enums.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lockstep/input_gateway.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_world.h"
#include "render/scene/scene_graph.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwpack/kwpack.h"
#include "object/simulation/hooks/level_hooks.h"
#include "physics/physics_hooks_adapter.h"
#include "world/level/level.h"
#include "world/tiles/tile_manager.h"
#include "tests/support/log_capture.h"

// An entity class of its own, to tell exact class matches from base ones.
class GameScriptTestUnit : public Entity {
public:
  // Scripts name this class by text, so the string has to match the 'GameScriptTestUnit' literals
  // that the radius and team queries pass.
  static constexpr const char* kTypeName = "GameScriptTestUnit";
  // The record names Entity as its base. A query for 'Entity' that accepts derived classes
  // therefore finds a unit, while an exact one passes it over.
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<GameScriptTestUnit>(&Entity::GetStaticType, &ClassFactory<GameScriptTestUnit>,
                                                &Entity::GetAttributes, kMEMTAG_Entity);
  }
  // The constructor puts the unit's own record in Type. Class filters compare runtime types, so a
  // unit has to carry this record to be told from a plain Entity.
  GameScriptTestUnit() { Type = GetStaticType(); }
};

namespace {

// Ground at one height everywhere (when set), and the bodies listed.
class GameScriptFakePhysics : public PhysicsWorld {
public:
  // The position and the flag are ignored, so the answer is the same everywhere. The output is
  // written only when ground is set; on a miss the caller's height keeps its old value.
  bool GetGroundHeight(const vec3&, f32* height, bool, u32 queryMask) override {
    // The mask is logged before the early return, so a query that finds no ground still counts.
    // The snapping test relies on this when it expects one entry for a miss and one for a hit.
    groundMasks.push_back(queryMask);
    if (!hasGround) return false;
    *height = groundHeight;
    return true;
  }
  // Every listed body is reported whatever the sphere is, with no distance check. Any narrowing by
  // class or distance that a test sees is therefore the script function's work, and the recorded
  // centre and radius show what it asked for.
  unsigned QuerySphere(u32 queryMask, const Sphere& sphere, Array<EntityInfo>* out) override {
    sphereMasks.push_back(queryMask);
    lastCentre = sphere.centre;
    lastRadius = sphere.radius;
    for (Entity* body : bodies) {
      // Placement new builds the entry inside the slot the array hands out, so Assign works on a
      // constructed object.
      EntityInfo* entry = new (out->PushBackSlot()) EntityInfo();
      entry->entity.Assign(body);
    }
    // This is the array's total, so entries the caller already had in it would be counted too.
    return out->Count();
  }

  bool hasGround = false;
  f32 groundHeight = 0.0f;
  std::vector<u32> groundMasks;
  std::vector<u32> sphereMasks;
  vec3 lastCentre;
  f32 lastRadius = 0.0f;
  // These are plain pointers that the fake does not own. A test has to take an entity off the list
  // before the next query once that entity has been deleted.
  std::vector<Entity*> bodies;
};

// Players as a session would report them.
class GameScriptFakeSession : public SessionHooks {
public:
  bool HasLocalPlayer() override { return hasLocal; }
  s32 GetLocalPlayerIndex() override { return localIndex; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  // A slot past the end gives null instead of reading outside the vector. With two players, index
  // 2 is the first to do so.
  Entity* GetPlayerEntity(u32 index) override { return index < players.size() ? players[index] : nullptr; }

  bool hasLocal = true;
  s32 localIndex = 0;
  // The entities belong to the game world; the session only points at them, in slot order.
  std::vector<Entity*> players;
};

Name GameScriptName(const char* text) { return Name::Intern(text, kNAME_Copy); }

// A resolved handle has its lowest bit set. The invalid handle -16 is 0xFFFFFFF0 in 32 bits, so
// its low bit is clear and it fails the check.
bool GameHandleIsValidForTest(s32 handle) { return (handle & 1) != 0; }

class GameScript : public ::testing::Test {
protected:
  // The order matters: the world must exist before the manager becomes the global one, and the
  // state must be open before namespaces are registered in it. Derived fixtures call this first
  // and build on the result.
  void SetUp() override {
    // The count is set before the world is created. With no workers, GetNumThreads answers 1 in a
    // later test, and ticks do not depend on thread timing.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    // The world is given the address of the fixture's fake, so what a test writes into `physics`
    // is what the script functions see on their next query.
    manager.AddWorld(new SimWorld(WORLD_Game, &physics));
    SimulationManager::SetGlobal(&manager);
    state = OpenScriptState(ScriptStateKind::kMain);
    ASSERT_NE(state, nullptr);
    RegisterScriptNamespaces(state);
  }
  // This runs even when a fatal assertion ended SetUp early, so it has to cope with a half-built
  // fixture.
  void TearDown() override {
    // A test's fake session is a local variable that is gone by now, so the hook is dropped before
    // any of the shutdown below could call through it.
    SetSessionHooks(nullptr);
    // The pad table is shared by the whole process. Left alone, pads grown by one test would be
    // there for the next, which expects to start from a count of zero.
    SimGamepadTable::Get().Destroy();
    // The state is null if opening it failed in SetUp, and lua_close must not be given null.
    if (state != nullptr) lua_close(state);
    SimulationManager::SetGlobal(nullptr);
    // Members are destroyed in reverse order, so `physics` goes before `manager`. Shutting down
    // here lets the world finish while the physics it points at still exists.
    manager.Shutdown();
    // The worker count is static and outlives the fixture, so it is put back for the tests that
    // follow.
    SimWorld::SetGameWorldWorkerCount(2);
  }

  // A new entity of the game world, named `global` in the script, with a
  // component of class C (none for void).
  template <class C = CoTransform>
  Entity* Make(const char* global, const vec3& position = vec3(), Domain* domain = nullptr) {
    // Every entity made here has the entity name "Thing"; `global` is just the Lua variable. A
    // test that looks an entity up by name must call SetName itself.
    Entity* entity = Entity::Create(GameScriptName("Thing"), manager.GetWorld(0),
                                    domain != nullptr ? domain : GetKnownDomain(kKD_Player));
    // EXPECT is used because a gtest ASSERT returns without a value, which a function returning a
    // pointer cannot do. The null check after it does the early exit.
    EXPECT_NE(entity, nullptr);
    if (entity == nullptr) return nullptr;
    Component* component = nullptr;
    // A physics component is abstract as a type: the test builds the base.
    if constexpr (std::is_same_v<C, CoPhysics>) {
      component = new CoPhysics();
      entity->AddComponent(component);
    } else {
      component = entity->AddComponentOfType(C::GetStaticType());
    }
    // The position is applied only if the component is a CoTransform or derives from it. For any
    // other class it is silently dropped, so a test must not count on it there.
    if (CoTransform* transform = dynamic_cast<CoTransform*>(component)) transform->SetWorldPosition(position);
    Bind(global, entity);
    return entity;
  }
  // Builds the unit from its type record, so the world and the domain that Entity::Create takes as
  // arguments are set by hand. The unit gets no component, hence no transform: position functions
  // have nothing to work on.
  Entity* MakeUnit(const char* global) {
    auto* entity = static_cast<Entity*>(GameScriptTestUnit::GetStaticType()->CreateObject());
    entity->SetWorld(manager.GetWorld(0));
    GetKnownDomain(kKD_Player)->AddEntity(entity);
    Bind(global, entity);
    return entity;
  }
  // Stores the bare address as a light userdata. Lua neither owns it nor keeps it alive, so the
  // global dangles once the entity is deleted. Any address can be bound, which one test uses to
  // pass a pointer that is no entity.
  void Bind(const char* global, const void* pointer) {
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
    lua_setglobal(state, global);
  }
  // Runs the chunk; "" or the error.
  std::string Run(const std::string& chunk) {
    // luaL_dostring gives 0 on success. Values a chunk returns would stay on the stack, so chunks
    // run here should assign to globals and return nothing.
    if (luaL_dostring(state, chunk.c_str()) == 0) return "";
    // The text is copied into a std::string before the stack is cleared, because Lua may collect
    // its own string after that.
    std::string error = lua_tostring(state, -1);
    // This empties the whole stack, not just the error, so no caller may hold values on it across
    // a failing Run.
    lua_settop(state, 0);
    return error;
  }
  // Every result of the call as text: numbers with three decimals, "ud:N"
  // for a light userdata carrying N, "e:<global>" never (callers compare
  // pointers themselves); "#n" first.
  std::string Results(const std::string& call) {
    // The old height marks where this call's results begin, so values already on the stack are
    // neither printed nor removed.
    const int top = lua_gettop(state);
    // Putting "return " in front turns any expression into a chunk with results. So
    // '#game.GetEntitiesInRadius(...)' works too: there the hash is Lua's length operator and the
    // result is one number.
    if (luaL_dostring(state, ("return " + call).c_str()) != 0) {
      std::string error = lua_tostring(state, -1);
      lua_settop(state, top);
      return "error: " + error;
    }
    // The count tells a function that returns nothing, "#0", from one that returns nil, "#1,nil".
    // Many tests depend on that difference.
    std::string out = "#" + std::to_string(lua_gettop(state) - top);
    for (int i = top + 1; i <= lua_gettop(state); ++i) {
      char text[64];
      // Switching on the stored type keeps a string of digits apart from a number: '7' prints with
      // quotes, 7 prints as 7.000.
      switch (lua_type(state, i)) {
        case LUA_TNUMBER: {
          // -0.000 reads as 0.000.
          const double value = std::fabs(lua_tonumber(state, i)) < 5e-4 ? 0.0 : lua_tonumber(state, i);
          std::snprintf(text, sizeof(text), ",%.3f", value);
          break;
        }
        case LUA_TBOOLEAN: std::snprintf(text, sizeof(text), ",%s", lua_toboolean(state, i) ? "true" : "false"); break;
        // snprintf cuts the text to fit the 64 bytes, so a longer string comes out shortened and
        // would lose its closing quote.
        case LUA_TSTRING: std::snprintf(text, sizeof(text), ",'%s'", lua_tostring(state, i)); break;
        case LUA_TNIL: std::snprintf(text, sizeof(text), ",nil"); break;
        case LUA_TLIGHTUSERDATA:
          // Team and faction numbers reach Lua as light userdata whose address is the number
          // itself. Team 1 is the address 1 and prints as "ud:1".
          std::snprintf(text, sizeof(text), ",ud:%ld", long(reinterpret_cast<std::intptr_t>(lua_touserdata(state, i))));
          break;
        default: std::snprintf(text, sizeof(text), ",%s", lua_typename(state, lua_type(state, i)));
      }
      out += text;
    }
    lua_settop(state, top);
    return out;
  }
  // The first result as a pointer (null for anything else).
  void* Pointer(const std::string& call) {
    const int top = lua_gettop(state);
    void* out = nullptr;
    // A script error, no result and a first result of another type all end up as null. Comparing
    // two Pointer calls therefore proves something only if one is also known not to be null.
    if (luaL_dostring(state, ("return " + call).c_str()) == 0 && lua_gettop(state) > top &&
        lua_type(state, top + 1) == LUA_TLIGHTUSERDATA)
      out = lua_touserdata(state, top + 1);
    lua_settop(state, top);
    return out;
  }
  static std::string Text(const vec3& v) {
    // Values that would round to zero become plain 0.0, so a result of -0.0001 left by a rotation
    // prints as 0.000 and not -0.000.
    auto tidy = [](f32 x) { return std::fabs(x) < 5e-4f ? 0.0 : double(x); };
    char text[96];
    std::snprintf(text, sizeof(text), "%.3f,%.3f,%.3f", tidy(v.x), tidy(v.y), tidy(v.z));
    return text;
  }

  // Declared before `physics`, hence destroyed after it; TearDown has to shut the manager down
  // explicitly.
  SimulationManager manager;
  GameScriptFakePhysics physics;
  lua_State* state = nullptr;
};

}  // namespace

// Checks each name from both sides: Lua must see a function under it, and the binding table must
// list it once.
TEST_F(GameScript, EveryFunctionIsRegisteredOnceInItsNamespace) {
  const char* game[] = {
      "SetAbsPosition", "GetAbsPosition", "SetRelPosition", "GetRelPosition", "SetAbsOrientation",
      "GetAbsOrientation", "SetRelOrientation", "GetRelOrientation", "SetAttachParent", "GetAttachParent",
      "FaceEntity", "GetPosRelForwardVec", "GetPosRelToEnt", "GetDistBetween", "GetDistBetween2D",
      "GetDistanceSquared", "IsEntityCloseToEntity", "GetEntitiesInRadius", "IsEntityInsideTV",
      "SetAngularVelocity", "ApplyRadialImpulse", "ApplyLinearImpulse", "ApplyPointImpulse", "ApplyAngularImpulse",
      "ApplyPrototype", "DestroyCompiledPrototypes", "PlayAnim", "ClearBlendStack", "GetLocalPlayerIndex",
      "GetCommandPlayerIndex", "QueueCommand", "GetPlayer", "GetLocalPlayer", "GetNumPlayers", "CyclePlayer",
      "GetTeamType", "GetFaction", "SetTeam", "GetEntityOnTeamOfType", "GetEntitiesOnTeamOfType",
      "GetEntitiesOnTeamOfTypeInDomain", "DoGlobalCameraShake", "SetCamRotationSensitivity",
      "SetCamMoveSensitivity", "SetVibrationLevel", "SetAlphaFadeout", "SetFadeoutStrength", "SetFadeHoldPeriod",
      "SetOverlayTexture", "CreateEffect", "GetGameTime", "GetNumThreads", "SetMaxTicks", "GetMaxTicks",
      "LockSimBubble", "GetMissionCenter", "GetGameState", "SetGameState", "ClearSaveGames", "SelectSaveDevice",
      "GetDomain", "GetPlatform", "SetCullingScaleForType", "SetMeshLODForType"};
  // Guards the list above, since a name dropped from it by accident would otherwise just go
  // unchecked. The division gives the number of pointers in the array.
  ASSERT_EQ(sizeof(game) / sizeof(game[0]), 64u);
  for (const char* name : game) {
    EXPECT_EQ(Results(std::string("type(game.") + name + ")"), "#1,'function'") << name;
    // A Lua table field holds one value, so a name registered twice would look fine from the
    // script. Counting the entries of the binding table is what shows a duplicate.
    u32 entries = 0;
    for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i)
      if (std::string(g_gameScriptBindings.entries[i].name) == name) ++entries;
    EXPECT_EQ(entries, 1u) << name;
  }
  for (const char* name : {"input.SetEntityForVG", "anim.SetMaster", "debug.GetPlayer", "rs.RegisterPackfile",
                           "rs.SetLocalizedPackFile", "domain.GetDomainFromEntity"})
    EXPECT_EQ(Results(std::string("type(") + name + ")"), "#1,'function'") << name;
  Make("e");
  EXPECT_EQ(Pointer("game.GetDomain(e)"), Pointer("domain.GetDomainFromEntity(e)"));
  // Without this the comparison before it would also pass if both calls failed, as both would give
  // null.
  EXPECT_NE(Pointer("game.GetDomain(e)"), nullptr);
}

TEST_F(GameScript, WrongArgumentCountsGiveNoResultAndChangeNothing) {
  Entity* e = Make("e", vec3(1, 2, 3));
  Make("other", vec3(4, 2, 3));
  // The calls lie just outside the accepted counts where a function takes a range. SetAbsPosition
  // works with four or five arguments, so it is tried with three and six; SetAttachParent works
  // with two to four, so it is tried with one and five.
  const char* calls[] = {
      "game.SetAbsPosition(e, 9, 9)",       "game.SetAbsPosition(e, 9, 9, 9, true, 1)",
      "game.GetAbsPosition()",              "game.GetAbsPosition(e, 1)",
      "game.SetRelPosition(e, 9, 9)",       "game.GetRelOrientation(e, e)",
      "game.SetAttachParent(e)",            "game.SetAttachParent(e, other, 'Root', true, 1)",
      "game.FaceEntity(e)",                 "game.GetPosRelForwardVec(e, 0, 0, 0)",
      "game.GetPosRelToEnt(e, 1, 2)",       "game.GetDistBetween(e)",
      "game.IsEntityCloseToEntity(e, other)", "game.GetEntitiesInRadius(0, 0, 0)",
      "game.ApplyRadialImpulse(e, 5)",      "game.PlayAnim(e, 'a')",
      "game.GetPlayer()",                   "game.GetNumPlayers(1)",
      "game.GetEntityOnTeamOfType('Entity')", "game.DoGlobalCameraShake(1)",
      "game.DoGlobalCameraShake(1, 2, 3, 4, 5, 6, 7, 8, 9)", "game.GetGameTime(1)",
      "game.GetNumThreads(1)",              "game.GetPlatform(1)",
      "game.SetCullingScaleForType(1)",     "debug.GetPlayer(1, 2)",
      "rs.RegisterPackfile()",              "anim.SetMaster(e)",
  };
  for (const char* call : calls) EXPECT_EQ(Results(call), "#0") << call;
  // The refused SetAbsPosition calls carried 9s, so an unchanged position shows that the count is
  // checked before anything is written.
  EXPECT_EQ(Text(e->GetComponent<CoTransform>()->GetWorldPosition()), "1.000,2.000,3.000");
}

TEST_F(GameScript, PositionsAndOrientationsRoundTripInWorldAndLocalSpace) {
  Make("parent", vec3(10, 0, 0));
  Entity* child = Make("child", vec3(0, 0, 0));
  // Attaching without the keep flag resets the local transform, so the child, which stood at the
  // origin, jumps to the parent at (10, 0, 0).
  EXPECT_EQ(Results("game.SetAttachParent(child, parent)"), "#1,true");
  EXPECT_EQ(Pointer("game.GetAttachParent(child)"), Pointer("parent"));
  EXPECT_EQ(Results("game.GetRelPosition(child)"), "#3,0.000,0.000,0.000") << "identity local without keep";
  EXPECT_EQ(Results("game.SetRelPosition(child, 1, 2, 3)"), "#0");
  // The parent is at (10, 0, 0) and not yet turned, so local (1, 2, 3) is world (11, 2, 3).
  EXPECT_EQ(Results("game.GetAbsPosition(child)"), "#3,11.000,2.000,3.000");
  EXPECT_EQ(Results("game.SetAbsPosition(child, 5, 6, 7)"), "#0");
  // A world position is converted back into the parent's space: 5 - 10 gives -5, and y and z stay
  // as they are.
  EXPECT_EQ(Results("game.GetRelPosition(child)"), "#3,-5.000,6.000,7.000");
  EXPECT_EQ(Results("game.SetAbsOrientation(parent, 0, 90, 0)"), "#0");
  EXPECT_EQ(Results("game.GetAbsOrientation(parent)"), "#3,0.000,90.000,0.000");
  // Turning the parent leaves the child's local rotation alone; only its world placement changes.
  EXPECT_EQ(Results("game.GetRelOrientation(child)"), "#3,0.000,0.000,0.000");
  // Detaching keeps the world placement.
  const vec3 before = child->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_EQ(Results("game.SetAttachParent(child, nil)"), "#1,true");
  EXPECT_EQ(Results("game.GetAttachParent(child)"), "#1,nil");
  EXPECT_EQ(Text(child->GetComponent<CoTransform>()->GetWorldPosition()), Text(before));
}

TEST_F(GameScript, SnappingToGroundAddsAHandbreadthOnlyWhereGroundIsFound) {
  Make("e");
  EXPECT_EQ(Results("game.SetAbsPosition(e, 1, 50, 2, true)"), "#0");
  EXPECT_EQ(Results("game.GetAbsPosition(e)"), "#3,1.000,50.000,2.000") << "no ground: y kept";
  physics.hasGround = true;
  physics.groundHeight = 7.5f;
  EXPECT_EQ(Results("game.SetAbsPosition(e, 1, 50, 2, true)"), "#0");
  // The ground at 7.5 plus 0.05 gives 7.55; the 50 passed as y is replaced, and x and z are kept.
  EXPECT_EQ(Results("game.GetAbsPosition(e)"), "#3,1.000,7.550,2.000");
  EXPECT_EQ(Results("game.SetAbsPosition(e, 1, 50, 2, false)"), "#0");
  EXPECT_EQ(Results("game.GetAbsPosition(e)"), "#3,1.000,50.000,2.000");
  // Three calls in a row follow the first miss or hit pattern, yet just two queries are logged:
  // the call with false as its last argument must not ask physics at all.
  EXPECT_EQ(physics.groundMasks, (std::vector<u32>{21, 21}));
}

TEST_F(GameScript, FaceEntityTurnsAboutTheVerticalAxisOnly) {
  Entity* e = Make("e", vec3(1, 0, 1));
  Make("target", vec3(4, 30, 5));
  // One call and the forward axis it must leave behind, as Text prints it.
  struct Case {
    const char* call;
    const char* zAxis;
  };
  // The target is (3, 30, 4) away. Without the height that is (3, 0, 4) of length 5, so forward is
  // (0.6, 0, 0.8). The extra 90 degrees take (x, z) to (z, -x), which gives (0.8, 0, -0.6).
  const Case cases[] = {
      {"game.FaceEntity(e, target)", "0.600,0.000,0.800"},
      {"game.FaceEntity(e, target, 90)", "0.800,0.000,-0.600"},
  };
  CoTransform* transform = e->GetComponent<CoTransform>();
  for (const Case& c : cases) {
    // Each case starts from a tilted pose, so the upright result proves that old pitch and roll
    // are discarded. Resetting it also keeps the second case from starting at the first one's
    // answer.
    transform->SetWorldRotation(quat::FromEulerDegrees(Euler(30, 40, 50)));
    EXPECT_EQ(Results(c.call), "#0");
    EXPECT_EQ(Text(transform->GetZAxis()), c.zAxis) << c.call;
    EXPECT_EQ(Text(transform->GetUp()), "0.000,1.000,0.000") << c.call;
  }
  // Facing, then stepping forward, lands above the target.
  EXPECT_EQ(Results("game.FaceEntity(e, target)"), "#0");
  // From (1, 0, 1), five units along (0.6, 0, 0.8) reach (4, 0, 5): the target's x and z, with the
  // entity's own height and not the target's 30.
  EXPECT_EQ(Results("game.GetPosRelForwardVec(e, 0, 0, 0, 5)"), "#3,4.000,0.000,5.000");
}

TEST_F(GameScript, PointsRelativeToAnEntityFollowItsOrientation) {
  Make("e", vec3(1, 2, 3));
  // An entity that is not turned looks along +Z, so two units forward add 2 to z alone.
  EXPECT_EQ(Results("game.GetPosRelForwardVec(e, 0, 0, 0, 2)"), "#3,1.000,2.000,5.000");
  EXPECT_EQ(Results("game.GetPosRelToEnt(e, 1, 0, 0)"), "#3,2.000,2.000,3.000");
  EXPECT_EQ(Results("game.SetAbsOrientation(e, 0, 90, 0)"), "#0");
  // After a yaw of 90 degrees forward is world +X: x goes from 1 to 3 and z stays 3.
  EXPECT_EQ(Results("game.GetPosRelForwardVec(e, 0, 0, 0, 2)"), "#3,3.000,2.000,3.000");
  // The angles are added to the entity's own orientation. A yaw of -90 cancels its 90, so forward
  // is +Z again.
  EXPECT_EQ(Results("game.GetPosRelForwardVec(e, 0, -90, 0, 2)"), "#3,1.000,2.000,5.000");
  // The offset is in the entity's axes, so its local +Z also lands on world +X.
  EXPECT_EQ(Results("game.GetPosRelToEnt(e, 0, 0, 1)"), "#3,2.000,2.000,3.000");
}

TEST_F(GameScript, DistancesMeasureInSpaceOrInTheHorizontalPlane) {
  Make("a", vec3(0, 0, 0));
  Make("b", vec3(3, 12, 4));
  // The offsets 3, 12 and 4 make whole numbers: the square root of 9 + 144 + 16 is 13 in space,
  // and without the height the square root of 9 + 16 is 5.
  EXPECT_EQ(Results("game.GetDistBetween(a, b)"), "#1,13.000");
  EXPECT_EQ(Results("game.GetDistBetween2D(a, b)"), "#1,5.000");
  EXPECT_EQ(Results("game.GetDistanceSquared(a, b)"), "#1,169.000");
  // The limit is compared with the horizontal distance, since the full distance of 13 would fail.
  // A distance equal to the limit still counts as close, while 4.9 is too little.
  EXPECT_EQ(Results("game.IsEntityCloseToEntity(a, b, 5)"), "#1,true");
  EXPECT_EQ(Results("game.IsEntityCloseToEntity(a, b, 4.9)"), "#1,false");
  EXPECT_EQ(Results("game.GetDistBetween(a, 'nobody')"), "#0");
}

TEST_F(GameScript, EntitiesInRadiusAreFilteredByClassOrBaseClass) {
  Entity* plain = Make("plain");
  Entity* unit = MakeUnit("unit");
  Entity* gone = Make("gone");
  physics.bodies = {plain, unit, gone};
  // QueueDelete only marks the entity; the flush on the world is what carries the deletion out.
  gone->QueueDelete();
  manager.GetWorld(0)->FlushDeletions();
  // The deleted entity is taken off the list before the first query, because the fake would
  // otherwise hand out a pointer to an entity that no longer exists.
  physics.bodies = {plain, unit};
  EXPECT_EQ(Results("#game.GetEntitiesInRadius(1, 2, 3, 4)"), "#1,2.000");
  EXPECT_EQ(physics.sphereMasks.back(), 30u);
  EXPECT_EQ(Text(physics.lastCentre), "1.000,2.000,3.000");
  EXPECT_EQ(physics.lastRadius, 4.0f);
  EXPECT_EQ(Pointer("game.GetEntitiesInRadius(1, 2, 3, 4)[1]"), static_cast<void*>(plain));
  // The filter keeps the unit alone, since a plain Entity is the base of the named class and not
  // one of its kind.
  EXPECT_EQ(Results("#game.GetEntitiesInRadius(1, 2, 3, 4, 'GameScriptTestUnit')"), "#1,1.000");
  EXPECT_EQ(Pointer("game.GetEntitiesInRadius(1, 2, 3, 4, 'GameScriptTestUnit')[1]"), static_cast<void*>(unit));
  // An unknown class name must match nobody. Treating it as no filter would give 2 here.
  EXPECT_EQ(Results("#game.GetEntitiesInRadius(1, 2, 3, 4, 'NoClassWasEverNamedThis')"), "#1,0.000");
}

TEST_F(GameScript, RadialImpulsePushesOtherBodiesAwayAndUpScaledByDistance) {
  Entity* source = Make<CoPhysics>("source", vec3(0, 0, 0));
  Entity* near = Make<CoPhysics>("near", vec3(3, 0, 0));
  Entity* centre = Make<CoPhysics>("centre", vec3(0, 0, 0));
  Entity* still = Make("still", vec3(1, 0, 0));  // no physics component
  physics.bodies = {source, near, centre, still};
  // The strength falls off linearly with distance. At 3 of 6 units half of the 10 is left, and the
  // direction (1, 0.5, 0) over its length 1.118 is (0.894, 0.447, 0); times 5 that is (4.472,
  // 2.236, 0).
  EXPECT_EQ(Results("game.ApplyRadialImpulse(source, 6, 10)"), "#1,true");
  CoPhysics* pushed = near->GetComponent<CoPhysics>();
  EXPECT_TRUE(pushed->GetDirtyFlags() & kPHYSDIRTY_Impulse);
  // (1, 0.5, 0) normalised, times 10 x (1 - 3 / 6).
  EXPECT_EQ(Text(pushed->GetPendingImpulse()), "4.472,2.236,0.000");
  // The source is in the physics result as well, so it has to be left out explicitly.
  EXPECT_FALSE(source->GetComponent<CoPhysics>()->GetDirtyFlags() & kPHYSDIRTY_Impulse);
  // A body exactly at the source has distance zero and so no direction to be pushed in. It is
  // skipped rather than normalising a zero vector.
  EXPECT_FALSE(centre->GetComponent<CoPhysics>()->GetDirtyFlags() & kPHYSDIRTY_Impulse);

  // No radius reaches nobody (nor divides by it).
  for (const char* call : {"game.ApplyRadialImpulse(source, 0, 10)", "game.ApplyRadialImpulse(source, -2, 10)"}) {
    EXPECT_EQ(Results(call), "#1,true") << call;
    EXPECT_EQ(Text(pushed->GetPendingImpulse()), "4.472,2.236,0.000") << call;
  }
}

TEST_F(GameScript, LinearAndPointImpulsesDefaultToLocalAndAngularToWorld) {
  Entity* e = Make<CoPhysics>("e", vec3(1, 0, 0));
  CoPhysics* body = e->GetComponent<CoPhysics>();
  body->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 90, 0)));  // +Z turns to +X

  EXPECT_EQ(Results("game.ApplyLinearImpulse(e, 0, 0, 2)"), "#0");
  // The impulse is local by default: two units along the body's +Z become two along world +X.
  EXPECT_EQ(Text(body->GetPendingImpulse()), "2.000,0.000,0.000");
  EXPECT_EQ(Results("game.ApplyLinearImpulse(e, 0, 0, 2, false)"), "#0");
  // With false the same numbers are taken as world axes, so z gains 2 on top of the pending x.
  EXPECT_EQ(Text(body->GetPendingImpulse()), "2.000,0.000,2.000") << "accumulated, world";

  EXPECT_EQ(Results("game.ApplyAngularImpulse(e, 0, 0, 3)"), "#0");
  // Angular impulses go the other way: without the flag they are in world axes, so the body's yaw
  // does not alter them.
  EXPECT_EQ(Text(body->GetPendingTorqueImpulse()), "0.000,0.000,3.000");
  EXPECT_TRUE(body->GetDirtyFlags() & kPHYSDIRTY_TorqueImpulse);
  // Local: a roll of 30 degrees about the body's +Z is a turn about world +X.
  body->ApplyPendingChanges();
  EXPECT_EQ(Results("game.ApplyAngularImpulse(e, 0, 0, 30, true)"), "#0");
  EXPECT_EQ(Text(body->GetPendingTorqueImpulse()), "30.000,0.000,0.000");

  body->ApplyPendingChanges();
  // Local point (0, 0, 1) is world (2, 0, 0); local impulse +Y stays +Y.
  EXPECT_EQ(Results("game.ApplyPointImpulse(e, 0, 0, 1, 0, 1, 0)"), "#0");
  // The body is at (1, 0, 0), and its local +Z is world +X, so the push acts one unit to the side.
  // The linear part is not affected by where it acts.
  EXPECT_EQ(Text(body->GetPendingImpulse()), "0.000,1.000,0.000");
  EXPECT_EQ(Text(body->GetPendingTorqueImpulse()), "0.000,0.000,1.000") << "(1, 0, 0) x (0, 1, 0)";
  // A push through the centre of mass turns nothing.
  body->ApplyPendingChanges();
  EXPECT_EQ(Results("game.ApplyPointImpulse(e, 1, 0, 0, 0, 1, 0, false)"), "#0");
  // In world space the point (1, 0, 0) is the body's own position, so the lever arm is zero. The
  // flag itself must stay clear, not just the torque value.
  EXPECT_FALSE(body->GetDirtyFlags() & kPHYSDIRTY_TorqueImpulse);

  EXPECT_EQ(Results("game.SetAngularVelocity(e, 1, 2, 3)"), "#0");
  EXPECT_EQ(Text(body->GetAngularVelocity()), "1.000,2.000,3.000");
  EXPECT_TRUE(body->GetDirtyFlags() & kPHYSDIRTY_AngularVelocity);
}

TEST_F(GameScript, PlayerQueriesNeedALocalPlayerAndASlotInRange) {
  // Lives on the test's stack, so the hook must be released again; the test does so below, and
  // TearDown does it if the test ends early.
  GameScriptFakeSession session;
  Entity* first = Make("first");
  Entity* second = Make("second");
  session.players = {first, second};
  // The local player is put in slot 1 so that its answers cannot be mistaken for those of slot 0.
  session.localIndex = 1;
  SetSessionHooks(&session);
  EXPECT_EQ(Pointer("game.GetPlayer(0)"), static_cast<void*>(first));
  EXPECT_EQ(Pointer("game.GetPlayer(1)"), static_cast<void*>(second));
  // Two is the first slot past the end, -1 lies before the start, and 1e30 fits no integer index,
  // so it must be refused before it is converted.
  for (const char* call : {"game.GetPlayer(2)", "game.GetPlayer(-1)", "game.GetPlayer(1e30)", "debug.GetPlayer(2)"})
    EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_EQ(Results("game.GetNumPlayers()"), "#1,2.000");
  EXPECT_EQ(Results("game.GetLocalPlayerIndex()"), "#1,1.000");
  EXPECT_EQ(Pointer("game.GetLocalPlayer()"), static_cast<void*>(second));
  EXPECT_EQ(Pointer("debug.GetPlayer(0)"), static_cast<void*>(first));
  EXPECT_EQ(Results("game.GetCommandPlayerIndex()"), "#1,1.000") << "no console command: the local player";

  // The players are still listed, so these empty answers come from the missing local player alone.
  session.hasLocal = false;
  EXPECT_EQ(Results("game.GetPlayer(0)"), "#0");
  EXPECT_EQ(Results("debug.GetPlayer()"), "#0");
  // With no session at all the functions still answer, but differently: a count of 0, an index of
  // -1, and for GetLocalPlayer one nil, where GetPlayer gives no result.
  SetSessionHooks(nullptr);
  EXPECT_EQ(Results("game.GetNumPlayers()"), "#1,0.000");
  EXPECT_EQ(Results("game.GetLocalPlayerIndex()"), "#1,-1.000");
  EXPECT_EQ(Results("game.GetLocalPlayer()"), "#1,nil");
}

// A camera controller that lets shakes start, as the game camera does.
class ShakingCameraController : public CoCameraController {
public:
  static constexpr const char* kTypeName = "CoGameScriptShakingCamera";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<ShakingCameraController>(&CoCameraController::GetStaticType,
                                                     &ClassFactory<ShakingCameraController>,
                                                     &CoCameraController::GetAttributes, kMEMTAG_Gameplay);
  }
  ShakingCameraController() { Type = GetStaticType(); }
  // Shakes are refused or allowed by the controller's own answer here, so the override is what
  // makes the shake counts below reachable.
  bool AllowsCameraShake() override { return true; }
};

TEST_F(GameScript, CameraShakeCarriesItsDefaultsToEveryActiveCamera) {
  // The manager is a process-wide object that the fixture knows nothing about, so this test
  // creates it and destroys it at its end.
  ASSERT_NE(CameraManager::Create(), nullptr);
  Entity* viewer = Make("viewer");
  Entity* camera = Make<CoCamera>("camera");
  auto* controller =
      static_cast<CoCameraController*>(camera->AddComponentOfType(ShakingCameraController::GetStaticType()));
  ASSERT_NE(controller, nullptr);
  CameraManager::Get()->RegisterViewer(viewer);
  // The shake goes to active cameras. Making this one the custom camera on a registered viewer's
  // stack is what puts its controller within reach.
  CameraManager::Get()->FindViewerStack(viewer)->SetCustomCamera(camera);
  // The first argument is the strength and the second the duration, so this asks for two seconds
  // of nothing.
  EXPECT_EQ(Results("game.DoGlobalCameraShake(0, 2)"), "#0");
  EXPECT_EQ(controller->GetShakeCount(), 0u) << "no strength, no shake";

  // Two arguments are the fewest accepted. All other fields read below are therefore the
  // function's own defaults.
  EXPECT_EQ(Results("game.DoGlobalCameraShake(0.7, 2)"), "#0");
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  const CameraShakeData& shake = controller->GetShake(0)->data;
  EXPECT_EQ(shake.Strength, 0.7f);
  EXPECT_EQ(shake.Duration, 2.0f);
  EXPECT_EQ(shake.FadeInTime, 0.0f);
  EXPECT_EQ(shake.FadeOutTime, 1.0f);
  EXPECT_EQ(shake.Frequency, 15.0f);
  EXPECT_EQ(shake.InnerOuterRange.min, 0.0f);
  EXPECT_EQ(shake.InnerOuterRange.max, 0.0f);
  EXPECT_EQ(Text(shake.Movement), "0.500,1.000,0.500");
  EXPECT_EQ(Text(shake.Rotation), "5.000,3.000,2.000");
  EXPECT_EQ(shake.ControllerRumble.Duration, 0.0f);
  EXPECT_EQ(shake.ControllerRumble.LowFrequencyStrength, 0.0f);
  EXPECT_EQ(shake.ControllerRumble.HighFrequencyStrength, 0.0f);
  EXPECT_EQ(shake.ControllerRumble.Priority, 0.5f);

  // Eight different numbers, so that two swapped arguments would show: after strength and duration
  // come fade in, fade out, frequency, and then the rumble's duration, low and high strength.
  EXPECT_EQ(Results("game.DoGlobalCameraShake(1, 2, 3, 4, 5, 6, 7, 8)"), "#0");
  ASSERT_EQ(controller->GetShakeCount(), 2u);
  const CameraShakeData& full = controller->GetShake(1)->data;
  EXPECT_EQ(full.FadeInTime, 3.0f);
  EXPECT_EQ(full.FadeOutTime, 4.0f);
  EXPECT_EQ(full.Frequency, 5.0f);
  EXPECT_EQ(full.ControllerRumble.Duration, 6.0f);
  EXPECT_EQ(full.ControllerRumble.LowFrequencyStrength, 7.0f);
  EXPECT_EQ(full.ControllerRumble.HighFrequencyStrength, 8.0f);

  // The sensitivities are set through the camera entity but land on its controller component.
  EXPECT_EQ(Results("game.SetCamRotationSensitivity(camera, 0.25)"), "#0");
  EXPECT_EQ(Results("game.SetCamMoveSensitivity(camera, 3)"), "#0");
  EXPECT_EQ(controller->RotationSensitivity, 0.25f);
  EXPECT_EQ(controller->MovementSensitivity, 3.0f);
  CameraManager::Destroy();
}

TEST_F(GameScript, SimulationAndPlatformAnswers) {
  // Zero is not kept as given: it reads back as -1, while a positive limit such as 4 comes back
  // unchanged.
  EXPECT_EQ(Results("game.SetMaxTicks(0)"), "#0");
  EXPECT_EQ(Results("game.GetMaxTicks()"), "#1,-1.000");
  EXPECT_EQ(Results("game.SetMaxTicks(4)"), "#0");
  EXPECT_EQ(Results("game.GetMaxTicks()"), "#1,4.000");
  // The fixture set zero workers, which leaves the one calling thread.
  EXPECT_EQ(Results("game.GetNumThreads()"), "#1,1.000");
  EXPECT_EQ(Results("game.GetPlatform()"), "#1,'PC'");
  EXPECT_EQ(Results("game.GetGameTime()"), "#1,0.000");
  // Without a tile manager there is still a full answer of three zeros, so a script can always
  // unpack x, y and z.
  EXPECT_EQ(Results("game.GetMissionCenter()"), "#3,0.000,0.000,0.000");
  Entity* e = Make("e");
  EXPECT_EQ(Pointer("game.GetDomain(e)"), static_cast<void*>(e->GetDomain()));
}

namespace {

// A level object without data, enough to hold the game state.
class GameScriptBareLevels : public LevelHooks {
public:
  // The object is handed over by raw pointer; the test never deletes it and lets UnloadLevel deal
  // with it.
  RTTIObject* CreateLevel() override { return new Level; }
  // Claims success without looking at the data, which is why the test can load a level from null
  // pointers.
  bool LoadLevel(const void*, RTTIObject*, void*) override { return true; }
};

}  // namespace

TEST_F(GameScript, TheSimBubbleAndTheGameStateReachTheGameWorldsTileManager) {
  InstallPhysicsHooks();
  GameScriptBareLevels levels;
  SetLevelHooks(&levels);
  ASSERT_TRUE(manager.LoadLevel(nullptr, nullptr));
  auto* level = static_cast<Level*>(manager.GetLevel());
  // Held by a unique_ptr, so the test decides when the tiles go. They are given the level, and the
  // physics world is given them, so they must be destroyed between unhooking physics and unloading
  // the level.
  auto owned = std::make_unique<TileManager>(1, vec3(100, 100, 100), level, 1, 2);
  TileManager& tiles = *owned;
  physics.SetTileManager(&tiles);

  // A following bubble has no locked centre.
  tiles.ResetAt(vec3(5, 6, 7));
  // The tiles stand at (5, 6, 7), yet a bubble that follows reports zeros. The same centre appears
  // as soon as the bubble is locked.
  EXPECT_EQ(Results("game.GetMissionCenter()"), "#3,0.000,0.000,0.000");
  EXPECT_EQ(Results("game.LockSimBubble(true)"), "#0");
  // Mode 0 is the locked bubble and mode 1 the following one, as the two calls show.
  EXPECT_EQ(tiles.GetMode(), 0);
  EXPECT_EQ(Results("game.GetMissionCenter()"), "#3,5.000,6.000,7.000");
  EXPECT_EQ(Results("game.LockSimBubble(false)"), "#0");
  EXPECT_EQ(tiles.GetMode(), 1);
  EXPECT_EQ(Results("game.LockSimBubble()"), "#0");
  EXPECT_EQ(tiles.GetMode(), 1);

  EXPECT_EQ(Results("game.SetGameState('Night')"), "#0");
  // The state is kept in two places, on the level and in the tile manager, and one call must
  // update both.
  EXPECT_EQ(level->GameStateName, GameScriptName("Night"));
  EXPECT_EQ(tiles.GetGameState(), GameScriptName("Night"));
  EXPECT_EQ(Results("game.GetGameState()"), "#1,'Night'");
  // Not a text: nothing changes.
  EXPECT_EQ(Results("game.SetGameState(nil)"), "#0");
  EXPECT_EQ(Results("game.GetGameState()"), "#1,'Night'");
  EXPECT_EQ(Results("game.SetGameState('')"), "#0");
  EXPECT_EQ(tiles.GetGameState(), Name());

  // Undone in reverse order of setup: physics lets go of the tiles before they are destroyed, and
  // the tiles are gone before the level they were given is unloaded.
  physics.SetTileManager(nullptr);
  owned.reset();
  manager.UnloadLevel();
  SetLevelHooks(nullptr);
  RemovePhysicsHooks();
}

TEST_F(GameScript, RenderTuningIgnoresVisualTypesOutOfRange) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  // A reference into the scene graph, so it shows later changes directly and must not be read
  // after DestroySceneGraph.
  const RenderOptions& options = SceneGraph::Get()->GetRenderOptions();
  // The valid types run from 0 to 13, so -1 and 14 are the nearest misses on each side.
  for (const char* call : {"game.SetCullingScaleForType(-1, 9)", "game.SetCullingScaleForType(14, 9)",
                           "game.SetCullingScaleForType(1e30, 9)", "game.SetMeshLODForType(14, false)",
                           "game.SetMeshLODForType(-1, false)"})
    EXPECT_EQ(Results(call), "#0") << call;
  // In Lua 0/0 is not a number. The type 2 is valid here, so it is the scale that gets the call
  // refused.
  EXPECT_EQ(Results("game.SetCullingScaleForType(2, 0/0)"), "#0");
  // Checks the whole table and not just the indices named, since a bad index could have been
  // wrapped or clamped onto another entry.
  for (s32 i = 0; i < kVisualTypeTuningCount; ++i) {
    EXPECT_EQ(options.cullingScale[i], 1.0f) << i;
    EXPECT_EQ(options.meshLOD[i], 1) << i;
  }
  // The last and the first valid type, to show that the range check does not cut off its own ends.
  EXPECT_EQ(Results("game.SetCullingScaleForType(13, 2.5)"), "#0");
  EXPECT_EQ(Results("game.SetMeshLODForType(0, false)"), "#0");
  EXPECT_EQ(options.cullingScale[13], 2.5f);
  EXPECT_EQ(options.meshLOD[0], 0);
  DestroySceneGraph();
}

TEST_F(GameScript, QueuedCommandsRunNothingWithoutAGameSession) {
  DeveloperConsole console(state);
  // The second argument chooses between running on this machine and sending to all; without a
  // session neither way runs the text, so both globals stay nil.
  for (const char* call : {"game.QueueCommand('ranHere = 1', true)", "game.QueueCommand('ranAlso = 2', false)"})
    EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_EQ(Results("ranHere"), "#1,nil");
  EXPECT_EQ(Results("ranAlso"), "#1,nil");
}

TEST_F(GameScript, AnEntityDrivenByAVirtualGamepadGrowsItsWorldsPadsWithinBounds) {
  Entity* e = Make("e");
  SimGamepadTable& table = SimGamepadTable::Get();
  // Sixteen is the first index refused. The huge values have to be caught before conversion, or
  // they could ask for an enormous table.
  for (const char* call : {"input.SetEntityForVG(1e9, e)", "input.SetEntityForVG(-1e30, e)", "input.SetEntityForVG(-1, e)",
                           "input.SetEntityForVG(16, e)"})
    EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_EQ(table.GetGamepadCount(0), 0u);
  // The index is cut to a whole number, 2.9 to 2, and the table grows to index + 1 pads, that is
  // 3.
  EXPECT_EQ(Results("input.SetEntityForVG(2.9, e)"), "#0");
  EXPECT_EQ(table.GetGamepadCount(0), 3u);
  EXPECT_EQ(table.GetGamepadEntity(0, 2), e);
  // The pads below the requested one are created too, but drive no entity.
  EXPECT_EQ(table.GetGamepadEntity(0, 1), nullptr);
}

// The entity has a transform and nothing else, and no scene graph, session, level or skeleton
// exists. Each function has to notice what it lacks before using it.
TEST_F(GameScript, FunctionsWithoutTheirSubsystemGiveNeutralAnswers) {
  Entity* e = Make("e");
  const char* calls[] = {
      "game.SetAlphaFadeout(true)",           "game.SetFadeoutStrength(0.5)",
      "game.SetFadeHoldPeriod(3)",            "game.SetOverlayTexture('../../etc/passwd', 2)",
      "game.CreateEffect('Effects/Boom', 0, 0, 0, 0, 0, 0, 1)", "game.CreateEffect('..', 0, 0, 0, 0, 0, 0, 1, e)",
      "game.ApplyPrototype(e, 'NoSuchPrototype')", "game.PlayAnim(e, '..', 0, -1, true, false, true, 'Spine')",
      "game.LockSimBubble(true)",             "game.SetGameState('Night')",
      "game.SetVibrationLevel(1e30)",         "game.CyclePlayer()",
      "game.SetTeam(e, 3)",                   "anim.SetMaster(e, e, 'Maps/..')",
      "game.SetAngularVelocity(e, 1, 2, 3)",  "game.ApplyLinearImpulse(e, 1, 2, 3)",
  };
  for (const char* call : calls) EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_EQ(Text(e->GetComponent<CoTransform>()->GetWorldPosition()), "0.000,0.000,0.000");
  // An entity without a team component still gives one result, a userdata holding 0, so scripts
  // can compare it as usual.
  EXPECT_EQ(Results("game.GetTeamType(e)"), "#1,ud:0");
  EXPECT_EQ(Results("game.GetFaction(e)"), "#1,ud:0");
  EXPECT_EQ(Results("game.IsEntityInsideTV(e, 'NoVolume')"), "#1,false");
  EXPECT_EQ(Results("game.GetGameState()"), "#1,''");
  // The list form gives an empty table and the single form gives no result, so only the first can
  // be indexed or measured without a check.
  EXPECT_EQ(Results("#game.GetEntitiesOnTeamOfType('Entity', 1)"), "#1,0.000");
  EXPECT_EQ(Results("game.GetEntityOnTeamOfType('Entity', 1)"), "#0");
}

TEST_F(GameScript, PackPathsThatClimbOutOfTheDataRootAreNotMounted) {
  // 'Win/../../x.~p' goes down one folder and up two, ending above the root although it does not
  // start with dots. Every refusal is one false, not an empty result, so a script can test it.
  for (const char* call : {"rs.RegisterPackfile('../Packs/Base.~p')", "rs.RegisterPackfile('Win/../../x.~p')",
                           "rs.RegisterPackfile('')", "rs.RegisterPackfile(42)",
                           "rs.RegisterPackfile('Win/Packs/NoSuchPack.~p')"})
    EXPECT_EQ(Results(call), "#1,false") << call;
}

// Teams live in the current session's rules; a started game has a
// lockstep gateway.
class GameScriptSession : public GameScript {
protected:
  // Takes a session all the way to a started game. The order is fixed: the message and session
  // types come first, then the session, then the player's slot, and only then the start that
  // yields the rules.
  void SetUp() override {
    GameScript::SetUp();
    RegisterNetMessageTypes();
    // The game's manager: its sessions make rules (a plain session's
    // "GameRules" is abstract), and a game needs the player's profile.
    RegisterSessionManagerTypes();
    sessions = new WispSessionManager;
    sessions->SetLocalController(0);
    ASSERT_EQ(sessions->CreateGame(kHT_None, false), 0u);
    // The session appears during an update, not in CreateGame itself. The loop allows three
    // updates and then gives up, so a failure ends in the assertion instead of a hang.
    for (int i = 0; i < 3 && sessions->GetCurrentSession() == nullptr; ++i) sessions->Update(0.5f);
    ASSERT_NE(sessions->GetCurrentSession(), nullptr);
    // Slot 0 is this machine's player, as the lobby makes it.
    ASSERT_NE(sessions->GetCurrentSession()->GetSetup(), nullptr);
    sessions->GetCurrentSession()->GetSetup()->SetSlotType(0, kST_Human);
    sessions->StartGame();
    ASSERT_NE(sessions->GetCurrentSession()->GetRules(), nullptr);
  }
  void TearDown() override {
    // Sessions go first, while the message registry and the game world they use still exist.
    // Deleting null is harmless if SetUp stopped before creating them.
    delete sessions;
    NetMessageFactory::DestroyRegistry();
    GameScript::TearDown();
  }
  // Gives the entity a team component and puts it on the team. The order of the calls matters to
  // the tests: members join the team's list in that order, and queries report them in it.
  Entity* Member(Entity* entity, s32 team, s32 faction = 0) {
    auto* component = static_cast<CoTeam*>(entity->AddComponentOfType(CoTeam::GetStaticType()));
    component->Faction = faction;
    component->SetTeam(team);
    return entity;
  }

  // Owned by the fixture and deleted in TearDown.
  SessionManager* sessions = nullptr;
  LogCapture log;
};

TEST_F(GameScriptSession, TeamQueriesMatchExactClassesOrBaseClassesInListOrder) {
  Entity* plain = Member(Make("plain"), 1, 4);
  Entity* unit = Member(MakeUnit("unit"), 1);
  Member(Make("rival"), 2);
  // A plain Entity on team 1 but in another domain, so the domain query has something to leave
  // out.
  Entity* debugPlain = Member(Make("debugPlain", vec3(), GetKnownDomain(kKD_Debug)), 1);
  Entity* dying = Member(Make("dying"), 1);
  // Queued but not flushed: the entity still exists and is still a member, yet the queries must
  // pass over it.
  dying->QueueDelete();

  EXPECT_EQ(Results("game.GetTeamType(plain)"), "#1,ud:1");
  EXPECT_EQ(Results("game.GetFaction(plain)"), "#1,ud:4");
  EXPECT_EQ(Pointer("game.GetEntityOnTeamOfType('Entity', 1)"), static_cast<void*>(plain));
  // Team 1 holds plain, unit and debugPlain besides the dying one. An exact match drops unit and
  // leaves 2; with false as the last argument unit counts as well, giving 3.
  EXPECT_EQ(Results("#game.GetEntitiesOnTeamOfType('Entity', 1)"), "#1,2.000") << "exact: no derived class";
  EXPECT_EQ(Results("#game.GetEntitiesOnTeamOfType('Entity', 1, false)"), "#1,3.000");
  // Lua counts from 1, so entry 2 is the second to join, the unit.
  EXPECT_EQ(Pointer("game.GetEntitiesOnTeamOfType('Entity', 1, false)[2]"), static_cast<void*>(unit));
  EXPECT_EQ(Pointer("game.GetEntityOnTeamOfType('GameScriptTestUnit', 1)"), static_cast<void*>(unit));
  // The class exists and the team has a member, but rival is a plain Entity.
  EXPECT_EQ(Results("game.GetEntityOnTeamOfType('GameScriptTestUnit', 2)"), "#0");
  EXPECT_EQ(Results("#game.GetEntitiesOnTeamOfTypeInDomain('Entity', 1, 'Debug')"), "#1,1.000");
  EXPECT_EQ(Pointer("game.GetEntitiesOnTeamOfTypeInDomain('Entity', 1, 'Debug')[1]"),
            static_cast<void*>(debugPlain));
  // A team number outside the range gives no result, as an empty match does, and must not be used
  // as an index.
  for (const char* call : {"game.GetEntityOnTeamOfType('Entity', 13)", "game.GetEntityOnTeamOfType('Entity', -1)",
                           "game.GetEntityOnTeamOfType('Entity', 1e30)"})
    EXPECT_EQ(Results(call), "#0") << call;

  // Changing team moves the entity between the lists.
  EXPECT_EQ(Results("game.SetTeam(plain, 2)"), "#0");
  EXPECT_EQ(Results("game.GetTeamType(plain)"), "#1,ud:2");
  // Now rival and plain are both on team 2.
  EXPECT_EQ(Results("#game.GetEntitiesOnTeamOfType('Entity', 2)"), "#1,2.000");
  // With plain gone, the unit is next in the list but is a derived class, so the exact search
  // moves on to debugPlain.
  EXPECT_EQ(Pointer("game.GetEntityOnTeamOfType('Entity', 1)"), static_cast<void*>(debugPlain));
}

TEST_F(GameScriptSession, QueuedCommandsTravelThroughARunningGatewayUnlessForThisMachine) {
  DeveloperConsole console(state);
  InputGateway* gateway = sessions->GetCurrentSession()->GetInputGateway();
  ASSERT_NE(gateway, nullptr);
  // Before the lockstep runs, both kinds run here at once.
  ASSERT_FALSE(gateway->IsLockstepActive());
  for (const char* call : {"game.QueueCommand('ranHere = 1', true)", "game.QueueCommand('ranAlso = 2', false)"})
    EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_EQ(Results("ranHere"), "#1,1.000");
  EXPECT_EQ(Results("ranAlso"), "#1,2.000");
  // The gateway starts its lockstep during session updates, so a few are allowed for it, with the
  // assertion after the loop as the limit.
  for (int i = 0; i < 3 && !gateway->IsLockstepActive(); ++i) sessions->Update(0.5f);
  ASSERT_TRUE(gateway->IsLockstepActive());
  EXPECT_EQ(Results("game.QueueCommand('viaGateway = 1', false)"), "#0");
  EXPECT_EQ(Results("viaGateway"), "#1,nil") << "runs on the tick the gateway hands it out";
  // True marks a command meant for this machine, which skips the gateway and takes effect before
  // the call returns.
  EXPECT_EQ(Results("game.QueueCommand('hereNow = 1', true)"), "#0");
  EXPECT_EQ(Results("hereNow"), "#1,1.000");
}

namespace {

// Loose animation clips and maps: any existing file of the name resolves.
RsTypeDescriptor* GameScriptLooseType(const char* name, const char* extension) {
  // The descriptor is registered by pointer and not freed here, so it has to outlast the tests. It
  // borrows the Blob type's manager, which is why any bytes will do as a clip or a map.
  auto* descriptor = new RsTypeDescriptor{name, extension, "test clips", 8, kRSC_Animation, kRSF_LoosePath, 0,
                                          kRSK_Native, RsTypeOf<Blob>::Descriptor()->Manager};
  return Rs_DescriptorRegistry::Register(descriptor, nullptr, nullptr, nullptr);
}

void GameScriptRegisterAnimTypes() {
  // Registration lasts for the process while SetUp runs once per test, so the types are registered
  // on the first call alone.
  static bool registered = false;
  if (registered) return;
  registered = true;
  GameScriptLooseType("AnimResource", "anim");
  GameScriptLooseType("AnimMap", "amap");
}

// A scratch read root with a running instance table.
class GameScriptFiles : public GameScript {
protected:
  // The read root is changed before the instance table starts, so names are looked up in the
  // scratch folder from the first request on.
  void SetUp() override {
    GameScript::SetUp();
    RegisterResourceTypes();
    GameScriptRegisterAnimTypes();
    // A writable array, because mkdtemp replaces the six X characters in place with a unique
    // ending.
    char pattern[] = "/tmp/kw_gamescript_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    // The root is process-wide; the old value is kept so that TearDown can put it back.
    savedRead = GetFileRoot(kFileRoot_Read);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, root.c_str()));
    // mkdir makes one level at a time, so "Win" has to come before "Win/Packs".
    for (const char* folder : {"Anims", "Win", "Win/Packs"}) ASSERT_EQ(::mkdir((root + "/" + folder).c_str(), 0777), 0);
    table = new Rs_InstanceMgr();
    table->Reset();
    table->GetIoMgr()->Start();
  }
  // The resource thread and the I/O are stopped before the table is shut down and freed, so
  // nothing is still working on it. The root is restored before the scratch folder is removed.
  void TearDown() override {
    table->StopResourceThread();
    table->GetIoMgr()->Stop();
    table->Shutdown();
    delete table;
    ClearResourceNames();
    SetFileRoot(kFileRoot_Read, savedRead.c_str());
    ::nftw(root.c_str(), &RemoveGameScriptFile, 16, FTW_DEPTH | FTW_PHYS);
    GameScript::TearDown();
  }
  // Called for each path of the walk. FTW_DEPTH reports a folder after its contents, so remove
  // finds it empty, and FTW_PHYS keeps the walk from following links out of the folder. A value
  // other than 0 would stop the walk.
  static int RemoveGameScriptFile(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
  // The folder must be one of those SetUp made. A failed assertion here leaves only this helper;
  // the calling test goes on.
  void Put(const std::string& relative, const std::string& bytes) {
    FILE* f = std::fopen((root + "/" + relative).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // A skeleton component with a rig of the named joints (a chain from the
  // first), attached to the entity.
  CoSkeleton* AddSkeleton(Entity* entity, const std::vector<std::string>& joints) {
    RegisterRigType();
    const RigLayout layout = animtest::ChainLayout(joints);
    auto* skeleton = new CoSkeleton();
    // The rig is built in memory and entered in the instance table, because the component refers
    // to it by table row and not by pointer. The table must therefore be running already.
    skeleton->Rig = RsRef<Rig>::FromRow(table->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), BuildRig(layout)));
    entity->AddComponent(skeleton);
    return skeleton;
  }

  std::string root;
  std::string savedRead;
  Rs_InstanceMgr* table = nullptr;
};

}  // namespace

TEST_F(GameScriptFiles, AttachingToAJointNeedsAKnownJointOfTheTopSkeleton) {
  Entity* rider = Make("rider", vec3(3, 0, 0));
  Entity* horse = Make("horse", vec3(10, 0, 0));
  Entity* master = Make("master", vec3(20, 0, 0));
  // 'Saddle' exists in the master's rig alone, so finding it through the horse proves which
  // skeleton is searched.
  CoSkeleton* masterSkeleton = AddSkeleton(master, {"Root", "Saddle"});
  CoSkeleton* horseSkeleton = AddSkeleton(horse, {"Root"});
  horseSkeleton->SetAttachParent(master);
  EXPECT_EQ(horseSkeleton->GetRootComponent(), masterSkeleton);

  EXPECT_EQ(Results("game.SetAttachParent(rider, horse, 'Tail')"), "#0");
  EXPECT_EQ(rider->GetComponent<CoTransform>()->GetParent(), nullptr) << "an unknown joint changes nothing";
  EXPECT_EQ(Text(rider->GetComponent<CoTransform>()->GetWorldPosition()), "3.000,0.000,0.000");

  // The search climbs from the horse to the master at the top, and the rider becomes attached
  // there. With the keep flag its world position stays at x = 3.
  EXPECT_EQ(Results("game.SetAttachParent(rider, horse, 'Saddle', true)"), "#1,true");
  EXPECT_EQ(Pointer("game.GetAttachParent(rider)"), static_cast<void*>(master)) << "the top skeleton's rig";
  EXPECT_EQ(Text(rider->GetComponent<CoTransform>()->GetWorldPosition()), "3.000,0.000,0.000") << "kept";

  // The same attachment without the flag resets the local transform, so the rider moves onto the
  // joint, at the master's x = 20.
  EXPECT_EQ(Results("game.SetAttachParent(rider, horse, 'Saddle')"), "#1,true");
  EXPECT_EQ(Text(rider->GetComponent<CoTransform>()->GetWorldPosition()), "20.000,0.000,0.000") << "identity";
}

TEST_F(GameScriptFiles, SetMasterFollowsAnEntityAndNilLetsGo) {
  Entity* horse = Make("horse");
  Entity* master = Make("master");
  CoSkeleton* horseSkeleton = AddSkeleton(horse, {"Root"});
  EXPECT_EQ(Results("anim.SetMaster(horse, master)"), "#0");
  EXPECT_EQ(horseSkeleton->GetMaster(), master);
  EXPECT_TRUE(horseSkeleton->HasMaster());
  EXPECT_EQ(Results("anim.SetMaster(horse, nil)"), "#0");
  EXPECT_EQ(horseSkeleton->GetMaster(), nullptr);
  EXPECT_FALSE(horseSkeleton->HasMaster());
  // Following without a map leaves the invalid handle, which is -16.
  EXPECT_EQ(horseSkeleton->GetAnimMap(), -16);
}

TEST_F(GameScriptFiles, ClearingABlendStackStopsOnlyALayerInRange) {
  Put("Anims/Walk.anim", "clip");
  Entity* e = Make("e");
  BlendStack* stack = AddSkeleton(e, {"Root"})->GetBlendStack();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(Results("game.PlayAnim(e, 'Anims/Walk.anim', 2)"), "#0");
  // Playing on layer 2 creates the layers below it as well, so there are three.
  ASSERT_EQ(stack->GetLayerCount(), 3);
  // A reference into the layer, so the checks below see the entry change in place.
  const BlendEntry& entry = stack->GetLayer(2)->entries[0];
  // The first three indices are out of range. Layer 1 exists but is empty, so clearing it must not
  // touch the neighbouring layer.
  for (const char* call : {"game.ClearBlendStack(e, 8)", "game.ClearBlendStack(e, -1)",
                           "game.ClearBlendStack(e, 1e30)", "game.ClearBlendStack(e, 1)"})
    EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_FALSE(entry.fadingOut);
  EXPECT_EQ(Results("game.ClearBlendStack(e, 2)"), "#0");
  EXPECT_TRUE(entry.fadingOut);
  EXPECT_EQ(entry.blendOutTime, 0.1f);
  // The weight falls from 1 to 0 within the blend-out time, so the rate is -1 / 0.1 = -10 per
  // second.
  EXPECT_FLOAT_EQ(entry.fadeRate, -10.0f);
  // Without a resolvable animation nothing is played.
  EXPECT_EQ(Results("game.PlayAnim(e, 'Anims/Missing.anim', 2)"), "#0");
  // The cleared entry is still there while it fades; the failed play added none.
  EXPECT_EQ(stack->GetLayer(2)->entries.Count(), 1u);
}

TEST_F(GameScriptFiles, PlayAnimFillsInItsDefaultsAndPlaysOnTheTopSkeleton) {
  Put("Anims/Walk.anim", "clip");
  Entity* rider = Make("rider");
  Entity* horse = Make("horse");
  CoSkeleton* riderSkeleton = AddSkeleton(rider, {"Root", "Spine"});
  CoSkeleton* horseSkeleton = AddSkeleton(horse, {"Root", "Spine"});
  riderSkeleton->SetAttachParent(horse);

  // A call with the values its newest blend entry must hold.
  struct Case {
    const char* call;
    f32 fadeRate;
    bool loop;
    u32 rootMotion;
    bool hold;
    const char* joint;
    f32 weight;
  };
  // A blend-in left out or negative becomes 0.1 seconds, hence a rate of 1 / 0.1 = 10 starting at
  // weight 0. An explicit 0 means no blend: weight 1 at once. The last case also passes the
  // animation as a table and sets every option against its default.
  const Case cases[] = {
      {"game.PlayAnim(rider, 'Anims/Walk.anim', 3)", 10.0f, false, 3, false, "Root", 0.0f},
      {"game.PlayAnim(rider, 'Anims/Walk.anim', 3, -5)", 10.0f, false, 3, false, "Root", 0.0f},
      {"game.PlayAnim(rider, {'Resource', 'Anims/Walk.anim'}, 3, 0, true, false, true, 'Spine')", 1.0f, true, 0,
       true, "Spine", 1.0f},
  };
  BlendStack* stack = horseSkeleton->GetBlendStack();
  for (const Case& c : cases) {
    EXPECT_EQ(Results(c.call), "#0") << c.call;
    const BlendLayer* layer = stack->GetLayer(3);
    ASSERT_NE(layer, nullptr) << c.call;
    ASSERT_FALSE(layer->entries.IsEmpty()) << c.call;
    // Each play adds to the end of the layer, so the last entry belongs to the case just run.
    const BlendEntry& entry = layer->entries.Back();
    const auto& node = *static_cast<const BlendNode_Control*>(entry.node);
    EXPECT_TRUE(GameHandleIsValidForTest(node.animation.Handle())) << c.call;
    EXPECT_FLOAT_EQ(entry.fadeRate, c.fadeRate) << c.call;
    EXPECT_EQ(entry.blendOutTime, 0.1f) << c.call;
    EXPECT_EQ(node.looping != 0, c.loop) << c.call;
    EXPECT_EQ(node.rootMotionFlags, c.rootMotion) << c.call;
    EXPECT_EQ(node.holdAtEnd != 0, c.hold) << c.call;
    EXPECT_STREQ(node.jointSetName.Text(), c.joint) << c.call;
    EXPECT_EQ(entry.fadeWeight, c.weight) << c.call;
  }
  EXPECT_EQ(stack->GetLayer(3)->entries.Count(), 3u);
  EXPECT_EQ(riderSkeleton->GetBlendStack()->GetLayerCount(), 0) << "the rider hangs on the horse";

  ::testing::internal::CaptureStderr();
  // A missing file, a path that is no clip and a layer far out of range each add nothing. The
  // messages they may print are caught so that they do not clutter the test output.
  for (const char* call : {"game.PlayAnim(rider, 'Anims/Missing.anim', 3)", "game.PlayAnim(rider, '..', 3)",
                           "game.PlayAnim(rider, 'Anims/Walk.anim', 99)"})
    EXPECT_EQ(Results(call), "#0") << call;
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stack->GetLayer(3)->entries.Count(), 3u);
}

TEST_F(GameScriptFiles, SetMasterFollowsThroughANamedAnimationMap) {
  Put("Anims/Horse.amap", "map");
  Entity* rider = Make("rider");
  Entity* horse = Make("horse");
  auto* skeleton = static_cast<CoSkeleton*>(rider->AddComponentOfType(CoSkeleton::GetStaticType()));
  EXPECT_EQ(Results("anim.SetMaster(rider, horse, 'Anims/Horse.amap')"), "#0");
  EXPECT_EQ(skeleton->GetMaster(), horse);
  EXPECT_TRUE(skeleton->HasMaster());
  EXPECT_TRUE(GameHandleIsValidForTest(skeleton->GetAnimMap()));
  // Setting a master again without a map must drop the earlier one, not keep it.
  EXPECT_EQ(Results("anim.SetMaster(rider, horse)"), "#0");
  EXPECT_EQ(skeleton->GetAnimMap(), -16) << "no map named: the invalid handle";
}

TEST_F(GameScriptFiles, SetLocalizedPackFileSwitchesTheLanguagePackWithNoLoadPending) {
  // Both packs hold an entry of the same name, so the file the name resolves to tells which pack
  // is mounted.
  for (const char* pack : {"Loc_enUS.~p", "Loc_frFR.~p"}) {
    std::vector<kwpack::PackInput> entries(1);
    entries[0].name = "Text/Greeting";
    entries[0].type = RsTypeOf<Blob>::Descriptor();
    entries[0].compression = 1;
    entries[0].main = {'h', 'i'};
    std::string error;
    ASSERT_TRUE(kwpack::WritePack(root + "/Win/Packs/" + pack, entries, kwpack::PackOptions{}, &error)) << error;
  }
  auto packOfGreeting = [&]() -> std::string {
    const s32 handle = ResolveBlobId("Text/Greeting");
    // The upper bits of a handle are its table row: a handle of 0x35 gives row 3. The null handle
    // is ruled out first because shifting it would give a meaningless row.
    RsFile* file = handle == kRsNullHandle ? nullptr : table->GetFile(u32(handle) >> 4);
    if (file == nullptr || file->GetPath() == nullptr) return "<none>";
    const std::string path = file->GetPath();
    return path.substr(path.rfind('/') + 1);
  };
  struct Step {
    const char* call;
    const char* pack;
  };
  // French comes first so that the fallback to English for -3 is a real switch. The last step
  // shows that a pack once replaced can be mounted again.
  const Step steps[] = {{"rs.SetLocalizedPackFile(1)", "Loc_frFR.~p"},
                        {"rs.SetLocalizedPackFile(-3)", "Loc_enUS.~p"},
                        {"rs.SetLocalizedPackFile(1e30)", "Loc_enUS.~p"},
                        {"rs.SetLocalizedPackFile(1)", "Loc_frFR.~p"}};
  for (const Step& step : steps) {
    EXPECT_EQ(Results(step.call), "#0") << step.call;
    EXPECT_EQ(packOfGreeting(), step.pack) << step.call;
    // Nothing may still be loading when the call returns, since a script may ask for texts on its
    // next line.
    EXPECT_EQ(table->GetPendingCount(), 0u) << step.call;
  }
}

TEST_F(GameScriptFiles, RegisterPackfileMountsThePackAndSaysWhetherItDid) {
  std::vector<kwpack::PackInput> entries(1);
  entries[0].name = "Scripts/Extra";
  entries[0].type = RsTypeOf<Blob>::Descriptor();
  entries[0].compression = 1;
  entries[0].main = {'x'};
  std::string error;
  ASSERT_TRUE(kwpack::WritePack(root + "/Win/Packs/Extra.~p", entries, kwpack::PackOptions{}, &error)) << error;
  // Shows that the name is unknown beforehand, so the later success is due to the mount.
  EXPECT_EQ(ResolveBlobId("Scripts/Extra"), -16);
  EXPECT_EQ(Results("rs.RegisterPackfile('Win/Packs/Extra.~p')"), "#1,true");
  EXPECT_NE(ResolveBlobId("Scripts/Extra"), -16) << "its names now resolve";
  EXPECT_EQ(Results("rs.RegisterPackfile('Win/Packs/Extra.~p')"), "#1,false") << "mounted already";
  EXPECT_EQ(Results("rs.RegisterPackfile('Win/Packs/Missing.~p')"), "#1,false");
}

TEST_F(GameScript, FadeFunctionsWithWrongCountsOrNonFiniteValuesChangeNothing) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  // Belongs to the scene graph, so it is valid until DestroySceneGraph below.
  SceneTargets& targets = SceneGraph::Get()->GetTargets();
  const char* calls[] = {"game.SetFadeoutStrength()",
                         "game.SetFadeoutStrength(0.5, 1)",
                         "game.SetFadeoutStrength(0/0)",
                         "game.SetFadeoutStrength(1/0)",
                         "game.SetFadeHoldPeriod()",
                         "game.SetFadeHoldPeriod(1/0)",
                         "game.SetFadeHoldPeriod(0/0)",
                         "game.SetAlphaFadeout()",
                         "game.SetAlphaFadeout(true, 1)",
                         "game.SetOverlayTexture('', 3)",
                         "game.SetOverlayTexture('Textures/Splash', 0/0)",
                         "game.SetOverlayTexture('Textures/Splash', 0.000001)",
                         "game.SetOverlayTexture('Textures/Splash')"};
  for (const char* call : calls) {
    // Set again before each call to values that are not the defaults, so a call that resets a
    // field is noticed and one failure does not spill into the next.
    targets.SetAlpha(0.25f);
    targets.SetHold(0.5f);
    targets.SetRate(-0.8f);
    Results(call);
    EXPECT_EQ(targets.GetAlpha(), 0.25f) << call;
    EXPECT_EQ(targets.GetHold(), 0.5f) << call;
    EXPECT_EQ(targets.GetRate(), -0.8f) << call;
    EXPECT_EQ(targets.GetOverlayImage(), -16) << call;
    EXPECT_EQ(targets.GetOverlayAlpha(), 0.0f) << call;
  }
  DestroySceneGraph();
}

TEST_F(GameScript, ScreenFadesHoldAndOverlaysClearWithoutATexture) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  SceneTargets& fade = SceneGraph::Get()->GetTargets();
  EXPECT_EQ(Results("game.SetAlphaFadeout(true)"), "#0");
  EXPECT_EQ(fade.GetAlpha(), 1.0f) << "black at once";
  EXPECT_EQ(fade.GetRate(), 2.0f);
  // The screen is still fully black here, alpha 1, so besides the clearing rate of -0.8 a short
  // hold is set.
  EXPECT_EQ(Results("game.SetAlphaFadeout(false)"), "#0");
  EXPECT_EQ(fade.GetRate(), -0.8f);
  EXPECT_EQ(fade.GetHold(), 0.05f) << "a fully faded screen holds before it clears";
  // The period is merged by taking the larger: 0.01 loses against 0.05, while 2 replaces it.
  EXPECT_EQ(Results("game.SetFadeHoldPeriod(0.01)"), "#0");
  EXPECT_EQ(fade.GetHold(), 0.05f) << "the longer hold wins";
  EXPECT_EQ(Results("game.SetFadeHoldPeriod(2)"), "#0");
  EXPECT_EQ(fade.GetHold(), 2.0f);
  // The hold is cleared first, as the 2 seconds from above would hide whether the next fade sets
  // one.
  fade.SetHold(0.0f);
  EXPECT_EQ(Results("game.SetFadeoutStrength(0.5)"), "#0");
  EXPECT_EQ(Results("game.SetAlphaFadeout(false)"), "#0");
  EXPECT_EQ(fade.GetHold(), 0.0f) << "no hold unless fully faded";

  // No such texture can be found, so the requested three seconds start no overlay.
  EXPECT_EQ(Results("game.SetOverlayTexture('Textures/Splash', 3)"), "#0");
  EXPECT_EQ(fade.GetOverlayImage(), -16);
  EXPECT_EQ(fade.GetOverlayAlpha(), 0.0f);
  DestroySceneGraph();
}

TEST_F(GameScript, TriggerVolumesAreFoundByNameInTheGameWorld) {
  Entity* volume = Make<CoPlayerTrigger>("volume", vec3(10, 0, 0));
  // The box is local to the volume. Around x = 10 it spans 8 to 12, so x = 11 is inside and x = 13
  // is outside.
  volume->GetComponent<CoTriggerVolume>()->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  // The lookup goes by the entity's name, which Make leaves as "Thing"; the Lua global `volume`
  // plays no part in it.
  volume->SetName(GameScriptName("GateVolume"));
  Make("inside", vec3(11, 1, -1));
  Make("outside", vec3(13, 0, 0));
  EXPECT_EQ(Results("game.IsEntityInsideTV(inside, 'GateVolume')"), "#1,true");
  EXPECT_EQ(Results("game.IsEntityInsideTV(outside, 'GateVolume')"), "#1,false");
  EXPECT_EQ(Results("game.IsEntityInsideTV(inside, 'inside')"), "#1,false") << "an entity without a volume";
}

// The prototype the trigger-box function builds from, defined for one test.
class GameScriptTriggerBox : public GameScript {
protected:
  // The world goes down first, so the entities built from the prototypes are gone before the
  // prototypes are released.
  void TearDown() override {
    GameScript::TearDown();
    ReleaseDefinedPrototypes(m_defined);
    m_defined.Free();
  }
  // The built-in prototypes are registered first because the text derives from BaseEntity, which
  // it does not define itself. What the parser defines is collected in m_defined for TearDown to
  // release.
  void DefineTriggerVolume() {
    RegisterBuiltinPrototypes();
    const char* text = "Prototype TriggerVolume : BaseEntity { Override { World=WORLD_Game; } Add CoPlayerTrigger { } }";
    ASSERT_TRUE(ParsePrototypeText(text, u32(std::strlen(text)), m_defined, false, "trigger_box_test.proto"));
  }
  Array<RTTIPrototype*> m_defined;
};

TEST_F(GameScriptTriggerBox, ABoxOfTheSizesIsCentredOnThePosition) {
  DefineTriggerVolume();
  Bind("domain", GetKnownDomain(kKD_Player));
  const std::string plain = Results("game.CreateAxisAlignedTriggerBox(2, 2, 2, domain)");
  // There are two results, the entity and its name; the five characters cover the count and the
  // kind of the first.
  ASSERT_EQ(plain.substr(0, 5), "#2,ud") << plain;
  EXPECT_NE(plain.substr(plain.rfind(',')), ",''") << "without a name given, the entity's own";
  ASSERT_EQ(Run("box = game.CreateAxisAlignedTriggerBox(2, 2, 2, domain)"), "");
  lua_getglobal(state, "box");
  // The pointer remains good after the pop, because a light userdata is just the address and the
  // world keeps the entity.
  auto* entity = static_cast<Entity*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  ASSERT_NE(entity, nullptr);
  auto* trigger = entity->GetComponent<CoPlayerTrigger>();
  ASSERT_NE(trigger, nullptr);
  // The box is local and half the size to each side: a size of 2 gives -1 to 1.
  EXPECT_EQ(trigger->GetAABB().min, vec3(-1, -1, -1));
  EXPECT_EQ(trigger->GetAABB().max, vec3(1, 1, 1));

  EXPECT_EQ(Run("named, name = game.CreateAxisAlignedTriggerBox(4, 2, 6, domain, 'QuestBox', 10, 0, -4)"), "");
  EXPECT_EQ(Results("name"), "#1,'QuestBox'");
  lua_getglobal(state, "named");
  auto* placed = static_cast<Entity*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  ASSERT_NE(placed, nullptr);
  auto* placedTrigger = placed->GetComponent<CoPlayerTrigger>();
  EXPECT_EQ(placedTrigger->GetWorldPosition(), vec3(10, 0, -4));
  // Sizes 4, 2 and 6 around (10, 0, -4) span x 8 to 12, y -1 to 1 and z -7 to -1, so this point is
  // just inside on all three axes.
  EXPECT_TRUE(placedTrigger->IsPointInside(vec3(11.9f, 0.9f, -1.1f))) << "the box stands around the position";
  // This point would be inside if the position were counted twice, once in the box and once in the
  // transform.
  EXPECT_FALSE(placedTrigger->IsPointInside(vec3(20, 0, -8))) << "not at twice the position";
  EXPECT_EQ(Results("game.CreateAxisAlignedTriggerBox(2, 2, 2, domain, 7)").substr(0, 5), "#2,ud")
      << "a name that is no text is the empty name";
}

TEST_F(GameScriptTriggerBox, WrongCountsAndAMissingPrototypeGiveNothing) {
  Bind("domain", GetKnownDomain(kKD_Player));
  // Has to run before the prototype is defined; afterwards the same call would succeed.
  EXPECT_EQ(Results("game.CreateAxisAlignedTriggerBox(2, 2, 2, domain)"), "#0") << "no prototype";
  DefineTriggerVolume();
  // Three arguments are one too few and nine one too many; in the last call the count is right but
  // the domain is a text.
  for (const char* call : {"game.CreateAxisAlignedTriggerBox(2, 2, 2)",
                           "game.CreateAxisAlignedTriggerBox(2, 2, 2, domain, 'n', 0, 0, 0, 9)",
                           "game.CreateAxisAlignedTriggerBox(2, 2, 2, 'NoSuchDomain')"})
    EXPECT_EQ(Results(call), "#0") << call;
}

TEST_F(GameScript, IsEntityInTriggerAnswersFromTheShapeEvenWhenInactive) {
  Entity* volume = Make<CoPlayerTrigger>("volume", vec3(10, 0, 0));
  auto* trigger = volume->GetComponent<CoPlayerTrigger>();
  trigger->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  // Switched off to show that the answer depends on the box alone.
  trigger->SetActive(false);
  Make("inside", vec3(11, 1, -1));
  Make("outside", vec3(13, 0, 0));
  // A real address that is no entity, the fixture's own state pointer. The function has to
  // recognise that it is not an entity and give no result.
  Bind("foreign", &state);
  EXPECT_EQ(Results("game.IsEntityInTrigger(inside, volume)"), "#1,true");
  EXPECT_EQ(Results("game.IsEntityInTrigger(outside, volume)"), "#1,false");
  // With the arguments swapped, the second entity has no trigger, which gives no result, unlike
  // the false for an entity that is merely outside.
  for (const char* call : {"game.IsEntityInTrigger(inside)", "game.IsEntityInTrigger(inside, volume, 1)",
                           "game.IsEntityInTrigger(foreign, volume)", "game.IsEntityInTrigger(volume, inside)",
                           "game.IsEntityInTrigger(3, volume)"})
    EXPECT_EQ(Results(call), "#0") << call;
}

TEST_F(GameScript, VibrationLevelScalesTheInputDevicesRumble) {
  InputDeviceManager devices;
  // The global is pointed at a local object for this test and put back before that object goes out
  // of scope.
  InputDeviceManager* saved = g_inputDeviceManager;
  g_inputDeviceManager = &devices;
  EXPECT_EQ(Results("game.SetVibrationLevel(0.25)"), "#0");
  EXPECT_EQ(devices.rumbleScale, 0.25f);
  g_inputDeviceManager = saved;
}
