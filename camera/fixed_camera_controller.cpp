/*
 * Keeps a placed camera turned towards an entity and makes it the local player's view on request.
 * Activate sets the pace of the worlds, stores target and offset, aims once, copies the lens of
 * the camera in use and then enters the stack's custom slot; from then on Update aims again each
 * tick.
 */
#include "camera/fixed_camera_controller.h"

#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"

RTTIType* CoFixedCameraController::GetStaticType() {
  return StaticTypeRecord<CoFixedCameraController>(&CoCameraController::GetStaticType,
                                                   &ClassFactory<CoFixedCameraController>,
                                                   &CoFixedCameraController::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoFixedCameraController::GetAttributes() {
  return ClassAttributeList<CoFixedCameraController, CoCameraController>([](Array<Attribute*>& list) {
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(CoFixedCameraController, LookTargetOffset),
                                "LookTargetOffset");
  });
}

CoFixedCameraController::CoFixedCameraController() { Type = GetStaticType(); }

void CoFixedCameraController::SetWorldTimeScale(f32 scale) {
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr) return;
  // The debug world is missing from this list on purpose of its own pace; a world that does not
  // exist is passed over.
  for (s32 index : {WORLD_Game, WORLD_FX, WORLD_Anvilworks})
    if (SimWorld* world = simulation->GetWorld(index)) world->RequestStepScale(scale);
}

void CoFixedCameraController::Update(f32 dt) {
  CoCameraController::Update(dt);
  Aim();
}

void CoFixedCameraController::Aim() {
  CoTransform* camera = TransformOf(GetOwner());
  CoTransform* target = TransformOf(m_lookTarget.Get());
  if (camera == nullptr || target == nullptr) return;
  // From the camera to the target's origin plus the offset, which is added in world axes and does
  // not turn with the target.
  AimTransformAlong(target->GetWorldPosition() + LookTargetOffset - camera->GetWorldPosition(), camera);
}

void CoFixedCameraController::Activate(f32 timeScale, Entity* target, const vec3& offset) {
  SetWorldTimeScale(timeScale);
  LookTargetOffset = offset;
  if (CoTransform* transform = TransformOf(GetOwner())) {
    Euler e = quat::ToEulerDegrees(transform->GetWorldRotation());
    // Matters when there is no target to aim at; otherwise the Aim below sets the direction anew.
    e.y += 180.0f;
    transform->SetWorldRotation(quat::FromEulerDegrees(e));
  }
  if (target != nullptr)
    m_lookTarget.Assign(target);
  else
    m_lookTarget.Release();
  Aim();

  CameraManager* manager = CameraManager::Get();
  CameraStack* stack = manager != nullptr ? manager->GetLocalPlayerStack() : nullptr;
  // Without a stack the time scale, the target and the aim have already taken effect.
  if (stack == nullptr) return;
  Entity* active = stack->GetActiveCamera();
  CoCamera* from = active != nullptr ? active->GetComponent<CoCamera>() : nullptr;
  CoCamera* to = GetCamera();
  // Activating the camera that is already in view must not copy its lens onto itself.
  if (from != nullptr && to != nullptr && from != to) {
    to->SetFieldOfView(from->FieldOfView);
    if (from->GetWidth() != 0 && from->GetHeight() != 0) to->SetRenderSize(from->GetWidth(), from->GetHeight());
    to->SetNearPlane(from->GetNearPlane());
    to->SetFarPlane(from->GetFarPlane());
  }
  // Comes last, because the lens has to be read from the camera that was active before the switch.
  stack->SetCustomCamera(GetOwner());
}
