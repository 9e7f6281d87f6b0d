#include "effects/co_effect.h"

#include "effects/effect_instance.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

RTTIType* CoEffect::GetStaticType() {
  return StaticTypeRecord<CoEffect>(&Component::GetStaticType, &ClassFactory<CoEffect>, &CoEffect::GetAttributes,
                                    kMEMTAG_Entity);
}

Array<Attribute*>* CoEffect::GetAttributes() { return Component::GetAttributes(); }

CoEffect::CoEffect() { Type = GetStaticType(); }

void CoEffect::Setup(RsRef<Effect> effectRef, f32 playScale, EffectBehaviors behaviourAtEnd) {
  effect = effectRef;
  scale = playScale;
  behaviour = behaviourAtEnd;
}

void CoEffect::SetOpacity(f32 value) {
  opacity = value;
  if (EffectInstance* instance = EffectInstance::Resolve(runningEffect))
    instance->opacity = value < opacityLimit ? value : opacityLimit;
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
  EffectInstance::SetTransform(instance, transform->GetWorldPosition(), transform->GetWorldRotation());
}
