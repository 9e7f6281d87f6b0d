/*
 * Builds a complete headless simulation before each camera test and takes it down afterwards.
 * Setup registers the component types, creates the worlds, installs the global manager and
 * session, parses the prototypes and creates the camera manager last; teardown starts with that
 * manager and works back. The helpers put players and cameras into the game world, and the
 * controllers turn the calls they receive into records that tests can compare.
 */
#include "tests/camera/camera_test_support.h"

#include <cstring>

#include "camera/script_camera_controller.h"
#include "object/entity/domain.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace cameratest {

// The type takes its parent link and its attributes from CoController, so it adds no attributes of
// its own.
RTTIType* TestPlayerController::GetStaticType() {
  return StaticTypeRecord<TestPlayerController>(&CoController::GetStaticType, &ClassFactory<TestPlayerController>,
                                                &CoController::GetAttributes, kMEMTAG_Gameplay);
}

RTTIType* ShakyController::GetStaticType() {
  return StaticTypeRecord<ShakyController>(&CoCameraController::GetStaticType, &ClassFactory<ShakyController>,
                                           &CoCameraController::GetAttributes, kMEMTAG_Gameplay);
}

void ShakyController::CameraHint(Entity* target, const vec3& to, const vec3& from, bool useTo, bool useFrom, f32 fov,
                                 bool flag) {
  // The flags print as 0 or 1 and %g drops trailing zeros, so a line reads like "hint none
  // to(1,2,3) from(0,0,0) 1 0 fov 45 flag 0". Tests compare this text, so a change of format
  // breaks them.
  char line[160];
  std::snprintf(line, sizeof line, "hint %s to(%g,%g,%g) from(%g,%g,%g) %d %d fov %g flag %d",
                target != nullptr ? "target" : "none", to.x, to.y, to.z, from.x, from.y, from.z, useTo, useFrom, fov,
                flag);
  calls.push_back(line);
}

void ShakyController::CameraHintFromSourceCamera(Entity* source, bool flag, f32 blendTime) {
  char line[80];
  std::snprintf(line, sizeof line, "source %s flag %d blend %g", source != nullptr ? "camera" : "none", flag,
                blendTime);
  calls.push_back(line);
}

void CameraWorldTest::SetUp() {
  // Entities cache their transform and controller slots only for classes
  // known before the first entity.
  CoCamera::GetStaticType();
  CoController::GetStaticType();
  TestPlayerController::GetStaticType();
  ShakyController::GetStaticType();
  CoScriptCameraController::GetStaticType();
  // This setting is static and outlives the fixture, so it is made before the worlds exist and
  // TearDown sets it to 2.
  SimWorld::SetGameWorldWorkerCount(0);
  simulation.Init();
  simulation.CreateWorlds();
  SimulationManager::SetGlobal(&simulation);
  SetSessionHooks(&session);
  RegisterBuiltinPrototypes();
  static const char kPrototypes[] =
      "Prototype GameCamera : BaseEntity\n"
      "{\n"
      "  Override { World=WORLD_Game; }\n"
      "  Add CoCamera { }\n"
      "  Add CoShakyCameraController { }\n"
      "}\n"
      "Prototype ScriptCamera : BaseEntity\n"
      "{\n"
      "  Override { World=WORLD_Game; }\n"
      "  Add CoCamera { }\n"
      "  Add CoScriptCameraController { }\n"
      "}\n";
  // The types named in the text were registered above. A parse failure here is fatal, so
  // googletest skips the test body but still runs TearDown.
  ASSERT_TRUE(ParsePrototypeText(kPrototypes, u32(std::strlen(kPrototypes)), m_defined, false, "camera_test.proto"));
  cameras = CameraManager::Create();
  ASSERT_NE(cameras, nullptr);
}

void CameraWorldTest::TearDown() {
  CameraManager::Destroy();
  // The hooks and the global manager point at members of this fixture, so both are cleared before
  // those members go away.
  SetSessionHooks(nullptr);
  SimulationManager::SetGlobal(nullptr);
  simulation.Shutdown();
  // Runs after Shutdown so that components destroyed along with the worlds are flushed too, before
  // the prototypes are released.
  FlushDestroyedComponents();
  ReleaseDefinedPrototypes(m_defined);
  m_defined.Free();
  SimWorld::SetGameWorldWorkerCount(2);
}

Entity* CameraWorldTest::NewViewer(const vec3& at) {
  Entity* entity = Entity::Create(Name::Intern("Viewer"), GameWorld(), GetKnownDomain(kKD_Player));
  auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  entity->AddComponent(transform);
  transform->SetWorldPosition(at);
  entity->AddComponent(static_cast<Component*>(TestPlayerController::GetStaticType()->CreateObject()));
  return entity;
}

Entity* CameraWorldTest::NewCamera(const vec3& at) {
  Entity* entity = Entity::Create(Name::Intern("Camera"), GameWorld(), GetKnownDomain(kKD_Player));
  auto* camera = static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject());
  entity->AddComponent(camera);
  // The camera component carries the world position itself, so the entity gets no separate
  // CoTransform.
  camera->SetWorldPosition(at);
  entity->AddComponent(static_cast<Component*>(ShakyController::GetStaticType()->CreateObject()));
  return entity;
}

}  // namespace cameratest
