#include "render/environment/co_light.h"

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

RTTIType* CoLight::GetStaticType() {
  return StaticTypeRecord<CoLight>(&Component::GetStaticType, nullptr, &CoLight::GetAttributes, kMEMTAG_Entity);
}
Array<Attribute*>* CoLight::GetAttributes() { return Component::GetAttributes(); }

RTTIType* CoPointLight::GetStaticType() {
  return StaticTypeRecord<CoPointLight>(&CoLight::GetStaticType, &ClassFactory<CoPointLight>,
                                        &CoPointLight::GetAttributes, kMEMTAG_Entity);
}
Array<Attribute*>* CoPointLight::GetAttributes() { return CoLight::GetAttributes(); }

CoPointLight::CoPointLight() { Type = GetStaticType(); }

void CoPointLight::SetBlocks(const PointLightBlock& pointBlock, const LightCommonBlock& commonBlock) {
  point = pointBlock;
  common = commonBlock;
  PlaceAtBlockPosition();
}

namespace {
LightRegistry* g_lightRegistry = nullptr;
}  // namespace

void SetLightRegistry(LightRegistry* registry) { g_lightRegistry = registry; }

void CoLight::OnAttached() {
  if (g_lightRegistry != nullptr) g_lightRegistry->AddLight(this);
}

void CoLight::OnDetached() {
  if (g_lightRegistry != nullptr) g_lightRegistry->RemoveLight(this);
}

void CoLight::PlaceAtBlockPosition() {
  worldPosition = {common.Position[0], common.Position[1], common.Position[2]};
  worldMatrix = mat4::Identity();
  worldMatrix.m[3][0] = worldPosition.x;
  worldMatrix.m[3][1] = worldPosition.y;
  worldMatrix.m[3][2] = worldPosition.z;
}

void CoLight::FollowOwner() {
  const vec3 offset(common.Position[0], common.Position[1], common.Position[2]);
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) {
    PlaceAtBlockPosition();
    return;
  }
  // The frame build only reads the game's transforms: refreshing a dirty
  // cache here would recompute it at a moment that depends on which frames
  // the machine had time to build, and the simulation reads that cache.
  // A child whose cache is stale keeps last frame's place.
  if (transform->GetParent() != nullptr && transform->IsDirty()) return;
  const bool root = transform->GetParent() == nullptr;
  const quat rotation = root ? transform->GetLocalRotation() : transform->GetWorldRotation();
  const vec3 position = root ? transform->GetLocalPosition() : transform->GetWorldPosition();
  worldPosition = position + quat::Rotate(rotation, offset);
  worldMatrix.m[3][0] = worldPosition.x;
  worldMatrix.m[3][1] = worldPosition.y;
  worldMatrix.m[3][2] = worldPosition.z;
}

RTTIType* CoProjectedLight::GetStaticType() {
  return StaticTypeRecord<CoProjectedLight>(&CoLight::GetStaticType, &ClassFactory<CoProjectedLight>,
                                            &CoProjectedLight::GetAttributes, kMEMTAG_Entity);
}
Array<Attribute*>* CoProjectedLight::GetAttributes() { return CoLight::GetAttributes(); }

CoProjectedLight::CoProjectedLight() { Type = GetStaticType(); }

void CoProjectedLight::SetBlocks(const LightCommonBlock& commonBlock, const ProjectedLightBlock& projectedBlock) {
  common = commonBlock;
  projected = projectedBlock;
  needsUpdate = 1;
  PlaceAtBlockPosition();
}
