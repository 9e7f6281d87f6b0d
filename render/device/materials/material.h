// Material: the surface every drawn mesh subset names: a shader name,
// twelve texture slots, colours, tilings, strengths and switches, stored as
// attribute text (resource type "Material", extension "Mtrl"). Setters
// marked "update" recompute the derived words the renderer reads every
// draw: the two pass masks (which passes draw the material), the texture
// slot mask (which textures residency keeps requested) and shading flags.
//
// The shader name is interned to a shader id (shader_names.h); the id sets
// the shader class and flags 0x0080, 0x0200 and 0x2000.
//
// Ownership: the resource system owns loaded materials (memory tag "Game
// Rsrc"); texture handles are plain words and are not released with the
// material. Threads: written while the resource is built, read afterwards
// by the render thread and the residency tasks.
// Failures: an unknown shader name is interned as a new id (class 0); a
// material read from text that names an unknown technique, or a texture in
// no pack or file, warns and draws with RenderMesh or an empty slot.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "render/device/material_modifiers.h"
#include "render/device/texture_ref.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
class RenderContext;
struct ShaderId;

enum BlendModes : s32 {
  kBLEND_Default = 0,
  kBLEND_Opaque = 1,
  kBLEND_BinaryAlpha = 2,
  kBLEND_Alpha = 3,
  kBLEND_Additive = 4,
  kBLEND_Multiply = 5,
  kBLEND_Subtractive = 6,
  kBLEND_Min = 8,
};

enum LayerBlendMode : s32 {
  kLBM_AlphaDecal = 0,
  kLBM_LinearLightDecal = 1,
};

KW_TYPE_NAME(BlendModes, "BlendModes");
KW_TYPE_NAME(LayerBlendMode, "LayerBlendMode");

// Material debug views (the scene drawing interprets them).
namespace ShaderVars {
enum MaterialDebugType : s32 {
  kMDT_None = 0,
  kMDT_Wireframe = 1,
  kMDT_NoAlbedo = 2,
  kMDT_NoGloss = 3,
  kMDT_NoLayers = 4,
  kMDT_NoNormal1Tex = 5,
  kMDT_NoNormal2Tex = 6,
  kMDT_NoDetail = 7,
  kMDT_NoOcclusion = 8,
  kMDT_NoDirOcc = 9,
  kMDT_NoRefOcc = 10,
  kMDT_NoDiffuse = 11,
  kMDT_NoSpecular = 12,
  kMDT_NoEnvMap = 13,
  kMDT_NoRimLight = 14,
  kMDT_SubsetColor = 50,
  kMDT_LODColor = 51,
  kMDT_VShaderCycles = 52,
  kMDT_PShaderCycles = 53,
  kMDT_ShadowCaster = 54,
  kMDT_ShaderLOD = 55,
  kMDT_TerrainMtrlCount = 56,
  kMDT_AmbmeshFadeDebug = 57,
  kMDT_TintDecal = 58,
  kMDT_TintDetail = 59,
  kMDT_TintEnvMap = 60,
  kMDT_TintGlow = 61,
  kMDT_TintLayer1 = 62,
  kMDT_TintLayer2 = 63,
  kMDT_TintNormal1 = 64,
  kMDT_TintNormal2 = 65,
  kMDT_TintSpecular = 66,
  kMDT_DebugColor = 100,
  kMDT_Xray = 101,
  kMDT_Normals = 102,
  kMDT_BumpedNormals = 103,
  kMDT_Tangents = 104,
  kMDT_FrameMirroring = 105,
  kMDT_VertexColor1 = 106,
  kMDT_VertexColor2 = 107,
  kMDT_Albedo = 108,
  kMDT_Gloss = 109,
  kMDT_Translucence = 110,
  kMDT_Incandescence = 111,
  kMDT_Normal1Tex = 112,
  kMDT_Normal2Tex = 113,
  kMDT_Detail = 114,
  kMDT_Transparency = 115,
  kMDT_Layer1 = 116,
  kMDT_Layer2 = 117,
  kMDT_DepthTexture = 118,
  kMDT_AmbOcc = 119,
  kMDT_DirOcc = 120,
  kMDT_ShadowMap = 121,
  kMDT_TexCoords1 = 122,
  kMDT_TexCoords2 = 123,
};
}  // namespace ShaderVars
KW_TYPE_NAME(ShaderVars::MaterialDebugType, "ShaderVars::MaterialDebugType");
// Registers the kMDT_ names; later calls do nothing.
void RegisterMaterialDebugTypes();

// Texture slots.
enum : u32 {
  kMTEX_Diffuse = 0,
  kMTEX_Gloss = 1,
  kMTEX_Translucence = 2,
  kMTEX_Incandescence = 3,
  kMTEX_Normal1 = 4,
  kMTEX_Normal2 = 5,
  kMTEX_Detail = 6,
  kMTEX_Layer1 = 7,
  kMTEX_Layer2 = 8,
  kMTEX_EnvironmentMap = 9,
  kMTEX_Ramp1 = 10,
  kMTEX_Ramp2 = 11,
  kMTEX_Count = 12,
};

// Material flags.
enum : u16 {
  kMTRL_ImageProcessBlocker = 0x0001,
  kMTRL_Normal1UseLayerAlpha = 0x0002,
  kMTRL_Normal2UseLayerAlpha = 0x0004,
  kMTRL_DoubleSided = 0x0008,
  kMTRL_AdditiveUseSpec = 0x0010,
  kMTRL_Transparent = 0x0020,
  kMTRL_Translucent = 0x0040,
  kMTRL_RenderMesh = 0x0080,
  kMTRL_Unknown100 = 0x0100,
  kMTRL_VolumeFog = 0x0200,
  kMTRL_SceneImage = 0x0400,
  kMTRL_DepthPrepass = 0x1000,
  kMTRL_LodFade = 0x2000,
  kMTRL_Glossy = 0x4000,
};

// Second-UV switches: the float each one keeps.
enum : u32 {
  kSUV_Normal1 = 0,
  kSUV_Normal2 = 1,
  kSUV_Gloss = 2,
  kSUV_Detail = 3,
  kSUV_Glow = 4,
  kSUV_Layer1 = 5,
  kSUV_Layer2 = 6,
  kSUV_Count = 7,
};

class Material {
public:
  static constexpr const char* kTypeName = "Material";
  static Array<Attribute*>* GetAttributes();

  Material();

  // --- shader ---------------------------------------------------------------
  String GetShaderName() const;
  void SetShaderName(const String& name);
  void SetShader(const ShaderId* shader);
  void SetRoughness(f32 roughness);
  f32 GetRoughness() const { return roughness; }
  void Update();

  // --- mip constants and textures ------------------------------------------
  Array<f32> GetMipConstants() const;
  void SetMipConstants(const Array<f32>& values);
  void GatherTexturesInMask(Array<RsRef<Texture>>& out) const;
  void GatherTexturesOutsideMask(Array<RsRef<Texture>>& out) const;
  u32 TouchTextures(f32 scale, f32 secondUVScale) const;
  u32 GetStencilGroup(bool flag) const;
  // The 11 mesh flag bits a mesh set keeps per level (0 for none): 0x001
  // blended, 0x002/0x004 pass bits 0x010/0x020, 0x008 cut-out, 0x010 any
  // pass bit 0x001-0x020, 0x020/0x040 pass bits 0x040/0x080, 0x080 flag
  // 0x0001, 0x100 flag 0x0100 on an opaque material, 0x200 flag 0x0200,
  // 0x400 binary alpha.
  static u32 GetMeshFlags(const Material* material);
  void EnsureDiffuseTexture() const;

  // --- binding ----------------------------------------------------------------
  // Copies the material, folded with the modifier (or none) and the
  // context's lighting, into the context's shader variables and makes its
  // shader current; `fade` scales what fades with distance. False, with
  // nothing bound, while the diffuse texture is still loading.
  bool BindParameters(const MaterialModifiers* modifier, RenderContext& context, f32 fade) const;
  // The depth passes' share: alpha testing binds the albedo and its tiling.
  bool BindDepthParameters(RenderContext& context, bool alphaTest) const;

  // --- accessor attributes ---------------------------------------------------
  vec3 GetDiffuseColor() const { return diffuseColor; }
  void SetDiffuseColor(vec3 value) { diffuseColor = value; }
  vec3 GetSpecularColor() const { return specularColor; }
  void SetSpecularColor(vec3 value) {
    specularColor = value;
    Update();
  }
  BlendModes GetBlendMode() const { return BlendModes(blendMode); }
  void SetBlendMode(BlendModes mode) { blendMode = u8(mode); }
  LayerBlendMode GetLayer1Blend() const { return LayerBlendMode(layer1Blend); }
  void SetLayer1Blend(LayerBlendMode mode) { layer1Blend = u8(mode); }
  LayerBlendMode GetLayer2Blend() const { return LayerBlendMode(layer2Blend); }
  void SetLayer2Blend(LayerBlendMode mode) { layer2Blend = u8(mode); }
  void SetTransparency(f32 value);
  void SetTranslucenceIntensity(f32 value);

  template <f32 Material::*Field, bool DoUpdate>
  f32 GetFloat() const {
    return this->*Field;
  }
  template <f32 Material::*Field, bool DoUpdate>
  void SetFloat(f32 value) {
    this->*Field = value;
    if constexpr (DoUpdate) Update();
  }
  template <u16 Bit, bool DoUpdate>
  bool GetFlag() const {
    return (flags & Bit) != 0;
  }
  template <u16 Bit, bool DoUpdate>
  void SetFlag(bool on) {
    flags = on ? u16(flags | Bit) : u16(flags & ~Bit);
    if constexpr (DoUpdate) Update();
  }
  // A second-UV switch: bit `Slot` of the second-UV bits and, unless
  // FloatIndex is -1, its float.
  template <u32 Slot, s32 FloatIndex, bool DoUpdate>
  bool GetSecondUV() const {
    return (secondUVBits & (1u << Slot)) != 0;
  }
  template <u32 Slot, s32 FloatIndex, bool DoUpdate>
  void SetSecondUV(bool on) {
    secondUVBits = on ? (secondUVBits | (1u << Slot)) : (secondUVBits & ~(1u << Slot));
    if constexpr (FloatIndex >= 0) secondUVFloats[FloatIndex] = on ? 1.0f : 0.0f;
    if constexpr (DoUpdate) Update();
  }

  // --- fields, in the stored order --------------------------------------------
  f32 transparency = 1.0f;
  f32 incandescence = 0;
  f32 layer1Strength = 0;
  f32 layer2Strength = 0;
  vec4 customVector1{0, 0, 0, 0};
  vec4 customVector2{0, 0, 0, 0};
  vec3 diffuseColor{1, 1, 1};
  vec3 specularColor{0, 0, 0};
  f32 specularIntensity = 1.0f;
  const ShaderId* shader = nullptr;
  u16 flags = kMTRL_SceneImage;
  u16 shaderClass = 0;
  RsRef<Texture> textures[kMTEX_Count];
  f32 specularPower = 0;
  f32 specularLevel = 0;
  f32 fresnel = 0.5f;
  f32 roughness = 0.03f;
  s32 specularLevelIndex = 0;
  f32 sunlightStrength = 1.0f;
  vec3 environmentMapColor{1, 1, 1};
  f32 environmentMapIntensity = 0;
  vec3 rimLightColor{1, 1, 1};
  f32 rimLightIntensity = 0;
  f32 rimLightWidth = 1.0f;
  vec3 translucenceColor{1, 1, 1};
  f32 translucenceIntensity = 0;
  f32 layer1SpecularStrength = 0;
  f32 layer1SpecularIntensity = 1.0f;
  f32 layer2SpecularStrength = 0;
  f32 layer2SpecularIntensity = 1.0f;
  u8 layer1Blend = kLBM_AlphaDecal;
  u8 layer2Blend = kLBM_AlphaDecal;
  u8 blendMode = kBLEND_Default;
  u8 effectiveBlendMode = 0;
  f32 diffuseTiling = 1.0f;
  f32 glossTiling = 1.0f;
  f32 normal1Tiling = 1.0f;
  f32 normal2Tiling = 1.0f;
  f32 layer1Tiling = 1.0f;
  f32 layer2Tiling = 1.0f;
  f32 detailTiling = 1.0f;
  f32 normal1Scale = 1.0f;
  f32 normal2Scale = 1.0f;
  f32 detailScale = 1.0f;
  f32 sceneImageStrength = 1.0f;
  f32 lightBloomStrength = 0;
  f32 inkBloomStrength = 0;
  s32 materialGroupId = -1;
  u16 mipConstants[kMTEX_Count];
  u32 secondUVBits = 0;
  f32 secondUVFloats[kSUV_Count] = {};
  f32 depthPrepassThreshold = 0.8f;
  u32 textureSlotMask = 0xC09;
  u32 passMask = 0;
  u32 passMaskAlpha = 0;
  // Stands in for the address in stencil groups: a creation serial, the
  // same on every run.
  u32 serial = 0;
};

// Attribute text of a material ("Material" block); null writes the
// stream's null value. The reader creates a material when given none.
void WriteMaterialText(const void* object, OutputDataStream& stream);
void ReadMaterialText(void** object, InputDataStream& stream);

// Registers "Material" (its enums, kMDT_ included); later calls do nothing.
void RegisterMaterialType();
struct RsTypeDescriptor;
RsTypeDescriptor* MaterialTypeDescriptor();

template <>
struct RsTypeOf<Material> {
  static RsTypeDescriptor* Descriptor() { return MaterialTypeDescriptor(); }
};
