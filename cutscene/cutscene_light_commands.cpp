/*
 * Registers the editable attributes of the cutscene commands on lights and shadows, and applies
 * those commands to the scene. The two property commands find their actor through a shared lookup,
 * which may move it, and then overwrite the settings of its light component once, at Start. The
 * switch-off command works on the current cutscene's whole world instead and undoes itself in its
 * destructor, so it depends on a cutscene still being current at that moment. Attribute
 * registration pairs a member offset with a name, a type and default hint, and a description.
 */
#include "cutscene/cutscene_light_commands.h"

#include <cmath>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/texture_ref.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_graph.h"

namespace {

// Shorthand for the many f32 members: registers the member at the given offset under its name,
// then attaches the hint and description to the attribute just made. The offset must belong to an
// f32 member of the class whose list is being filled, because nothing here checks the type.
void AddLightCommandFloat(Array<Attribute*>& list, s32 offset, const char* name, const char* hint, const char* text) {
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, offset, name), hint, text);
}

// The entity of the actor when it has a transform and a light of type L;
// moves it first when the position is set.
template <class L>
L* PlaceLightActor(const Name& actorName, const vec3& position) {
  // The helpers pointer doubles as the guard for its use further down: an entity can only have
  // been found through it, so past the entity check it is known to be non-null.
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* entity = helpers != nullptr ? helpers->FindActor(actorName) : nullptr;
  if (entity == nullptr) return nullptr;
  // Both components are looked up before anything is changed, so an actor that lacks either one is
  // left where it is.
  L* light = entity->GetComponent<L>();
  CoTransform* transform = entity->GetComponent<CoTransform>();
  if (light == nullptr || transform == nullptr) return nullptr;
  // The position is authored in cutscene space, so it goes through the cutscene's origin
  // conversion before it reaches the transform. An unset position skips the move, and the light is
  // still returned for its settings.
  if (CutsceneLightPositionIsSet(position)) transform->SetWorldPosition(helpers->ToWorldPoint(position));
  return light;
}

}  // namespace

// ---- CcDisableAllLights ----

u32 CcDisableAllLights::SetAllLights(bool enabled) {
  // Reaches the world through the current cutscene's world index rather than through a stored
  // pointer. If the helpers, the play, the simulation manager or the world is absent, no light is
  // touched and the count is 0.
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Cutscene* play = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = play != nullptr && simulation != nullptr ? simulation->GetWorld(s32(play->worldIndex)) : nullptr;
  if (world == nullptr) return 0;
  Array<Component*> lights{kMEMTAG_Container};
  world->GetComponentsOfType(CoLight::GetStaticType(), lights);
  // The cast relies on the query above having been made with the CoLight type, so that the array
  // holds lights and nothing else.
  for (Component* light : lights) static_cast<CoLight*>(light)->enabled = enabled;
  return lights.Count();
}

// The flag is raised even when no light was found, so the destructor switches the lights on in
// that case too. The count is just a record; the destructor does not consult it.
void CcDisableAllLights::Start() {
  disabledCount = SetAllLights(false);
  lightsDisabled = true;
}

// The world is looked up afresh through the current cutscene, so the owning play has to be current
// while its commands are destroyed; CutsceneRef's destructor opens a scope for that. With no
// current cutscene the lights would stay off. The flag keeps a command that was never started, or
// a fresh clone, from switching lights on.
CcDisableAllLights::~CcDisableAllLights() {
  if (lightsDisabled) SetAllLights(true);
}

// ---- The light commands ----

bool CutsceneLightPositionIsSet(const vec3& position) {
  // Takes the largest axis magnitude, not the length: (0, 0.5, -3) gives 3 and counts as set,
  // while (0, 0, 0.000001) does not. The cutscene origin itself therefore can't be requested as a
  // target, since it reads as "don't move".
  const f32 largest = std::fmax(std::fabs(position.x), std::fmax(std::fabs(position.y), std::fabs(position.z)));
  return largest >= 1e-5f;
}

// The defaults inside the hint strings are plain text and are not tied to the member initialisers
// in the class, so a changed default has to be edited in both places.
void CcPointLightSetProperties::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPointLightSetProperties;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3:vec3(0,0,0)", "Position of the light (0,0,0 means don't change position)");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Color), "Color"),
                           "Vector3:vec3:vec3(1,1,1)", "Color of the light");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, Brightness), "Brightness", "Numeric:float:1.0f", "Brightness of the light.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, InnerColor), "InnerColor"),
                           "Vector3:vec3:vec3(1,1,1)", "Inner color of the light");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, InnerRadius), "InnerRadius", "Numeric:float:0.0f",
           "Inner radius of the light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, OuterRadius), "OuterRadius", "Numeric:float:10.0f",
           "Outer radius of the light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, InnerBrightness), "InnerBrightness", "Numeric:float:1.0f",
           "Inner brightness of the light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, FlickerRate), "FlickerRate", "Numeric:float:0.0f", "Flicker rate of the light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, FlickerScale), "FlickerScale", "Numeric:float:0.0f",
           "Flicker scale of the light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, SpecularIntensity), "SpecularIntensity", "Numeric:float:0.0f",
           "How much of the point light is applied to specular calculations.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, ShadowAttenuation), "ShadowAttenuation",
           "Numeric:float:kfDEFAULT_SHADOW_ATTENUATION", "How much the point light is shadowed by the main scene light.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AffectStaticOnly), "AffectStaticOnly"),
      "Boolean:bool:false", "Light only affect static meshes.");
}

// Apart from Position, no setting has a value that means "leave alone". A command left at its
// defaults still writes them, for example white Color, Brightness 1 and OuterRadius 10.
void CcPointLightSetProperties::Start() {
  CoPointLight* light = PlaceLightActor<CoPointLight>(ActorName, Position);
  if (light == nullptr) return;
  light->Color = Color;
  light->Brightness = Brightness;
  light->InnerRadius = InnerRadius;
  light->InnerColor = InnerColor;
  light->InnerBrightness = InnerBrightness;
  // The outer radius goes through its setter while its neighbours are written directly; keep it
  // that way, as a plain write would bypass whatever the setter does besides storing the value.
  light->SetOuterRadius(OuterRadius);
  light->FlickerScale = FlickerScale;
  light->FlickerRate = FlickerRate;
  light->ShadowAttenuation = ShadowAttenuation;
  light->AffectStaticOnly = AffectStaticOnly;
  light->SpecularIntensity = SpecularIntensity;
}

void CcProjectedLightSetProperties::OwnAttributes(Array<Attribute*>& list) {
  using C = CcProjectedLightSetProperties;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3:vec3(0,0,0)", "Position of the light (0,0,0 means don't change position)");
  // The global qualifier is needed because the class has a member called Texture, which hides the
  // type of the same name inside this function.
  DescribeCommandAttribute(AddReferenceAttribute<RsRef<::Texture>>(list, KW_ATTRIBUTE_OFFSET(C, Texture), "Texture"),
                           "TextureFilename:RsRef<Texture>", "The texture to apply to the projected light.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Color), "Color"),
                           "Vector3:vec3:vec3(1,1,1)", "Color of the light");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, Brightness), "Brightness", "Numeric:float:1.0f", "The brightness of the light");
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, ProjectionVector), "ProjectionVector"),
      "Vector3:vec3:vec3(0,-1,0)", "Projection vector of light");
  // This attribute is registered with a hint but a null description.
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, UpVector), "UpVector"),
                           "Vector3:vec3:vec3(0,0,-1)", nullptr);
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, Diameter), "Diameter", "Numeric:float:1.0f", "Diameter of light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, FarDistance), "FarDistance", "Numeric:float:1000.0f", "Far distance of light.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, NearDistance), "NearDistance", "Numeric:float:1000.0f",
           "Near distance of light (attenuation start).");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, FadeInDistance), "FadeInDistance", "Numeric:float:1.0f",
           "Fade in distance from light position.");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, FieldOfView), "FieldOfView", "Numeric:float:0.0f",
           "Light field of view in degrees (0 for directional, >0 for spot).");
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(C, SpecularIntensity), "SpecularIntensity", "Numeric:float:0.0f",
           "How much of the point light is applied to specular calculations.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowSubtractiveBlend), "AllowSubtractiveBlend"),
      "Boolean:bool:false", "Allows negative brightness to render as subtractive blend.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AffectStaticOnly), "AffectStaticOnly"),
      "Boolean:bool:false", "Light only affect static meshes.");
}

// Follows the same pattern as the point light command: a failed lookup changes nothing, and a
// successful one overwrites every setting listed here.
void CcProjectedLightSetProperties::Start() {
  CoProjectedLight* light = PlaceLightActor<CoProjectedLight>(ActorName, Position);
  if (light == nullptr) return;
  // The geometry setters mark the projection for a rebuild.
  light->SetProjectionVector(ProjectionVector);
  // The two default vectors fit together: projection (0,-1,0) and up (0,0,-1) have a dot product
  // of 0, so they are perpendicular.
  light->SetUpVector(UpVector);
  light->SetDiameter(Diameter);
  light->SetFarDistance(FarDistance);
  light->SetNearDistance(NearDistance);
  light->FadeInDistance = FadeInDistance;
  light->SetFieldOfView(FieldOfView);
  // The qualified name picks the member declared in the light's parameter base; the unqualified
  // Texture on the right is this command's own member.
  light->ProjectedLightParams::Texture = Texture;
  light->AllowSubtractiveBlend = AllowSubtractiveBlend;
  light->AffectStaticOnly = AffectStaticOnly;
  light->Brightness = Brightness;
  light->SpecularIntensity = SpecularIntensity;
  light->Color = Color;
}

// ---- CcSetShadowRange ----

void CcSetShadowRange::OwnAttributes(Array<Attribute*>& list) {
  // The range in the text is for whoever edits the value; nothing in this registration enforces
  // it.
  AddLightCommandFloat(list, KW_ATTRIBUTE_OFFSET(CcSetShadowRange, ShadowRange), "ShadowRange", "Numeric:float:0.1f",
           "Scale for the shadow range from 0.1 to 2.0.");
}

void CcSetShadowRange::Start() {
  // Stored as given: the description's range is advice to authors.
  if (SceneGraph* scene = SceneGraph::Get()) scene->SetShadowRangeFactor(ShadowRange);
}
