/*
 * Computes what a local light contributes to a frame: its flickering intensity, its world
 * position, the volume it fills and whether the view can see it. Attaching registers the light,
 * and post-construction caches the owner's transform. FrameUpdate has to run before IsVisible,
 * which reads only the position and geometry left by that update. The base update comes first in
 * both kinds because their volumes are built from worldPosition. A projected light keeps its
 * geometry between frames and rebuilds it only when marked dirty or when the transform's change
 * stamp differs.
 */
#include "render/environment/co_light.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/math/occluder.h"
#include "core/math/quat.h"
#include "core/random/perlin_noise.h"
#include "core/random/random.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture_ref.h"
#include "render/scene/scene_frame.h"

// Three vectors (36) and five floats (20) put the flags at 56 and 57, and alignment pads the
// record to 60. Adding or reordering a field breaks the layout that placed-light records share
// with this struct.
static_assert(sizeof(LightParams) == 60, "a placed light's common record is 60 bytes");
static_assert(offsetof(LightParams, AllowSubtractiveBlend) == 56 && offsetof(LightParams, AffectStaticOnly) == 57,
              "the two flags of a light's common record lie at 56 and 57");
static_assert(sizeof(PointLightParams) == 24, "a placed light's point record is 24 bytes");

namespace {

LightRegistry* g_lightRegistry = nullptr;

// Below this a vector is not scaled when normalised, and a field of view
// counts as none (orthographic).
constexpr f32 kSmallLength = 1e-5f;

// World positions to texture coordinates: x·0.5 + 0.5, y·−0.5 + 0.5.
mat4 ClipToTexture() {
  // Row vectors, so the offsets sit in row 3 and this matrix is multiplied on the right of the
  // view-projection. Clip (-1, 1) becomes (0, 0) and (1, -1) becomes (1, 1).
  mat4 m = mat4::Identity();
  m.m[0][0] = 0.5f;
  m.m[1][1] = -0.5f;
  m.m[3][0] = 0.5f;
  m.m[3][1] = 0.5f;
  return m;
}

// A vector shorter than kSmallLength comes back unscaled, which avoids a division by zero; callers
// can therefore receive a result that is not unit length.
vec3 NormalizedIfLong(vec3 v) {
  const f32 length = v.Length();
  if (length >= kSmallLength) v = v * (1.0f / length);
  return v;
}

}  // namespace

// The pointer is not owned and is read again at detach, so swapping registries while lights are
// attached would send RemoveLight to one that never received them.
void SetLightRegistry(LightRegistry* registry) { g_lightRegistry = registry; }

f32 LightFlickerNoise(f32 u) { return GlobalPerlinNoise(1).Noise1(u); }

// --- CoLight ------------------------------------------------------------------------

RTTIType* CoLight::GetStaticType() {
  return StaticTypeRecord<CoLight>(&Component::GetStaticType, nullptr, &CoLight::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoLight::GetAttributes() {
  return ClassAttributeList<CoLight, Component>([](Array<Attribute*>& list) {
    using C = CoLight;
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Color), "Color");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Brightness), "Brightness");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FlickerRate), "FlickerRate");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FlickerScale), "FlickerScale");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowSubtractiveBlend), "AllowSubtractiveBlend");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AffectStaticOnly), "AffectStaticOnly");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ShadowAttenuation), "ShadowAttenuation");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SpecularIntensity), "SpecularIntensity");
  });
}

void CoLight::OnAttached() {
  Component::OnAttached();
  // Multiplying by 2^-32 brings a 32-bit draw into 0 to 1, for example 2147483648 to 0.5. The draw
  // happens even with no flicker or no registry, so the shared random sequence does not depend on
  // either.
  flickerPhase = f32(GlobalRandom(0).Next()) * (1.0f / 4294967296.0f);
  if (g_lightRegistry != nullptr) g_lightRegistry->AddLight(this);
}

void CoLight::OnDetached() {
  // Leaves the registry before the base detaches, the reverse of the order in OnAttached.
  if (g_lightRegistry != nullptr) g_lightRegistry->RemoveLight(this);
  Component::OnDetached();
}

void CoLight::OnPeerRemoved(Component* peer) {
  Component::OnPeerRemoved(peer);
  // Without this, FrameUpdate would read through a pointer to a transform that has left the
  // entity.
  if (peer != nullptr && peer == static_cast<Component*>(transform)) transform = nullptr;
}

CoTransform* CoLight::OwnerTransform() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
}

void CoLight::OnPostConstruction() {
  Component::OnPostConstruction();
  transform = OwnerTransform();
}

void CoLight::FrameUpdate(f32 dt) {
  // Looked up each frame until an owner with a world is found, then kept.
  if (worldType == kUnknownWorldType) {
    const Entity* owner = GetOwner();
    if (const SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr) worldType = u8(world->GetWorldType());
  }
  if (FlickerRate > 0.0f) {
    // Time advances in noise units: a rate of 2 over 0.5 s moves it by 1. It is kept while the
    // rate is 0, so flicker resumes where it stopped, whereas the value is cleared so that no old
    // offset stays in the intensity.
    flickerTime += FlickerRate * dt;
    flickerValue = LightFlickerNoise(flickerPhase + flickerTime) * FlickerScale;
  } else {
    flickerValue = 0.0f;
  }
  if (transform == nullptr) {
    worldPosition = Position;
    return;
  }
  vec3 position;
  quat rotation;
  transform->ReadWorldTransform(position, rotation);
  // Position is an offset in the owner's frame, so it is rotated before the owner's position is
  // added. Without a transform it is already taken as a world position.
  worldPosition = quat::Rotate(rotation, Position) + position;
}

f32 CoLight::IntensityOf(f32 brightness) const {
  // Flicker is added before scaling, so it can turn the sum negative: brightness 1, flicker -1.5
  // and scale 2 give -1, returned as 1 unless subtractive blending is allowed.
  const f32 value = (flickerValue + brightness) * intensityScale;
  return AllowSubtractiveBlend ? value : std::fabs(value);
}

bool CoLight::ShowsAtAll() const {
  if (!enabled) return false;
  const f32 x = Intensity();
  // Not a number fails here too, as does an infinite light.
  return x != 0.0f && std::isfinite(x) && worldPosition.IsFinite();
}

// --- CoPointLight ---------------------------------------------------------------------

RTTIType* CoPointLight::GetStaticType() {
  return StaticTypeRecord<CoPointLight>(&CoLight::GetStaticType, &ClassFactory<CoPointLight>,
                                        &CoPointLight::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoPointLight::GetAttributes() {
  return ClassAttributeList<CoPointLight, CoLight>([](Array<Attribute*>& list) {
    using C = CoPointLight;
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, InnerColor), "InnerColor");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, InnerBrightness), "InnerBrightness");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Radius), "Radius");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, InnerRadius), "InnerRadius");
    // Shares the field behind "Radius", so when both are given the one applied last wins.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<f32, C>("OuterRadius", &C::GetOuterRadius, &C::SetOuterRadius));
  });
}

CoPointLight::CoPointLight() { Type = GetStaticType(); }

CoPointLight::CoPointLight(const PointLightParams& point, const LightParams& common)
    : CoLight(common), PointLightParams(point) {
  Type = GetStaticType();
}

void CoPointLight::FrameUpdate(f32 dt) {
  CoLight::FrameUpdate(dt);
  // Written whole in one go (every light, every frame).
  const f32 side = 2.0f * Radius;
  // Radius 3 at (10, 0, 5) gives 6 on the diagonal and (10, 0, 5, 1) in the last row.
  volumeMatrix = mat4{{{side, 0.0f, 0.0f, 0.0f},
                       {0.0f, side, 0.0f, 0.0f},
                       {0.0f, 0.0f, side, 0.0f},
                       {worldPosition.x, worldPosition.y, worldPosition.z, 1.0f}}};
}

bool CoPointLight::IsVisible(const SceneFrame& frame) const {
  // ShowsAtAll covers the intensity and position but not Radius, which is checked here before the
  // sphere tests use it. The occlusion query runs last, only for lights inside the frustum.
  if (!ShowsAtAll() || !std::isfinite(Radius)) return false;
  if (!frame.localLights.pointLightsOn) return false;
  if (!Frustum::TestSphere(frame.cullingView.worldFrustum, worldPosition, Radius)) return false;
  return !frame.IsSphereOccluded(worldPosition, Radius);
}

// --- CoProjectedLight -----------------------------------------------------------------

RTTIType* CoProjectedLight::GetStaticType() {
  return StaticTypeRecord<CoProjectedLight>(&CoLight::GetStaticType, &ClassFactory<CoProjectedLight>,
                                            &CoProjectedLight::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoProjectedLight::GetAttributes() {
  return ClassAttributeList<CoProjectedLight, CoLight>([](Array<Attribute*>& list) {
    using C = CoProjectedLight;
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<String, C>("ShaderName", &C::GetShaderName, &C::SetShaderName));
    // The leading :: is needed because the field named Texture hides the class inside this scope.
    AddReferenceAttribute<RsRef<::Texture>>(list, KW_ATTRIBUTE_OFFSET(C, Texture), "Texture");
    // The projection values go through setters that mark the geometry dirty; writing the fields by
    // offset would leave the old frustum in use.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, C>("ProjectionVector", &C::GetProjectionVector,
                                                                        &C::SetProjectionVector));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, C>("UpVector", &C::GetUpVector, &C::SetUpVector));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("Diameter", &C::GetDiameter, &C::SetDiameter));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<f32, C>("FarDistance", &C::GetFarDistance, &C::SetFarDistance));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<f32, C>("NearDistance", &C::GetNearDistance, &C::SetNearDistance));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<f32, C>("FieldOfView", &C::GetFieldOfView, &C::SetFieldOfView));
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInDistance), "FadeInDistance");
  });
}

CoProjectedLight::CoProjectedLight() { Type = GetStaticType(); }

CoProjectedLight::CoProjectedLight(const LightParams& common, const ProjectedLightParams& projected)
    : CoLight(common), ProjectedLightParams(projected) {
  Type = GetStaticType();
}

void CoProjectedLight::HandleMessage(Message* message) {
  if (message == nullptr) return;
  const RTTIType* type = message->GetType();
  // Derived message types count too, and other types leave the flag alone. FrameUpdate ignores the
  // flag, so a hidden light's geometry stays current.
  if (IsA(type, HideMessage::GetStaticType()))
    enabled = false;
  else if (IsA(type, UnhideMessage::GetStaticType()))
    enabled = true;
}

void CoProjectedLight::OnPeerRemoved(Component* peer) {
  CoTransform* before = transform;
  CoLight::OnPeerRemoved(peer);
  // With the transform gone there is no stamp left to compare, so only dirty can make FrameUpdate
  // rebuild from the untransformed vectors.
  if (transform != before) dirty = true;
}

void CoProjectedLight::OnPostConstruction() {
  CoTransform* before = transform;
  CoLight::OnPostConstruction();
  if (transform != before) dirty = true;
  // From here the stamp matches the transform, so the first build against it relies on dirty, not
  // on a stamp difference.
  if (transform != nullptr) changeStamp = transform->GetChangeStamp();
}

String CoProjectedLight::GetShaderName() const {
  return String(shader != nullptr && shader->name != nullptr ? shader->name : "");
}

void CoProjectedLight::SetShaderName(const String& name) {
  // An empty name clears the shader, and GetShaderName gives an empty string back for null. The
  // geometry does not depend on the shader, so dirty stays as it is.
  shader = name.Length() != 0 ? InternShaderName(name.CStr(), false) : nullptr;
}

void CoProjectedLight::FrameUpdate(f32 dt) {
  CoLight::FrameUpdate(dt);
  if (!dirty && (transform == nullptr || transform->GetChangeStamp() == changeStamp)) return;
  RebuildGeometry();
}

// Uses worldPosition as the last FrameUpdate left it, so a direct call needs an up-to-date
// position first.
void CoProjectedLight::RebuildGeometry() {
  if (transform != nullptr) {
    vec3 position;
    quat rotation;
    transform->ReadWorldTransform(position, rotation);
    worldDirection = quat::Rotate(rotation, ProjectionVector);
    worldUp = quat::Rotate(rotation, UpVector);
  } else {
    worldDirection = ProjectionVector;
    worldUp = UpVector;
  }
  const bool perspective = FieldOfView >= kSmallLength;
  // The cone's apex lies g behind the light, so that it is Diameter wide
  // at the light.
  const f32 g = perspective ? (Diameter / std::tan(FieldOfView * 0.5f * 0.017453292f)) * 0.5f : 0.0f;
  const vec3 eye = worldPosition - worldDirection * g;
  const vec3 target = eye + worldDirection;
  const mat4 view = mat4::LookAt(eye, target, worldUp);
  const mat4 projection = perspective ? mat4::Perspective(FieldOfView, 1.0f, std::max(g, 0.1f), FarDistance + g)
                                      : mat4::Orthographic(Diameter, Diameter, FarDistance);
  const mat4 viewProjection = view * projection;
  textureMatrix = viewProjection * ClipToTexture();
  clipToWorld = mat4::Inverse(viewProjection);
  frustum = Frustum::ComputeCorners(clipToWorld);
  bounds = Box3::FromCorners8(frustum.corners);
  // From the direction as it came, before it is normalised.
  vec3 right = vec3::Cross(worldDirection, worldUp);
  // The second cross product makes up perpendicular to the direction. Direction (0, -1, 0) with up
  // (0, 0, -1) gives right (1, 0, 0) and leaves up unchanged.
  worldUp = vec3::Cross(right, worldDirection);
  const f32 depth = perspective ? FarDistance + g : FarDistance;
  // Has to come before the direction is normalised, so that the centre uses the same vector length
  // as the eye did.
  const vec3 centre = eye + worldDirection * (depth * 0.5f);
  worldDirection = NormalizedIfLong(worldDirection);
  right = NormalizedIfLong(right);
  worldUp = NormalizedIfLong(worldUp);
  const f32 side = perspective ? 2.0f : Diameter;
  const vec3 rows[3] = {right * side, worldUp * side, worldDirection * depth};
  volumeMatrix = mat4::Identity();
  for (int r = 0; r < 3; ++r) {
    volumeMatrix.m[r][0] = rows[r].x;
    volumeMatrix.m[r][1] = rows[r].y;
    volumeMatrix.m[r][2] = rows[r].z;
  }
  volumeMatrix.m[3][0] = centre.x;
  volumeMatrix.m[3][1] = centre.y;
  volumeMatrix.m[3][2] = centre.z;
  // Recording the stamp and clearing dirty together lets later FrameUpdates skip the rebuild until
  // something changes.
  if (transform != nullptr) changeStamp = transform->GetChangeStamp();
  dirty = false;
  ++rebuilds;
}

bool CoProjectedLight::IsVisible(const SceneFrame& frame) const {
  if (!ShowsAtAll()) return false;
  if (!frame.localLights.projectedLightsOn) return false;
  // Extreme or degenerate projection values can leave the corners infinite or not a number, and
  // those are turned away before the geometric tests.
  if (!bounds.min.IsFinite() || !bounds.max.IsFinite()) return false;
  // Written as a negated less-than so that a distance that is not a number also rejects the light.
  if (!(Box3::DistanceToPoint(bounds, frame.cullingView.position) < kCullDistance)) return false;
  if (!Frustum::TestFrustum(frustum, frame.cullingView.worldFrustum)) return false;
  return !frame.IsBoxOccluded(bounds);
}
