#include "render/scene/lighting_environment.h"

#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"

void TextureBlendGroup::Clear() {
  for (u32 i = 0; i < kCount; ++i) {
    textures[i] = RsRef<Texture>();
    weights[i] = 0;
  }
}

LightingEnvironment::LightingEnvironment() = default;

void LightingEnvironment::SetDefaults() {
  // The ramp and cloud-shadow textures are not the defaults' to change.
  const RsRef<Texture> ramp = RampLightTexture;
  const RsRef<Texture> cloud = CloudShadowTexture;
  const f32 waterHeight = ocean.Height;
  const PostSettings post = Post;
  *this = LightingEnvironment();
  RampLightTexture = ramp;
  CloudShadowTexture = cloud;
  ocean.Height = waterHeight;
  // The post record's defaults leave its textures alone too.
  Post.PostVignetteTexture = post.PostVignetteTexture;
  Post.PostNoiseTexture = post.PostNoiseTexture;
}

void LightingEnvironment::ClearForBlend() {
  SetDefaults();
  valid = false;
  for (TextureBlendGroup* group : {&SunLightGradient, &SkyLightGradient, &EnvironmentMap, &SunTexture}) group->Clear();
  SunLight = LightingLight{vec3(0, 0, 0), 0, 0};
  SunSpecularShadowFactor = 0;
  SkyLight = LightingLight{vec3(0, 0, 0), 0, 0};
  SkySpecularShadowFactor = 0;
  EnvironmentMapColor = vec3(0, 0, 0);
  EnvironmentMapIntensity = 0;
  environmentMapFurther = 0;
  EnvironmentMapShadowFactor = 0;
  AverageEnvironmentColor = vec3(0, 0, 0);
  AverageEnvironmentIntensity = 0;
  AverageLightColor = vec3(0, 0, 0);
  AverageLightIntensity = 0;
  RimLightColor = vec3(0, 0, 0);
  RimLightIntensity = 0;
  RimLightWidth = 0;
  RimLightShadowFactor = 0;
  RampLightColor = vec3(0, 0, 0);
  RampLightDirection = vec3(0, 0, 0);
  LocalLightCelThreshold = vec3(0, 0, 0);
  LocalLightCelIntensity = vec3(0, 0, 0);
  SkyColorZenith = vec3(0, 0, 0);
  SkyIntensityZenith = 0;
  SkyColorHorizon = vec3(0, 0, 0);
  SkyIntensityHorizon = 0;
  SkyBoxFogAmount = 0;
  SkyDitherScale = 0;
  SkyDitherStrength = 0;
  globalLightScale = 0;
  sunAngle = 0;
  clockAngle = 0;
  SunDeclination = 0;
  SunRotation = 0;
  SunColor = vec3(0, 0, 0);
  SunIntensity = 0;
  sunFurther[0] = sunFurther[1] = 0;
  SunScale = 0;
  HorizonFogAngle = 0;
  ShadowMapStrength = 0;
  SoftShadowStrength = 0;
  ShadowColor = vec3(0, 0, 0);
  TerrainAOStrength = 0;
  SSAOSampleWidth = 0;
  SSAOSampleDepth = 0;
  SSAOSampleCutoff = 0;
  SSAOSampleCutoffDepthSlope = 0;
  CloudShadowStrength = vec2(0, 0);
  CloudShadowExtent = vec2(0, 0);
  CloudShadowVelocity = vec4(0, 0, 0, 0);
  Post.ClearForBlend();
}

namespace {

// The sweep about X first, then the declination's tilt about Z, then the
// turn about Y (row vectors: the left factor acts first). So the angle
// stays the sun's height above the horizon whatever the turn, and a
// direction's own turn and height (atan2 of its parts) rebuild it.
mat4 SunMatrixAt(const LightingEnvironment& environment, f32 angle) {
  return (mat4::RotationX(angle) * mat4::RotationZ(environment.SunDeclination)) *
         mat4::RotationY(environment.SunRotation);
}

}  // namespace

mat4 ComputeSunMatrix(const LightingEnvironment& environment) { return SunMatrixAt(environment, environment.sunAngle); }

mat4 ComputeSunVisualsMatrix(const LightingEnvironment& environment) {
  return SunMatrixAt(environment, environment.clockAngle);
}

f32 ShadowLengthFactor(const vec3& shadowDirection) {
  constexpr f32 kScale = 1.75f;
  const f32 y = std::min(shadowDirection.y, -Math::kDivisionGuard);
  const f32 inverse = -1.0f / y;
  return (inverse * std::sqrt(shadowDirection.x * shadowDirection.x + shadowDirection.z * shadowDirection.z) +
          inverse + 1.0f) *
         kScale;
}
