// CameraManager: the one process-wide object that knows which camera entity
// each viewer (a player entity) looks through.
//
// Every registered viewer has a CameraStack of four slots: slot 0 the chase
// camera made from the prototype "GameCamera" (enabled), slots 1 and 2
// cameras made from "ScriptCamera" for scripts to drive (disabled), slot 3
// the custom camera of battles. A viewer's active camera is the highest
// enabled slot whose entity still exists. While the override flag is set,
// the override camera (made from "ScriptCamera" when a game starts)
// replaces every viewer's camera; cutscenes use it.
//
// The viewer's player controller hears of cameras entering and leaving its
// slots and of active-camera changes (OnCameraAdded, OnCameraRemoved,
// OnActiveCameraChanged).
//
// While a manager exists it answers navigation's view test (an agent
// stuck off the path data is moved back only while no player sees it):
// an entity is in view when its bounding sphere, raised by its half
// height, touches the frustum of the camera of any player of the session.
//
// Lifetime: CameraManager::Create during start-up, before any level loads
// (memory tag 3); CameraManager::Destroy at shutdown; Get() is null
// outside. Stacks and the override camera hold counted references; cameras
// are deleted through their worlds' deletion queues.
// Threads: the main thread. Failures: none reported; queries answer null
// for viewers without a stack, slots whose entities have gone and an
// override camera that has gone.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class CoCamera;
class CoController;
class Entity;
class RTTIPrototype;

struct CameraSlot {
  EntityRef camera;
  bool enabled = false;
};

struct CameraStack {
  enum : s32 { kSlotCount = 4, kCustomSlot = 3, kNoActiveSlot = 4 };

  CameraSlot slots[kSlotCount];
  EntityRef viewer;

  // Creates the chase and script cameras and enables slot 0.
  void Init();
  // A camera of the prototype at the origin into the slot (the previous
  // entity is not deleted); an empty slot for a null prototype.
  void CreateCamera(s32 slot, RTTIPrototype* prototype);
  // Tells the viewer's controller each live camera leaves and queues the
  // camera for deletion; the references stay.
  void Release();
  s32 GetActiveSlot();
  Entity* GetActiveCamera();
  bool Contains(Entity* entity);

  void SetCustomCamera(Entity* camera);
  Entity* ClearCustomCamera();
  void SetCustomCameraEnabled(bool enabled);

  // The viewer's player controller, or null.
  CoController* GetViewerController();
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<CameraStack> {
  static constexpr bool value = true;
};

class CameraManager {
public:
  static CameraManager* Get();
  // The new manager; null when one exists or it cannot be allocated.
  static CameraManager* Create();
  static void Destroy();

  void RegisterViewer(Entity* viewer);
  void ReleaseAllStacks();
  void ClearStacks();
  CameraStack* FindViewerStack(Entity* viewer);
  u32 GetStackCount() const { return m_stacks.Count(); }
  CameraStack* GetStack(u32 index) { return &m_stacks[index]; }
  // The viewer of the first stack that holds the camera; null without a
  // manager.
  static Entity* FindViewerOfCamera(CameraManager* manager, Entity* camera);

  Entity* GetViewerCamera(Entity* viewer);
  // The camera component of the viewer's camera on the global manager.
  static CoCamera* GetViewerCoCamera(Entity* viewer);
  // Whether the camera of any session player sees the entity (see above);
  // false without a manager or a transform.
  static bool IsEntityInAnyPlayerView(Entity* entity);
  // The local player's camera; null without a session or local player.
  Entity* GetMainCamera();
  // The local player's stack; null without a session, local player or stack.
  CameraStack* GetLocalPlayerStack();
  Entity* GetRenderCamera() { return GetMainCamera(); }
  Entity* GetOverrideCamera() { return m_overrideCamera.Get(); }
  void CollectActiveCameras(Array<Entity*>& out);

  void CreateOverrideCamera();
  void DestroyOverrideCamera();
  bool GetOverrideFlag() const { return m_overrideFlag; }
  void SetOverrideFlag(bool set) { m_overrideFlag = set; }

  // Writes a size with both values non-zero into every camera it holds.
  void SetCameraResolution(u32 width, u32 height);

  // The camera settings the player's game camera starts with (a resource
  // handle, -16 for none).
  void SetDefaultCameraSettings(s32 handle) { m_defaultSettings = handle; }
  s32 GetDefaultCameraSettings() const { return m_defaultSettings; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  CameraManager() = default;
  ~CameraManager();

  Array<CameraStack> m_stacks{kMEMTAG_Container};
  EntityRef m_overrideCamera;
  bool m_overrideFlag = false;
  s32 m_defaultSettings = -16;
};

// A camera entity of the prototype in the default domain at the origin,
// given the back buffer's size when there is one; null for a null
// prototype or a failed build.
Entity* CreateCameraEntity(RTTIPrototype* prototype);
