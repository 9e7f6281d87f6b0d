// Debug control of cutscene entities: the pad moves, turns, drops and aims
// the entity of a preview (or the viewer's camera) at the documented
// speeds.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/co_camera.h"
#include "core/math/quat.h"
#include "game/cutscene_debug_control.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_light.h"

namespace {

bool GroundAtThree(const vec3&, f32* height) {
  *height = 3.0f;
  return true;
}

class DebugControl : public ::testing::Test {
protected:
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
  void TearDown() override {
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }

  Entity* NewEntity(const char* name) {
    return Entity::Create(Name::Intern(name), simulation.GetWorld(WORLD_Game), GetKnownDomain(kKD_Player));
  }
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
  light->SetProjectionVector(vec3(0, -1, 0));
  light->SetUpVector(vec3(0, 0, -1));
  CutsceneDebugPad pad;
  pad.rightStick = vec2(0.6f, 0.3f);
  pad.dpadLeft = true;
  pad.buttonB = true;
  const vec3 before = light->GetUpVector();
  for (int i = 0; i < 10; ++i) ControlCutsceneEntity(lamp, viewer, pad, 0.1f, nullptr);
  const vec3 projection = light->GetProjectionVector();
  const vec3 up = light->GetUpVector();
  EXPECT_NEAR(projection.Length(), 1.0f, 1e-4f);
  EXPECT_NEAR(up.Length(), 1.0f, 1e-3f);
  EXPECT_NEAR(vec3::Dot(projection, up), 0.0f, 1e-3f);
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
  EXPECT_FLOAT_EQ(viewer->GetWorldPosition().z, 10.0f);
}

}  // namespace
