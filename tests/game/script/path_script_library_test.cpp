// The script path library called through a real Lua state: each call's
// results and effect, the argument gates (counts, strings for numbers, nil
// entities, an unknown stream type), and the game world's input stream.
#include "game/script/path_script_library.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <memory>
#include <string>

#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "game/session/sim_gamepad_table.h"
#include "nav/path_regions.h"
#include "nav/path_requests.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/input_stream.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics_rigid_body.h"

namespace {

// Each test gets a fresh Lua state that holds both binding tables and a global "e", an entity with
// nothing but a transform. The input stream table, the path finding switch and the list of pending
// regions live outside the fixture, so what one test leaves in them would reach the next.
class PathScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPathScriptFunctions();
    state = luaL_newstate();
    ASSERT_NE(state, nullptr);
    luaL_openlibs(state);
    // Scripts reach the library as "game.*" and "test.*", so its functions are registered before
    // the two tables go into the state.
    RegisterScriptTable(state, g_gameScriptBindings);
    RegisterScriptTable(state, g_testScriptBindings);
    entity = std::make_unique<Entity>();
    entity->AddComponentOfType(CoTransform::GetStaticType());
    // A light userdata is a bare pointer: Lua neither owns nor collects the entity, which stays
    // with the unique_ptr and has to outlive every script call that uses "e".
    lua_pushlightuserdata(state, entity.get());
    lua_setglobal(state, "e");
  }
  void TearDown() override {
    // A script stream refers to this state: let it go first.
    SimGamepadTable::Get().SetInputStream(WORLD_Game, nullptr);
    // The switch is global and one test turns it on, so it is put back here even when that test
    // fails halfway.
    SetPathFindingDisabled(false);
    lua_close(state);
    entity.reset();
    FlushDestroyedComponents();
  }

  // The values the chunk returned, as text ("nothing" for none).
  std::string Results(const std::string& call) {
    // Only values above this mark belong to the call. With a mark of 0, a call that returns false
    // and 0 leaves them at indexes 1 and 2 and gives "false,0".
    const int top = lua_gettop(state);
    // The "return " prefix turns the call into an expression whose results all stay on the stack.
    // A failed chunk leaves its message there instead, and it is copied into a std::string before
    // the stack is cut back, since Lua may free the original afterwards.
    if (luaL_dostring(state, ("return " + call).c_str()) != 0) {
      std::string error = lua_tostring(state, -1);
      lua_settop(state, top);
      return "error: " + error;
    }
    std::string out;
    for (int i = top + 1; i <= lua_gettop(state); ++i) {
      if (!out.empty()) out += ",";
      // Booleans are tested first, then numbers; lua_isnumber also takes a string that reads as a
      // number. What is left shows as its type name, so a returned nil gives "nil" and differs
      // from "nothing", which means no value at all.
      if (lua_isboolean(state, i))
        out += lua_toboolean(state, i) ? "true" : "false";
      else if (lua_isnumber(state, i))
        out += std::to_string(lua_tointeger(state, i));
      else
        out += luaL_typename(state, i);
    }
    lua_settop(state, top);
    return out.empty() ? "nothing" : out;
  }

  lua_State* state = nullptr;
  std::unique_ptr<Entity> entity;
};

// A refused call returns no value instead of raising a Lua error, which would show as "error:
// ...". An accepted query still answers without path data: 0, -1 or false.
TEST_F(PathScriptTest, CallsAnswerAsTheirGatesAndTheMissingPathDataSay) {
  // No level is loaded: no tile lies under any point.
  const struct {
    const char* call;
    const char* results;
  } cases[] = {
      {"game.IsOnPath(1, 2, 3)", "0"},
      {"game.IsOnPath(1, 2, 3, nil)", "0"},
      {"game.IsOnPath(1, 2, 3, 0.5)", "0"},
      {"game.IsOnPath(1, 2, 3, 4, 5)", "nothing"},
      {"game.IsOnPath(1, 2)", "nothing"},
      {"game.IsOnPath('a', 2, 3)", "nothing"},
      {"game.IsOnPath(1, 2, 3, 'wide')", "nothing"},
      {"game.GetPathHeightAt(1, 2, 3)", "nothing"},
      {"game.GetPathHeightAt(1, 2, 3, 4)", "nothing"},
      {"game.GetNearestInvalid(1, 2, 3)", "-1"},
      {"game.GetNearestInvalid(1, 2)", "nothing"},
      {"game.GetNearestInvalid(nil, 2, 3)", "nothing"},
      {"game.IsNavigationMoving(e)", "false"},
      {"game.IsNavigationMoving(nil)", "false"},
      {"game.IsNavigationMoving(e, e)", "nothing"},
      {"game.CheckDirectPath(e, 0, 0, 0, 5, 0, 5)", "false,0"},
      {"game.CheckDirectPath(nil, 0, 0, 0, 5, 0, 5)", "nothing"},
      {"game.CheckDirectPath(e, 0, 0, 0, 5, 0)", "nothing"},
      {"game.CheckDirectPath(e, 0, 0, 0, 5, 'x', 5)", "nothing"},
      {"game.SetNavigationGoal(1, 2, 3)", "nothing"},
      {"game.ClearNavigationGoal()", "nothing"},
      {"test.GetInputDirection(e, 1, 0, 1)", "nothing"},  // no camera views it
      {"test.GetInputDirection(nil, 1, 0, 1)", "nothing"},
      {"test.GetInputDirection(e, 1, 0)", "nothing"},
      {"test.GetTestDriverFlag()", "false"},
      {"test.SetTestDriverFlag(1)", "nothing"},
      {"test.GetTestDriverFlag()", "true"},
      {"test.SetTestDriverFlag()", "nothing"},
      {"test.GetTestDriverFlag(1)", "nothing"},
      {"test.SetTestDriverFlag(nil)", "nothing"},
      {"test.GetTestDriverFlag()", "false"},
  };
  // The rows run in order on shared state, which the driver flag rows need: setting 1 makes the
  // next read true, and setting nil, an argument that is present but false, makes the last read
  // false.
  for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.results) << c.call;
  // While path finding is disabled every direct path is clear.
  SetPathFindingDisabled(true);
  // The same call gave "false,0" in the table above, so the changed first result comes from the
  // switch alone.
  EXPECT_EQ(Results("game.CheckDirectPath(e, 0, 0, 0, 5, 0, 5)"), "true,0");
}

TEST_F(PathScriptTest, UpdatePathRegionQueuesOneBoxAndOddCallsQueueNone) {
  const struct {
    const char* call;
    bool queued;
    // Holds the smaller x and z, then the greater x and z; heights are dropped. For (3, 1, 4) and
    // (-2, 0, 9) the x values 3 and -2 give -2 and 3, the z values 4 and 9 stay in order, and the
    // box is {-2, 4, 3, 9}.
    vec4 box;
  } cases[] = {
      {"game.UpdatePathRegion(3, 1, 4)", true, {3, 4, 3, 4}},  // a box of zero size
      {"game.UpdatePathRegion(3, 1, 4, nil)", true, {3, 4, 3, 4}},
      {"game.UpdatePathRegion(3, 1, 4, -2, 0, 9)", true, {-2, 4, 3, 9}},
      {"game.UpdatePathRegion(3, 1)", false, {}},
      {"game.UpdatePathRegion(3, 1, 4, 5, 6, 7, 8)", false, {}},
      {"game.UpdatePathRegion('x', 1, 4)", false, {}},
      {"game.UpdatePathRegion(3, 1, 4, 'x', 0, 9)", false, {}},
      {"game.UpdatePathRegionsUnder(e)", false, {}},  // nothing under it obstructs paths
      {"game.UpdatePathRegionsUnder(nil)", false, {}},
  };
  for (const auto& c : cases) {
    // The list is not emptied between rows, so each row is judged by growth. The old count is also
    // the index of the box that the call appends.
    const u32 before = GetPendingPathRegions().Count();
    EXPECT_EQ(Results(c.call), "nothing") << c.call;
    // This has to be an ASSERT: if nothing was queued, the read at index "before" below would run
    // past the end.
    ASSERT_EQ(GetPendingPathRegions().Count(), before + (c.queued ? 1 : 0)) << c.call;
    if (c.queued) {
      EXPECT_EQ(GetPendingPathRegions()[before], c.box) << c.call;
    }
  }
}

TEST_F(PathScriptTest, SetInputStreamTypeReplacesTheGameWorldsStreamOnlyWhenTheCallIsWhole) {
  SimGamepadTable& pads = SimGamepadTable::Get();
  // Gives the world a known stream before the first row. From then on the rows form a chain, each
  // starting with the stream the previous one left.
  pads.SetInputStream(WORLD_Game, new RealtimeInputStream);
  const struct {
    const char* call;
    const char* kind;  // the stream afterwards; null: the one before stays
  } cases[] = {
      {"test.SetInputStreamType(0, 1)", "gateway"},
      {"test.SetInputStreamType(0, 0)", "realtime"},
      {"test.SetInputStreamType(0, 2, function() end)", "script"},
      {"test.SetInputStreamType(0, 3, function() end)", "script all"},
      {"test.SetInputStreamType(0, 2)", nullptr},  // a script stream needs its function
      {"test.SetInputStreamType(0, 2, 'f')", nullptr},
      {"test.SetInputStreamType(0, 7)", nullptr},
      {"test.SetInputStreamType(0, -1)", nullptr},
      {"test.SetInputStreamType(0)", nullptr},
      {"test.SetInputStreamType(0, 1, 2, 3)", nullptr},
      {"test.SetInputStreamType(0, 'gateway')", "realtime"},  // anything else is type 0
  };
  for (const auto& c : cases) {
    // Comparing pointers shows whether the stream was replaced. The "script all" stream has to
    // survive the six refused calls after it, until the last row puts a realtime one in its place.
    InputStream* before = pads.GetInputStream(WORLD_Game);
    EXPECT_EQ(Results(c.call), "nothing") << c.call;
    InputStream* after = pads.GetInputStream(WORLD_Game);
    if (c.kind == nullptr) {
      EXPECT_EQ(after, before) << c.call;
      continue;
    }
    const std::string kind = c.kind;
    EXPECT_NE(after, before) << c.call;
    // Types 2 and 3 both make a LuaInputStream, so "script" and "script all" share the last branch
    // and the kind text only tells them apart in the failure message.
    const bool right = kind == "realtime"  ? dynamic_cast<RealtimeInputStream*>(after) != nullptr
                       : kind == "gateway" ? dynamic_cast<GatewayInputStream*>(after) != nullptr
                                           : dynamic_cast<LuaInputStream*>(after) != nullptr;
    EXPECT_TRUE(right) << c.call << " gives a " << kind << " stream";
  }
  // A light userdata carries the type as its pointer value.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(intptr_t(1)));
  lua_setglobal(state, "gatewayType");
  // The last row left a realtime stream, so finding a gateway stream now shows that the pointer
  // value 1 was read as the type.
  EXPECT_EQ(Results("test.SetInputStreamType(0, gatewayType)"), "nothing");
  EXPECT_NE(dynamic_cast<GatewayInputStream*>(pads.GetInputStream(WORLD_Game)), nullptr);
}

TEST_F(PathScriptTest, AScriptStreamSetFromACoroutineStillCallsItsFunctionAfterTheCoroutineIsGone) {
  // A call made inside a coroutine receives that coroutine's lua_State, which dies with it. The
  // main state is remembered first so that there is one that lives on for later calls.
  RememberMainScriptThread(state);
  // "co" is local to the chunk, so the thread becomes unreachable once the chunk ends. "calls" is
  // a global, which the coroutine and the main state share, so the count can be read afterwards.
  ASSERT_EQ(luaL_dostring(state,
                          "calls = 0\n"
                          "local co = coroutine.create(function()\n"
                          "  test.SetInputStreamType(0, 2, function(p) calls = calls + 1 return {} end)\n"
                          "end)\n"
                          "assert(coroutine.resume(co))\n"
                          "assert(coroutine.status(co) == 'dead')\n"),
            0)
      << lua_tostring(state, -1);
  // Nothing refers to the ended coroutine any more: its thread is freed.
  lua_gc(state, LUA_GCCOLLECT, 0);
  auto* stream = dynamic_cast<LuaInputStream*>(SimGamepadTable::Get().GetInputStream(WORLD_Game));
  ASSERT_NE(stream, nullptr);
  InputMessage_Heartbeat heartbeat;
  // Each read should run the script function once, taking "calls" from 0 to 2. A stream still tied
  // to the collected thread would use freed memory here.
  stream->ReadScriptInput(heartbeat, 0);
  stream->ReadScriptInput(heartbeat, 0);
  EXPECT_EQ(Results("calls"), "2");
}

TEST_F(PathScriptTest, UpdatePathRegionsUnderQueuesTheBoxOfAFixedBodyThatProscribesPathNodes) {
  Entity crate;
  // The body is handed to the entity, and the test never deletes it itself.
  auto* body = new CoPhysicsRigidBody();
  body->SetCollisionLayer(kLAYER_Fixed);
  body->SetWorldPosition(vec3(6, 0, -2));
  crate.AddComponent(body);
  lua_pushlightuserdata(state, &crate);
  lua_setglobal(state, "crate");
  // Drops regions left by earlier tests, so that the count of exactly one below belongs to this
  // call.
  TakePendingPathRegions();
  EXPECT_EQ(Results("game.UpdatePathRegionsUnder(crate)"), "nothing");
  ASSERT_EQ(GetPendingPathRegions().Count(), 1u);
  const vec4 box = GetPendingPathRegions()[0];
  // The expected box reaches one unit from the body's position on both axes: x from 6 - 1 to 6 +
  // 1, z from -2 - 1 to -2 + 1. The order is smaller x, smaller z, greater x, greater z.
  EXPECT_NEAR(box.x, 5, 1e-4f);
  EXPECT_NEAR(box.y, -3, 1e-4f);
  EXPECT_NEAR(box.z, 7, 1e-4f);
  EXPECT_NEAR(box.w, -1, 1e-4f);
  // The pending list is global, so the crate's region is taken out again before the crate goes
  // away.
  TakePendingPathRegions();
}

}  // namespace
