/*
 * Holds a material's parameters and derives from them the masks and flags that decide which passes
 * draw it and which textures it needs. Setters store a value and, where the derived state depends
 * on it, run Update, which works everything out afresh; GetMeshFlags and the texture gathering
 * then read the results. An attribute table gives the fields names for reading and writing as
 * text, partly through the setters and partly straight into storage. After a text is read, unknown
 * shaders and missing textures are replaced. RegisterMaterialType has to run first, as it sets up
 * the enum names, the table and the type's descriptor.
 */
#include "render/device/materials/material.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "core/text/enum_registry.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/materials/roughness_highlight.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<Material> g_materialManager;

// The record's size in the stored 32-bit layout; it seeds the type hash of
// every material name.
constexpr u32 kMaterialObjectSize = 356;

RsTypeDescriptor g_materialDescriptor{"Material", "Mtrl", "Material", kMaterialObjectSize, kRSC_Render, 0x21, 0,
                                      kRSK_Text,  &g_materialManager};

// Source of the serial that GetStencilGroup falls back on. Only distinct numbers are needed, so
// relaxed ordering is enough even if materials are made on several threads.
std::atomic<u32> g_materialSerial{0};

// K / tiling for the mip constants.
constexpr f32 kMipTilingConstant = 4.86568524e-7f;
// The largest finite float, used where a tiling is too small to divide by.
constexpr f32 kFloatMax = 3.4028235e38f;

// Keeps the sign, the exponent and the top 7 mantissa bits: 1.0f gives 0x3F80 and 2.0f gives
// 0x4000. For values that are not negative, comparing the halves as integers orders them as the
// floats would, in coarser steps; TouchTextures relies on that.
u16 UpperHalf(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return u16(bits >> 16);
}

// The largest component by size, which Update takes as the strength of a colour.
f32 MaxAbs(const vec3& v) {
  f32 m = std::fabs(v.x);
  if (std::fabs(v.y) > m) m = std::fabs(v.y);
  if (std::fabs(v.z) > m) m = std::fabs(v.z);
  return m;
}

// A tiling of 2 gives about 2.43e-7. Tilings below 0.00001, zero and negative ones included, give
// the largest float instead of a division.
f32 MipConstantOf(f32 tiling) { return tiling - 0.00001f >= 0 ? kMipTilingConstant / tiling : kFloatMax; }

// Shader class of a shader id.
u16 ShaderClassOf(u32 id) {
  // Class 0 is the only one whose passes depend on the blend mode. Update gives the classes 1, 3
  // and 4 pass bits of their own, and 3 and 4 do not get the scene image flag.
  switch (id) {
    case 2: case 3: case 4: case 5: case 6: case 8: case 11: case 13:
      return 1;
    case 7:
      return 4;
    case 12: case 24:
      return 3;
    default:
      return 0;
  }
}

using M = Material;

// Describes a field by its offset and names no setter, so a write through it does not pass through
// Material's code and does not run Update.
template <class T>
Attribute* AddMaterialMember(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// Goes through a getter and a setter of Material, for values whose change has to keep other state
// in step.
template <class T, class Getter, class Setter>
Attribute* AddAccessor(Array<Attribute*>& list, const char* name, Getter getter, Setter setter) {
  return AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<T, Material>(name, getter, setter));
}

void AddFloat(Array<Attribute*>& list, const char* name, f32 (M::*getter)() const, void (M::*setter)(f32)) {
  AddAccessor<f32>(list, name, getter, setter);
}

// Flag 0x1 marks a second name for storage that already has an attribute, as for the older names
// at the end of MaterialTable.
void AddBool(Array<Attribute*>& list, const char* name, bool (M::*getter)() const, void (M::*setter)(bool),
             bool alias = false) {
  Attribute* made = AddAccessor<bool>(list, name, getter, setter);
  if (made != nullptr && alias) made->Flags |= 0x1;
}

// The update argument is true just for the values that Update reads, so a new input of Update
// needs true here as well. In KW_MSUV, slot is the texture slot; index is -1 for translucence and
// incandescence, which share the kSUV_Glow float that Update works out.
#define KW_MFLOAT(name, field, update) AddFloat(list, name, &M::GetFloat<&M::field, update>, &M::SetFloat<&M::field, update>)
#define KW_MFLAG(name, bit, update) AddBool(list, name, &M::GetFlag<bit, update>, &M::SetFlag<bit, update>)
#define KW_MSUV(name, slot, index, update, alias) \
  AddBool(list, name, &M::GetSecondUV<slot, index, update>, &M::SetSecondUV<slot, index, update>, alias)

void MaterialTable(Array<Attribute*>& list) {
  AddAccessor<String>(list, "ShaderName", &M::GetShaderName, &M::SetShaderName);
  static const char* const kSlotNames[kMTEX_Count] = {
      "DiffuseTexture", "GlossTexture",  "TranslucenceTexture", "IncandescenceTexture",
      "Normal1Texture", "Normal2Texture", "DetailTexture",      "Layer1Texture",
      "Layer2Texture",  "EnvironmentMapTexture", "Ramp1Texture", "Ramp2Texture"};
  const s32 slots = KW_ATTRIBUTE_OFFSET(M, textures);
  // The slots are consecutive 4-byte handles, so slot 4, Normal1Texture, lies 16 bytes past the
  // first. The names have to keep the order of the texture slots.
  for (u32 i = 0; i < kMTEX_Count; ++i) AddMaterialMember<RsRef<Texture>>(list, slots + s32(4 * i), kSlotNames[i]);
  AddAccessor<vec3>(list, "DiffuseColor", &M::GetDiffuseColor, &M::SetDiffuseColor);
  KW_MFLOAT("DiffuseTiling", diffuseTiling, false);
  AddAccessor<vec3>(list, "SpecularColor", &M::GetSpecularColor, &M::SetSpecularColor);
  KW_MFLOAT("SpecularIntensity", specularIntensity, true);
  AddFloat(list, "Roughness", &M::GetRoughness, &M::SetRoughness);
  KW_MFLOAT("Fresnel", fresnel, false);
  AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, sunlightStrength), "SunlightStrength");
  AddMaterialMember<vec3>(list, KW_ATTRIBUTE_OFFSET(M, environmentMapColor), "EnvironmentMapColor");
  KW_MFLOAT("EnvironmentMapIntensity", environmentMapIntensity, true);
  AddMaterialMember<vec3>(list, KW_ATTRIBUTE_OFFSET(M, rimLightColor), "RimLightColor");
  AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, rimLightIntensity), "RimLightIntensity");
  AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, rimLightWidth), "RimLightWidth");
  // The getter is the plain one, but the setter is its own because it also keeps the
  // kMTRL_Transparent flag.
  AddFloat(list, "Transparency", &M::GetFloat<&M::transparency, true>, &M::SetTransparency);
  AddMaterialMember<vec3>(list, KW_ATTRIBUTE_OFFSET(M, translucenceColor), "TranslucenceColor");
  AddFloat(list, "TranslucenceIntensity", &M::GetFloat<&M::translucenceIntensity, true>,
           &M::SetTranslucenceIntensity);
  KW_MSUV("TranslucenceSecondUV", 2, -1, true, false);
  AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, incandescence), "Incandescence");
  KW_MSUV("IncandescenceSeconduV", 3, -1, true, false);
  KW_MFLOAT("GlossTiling", glossTiling, false);
  KW_MSUV("GlossSecondUV", 1, kSUV_Gloss, false, false);
  KW_MFLOAT("Normal1Tiling", normal1Tiling, false);
  KW_MFLOAT("Normal2Tiling", normal2Tiling, false);
  KW_MFLOAT("Normal1Scale", normal1Scale, false);
  KW_MFLOAT("Normal2Scale", normal2Scale, false);
  KW_MFLAG("Normal1UseLayerAlpha", kMTRL_Normal1UseLayerAlpha, false);
  KW_MFLAG("Normal2UseLayerAlpha", kMTRL_Normal2UseLayerAlpha, false);
  KW_MSUV("Normal1SecondUV", 4, kSUV_Normal1, false, false);
  KW_MSUV("Normal2SecondUV", 5, kSUV_Normal2, false, false);
  KW_MFLOAT("DetailTiling", detailTiling, false);
  KW_MFLOAT("DetailScale", detailScale, false);
  KW_MSUV("DetailSecondUV", 6, kSUV_Detail, false, false);
  AddAccessor<LayerBlendMode>(list, "Layer1Blend", &M::GetLayer1Blend, &M::SetLayer1Blend);
  AddAccessor<LayerBlendMode>(list, "Layer2Blend", &M::GetLayer2Blend, &M::SetLayer2Blend);
  KW_MFLOAT("Layer1Strength", layer1Strength, true);
  KW_MFLOAT("Layer2Strength", layer2Strength, true);
  KW_MFLOAT("Layer1Tiling", layer1Tiling, false);
  KW_MFLOAT("Layer2Tiling", layer2Tiling, false);
  KW_MSUV("Layer1SecondUV", 7, kSUV_Layer1, false, false);
  KW_MSUV("Layer2SecondUV", 8, kSUV_Layer2, false, false);
  KW_MFLOAT("Layer1SpecularStrength", layer1SpecularStrength, true);
  KW_MFLOAT("Layer1SpecularIntensity", layer1SpecularIntensity, true);
  KW_MFLOAT("Layer2SpecularStrength", layer2SpecularStrength, true);
  KW_MFLOAT("Layer2SpecularIntensity", layer2SpecularIntensity, true);
  AddAccessor<BlendModes>(list, "BlendMode", &M::GetBlendMode, &M::SetBlendMode);
  AddMaterialMember<vec4>(list, KW_ATTRIBUTE_OFFSET(M, customVector1), "CustomVector1");
  AddMaterialMember<vec4>(list, KW_ATTRIBUTE_OFFSET(M, customVector2), "CustomVector2");
  KW_MFLAG("DoubleSided", kMTRL_DoubleSided, false);
  KW_MFLAG("AdditiveUseSpec", kMTRL_AdditiveUseSpec, false);
  KW_MFLOAT("SceneImageStrength", sceneImageStrength, true);
  KW_MFLOAT("LightBloomStrength", lightBloomStrength, true);
  KW_MFLOAT("InkBloomStrength", inkBloomStrength, true);
  AddMaterialMember<s32>(list, KW_ATTRIBUTE_OFFSET(M, materialGroupId), "MaterialGroupID");
  KW_MFLAG("ImageProcessBlocker", kMTRL_ImageProcessBlocker, true);
  KW_MFLAG("DepthPrepass", kMTRL_DepthPrepass, false);
  KW_MFLOAT("DepthPrepassThreshold", depthPrepassThreshold, false);
  AddAccessor<Array<f32>>(list, "_MipConstants", &M::GetMipConstants, &M::SetMipConstants);
  // Older names of the same storage.
  auto alias = [&](Attribute* made) {
    if (made != nullptr) made->Flags |= 0x1;
  };
  // These point at the same handles as Normal1Texture and Normal2Texture, so writing under either
  // name changes the one slot.
  alias(AddMaterialMember<RsRef<Texture>>(list, slots + s32(4 * kMTEX_Normal1), "NormalTexture"));
  alias(AddMaterialMember<RsRef<Texture>>(list, slots + s32(4 * kMTEX_Normal2), "DetailNormalTexture"));
  alias(AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, normal1Tiling), "NormalTiling"));
  alias(AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, normal2Tiling), "DetailNormalTiling"));
  alias(AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, normal1Scale), "NormalScale"));
  alias(AddMaterialMember<f32>(list, KW_ATTRIBUTE_OFFSET(M, normal2Scale), "DetailNormalScale"));
  AddBool(list, "NormalMaskLayer1", &M::GetFlag<kMTRL_Normal1UseLayerAlpha, false>,
          &M::SetFlag<kMTRL_Normal1UseLayerAlpha, false>, true);
  AddBool(list, "DetailNormalMaskLayer2", &M::GetFlag<kMTRL_Normal2UseLayerAlpha, false>,
          &M::SetFlag<kMTRL_Normal2UseLayerAlpha, false>, true);
  KW_MSUV("NormalSecondUV", 4, kSUV_Normal1, false, true);
  KW_MSUV("DetailNormalSecondUV", 5, kSUV_Normal2, false, true);
}

#undef KW_MFLOAT
#undef KW_MFLAG
#undef KW_MSUV

// Ties the enum values to the names used for them in text; a new enumerator needs a line here to
// have a name.
void RegisterMaterialEnums() {
  const EnumTypeKey blend = EnumKeyOf<BlendModes>();
  EnumRegistry::Register(blend, "kBLEND_Default", kBLEND_Default);
  EnumRegistry::Register(blend, "kBLEND_Opaque", kBLEND_Opaque);
  EnumRegistry::Register(blend, "kBLEND_BinaryAlpha", kBLEND_BinaryAlpha);
  EnumRegistry::Register(blend, "kBLEND_Alpha", kBLEND_Alpha);
  EnumRegistry::Register(blend, "kBLEND_Additive", kBLEND_Additive);
  EnumRegistry::Register(blend, "kBLEND_Multiply", kBLEND_Multiply);
  EnumRegistry::Register(blend, "kBLEND_Subtractive", kBLEND_Subtractive);
  EnumRegistry::Register(blend, "kBLEND_Min", kBLEND_Min);
  const EnumTypeKey layer = EnumKeyOf<LayerBlendMode>();
  EnumRegistry::Register(layer, "kLBM_AlphaDecal", kLBM_AlphaDecal);
  EnumRegistry::Register(layer, "kLBM_LinearLightDecal", kLBM_LinearLightDecal);
}

}  // namespace

// --- construction and shader ---------------------------------------------------------

Material::Material() : serial(g_materialSerial.fetch_add(1, std::memory_order_relaxed)) {
  // 0xFFFF lies above the upper half of any ordinary number, so until SetMipConstants runs
  // TouchTextures counts every valid texture as needed.
  for (u16& constant : mipConstants) constant = 0xFFFF;
  SetShader(GetPredefinedShaderId(kSHADER_RenderMesh));
  SetRoughness(0.03f);
  // SetShader skips a record that is already current; the first one must
  // still run the update.
  Update();
}

String Material::GetShaderName() const {
  return String(shader != nullptr && shader->name != nullptr ? shader->name : "");
}

// An empty name selects RenderMesh rather than leaving the material without a shader.
void Material::SetShaderName(const String& name) {
  if (name.Length() == 0) {
    SetShader(GetPredefinedShaderId(kSHADER_RenderMesh));
    return;
  }
  SetShader(InternShaderName(name.CStr(), false));
}

// Records are compared by address. Setting the current one again returns at once and does not run
// Update, so this cannot be used to force a refresh.
void Material::SetShader(const ShaderId* record) {
  if (record == shader) return;
  shader = record;
  // No record counts as id 0, which falls into shader class 0.
  const u32 id = record != nullptr ? record->id : 0;
  shaderClass = ShaderClassOf(id);
  const u16 renderMesh = kMTRL_RenderMesh | kMTRL_LodFade;
  // kMTRL_RenderMesh and kMTRL_LodFade are switched together here, on for the RenderMesh shader
  // and off for others. Through them Update chooses the normal and detail texture slots.
  flags = id == kSHADER_RenderMesh ? u16(flags | renderMesh) : u16(flags & ~renderMesh);
  flags = id == 11 ? u16(flags | kMTRL_VolumeFog) : u16(flags & ~kMTRL_VolumeFog);
  // Runs last because it reads both the shader class and the flags set above.
  Update();
}

// Keeps the roughness as given next to the highlight values worked out from it. Update is not
// called, as it reads none of the four.
void Material::SetRoughness(f32 r) {
  const RoughnessHighlight power = HighlightFromRoughness(r);
  specularPower = power.power;
  specularLevel = power.level;
  roughness = r;
  specularLevelIndex = power.levelIndex;
}

void Material::SetTransparency(f32 value) {
  transparency = value;
  // Any value below 1 sets the flag, 0 included; for values of 0.00001 or less Update then clears
  // the pass masks altogether.
  flags = value < 1.0f ? u16(flags | kMTRL_Transparent) : u16(flags & ~kMTRL_Transparent);
  Update();
}

void Material::SetTranslucenceIntensity(f32 value) {
  translucenceIntensity = value;
  // The flag follows any value other than zero, while Update asks for a strength of 0.6 before it
  // adds the translucence texture for a RenderMesh material.
  flags = value != 0.0f ? u16(flags | kMTRL_Translucent) : u16(flags & ~kMTRL_Translucent);
  Update();
}

// Works only from stored parameters and flags, so running it twice gives the same result. The
// steps depend on their order: the texture slot mask uses the glossiness, translucence and layer
// results worked out before it.
void Material::Update() {
  // 1. Pass masks.
  u32 mask = 0;
  // Most pass bits need a scene image strength above this threshold; the two bloom bits and the
  // blocker bit do not, so a material can bloom without being drawn in the scene image.
  const bool s = sceneImageStrength > 0.00001f;
  if (transparency > 0.00001f) {
    const u32 c = shaderClass;
    const u32 b = blendMode;
    // In class 0 this is an opaque blend mode with a transparency below 1. Such a material gets
    // both the opaque bit 0x002 and the alpha bit 0x008.
    const bool alpha = c == 2 || (c == 0 && b < 3 && (flags & kMTRL_Transparent) != 0);
    const bool light = c == 1;
    const bool opaque = c == 0 && b < 3;
    const bool blended = c == 0 && b >= 3;
    if (blended && s) mask |= 0x001;
    if (opaque && s) mask |= 0x002;
    if (light && s) mask |= 0x004;
    if (alpha && s) mask |= 0x008;
    if (c == 3 && s) mask |= 0x010;
    if (c == 4 && s) mask |= 0x020;
    if (lightBloomStrength > 0.00001f) mask |= 0x040;
    if (inkBloomStrength > 0.00001f) mask |= 0x080;
    if ((flags & kMTRL_ImageProcessBlocker) != 0) mask |= 0x100;
    if (s && ((opaque && (flags & kMTRL_Unknown100) == 0) || blended)) mask |= 0x200;
    if (s && (flags & kMTRL_VolumeFog) != 0) mask |= 0x400;
    passMask = mask;
    passMaskAlpha = mask;
    // The alternative mask moves a blended material from bit 0x001 to bit 0x008: with scene
    // strength 1, no bloom and no flags set, 0x201 becomes 0x208. For other materials the two
    // masks are equal.
    if (blended && s) passMaskAlpha = (mask & ~0x001u) | 0x008u;
  } else {
    passMask = 0;
    passMaskAlpha = 0;
  }
  // 2. Effective blend mode.
  effectiveBlendMode =
      blendMode < 4 && (flags & (kMTRL_RenderMesh | kMTRL_Unknown100)) != 0 ? u8(0) : blendMode;
  // 3. Glossiness.
  const f32 specularStrength = specularIntensity * MaxAbs(specularColor);
  // The threshold is on intensity times the strongest colour component: intensity 2 with (0.5,
  // 0.2, 0.1) gives 1.0 and is glossy, intensity 1 gives 0.5 and is not.
  const bool glossy = specularStrength >= 0.6f;
  flags = glossy ? u16(flags | kMTRL_Glossy) : u16(flags & ~kMTRL_Glossy);
  // 4. Translucence.
  const bool translucent =
      translucenceIntensity * MaxAbs(translucenceColor) >= 0.6f || (flags & kMTRL_RenderMesh) == 0;
  // 5. Layer speculars.
  const bool layer1Specular = layer1Blend == kLBM_AlphaDecal && layer1Strength > 0.75f &&
                              layer1SpecularStrength > 0.75f &&
                              std::fabs(layer1SpecularIntensity - specularStrength) >= 0.6f;
  // As for layer 1, a layer's specular counts only if the layer is a strong alpha decal and its
  // intensity is at least 0.6 away from the material's own. Against a base of 0.25 an intensity of
  // 1 differs by 0.75 and counts; against 0.5 it does not.
  const bool layer2Specular = layer2Blend == kLBM_AlphaDecal && layer2Strength > 0.75f &&
                              layer2SpecularStrength > 0.75f &&
                              std::fabs(layer2SpecularIntensity - specularStrength) >= 0.6f;
  // 6. Texture slot mask.
  u32 slotMask = 0xC09;
  // Bit i stands for texture slot i. The starting 0xC09 holds bits 0, 3, 10 and 11, so the
  // diffuse, incandescence and both ramp textures are in the mask for every material.
  if (environmentMapIntensity >= 0.6f || glossy) slotMask |= 0x002;
  if (translucent) slotMask |= 0x004;
  // For a RenderMesh material that is neither glossy nor translucent and has no layer or
  // environment effect the mask stays 0xC09. With another shader, the translucence, normal and
  // detail bits bring it to 0xC7D.
  if ((flags & kMTRL_LodFade) == 0) slotMask |= 0x010 | 0x020;
  if ((flags & kMTRL_RenderMesh) == 0) slotMask |= 0x040;
  if (layer1Specular) slotMask |= 0x080;
  if (layer2Specular) slotMask |= 0x100;
  if (environmentMapIntensity >= 0.6f) slotMask |= 0x200;
  textureSlotMask = slotMask;
  // 7. The glow's second-UV float.
  const bool translucenceUV = (secondUVBits & 0x4) != 0;
  const bool incandescenceUV = (secondUVBits & 0x8) != 0;
  // One float serves both glow textures. The translucence choice of UV set applies when there is
  // any translucence intensity, the incandescence choice when there is none.
  secondUVFloats[kSUV_Glow] =
      (translucenceUV && translucenceIntensity != 0) || (incandescenceUV && translucenceIntensity == 0) ? 1.0f
                                                                                                        : 0.0f;
  // 8. Scene image.
  const bool sceneImage = shaderClass != 3 && shaderClass != 4 && sceneImageStrength > 0.00001f;
  // Unlike the pass masks, this flag does not look at the transparency.
  flags = sceneImage ? u16(flags | kMTRL_SceneImage) : u16(flags & ~kMTRL_SceneImage);
}

// --- mip constants and textures ---------------------------------------------------------

Array<f32> Material::GetMipConstants() const {
  // Worked out from the present tilings, not read back from mipConstants, so it need not return
  // what SetMipConstants was given.
  Array<f32> values(kMEMTAG_Attribute);
  values.SetCount(kMTEX_Count, true);
  // Translucence and incandescence have no tiling of their own and use the diffuse one. The last
  // three slots have none and come out as 0.
  const f32 tilings[kMTEX_Count] = {diffuseTiling, glossTiling,  diffuseTiling, diffuseTiling,
                                    normal1Tiling, normal2Tiling, detailTiling, layer1Tiling,
                                    layer2Tiling,  0,             0,            0};
  for (u32 i = 0; i < kMTEX_Count; ++i) values[i] = i < 9 ? MipConstantOf(tilings[i]) : 0.0f;
  return values;
}

void Material::SetMipConstants(const Array<f32>& values) {
  // A shorter list than twelve leaves the rest as they were.
  const u32 count = values.Count() < kMTEX_Count ? values.Count() : u32(kMTEX_Count);
  // Only the upper half of each float is kept, the form TouchTextures compares. A stored 0 can
  // never be above a wanted value, so such a slot is never counted there.
  for (u32 i = 0; i < count; ++i) mipConstants[i] = UpperHalf(values[i]);
}

// Appends the valid textures whose slot is in the mask from the last Update. They are collected
// locally and added in one go; a texture used in two slots appears twice.
void Material::GatherTexturesInMask(Array<RsRef<Texture>>& out) const {
  RsRef<Texture> found[kMTEX_Count];
  u32 n = 0;
  for (u32 i = 0; i < kMTEX_Count; ++i)
    if (textures[i].IsValid() && (textureSlotMask & (1u << i)) != 0) found[n++] = textures[i];
  if (n != 0) out.Append(found, n);
}

// The counterpart of GatherTexturesInMask: between them, each valid slot is listed exactly once.
void Material::GatherTexturesOutsideMask(Array<RsRef<Texture>>& out) const {
  RsRef<Texture> found[kMTEX_Count];
  u32 n = 0;
  for (u32 i = 0; i < kMTEX_Count; ++i)
    if (textures[i].IsValid() && (textureSlotMask & (1u << i)) == 0) found[n++] = textures[i];
  if (n != 0) out.Append(found, n);
}

// Marks the textures wanted at the given scales and returns how many there are. A texture is
// wanted when its scale lies below the slot's mip constant.
u32 Material::TouchTextures(f32 scale, f32 secondUVScale) const {
  const u16 a = UpperHalf(scale);
  const u16 b = UpperHalf(secondUVScale);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor();
  u32 needed = 0;
  for (u32 i = 0; i < kMTEX_Count; ++i) {
    if (!textures[i].IsValid()) continue;
    // Bit i of secondUVBits says that slot i uses the second UV set, and so picks the second
    // scale.
    const u16 wanted = (secondUVBits & (1u << i)) != 0 ? b : a;
    // Both sides are upper halves of floats, so scales that differ only in the dropped low bits
    // compare as equal and are not counted.
    if (!(wanted < mipConstants[i])) continue;
    // Counted before the table is looked at, so the result also includes textures that cannot be
    // marked.
    ++needed;
    if (table == nullptr || textures[i].Row() >= table->GetRowCount()) continue;
    auto* texture = static_cast<Texture*>(table->GetOrCreatePlaceholder(textures[i].Row(), type, true));
    if (texture == nullptr) continue;
    texture->residency[3] = GetTextureRenderFrame();
    // Clears the top bit only; the other 31 bits of the word stay as they are.
    texture->residency[2] &= ~0x80000000u;
  }
  return needed;
}

u32 Material::GetStencilGroup(bool flag) const {
  // Only -1 means that no group was set. The serial then stands in, so that materials without a
  // group tend to get different values.
  const u32 id = materialGroupId == -1 ? serial : u32(materialGroupId);
  // Gives 1 to 31 without the flag and 33 to 63 with it, so 0 and 32 are never used. Id 40 gives
  // 10 or 42. Ids that differ by a multiple of 31 share a group.
  return id % 31 + (flag ? 33 : 1);
}

void Material::EnsureDiffuseTexture() const {
  const RsRef<Texture>& diffuse = textures[kMTEX_Diffuse];
  // Get is called for its effect alone, and only when the slot names a texture that is not loaded
  // yet.
  if (diffuse.IsValid() && !diffuse.IsLoaded()) diffuse.Get();
}

// --- text and registration ------------------------------------------------------------

Array<Attribute*>* Material::GetAttributes() { return ClassAttributeList<Material>(&MaterialTable); }

void WriteMaterialText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<Material>(object, stream);
}

namespace {

// A material that names a technique no effect has, or a texture that no
// file holds, would draw with nothing behind the name: the first draws
// with RenderMesh, the second with the slot empty, each with a WARN (the
// resource being loaded is named at the end of the line).
void RefuseMissingNames(Material& material) {
  static const char* const kSlotNames[kMTEX_Count] = {
      "DiffuseTexture", "GlossTexture",  "TranslucenceTexture", "IncandescenceTexture",
      "Normal1Texture", "Normal2Texture", "DetailTexture",      "Layer1Texture",
      "Layer2Texture",  "EnvironmentMapTexture", "Ramp1Texture", "Ramp2Texture"};
  // Ids from kSHADER_PredefinedCount up belong to names that were interned but match none of the
  // predefined shaders.
  if (material.shader != nullptr && material.shader->id >= kSHADER_PredefinedCount) {
    Log::Print(kLOGCHAN_Render, kLOG_Warning, "Material: the shader \"%s\" is not a known technique, using RenderMesh",
               material.shader->name != nullptr ? material.shader->name : "");
    // Goes through SetShader so that the class, the flags and the masks follow the replacement. It
    // stands before the table check, so it also happens when there is no instance table.
    material.SetShader(GetPredefinedShaderId(kSHADER_RenderMesh));
  }
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  for (u32 slot = 0; slot < kMTEX_Count; ++slot) {
    const s32 handle = material.textures[slot].Handle();
    // An empty slot holds a handle with the low bit clear, such as -16, and needs no warning.
    if ((handle & 1) == 0) continue;
    // The row is the handle without its low 4 bits: 0x123 means row 0x12.
    const u32 row = u32(handle) >> 4;
    // The bounds test comes first because the row's state may only be read inside the table. A row
    // past the end is treated like one that no file holds.
    if (row < table->GetRowCount() && (table->GetState(row) & kRSROW_FileMask) != 0) continue;
    const char* name = row < table->GetRowCount() ? table->GetResourceName(row) : nullptr;
    Log::Print(kLOGCHAN_Render, kLOG_Warning, "Material: %s \"%s\" is in no pack or file, left empty",
               kSlotNames[slot], name != nullptr ? name : "");
    // An empty reference makes the gathering and touching methods pass over the slot. This comes
    // after the warning, which still needs the name of the old row.
    material.textures[slot] = RsRef<Texture>();
  }
}

}  // namespace

// The checks run once the record has been read, when the shader and all texture slots have their
// final values.
void ReadMaterialText(void** object, InputDataStream& stream) {
  ReadRecordResourceTextThen<Material, &RefuseMissingNames>(object, stream);
}

void RegisterMaterialDebugTypes() {
  // A local static is initialised once, even with several threads, so the names are registered by
  // the first call and later calls do nothing.
  static const bool registered = [] {
    const EnumTypeKey type = EnumKeyOf<ShaderVars::MaterialDebugType>();
    EnumRegistry::Register(type, "kMDT_None", ShaderVars::kMDT_None);
    EnumRegistry::Register(type, "kMDT_Wireframe", ShaderVars::kMDT_Wireframe);
    EnumRegistry::Register(type, "kMDT_NoAlbedo", ShaderVars::kMDT_NoAlbedo);
    EnumRegistry::Register(type, "kMDT_NoGloss", ShaderVars::kMDT_NoGloss);
    EnumRegistry::Register(type, "kMDT_NoLayers", ShaderVars::kMDT_NoLayers);
    EnumRegistry::Register(type, "kMDT_NoNormal1Tex", ShaderVars::kMDT_NoNormal1Tex);
    EnumRegistry::Register(type, "kMDT_NoNormal2Tex", ShaderVars::kMDT_NoNormal2Tex);
    EnumRegistry::Register(type, "kMDT_NoDetail", ShaderVars::kMDT_NoDetail);
    EnumRegistry::Register(type, "kMDT_NoOcclusion", ShaderVars::kMDT_NoOcclusion);
    EnumRegistry::Register(type, "kMDT_NoDirOcc", ShaderVars::kMDT_NoDirOcc);
    EnumRegistry::Register(type, "kMDT_NoRefOcc", ShaderVars::kMDT_NoRefOcc);
    EnumRegistry::Register(type, "kMDT_NoDiffuse", ShaderVars::kMDT_NoDiffuse);
    EnumRegistry::Register(type, "kMDT_NoSpecular", ShaderVars::kMDT_NoSpecular);
    EnumRegistry::Register(type, "kMDT_NoEnvMap", ShaderVars::kMDT_NoEnvMap);
    EnumRegistry::Register(type, "kMDT_NoRimLight", ShaderVars::kMDT_NoRimLight);
    EnumRegistry::Register(type, "kMDT_SubsetColor", ShaderVars::kMDT_SubsetColor);
    EnumRegistry::Register(type, "kMDT_LODColor", ShaderVars::kMDT_LODColor);
    EnumRegistry::Register(type, "kMDT_VShaderCycles", ShaderVars::kMDT_VShaderCycles);
    EnumRegistry::Register(type, "kMDT_PShaderCycles", ShaderVars::kMDT_PShaderCycles);
    EnumRegistry::Register(type, "kMDT_ShadowCaster", ShaderVars::kMDT_ShadowCaster);
    EnumRegistry::Register(type, "kMDT_ShaderLOD", ShaderVars::kMDT_ShaderLOD);
    EnumRegistry::Register(type, "kMDT_TerrainMtrlCount", ShaderVars::kMDT_TerrainMtrlCount);
    EnumRegistry::Register(type, "kMDT_AmbmeshFadeDebug", ShaderVars::kMDT_AmbmeshFadeDebug);
    EnumRegistry::Register(type, "kMDT_TintDecal", ShaderVars::kMDT_TintDecal);
    EnumRegistry::Register(type, "kMDT_TintDetail", ShaderVars::kMDT_TintDetail);
    EnumRegistry::Register(type, "kMDT_TintEnvMap", ShaderVars::kMDT_TintEnvMap);
    EnumRegistry::Register(type, "kMDT_TintGlow", ShaderVars::kMDT_TintGlow);
    EnumRegistry::Register(type, "kMDT_TintLayer1", ShaderVars::kMDT_TintLayer1);
    EnumRegistry::Register(type, "kMDT_TintLayer2", ShaderVars::kMDT_TintLayer2);
    EnumRegistry::Register(type, "kMDT_TintNormal1", ShaderVars::kMDT_TintNormal1);
    EnumRegistry::Register(type, "kMDT_TintNormal2", ShaderVars::kMDT_TintNormal2);
    EnumRegistry::Register(type, "kMDT_TintSpecular", ShaderVars::kMDT_TintSpecular);
    EnumRegistry::Register(type, "kMDT_DebugColor", ShaderVars::kMDT_DebugColor);
    EnumRegistry::Register(type, "kMDT_Xray", ShaderVars::kMDT_Xray);
    EnumRegistry::Register(type, "kMDT_Normals", ShaderVars::kMDT_Normals);
    EnumRegistry::Register(type, "kMDT_BumpedNormals", ShaderVars::kMDT_BumpedNormals);
    EnumRegistry::Register(type, "kMDT_Tangents", ShaderVars::kMDT_Tangents);
    EnumRegistry::Register(type, "kMDT_FrameMirroring", ShaderVars::kMDT_FrameMirroring);
    EnumRegistry::Register(type, "kMDT_VertexColor1", ShaderVars::kMDT_VertexColor1);
    EnumRegistry::Register(type, "kMDT_VertexColor2", ShaderVars::kMDT_VertexColor2);
    EnumRegistry::Register(type, "kMDT_Albedo", ShaderVars::kMDT_Albedo);
    EnumRegistry::Register(type, "kMDT_Gloss", ShaderVars::kMDT_Gloss);
    EnumRegistry::Register(type, "kMDT_Translucence", ShaderVars::kMDT_Translucence);
    EnumRegistry::Register(type, "kMDT_Incandescence", ShaderVars::kMDT_Incandescence);
    EnumRegistry::Register(type, "kMDT_Normal1Tex", ShaderVars::kMDT_Normal1Tex);
    EnumRegistry::Register(type, "kMDT_Normal2Tex", ShaderVars::kMDT_Normal2Tex);
    EnumRegistry::Register(type, "kMDT_Detail", ShaderVars::kMDT_Detail);
    EnumRegistry::Register(type, "kMDT_Transparency", ShaderVars::kMDT_Transparency);
    EnumRegistry::Register(type, "kMDT_Layer1", ShaderVars::kMDT_Layer1);
    EnumRegistry::Register(type, "kMDT_Layer2", ShaderVars::kMDT_Layer2);
    EnumRegistry::Register(type, "kMDT_DepthTexture", ShaderVars::kMDT_DepthTexture);
    EnumRegistry::Register(type, "kMDT_AmbOcc", ShaderVars::kMDT_AmbOcc);
    EnumRegistry::Register(type, "kMDT_DirOcc", ShaderVars::kMDT_DirOcc);
    EnumRegistry::Register(type, "kMDT_ShadowMap", ShaderVars::kMDT_ShadowMap);
    EnumRegistry::Register(type, "kMDT_TexCoords1", ShaderVars::kMDT_TexCoords1);
    EnumRegistry::Register(type, "kMDT_TexCoords2", ShaderVars::kMDT_TexCoords2);
    return true;
  }();
  (void)registered;
}

RsTypeDescriptor* MaterialTypeDescriptor() { return &g_materialDescriptor; }

// Later calls return at once. The flag is a plain bool, so first calls must not overlap on
// different threads.
void RegisterMaterialType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterMaterialEnums();
  RegisterMaterialDebugTypes();
  // Called for its effect: the attribute list is built before the descriptor is registered, as are
  // the enum names, so that they are in place when a material is first read as text.
  Material::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_materialDescriptor, &Material::GetAttributes, &WriteMaterialText,
                                  &ReadMaterialText);
}

// Translates the shader class, flags and pass mask into a separate set of bits with its own
// numbering; pass bit 0x010, for example, becomes 0x002. It reads the mask from the last Update. A
// null material gives 0.
u32 Material::GetMeshFlags(const Material* material) {
  if (material == nullptr) return 0;
  const u32 pass = material->passMask;
  const u32 flags = material->flags;
  const u32 shaderClass = material->shaderClass;
  // Taken from the class and blend mode rather than from passMask, so it holds even when the scene
  // image strength is 0.
  const bool blended = shaderClass == 1 || (shaderClass == 0 && material->blendMode > kBLEND_BinaryAlpha);
  // The blend mode side of this test is the opposite of the one above, so a material is never both
  // blended and cut out.
  const bool cutOut = shaderClass == 2 ||
                      (shaderClass == 0 && material->blendMode <= kBLEND_BinaryAlpha && (flags & kMTRL_Transparent) != 0);
  u32 out = 0;
  if (blended) out |= 0x001;
  if (pass & 0x010) out |= 0x002;
  if (pass & 0x020) out |= 0x004;
  if (cutOut) out |= 0x008;
  // Any one of the six lowest pass bits sets this. An opaque material with passMask 0x042 and no
  // flags gives 0x030: 0x010 from here and 0x020 from the light bloom bit.
  if (pass & 0x03F) out |= 0x010;
  if (pass & 0x040) out |= 0x020;
  if (pass & 0x080) out |= 0x040;
  if (flags & kMTRL_ImageProcessBlocker) out |= 0x080;
  // Needs the flag and a material that is neither blended nor cut out, so it never appears
  // together with 0x001 or 0x008.
  if ((flags & kMTRL_Unknown100) != 0 && !blended && !cutOut) out |= 0x100;
  if (flags & kMTRL_VolumeFog) out |= 0x200;
  // Looks at the blend mode alone, so it may be set for a shader of any class.
  if (material->blendMode == kBLEND_BinaryAlpha) out |= 0x400;
  return out;
}
