// ParticleSystemData::ApplyShaderParams: what a particle system hands the
// particle shaders before its draw. Textures are taken only when resident
// (a frame never waits for one); the render context supplies the fallback
// textures and the scene's environment, fog and light values.
#include <cmath>

#include "render/device/materials/material.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/environment/particle_system_data.h"
#include "resource/handles/rs_handle.h"

namespace {

// Where the ocean-height value goes when a system does not scale it.
constexpr f32 kNoOceanHeight = 2000000.0f;
constexpr f32 kOceanHeightOffset = 10.0f;
// Scales below this, zero and negative ones included, count as not scaling the ocean height.
constexpr f32 kOceanScaleThreshold = 0.00001f;

// An invalid reference and a texture still loading both give null, so callers need a single
// fallback for either case.
const Texture* ResidentTexture(RsRef<Texture> reference) {
  return reference.IsValid() ? reference.GetIfLoaded() : nullptr;
}

// The context takes a pointer to the components, so this and its two siblings gather loose values
// into a local array that lives for the call.
void SetVec2(RenderContext& context, u32 index, f32 x, f32 y) {
  const f32 value[2] = {x, y};
  context.SetShaderVec2(GetShaderVar(index), value);
}

void SetVec3(RenderContext& context, u32 index, f32 x, f32 y, f32 z) {
  const f32 value[3] = {x, y, z};
  context.SetShaderVec3(GetShaderVar(index), value);
}

void SetVec4(RenderContext& context, u32 index, f32 x, f32 y, f32 z, f32 w) {
  const f32 value[4] = {x, y, z, w};
  context.SetShaderVec4(GetShaderVar(index), value);
}

// Expects colour to be the texture really bound, fallback included, because the frame count comes
// from its size.
void ApplyTechniqueValues(const ParticleTechniqueProperties& t, RenderContext& context, f32 time,
                          const Texture* colour, const vec3& viewer) {
  using namespace ShaderVars;
  context.SetShaderBool(GetShaderVar(kSV_g_bEdgeAlpha), t.EdgeAlpha);
  if (t.BottomPivot)
    SetVec2(context, kSV_g_vPivotCenter, -0.5f, 0.0f);
  else
    SetVec2(context, kSV_g_vPivotCenter, -0.5f, -0.5f);
  context.SetShaderIntMirrored(GetShaderVar(kSV_g_eAnimationType), s32(t.AnimationType));
  if (t.AnimationType != ANIMATION_None) {
    // The albedo holds F square frames side by side. A texture of height 0
    // (or none at all) counts as one frame rather than dividing by zero.
    u32 frames = 1;
    // Integer division: a 512 by 128 texture gives 4 frames, sent below as 4 and 0.25.
    if (colour != nullptr && colour->height != 0) frames = u32(colour->width) / u32(colour->height);
    // A texture narrower than it is high, such as 64 by 128, divides to 0; without this the
    // reciprocal below would divide by zero.
    if (frames == 0) frames = 1;
    SetVec2(context, kSV_g_ParticleAnimFrames, f32(frames), 1.0f / f32(frames));
    context.SetShaderFloat(GetShaderVar(kSV_g_fParticleTimeScale), t.AnimTimeScale);
    context.SetShaderFloat(GetShaderVar(kSV_g_fAnimAlphaRampWidth), 1.0f / t.AnimAlphaRampWidth);
  }
  context.SetShaderIntMirrored(GetShaderVar(kSV_g_eBillboardOrientation), s32(t.BillboardOrientation));
  // This and the lighting normal go out as floats, so RIBBONORIENTATION_View is sent as 1.0, while
  // the other enums go out as integers.
  context.SetShaderFloat(GetShaderVar(kSV_g_eRibbonOrientation), f32(s32(t.RibbonOrientation)));
  context.SetShaderFloat(GetShaderVar(kSV_g_eLightingNormal), f32(s32(t.LightingNormal)));
  context.SetShaderIntMirrored(GetShaderVar(kSV_g_eLightingModel), s32(t.LightingModel));
  // With LIGHTINGMODEL_None no light colour is sent, so those variables keep whatever they held
  // before.
  if (t.LightingModel != LIGHTINGMODEL_None) {
    const MaterialLighting& light = context.lighting;
    // Local copies, because the mix below scales them and the context's lighting must stay as it
    // is for later draws.
    f32 sun[3], sky[3];
    for (u32 i = 0; i < 3; ++i) {
      sun[i] = light.sunDiffuse[i] * light.lightScales[0];
      sky[i] = light.skyColor[i] * light.lightScales[8];
    }
    // x weighs sun and sky, y the top-down colour: with (0.25, 0.75) a sun value of 2 becomes 0.5
    // and a top-down value of 1 becomes 0.75.
    if (t.LightingModel == LIGHTINGMODEL_TopDownMix) {
      const f32 topDown = t.TopDownMixLighting.y;
      SetVec3(context, kSV_g_vTopDownMixLightColor, light.topDownColor[0] * topDown, light.topDownColor[1] * topDown,
              light.topDownColor[2] * topDown);
      for (u32 i = 0; i < 3; ++i) {
        sun[i] *= t.TopDownMixLighting.x;
        sky[i] *= t.TopDownMixLighting.x;
      }
    } else {
      // Black is sent explicitly, or the colour from an earlier TopDownMix system would still be
      // set.
      SetVec3(context, kSV_g_vTopDownMixLightColor, 0.0f, 0.0f, 0.0f);
    }
    context.SetShaderVec3(GetShaderVar(kSV_g_vParticleSkyLightDiffuseColor), sky);
    context.SetShaderVec3(GetShaderVar(kSV_g_vParticleSunLightDiffuseColor), sun);
  }
  context.SetShaderIntMirrored(GetShaderVar(kSV_g_eUVDisplacementType), s32(t.UVDisplacementType));
  SetVec2(context, kSV_g_vUVDisplacementMag, t.UVDisplacementMag.x, t.UVDisplacementMag.y);
  const vec2& tile = t.UVDisplacementTileRate;
  const vec2& scroll = t.UVDisplacementScrollRate;
  // The scroll is multiplied by the tile rate so that it is measured in the tiled coordinates:
  // scroll 0.5 at time 3 with tile 2 gives an offset of 3.
  SetVec4(context, kSV_g_vUVDisplacementParams, tile.x, tile.y, scroll.x * time * tile.x, scroll.y * time * tile.y);
  SetVec3(context, kSV_g_vDiffuseColor, t.DiffuseColor.x, t.DiffuseColor.y, t.DiffuseColor.z);
  context.SetShaderVec3Mirrored(GetShaderVar(kSV_g_vSpecularColor),
                                &t.SpecularColor.x);
  SetVec3(context, kSV_g_vBufferStrengths, t.SceneImageStrength, t.LightBloomStrength, t.InkBloomStrength);
  context.SetShaderVec4(GetShaderVar(kSV_g_vUserVec), t.UserVec.Data());
  // With the viewer at height 30 and UserVec.w at 0.5 this gives (30 - 10) * 0.5 = 10. A w of 0
  // gives kNoOceanHeight instead.
  const f32 oceanHeight =
      t.UserVec.w >= kOceanScaleThreshold ? (viewer.y - kOceanHeightOffset) * t.UserVec.w : kNoOceanHeight;
  context.SetShaderFloat(GetShaderVar(kSV_g_fParticleCamScaledOceanHeight), oceanHeight);
}

}  // namespace

// Changes nothing in the particle system; the effect is all on the context. The result is false
// just when neither the albedo nor the white fallback is there, and the other values have been set
// by then all the same.
bool ParticleSystemData::ApplyShaderParams(RenderContext& context, f32 time, const vec3& viewer) const {
  const ParticleTechniqueProperties& t = TechniqueProperties;

  const Texture* colour = ResidentTexture(Albedo);
  if (colour == nullptr) colour = context.DefaultTexture(kDEFTEX_White);
  // Billboards and ribbons sample through different variables, so the same texture is bound to
  // both.
  context.SetShaderTexture(GetShaderVar(kSV_g_samParticleAlbedo), colour);
  context.SetShaderTexture(GetShaderVar(kSV_g_samRibbonAlbedo), colour);

  const Texture* normal = ResidentTexture(Normal);
  if (normal == nullptr) normal = context.DefaultTexture(kDEFTEX_Normal);
  context.SetShaderTexture(GetShaderVar(kSV_g_samNormal1), normal);

  ApplyTechniqueValues(t, context, time, colour, viewer);

  // Map and tint change together: a resident Sparkle texture takes environmentTint, the default
  // map its own tint.
  if (const Texture* sparkle = ResidentTexture(Sparkle)) {
    context.SetShaderTexture(GetShaderVar(kSV_g_samEnvironmentCubemap), sparkle);
    context.SetShaderVec3Mirrored(GetShaderVar(kSV_g_vEnvironmentMapColor), context.lighting.environmentTint);
  } else {
    context.SetShaderTexture(GetShaderVar(kSV_g_samEnvironmentCubemap), context.defaultEnvironmentMap);
    context.SetShaderVec3Mirrored(GetShaderVar(kSV_g_vEnvironmentMapColor), context.lighting.defaultEnvironmentTint);
  }

  context.SetShaderFloat(GetShaderVar(kSV_g_fParticleFogAmt), FogAmount);

  // Just these two orientations send an extra value; for the others both variables stay as they
  // were.
  if (t.BillboardOrientation == ShaderVars::BILLBOARDORIENTATION_ProportionalVelocity)
    SetVec2(context, kSV_g_vProportionalVelocity, ProportionalVelocity.x, ProportionalVelocity.y);
  else if (t.BillboardOrientation == ShaderVars::BILLBOARDORIENTATION_FreeRotate)
    context.SetShaderFloat(GetShaderVar(kSV_g_fParticle3DRotation), ThreeDRotation);

  // Softness applies to non-opaque particles alone. The flag is sent in both branches so that a
  // soft system drawn earlier does not leave it on.
  if (!t.Opaque && t.SoftParticle) {
    context.SetShaderFloat(GetShaderVar(kSV_g_fParticleSoftness), SoftParticleScale);
    context.SetShaderBool(GetShaderVar(kSV_g_bSoftParticle), true);
  } else {
    context.SetShaderBool(GetShaderVar(kSV_g_bSoftParticle), false);
  }

  context.SetShaderFloat(GetShaderVar(kSV_g_fCameraOffset), CameraOffset);
  context.SetTechnique(GetShaderName());

  // Fog would brighten additive and darken subtractive particles.
  if (s32(t.BlendMode) == kBLEND_Additive || s32(t.BlendMode) == kBLEND_Subtractive)
    SetVec3(context, kSV_g_vFogColor, 0.0f, 0.0f, 0.0f);
  else
    context.SetShaderVec3(GetShaderVar(kSV_g_vFogColor), context.lighting.fogColor);

  return colour != nullptr;
}
