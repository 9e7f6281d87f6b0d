#include "effects/co_effect.h"

#include "effects/effect_instance.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

RTTIType* CoEffect::GetStaticType() {
  return StaticTypeRecord<CoEffect>(&Component::GetStaticType, &ClassFactory<CoEffect>, &CoEffect::GetAttributes,
                                    kMEMTAG_Entity);
}

Array<Attribute*>* CoEffect::GetAttributes() {
  return ClassAttributeList<CoEffect, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoEffect, SetAtTerrainHeight), "SetAtTerrainHeight");
  });
}

CoEffect::CoEffect() { Type = GetStaticType(); }

void CoEffect::Setup(RsRef<Effect> effectRef, f32 playScale, EffectBehaviors behaviourAtEnd) {
  effect = effectRef;
  scale = playScale;
  behaviour = behaviourAtEnd;
}

void CoEffect::SetOpacity(f32 value) {
  opacity = value;
  if (EffectInstance* instance = EffectInstance::Resolve(runningEffect))
    instance->SetAlpha(value < opacityLimit ? value : opacityLimit);
}

void CoEffect::Update(f32 dt) {
  Component::Update(dt);
  EffectInstance* instance = EffectInstance::Resolve(runningEffect);
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (instance == nullptr || transform == nullptr) return;
  const u64 stamp = transform->GetChangeCount();
  if (stamp == m_seenTransform) return;
  m_seenTransform = stamp;
  vec3 position = transform->GetWorldPosition();
  if (SetAtTerrainHeight) {
    SimWorld* world = owner->GetWorld();
    PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
    f32 ground = position.y;
    // Off the ground (no tile, no hit) the entity's own height stays.
    if (physics != nullptr && physics->GetGroundHeight(position, &ground, false, kQUERY_Static)) position.y = ground;
  }
  EffectInstance::SetTransform(instance, position, transform->GetWorldRotation());
}
