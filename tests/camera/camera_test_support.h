// Fixtures of the camera tests: a headless simulation of the game's four
// worlds with the known domains, the prototypes "GameCamera" and
// "ScriptCamera", a session that names its players, a player controller
// class that records the camera manager's notifications, and a controller
// that allows shakes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/containers/array.h"
#include "nav/co_controller.h"
#include "object/entity/entity.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace cameratest {

// Stands in for the game's player controller under its class name.
class TestPlayerController : public CoController {
public:
  static constexpr const char* kTypeName = "CoControllerPlayer";
  static RTTIType* GetStaticType();
  TestPlayerController() { Type = GetStaticType(); }

  void OnCameraAdded(Entity* camera, s32 slot) override { Record("added", camera, slot); }
  void OnCameraRemoved(Entity* camera, s32 slot) override { Record("removed", camera, slot); }
  void OnActiveCameraChanged(Entity* camera, s32 slot) override { Record("active", camera, slot); }

  struct Event {
    std::string what;
    Entity* camera;
    s32 slot;
  };
  std::vector<Event> events;

private:
  void Record(const char* what, Entity* camera, s32 slot) { events.push_back({what, camera, slot}); }
};

// A controller that lets shakes start, counting its snaps and hints.
class ShakyController : public CoCameraController {
public:
  static constexpr const char* kTypeName = "CoShakyCameraController";
  static RTTIType* GetStaticType();
  ShakyController() { Type = GetStaticType(); }
  bool AllowsCameraShake() override { return allowShakes; }
  void SnapToIdeal() override { ++snaps; }
  void CameraHint(Entity* target, const vec3& to, const vec3& from, bool useTo, bool useFrom, f32 fov,
                  bool flag) override;
  void CameraHintFromSourceCamera(Entity* source, bool flag, f32 blendTime) override;
  void CameraHintClear() override { calls.push_back("clear"); }

  bool allowShakes = true;
  int snaps = 0;
  std::vector<std::string> calls;
};

class TestSession : public SessionHooks {
public:
  bool HasLocalPlayer() override { return local >= 0; }
  s32 GetLocalPlayerIndex() override { return local; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  Entity* GetPlayerEntity(u32 index) override { return index < players.size() ? players[index] : nullptr; }

  s32 local = -1;
  std::vector<Entity*> players;
};

// The four worlds (with the known domains), the camera prototypes and a camera
// manager; everything goes at the end.
class CameraWorldTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A player entity (with the recording controller) in the game world.
  Entity* NewViewer(const vec3& at = vec3(0, 0, 0));
  // An entity with a camera and a shaky controller at the position.
  Entity* NewCamera(const vec3& at);
  SimWorld* GameWorld() { return simulation.GetWorld(WORLD_Game); }

  LvSimulationManager simulation;
  CameraManager* cameras = nullptr;
  TestSession session;

private:
  Array<RTTIPrototype*> m_defined;
};

}  // namespace cameratest
