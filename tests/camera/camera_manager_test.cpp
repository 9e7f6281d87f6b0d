/*
 * Drives the camera manager's per-viewer stacks, and the Lua functions built on them, with test
 * controllers that record what they are told. A typical test registers a viewer, fetches its
 * stack, changes a slot and then asks which camera wins and which events reached the viewer's
 * controller. The stack's slot decides a viewer's camera, while the main camera and the visibility
 * tests also depend on the players listed in the shared session, so those must be filled in first.
 * The script tests reuse the same fixture, expose the bindings as one Lua table and turn the
 * results of short calls into words that can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "camera/camera_manager.h"
#include "camera/camera_script.h"
#include "camera/co_camera.h"
#include "nav/nav_core_actions.h"
#include "object/entity/co_transform.h"
#include "object/script/script_binding_table.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::CameraWorldTest;
using cameratest::ShakyController;
using cameratest::TestPlayerController;

class CameraManagerTest : public CameraWorldTest {
protected:
  // The downcast is unchecked, so this may be used only on viewers whose CoController really is a
  // TestPlayerController.
  TestPlayerController* Player(Entity* viewer) {
    return static_cast<TestPlayerController*>(viewer->GetComponent<CoController>());
  }
};

TEST_F(CameraManagerTest, ANewViewerLooksThroughItsChaseCamera) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  CameraStack* stack = cameras->FindViewerStack(viewer);
  ASSERT_NE(stack, nullptr);
  Entity* chase = stack->slots[0].camera.Get();
  ASSERT_NE(chase, nullptr);
  EXPECT_TRUE(chase->IsOfPrototype(Name::Intern("GameCamera")));
  // Slots 1 and 2 receive script cameras at registration but start disabled. That is why slot 0 is
  // the active one, although three slots hold a camera.
  for (s32 slot = 1; slot <= 2; ++slot) {
    ASSERT_NE(stack->slots[slot].camera.Get(), nullptr) << slot;
    EXPECT_TRUE(stack->slots[slot].camera.Get()->IsOfPrototype(Name::Intern("ScriptCamera")));
    EXPECT_FALSE(stack->slots[slot].enabled) << slot;
  }
  EXPECT_TRUE(stack->slots[0].enabled);
  EXPECT_EQ(stack->GetActiveSlot(), 0);
  EXPECT_EQ(cameras->GetViewerCamera(viewer), chase);
  EXPECT_EQ(chase->GetComponent<CoCamera>()->GetWorldPosition(), vec3(0, 0, 0)) << "made at the origin";

  // Registration reports one "added" event per filled slot, in slot order, and no "active" event;
  // the exact count of three would catch either an extra report or a missing one.
  const std::vector<TestPlayerController::Event>& events = Player(viewer)->events;
  ASSERT_EQ(events.size(), 3u);
  for (s32 slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(events[slot].what, "added");
    EXPECT_EQ(events[slot].slot, slot);
  }
  // Registration snaps the new chase controller once, and the look settings are at their reset
  // values. Later tests that count snaps have to allow for this first one.
  auto* controller = chase->GetComponent<ShakyController>();
  EXPECT_EQ(controller->snaps, 1);
  EXPECT_FALSE(controller->InvertHorizontalLook);
  EXPECT_EQ(controller->RotationSensitivity, 1.0f);
  EXPECT_EQ(CameraManager::FindViewerOfCamera(cameras, chase), viewer);
  EXPECT_EQ(CameraManager::FindViewerOfCamera(cameras, nullptr), nullptr);
}

TEST_F(CameraManagerTest, InitialisationResetsTheChaseControllersLookSettings) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  CameraStack* stack = cameras->FindViewerStack(viewer);
  auto* controller = stack->slots[0].camera.Get()->GetComponent<ShakyController>();
  // The values are moved away from what registration left, so that a reset by Init can be told
  // apart from settings that nobody touched.
  controller->InvertHorizontalLook = true;
  controller->InvertVerticalLook = true;
  controller->RotationSensitivity = 0.2f;
  controller->MovementSensitivity = 3.0f;
  // The pointer is taken before Init because Init puts a new chase camera into slot 0, after which
  // the stack no longer leads to the old one.
  Entity* old = stack->slots[0].camera.Get();
  stack->Init();
  EXPECT_FALSE(old->IsDeleteQueued()) << "the old chase camera is left alone";
  // The old controller keeps its changed value. The reset below therefore belongs to the new
  // camera's controller, which has also been snapped once of its own.
  EXPECT_TRUE(controller->InvertHorizontalLook);
  auto* fresh = stack->slots[0].camera.Get()->GetComponent<ShakyController>();
  EXPECT_FALSE(fresh->InvertVerticalLook);
  EXPECT_EQ(fresh->MovementSensitivity, 1.0f);
  EXPECT_EQ(fresh->snaps, 1);
}

TEST_F(CameraManagerTest, ACustomCameraWinsUntilItsSlotIsDisabledOrItsEntityGoes) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  CameraStack* stack = cameras->FindViewerStack(viewer);
  Entity* chase = stack->slots[0].camera.Get();
  Entity* custom = NewCamera(vec3(0, 5, 0));
  // Drops the three "added" events of registration, so that the indexes checked below start at the
  // first change made here.
  Player(viewer)->events.clear();

  // The custom camera goes into slot 3 and takes over at once, yet this reports just "added". The
  // two switches that follow report "active" with the camera that now wins: first the chase camera
  // in slot 0, then the custom one again.
  stack->SetCustomCamera(custom);
  EXPECT_EQ(cameras->GetViewerCamera(viewer), custom);
  stack->SetCustomCameraEnabled(false);
  EXPECT_EQ(cameras->GetViewerCamera(viewer), chase);
  stack->SetCustomCameraEnabled(true);
  EXPECT_EQ(cameras->GetViewerCamera(viewer), custom);
  const std::vector<TestPlayerController::Event>& events = Player(viewer)->events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, "added");
  EXPECT_EQ(events[0].slot, 3);
  EXPECT_EQ(events[1].what, "active");
  EXPECT_EQ(events[1].camera, chase);
  EXPECT_EQ(events[1].slot, 0);
  EXPECT_EQ(events[2].what, "active");
  EXPECT_EQ(events[2].camera, custom);

  // The slot is still enabled here, but its camera reference now gives null, so the choice falls
  // through to slot 0. Clearing the slot afterwards has no camera to hand back.
  delete custom;
  EXPECT_EQ(cameras->GetViewerCamera(viewer), chase) << "a deleted custom camera is skipped";
  EXPECT_EQ(stack->ClearCustomCamera(), nullptr);
}

TEST_F(CameraManagerTest, RegisteringTwiceAppendsASecondStackAndLookupsFindTheFirst) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  // Remembered so that the second registration can be seen to replace the cameras of the first
  // stack.
  Entity* first = cameras->FindViewerStack(viewer)->slots[0].camera.Get();
  cameras->RegisterViewer(viewer);
  EXPECT_EQ(cameras->GetStackCount(), 2u);
  EXPECT_EQ(cameras->FindViewerStack(viewer), cameras->GetStack(0));
  // The initialisation also goes to the first stack: it gets new cameras,
  // the second stays empty.
  Entity* again = cameras->GetStack(0)->slots[0].camera.Get();
  EXPECT_NE(again, first);
  EXPECT_EQ(cameras->GetViewerCamera(viewer), again);
  // A stack whose slots hold no camera has no active slot, which is a value of its own and not
  // slot 0.
  EXPECT_EQ(cameras->GetStack(1)->GetActiveSlot(), CameraStack::kNoActiveSlot);
  EXPECT_EQ(cameras->FindViewerStack(NewViewer()), nullptr);
  EXPECT_EQ(cameras->GetViewerCamera(nullptr), nullptr) << "no stack";
}

TEST_F(CameraManagerTest, TheOverrideCameraReplacesEveryViewersCamera) {
  Entity* a = NewViewer();
  Entity* b = NewViewer();
  cameras->RegisterViewer(a);
  cameras->RegisterViewer(b);
  // Both viewers are listed as session players, with the first one local, so the collection of
  // active cameras and the main camera have something to work from.
  session.players = {a, b};
  session.local = 0;
  cameras->CreateOverrideCamera();
  Entity* override = cameras->GetOverrideCamera();
  ASSERT_NE(override, nullptr);
  EXPECT_NE(cameras->GetViewerCamera(a), override) << "only with the flag";
  Array<Entity*> active;
  cameras->CollectActiveCameras(active);
  EXPECT_EQ(active.Count(), 2u);

  // Creating the override camera changes nothing for the viewers; this flag is what switches them
  // over to it.
  cameras->SetOverrideFlag(true);
  EXPECT_EQ(cameras->GetViewerCamera(a), override);
  EXPECT_EQ(cameras->GetViewerCamera(b), override);
  EXPECT_EQ(cameras->GetMainCamera(), override);
  // Emptied so that the count below comes from this call alone. Two viewers share the override
  // camera, and the result must hold it once, not twice.
  active.SetCount(0);
  cameras->CollectActiveCameras(active);
  ASSERT_EQ(active.Count(), 1u);
  EXPECT_EQ(active[0], override);

  // Destroying the camera also clears the flag. The entity is queued for deletion and not freed on
  // the spot, which is why the pointer can still be asked on the lines below.
  cameras->DestroyOverrideCamera();
  EXPECT_FALSE(cameras->GetOverrideFlag());
  EXPECT_TRUE(override->IsDeleteQueued());
}

TEST_F(CameraManagerTest, TheMainCameraIsTheLocalPlayersAndNoneWithoutOne) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  // A registered stack is not enough: the main camera is looked up through the session's local
  // player, and the list is still empty.
  EXPECT_EQ(cameras->GetMainCamera(), nullptr) << "no session player";
  session.players = {viewer};
  session.local = 0;
  EXPECT_EQ(cameras->GetMainCamera(), cameras->FindViewerStack(viewer)->slots[0].camera.Get());
  EXPECT_EQ(cameras->GetRenderCamera(), cameras->GetMainCamera());
  // With one player listed the valid index is 0. Index 3 must give null and not read past the end
  // of the list.
  session.local = 3;
  EXPECT_EQ(cameras->GetMainCamera(), nullptr) << "an index beyond the list";
}

// Navigation moves a stuck agent back onto its path only while no player
// sees it: the manager answers that test while it exists.
TEST_F(CameraManagerTest, AnEntityIsInViewWhileASessionPlayersCameraSeesIt) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  CoCamera* lens = CameraManager::GetViewerCoCamera(viewer);
  ASSERT_NE(lens, nullptr);
  // An unrotated camera looks along -Z. From the origin an agent at z = -20 is ahead of the lens
  // and one at z = 20 is behind it.
  lens->SetWorldPosition(vec3(0, 0, 0));
  lens->SetWorldRotation(quat::Identity());
  Entity agent;
  auto* transform = new CoTransform();
  agent.AddComponent(transform);

  // The third row repeats the position of the first with no session player, so the player list
  // alone turns the answer from true to false.
  const struct {
    vec3 at;
    bool player;
    bool seen;
  } cases[] = {
      {vec3(0, 0, -20), true, true},
      {vec3(0, 0, 20), true, false},
      {vec3(0, 0, -20), false, false},
  };
  for (const auto& c : cases) {
    session.players.clear();
    if (c.player) session.players = {viewer};
    transform->SetWorldPosition(c.at);
    EXPECT_EQ(CameraManager::IsEntityInAnyPlayerView(&agent), c.seen) << c.at.z << " " << c.player;
    EXPECT_EQ(NavCore::IsEntityInAnyPlayerView(&agent), c.seen) << "through navigation's hook";
  }

  session.players = {viewer};
  // The agent is put back where the camera would see it, so the false after Destroy can come only
  // from the manager being gone and not from the agent's place.
  transform->SetWorldPosition(vec3(0, 0, -20));
  CameraManager::Destroy();
  EXPECT_FALSE(NavCore::IsEntityInAnyPlayerView(&agent)) << "the hook goes with the manager";
  // The fixture's pointer still names the destroyed manager, so it is given a new one for whatever
  // uses it after the test body.
  cameras = CameraManager::Create();
}

TEST_F(CameraManagerTest, TheResolutionIsWrittenOnlyWhenBothSizesAreSet) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  cameras->CreateOverrideCamera();
  CoCamera* chase = cameras->FindViewerStack(viewer)->slots[0].camera.Get()->GetComponent<CoCamera>();
  CoCamera* override = cameras->GetOverrideCamera()->GetComponent<CoCamera>();
  cameras->SetCameraResolution(1024, 768);
  EXPECT_EQ(chase->GetWidth(), 1024u);
  EXPECT_EQ(override->GetHeight(), 768u);
  // One zero makes the whole call do nothing. With (0, 600) the height stays 768, and with (800,
  // 0) the width stays 1024, so neither size is written by halves.
  cameras->SetCameraResolution(0, 600);
  cameras->SetCameraResolution(800, 0);
  EXPECT_EQ(chase->GetWidth(), 1024u);
  EXPECT_EQ(chase->GetHeight(), 768u);
}

TEST_F(CameraManagerTest, ReleasingStacksTellsTheViewerAndQueuesItsCameras) {
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  CameraStack* stack = cameras->FindViewerStack(viewer);
  Entity* custom = NewCamera(vec3(0, 0, 0));
  stack->SetCustomCamera(custom);
  // The cameras are collected first because the stacks are gone after the release and their slots
  // can no longer be read. The entities are merely queued for deletion, so they may still be
  // asked.
  Entity* held[4];
  for (s32 slot = 0; slot < 4; ++slot) held[slot] = stack->slots[slot].camera.Get();
  Player(viewer)->events.clear();
  cameras->ReleaseAllStacks();
  EXPECT_EQ(cameras->GetStackCount(), 0u);
  const std::vector<TestPlayerController::Event>& events = Player(viewer)->events;
  ASSERT_EQ(events.size(), 4u);
  // Slot 3 is included: a custom camera made by the caller is queued for deletion with the rest,
  // so callers that want to keep it must not leave it in the stack.
  for (s32 slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(events[slot].what, "removed");
    EXPECT_EQ(events[slot].slot, slot);
    EXPECT_TRUE(held[slot]->IsDeleteQueued()) << slot;
  }
}

// ---- Script functions ---------------------------------------------------------

class CameraScriptTest : public CameraManagerTest {
protected:
  // The base set-up runs first because the viewers are registered with its manager. The chase
  // camera is read after registration, since that is what creates it, and would be out of date if
  // a stack were initialised again.
  void SetUp() override {
    CameraManagerTest::SetUp();
    RegisterCameraScriptBindings();
    lua = luaL_newstate();
    lua_newtable(lua);
    // The new table lies just below the pushed function, hence index -2. lua_setfield pops the
    // function, so the table is on top again for the next entry and for lua_setglobal.
    for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
      lua_pushcfunction(lua, g_gameScriptBindings.entries[i].function);
      lua_setfield(lua, -2, g_gameScriptBindings.entries[i].name);
    }
    lua_setglobal(lua, "game");
    viewer = NewViewer();
    other = NewViewer();
    cameras->RegisterViewer(viewer);
    cameras->RegisterViewer(other);
    session.players = {viewer, other};
    session.local = 0;
    // Light userdata is the bare pointer: Lua neither owns the entity nor keeps it alive, and
    // compares two of them by address.
    lua_pushlightuserdata(lua, viewer);
    lua_setglobal(lua, "viewer");
    chase = cameras->FindViewerStack(viewer)->slots[0].camera.Get();
    lua_pushlightuserdata(lua, chase);
    lua_setglobal(lua, "chase");
  }
  void TearDown() override {
    lua_close(lua);
    CameraManagerTest::TearDown();
  }
  // Runs "return <call>" and describes its results: "none", "nil", "chase",
  // "camera", "true"/"false".
  std::string Call(const std::string& call) {
    const int top = lua_gettop(lua);
    const std::string chunk = "return " + call;
    // luaL_dostring keeps all the results of the chunk, so their number is the growth of the stack
    // over `top`.
    if (luaL_dostring(lua, chunk.c_str()) != 0) {
      // The message is copied before the stack is cut back, because the text belongs to Lua and
      // may be collected once it is popped.
      std::string error = lua_tostring(lua, -1);
      lua_settop(lua, top);
      return "error: " + error;
    }
    const int results = lua_gettop(lua) - top;
    // A call that returns nothing gives "none", which differs from one that returns a nil value.
    // Several results are joined without a separator, so true followed by nil would read
    // "truenil".
    std::string out = results == 0 ? "none" : "";
    for (int i = 1; i <= results; ++i) {
      const int index = top + i;
      // The comparison with the chase camera has to come before the general light userdata test,
      // or the chase camera would be described as "camera".
      if (lua_isnil(lua, index))
        out += "nil";
      else if (lua_isboolean(lua, index))
        out += lua_toboolean(lua, index) ? "true" : "false";
      else if (lua_touserdata(lua, index) == chase)
        out += "chase";
      else if (lua_islightuserdata(lua, index))
        out += "camera";
      else
        out += "?";
    }
    lua_settop(lua, top);
    return out;
  }
  ShakyController* Chase() { return chase->GetComponent<ShakyController>(); }

  lua_State* lua = nullptr;
  Entity* viewer = nullptr;
  Entity* other = nullptr;
  Entity* chase = nullptr;
};

TEST_F(CameraScriptTest, FetchingCamerasChecksCountsAndPlayers) {
  // The argument picks a session player; absent, nil and negative values mean the local one. With
  // two players, index 7 gives nil from GetCamera but no result from the other two functions. A
  // surplus argument gives no result in all three.
  struct Case {
    const char* call;
    const char* result;
  } const cases[] = {
      {"game.GetCamera()", "chase"},
      {"game.GetCamera(0)", "chase"},
      {"game.GetCamera(nil)", "chase"},
      {"game.GetCamera(-1)", "chase"},
      {"game.GetCamera(1)", "camera"},
      {"game.GetCamera(7)", "nil"},
      {"game.GetCamera(0, 1)", "none"},
      {"game.GetChaseCamera()", "chase"},
      {"game.GetChaseCamera(7)", "none"},
      {"game.GetChaseCamera(0, 0)", "none"},
      {"game.GetScriptCamera()", "camera"},
      {"game.GetScriptCamera(7)", "none"},
      {"game.GetScriptCamera(1, 2)", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.result) << c.call;
  // "camera" in the table above says only that it is not the chase camera. Comparing addresses
  // inside Lua pins the result to slot 2.
  lua_pushlightuserdata(lua, cameras->FindViewerStack(viewer)->slots[2].camera.Get());
  lua_setglobal(lua, "slot2");
  EXPECT_EQ(Call("game.GetScriptCamera() == slot2"), "true");
}

TEST_F(CameraScriptTest, HintsReachTheChaseControllerWithTheirDefaults) {
  // Rows with an empty record are refused calls: a wrong number of arguments, an entity that does
  // not fit, or a number that is not finite (0/0 is NaN and 1/0 infinity in Lua). The flag may
  // also be a number, as the row ending in 1, 30 shows with "flag 1".
  struct Case {
    const char* call;
    const char* expected;  // the controller's record, or "" for nothing
  } const cases[] = {
      {"game.CameraHintToPosition(1, 2, 3, viewer)", "hint none to(1,2,3) from(0,0,0) 0 0 fov 0 flag 0"},
      {"game.CameraHintToPosition(1, 2, 3, viewer, true, 40)", "hint none to(1,2,3) from(0,0,0) 0 0 fov 40 flag 1"},
      {"game.CameraHintToPosition(1, 2, 3)", ""},
      {"game.CameraHintToPosition(1, 2, 3, viewer, true, 40, 1)", ""},
      {"game.CameraHintToPosition(0/0, 2, 3, viewer)", ""},
      {"game.CameraHintFromPosition(4, 5, 6, viewer)", "hint target to(0,0,0) from(4,5,6) 0 1 fov 0 flag 0"},
      {"game.CameraHintFromPosition(4, 5, 6, 'nobody')", ""},
      {"game.CameraHintFromPositionToPosition(1, 2, 3, 4, 5, 6, viewer)",
       "hint none to(4,5,6) from(1,2,3) 1 1 fov 0 flag 0"},
      {"game.CameraHintFromPositionToPosition(1, 2, 3, 4, 5, 6, viewer, 1, 30)",
       "hint none to(4,5,6) from(1,2,3) 1 1 fov 30 flag 1"},
      {"game.CameraHintFromPositionToPosition(1, 2, 3, 4, 5, 6)", ""},
      {"game.CameraHintFromPositionToPosition(1, 2, 3, 4, 5, 1/0, viewer)", ""},
      {"game.CameraHintFromSourceCamera(chase, viewer)", "source camera flag 0 blend 1"},
      {"game.CameraHintFromSourceCamera(chase, viewer, true, 0.5)", "source camera flag 1 blend 0.5"},
      {"game.CameraHintFromSourceCamera(chase)", ""},
      {"game.CameraHintFromSourceCamera(chase, viewer, true, 0/0)", ""},
      {"game.CameraHintSecondary(chase, viewer)", "hint target to(0,0,0) from(0,0,0) 0 0 fov 0 flag 0"},
      {"game.CameraHintSecondary(chase, viewer, false, 1)", ""},
      {"game.CameraHintClear(viewer)", "clear"},
      {"game.CameraHintClear(viewer, viewer)", ""},
      {"game.CameraHintClear(chase)", ""},
  };
  for (const Case& c : cases) {
    // Cleared for every row, so that one entry means this call produced it. The Lua result is
    // "none" for accepted and refused calls alike, which leaves the record as the evidence.
    Chase()->calls.clear();
    EXPECT_EQ(Call(c.call), "none") << c.call;
    if (c.expected[0] == 0) {
      EXPECT_TRUE(Chase()->calls.empty()) << c.call;
    } else {
      ASSERT_EQ(Chase()->calls.size(), 1u) << c.call;
      EXPECT_EQ(Chase()->calls[0], c.expected) << c.call;
    }
  }
  // Registration has already snapped the controller, so the count is compared with its value here.
  // Of the three calls, the first alone has the right number of arguments and adds one.
  const int snaps = Chase()->snaps;
  Call("game.CameraSnapToIdeal(viewer)");
  Call("game.CameraSnapToIdeal()");
  Call("game.CameraSnapToIdeal(viewer, 1)");
  EXPECT_EQ(Chase()->snaps, snaps + 1);
}

// Kept outside the test because the source function has no other way to receive it; the test moves
// the sphere between queries.
Sphere g_sphere{vec3(0, 0, -20), 1.0f};
// Answers for the entity named "Meshy" and no other. A null entity or another name returns false
// and leaves `out` untouched, which is how an entity without a render mesh is played.
bool TestSphereSource(Entity* entity, Sphere& out) {
  if (entity == nullptr || entity->GetName() != Name::Intern("Meshy")) return false;
  out = g_sphere;
  return true;
}

TEST_F(CameraScriptTest, VisibilityUsesTheReferenceViewWhateverTheWindow) {
  SetRenderMeshSphereSource(&TestSphereSource);
  Entity* meshy = NewViewer();
  meshy->SetName(Name::Intern("Meshy"));
  lua_pushlightuserdata(lua, meshy);
  lua_setglobal(lua, "meshy");
  // High up: above 16:9 at 45 degrees, inside the taller 4:3 picture.
  g_sphere = Sphere{vec3(0, 11.0f, -20), 1.0f};
  CoCamera* lens = chase->GetComponent<CoCamera>();
  // With this off, a narrower window keeps the width and gains height. At distance 20, 45 degrees
  // reach 20 × tan 22.5° = 8.3 up, below the sphere's lowest point at 10. At 4:3 the reach is 8.3
  // × (16/9) / (4/3) = 11.0, which takes in the sphere's centre at 11.
  lens->KeepFieldOfView = false;
  struct Case {
    u32 width, height;
  } const windows[] = {{1280, 720}, {1024, 768}};
  for (const Case& w : windows) {
    lens->SetRenderSize(w.width, w.height);
    EXPECT_EQ(Call("game.IsEntityVisible(meshy, viewer)"), "false") << w.width;
    EXPECT_EQ(Call("game.IsEntityVisible(meshy, viewer, true)"), "false") << w.width;
  }
  lens->SetRenderSize(1024, 768);
  // The counter-check: the sphere really is in the 4:3 picture, so the false answers above come
  // from the fixed reference view.
  EXPECT_TRUE(CameraViewInfo::IsSphereInView(g_sphere, lens->GetView())) << "the 4:3 screen itself sees it";
  g_sphere = Sphere{vec3(0, 0, -20), 1.0f};
  EXPECT_EQ(Call("game.IsEntityVisible(meshy, viewer)"), "true");

  // Malformed calls return nothing, while well-formed ones that lack a mesh or a camera return
  // false. Scripts can tell the two apart.
  struct Bad {
    const char* call;
    const char* result;
  } const bad[] = {
      {"game.IsEntityVisible(meshy)", "none"},
      {"game.IsEntityVisible(meshy, viewer, true, 1)", "none"},
      {"game.IsEntityVisible('nobody', viewer)", "none"},
      {"game.IsEntityVisible(viewer, viewer)", "false"},  // no render mesh
      {"game.IsEntityVisible(meshy, meshy)", "false"},    // no camera
  };
  for (const Bad& c : bad) EXPECT_EQ(Call(c.call), c.result) << c.call;
  // The source is set for the whole process, so it is removed before the test ends; without one,
  // no entity has a sphere and the answer is false.
  SetRenderMeshSphereSource(nullptr);
  EXPECT_EQ(Call("game.IsEntityVisible(meshy, viewer)"), "false");
}

}  // namespace
