/*
 * Keeps a stack of camera entities per registered viewer and answers which camera that viewer
 * looks through. Registering a viewer builds its first three cameras from prototypes; queries then
 * go through GetViewerCamera, which takes the override camera while its flag is set and otherwise
 * the highest usable slot. Stack changes are passed to the viewer's player controller, and a
 * viewer without one gets cameras but no callbacks. Entities are held by reference and deleted by
 * queueing, so shutdown must queue them before it drops the references.
 */
#include "camera/camera_manager.h"

#include "camera/camera_controller.h"
#include "camera/co_camera.h"
#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "nav/co_controller.h"
#include "nav/nav_core_actions.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/co_physics.h"
#include "render/device/graphics_manager.h"

namespace {

CameraManager* g_cameraManager = nullptr;

// Writes the back buffer's size into the camera when both are non-zero.
void TakeBackBufferSize(Entity* entity) {
  GraphicsManager* graphics = GraphicsManager::Get();
  CoCamera* camera = entity != nullptr ? entity->GetComponent<CoCamera>() : nullptr;
  if (graphics == nullptr || camera == nullptr || graphics->GetBackBuffer() == nullptr) return;
  const s32 width = graphics->GetBackBufferWidth();
  const s32 height = graphics->GetBackBufferHeight();
  if (width != 0 && height != 0) camera->SetRenderSize(u32(width), u32(height));
}

// The index must lie inside the session's player list: with two players, 0 and 1 pass, while -1
// and 2 give null.
Entity* LocalPlayer() {
  SessionHooks& session = GetSessionHooks();
  const s32 index = session.GetLocalPlayerIndex();
  if (!session.HasLocalPlayer() || index < 0 || u32(index) >= session.GetPlayerCount()) return nullptr;
  return session.GetPlayerEntity(u32(index));
}

}  // namespace

Entity* CreateCameraEntity(RTTIPrototype* prototype) {
  if (prototype == nullptr) return nullptr;
  Entity* entity = CreateEntityFromPrototype(nullptr, prototype, GetKnownDomain(kKD_Player), true,
                                             vec3(0.0f, 0.0f, 0.0f), quat::Identity());
  TakeBackBufferSize(entity);
  return entity;
}

// --- Stacks ------------------------------------------------------------------

CoController* CameraStack::GetViewerController() {
  Entity* owner = viewer.Get();
  if (owner == nullptr) return nullptr;
  CoController* controller = owner->GetComponent<CoController>();
  static const RTTIType* player = nullptr;
  // The type is looked up by name and then kept; as long as the lookup gives null, it is repeated
  // on the next call.
  if (player == nullptr) player = RTTIType::FindByName(Name::Intern("CoControllerPlayer"));
  // A viewer with another kind of controller counts as having none, so the stack's callbacks are
  // skipped for it.
  return controller != nullptr && IsA(controller->GetType(), player) ? controller : nullptr;
}

void CameraStack::CreateCamera(s32 slot, RTTIPrototype* prototype) {
  slots[slot].camera.Assign(CreateCameraEntity(prototype));
}

void CameraStack::Init() {
  static const Name gameCamera = Name::Intern("GameCamera", kNAME_Static);
  static const Name scriptCamera = Name::Intern("ScriptCamera", kNAME_Static);
  RTTIPrototype* game = FindPrototype(gameCamera);
  RTTIPrototype* script = FindPrototype(scriptCamera);
  CoController* controller = GetViewerController();

  CreateCamera(0, game);
  if (controller != nullptr) controller->OnCameraAdded(slots[0].camera.Get(), 0);
  for (s32 slot = 1; slot <= 2; ++slot) {
    CreateCamera(slot, script);
    if (controller != nullptr) controller->OnCameraAdded(slots[slot].camera.Get(), slot);
  }
  // Without a "GameCamera" prototype there is no chase camera to set up.
  Entity* chase = slots[0].camera.Get();
  if (CoCameraController* chaseController = chase != nullptr ? chase->GetComponent<CoCameraController>() : nullptr) {
    chaseController->InvertHorizontalLook = false;
    chaseController->InvertVerticalLook = false;
    chaseController->RotationSensitivity = 1.0f;
    chaseController->MovementSensitivity = 1.0f;
    chaseController->SnapToIdeal();
  }
  // Enabled last, so on a fresh stack the OnCameraAdded calls above run while no slot is active
  // yet.
  slots[0].enabled = true;
}

// Covers the custom slot as well as the prototype cameras. The controller is told before the
// deletion is queued, and ClearStacks is what drops the references afterwards.
void CameraStack::Release() {
  CoController* controller = GetViewerController();
  for (s32 slot = 0; slot < kSlotCount; ++slot) {
    Entity* camera = slots[slot].camera.Get();
    if (camera == nullptr) continue;
    if (controller != nullptr) controller->OnCameraRemoved(camera, slot);
    camera->QueueDelete();
  }
}

s32 CameraStack::GetActiveSlot() {
  // Searched from the top so that a higher slot wins. With slots 0 and 3 enabled the result is 3;
  // once the entity in slot 3 has gone, the search falls through to 0.
  for (s32 slot = kSlotCount - 1; slot >= 0; --slot)
    if (slots[slot].enabled && slots[slot].camera.Get() != nullptr) return slot;
  return kNoActiveSlot;
}

Entity* CameraStack::GetActiveCamera() {
  const s32 slot = GetActiveSlot();
  // kNoActiveSlot equals kSlotCount, one past the last index, so this test must come before the
  // array access.
  return slot < kSlotCount ? slots[slot].camera.Get() : nullptr;
}

bool CameraStack::Contains(Entity* entity) {
  // An empty slot also yields null, so without this test a null entity would match it.
  if (entity == nullptr) return false;
  for (CameraSlot& slot : slots)
    if (slot.camera.Get() == entity) return true;
  return false;
}

void CameraStack::SetCustomCamera(Entity* camera) {
  slots[kCustomSlot].camera.Assign(camera);
  slots[kCustomSlot].enabled = true;
  if (CoController* controller = GetViewerController()) controller->OnCameraAdded(camera, kCustomSlot);
}

Entity* CameraStack::ClearCustomCamera() {
  // Read before the slot lets go of the entity. Nothing is deleted here; the entity goes back to
  // the caller, who decides what becomes of it.
  Entity* previous = slots[kCustomSlot].camera.Get();
  slots[kCustomSlot].camera.Release();
  slots[kCustomSlot].enabled = false;
  if (previous != nullptr)
    if (CoController* controller = GetViewerController()) controller->OnCameraRemoved(previous, kCustomSlot);
  return previous;
}

void CameraStack::SetCustomCameraEnabled(bool enabled) {
  // The active slot is read before the flag changes because the callbacks depend on it. Enabling
  // with slot 0 active and a live custom camera reports slot 3; enabling again finds 3 already
  // active and reports nothing. Disabling then reports the next usable slot, here 0.
  const s32 before = GetActiveSlot();
  slots[kCustomSlot].enabled = enabled;
  CoController* controller = GetViewerController();
  if (controller == nullptr) return;
  if (enabled) {
    Entity* custom = slots[kCustomSlot].camera.Get();
    if (before < kCustomSlot && custom != nullptr) controller->OnActiveCameraChanged(custom, kCustomSlot);
  } else if (before == kCustomSlot) {
    const s32 after = GetActiveSlot();
    Entity* camera = after < kSlotCount ? slots[after].camera.Get() : nullptr;
    if (camera != nullptr) controller->OnActiveCameraChanged(camera, after);
  }
}

// --- Manager -----------------------------------------------------------------

CameraManager* CameraManager::Get() { return g_cameraManager; }

// Because this is noexcept, a null return makes the new expression yield null without running the
// constructor.
void* CameraManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void CameraManager::operator delete(void* block) noexcept { MemDelete(block); }

CameraManager* CameraManager::Create() {
  if (g_cameraManager != nullptr) return nullptr;
  g_cameraManager = new CameraManager;
  if (g_cameraManager == nullptr) CallOutOfMemoryHandler();
  NavCore::SetEntityViewTest(&CameraManager::IsEntityInAnyPlayerView);
  return g_cameraManager;
}

void CameraManager::Destroy() {
  if (g_cameraManager == nullptr) return;
  NavCore::SetEntityViewTest(nullptr);
  // The override camera is queued while m_overrideCamera still refers to it; the reference is
  // dropped two steps later. The global pointer stays set until the end, so controllers told of
  // removed cameras can still reach the manager through Get().
  g_cameraManager->DestroyOverrideCamera();
  g_cameraManager->ReleaseAllStacks();
  g_cameraManager->m_overrideCamera.Release();
  g_cameraManager->ClearStacks();
  delete g_cameraManager;
  g_cameraManager = nullptr;
}

CameraManager::~CameraManager() { ClearStacks(); }

void CameraManager::RegisterViewer(Entity* viewer) {
  for (CameraStack& stack : m_stacks) stack.viewer.Get();
  const u32 added = m_stacks.PushBack(CameraStack());
  m_stacks[added].viewer.Assign(viewer);
  if (CameraStack* stack = FindViewerStack(viewer)) stack->Init();
}

void CameraManager::ReleaseAllStacks() {
  for (CameraStack& stack : m_stacks) stack.Release();
  ClearStacks();
}

void CameraManager::ClearStacks() {
  for (CameraStack& stack : m_stacks) {
    stack.viewer.Release();
    for (s32 slot = CameraStack::kSlotCount - 1; slot >= 0; --slot) stack.slots[slot].camera.Release();
  }
  m_stacks.Free();
}

// The result points into m_stacks, so do not keep it across RegisterViewer, which can move the
// array, or ClearStacks, which frees it.
CameraStack* CameraManager::FindViewerStack(Entity* viewer) {
  for (CameraStack& stack : m_stacks)
    if (stack.viewer.Get() == viewer) return &stack;
  return nullptr;
}

// Matches disabled slots too, not just the active camera. The override camera is not searched.
Entity* CameraManager::FindViewerOfCamera(CameraManager* manager, Entity* camera) {
  if (manager == nullptr || camera == nullptr) return nullptr;
  for (CameraStack& stack : manager->m_stacks)
    if (stack.Contains(camera)) return stack.viewer.Get();
  return nullptr;
}

Entity* CameraManager::GetViewerCamera(Entity* viewer) {
  // There is no fallback to the stacks: with the flag set and the override entity gone, the answer
  // is null.
  if (m_overrideFlag) return m_overrideCamera.Get();
  CameraStack* stack = FindViewerStack(viewer);
  return stack != nullptr ? stack->GetActiveCamera() : nullptr;
}

CoCamera* CameraManager::GetViewerCoCamera(Entity* viewer) {
  CameraManager* manager = Get();
  Entity* camera = manager != nullptr ? manager->GetViewerCamera(viewer) : nullptr;
  return camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
}

bool CameraManager::IsEntityInAnyPlayerView(Entity* entity) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (Get() == nullptr || transform == nullptr) return false;
  Sphere sphere;
  sphere.centre = transform->GetWorldPosition();
  if (CoPhysics* physics = entity->GetComponent<CoPhysics>()) {
    // The sphere is lifted by the half height: an entity at y = 2 with a half height of 0.9 gets
    // its centre at y = 2.9.
    sphere.centre.y += physics->GetCachedHalfHeight();
    sphere.radius = physics->GetCachedBoundingRadius();
  }
  SessionHooks& session = GetSessionHooks();
  for (u32 i = 0; i < session.GetPlayerCount(); ++i) {
    Entity* player = session.GetPlayerEntity(i);
    CoCamera* camera = player != nullptr ? GetViewerCoCamera(player) : nullptr;
    if (camera == nullptr) continue;
    camera->UpdateMatrices();
    if (CameraViewInfo::IsSphereInView(sphere, camera->GetView())) return true;
  }
  return false;
}

Entity* CameraManager::GetMainCamera() {
  Entity* player = LocalPlayer();
  return player != nullptr ? GetViewerCamera(player) : nullptr;
}

CameraStack* CameraManager::GetLocalPlayerStack() {
  Entity* player = LocalPlayer();
  return player != nullptr ? FindViewerStack(player) : nullptr;
}

// Appends to the array without clearing it. Under the override flag it adds at most one camera,
// however many stacks exist.
void CameraManager::CollectActiveCameras(Array<Entity*>& out) {
  if (m_overrideFlag) {
    if (Entity* camera = m_overrideCamera.Get()) out.PushBack(camera);
    return;
  }
  for (CameraStack& stack : m_stacks)
    if (Entity* camera = stack.GetActiveCamera()) out.PushBack(camera);
}

void CameraManager::CreateOverrideCamera() {
  static const Name scriptCamera = Name::Intern("ScriptCamera", kNAME_Static);
  m_overrideCamera.Assign(CreateCameraEntity(FindPrototype(scriptCamera)));
}

void CameraManager::DestroyOverrideCamera() {
  if (Entity* camera = m_overrideCamera.Get()) camera->QueueDelete();
  m_overrideFlag = false;
}

void CameraManager::SetCameraResolution(u32 width, u32 height) {
  if (width == 0 || height == 0) return;
  auto resize = [&](EntityRef& ref) {
    Entity* entity = ref.Get();
    if (CoCamera* camera = entity != nullptr ? entity->GetComponent<CoCamera>() : nullptr)
      camera->SetRenderSize(width, height);
  };
  // Disabled slots are resized too, so a camera that becomes active later already has the current
  // size.
  for (CameraStack& stack : m_stacks)
    for (CameraSlot& slot : stack.slots) resize(slot.camera);
  resize(m_overrideCamera);
}
