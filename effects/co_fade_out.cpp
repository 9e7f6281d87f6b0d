#include "effects/co_fade_out.h"

#include "effects/co_effect.h"
#include "effects/co_render_mesh.h"
#include "object/entity/entity.h"
#include "render/environment/co_light.h"

RTTIType* CoFadeOut::GetStaticType() {
  return StaticTypeRecord<CoFadeOut>(&Component::GetStaticType, &ClassFactory<CoFadeOut>, &CoFadeOut::GetAttributes,
                                     kMEMTAG_Entity);
}

Array<Attribute*>* CoFadeOut::GetAttributes() { return Component::GetAttributes(); }

CoFadeOut::CoFadeOut() { Type = GetStaticType(); }

CoFadeOut::CoFadeOut(f32 delay_, f32 fadeDuration_) : delay(delay_), fadeDuration(fadeDuration_) {
  Type = GetStaticType();
}

CoFadeOut* CoFadeOut::Create(Entity* entity, f32 delay, f32 fadeDuration) {
  if (entity == nullptr) return nullptr;
  auto* fade = new CoFadeOut(delay, fadeDuration);
  if (fade != nullptr) entity->AddComponent(fade);
  return fade;
}

f32 CoFadeOut::GetFraction() const {
  if (elapsed <= delay) return 0.0f;
  // A fade without length (or a NaN one) is over as soon as it begins.
  if (!(fadeDuration > 0.0f)) return 1.0f;
  const f32 f = (elapsed - delay) / fadeDuration;
  return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

void CoFadeOut::Update(f32 dt) {
  Component::Update(dt);
  elapsed += dt;
  if (elapsed <= delay) return;
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  const f32 f = GetFraction();
  if (f >= 1.0f) {
    owner->QueueDelete();
    return;
  }
  const f32 a = 1.0f - f;
  if (CoRenderMesh* mesh = owner->GetComponent<CoRenderMesh>()) mesh->SetAlpha(a);
  if (CoLight* light = owner->GetComponent<CoLight>())
    if (a < light->intensityScale) light->intensityScale = a;
  if (CoEffect* effect = owner->GetComponent<CoEffect>()) effect->SetAlpha(a);
}
