// Binding a material: its values, folded with an instance's modifiers and
// the context's lighting, become the shader variables of the next draws.
#include "render/device/materials/material.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "resource/handles/rs_handle.h"

namespace {

// The row's texture once it holds real contents; null for no handle, an
// empty row or a placeholder.
const Texture* LoadedTexture(const RsRef<Texture>& handle) {
  // An empty slot and a texture without real contents both come back as null, so BindParameters
  // can choose a fallback with a single null test.
  if (!handle.IsValid()) return nullptr;
  const Texture* texture = handle.GetIfLoaded();
  return texture != nullptr && !texture->IsPlaceholder() ? texture : nullptr;
}

// A diffuse texture named but not loaded yet: the draw waits a frame.
bool DiffuseStillLoading(const RsRef<Texture>& diffuse) {
  // The validity test separates an empty slot from a pending one. An empty diffuse slot gives
  // false, so the material draws with the white fallback instead of waiting for a texture nobody
  // named.
  return diffuse.IsValid() && LoadedTexture(diffuse) == nullptr;
}

const ShaderVar& Var(u32 index) { return GetShaderVar(index); }

// Whether the pass being drawn takes the albedo's alpha as the surface's
// cover: the blended pass, whose material bits always hold the alpha bit
// (0x008), and a draw outside any pass (every bit). The opaque pass draws
// opaque materials (0x002 alone) opaque, whatever their texture's alpha
// holds, so they keep the opaque permutations.
bool PassTakesTextureAlpha(u32 passMask) { return (passMask & 0x008u) != 0; }

}  // namespace

// The order of the steps matters. Strengths are faded first, then folded with the modifier, then
// cut or floored for missing maps, and only then packed into shader variables. A modifier
// therefore cannot bring back a layer whose texture is absent on the mesh shader. All folding
// happens in locals, so the material's own values stay as they were for the next instance.
bool Material::BindParameters(const MaterialModifiers* modifier, RenderContext& context, f32 fade) const {
  // 1. Only the LOD-fading shader fades.
  const f32 x = (flags & kMTRL_LodFade) != 0 ? fade : 1.0f;
  const bool renderMesh = (flags & kMTRL_RenderMesh) != 0;

  // 2. Scales.
  f32 norm1 = normal1Scale * x;
  f32 norm2 = normal2Scale * x;
  // Detail fades only with the RenderMesh flag, unlike the two normal scales, which take x under
  // any shader.
  f32 det = detailScale * (renderMesh ? x : 1.0f);
  // The mask constants here and below are slot bits, 1 << kMTEX_: 0x200 is the environment map,
  // 0x004 translucence, 0x080 and 0x100 the two layers. A strength whose slot bit is set keeps its
  // full value and the others fade. With x = 0.25 and an intensity of 2, the result is 2 with the
  // bit and 0.5 without it.
  const f32 env = environmentMapIntensity * ((textureSlotMask & 0x200) != 0 ? 1.0f : x);
  const f32 specularScale = specularIntensity * ((flags & kMTRL_Glossy) != 0 ? 1.0f : x);
  const f32 tr = translucenceIntensity * ((textureSlotMask & 0x004) != 0 ? 1.0f : x);
  f32 l1 = layer1Strength * ((textureSlotMask & 0x080) != 0 ? 1.0f : x);
  f32 l2 = layer2Strength * ((textureSlotMask & 0x100) != 0 ? 1.0f : x);

  // 3. Modifiers.
  f32 alpha = transparency;
  f32 glow = incandescence;
  f32 diffuse[3] = {diffuseColor.x, diffuseColor.y, diffuseColor.z};
  f32 specular[3] = {specularColor.x * specularScale, specularColor.y * specularScale, specularColor.z * specularScale};
  f32 custom1[4] = {customVector1.x, customVector1.y, customVector1.z, customVector1.w};
  f32 custom2[4] = {customVector2.x, customVector2.y, customVector2.z, customVector2.w};
  // Transparency, colours and layer strengths multiply, while incandescence and the custom vectors
  // add. A modifier that changes nothing thus holds ones in the first group and zeros in the
  // second. For example, transparency 0.5 under a modifier of 0.5 gives 0.25.
  if (modifier != nullptr) {
    alpha = modifier->transparency * transparency;
    glow = modifier->incandescence + incandescence;
    for (u32 i = 0; i < 3; ++i) {
      diffuse[i] *= modifier->diffuse[i];
      specular[i] *= modifier->specular[i];
    }
    for (u32 i = 0; i < 4; ++i) {
      custom1[i] += modifier->customVector1[i];
      custom2[i] += modifier->customVector2[i];
    }
    l1 *= modifier->layer1;
    l2 *= modifier->layer2;
  }

  // 4. Textures; nothing is bound while the diffuse one loads.
  if (DiffuseStillLoading(textures[kMTEX_Diffuse])) return false;
  // Keep every write to the context below the return above, or a waiting draw would leave
  // variables half changed. Only the diffuse slot holds up the draw; the other maps may still be
  // loading and come back null, which selects their fallback for now.
  const Texture* albedo = LoadedTexture(textures[kMTEX_Diffuse]);
  const Texture* gloss = LoadedTexture(textures[kMTEX_Gloss]);
  const bool translucent = (flags & kMTRL_Translucent) != 0;
  // Both kinds of glow share one sampler, so a material flagged translucent never binds its
  // incandescence texture here.
  const Texture* glowMap = LoadedTexture(textures[translucent ? kMTEX_Translucence : kMTEX_Incandescence]);
  const Texture* normal1 = LoadedTexture(textures[kMTEX_Normal1]);
  const Texture* normal2 = LoadedTexture(textures[kMTEX_Normal2]);
  const Texture* detail = LoadedTexture(textures[kMTEX_Detail]);
  const Texture* layer1 = LoadedTexture(textures[kMTEX_Layer1]);
  const Texture* layer2 = LoadedTexture(textures[kMTEX_Layer2]);

  // 5. The mesh shader drops the strengths of maps it does not have.
  const Texture* flat = context.DefaultTexture(kDEFTEX_Normal);
  // A normal slot that names the default normal texture counts as having no map, just like an
  // empty one.
  if (renderMesh) {
    if (normal1 == nullptr || normal1 == flat) norm1 = 0;
    if (normal2 == nullptr || normal2 == flat) norm2 = 0;
    if (detail == nullptr) det = 0;
    if (layer1 == nullptr) l1 = 0;
    if (layer2 == nullptr) l2 = 0;
    // With the layer-alpha flag set, the strength stays just above zero even when the layer
    // texture is missing or the modifier is 0: l1 = 0 becomes 0.001.
    const f32 floor1 = (flags & kMTRL_Normal1UseLayerAlpha) != 0 ? 0.001f : 0.0f;
    const f32 floor2 = (flags & kMTRL_Normal2UseLayerAlpha) != 0 ? 0.001f : 0.0f;
    // Written as a negated comparison so that a NaN strength also ends at the floor, as negative
    // ones do.
    if (!(l1 > floor1)) l1 = floor1;
    if (!(l2 > floor2)) l2 = floor2;
  }

  // 6. Samplers, with the context's fallbacks.
  const Texture* white = context.DefaultTexture(kDEFTEX_White);
  const Texture* grey = context.DefaultTexture(kDEFTEX_Gray);
  context.SetShaderTexture(Var(kSV_g_samAlbedo), albedo != nullptr ? albedo : white);
  context.SetShaderTexture(Var(kSV_g_samGloss), gloss != nullptr ? gloss : white);
  // The fallback follows the same flag as the slot choice above; change the two together.
  const Texture* glowFallback = context.DefaultTexture(translucent ? kDEFTEX_Black : kDEFTEX_White);
  context.SetShaderTexture(Var(kSV_g_samGlow), glowMap != nullptr ? glowMap : glowFallback);
  context.SetShaderTexture(Var(kSV_g_samNormal1), normal1 != nullptr ? normal1 : flat);
  context.SetShaderTexture(Var(kSV_g_samNormal2), normal2 != nullptr ? normal2 : flat);
  context.SetShaderTexture(Var(kSV_g_samDetail), detail != nullptr ? detail : grey);
  context.SetShaderTexture(Var(kSV_g_samLayer1), layer1 != nullptr ? layer1 : grey);
  context.SetShaderTexture(Var(kSV_g_samLayer2), layer2 != nullptr ? layer2 : grey);

  // 7. Tilings, scales, second UV sets and colours.
  const f32 tilingVertex[4] = {diffuseTiling, glossTiling, normal1Tiling, normal2Tiling};
  context.SetShaderVec4(Var(kSV_g_vMapTilingVertex), tilingVertex);
  f32 tilingPixel[3] = {layer1Tiling, layer2Tiling, detailTiling};
  // For the mesh shader these tilings become relative to the diffuse tiling, which must not be
  // zero. A layer tiling of 6 over a diffuse tiling of 2 is sent as 3.
  if (renderMesh)
    for (f32& tiling : tilingPixel) tiling /= diffuseTiling;
  context.SetShaderVec3(Var(kSV_g_vMapTilingPixel), tilingPixel);
  const f32 scales[3] = {norm1, norm2, det};
  context.SetShaderVec3Mirrored(Var(kSV_g_vMapScaleFloats), scales);
  // Read from the floats, not from secondUVBits: a switch set through SetSecondUV with FloatIndex
  // -1 has no effect here.
  const f32 secondVertex[3] = {secondUVFloats[kSUV_Normal1], secondUVFloats[kSUV_Normal2],
                               secondUVFloats[kSUV_Gloss]};
  context.SetShaderVec3(Var(kSV_g_vSecondUVVertex), secondVertex);
  const f32 secondPixel[4] = {secondUVFloats[kSUV_Detail], secondUVFloats[kSUV_Glow], secondUVFloats[kSUV_Layer1],
                              secondUVFloats[kSUV_Layer2]};
  context.SetShaderVec4(Var(kSV_g_vSecondUVPixel), secondPixel);
  const f32 buffers[3] = {sceneImageStrength, lightBloomStrength, inkBloomStrength};
  context.SetShaderVec3(Var(kSV_g_vBufferStrengths), buffers);
  context.SetShaderVec3(Var(kSV_g_vDiffuseColor), diffuse);
  context.SetShaderVec3Mirrored(Var(kSV_g_vSpecularColor), specular);
  const f32 constants[4] = {specularPower, specularLevel, fresnel, roughness};
  context.SetShaderVec4(Var(kSV_g_vSpecularConstants), constants);

  // 8. Environment map: the material's own, else the surroundings'.
  const Texture* environment = LoadedTexture(textures[kMTEX_EnvironmentMap]);
  // The tint is paired with the cube map bound below. While the material's own map is still
  // loading, both come from the surroundings.
  const f32* tint = environment != nullptr ? context.lighting.environmentTint : context.lighting.defaultEnvironmentTint;
  const f32 environmentColor[3] = {environmentMapColor.x * tint[0] * env, environmentMapColor.y * tint[1] * env,
                                   environmentMapColor.z * tint[2] * env};
  context.SetShaderVec3Mirrored(Var(kSV_g_vEnvironmentMapColor), environmentColor);
  context.SetShaderTexture(Var(kSV_g_samEnvironmentCubemap),
                           environment != nullptr ? environment : context.defaultEnvironmentMap);

  // 9. Rim light.
  const MaterialLighting& light = context.lighting;
  const f32 w = rimLightWidth * light.rimWidthFactor;
  const f32 rimScale = rimLightIntensity * x;
  const f32 rim[4] = {rimLightColor.x * light.rimColor[0] * rimScale, rimLightColor.y * light.rimColor[1] * rimScale,
                      rimLightColor.z * light.rimColor[2] * rimScale, w};
  context.SetShaderVec4(Var(kSV_g_vRimLightColorWidth), rim);
  // The reciprocal is replaced by 1 when the width is under 0.00001, which avoids dividing by
  // zero. A width of 0.5 gives {0.5, 2}; a width of 0 gives {1, 1}.
  const f32 rimConstants[2] = {1.0f - w, w - 0.00001f >= 0 ? 1.0f / w : 1.0f};
  context.SetShaderVec2(Var(kSV_g_vRimLightConstants), rimConstants);

  // 10. Glow.
  const f32 glowColor[4] = {translucenceColor.x * tr, translucenceColor.y * tr, translucenceColor.z * tr, glow};
  // The colour part carries the faded translucence, while the fourth component is the
  // incandescence, which does not fade with distance.
  context.SetShaderVec4Mirrored(Var(kSV_g_vGlowColor), glowColor);

  // 11. Transparency.
  const bool textureAlpha = PassTakesTextureAlpha(context.passMask);
  // The second float is the inverse of the texture-alpha switch: 0 when the pass mask holds 0x008,
  // 1 for a mask of 0x002.
  const f32 transparencyFloats[3] = {alpha, textureAlpha ? 0.0f : 1.0f, 0.5f};
  context.SetShaderVec3Mirrored(Var(kSV_g_vTransparencyFloats), transparencyFloats);
  context.SetShaderBool(Var(kSV_g_bTextureAlpha), textureAlpha);
  context.SetShaderBool(Var(kSV_g_bBinaryAlpha), blendMode == kBLEND_BinaryAlpha);

  // 12. Layers.
  const f32 layers[4] = {l1, l2, (flags & kMTRL_Normal1UseLayerAlpha) != 0 ? 1.0f : 0.0f,
                         (flags & kMTRL_Normal2UseLayerAlpha) != 0 ? 1.0f : 0.0f};
  context.SetShaderVec4Mirrored(Var(kSV_g_vLayerFloats), layers);
  const f32 linear1 = layer1Blend == kLBM_LinearLightDecal ? 1.0f : 0.0f;
  const f32 linear2 = layer2Blend == kLBM_LinearLightDecal ? 1.0f : 0.0f;
  // Each value is the smaller of the layer strength and its linear-light switch. At strength 0.6
  // an alpha decal gives 0 and a linear-light decal 0.6; a linear-light strength of 1.5 is capped
  // at 1.
  const f32 layerBlend[3] = {l1 < linear1 ? l1 : linear1, l2 < linear2 ? l2 : linear2, 0.0f};
  context.SetShaderVec3Mirrored(Var(kSV_g_vLayerBlendFloats), layerBlend);
  const f32 layerSpecular[4] = {layer1SpecularStrength, layer1SpecularIntensity, layer2SpecularStrength,
                                layer2SpecularIntensity};
  context.SetShaderVec4(Var(kSV_g_vLayerSpecularFloats), layerSpecular);

  // 13. Lights.
  const u32 level = u32(specularLevelIndex) < 8 ? u32(specularLevelIndex) : 0;
  f32 sunDiffuse[3], sunSpecular[3], sky[3];
  // The unsigned cast above turns a negative index into a huge one, so a single test sends -1 and
  // 8 alike to scale 0, the one the diffuse sun uses. Entry 8 is kept for the sky, which ignores
  // sunlightStrength.
  for (u32 i = 0; i < 3; ++i) {
    sunDiffuse[i] = sunlightStrength * light.sunDiffuse[i] * light.lightScales[0];
    sunSpecular[i] = sunlightStrength * light.sunSpecular[i] * light.lightScales[level];
    sky[i] = light.skyColor[i] * light.lightScales[8];
  }
  context.SetShaderVec3(Var(kSV_g_vSunLightDiffuseColor), sunDiffuse);
  context.SetShaderVec3(Var(kSV_g_vSunLightSpecularColor), sunSpecular);
  context.SetShaderVec3(Var(kSV_g_vSkyLightDiffuseColor), sky);

  // 14. Fog: blended modes that add or scale fade to their neutral colour.
  static const f32 kBlack[3] = {0, 0, 0};
  static const f32 kWhite[3] = {1, 1, 1};
  const f32* fog = light.fogColor;
  // Adding or subtracting black, or multiplying by white, leaves the background as it is, so a
  // fully fogged surface vanishes instead of tinting what is behind it.
  if (blendMode == kBLEND_Additive || blendMode == kBLEND_Subtractive) fog = kBlack;
  else if (blendMode == kBLEND_Multiply) fog = kWhite;
  context.SetShaderVec3(Var(kSV_g_vFogColor), fog);

  // 15. Custom vectors.
  context.SetShaderVec4(Var(kSV_g_vCustomVector1), custom1);
  context.SetShaderVec4(Var(kSV_g_vCustomVector2), custom2);

  // 16. Shader.
  if (context.forcedTechnique == nullptr)
    context.SetTechnique(context.overrideTechnique != nullptr ? context.overrideTechnique : shader);
  // A forced technique has been left in place by now; otherwise the context's override wins over
  // the material's shader. This is recorded only after a complete bind, so a waiting draw keeps
  // the earlier value.
  context.lastMaterial = this;
  return true;
}

// Waits for the diffuse texture even without alpha testing, as BindParameters does. No technique
// is set here, so the one already current stays.
bool Material::BindDepthParameters(RenderContext& context, bool alphaTest) const {
  if (DiffuseStillLoading(textures[kMTEX_Diffuse])) return false;
  // Cut-out comes from the caller's argument, not from blendMode as in BindParameters.
  context.SetShaderBool(Var(kSV_g_bBinaryAlpha), alphaTest);
  context.SetShaderBool(Var(kSV_g_bTextureAlpha), false);
  // Transparency is fixed at 1, so neither the material's own value nor a modifier affects depth.
  const f32 transparencyFloats[3] = {1.0f, PassTakesTextureAlpha(context.passMask) ? 0.0f : 1.0f, 0.5f};
  context.SetShaderVec3Mirrored(Var(kSV_g_vTransparencyFloats), transparencyFloats);
  // Only a few variables are written here and the rest keep older values, so the context must not
  // name this material as fully bound.
  context.lastMaterial = nullptr;
  if (alphaTest) {
    const Texture* albedo = LoadedTexture(textures[kMTEX_Diffuse]);
    context.SetShaderTexture(Var(kSV_g_samAlbedo), albedo != nullptr ? albedo : context.DefaultTexture(kDEFTEX_White));
    // All four tilings share one variable, so they are packed in the same order as in
    // BindParameters, though only the albedo is bound here.
    const f32 tilingVertex[4] = {diffuseTiling, glossTiling, normal1Tiling, normal2Tiling};
    context.SetShaderVec4(Var(kSV_g_vMapTilingVertex), tilingVertex);
  }
  return true;
}
