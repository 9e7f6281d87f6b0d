/*
 * Drives a fixed camera both through the script functions that set and remove it and through
 * direct Activate and Update calls. Script chunks pass raw pointers published as Lua globals, so
 * the bindings and the C++ checks work on the same entities. The outcome is read from two places:
 * the camera that the viewer's stack reports as active, and the step scale requested of the
 * simulation worlds. Setting session.local to -1 takes the local player away, which leaves pace
 * changes working while no camera is switched.
 */
#include "camera/fixed_camera_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "camera/camera_script.h"
#include "camera/co_camera.h"
#include "camera/debug_camera_controller.h"
#include "core/math/quat.h"
#include "object/entity/domain.h"
#include "object/script/script_binding_table.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::CameraWorldTest;

// A viewer with its camera stack as the local player, a fixed camera at
// (0, 5, 10) and the "game" functions in a script state with the globals
// "fixed", "chase", "viewer" and "notEntity".
class FixedCameraTest : public CameraWorldTest {
protected:
  void SetUp() override {
    CameraWorldTest::SetUp();
    RegisterDebugCameraTypes();
    RegisterCameraScriptBindings();
    viewer = NewViewer();
    cameras->RegisterViewer(viewer);
    // The viewer becomes the only player and the local one. The camera in slot 0 of its stack is
    // kept as "chase", the one expected to be active whenever no custom camera is set.
    session.players = {viewer};
    session.local = 0;
    stack = cameras->FindViewerStack(viewer);
    chase = stack->slots[0].camera.Get();

    Entity* entity = Entity::Create(Name::Intern("Fixed"), GameWorld(), GetKnownDomain(kKD_Player));
    entity->AddComponent(static_cast<Component*>(CoCamera::GetStaticType()->CreateObject()));
    entity->AddComponent(static_cast<Component*>(CoFixedCameraController::GetStaticType()->CreateObject()));
    fixed = entity->GetComponent<CoFixedCameraController>();
    fixed->GetCamera()->SetWorldPosition(vec3(0.0f, 5.0f, 10.0f));

    lua = luaL_newstate();
    luaL_openlibs(lua);
    lua_newtable(lua);
    // The new table stays on the Lua stack through the loop. Each pushed function lands above it,
    // so index -2 is the table, and lua_setfield pops the function again.
    for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
      lua_pushcfunction(lua, g_gameScriptBindings.entries[i].function);
      lua_setfield(lua, -2, g_gameScriptBindings.entries[i].name);
    }
    lua_setglobal(lua, "game");
    SetGlobal("fixed", entity);
    SetGlobal("chase", chase);
    SetGlobal("viewer", viewer);
    // This is the address of a fixture member, so it reaches the bindings as light userdata just
    // like the real entities and cannot be told apart by its Lua type.
    SetGlobal("notEntity", &stack);
  }
  void TearDown() override {
    // Light userdata owns nothing, so closing the state leaves the entities untouched.
    lua_close(lua);
    CameraWorldTest::TearDown();
  }
  void SetGlobal(const char* name, void* pointer) {
    lua_pushlightuserdata(lua, pointer);
    lua_setglobal(lua, name);
  }
  // Fails when the chunk does not load or raises an error, with the message taken from the top of
  // the Lua stack. The ASSERT leaves only this helper, so the calling test carries on after a
  // failure.
  void Run(const std::string& chunk) { ASSERT_EQ(luaL_dostring(lua, chunk.c_str()), 0) << lua_tostring(lua, -1); }
  f32 Pace(s32 world) { return simulation.GetWorld(world)->GetRequestedStepScale(); }
  Entity* Active() { return stack->GetActiveCamera(); }

  Entity* viewer = nullptr;
  Entity* chase = nullptr;
  CameraStack* stack = nullptr;
  CoFixedCameraController* fixed = nullptr;
  lua_State* lua = nullptr;
};

TEST_F(FixedCameraTest, SetCustomCameraSlowsEveryWorldButTheDebugWorldUntilRemoved) {
  Run("game.SetCustomCamera(fixed, nil, 0.5)");
  EXPECT_EQ(Active(), fixed->GetOwner());
  EXPECT_EQ(Pace(WORLD_Game), 0.5f);
  EXPECT_EQ(Pace(WORLD_FX), 0.5f);
  EXPECT_EQ(Pace(WORLD_Debug), 1.0f);
  EXPECT_EQ(Pace(WORLD_Anvilworks), 0.5f);
  // A step of each: the effects world moves on half as far as the debug
  // world.
  SimWorld* effects = simulation.GetWorld(WORLD_FX);
  SimWorld* debug = simulation.GetWorld(WORLD_Debug);
  // Total times are compared, so this relies on neither world having been stepped earlier in the
  // test.
  effects->Step();
  debug->Step();
  EXPECT_DOUBLE_EQ(effects->GetSimulatedTime() * 2.0, debug->GetSimulatedTime());

  Run("game.RemoveCustomCamera()");
  EXPECT_EQ(Active(), chase);
  for (s32 world : {WORLD_Game, WORLD_FX, WORLD_Debug, WORLD_Anvilworks}) EXPECT_EQ(Pace(world), 1.0f) << world;
  EXPECT_FALSE(fixed->GetOwner()->IsDeleteQueued());
  // The half-speed step is already part of the total, so the full step of 1/30 s is measured as a
  // difference.
  const f64 before = effects->GetSimulatedTime();
  effects->Step();
  EXPECT_NEAR(effects->GetSimulatedTime() - before, 1.0 / 30.0, 1e-6);
}

TEST_F(FixedCameraTest, RemoveCustomCameraRestoresThePaceEvenWithoutACustomCamera) {
  // Lowers the pace directly, with no custom camera in place, so the removal has only the pace to
  // restore.
  CoFixedCameraController::SetWorldTimeScale(0.25f);
  Run("game.RemoveCustomCamera()");
  EXPECT_EQ(Pace(WORLD_Game), 1.0f);

  Run("game.SetCustomCamera(fixed)");
  EXPECT_EQ(Pace(WORLD_Game), 1.0f) << "the default pace";
  Run("game.RemoveCustomCamera(true)");
  EXPECT_TRUE(fixed->GetOwner()->IsDeleteQueued()) << "asked to delete the camera it removed";

  session.local = -1;
  // The pace stands at 1 here, so it is lowered again first; otherwise the check below would hold
  // without the removal doing anything.
  CoFixedCameraController::SetWorldTimeScale(0.25f);
  Run("game.RemoveCustomCamera(true)");
  EXPECT_EQ(Pace(WORLD_FX), 1.0f) << "without a local player too";
}

TEST_F(FixedCameraTest, ActivationTurnsAboutYAimsAtTheTargetAndTakesTheActiveLens) {
  CoCamera* lens = chase->GetComponent<CoCamera>();
  lens->SetFieldOfView(60.0f);
  lens->SetNearPlane(3.0f);
  lens->SetFarPlane(500.0f);
  lens->SetRenderSize(640, 480);
  CoCamera* camera = fixed->GetCamera();
  // A yaw of 30 plus the half turn makes 210 degrees, which reads back as -150.
  camera->SetWorldRotation(quat::FromEulerDegrees(Euler(0.0f, 30.0f, 0.0f)));

  fixed->Activate(1.0f, nullptr, vec3(0.0f, 0.0f, 0.0f));
  const Euler turned = quat::ToEulerDegrees(camera->GetWorldRotation());
  EXPECT_NEAR(turned.y, -150.0f, 1e-3f) << "half a turn about Y without a target";
  EXPECT_NEAR(turned.x, 0.0f, 1e-4f);
  EXPECT_EQ(camera->FieldOfView, 60.0f);
  EXPECT_EQ(camera->GetNearPlane(), 2.0f) << "rounded down to a power of two";
  EXPECT_EQ(camera->GetFarPlane(), 500.0f);
  EXPECT_EQ(camera->GetWidth(), 640u);
  EXPECT_EQ(camera->GetHeight(), 480u);
  EXPECT_EQ(Active(), fixed->GetOwner());

  Run("game.SetCustomCamera(fixed, viewer, 1, 0, 5)");
  EXPECT_NEAR((camera->GetForward() - vec3(0.0f, 0.0f, -1.0f)).Length(), 0.0f, 1e-5f)
      << "at the viewer raised by the offset, its missing z read as 0";
  // The aim point is (4, 0, 10) + (0, 5, 0) = (4, 5, 10). Seen from the camera at (0, 5, 10), that
  // is straight along +X.
  Entity* target = NewViewer(vec3(4.0f, 0.0f, 10.0f));
  fixed->Activate(1.0f, target, vec3(0.0f, 5.0f, 0.0f));
  EXPECT_NEAR((camera->GetForward() - vec3(1.0f, 0.0f, 0.0f)).Length(), 0.0f, 1e-5f)
      << "at the target plus the offset";
  // With the offset kept from the activation the aim point becomes (0, 8, 6). From (0, 5, 10) that
  // is (0, 3, -4), of length 5, hence (0, 0.6, -0.8).
  target->GetComponent<CoTransform>()->SetWorldPosition(vec3(0.0f, 3.0f, 6.0f));
  // Cleared so that the 1 checked below can only come from Update.
  camera->PostEffectWeight = 0.0f;
  fixed->Update(1.0f / 30.0f);
  EXPECT_NEAR((camera->GetForward() - vec3(0.0f, 0.6f, -0.8f)).Length(), 0.0f, 1e-5f) << "the aim follows";
  EXPECT_EQ(camera->PostEffectWeight, 1.0f);
}

TEST_F(FixedCameraTest, WithoutAnActiveCameraTheFixedCameraKeepsItsLens) {
  session.local = -1;
  CoCamera* camera = fixed->GetCamera();
  camera->SetFieldOfView(30.0f);
  fixed->Activate(0.5f, nullptr, vec3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(camera->FieldOfView, 30.0f);
  EXPECT_EQ(Pace(WORLD_Game), 0.5f);
  EXPECT_FALSE(stack->slots[CameraStack::kCustomSlot].enabled);
}

TEST_F(FixedCameraTest, BadArgumentsChangeNothing) {
  // Run also requires that the chunk ends without a Lua error, so a refused call has to return
  // quietly. Where a case names a usable pace it is 0.5, which would show up if the pace were
  // applied before a later argument was refused. 0/0 gives a NaN and math.huge an infinity.
  const char* const cases[] = {
      "game.SetCustomCamera()",
      "game.SetCustomCamera(fixed, nil, 0.5, 0, 0, 0, 0)",
      "game.SetCustomCamera(5, nil, 0.5)",
      "game.SetCustomCamera('NoSuchCamera', nil, 0.5)",
      "game.SetCustomCamera(notEntity, nil, 0.5)",
      "game.SetCustomCamera(chase, nil, 0.5)",
      "game.SetCustomCamera(viewer, nil, 0.5)",
      "game.SetCustomCamera(fixed, notEntity, 0.5)",
      "game.SetCustomCamera(fixed, 7, 0.5)",
      "game.SetCustomCamera(fixed, nil, 0/0)",
      "game.SetCustomCamera(fixed, nil, math.huge)",
      "game.SetCustomCamera(fixed, nil, 'slow')",
      "game.SetCustomCamera(fixed, nil, {})",
      "game.SetCustomCamera(fixed, nil, 0.5, 1, -math.huge)",
      "game.SetCustomCamera(fixed, nil, 0.5, 1, 2, 0/0)",
      "game.SetCustomCamera(fixed, nil, 0.5, 'up')",
  };
  // The cases share one state, so each relies on the ones before it having changed nothing.
  for (const char* call : cases) {
    Run(call);
    EXPECT_EQ(Active(), chase) << call;
    EXPECT_EQ(Pace(WORLD_Game), 1.0f) << call;
  }
  // This call is accepted and leaves the fixed camera active at half pace, which the refused
  // removal below must preserve.
  Run("game.SetCustomCamera(fixed, nil, 0.5, nil, 2)");
  EXPECT_EQ(Active(), fixed->GetOwner()) << "a nil offset is no offset";
  Run("game.RemoveCustomCamera(true, 1)");
  EXPECT_EQ(Active(), fixed->GetOwner()) << "two arguments are too many";
  EXPECT_EQ(Pace(WORLD_Game), 0.5f);
  EXPECT_FALSE(fixed->GetOwner()->IsDeleteQueued());
}

}  // namespace
