/*
 * Holds the fixed list of shader variables and finds them by index or by name, and describes where
 * each mirrored field sits inside DrawState. The rows are compile-time data; on first use they are
 * expanded into ShaderVar records with a hash map over their names. A variable's mirror number
 * leads to GetDrawStateField, which gives the offset and word count needed to write the value
 * there.
 */
#include "render/device/shaders/shader_vars.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

// Has no index: a row's position supplies it.
struct ShaderVarRow {
  const char* name;
  u32 type;
  u32 mirror;
};

// Row order must agree with the ShaderVarIndex constants. An extra row does not compile, but a
// missing one leaves a null name at the end, from which the constructor below cannot build a
// string_view.
constexpr ShaderVarRow kShaderVarRows[kSV_Count] = {
#include "render/device/shaders/shader_vars_table.inc"
};

struct ShaderVarTable {
  ShaderVar vars[kSV_Count];
  // Points into vars of the same object, so a copied table would still refer to the original.
  std::unordered_map<std::string_view, const ShaderVar*> byName;
  ShaderVarTable() {
    for (u32 i = 0; i < kSV_Count; ++i) {
      vars[i] = {kShaderVarRows[i].name, i, kShaderVarRows[i].type, kShaderVarRows[i].mirror};
      byName.emplace(kShaderVarRows[i].name, &vars[i]);
    }
  }
};

const ShaderVarTable& ShaderVarTableOf() {
  static const ShaderVarTable table;
  return table;
}

// Entry n - 1 describes field n: field 4 is vQTNormalScale at byte 12 with four words, and field
// 19 is samGlow with words 0 because it is a pointer. Reordering these rows changes the field
// numbers that the mirror values refer to.
const DrawStateField kDrawStateFields[46] = {
    {offsetof(DrawState, fBlendTexelRatio), 1},
    {offsetof(DrawState, iQTMaterialCount), 1},
    {offsetof(DrawState, iQTAutoProjectMaterialCount), 1},
    {offsetof(DrawState, vQTNormalScale), 4},
    {offsetof(DrawState, bMacroTexture), 1},
    {offsetof(DrawState, bPointLightA), 1},
    {offsetof(DrawState, bProjectedLight), 1},
    {offsetof(DrawState, bSHAmbient), 1},
    {offsetof(DrawState, eUVDisplacementType), 1},
    {offsetof(DrawState, eBillboardOrientation), 1},
    {offsetof(DrawState, eLightingModel), 1},
    {offsetof(DrawState, eAnimationType), 1},
    {offsetof(DrawState, bParticleNormalMapped), 1},
    {offsetof(DrawState, bSoftParticle), 1},
    {offsetof(DrawState, bFade), 1},
    {offsetof(DrawState, bMeshPush), 1},
    {offsetof(DrawState, bWindMotion), 1},
    {offsetof(DrawState, bShadowOverlay), 1},
    {offsetof(DrawState, samGlow), 0},
    {offsetof(DrawState, samNormal1), 0},
    {offsetof(DrawState, samNormal2), 0},
    {offsetof(DrawState, samRamp1), 0},
    {offsetof(DrawState, samRamp2), 0},
    {offsetof(DrawState, vEnvironmentMapColor), 3},
    {offsetof(DrawState, vSpecularColor), 3},
    {offsetof(DrawState, vGlowColor), 4},
    {offsetof(DrawState, vMapScaleFloats), 3},
    {offsetof(DrawState, vLayerFloats), 4},
    {offsetof(DrawState, vLayerBlendFloats), 3},
    {offsetof(DrawState, vTransparencyFloats), 3},
    {offsetof(DrawState, bTextureAlpha), 1},
    {offsetof(DrawState, bBloomBranch), 1},
    {offsetof(DrawState, bBinaryAlpha), 1},
    {offsetof(DrawState, bDepth), 1},
    {offsetof(DrawState, bDepthAsColor), 1},
    {offsetof(DrawState, bDecalTrans), 1},
    {offsetof(DrawState, bFoliage), 1},
    {offsetof(DrawState, bFoliageDetail), 1},
    {offsetof(DrawState, bCelShaded), 1},
    {offsetof(DrawState, bShadowCast), 1},
    {offsetof(DrawState, bShadowCastDepthAsColor), 1},
    {offsetof(DrawState, bSkinning), 1},
    {offsetof(DrawState, bRigidSkinning), 1},
    {offsetof(DrawState, bLerpSkies), 1},
    {offsetof(DrawState, vFoliageMotionStrength), 3},
    {offsetof(DrawState, bDebug), 1},
};

}  // namespace

// An index out of range gives variable 0, so the reference is always valid.
const ShaderVar& GetShaderVar(u32 index) { return ShaderVarTableOf().vars[index < kSV_Count ? index : 0]; }

// Matches the whole name exactly, including case.
const ShaderVar* FindShaderVar(const char* name) {
  if (name == nullptr) return nullptr;
  const auto& byName = ShaderVarTableOf().byName;
  const auto found = byName.find(std::string_view(name));
  return found != byName.end() ? found->second : nullptr;
}

// Field 0 and fields above 46 give {0, 0}. No real field has that pair: field 1 sits at offset 0
// but has one word, and the texture fields with words 0 lie further in.
DrawStateField GetDrawStateField(u32 field) { return field >= 1 && field <= 46 ? kDrawStateFields[field - 1] : DrawStateField{0, 0}; }
