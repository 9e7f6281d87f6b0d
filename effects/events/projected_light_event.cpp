/*
 * Exposes a projected light's settings as named attributes and runs the light as an entity in the
 * world. CreateInstance copies the settings into an instance, Start builds the entity from that
 * copy, and Update writes a new brightness into the light component each tick until the time is
 * up. Stop, Release, the destructor and expiry in Update all end in DeleteLight. After Start the
 * instance reaches its light only through lightEntity, resolved anew on each use, so a light
 * deleted elsewhere shows up as null.
 */
#include "effects/events/projected_light_event.h"

#include "effects/events/event_stats.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture_ref.h"
#include "render/environment/debug_shapes.h"

namespace {

void ProjectedLightEventTable(Array<Attribute*>& list) {
  using C = ProjectedLightEvent;
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, common.AllowSubtractiveBlend), "AllowSubtractiveBlend");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, common.AffectStaticOnly), "AffectStaticOnly");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, common.SpecularIntensity), "SpecularIntensity");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Brightness), "Brightness");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FlickerRate), "FlickerRate");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FlickerScale), "FlickerScale");
  AddReferenceAttribute<RsRef<::Texture>>(list, KW_ATTRIBUTE_OFFSET(C, projected.Texture), "Texture");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, projected.Diameter), "Diameter");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, projected.FarDistance), "FarDistance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, projected.NearDistance), "NearDistance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, projected.FadeInDistance), "FadeInDistance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, projected.FieldOfView), "FieldOfView");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, projected.ProjectionVector), "ProjectionVector");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, projected.UpVector), "UpVector");
  // The record holds a pointer to a shader entry, not text, so this attribute goes through a
  // getter and setter instead of a plain offset.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<String, C>("ShaderName", &C::GetShaderName, &C::SetShaderName));
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Color), "Color");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
}

// The name is interned on the first call and never freed, so the returned reference stays valid
// until the program ends.
const Name& ProjectedLightEntityName() {
  static const Name* name = new Name(Name::Intern("ProjectedLightEvent", kNAME_Copy));
  return *name;
}

}  // namespace

RTTIType* ProjectedLightEvent::GetStaticType() {
  return StaticTypeRecord<ProjectedLightEvent>(&Event::GetStaticType, &ClassFactory<ProjectedLightEvent>,
                                               &ProjectedLightEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ProjectedLightEvent::GetAttributes() {
  return ClassAttributeList<ProjectedLightEvent, Event>(&ProjectedLightEventTable);
}

// A missing shader and an unnamed one both read as the empty text, which SetShaderName turns back
// into null.
String ProjectedLightEvent::GetShaderName() const {
  return String(projected.shader != nullptr && projected.shader->name != nullptr ? projected.shader->name : "");
}

void ProjectedLightEvent::SetShaderName(const String& name) {
  projected.shader = name.Length() != 0 ? InternShaderName(name.CStr(), false) : nullptr;
}

EventInstance* ProjectedLightEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask,
                                                   const Transform& transform, f32, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_ProjectedLight) == 0) return nullptr;
  auto* instance = new ProjectedLightEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  // The instance plays from its own copies, so later edits to these event fields do not reach a
  // light already running. Position and Orientation are the exception: SetTransform reads them
  // from the event.
  instance->colour = Color;
  instance->brightness = Brightness;
  instance->common = common;
  instance->projected = projected;
  instance->flickerRate = FlickerRate;
  instance->flickerScale = FlickerScale;
  const f32 scale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  // Update compares with exactly -1 to play for ever, so that value must not be scaled: at a scale
  // of 2 it would become -2 and the light would end on its first update. Otherwise a Duration of 4
  // at scale 0.5 plays for 2 seconds, while the fade times keep their length.
  instance->duration = Duration == -1.0f ? -1.0f : Duration * scale;
  instance->fadeInTime = FadeInTime;
  instance->fadeOutTime = FadeOutTime;
  return instance;
}

RTTIType* ProjectedLightEventInstance::GetStaticType() {
  return StaticTypeRecord<ProjectedLightEventInstance>(&EventInstance::GetStaticType, nullptr,
                                                       &RTTIObject::GetAttributes, kMEMTAG_Effect);
}

ProjectedLightEventInstance::ProjectedLightEventInstance(const Transform& transform_, Entity* owner_,
                                                         const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

// The entity belongs to the world and would outlive the instance, so it is queued for deletion
// here.
ProjectedLightEventInstance::~ProjectedLightEventInstance() { DeleteLight(); }

CoProjectedLight* ProjectedLightEventInstance::GetLight() {
  Entity* entity = lightEntity.Get();
  return entity != nullptr ? entity->GetComponent<CoProjectedLight>() : nullptr;
}

void ProjectedLightEventInstance::DeleteLight() {
  if (Entity* entity = lightEntity.Get()) entity->QueueDelete();
  state = kEFS_Finished;
}

void ProjectedLightEventInstance::Start() {
  Entity* entity = SpawnEntityInDomain(ProjectedLightEntityName(), world, kKD_Terrain);
  if (entity == nullptr) {
    state = kEFS_Finished;
    return;
  }
  if (auto* place = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject())) {
    entity->AddComponent(place);
    place->SetWorldTransform(transform.position, transform.rotation);
  }
  if (auto* component = static_cast<CoProjectedLight*>(CoProjectedLight::GetStaticType()->CreateObject())) {
    // The component derives from both parameter records; each cast limits the assignment to that
    // base and leaves the rest of the component alone.
    static_cast<LightParams&>(*component) = common;
    static_cast<ProjectedLightParams&>(*component) = projected;
    component->dirty = true;
    component->Color = colour;
    // With a fade-in the light starts dark, matching the weight of 0 that the first Update
    // computes; starting at full brightness would show a flash before it.
    component->Brightness = fadeInTime > 0.0f ? 0.0f : brightness;
    component->FlickerRate = flickerRate;
    component->FlickerScale = flickerScale;
    entity->AddComponent(component);
  }
  lightEntity.Assign(entity);
  state = kEFS_Playing;
  ++EffectEventCounters().projectedLights;
}

void ProjectedLightEventInstance::SetTransform(const Transform& value) {
  const Event* event = GetEvent();
  // The event's own offset is applied on top of the effect's new placement. The result is stored
  // even without an entity, so a call before Start decides where the light appears.
  transform = event != nullptr ? Transform::Combine(value, Transform{event->Position, event->Orientation}) : value;
  if (Entity* entity = lightEntity.Get())
    if (auto* place = entity->GetComponent<CoTransform>()) place->SetWorldTransform(transform.position, transform.rotation);
}

s32 ProjectedLightEventInstance::Update(f32 dt) {
  if (state != kEFS_Playing) return state;
  if (elapsed <= duration || duration == -1.0f) {
    f32 weight = 1.0f;
    // With duration 4, fade-in 1 and fade-out 2, the weight is 0.25 at 0.25 s, 1 at 2 s and 0.5 at
    // 3 s. Fade times of 0 never reach a division, and where the two fades overlap the fade-in
    // wins.
    if (elapsed < fadeInTime)
      weight = elapsed / fadeInTime;
    else if (elapsed > duration - fadeOutTime && duration != -1.0f)
      weight = (duration - elapsed) / fadeOutTime;
    if (CoProjectedLight* component = GetLight()) component->Brightness = alpha * brightness * weight;
  } else {
    // Counts only lights that ran their full time; those ended by Stop or Release are not
    // included.
    ++EffectEventCounters().projectedLightsEnded;
    DeleteLight();
  }
  // Time advances after the brightness is set, so the first update works at elapsed 0.
  elapsed += dt;
  return state;
}
