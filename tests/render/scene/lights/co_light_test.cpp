// The light components: their records and attributes, the flicker, how they
// follow their owner, the projected light's geometry and when it is
// rebuilt, and the visibility tests the frame build asks them.
#include "render/environment/co_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/math/quat.h"
#include "core/random/perlin_noise.h"
#include "core/random/random.h"
#include "core/text/string.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "render/scene/scene_frame.h"

namespace {

// Whether the class list holds exactly the parent's attributes and the
// named ones.
bool HoldsAttributes(Array<Attribute*>* list, Array<Attribute*>* parent, const std::vector<const char*>& names) {
  if (list->Count() != parent->Count() + names.size()) return false;
  for (const char* name : names)
    if (FindAttribute(Name::Intern(name), *list) == nullptr) return false;
  return true;
}

// A frame whose camera stands at (0, 0, 50) looking down -z with a 90°
// view out to 1000.
void LookFromAbove(SceneFrame& frame) {
  const vec3 eye(0.0f, 0.0f, 50.0f);
  const mat4 view = mat4::LookAt(eye, vec3(0.0f, 0.0f, 0.0f), vec3(0.0f, 1.0f, 0.0f));
  const mat4 projection = mat4::Perspective(90.0f, 1.0f, 0.1f, 1000.0f);
  frame.cullingView.worldFrustum = Frustum::ComputeCorners(mat4::Inverse(view * projection));
  frame.cullingView.position = eye;
}

void ExpectNearVec(const vec3& a, const vec3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

}  // namespace

TEST(LightComponents, StartWithTheirDefaultsAndTypeRecords) {
  CoPointLight point;
  EXPECT_EQ(point.Position, vec3(0, 0, 0));
  EXPECT_EQ(point.Color, vec3(1, 1, 1));
  EXPECT_EQ(point.tint, vec3(1, 1, 1));
  EXPECT_EQ(point.Brightness, 1.0f);
  EXPECT_EQ(point.FlickerRate, 0.0f);
  EXPECT_EQ(point.FlickerScale, 0.0f);
  EXPECT_EQ(point.ShadowAttenuation, 1.0f);
  EXPECT_EQ(point.SpecularIntensity, 0.0f);
  EXPECT_FALSE(point.AllowSubtractiveBlend);
  EXPECT_FALSE(point.AffectStaticOnly);
  EXPECT_EQ(point.InnerColor, vec3(1, 1, 1));
  EXPECT_EQ(point.InnerBrightness, 1.0f);
  EXPECT_EQ(point.InnerRadius, 0.0f);
  EXPECT_EQ(point.Radius, 1.0f);
  EXPECT_EQ(point.worldType, 4);
  EXPECT_TRUE(point.enabled);
  EXPECT_EQ(point.intensityScale, 1.0f);

  CoProjectedLight projected;
  EXPECT_EQ(projected.ProjectionVector, vec3(0, -1, 0));
  EXPECT_EQ(projected.UpVector, vec3(0, 0, -1));
  EXPECT_EQ(projected.Diameter, 1.0f);
  EXPECT_EQ(projected.FarDistance, 1000.0f);
  EXPECT_EQ(projected.NearDistance, 1000.0f);
  EXPECT_EQ(projected.FadeInDistance, 1.0f);
  EXPECT_EQ(projected.FieldOfView, 0.0f);
  EXPECT_FALSE(projected.Texture.IsValid());
  EXPECT_EQ(projected.shader, nullptr);
  EXPECT_TRUE(projected.dirty);
  EXPECT_EQ(projected.worldUp, vec3(0, 0, -1));
  EXPECT_EQ(projected.worldDirection, vec3(0, -1, 0));

  EXPECT_EQ(CoLight::GetStaticType()->Parent, Component::GetStaticType());
  EXPECT_EQ(CoLight::GetStaticType()->Factory, nullptr);
  EXPECT_EQ(CoPointLight::GetStaticType()->Parent, CoLight::GetStaticType());
  EXPECT_NE(CoPointLight::GetStaticType()->Factory, nullptr);
  EXPECT_EQ(CoProjectedLight::GetStaticType()->Parent, CoLight::GetStaticType());
  RTTIObject* made = CoProjectedLight::GetStaticType()->CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(static_cast<CoProjectedLight*>(made)->dirty);
  delete made;

  EXPECT_TRUE(HoldsAttributes(CoLight::GetAttributes(), Component::GetAttributes(),
                              {"Position", "Color", "Brightness", "FlickerRate", "FlickerScale", "AllowSubtractiveBlend",
                               "AffectStaticOnly", "ShadowAttenuation", "SpecularIntensity"}));
  EXPECT_TRUE(HoldsAttributes(CoPointLight::GetAttributes(), CoLight::GetAttributes(),
                              {"InnerColor", "InnerBrightness", "Radius", "InnerRadius", "OuterRadius"}));
  EXPECT_TRUE(HoldsAttributes(CoProjectedLight::GetAttributes(), CoLight::GetAttributes(),
                              {"ShaderName", "Texture", "ProjectionVector", "UpVector", "Diameter", "FarDistance",
                               "NearDistance", "FieldOfView", "FadeInDistance"}));
}

TEST(LightComponents, AttributesReachTheirFieldsAndGeometrySettersAskForARebuild) {
  CoPointLight point;
  Array<Attribute*>& pointList = *CoPointLight::GetAttributes();
  auto* outer = static_cast<TypedAttribute<f32>*>(FindAttribute(Name::Intern("OuterRadius"), pointList));
  auto* radius = static_cast<TypedAttribute<f32>*>(FindAttribute(Name::Intern("Radius"), pointList));
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(radius, nullptr);
  outer->SetValue(point.AttributeBase(), 7.0f);
  EXPECT_EQ(point.Radius, 7.0f);
  radius->SetValue(point.AttributeBase(), 3.0f);
  EXPECT_EQ(outer->GetValue(point.AttributeBase()), 3.0f);

  // Which writes mark the projected light for a rebuild.
  struct Case {
    const char* attribute;
    bool rebuilds;
  };
  const Case cases[] = {{"Diameter", true},     {"FarDistance", true}, {"NearDistance", true},
                        {"FieldOfView", true},  {"FadeInDistance", false}};
  Array<Attribute*>& list = *CoProjectedLight::GetAttributes();
  for (const Case& c : cases) {
    CoProjectedLight light;
    light.FrameUpdate(0.0f);
    ASSERT_FALSE(light.dirty);
    auto* attribute = static_cast<TypedAttribute<f32>*>(FindAttribute(Name::Intern(c.attribute), list));
    ASSERT_NE(attribute, nullptr) << c.attribute;
    attribute->SetValue(light.AttributeBase(), 5.0f);
    EXPECT_EQ(attribute->GetValue(light.AttributeBase()), 5.0f) << c.attribute;
    EXPECT_EQ(light.dirty, c.rebuilds) << c.attribute;
  }
  CoProjectedLight light;
  light.FrameUpdate(0.0f);
  light.SetUpVector(vec3(1, 0, 0));
  EXPECT_TRUE(light.dirty);
  light.FrameUpdate(0.0f);
  light.SetProjectionVector(vec3(0, 0, 1));
  EXPECT_TRUE(light.dirty);

  // The shader by name: interned when named, cleared by an empty name.
  light.SetShaderName(String("RenderDeferredProjectedLight"));
  ASSERT_NE(light.shader, nullptr);
  EXPECT_STREQ(light.GetShaderName().CStr(), "RenderDeferredProjectedLight");
  light.SetShaderName(String(""));
  EXPECT_EQ(light.shader, nullptr);
  EXPECT_STREQ(light.GetShaderName().CStr(), "");
}

TEST(LightComponents, FlickerFollowsTheSharedNoiseFromEachLightsOwnPhase) {
  Entity entity;
  LightParams params;
  params.FlickerRate = 2.0f;
  params.FlickerScale = 0.5f;
  CoPointLight a(PointLightParams(), params), b(PointLightParams(), params);
  entity.AddComponent(&a);
  entity.AddComponent(&b);
  EXPECT_NE(a.flickerPhase, b.flickerPhase);
  EXPECT_GE(a.flickerPhase, 0.0f);
  EXPECT_LT(a.flickerPhase, 1.0f);
  a.enabled = false;  // a switched-off light still flickers on
  a.FrameUpdate(0.25f);
  b.FrameUpdate(0.25f);
  EXPECT_FLOAT_EQ(a.flickerTime, 0.5f);
  EXPECT_EQ(a.flickerValue, GlobalPerlinNoise(1).Noise1(a.flickerPhase + 0.5f) * 0.5f);
  EXPECT_NE(a.flickerValue, b.flickerValue);
  EXPECT_EQ(GlobalPerlinNoise(1).GetStartValue(), 12345);

  // No rate: no flicker whatever the scale, and the time stands.
  a.FlickerRate = 0.0f;
  a.FrameUpdate(1.0f);
  EXPECT_EQ(a.flickerValue, 0.0f);
  EXPECT_FLOAT_EQ(a.flickerTime, 0.5f);
  entity.RemoveComponent(&a);
  entity.RemoveComponent(&b);
}

TEST(LightComponents, ALightFollowsItsOwnersChainWithoutRefreshingItsCache) {
  // The lamp's post stands on a cart at (10, 0, 0); the post is moved after
  // the cart last refreshed, so its cache is dirty. The light reads where
  // it is now but leaves the transforms as the simulation left them.
  Entity cart, post;
  CoTransform cartTransform, postTransform;
  cart.AddComponent(&cartTransform);
  post.AddComponent(&postTransform);
  cartTransform.SetWorldTransform(vec3(10, 0, 0), quat::FromEulerDegrees(Euler(0.0f, 90.0f, 0.0f)));
  postTransform.SetParent(&cartTransform);
  postTransform.SetLocalPosition(vec3(0, 0, -2));
  CoPointLight light;
  light.Position = vec3(0, 3, 0);
  post.AddComponent(&light);
  ASSERT_EQ(light.transform, &postTransform);
  ASSERT_TRUE(postTransform.IsDirty());
  const u64 stamp = postTransform.GetChangeStamp();
  light.FrameUpdate(0.0f);
  EXPECT_TRUE(postTransform.IsDirty());
  EXPECT_EQ(postTransform.GetChangeStamp(), stamp);
  ExpectNearVec(light.worldPosition, postTransform.GetWorldPosition() + vec3(0, 3, 0), "chain");
  EXPECT_EQ(light.volumeMatrix.m[0][0], 2.0f);
  EXPECT_EQ(light.volumeMatrix.m[3][1], light.worldPosition.y);

  // The transform leaving the entity is forgotten: the light stands at its
  // own position.
  post.RemoveComponent(&postTransform);
  EXPECT_EQ(light.transform, nullptr);
  light.FrameUpdate(0.0f);
  EXPECT_EQ(light.worldPosition, vec3(0, 3, 0));
  post.RemoveComponent(&light);
  cart.RemoveComponent(&cartTransform);
}

TEST(LightComponents, APointLightIsVisibleOnlyWhenLitInViewAndNumeric) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  struct Case {
    const char* what;
    vec3 position;
    f32 radius, brightness, scale;
    bool subtractive, enabled, frameFlag, visible;
  };
  const Case cases[] = {
      {"in view", {0, 0, 0}, 1, 1, 1, false, true, true, true},
      {"negative without subtraction", {0, 0, 0}, 1, -1, 1, false, true, true, true},
      {"negative subtracting", {0, 0, 0}, 1, -1, 1, true, true, true, true},
      {"switched off", {0, 0, 0}, 1, 1, 1, false, false, true, false},
      {"faded to nothing", {0, 0, 0}, 1, 1, 0, false, true, true, false},
      {"no brightness", {0, 0, 0}, 1, 0, 1, false, true, true, false},
      {"frame draws no point lights", {0, 0, 0}, 1, 1, 1, false, true, false, false},
      {"behind the camera", {0, 0, 80}, 1, 1, 1, false, true, true, false},
      {"reaching into view from behind", {0, 0, 52}, 3, 1, 1, false, true, true, true},
      {"position not a number", {nan, 0, 0}, 1, 1, 1, false, true, true, false},
      {"infinite radius", {0, 0, 0}, inf, 1, 1, false, true, true, false},
      {"infinite brightness", {0, 0, 0}, 1, inf, 1, false, true, true, false},
      {"scale not a number", {0, 0, 0}, 1, 1, nan, false, true, true, false},
  };
  for (const Case& c : cases) {
    SceneFrame frame;
    LookFromAbove(frame);
    frame.localLights.pointLightsOn = c.frameFlag;
    LightParams params;
    params.Position = c.position;
    params.Brightness = c.brightness;
    params.AllowSubtractiveBlend = c.subtractive;
    PointLightParams point;
    point.Radius = c.radius;
    CoPointLight light(point, params);
    light.intensityScale = c.scale;
    light.enabled = c.enabled;
    light.FrameUpdate(0.0f);
    EXPECT_EQ(light.IsVisible(frame), c.visible) << c.what;
  }
  // The flicker cancelling the brightness culls the light for that frame.
  SceneFrame frame;
  LookFromAbove(frame);
  CoPointLight light;
  light.FrameUpdate(0.0f);
  light.Brightness = -0.25f;
  light.flickerValue = 0.25f;
  EXPECT_FALSE(light.IsVisible(frame));
}

TEST(ProjectedLight, ConeAndBoxGeometryFollowTheProjection) {
  // A cone of 90° and diameter 2: its apex lies 1 behind the light, near 1,
  // far FarDistance + 1.
  CoProjectedLight cone;
  cone.Position = vec3(0, 10, 0);
  cone.FieldOfView = 90.0f;
  cone.Diameter = 2.0f;
  cone.FarDistance = 20.0f;
  cone.FrameUpdate(0.0f);
  EXPECT_FALSE(cone.dirty);
  ExpectNearVec(cone.worldDirection, {0, -1, 0}, "cone direction");
  ExpectNearVec(cone.worldUp, {0, 0, -1}, "cone up");
  // The near face 2 wide at the light (y 10), the far face at y = 10 - 20.
  EXPECT_NEAR(cone.bounds.max.y, 10.0f, 1e-3f);
  EXPECT_NEAR(cone.bounds.min.y, -10.0f, 1e-2f);
  EXPECT_NEAR(cone.bounds.max.x, 21.0f, 1e-2f);
  // The volume: sides 2, depth 21, centred half way from the apex.
  EXPECT_NEAR(cone.volumeMatrix.Row3(2).Length(), 21.0f, 1e-4f);
  EXPECT_NEAR(cone.volumeMatrix.Row3(0).Length(), 2.0f, 1e-4f);
  ExpectNearVec(cone.volumeMatrix.Row3(3), {0, 11.0f - 10.5f, 0}, "cone centre");
  // The light's own position maps to the middle of its picture.
  const vec4 middle = mat4::TransformPoint(cone.textureMatrix, vec3(0, 5, 0));
  EXPECT_NEAR(middle.x / middle.w, 0.5f, 1e-4f);
  EXPECT_NEAR(middle.y / middle.w, 0.5f, 1e-4f);

  // No field of view: a box Diameter × Diameter × FarDistance in front of
  // the light, the eye at the light.
  CoProjectedLight box;
  box.Position = vec3(5, 10, 0);
  box.Diameter = 4.0f;
  box.FarDistance = 8.0f;
  box.FrameUpdate(0.0f);
  ExpectNearVec(box.bounds.min, {3, 2, -2}, "box min");
  ExpectNearVec(box.bounds.max, {7, 10, 2}, "box max");
  ExpectNearVec(box.volumeMatrix.Row3(3), {5, 6, 0}, "box centre");
  EXPECT_NEAR(box.volumeMatrix.Row3(0).Length(), 4.0f, 1e-4f);
  EXPECT_NEAR(box.volumeMatrix.Row3(2).Length(), 8.0f, 1e-4f);
  // The image's top left (its up is -z, its right +x) at the texture's
  // origin.
  const vec4 corner = mat4::TransformPoint(box.textureMatrix, vec3(3, 6, -2));
  EXPECT_NEAR(corner.x, 0.0f, 1e-4f);
  EXPECT_NEAR(corner.y, 0.0f, 1e-4f);

  // A tiny field of view puts the apex far back, the near plane held at
  // 0.1 at least; a degenerate projection still yields finite bounds.
  CoProjectedLight narrow;
  narrow.FieldOfView = 1e-4f;
  narrow.FrameUpdate(0.0f);
  EXPECT_TRUE(narrow.bounds.min.IsFinite());
  CoProjectedLight flat;
  flat.ProjectionVector = vec3(0, 0, 0);
  flat.Diameter = 0.0f;
  flat.FrameUpdate(0.0f);
  EXPECT_FALSE(flat.dirty);
}

TEST(ProjectedLight, RebuildsOnlyWhenItsValuesOrItsTransformChainMove) {
  Entity cart, lamp;
  CoTransform cartTransform, lampTransform;
  cart.AddComponent(&cartTransform);
  lamp.AddComponent(&lampTransform);
  lampTransform.SetParent(&cartTransform);
  CoProjectedLight light;
  lamp.AddComponent(&light);
  light.FrameUpdate(0.0f);
  const u32 first = light.rebuilds;
  EXPECT_EQ(first, 1u);
  struct Step {
    const char* what;
    void (*change)(CoTransform& cart, CoProjectedLight& light);
    bool rebuilds;
  };
  const Step steps[] = {
      {"nothing", [](CoTransform&, CoProjectedLight&) {}, false},
      {"fade-in distance", [](CoTransform&, CoProjectedLight& l) { l.FadeInDistance = 4.0f; }, false},
      {"texture", [](CoTransform&, CoProjectedLight& l) { l.Texture = RsRef<Texture>::FromRow(2); }, false},
      {"the parent moved", [](CoTransform& c, CoProjectedLight&) { c.SetLocalPosition(vec3(0, 0, 5)); }, true},
      {"diameter", [](CoTransform&, CoProjectedLight& l) { l.SetDiameter(3.0f); }, true},
  };
  for (const Step& step : steps) {
    const u32 before = light.rebuilds;
    step.change(cartTransform, light);
    light.FrameUpdate(0.0f);
    EXPECT_EQ(light.rebuilds != before, step.rebuilds) << step.what;
  }
  EXPECT_NEAR(light.bounds.max.z, 5.0f + 1.5f, 1e-3f);
  // The transform leaving marks the light for a rebuild.
  lamp.RemoveComponent(&lampTransform);
  EXPECT_TRUE(light.dirty);
  lamp.RemoveComponent(&light);
  cart.RemoveComponent(&cartTransform);
}

TEST(ProjectedLight, IsCulledByDistanceViewAndHiding) {
  struct Case {
    const char* what;
    f32 distance;  // from the camera to the light's bounds, along +x
    bool visible;
  };
  for (const Case& c : {Case{"near", 10.0f, true}, Case{"219 away", 219.0f, true}, Case{"220 away", 220.0f, false}}) {
    SceneFrame frame;
    // A wide view straight along +x from the origin.
    const mat4 view = mat4::LookAt(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0));
    frame.cullingView.worldFrustum =
        Frustum::ComputeCorners(mat4::Inverse(view * mat4::Perspective(90.0f, 1.0f, 0.1f, 1000.0f)));
    frame.cullingView.position = vec3(0, 0, 0);
    // A box 2 wide and 4 deep (x from d to d + 4).
    CoProjectedLight light;
    light.Position = vec3(c.distance, 0, 0);
    light.ProjectionVector = vec3(1, 0, 0);
    light.UpVector = vec3(0, 1, 0);
    light.Diameter = 2.0f;
    light.FarDistance = 4.0f;
    light.FrameUpdate(0.0f);
    EXPECT_NEAR(light.bounds.min.x, c.distance, 1e-3f) << c.what;
    EXPECT_EQ(light.IsVisible(frame), c.visible) << c.what;
  }

  // Hiding switches a projected light off and back on; a point light
  // ignores both messages.
  CoProjectedLight projected;
  CoPointLight point;
  HideMessage hide;
  UnhideMessage unhide;
  projected.HandleMessage(&hide);
  point.HandleMessage(&hide);
  EXPECT_FALSE(projected.enabled);
  EXPECT_TRUE(point.enabled);
  projected.FrameUpdate(0.5f);  // still updated while hidden
  projected.HandleMessage(&unhide);
  EXPECT_TRUE(projected.enabled);
}
