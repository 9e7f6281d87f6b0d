/*
 * Gives an effect a point light that fades in, holds and fades out. CreateInstance copies the
 * light records and times into the instance, Start builds an entity from them, and Update then
 * writes tint and intensity into its light component each tick. The instance holds only a
 * reference to the entity, so it looks the component up again each time and ends when it is gone.
 * Fading depends on `elapsed` against `duration`; Release works by moving these two, not by
 * changing `state`.
 */
#include "effects/events/light_event.h"

#include "anim/co_skeleton.h"
#include "effects/events/event_stats.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/debug_shapes.h"

namespace {

// The offsets reach into the nested `light` and `point` records, which CreateInstance later copies
// whole.
void LightEventTable(Array<Attribute*>& list) {
  using C = LightEvent;
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, light.Color), "Color");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, light.Brightness), "Brightness");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, light.ShadowAttenuation), "ShadowAttenuation");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, light.SpecularIntensity), "SpecularIntensity");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, light.AffectStaticOnly), "AffectStaticOnly");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, light.FlickerRate), "FlickerRate");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, light.FlickerScale), "FlickerScale");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, light.AllowSubtractiveBlend), "AllowSubtractiveBlend");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, point.InnerColor), "InnerColor");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, point.InnerBrightness), "InnerBrightness");
  // Radius and OuterRadius are two names of one field: the later one in
  // an event's text wins.
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, point.Radius), "Radius");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, point.InnerRadius), "InnerRadius");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, point.Radius), "OuterRadius");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, AttachJoint), "AttachJoint");
}

}  // namespace

const Name& LightEventEntityName() {
  // Made on the first call and never deleted, so the reference stays valid even while other
  // statics are being destroyed.
  static const Name* name = new Name(Name::Intern("LightEvent", kNAME_Copy));
  return *name;
}

RTTIType* LightEvent::GetStaticType() {
  return StaticTypeRecord<LightEvent>(&Event::GetStaticType, &ClassFactory<LightEvent>, &LightEvent::GetAttributes,
                                      kMEMTAG_Object);
}

Array<Attribute*>* LightEvent::GetAttributes() { return ClassAttributeList<LightEvent, Event>(&LightEventTable); }

EventInstance* LightEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32,
                                          s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Light) == 0) return nullptr;
  auto* instance = new LightEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  instance->light = light;
  instance->point = point;
  // The exact value is tested before scaling, because -1 at a scale of 0.5 would become -0.5 and
  // lose its meaning. Other negative durations count as already over and end at the first update.
  instance->untilReleased = Duration == -1.0f;
  const f32 scale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  instance->duration = instance->untilReleased ? -1.0f : Duration * scale;
  instance->fadeInTime = FadeInTime;
  instance->fadeOutTime = FadeOutTime;
  return instance;
}

RTTIType* LightEventInstance::GetStaticType() {
  return StaticTypeRecord<LightEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                              kMEMTAG_Effect);
}

LightEventInstance::LightEventInstance(const Transform& transform_, Entity* owner_, const EffectInstance* effect_,
                                       s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

// An instance destroyed while playing takes its light with it.
LightEventInstance::~LightEventInstance() { Stop(); }

CoPointLight* LightEventInstance::GetLight() {
  Entity* entity = lightEntity.Get();
  return entity != nullptr ? entity->GetComponent<CoPointLight>() : nullptr;
}

void LightEventInstance::Start() {
  const auto* event = static_cast<const LightEvent*>(GetEvent());
  Entity* entity = SpawnEntityInDomain(LightEventEntityName(), world, kKD_Terrain);
  if (entity == nullptr) {
    // Update returns this state at once, so a light that could not be made ends without being
    // counted.
    state = kEFS_Finished;
    return;
  }
  auto* place = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  if (place != nullptr) {
    entity->AddComponent(place);
    place->SetWorldTransform(transform.position, transform.rotation);
  }
  if (auto* component = static_cast<CoPointLight*>(CoPointLight::GetStaticType()->CreateObject())) {
    // Assigning through the base records copies just the parameters and leaves the component's
    // other members alone.
    static_cast<LightParams&>(*component) = light;
    static_cast<PointLightParams&>(*component) = point;
    // A light that fades in must start dark, or it would show at full strength until the first
    // Update.
    component->intensityScale = fadeInTime > 0.0f ? 0.0f : alpha * tintAlpha;
    entity->AddComponent(component);
  }
  lightEntity.Assign(entity);
  state = kEFS_Playing;
  ++EffectEventCounters().lights;
  // The light is already playing and counted here. A failure from this point on leaves it at the
  // transform set above, merely unattached.
  if (event == nullptr || event->AttachJoint == Name() || place == nullptr) return;
  Entity* ownerEntity = owner.Get();
  CoSkeleton* skeleton = ownerEntity != nullptr ? ownerEntity->GetComponent<CoSkeleton>() : nullptr;
  if (skeleton == nullptr) return;
  const Transform offset{event->Position, event->Orientation};
  skeleton->AttachToJointByName(place, event->AttachJoint, &offset);
}

void LightEventInstance::Stop() {
  // The deletion is queued, not immediate. Nothing is added to the ended count here; Update does
  // that before it calls Stop.
  if (Entity* entity = lightEntity.Get()) entity->QueueDelete();
  state = kEFS_Finished;
}

void LightEventInstance::Release() {
  if (untilReleased) {
    // Makes up a duration whose fade-out starts right after the fade-in. With a fade-in of 0.5 and
    // a fade-out of 2 the duration is 2.5 and `elapsed` becomes 0.5, so the next update gives a
    // fade of 1 and later ones fall to 0.
    duration = fadeOutTime + fadeInTime;
    untilReleased = false;
  }
  elapsed = duration - fadeOutTime;
}

void LightEventInstance::SetTransform(const Transform& value) {
  const Event* event = GetEvent();
  // A light on a joint is moved by the skeleton, so writing a world transform here would compete
  // with it.
  if (event == nullptr || static_cast<const LightEvent*>(event)->AttachJoint != Name()) return;
  transform = Transform::Combine(value, Transform{event->Position, event->Orientation});
  if (Entity* entity = lightEntity.Get())
    if (auto* place = entity->GetComponent<CoTransform>()) place->SetWorldTransform(transform.position, transform.rotation);
}

s32 LightEventInstance::Update(f32 dt) {
  if (state != kEFS_Playing) return state;
  CoPointLight* component = GetLight();
  // `untilReleased` must be tested because the stored duration of -1 would otherwise look expired
  // at once.
  if (component == nullptr || (!untilReleased && duration < elapsed)) {
    // Counted only if the light still exists when its time is up; one deleted by others ends
    // without counting.
    if (component != nullptr) ++EffectEventCounters().lightsEnded;
    Stop();
  } else {
    f32 fade = 1.0f;
    // The fade-in is tested first and wins where the two overlap. With a duration of 4, a fade-in
    // of 1 and a fade-out of 2, the fade is 0.5 at 0.5 s, 1 at 2 s and 0.5 at 3 s. A zero fade-out
    // does not divide, since a time past the duration has already ended above.
    if (fadeInTime > elapsed)
      fade = elapsed / fadeInTime;
    else if (untilReleased)
      fade = 1.0f;
    else if (elapsed > duration - fadeOutTime)
      fade = (duration - elapsed) / fadeOutTime;
    // Written so that a NaN fade (a non-finite duration) also gives 0.
    if (!(fade > 0.0f)) fade = 0.0f;
    if (fade > 1.0f) fade = 1.0f;
    // Written on each tick, so a SetColor or SetAlpha during play shows at the next update.
    component->tint = light.tint;
    component->intensityScale = alpha * tintAlpha * fade;
  }
  // Advanced after use, so the first update evaluates the fade at time 0.
  elapsed += dt;
  return state;
}

void LightEventInstance::SetColor(const Color& color) {
  // The colour goes into the stored record, so a call before Start is also carried into the new
  // component. Alpha is kept apart because it scales the intensity, not the tint.
  light.tint = vec3(color.r, color.g, color.b);
  tintAlpha = color.a;
}
