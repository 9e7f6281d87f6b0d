#include "effects/co_effect.h"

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
