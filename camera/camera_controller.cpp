#include "camera/camera_controller.h"

#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

RTTIType* CoCameraController::GetStaticType() {
  return StaticTypeRecord<CoCameraController>(&Component::GetStaticType, &ClassFactory<CoCameraController>,
                                              &CoCameraController::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoCameraController::GetAttributes() { return Component::GetAttributes(); }

CoCameraController::CoCameraController() { Type = GetStaticType(); }

void CoCameraController::StartShake(const vec3& position, const CameraShakeData& shake) {
  m_lastShake = shake;
  m_lastShakePosition = position;
  ++m_shakeCount;
}

void ShakeAllCameras(const vec3& position, const CameraShakeData& shake) {
  if (shake.Strength <= 0.0f) return;
  SimulationManager* manager = SimulationManager::Get();
  if (manager == nullptr) return;
  for (u32 i = 0; i < manager->GetWorldCount(); ++i) {
    SimWorld* world = manager->GetWorld(s32(i));
    if (world == nullptr) continue;
    Array<Component*> controllers;
    world->GetComponentsOfType(CoCameraController::GetStaticType(), controllers);
    for (u32 c = 0; c < controllers.Count(); ++c)
      static_cast<CoCameraController*>(controllers[c])->StartShake(position, shake);
  }
}
