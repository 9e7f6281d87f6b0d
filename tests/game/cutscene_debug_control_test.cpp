// Debug control of cutscene entities: the pad moves, turns, drops and aims
// the entity of a preview (or the viewer's camera) at the documented
// speeds, and while control lasts the first player's input capture is
// held when the local player looks through the render camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/input/input_mapping.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/math/quat.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "game/cutscene_debug_control.h"
#include "game/game_cutscene_helpers.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_light.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace {

// Stands in for the ground query: it reports ground at height 3 wherever it is asked.
bool GroundAtThree(const vec3&, f32* height) {
  *height = 3.0f;
  return true;
}

class DebugControl : public ::testing::Test {
protected:
  // The worker count is set to 0 before the worlds are created, and the simulation becomes the
  // global one before any entity is made in it.
  void SetUp() override {
    CoCamera::GetStaticType();
    CoProjectedLight::GetStaticType();
    SimWorld::SetGameWorldWorkerCount(0);
    simulation.Init();
    simulation.CreateWorlds();
    SimulationManager::SetGlobal(&simulation);
    // The viewer looks along -Z from (0, 2, 10).
    viewer = static_cast<CoCamera*>(Add(NewEntity("Viewer"), CoCamera::GetStaticType()));
    viewer->SetWorldPosition(vec3(0, 2, 10));
  }
  // The global pointer is cleared before the simulation shuts down, and destroyed components are
  // flushed only after that. The worker count is static, so it is set to 2 again for the tests
  // that follow.
  void TearDown() override {
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }

  Entity* NewEntity(const char* name) {
    return Entity::Create(Name::Intern(name), simulation.GetWorld(WORLD_Game), GetKnownDomain(kKD_Player));
  }
  // Creates the component from its runtime type and attaches it. Callers cast the result back to
  // the type they passed in.
  static Component* Add(Entity* entity, RTTIType* type) {
    auto* component = static_cast<Component*>(type->CreateObject());
    entity->AddComponent(component);
    return component;
  }
  Entity* NewActor() {
    Entity* actor = NewEntity("Actor");
    Add(actor, CoTransform::GetStaticType());
    return actor;
  }
  static f32 Yaw(CoTransform* transform) { return quat::ToEulerDegrees(transform->GetWorldRotation()).y; }

  LvSimulationManager simulation;
  CoCamera* viewer = nullptr;
};

// Each case runs half a second. Released triggers give 10 units and 90 degrees a second, so 5 and
// 45. The right trigger raises this to 200 units and 135 degrees, the left one lowers it to 1 unit
// and 45 degrees. A new actor for each case keeps the results from adding up.
TEST_F(DebugControl, ReleasedTriggersMoveTenUnitsAndTurnNinetyDegreesASecond) {
  struct Case {
    const char* name;
    f32 rightTrigger;
    f32 leftTrigger;
    f32 distance;  // in half a second
    f32 degrees;
  };
  const Case cases[] = {
      {"released", 0, 0, 5.0f, 45.0f},
      {"right trigger", 1, 0, 100.0f, 67.5f},
      {"left trigger", 0, 1, 0.5f, 22.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity* actor = NewActor();
    CoTransform* transform = actor->GetComponent<CoTransform>();
    CutsceneDebugPad pad;
    pad.leftStick = vec2(0, 1);
    pad.rightStick = vec2(1, 0);
    pad.rightTrigger = c.rightTrigger;
    pad.leftTrigger = c.leftTrigger;
    ControlCutsceneEntity(actor, viewer, pad, 0.5f, nullptr);
    // Stick up goes the way the viewer looks.
    EXPECT_NEAR(transform->GetWorldPosition().z, -c.distance, 1e-3f);
    EXPECT_NEAR(transform->GetWorldPosition().x, 0.0f, 1e-3f);
    EXPECT_NEAR(Yaw(transform), c.degrees, 1e-2f);
  }
}

// Half a second at 90 degrees gives 45, negative for a camera. Pitch runs at a quarter of that,
// 22.5 degrees a second, which gives 11.25.
TEST_F(DebugControl, CamerasTurnTheOtherWayAndPitchAtAQuarterOfTheRate) {
  Entity* camera = NewEntity("Camera");
  auto* lens = static_cast<CoCamera*>(Add(camera, CoCamera::GetStaticType()));
  CutsceneDebugPad pad;
  pad.rightStick = vec2(1, 1);
  ControlCutsceneEntity(camera, viewer, pad, 0.5f, nullptr);
  const Euler angles = quat::ToEulerDegrees(lens->GetWorldRotation());
  EXPECT_NEAR(angles.y, -45.0f, 1e-2f);
  EXPECT_NEAR(angles.x, 11.25f, 1e-2f);
}

// With an actor under control, the shoulder button sends the stick to the viewer, which goes from
// z 10 to 5 while the actor stays put. With a camera under control the button has no such effect:
// the camera moves 5 units along the view and the viewer keeps the 5 it had.
TEST_F(DebugControl, TheRightShoulderSteersTheViewerCameraUnlessACameraIsControlled) {
  Entity* actor = NewActor();
  CutsceneDebugPad pad;
  pad.leftStick = vec2(0, 1);
  pad.shoulderRight = true;
  ControlCutsceneEntity(actor, viewer, pad, 0.5f, nullptr);
  EXPECT_NEAR(actor->GetComponent<CoTransform>()->GetWorldPosition().z, 0.0f, 1e-4f);
  EXPECT_NEAR(viewer->GetWorldPosition().z, 5.0f, 1e-3f);

  Entity* camera = NewEntity("Camera");
  auto* lens = static_cast<CoCamera*>(Add(camera, CoCamera::GetStaticType()));
  ControlCutsceneEntity(camera, viewer, pad, 0.5f, nullptr);
  EXPECT_NEAR(lens->GetWorldPosition().z, -5.0f, 1e-3f);
  EXPECT_NEAR(viewer->GetWorldPosition().z, 5.0f, 1e-3f);
}

// In the first step the drop wins and the height is exactly the ground's 3.0, although the pad's
// up button is held. With the shoulder released, the same button lifts by 2.5 units a second, so
// half a second ends at 3.0 + 1.25 = 4.25.
TEST_F(DebugControl, DroppingOntoTheGroundIgnoresTheDPadInThatStep) {
  Entity* actor = NewActor();
  CutsceneDebugPad pad;
  pad.dpadUp = true;
  pad.shoulderLeft = true;
  ControlCutsceneEntity(actor, viewer, pad, 0.5f, &GroundAtThree);
  EXPECT_FLOAT_EQ(actor->GetComponent<CoTransform>()->GetWorldPosition().y, 3.0f);
  pad.shoulderLeft = false;
  ControlCutsceneEntity(actor, viewer, pad, 0.5f, &GroundAtThree);
  EXPECT_FLOAT_EQ(actor->GetComponent<CoTransform>()->GetWorldPosition().y, 4.25f);
}

TEST_F(DebugControl, AnAimedProjectedLightKeepsItsUpVectorPerpendicular) {
  Entity* lamp = NewEntity("Lamp");
  Add(lamp, CoTransform::GetStaticType());
  auto* light = static_cast<CoProjectedLight*>(Add(lamp, CoProjectedLight::GetStaticType()));
  // The two vectors start out perpendicular and of unit length, so any drift measured later comes
  // from the steering.
  light->SetProjectionVector(vec3(0, -1, 0));
  light->SetUpVector(vec3(0, 0, -1));
  CutsceneDebugPad pad;
  pad.rightStick = vec2(0.6f, 0.3f);
  pad.dpadLeft = true;
  pad.buttonB = true;
  const vec3 before = light->GetUpVector();
  // Ten short steps let small errors build up, which a single step would not show.
  for (int i = 0; i < 10; ++i) ControlCutsceneEntity(lamp, viewer, pad, 0.1f, nullptr);
  const vec3 projection = light->GetProjectionVector();
  const vec3 up = light->GetUpVector();
  EXPECT_NEAR(projection.Length(), 1.0f, 1e-4f);
  EXPECT_NEAR(up.Length(), 1.0f, 1e-3f);
  EXPECT_NEAR(vec3::Dot(projection, up), 0.0f, 1e-3f);
  // Without a real change of the up vector, the checks above would also pass for a light that was
  // never steered.
  EXPECT_GT((up - before).Length(), 0.01f);
  // The lamp itself turns no further than its aim.
  EXPECT_NEAR(Yaw(lamp->GetComponent<CoTransform>()), 0.0f, 1e-4f);
}

TEST_F(DebugControl, NothingHappensWithoutAnEntityAViewerOrATransform) {
  CutsceneDebugPad pad;
  pad.leftStick = vec2(0, 1);
  ControlCutsceneEntity(nullptr, viewer, pad, 0.5f, nullptr);
  Entity* actor = NewActor();
  ControlCutsceneEntity(actor, nullptr, pad, 0.5f, nullptr);
  EXPECT_FLOAT_EQ(actor->GetComponent<CoTransform>()->GetWorldPosition().z, 0.0f);
  Entity* bare = NewEntity("Bare");
  ControlCutsceneEntity(bare, viewer, pad, 0.5f, nullptr);
  // The viewer has not moved either, so neither the missing entity nor the one without a transform
  // passed the stick on to it.
  EXPECT_FLOAT_EQ(viewer->GetWorldPosition().z, 10.0f);
}

// A session whose local player, when it has one, is `player`.
class CaptureSession : public SessionHooks {
public:
  // One flag drives the presence, index and count of the local player, so they cannot contradict
  // each other. The entity for index 0 is handed out whatever the flag says.
  bool HasLocalPlayer() override { return local; }
  s32 GetLocalPlayerIndex() override { return local ? 0 : -1; }
  u32 GetPlayerCount() override { return local ? 1u : 0u; }
  Entity* GetPlayerEntity(u32 index) override { return index == 0 ? player : nullptr; }

  bool local = true;
  Entity* player = nullptr;
};

// The game's cutscene service behind a real manager, with the override
// camera (the one a cutscene takes the picture with) made and switched on.
// No game runs, so the service's local player is none and its viewer camera
// is the override camera while the override is on; the render camera is
// the one the session's local player looks through.
class DebugControlCapture : public DebugControl {
protected:
  // The base fixture goes first, because the session's player is created in its world. The
  // prototypes are parsed before the override camera is made, and the cutscene helpers are
  // installed before the manager is created. Player inputs are cleared so that each test starts
  // with none.
  void SetUp() override {
    DebugControl::SetUp();
    session.player = NewActor();
    SetSessionHooks(&session);
    RegisterBuiltinPrototypes();
    static const char kPrototypes[] =
        "Prototype ScriptCamera : BaseEntity\n"
        "{\n"
        "  Override { World=WORLD_Game; }\n"
        "  Add CoCamera { }\n"
        "}\n";
    ASSERT_TRUE(ParsePrototypeText(kPrototypes, u32(std::strlen(kPrototypes)), m_defined, false, "capture.proto"));
    cameras = CameraManager::Create();
    ASSERT_NE(cameras, nullptr);
    cameras->CreateOverrideCamera();
    ASSERT_NE(cameras->GetOverrideCamera(), nullptr);
    cameras->SetOverrideFlag(true);
    ClearPlayerInputs();
    InstallGameCutsceneHelpers();
    CutsceneManager::SetLineHook(nullptr);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  // Undoes the setup from the manager outwards. The parsed prototypes are released last, after the
  // base teardown has shut down the simulation whose entities may come from them.
  void TearDown() override {
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    ClearPlayerInputs();
    CameraManager::Destroy();
    SetSessionHooks(nullptr);
    DebugControl::TearDown();
    ReleaseDefinedPrototypes(m_defined);
    m_defined.Free();
  }

  CaptureSession session;
  CameraManager* cameras = nullptr;
  CutsceneManager* manager = nullptr;

private:
  Array<RTTIPrototype*> m_defined;
};

// In the first case the viewer and render camera are both the override camera, so the capture is
// held. Without a local player the render camera is none and no longer matches. With the override
// off both are none, and two missing cameras must not count as a match.
TEST_F(DebugControlCapture, TheFirstPlayersCaptureIsHeldWhileControlLastsOnlyWhenTheViewerIsTheRenderCamera) {
  struct Case {
    const char* what;
    bool sessionHasLocalPlayer;
    bool overrideOn;
    s32 whileControlled;
  };
  const Case cases[] = {
      {"the viewer looks through the render camera", true, true, 1},
      {"the render camera is none while the viewer has one", false, true, 0},
      {"no camera for either", true, false, 0},
  };
  // Two inputs are added so that the second can show that it is left alone.
  AddPlayerInput();
  AddPlayerInput();
  Entity* actor = NewActor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.local = c.sessionHasLocalPlayer;
    cameras->SetOverrideFlag(c.overrideOn);
    manager->BeginDebugControl(actor);
    EXPECT_TRUE(manager->debugControl);
    EXPECT_EQ(GetPlayerInput(0)->modalCount, c.whileControlled);
    EXPECT_EQ(GetPlayerInput(1)->modalCount, 0) << "only the first player's";
    manager->EndDebugControl();
    EXPECT_FALSE(manager->debugControl);
    // The count must return to exactly 0, also in the cases where nothing was held, so ending
    // control may only release what beginning it took.
    EXPECT_EQ(GetPlayerInput(0)->modalCount, 0);
  }
}

// Setup leaves the input list empty and this test adds nothing to it, so there is no first player
// to capture; control must still switch on and off, and must not create a record.
TEST_F(DebugControlCapture, WithoutAPlayerRecordControlStillBeginsAndEnds) {
  manager->BeginDebugControl(NewActor());
  EXPECT_TRUE(manager->debugControl);
  manager->EndDebugControl();
  EXPECT_FALSE(manager->debugControl);
  EXPECT_EQ(GetPlayerInputCount(), 0u);
}

}  // namespace
