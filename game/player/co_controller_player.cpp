#include "game/player/co_controller_player.h"

#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/game_camera_controller.h"
#include "ui/hud.h"

RTTIType* CoControllerPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerPlayer>(&CoController::GetStaticType, &ClassFactory<CoControllerPlayer>,
                                              &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerPlayer::GetAttributes() { return CoController::GetAttributes(); }

CoControllerPlayer::~CoControllerPlayer() { delete m_hud; }

Entity* CoControllerPlayer::GetInteractingEntity() { return m_interacting.Get(); }

// No interaction component exists yet to be told: ending the interaction
// is forgetting its entity.
void CoControllerPlayer::StopInteracting() { m_interacting.Release(); }

HUD* CoControllerPlayer::CreateHUD() {
  if (m_hud == nullptr) m_hud = new HUD();
  return m_hud;
}

void CoControllerPlayer::OnCameraAdded(Entity* camera, s32 cameraSlot) {
  auto* controller = camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
  CameraManager* cameras = CameraManager::Get();
  if (cameraSlot != 0 || controller == nullptr || cameras == nullptr) return;
  CameraSettings* settings = GetCameraSettings(RsRef<CameraSettings>(cameras->GetDefaultCameraSettings()));
  m_camera.Assign(camera);
  m_cameraProfile = CoGameCameraController::ActivateProfile(settings, controller, kCP_Exploration, GetOwner(), true);
  controller->SnapToIdeal();
}

void CoControllerPlayer::OnCameraRemoved(Entity* camera, s32 cameraSlot) {
  if (cameraSlot != 0 || camera == nullptr || camera != m_camera.Get()) return;
  if (auto* controller = camera->GetComponent<CoGameCameraController>())
    CoGameCameraController::DeactivateProfile(controller, &m_cameraProfile);
  m_cameraProfile = -1;
  m_camera.Release();
}

void CoControllerPlayer::HandleInput(VirtualGamepad* gamepad) {
  CameraManager* cameras = CameraManager::Get();
  CameraStack* stack = cameras != nullptr ? cameras->FindViewerStack(GetOwner()) : nullptr;
  Entity* camera = stack != nullptr ? stack->slots[0].camera.Get() : nullptr;
  if (auto* controller = camera != nullptr ? camera->GetComponent<CoCameraController>() : nullptr)
    controller->HandleGamepad(gamepad);
  // No camera interest widens or narrows the player's view yet: the
  // profile's field of view is the player's.
  auto* game = camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
  if (CameraSettings* profile = game != nullptr ? game->GetCurrentProfile() : nullptr)
    game->SetBaseFieldOfView(profile->FieldOfView);
}
