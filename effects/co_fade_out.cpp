/*
 * Turns the component's age into an opacity for the entity's render mesh (1 during the delay,
 * falling in a straight line over the fade, then 0) and marks the entity for removal once a
 * further wait after the fade has passed.
 */
#include "effects/co_fade_out.h"

#include "effects/co_render_mesh.h"
#include "object/entity/entity.h"

namespace {
// NaN fails the comparison as well and becomes 0.
f32 NonNegative(f32 value) { return value > 0.0f ? value : 0.0f; }
}  // namespace

RTTIType* CoFadeOut::GetStaticType() {
  return StaticTypeRecord<CoFadeOut>(&Component::GetStaticType, &ClassFactory<CoFadeOut>, &CoFadeOut::GetAttributes,
                                     kMEMTAG_Entity);
}

Array<Attribute*>* CoFadeOut::GetAttributes() { return Component::GetAttributes(); }

CoFadeOut::CoFadeOut() { Type = GetStaticType(); }

CoFadeOut::CoFadeOut(f32 delay_, f32 fadeTime_, f32 removeAfter_)
    : delay(NonNegative(delay_)), fadeTime(NonNegative(fadeTime_)), removeAfter(NonNegative(removeAfter_)) {
  Type = GetStaticType();
}

CoFadeOut* CoFadeOut::Create(Entity* entity, f32 delay, f32 fadeTime, f32 removeAfter) {
  if (entity == nullptr) return nullptr;
  auto* fade = new CoFadeOut(delay, fadeTime, removeAfter);
  if (fade != nullptr) entity->AddComponent(fade);
  return fade;
}

f32 CoFadeOut::GetOpacity() const {
  if (elapsed <= delay) return 1.0f;
  // With a delay of 10 and a fadeTime of 2, an age of 11.5 gives 1 - 1.5 / 2 = 0.25. A zero
  // fadeTime returns here, before the division.
  if (fadeTime <= 0.0f || elapsed >= delay + fadeTime) return 0.0f;
  return 1.0f - (elapsed - delay) / fadeTime;
}

void CoFadeOut::Update(f32 dt) {
  Component::Update(dt);
  elapsed += dt;
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  if (CoRenderMesh* mesh = owner->GetComponent<CoRenderMesh>()) mesh->SetAlpha(GetOpacity());
  if (elapsed >= delay + fadeTime + removeAfter && !owner->IsMarkedForRemoval()) owner->MarkForRemoval();
}
