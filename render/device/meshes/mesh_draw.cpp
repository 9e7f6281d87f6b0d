// Drawing meshes through a render context: per-object variables, material
// binding per subset, culling, decal depth bias, stencil groups and blend
// presets, and the indexed draws themselves.
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/math/bounds.h"
#include "core/log/log.h"
#include "core/math/frustum.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"

namespace {

// Each missing technique's name, logged once per process.
void ReportMissingMeshDrawTechnique(const char* name) {
  // The set remembers each name for the life of the process and the lock guards it, so draws on
  // several threads can report. The lock is released before the message is printed.
  static std::mutex lock;
  static std::set<std::string> reported;
  const std::string text = name != nullptr ? name : "(none)";
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!reported.insert(text).second) return;
  }
  Log::Print(kLOGCHAN_Render, kLOG_Warning, "no technique \"%s\" in the loaded effects; its draws are skipped",
             text.c_str());
}

// The CULLMODE word of an engine cull choice: clockwise, counter-clockwise
// or none.
u32 CullWord(u32 choice) {
  // A choice that is not listed gets the same word as kCULL_Normal.
  switch (choice) {
    case kCULL_Mirrored:
      return 3;
    case kCULL_None:
      return 1;
    default:
      return 2;
  }
}

// Depth units of one decal bias step.
constexpr f32 kDecalBiasUnit = 1e-5f;
// The state block's colour write word (COLORWRITEENABLE).
constexpr u32 kColourWriteWord = 9;

// The material of a subset's index, null past the table.
const Material* ResolveMaterial(const DrawParams& params, u32 index) {
  // Callers treat a null result as "skip this subset", so a bad index costs a draw and not a read
  // past the table.
  if (params.materials == nullptr || index >= params.materialCount) return nullptr;
  return params.materials[index];
}

// The pass bits a material draws a subset in.
u32 PassBits(const Material& material, bool decal, u32 overrideMask) {
  const u32 bits = decal && (material.flags & kMTRL_SceneImage) != 0 ? 1u : material.passMask;
  // Bits inside overrideMask come from passMaskAlpha, the others from the material's own mask.
  // With bits 0101, passMaskAlpha 0010 and overrideMask 0011, the result is 0100 | 0010 = 0110.
  return (bits & ~overrideMask) | (material.passMaskAlpha & overrideMask);
}

// A linear search in which the first match wins. Null means that the subset draws from its own
// vertex stream.
const MeshVertexOverride* FindOverride(const DrawParams& params, u32 subsetIndex) {
  if (params.overrides == nullptr) return nullptr;
  for (u32 i = 0; i < params.overrideCount; ++i)
    if (params.overrides[i].subsetIndex == subsetIndex) return &params.overrides[i];
  return nullptr;
}

// Broader than the alpha test of SetBlendPreset, which is on for kBLEND_BinaryAlpha alone: the
// depth parameters of plain alpha materials are bound as alpha tested too.
bool IsAlphaTested(const Material& material) {
  return material.blendMode == kBLEND_BinaryAlpha || material.blendMode == kBLEND_Alpha;
}

}  // namespace

// Changes only the requested state words; no device call is made here.
void RenderContext::SetCullChoice(u32 choice) { states.requested.words[kRSW_CULLMODE] = CullWord(choice); }

// Unlike the requested words, this state goes straight to the device. The cached value saves
// repeated calls, so any other code setting the state directly would leave the cache stale.
void RenderContext::SetColorWrite1(u32 value) {
  if (states.colorWrite1 == value) return;
  states.colorWrite1 = value;
  m_device->SetRenderState(kRS_COLORWRITEENABLE1, value);
}

// Writes a preset into the requested words. A preset that is not listed changes nothing, so the
// words of the last preset stay in force.
void RenderContext::SetBlendPreset(s32 preset) {
  u32* w = states.requested.words;
  // The part common to the blended presets: alpha test off, blending on and depth writes off. A
  // caller that wants depth writes has to turn them on again after the preset.
  auto blend = [w](u32 source, u32 destination, u32 op) {
    w[kRSW_ALPHATESTENABLE] = 0;
    w[kRSW_ALPHABLENDENABLE] = 1;
    w[kRSW_SRCBLEND] = source;
    w[kRSW_DESTBLEND] = destination;
    w[kRSW_BLENDOP] = op;
    w[kRSW_ZWRITEENABLE] = 0;
  };
  switch (preset) {
    case kBLEND_Opaque:
      w[kRSW_ALPHATESTENABLE] = 0;
      w[kRSW_ALPHABLENDENABLE] = 0;
      w[kRSW_SRCBLEND] = 2;
      w[kRSW_DESTBLEND] = 1;
      w[kRSW_BLENDOP] = 1;
      w[kRSW_ZWRITEENABLE] = 1;
      w[kRSW_Blended] = 0;
      return;
    // The blend factors are left alone, since blending is off. This is the one preset that also
    // turns ZENABLE on.
    case kBLEND_BinaryAlpha:
      w[kRSW_ALPHATESTENABLE] = 1;
      w[kRSW_ALPHAFUNC] = 5;
      w[kRSW_ALPHAREF] = 0;
      w[kRSW_ALPHABLENDENABLE] = 0;
      w[kRSW_ZENABLE] = 1;
      w[kRSW_ZWRITEENABLE] = 1;
      w[kRSW_Blended] = 0;
      return;
    case kBLEND_Alpha:
      blend(5, 6, 1);
      break;
    case kBLEND_Additive:
      blend(5, 2, 1);
      break;
    case kBLEND_Multiply:
      blend(1, 3, 1);
      break;
    case kBLEND_Subtractive:
      blend(5, 2, 3);
      break;
    case 7:
      blend(2, 6, 1);
      break;
    case kBLEND_Min:
      // Word 21 stays as it was.
      blend(2, 2, 4);
      return;
    default:
      return;
  }
  // Reached only by the presets that break out of the switch; the others return before it.
  w[kRSW_Blended] = 1;
}

// Writes every stencil word in both cases, so turning the stencil off also clears the masks and
// operations left by an earlier group.
void RenderContext::ApplyStencil(bool on, u32 reference) {
  u32* w = states.requested.words;
  w[kRSW_STENCILENABLE] = on ? 1 : 0;
  w[kRSW_STENCILREF] = reference;
  w[kRSW_STENCILMASK] = 0xFFFFFFFFu;
  w[kRSW_STENCILWRITEMASK] = on ? 255 : 0xFFFFFFFFu;
  w[kRSW_STENCILFUNC] = 8;
  w[kRSW_STENCILPASS] = on ? 3 : 1;
  w[kRSW_STENCILFAIL] = 1;
  w[kRSW_STENCILZFAIL] = 1;
}

// Group 0 turns the stencil off and group 1 turns it on with the low eight bits of the reference,
// matching the write mask of 255. Another group leaves the words as they were.
void RenderContext::SetStencilGroup(u32 group, u32 reference) {
  // Without a depth target any group is handled as 0, so the stencil is switched off.
  if (depthTarget == nullptr) group = 0;
  if (group == 0) ApplyStencil(false, 0);
  else if (group == 1) ApplyStencil(true, reference & 0xFF);
}

// Looks a technique up by name and binds its index, or index 0 when there is none. False tells the
// caller to skip the draw. currentTechnique is set even then, and is null for a name that was
// never interned.
bool RenderContext::SelectNamedTechnique(const char* name) {
  const ShaderId* id = name != nullptr ? FindInternedShaderName(name) : nullptr;
  currentTechnique = id;
  const s32 index = id != nullptr && m_library != nullptr ? m_library->LookUpTechnique(id) : -1;
  BindTechniqueIndex(index >= 0 ? index : 0);
  // Without a library nothing is drawn for real: the draw goes ahead.
  if (index >= 0 || m_library == nullptr) return true;
  ReportMissingMeshDrawTechnique(name);
  return false;
}

// Sets the variables shared by all subsets of a mesh and returns whether to skin, which needs both
// a skinned mesh and a matrix palette.
bool RenderContext::SetObjectVars(const Mesh& mesh, const DrawParams& params) {
  mat4 modelToCamera;
  mat4::Multiply(modelToCamera, params.world, cameraWorld);
  SetShaderMatrix(GetShaderVar(kSV_g_mModelToCamWorld), modelToCamera);
  const vec4& lo = mesh.drawBox.minimum;
  const vec4& hi = mesh.drawBox.maximum;
  // The box goes to the shader as centre and half-extent: an x range of -2 to 4 becomes centre 1
  // and range 3.
  const f32 centre[3] = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  const f32 range[3] = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
  SetShaderVec3(GetShaderVar(kSV_g_vSubsetCenter), centre);
  SetShaderVec3(GetShaderVar(kSV_g_vSubsetRange), range);
  const bool skinning = mesh.IsSkinned() && params.skinningMatrices != nullptr;
  SetShaderBool(GetShaderVar(kSV_g_bSkinning), skinning);
  return skinning;
}

// Binds declaration, vertex stream and indices, and returns the declaration. If one of them is
// missing it returns null before touching the device, and the caller must not draw. An override
// replaces the declaration and the stream, while the indices stay the subset's own.
VertexDeclaration* RenderContext::BindSubsetStreams(const MeshSubset& subset, const DrawParams& params,
                                                    const MeshVertexOverride* entry) {
  VertexDeclaration* declaration = subset.declaration;
  VertexStream* stream = subset.streams.IsEmpty() ? nullptr : subset.streams[0];
  u32 vertexOffset = 0;
  if (entry != nullptr && params.overrideStream != nullptr) {
    GraphicsManager* graphics = GraphicsManager::Get();
    declaration = graphics != nullptr ? graphics->GetVertexDeclaration(params.overrideStream->Format()) : nullptr;
    stream = params.overrideStream;
    vertexOffset = entry->vertexOffset;
  }
  if (declaration == nullptr || stream == nullptr || subset.indices == nullptr) return nullptr;
  m_device->SetVertexDeclaration(declaration->Device());
  currentDeclaration = declaration;
  VertexBuffer* buffer = stream->Buffer();
  // The device wants the offset in bytes: an override starting at vertex 100 with a stride of 32
  // gives 3200.
  m_device->SetStreamSource(0, buffer != nullptr ? buffer->buffer : nullptr, vertexOffset * stream->Stride(),
                            stream->Stride());
  m_device->SetIndices(subset.indices->DeviceBuffer());
  return declaration;
}

// Draws the visible subsets in order and binds a material only when the material index or the
// decal state changes. What the binding decides (cull, preset, stencil) is kept in locals for the
// subsets that follow with the same key, so subsets sorted by material cost fewer binds.
void RenderContext::DrawMesh(const Mesh& mesh, const DrawParams& params) {
  SetObjectVars(mesh, params);

  s32 lastIndex = -1;
  bool lastDecal = false;
  bool drawing = false;
  u32 cull = kCULL_Normal;
  s32 preset = kNoBlendPreset;
  u32 group = kNoStencilGroup;
  u32 reference = 0;
  for (u32 i = 0; i < mesh.subsets.Count(); ++i) {
    const MeshSubset& subset = *mesh.subsets[i];
    if (subset.IsHidden()) continue;
    const bool decal = subset.decalUnits != 0;
    if (s32(subset.materialIndex) != lastIndex || decal != lastDecal) {
      lastIndex = subset.materialIndex;
      lastDecal = decal;
      // Cleared before the checks below: if one of them fails, later subsets with the same key are
      // skipped too, without trying the bind again.
      drawing = false;
      preset = kNoBlendPreset;
      group = kNoStencilGroup;
      const Material* material = ResolveMaterial(params, subset.materialIndex);
      if (material == nullptr || (PassBits(*material, decal, params.overrideMask) & passMask) == 0) continue;
      // DrawSubset reads this flag to narrow the second colour write mask, so it must be set
      // before the subset is drawn.
      states.blendedDecal = decal && material->blendMode > kBLEND_BinaryAlpha;
      bool bound;
      if (techniqueSelected || forcedTechnique != nullptr) {
        // Read before the bind, so the choice below rests on the state at entry even if the bind
        // changes the flag. When it is false, this branch was entered because forcedTechnique is
        // not null.
        const bool wasSelected = techniqueSelected;
        bound = material->BindDepthParameters(*this, IsAlphaTested(*material));
        if (bound && !wasSelected) SetTechnique(forcedTechnique);
      } else {
        bound = material->BindParameters(params.modifiers, *this, 1.0f);
      }
      if (!bound) continue;
      drawing = true;
      cull = (material->flags & kMTRL_DoubleSided) != 0 ? kCULL_None : kCULL_Normal;
      // For a pass with none of the low six bits, preset and group keep their "none" values and
      // DrawSubset leaves blend and stencil words alone.
      if ((passMask & 0x3F) != 0) {
        preset = material->effectiveBlendMode;
        group = 1;
        reference = material->GetStencilGroup(!params.celShaded);
      }
    }
    if (!drawing) continue;
    SetShaderBool(GetShaderVar(kSV_g_bDecalTrans), decal);
    SetShaderBool(GetShaderVar(kSV_g_bCelShaded), params.celShaded);
    u32 subsetCull = cull;
    // A mirroring transform reverses the winding, so the two culling directions swap. Double-sided
    // materials stay unculled.
    if (params.mirrored && cull != kCULL_None) subsetCull = cull == kCULL_Normal ? kCULL_Mirrored : kCULL_Normal;
    DrawSubset(subset, params, FindOverride(params, i), subsetCull, preset, group, reference);
  }
  // Puts back the word of kCULL_Normal and clears the decal flag, so neither carries over into the
  // next mesh.
  states.requested.words[kRSW_CULLMODE] = 2;
  states.blendedDecal = false;
}

// Draws one subset in one of two ways. With a technique already selected it issues the draw alone,
// ignoring the cull, blend, stencil and depth compare arguments. Otherwise it selects the
// technique, fills the requested states, draws, and clears the selection so that the next subset
// starts afresh.
void RenderContext::DrawSubset(const MeshSubset& subset, const DrawParams& params, const MeshVertexOverride* entry,
                               u32 cull, s32 blendPreset, u32 stencilGroup, u32 stencilReference) {
  SetShaderBool(GetShaderVar(kSV_g_bRigidSkinning), subset.IsRigidSkinning());
  if (params.skinningMatrices != nullptr)
    SetSkinningMatrices(subset.bones, subset.boneCount, params.skinningMatrices, params.skinningCount);
  VertexDeclaration* declaration = BindSubsetStreams(subset, params, entry);
  // The depth offset and colour write are still unchanged here, so there is nothing to restore.
  if (declaration == nullptr) return;

  const bool decal = subset.decalUnits != 0;
  const f32 savedOffset = depthOffset;
  if (decal) {
    if (states.blendedDecal) SetColorWrite1(7);
    // Added to the caller's offset rather than replacing it: 3 units over an offset of 0 give
    // 3e-5.
    SetDepthOffset(f32(subset.decalUnits) * kDecalBiasUnit + savedOffset);
  }
  const IndexBuffer& indices = *subset.indices;
  const u32 kind = indices.PrimitiveKind();
  if (techniqueSelected) {
    DrawIndexed(kind, PrimitiveCount(kind, indices.Count()), 0, subset.vertexCount);
  } else {
    SelectTechnique();
    if (blendPreset != kNoBlendPreset) SetBlendPreset(blendPreset);
    // Has to follow SetBlendPreset, whose blended presets turn depth writes off. Decals are exempt
    // and keep the preset's choice.
    if (params.forceDepthWrite && !decal) states.requested.words[kRSW_ZWRITEENABLE] = 1;
    if (stencilGroup != kNoStencilGroup) SetStencilGroup(stencilGroup, stencilReference);
    SetDepthCompare(params.depthCompare);
    SetCullChoice(cull);
    // A nonzero indexCount draws just that range, counted as triangles: 300 indices are 100
    // primitives. Zero draws the whole buffer.
    if (params.indexCount != 0) DrawIndexed(kind, params.indexCount / 3, params.firstIndex, subset.vertexCount);
    else DrawIndexed(kind, PrimitiveCount(kind, indices.Count()), 0, subset.vertexCount);
    techniqueSelected = false;
  }
  if (decal) {
    // Undone for every decal, blended or not; where the mask is already 15 the cached value makes
    // this free.
    SetColorWrite1(15);
    SetDepthOffset(savedOffset);
  }
  // The stream frequency is device state that outlives the draw, so it is reset for the geometry
  // that follows.
  if (declaration->UsesInstancing()) m_device->SetStreamSourceFreq(0, 1);
}

// The depth and shadow counterpart of DrawMesh. It draws directly instead of through DrawSubset,
// can cull subsets against a frustum, and skips the technique and state setup when a subset
// matches the last one drawn.
void RenderContext::DrawMeshDepth(const Mesh& mesh, const DrawParams& params) {
  const bool skinning = SetObjectVars(mesh, params);

  const f32 baseOffset = depthOffset;
  s32 lastIndex = -1;
  bool drawing = false;
  bool alphaTested = false;
  bool otherCull = false;
  u32 cull = kCULL_Normal;
  const Material* material = nullptr;
  // The keys of the subset last drawn with its states set.
  bool havePrevious = false;
  const Material* previousMaterial = nullptr;
  s32 previousIndex = -1;
  bool previousRigid = false;
  u8 previousUnits = 0;
  for (u32 i = 0; i < mesh.subsets.Count(); ++i) {
    const MeshSubset& subset = *mesh.subsets[i];
    // A shadow pass leaves out decals and subsets marked as casting none, and does not ask whether
    // a subset is hidden. Other passes test only that.
    if (params.shadowPass ? subset.decalUnits != 0 || subset.IsNoShadow() : subset.IsHidden()) continue;
    if (s32(subset.materialIndex) != lastIndex) {
      lastIndex = subset.materialIndex;
      drawing = false;
      if (params.useMaterials) {
        material = ResolveMaterial(params, subset.materialIndex);
        if (material == nullptr ||
            (PassBits(*material, subset.decalUnits != 0, params.overrideMask) & passMask) == 0)
          continue;
        // Cleared first, so that a set flag after the bind comes from the bind itself; the forced
        // technique is applied only when the bind chose none.
        techniqueSelected = false;
        const bool alpha = IsAlphaTested(*material);
        if (!material->BindDepthParameters(*this, alpha)) continue;
        // Stays true once any material was alpha tested, because the albedo texture then has to be
        // reset at the end.
        alphaTested = alphaTested || alpha;
        if (!techniqueSelected) SetTechnique(forcedTechnique);
        cull = (material->flags & kMTRL_DoubleSided) != 0 ? kCULL_None : kCULL_Normal;
      } else {
        // Without materials, fixed values stand in for the parameters, so alpha settings from an
        // earlier draw do not leak in. The null material also selects the fixed stencil references
        // below.
        material = nullptr;
        SetShaderBool(GetShaderVar(kSV_g_bTextureAlpha), false);
        SetShaderBool(GetShaderVar(kSV_g_bBinaryAlpha), false);
        const f32 transparency[3] = {1.0f, 1.0f, 0.5f};
        SetShaderVec3Mirrored(GetShaderVar(kSV_g_vTransparencyFloats), transparency);
        cull = kCULL_Normal;
      }
      drawing = true;
    }
    if (!drawing) continue;
    // Skinned subsets are not tested, since bones can move vertices outside the stored box. For
    // the others the box is brought into world space first.
    if (!skinning && params.frustum != nullptr) {
      const Box3 box(vec3(subset.box.minimum.x, subset.box.minimum.y, subset.box.minimum.z),
                     vec3(subset.box.maximum.x, subset.box.maximum.y, subset.box.maximum.z));
      if (!Frustum::TestBox(*params.frustum, Box3::TransformBy(box, params.world))) continue;
    }

    if (skinning) SetSkinningMatrices(subset.bones, subset.boneCount, params.skinningMatrices, params.skinningCount);
    VertexDeclaration* declaration = BindSubsetStreams(subset, params, FindOverride(params, i));
    if (declaration == nullptr) continue;

    const bool rigid = subset.IsRigidSkinning();
    // Each value used by the setup below is compared, and the technique must still be selected. A
    // new input to that setup needs a key here as well.
    const bool same = techniqueSelected && havePrevious && material == previousMaterial &&
                      s32(subset.materialIndex) == previousIndex && rigid == previousRigid &&
                      subset.decalUnits == previousUnits;
    if (!same) {
      SetShaderBool(GetShaderVar(kSV_g_bCelShaded), params.celShaded);
      SetShaderBool(GetShaderVar(kSV_g_bRigidSkinning), rigid);
      // Computed from baseOffset, not from the current offset, so units do not add up from subset
      // to subset: 3 units followed by 2 end at 2e-5 above the base.
      SetDepthOffset(f32(subset.decalUnits) * kDecalBiasUnit + baseOffset);
      SetTechnique(forcedTechnique);
      SelectTechnique();
      if (params.depthOnly) states.requested.words[kColourWriteWord] = 0;
      const u32 reference = material != nullptr ? material->GetStencilGroup(!params.celShaded)
                                                : (params.celShaded ? 1u : 33u);
      ApplyStencil(true, reference & 0xFF);
      havePrevious = true;
      previousMaterial = material;
      previousIndex = subset.materialIndex;
      previousRigid = rigid;
      previousUnits = subset.decalUnits;
    }
    if (cull != kCULL_Normal) otherCull = true;
    // Set for every draw, outside the reuse test.
    SetCullChoice(cull);
    const IndexBuffer& indices = *subset.indices;
    DrawIndexed(indices.PrimitiveKind(), PrimitiveCount(indices.PrimitiveKind(), indices.Count()), 0,
                subset.vertexCount);
    if (declaration->UsesInstancing()) m_device->SetStreamSourceFreq(0, 1);
  }
  if (otherCull) states.requested.words[kRSW_CULLMODE] = 2;
  techniqueSelected = false;
  SetDepthOffset(baseOffset);
  // Replaces the last alpha-tested material's albedo, so later draws do not sample it by accident.
  if (alphaTested) SetShaderTexture(GetShaderVar(kSV_g_samAlbedo), DefaultTexture(kDEFTEX_White));
}

// Draws only the first subset, with a technique given by name and no material. The matrix goes to
// the shader as passed, without being multiplied by cameraWorld as in SetObjectVars.
void RenderContext::DrawMeshWithTechnique(const Mesh& mesh, const char* technique, const mat4& world, bool noCull,
                                          bool mirrored, bool depthCompare, s32 blendPreset) {
  if (mesh.subsets.IsEmpty()) return;
  const MeshSubset& subset = *mesh.subsets[0];
  VertexStream* stream = subset.streams.IsEmpty() ? nullptr : subset.streams[0];
  if (subset.declaration == nullptr || stream == nullptr || subset.indices == nullptr) return;
  SetShaderMatrix(GetShaderVar(kSV_g_mModelToCamWorld), world);
  m_device->SetVertexDeclaration(subset.declaration->Device());
  currentDeclaration = subset.declaration;
  VertexBuffer* buffer = stream->Buffer();
  m_device->SetStreamSource(0, buffer != nullptr ? buffer->buffer : nullptr, 0, stream->Stride());
  m_device->SetIndices(subset.indices->DeviceBuffer());
  if (!SelectNamedTechnique(technique)) {
    techniqueSelected = false;
    return;
  }
  // noCull takes precedence over mirrored.
  SetCullChoice(noCull ? kCULL_None : mirrored ? kCULL_Mirrored : kCULL_Normal);
  SetDepthCompare(depthCompare);
  SetBlendPreset(blendPreset);
  const IndexBuffer& indices = *subset.indices;
  DrawIndexed(indices.PrimitiveKind(), PrimitiveCount(indices.PrimitiveKind(), indices.Count()), 0,
              stream->VertexCount());
  techniqueSelected = false;
  if (subset.declaration->UsesInstancing()) m_device->SetStreamSourceFreq(0, 1);
}
