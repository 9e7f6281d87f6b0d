// RenderContext: the drawing front of the device. Every draw goes through
// one. It caches the bound render targets, the requested and applied
// render states (RenderStateCache), the selected compiled technique with
// its state block, and, through its shader parameter cache, the values of
// the shader variables; it sends only what changed. Its setters write
// shader variables (and the DrawState mirror the uber-shader choice
// reads).
//
// Ownership: the graphics manager keeps every context in its list (frame
// begin resets them all); a context owns its state cache, parameter cache
// and uber-shader table. The effect library and device are the graphics
// manager's and outlive it.
// Threads: the thread holding the device; nothing is locked.
#pragma once

#include <memory>

#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/types.h"
#include "platform/gfx/gfx.h"
#include "render/device/material_modifiers.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_parameter_cache.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/shaders/uber_shader.h"

class GraphicsManager;
class IndexBuffer;
class Mesh;
class MeshSubset;
class Texture;
class VertexDeclaration;
class VertexStream;
struct DrawParams;
struct MeshVertexOverride;
struct ShaderId;

// The 35 render-state words of a technique's state block and of a
// context's requested and applied states.
struct RenderStates {
  u32 words[kRenderStateWords];
  void SetDefaults();
};

// Device render states a state block names.
enum : u32 {
  kRS_ZENABLE = 7,
  kRS_FILLMODE = 8,
  kRS_ZWRITEENABLE = 14,
  kRS_ALPHATESTENABLE = 15,
  kRS_SRCBLEND = 19,
  kRS_DESTBLEND = 20,
  kRS_CULLMODE = 22,
  kRS_ZFUNC = 23,
  kRS_ALPHAREF = 24,
  kRS_ALPHAFUNC = 25,
  kRS_ALPHABLENDENABLE = 27,
  kRS_STENCILENABLE = 52,
  kRS_STENCILFAIL = 53,
  kRS_STENCILZFAIL = 54,
  kRS_STENCILPASS = 55,
  kRS_STENCILFUNC = 56,
  kRS_STENCILREF = 57,
  kRS_STENCILMASK = 58,
  kRS_STENCILWRITEMASK = 59,
  kRS_COLORWRITEENABLE = 168,
  kRS_BLENDOP = 171,
  kRS_TWOSIDEDSTENCILMODE = 185,
  kRS_CCW_STENCILFAIL = 186,
  kRS_CCW_STENCILZFAIL = 187,
  kRS_CCW_STENCILPASS = 188,
  kRS_CCW_STENCILFUNC = 189,
  kRS_COLORWRITEENABLE1 = 190,
};
enum : u32 {
  kRSW_CULLMODE = 1,
  kRSW_ALPHATESTENABLE = 2,
  kRSW_ALPHABLENDENABLE = 3,
  kRSW_ALPHAFUNC = 4,
  kRSW_ALPHAREF = 5,
  kRSW_SRCBLEND = 6,
  kRSW_DESTBLEND = 7,
  kRSW_BLENDOP = 8,
  kRSW_ZENABLE = 10,
  kRSW_ZWRITEENABLE = 11,
  kRSW_ZFUNC = 12,
  kRSW_STENCILENABLE = 13,
  kRSW_STENCILREF = 14,
  kRSW_STENCILMASK = 15,
  kRSW_STENCILWRITEMASK = 16,
  kRSW_STENCILFUNC = 17,
  kRSW_STENCILPASS = 18,
  kRSW_STENCILFAIL = 19,
  kRSW_STENCILZFAIL = 20,
  // Stored by the blend presets, never sent.
  kRSW_Blended = 21,
};

// Engine cull choices.
enum : u32 { kCULL_Normal = 1, kCULL_Mirrored = 2, kCULL_None = 3 };
// No blend preset, no stencil group (DrawSubset leaves those states).
constexpr s32 kNoBlendPreset = -1;
constexpr u32 kNoStencilGroup = 0xFFFFFFFFu;

class RenderStateCache {
public:
  RenderStateCache(gfx::Device* device, EffectLibrary* library);

  // Sends the requested states that differ from the applied ones (all of
  // them after MarkAllDirty); nothing while no state block is bound.
  void Apply();
  void MarkAllDirty() { dirtyMask = 0xFFFFFFFFu; }

  gfx::Device* device;
  const u32* boundStateBlock = nullptr;
  RenderStates requested;
  u32 dirtyMask = 0xFFFFFFFFu;
  RenderStates applied;
  bool blendedDecal = false;
  std::unique_ptr<ShaderParameterCache> parameters;
  u32 colorWrite1 = 15;
};

// The default textures a context keeps (the graphics manager's, copied
// when they load): the fallbacks of the material samplers.
enum : u32 {
  kDEFTEX_White = 0,
  kDEFTEX_Black = 1,
  kDEFTEX_Gray = 2,
  kDEFTEX_Normal = 3,
  kDEFTEX_Noise = 4,
  kDEFTEX_Count = 5,
};

// The frame's lighting values the material binding folds into the
// shader variables; the frame build writes them, a new context starts
// neutral (white lights and tints, scales 1, black fog).
struct MaterialLighting {
  f32 sunDiffuse[3] = {1, 1, 1};
  f32 sunSpecular[3] = {1, 1, 1};
  f32 skyColor[3] = {1, 1, 1};
  // [0] the sun's diffuse, [0..7] by specular level, [8] the sky.
  f32 lightScales[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  f32 fogColor[3] = {0, 0, 0};
  // With an environment map of the material's own, and without one.
  f32 environmentTint[3] = {1, 1, 1};
  f32 defaultEnvironmentTint[3] = {1, 1, 1};
  f32 rimColor[3] = {1, 1, 1};
  f32 rimWidthFactor = 1;
  // The light from straight above that top-down-mix particles add.
  f32 topDownColor[3] = {1, 1, 1};
};

// The 2D list entry of a screen rectangle: rectangle (x, y, width,
// height in pixels), texture, texture-coordinate rectangle, colour and a
// rotation in radians (0 = none).
struct ScreenRectItem {
  f32 rect[4] = {};
  s32 texture = -16;
  f32 texRect[4] = {};
  f32 colour[4] = {};
  f32 rotation = 0;
  void Init(const f32 colourIn[4], const f32 texRectIn[4], const f32 rectIn[4], s32 textureHandle);
};

// One source of a cube-map blend: a cube texture (null: none), its colour
// and its rotation.
struct CubeBlendSource {
  const Texture* texture = nullptr;
  f32 colour[3] = {0, 0, 0};
  mat4 rotation = mat4::Identity();
};

// The pixel rectangle (x, y, width, height) of a normalised rectangle
// (left, top, right, bottom) on a w x h texture; the whole texture
// without one.
void PixelRect(const f32* normalised, u32 width, u32 height, f32 out[4]);

// Primitive kinds of index buffers and draws: 0 line list, 1 line strip,
// 2 triangle list, 3 triangle strip, 4 triangle fan.
u32 PrimitiveCount(u32 kind, u32 indexCount);

class RenderContext {
public:
  // Builds the caches and the uber-shader table (copied from `first` when
  // given, else enumerated); `flags` is the start-up flag word (0x10:
  // optimised shaders).
  RenderContext(gfx::Device* device, EffectLibrary* library, u32 flags, const RenderContext* first);
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // Binds the targets that changed (all with force); returns whether the
  // screen-size variable changed.
  bool SetRenderTargets(Texture* const colour[4], Texture* depth, bool force);
  // One colour target (slot 0) and the depth target.
  bool SetRenderTarget(Texture* colour0, Texture* depth, bool force);

  // The technique of a name: the permutation for built-in ids with an uber
  // shader, else the library's technique table (0 when none).
  s32 FindTechnique(const ShaderId* id);
  void SetTechnique(const ShaderId* id) { currentTechnique = id; }
  // Makes the current technique's state block and shaders current.
  void SelectTechnique();
  void SetDepthCompare(bool greater);
  void SetDepthOffset(f32 offset);

  // Applies the parameters and the states, then draws.
  void DrawIndexed(u32 kind, u32 primitiveCount, u32 firstIndex, u32 vertexCount);
  // The vertex streams the next instanced draw binds as streams 0..n-1
  // (at most VertexDeclaration::kMaxStreams; the caller keeps them).
  void SetStreamSet(VertexStream* const* streams, u32 count);
  // Draws the index buffer's primitives once per instance of
  // [firstInstance, lastInstance]: the stream set repeated that many
  // times, the instance stream's records from firstInstance on, one per
  // instance. Nothing without a declaration, index buffer, stream set or
  // with lastInstance below firstInstance.
  void DrawInstanced(VertexDeclaration* declaration, IndexBuffer* indices, VertexStream* instances,
                     u32 firstInstance, u32 lastInstance);
  // Binds the declaration and the stream as stream 0 from vertex
  // `firstVertex` on, without indices (for DrawUnindexed).
  void BindVertexStream(VertexDeclaration* declaration, VertexStream* stream, u32 firstVertex);
  // Applies the parameters and the states, then draws `primitiveCount`
  // primitives of device kind `type` from the bound stream's first vertex;
  // afterwards stream 0's frequency goes back to 1 when the declaration
  // instances. Nothing without a bound declaration.
  void DrawUnindexed(u32 type, u32 primitiveCount, u32 vertexCount);
  // Unbinds the 16 vertex streams and the index buffer, then ends the
  // device's scene.
  void EndScene();
  // The neutral material modifiers (multipliers 1, no texture).
  void InitDefaultModifiers();
  // The full-screen triangle, the unit quad and its index buffer, made
  // through the graphics manager (which retires them again with the
  // context). False when a buffer could not be made.
  bool CreatePassGeometry(GraphicsManager& graphics);
  void ReleasePassGeometry();
  // Frame begin: every state and parameter is sent again.
  void ResetForFrame();
  void ForgetTexture(const Texture* texture);
  // The five default textures (kDEFTEX_ order; null entries for those not
  // loaded); the flat normal map is also the uber-shader choice's.
  void SetDefaultTextures(Texture* const textures[kDEFTEX_Count]);
  const Texture* DefaultTexture(u32 index) const { return index < kDEFTEX_Count ? defaultTextures[index] : nullptr; }

  // --- meshes (meshes/mesh_draw.cpp) ------------------------------------------
  // The normal draw: per-object variables, material binding per subset,
  // culling, decal depth bias, stencil groups and blend presets.
  void DrawMesh(const Mesh& mesh, const DrawParams& params);
  void DrawSubset(const MeshSubset& subset, const DrawParams& params, const MeshVertexOverride* entry, u32 cull,
                  s32 blendPreset, u32 stencilGroup, u32 stencilReference);
  // Depth, shadow and outline passes (under a forced technique).
  void DrawMeshDepth(const Mesh& mesh, const DrawParams& params);
  // The first subset's streams with a named technique and fixed states.
  void DrawMeshWithTechnique(const Mesh& mesh, const char* technique, const mat4& world, bool noCull, bool mirrored,
                             bool depthCompare, s32 blendPreset);
  // A kBLEND_ preset's requested states; other values change nothing.
  void SetBlendPreset(s32 preset);
  // Group 0 turns the stencil off, 1 writes `reference`; others change
  // nothing. Without a depth target every group counts as 0.
  void SetStencilGroup(u32 group, u32 reference);
  // Requests the CULLMODE of an engine cull choice.
  void SetCullChoice(u32 choice);
  // COLORWRITEENABLE1, sent only when it changes.
  void SetColorWrite1(u32 value);
  // Makes the technique of that name in the library current without a
  // permutation choice and selects it. False when the loaded library has
  // no such technique: the caller draws nothing (the first technique, which
  // would stand in, is a clear), and the name is logged as a warning once.
  bool SelectNamedTechnique(const char* name);

  // --- image passes (image_passes.cpp) -----------------------------------------
  // One source through the named image technique into the destination
  // (a depth format binds as the depth target); nothing without a source.
  // Rectangles are normalised (left, top, right, bottom), null = whole.
  void DrawFullscreenPass(const Texture* source, Texture* destination, const char* technique, const f32* sourceRect,
                          const f32* destinationRect, const f32 blendColour[4]);
  // Two sources (the rectangle applies to A) into the destination, the
  // back buffer when null; nothing unless both sources are given.
  void DrawTwoSourcePass(const f32* sourceRect, const Texture* sourceA, const Texture* sourceB, Texture* destination,
                         const char* technique);
  void DrawQuad();
  // Where the next image pass draws: "g_vDestPixelRect" and
  // "g_vDestPixelToTexel" for the rectangle (normalised, null = whole) of
  // the destination. The passes above set it themselves; a caller that
  // draws an image technique on its own calls it first.
  void SetPassDestinationRect(const Texture* destination, const f32* destinationRect);
  // Blends up to four cube maps into every face and level of the target
  // under "ImageCubeMapBlend".
  void BlendCubeMaps(const CubeBlendSource sources[4], Texture* target);
  // Every face of every level of the target, drawn into the scratch
  // target of that level's size and copied into the face.
  bool RenderCubeFaces(Texture* target);
  void DrawCubeFace(Texture* target, u32 level, u32 face);
  // Level 0 of colour target 0 into that level (and face) of the target;
  // silently nothing when a step fails.
  void CopyToTextureFace(Texture* target, u32 level, u32 face);
  // The clip-space rotation of a rotated sprite about its centre on the
  // current display; the identity for angles of at most 1e-5.
  static mat4 SpriteRotation(const ScreenRectItem& item);
  // The cube-face view: eye at the origin looking at the face's target.
  static mat4 CubeFaceView(u32 face);

  // --- shader-variable setters ---------------------------------------------
  void SetShaderBool(const ShaderVar& var, bool value);
  void SetShaderInt(const ShaderVar& var, s32 value);
  void SetShaderIntMirrored(const ShaderVar& var, s32 value);
  void SetShaderFloat(const ShaderVar& var, f32 value);
  void SetShaderVec2(const ShaderVar& var, const f32 value[2]);
  void SetShaderVec3(const ShaderVar& var, const f32 value[3]);
  void SetShaderVec3Mirrored(const ShaderVar& var, const f32 value[3]);
  void SetShaderVec4(const ShaderVar& var, const f32 value[4]);
  void SetShaderVec4Mirrored(const ShaderVar& var, const f32 value[4]);
  // Copies the parameter's registers from `words` (at most `wordCount`).
  void SetShaderMatrixRaw(const ShaderVar& var, const f32* words, u32 wordCount);
  void SetShaderMatrix(const ShaderVar& var, const mat4& matrix);
  void SetShaderTexture(const ShaderVar& var, const Texture* texture);
  // One bone (three rows of a 3 x 4 matrix) per index; an index at or past
  // the matrix count gets the identity rows. Bones past the variable's
  // registers are left out.
  void SetSkinningMatrices(const u8* indices, u32 indexCount, const f32 (*matrices)[12], u32 matrixCount);

  ShaderParameterCache& Parameters() { return *states.parameters; }
  RenderStateCache& States() { return states; }
  UberShaderTable& UberShaders() { return *uberShaders; }
  Texture* ColourTarget(u32 i) const { return colourTargets[i]; }
  Texture* DepthTarget() const { return depthTarget; }

  RenderStateCache states;
  f32 depthOffset = 0.0f;
  bool techniqueSelected = false;
  const ShaderId* currentTechnique = nullptr;
  s32 techniqueIndex = 0;
  const void* lastMaterial = nullptr;
  u32 lastMaterialWord = 0;
  const ShaderId* forcedTechnique = nullptr;
  DrawState drawState{};
  std::unique_ptr<UberShaderTable> uberShaders;
  u32 passMask = 0xFFFFFFFFu;
  Texture* colourTargets[4] = {};
  u32 targetCount = 0;
  Texture* depthTarget = nullptr;
  mat4 baseProjection = mat4::Identity();
  // World to camera space, combined with each drawn object's world matrix.
  mat4 cameraWorld = mat4::Identity();
  // Its inverse, cam-world space back to world space.
  mat4 camWorldToWorld = mat4::Identity();
  // The supersampling jitter of the projection: off, or on with its two
  // offsets in samples.
  bool projectionJitter = false;
  f32 jitterOffset[2] = {0.0f, 0.0f};
  const Texture* defaultNormalMap = nullptr;
  const Texture* defaultTextures[kDEFTEX_Count] = {};
  // The environment cube map of the surroundings (null while not loaded).
  const Texture* defaultEnvironmentMap = nullptr;
  // The resource that map was taken from (none for the scene's own cube
  // and the default textures): a later frame may keep the map only while
  // that resource is still resident.
  RsRef<Texture> defaultEnvironmentResource;
  // Replaces every material's shader while set (below a forced technique).
  const ShaderId* overrideTechnique = nullptr;
  MaterialLighting lighting;
  MaterialModifiers defaultModifiers;
  // Pass geometry (image passes).
  VertexStream* fullScreenTriangle = nullptr;
  VertexDeclaration* fullScreenTriangleDeclaration = nullptr;
  VertexStream* unitQuad = nullptr;
  VertexDeclaration* unitQuadDeclaration = nullptr;
  IndexBuffer* unitQuadIndices = nullptr;
  VertexDeclaration* currentDeclaration = nullptr;
  bool inFullScreenPass = false;

private:
  void Mirror(const ShaderVar& var, const u32* words, u32 count);
  void MirrorPointer(const ShaderVar& var, const Texture* texture);
  void SendProjection();
  void BindTechniqueIndex(s32 index);
  void SetupPass(Texture* destination, const Texture* source, const f32* sourceRect, const f32* destinationRect);
  void BindPassDestination(Texture* destination);
  void ApplyStencil(bool on, u32 reference);
  // The per-object variables of a mesh draw; whether it is skinned.
  bool SetObjectVars(const Mesh& mesh, const DrawParams& params);
  // Binds the subset's (or the override's) declaration, first stream and
  // indices; the declaration, or null when there is nothing to draw.
  VertexDeclaration* BindSubsetStreams(const MeshSubset& subset, const DrawParams& params,
                                       const MeshVertexOverride* entry);

  gfx::Device* m_device;
  EffectLibrary* m_library;
  GraphicsManager* m_graphics = nullptr;  // set with the pass geometry
  VertexStream* m_streamSet[8] = {};
  u32 m_streamSetCount = 0;
};
