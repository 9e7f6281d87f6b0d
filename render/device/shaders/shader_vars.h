// ShaderVar: the 398 shader variables the program knows, in a fixed
// order; a variable's index is its slot in every render context's
// parameter cache (shader_parameter_cache.h). Compiled effects name their
// parameters with these names.
//
// DrawState: the block of a render context that also receives the values
// of 46 variables whenever the context's setters write them, so that the
// choice of an uber-shader permutation (uber_shader.h) reads a material's
// features without touching the cache. It ends with that choice's cache.
//
// Lifetime: the variables are static data. Threads: read-only.
#pragma once

#include "core/types.h"

class Texture;

// Parameter types (also the type byte of a compiled effect's parameter).
enum : u32 {
  kSVT_Bool = 0,
  kSVT_Float = 1,
  kSVT_Texture = 2,
  kSVT_Int = 3,
  kSVT_Unused = 5,
};

enum ShaderVarIndex : u32 {
#include "render/device/shaders/shader_var_index.inc"
  kSV_Count = 398,
};

struct ShaderVar {
  const char* name;
  u32 index;
  // kSVT_: from the name's prefix ("g_b" boolean, "g_sam" texture, "g_i"
  // and "g_e" integer, every other float).
  u32 type;
  // The DrawState field (1..46) that also receives the value; 0 for none.
  u32 mirror;
};

// The variable of an index (kSV_); every index below kSV_Count has one.
const ShaderVar& GetShaderVar(u32 index);
// The variable of a name, or null.
const ShaderVar* FindShaderVar(const char* name);

struct DrawState {
  f32 fBlendTexelRatio;
  s32 iQTMaterialCount;
  s32 iQTAutoProjectMaterialCount;
  f32 vQTNormalScale[4];
  u32 bMacroTexture;
  u32 bPointLightA;
  u32 bProjectedLight;
  u32 bSHAmbient;
  s32 eUVDisplacementType;
  s32 eBillboardOrientation;
  s32 eLightingModel;
  s32 eAnimationType;
  u32 bParticleNormalMapped;
  u32 bSoftParticle;
  u32 bFade;
  u32 bMeshPush;
  u32 bWindMotion;
  u32 bShadowOverlay;
  const Texture* samGlow;
  const Texture* samNormal1;
  const Texture* samNormal2;
  const Texture* samRamp1;
  const Texture* samRamp2;
  f32 vEnvironmentMapColor[3];
  f32 vSpecularColor[3];
  f32 vGlowColor[4];
  f32 vMapScaleFloats[3];
  f32 vLayerFloats[4];
  f32 vLayerBlendFloats[3];
  f32 vTransparencyFloats[3];
  u32 bTextureAlpha;
  u32 bBloomBranch;
  u32 bBinaryAlpha;
  u32 bDepth;
  u32 bDepthAsColor;
  u32 bDecalTrans;
  u32 bFoliage;
  u32 bFoliageDetail;
  u32 bCelShaded;
  u32 bShadowCast;
  u32 bShadowCastDepthAsColor;
  u32 bSkinning;
  u32 bRigidSkinning;
  u32 bLerpSkies;
  f32 vFoliageMotionStrength[3];
  u32 bDebug;

  // The permutation chosen last (uber_shader.h): compiled-technique index,
  // the technique id and the key it was chosen for.
  s32 selectedTechnique;
  u32 selectedShaderId;
  u64 selectedKey;
  // Set by a choice, cleared whenever a mirrored field changes: while set,
  // a choice for the same technique, uber shader and default normal map
  // returns selectedTechnique without testing the fields again. The
  // context's setters clear it; code that writes the fields directly calls
  // Touch afterwards.
  u32 selectionCurrent;
  const void* selectedUber;
  const Texture* selectedDefaultNormalMap;

  void Touch() { selectionCurrent = 0; }
};

// Where DrawState field n (1..46) lives and how many 32-bit words it has
// (pointers count as one field of pointer size: words 0).
struct DrawStateField {
  u32 offset;
  u32 words;
};
DrawStateField GetDrawStateField(u32 field);
