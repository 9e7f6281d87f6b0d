/*
 * Turns draw requests into device calls, holding back state that has not changed. Selecting a
 * technique loads its state block into the requested states; setters then adjust those states and
 * the cached shader parameters, and a draw applies the parameters, then the states, before it
 * issues the primitive. Setters with a mirrored variable also copy the value into the DrawState,
 * which FindTechnique reads to pick an uber-shader permutation, so mirrored values must be set
 * before the technique is selected. Changing targets resets the parameter cache, so variables are
 * set after the targets are bound.
 */
#include "render/device/render_context.h"

#include <cmath>
#include <cstring>

#include "render/device/graphics_manager.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"

namespace {

// One value for each of the 35 words, in the order of the kRSW_ indices; word 12, the depth
// compare, for instance starts at 4. Inserting a value would shift every later state.
constexpr RenderStates kDefaultStates = {{
    3, 3, 0, 0, 8, 0, 2, 1, 1, 15, 1, 1, 4, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 8,
    1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 8, 1, 1, 1, 0xFFFFFFFFu,
}};

// A state word sent on its own, with its dirty bit.
struct StateWord {
  // The index into RenderStates::words, while state is the device's own number for the same
  // setting: word 14 goes out as state 57.
  u32 word;
  u32 state;
  // Words that share a bit are sent together: if word 19 alone differs, 0x40000 also resends words
  // 18 and 20.
  u32 bit;
};

// Sent first, in this order.
constexpr StateWord kFirstStates[] = {
    {14, kRS_STENCILREF, 0x4000},
    {1, kRS_CULLMODE, 0x2},
    {2, kRS_ALPHATESTENABLE, 0x4},
};

// Every other applied word in table order; groups of three share a bit.
constexpr StateWord kOtherStates[] = {
    {0, kRS_FILLMODE, 0x1},
    {3, kRS_ALPHABLENDENABLE, 0x8},
    {4, kRS_ALPHAFUNC, 0x10},
    {5, kRS_ALPHAREF, 0x20},
    {6, kRS_SRCBLEND, 0x40},
    {7, kRS_DESTBLEND, 0x80},
    {8, kRS_BLENDOP, 0x100},
    {9, kRS_COLORWRITEENABLE, 0x200},
    {10, kRS_ZENABLE, 0x400},
    {11, kRS_ZWRITEENABLE, 0x800},
    {12, kRS_ZFUNC, 0x1000},
    {13, kRS_STENCILENABLE, 0x2000},
    {15, kRS_STENCILMASK, 0x8000},
    {16, kRS_STENCILWRITEMASK, 0x10000},
    {17, kRS_STENCILFUNC, 0x20000},
    {18, kRS_STENCILPASS, 0x40000},
    {19, kRS_STENCILFAIL, 0x40000},
    {20, kRS_STENCILZFAIL, 0x40000},
    {26, kRS_TWOSIDEDSTENCILMODE, 0x1000000},
    {30, kRS_CCW_STENCILFUNC, 0x10000000},
    {31, kRS_CCW_STENCILPASS, 0x20000000},
    {32, kRS_CCW_STENCILFAIL, 0x20000000},
    {33, kRS_CCW_STENCILZFAIL, 0x20000000},
};

// Words compared for the mask but not applied (back-face stencil values).
constexpr StateWord kComputedOnly[] = {{27, 0, 0x2000000}, {28, 0, 0x4000000}, {29, 0, 0x8000000}};

// Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3F800000.
u32 ToWord(f32 value) {
  u32 word;
  std::memcpy(&word, &value, 4);
  return word;
}

}  // namespace

void RenderStates::SetDefaults() { *this = kDefaultStates; }

// Lists divide and strips or fans share vertices: 6 indices make 2 triangles as a list (kind 2)
// but 4 as a strip or fan. The divisions drop an incomplete last primitive, and an unknown kind
// counts 0.
u32 PrimitiveCount(u32 kind, u32 indexCount) {
  switch (kind) {
    case 0:
      return indexCount / 2;
    case 1:
      return indexCount - 1;
    case 2:
      return indexCount / 3;
    case 3:
    case 4:
      return indexCount - 2;
    default:
      return 0;
  }
}

// --- RenderStateCache -----------------------------------------------------------

RenderStateCache::RenderStateCache(gfx::Device* gfxDevice, EffectLibrary* library)
    : device(gfxDevice), parameters(std::make_unique<ShaderParameterCache>(library, gfxDevice)) {
  // Both copies start equal, yet the device has been sent neither; the dirty mask starts with all
  // bits set, so the first Apply with a bound state block sends the whole table.
  requested.SetDefaults();
  applied.SetDefaults();
}

void RenderStateCache::Apply() {
  // Leaves the dirty mask as it is, so a resend asked for now still happens once a technique with
  // a state block is selected.
  if (boundStateBlock == nullptr) return;
  u32 mask = dirtyMask;
  // With all bits already set the comparison could add nothing, so it is skipped. Otherwise
  // differences are added to whatever bits were set before.
  const bool all = mask == 0xFFFFFFFFu;
  if (!all) {
    for (const StateWord& s : kFirstStates)
      if (requested.words[s.word] != applied.words[s.word]) mask |= s.bit;
    for (const StateWord& s : kOtherStates)
      if (requested.words[s.word] != applied.words[s.word]) mask |= s.bit;
    for (const StateWord& s : kComputedOnly)
      if (requested.words[s.word] != applied.words[s.word]) mask |= s.bit;
  }
  for (const StateWord& s : kFirstStates) {
    if ((mask & s.bit) == 0) continue;
    // The applied copy follows each word sent, since the next Apply compares against it; a word
    // changed on the device by other means must be written here too, as SetDepthCompare does.
    applied.words[s.word] = requested.words[s.word];
    device->SetRenderState(s.state, requested.words[s.word]);
  }
  for (const StateWord& s : kOtherStates) {
    if ((mask & s.bit) == 0) continue;
    applied.words[s.word] = requested.words[s.word];
    device->SetRenderState(s.state, requested.words[s.word]);
  }
  dirtyMask = 0;
}

// --- RenderContext ----------------------------------------------------------------

RenderContext::RenderContext(gfx::Device* device, EffectLibrary* library, u32 flags, const RenderContext* first)
    : states(device, library), uberShaders(std::make_unique<UberShaderTable>()), m_device(device),
      m_library(library) {
  drawState.selectedShaderId = 0xFFFFFFFFu;
  InitDefaultModifiers();
  BuildBuiltinUberShaders(*uberShaders);
  // The branch masks are closed before the permutations are copied or enumerated. A context given
  // a first one takes over its permutation tables and so avoids enumerating them again.
  CloseBranchMasks(*uberShaders, flags);
  if (first != nullptr) CopyPermutationTables(*first->uberShaders, *uberShaders);
  else BuildAllPermutations(*uberShaders, library);
}

RenderContext::~RenderContext() {
  // Hands the buffers back through the graphics manager, which must therefore still be alive when
  // a context with pass geometry is destroyed.
  ReleasePassGeometry();
  DestroyUberShaders(*uberShaders);
}

void RenderContext::InitDefaultModifiers() { defaultModifiers = MaterialModifiers(); }

bool RenderContext::CreatePassGeometry(GraphicsManager& graphics) {
  // Makes a repeated call replace the earlier buffers instead of losing track of them.
  ReleasePassGeometry();
  m_graphics = &graphics;
  // The long edge runs from (0, 2) to (2, 0) and passes through (1, 1), so this one triangle
  // covers the whole unit square with no diagonal seam.
  static const f32 kTriangle[3][3] = {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}};
  // The corners are ordered for a strip: 0, 1, 2 and 1, 2, 3 together fill the unit square.
  static const f32 kQuad[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  static const u16 kQuadIndices[4] = {0, 1, 2, 3};
  fullScreenTriangle = graphics.CreateVertexStream(kVB_Static, {kTriangle, 3, kVERTTYPE_Position});
  fullScreenTriangleDeclaration = graphics.GetVertexDeclaration(kVERTTYPE_Position);
  unitQuad = graphics.CreateVertexStream(kVB_Static, {kQuad, 4, kVERTTYPE_Position});
  unitQuadDeclaration = fullScreenTriangleDeclaration;
  unitQuadIndices = graphics.CreateIndexBuffer({kQuadIndices, 4, 0, 3});
  // On failure the buffers that were made stay held, and ReleasePassGeometry or the next call
  // gives them back.
  return fullScreenTriangle != nullptr && unitQuad != nullptr && unitQuadIndices != nullptr &&
         unitQuadDeclaration != nullptr;
}

void RenderContext::ReleasePassGeometry() {
  if (m_graphics == nullptr) return;
  if (fullScreenTriangle != nullptr) m_graphics->RetireVertexStream(fullScreenTriangle);
  if (unitQuad != nullptr) m_graphics->RetireVertexStream(unitQuad);
  if (unitQuadIndices != nullptr) m_graphics->ReleaseIndexBuffer(&unitQuadIndices);
  fullScreenTriangle = unitQuad = nullptr;
  unitQuadIndices = nullptr;
  fullScreenTriangleDeclaration = unitQuadDeclaration = nullptr;
  // Clearing the manager turns a second release into a no-op, so the destructor may follow an
  // explicit release.
  m_graphics = nullptr;
}

bool RenderContext::SetRenderTarget(Texture* colour0, Texture* depth, bool force) {
  Texture* const colour[4] = {colour0, nullptr, nullptr, nullptr};
  return SetRenderTargets(colour, depth, force);
}

bool RenderContext::SetRenderTargets(Texture* const colour[4], Texture* depth, bool force) {
  bool changed = false;
  for (u32 i = 0; i < 4; ++i) {
    if (colour[i] == colourTargets[i] && !force) continue;
    changed = true;
    // A null slot 0 is recorded below but not sent, so the device keeps its previous colour target
    // there; slots 1 to 3 really are unbound.
    if (colour[i] != nullptr) m_device->SetRenderTarget(i, colour[i]->DeviceSurface());
    else if (i != 0) m_device->SetRenderTarget(i, nullptr);
  }
  if (depth != depthTarget || force) {
    changed = true;
    // The device object is created on first use, and it has to exist before DeviceSurface is asked
    // for below.
    if (depth != nullptr && !depth->HasDeviceObject()) depth->CreateDeviceObject();
    m_device->SetDepthStencilSurface(depth != nullptr ? depth->DeviceSurface() : nullptr);
  }
  if (!changed) return false;

  // Comes before the screen size is written at the end, so that the reset cannot discard the new
  // value.
  states.parameters->Reset();
  targetCount = 0;
  for (u32 i = 0; i < 4; ++i) {
    colourTargets[i] = colour[i];
    if (colour[i] != nullptr) ++targetCount;
  }
  depthTarget = depth;

  // The depth target sets the size, else the first colour target present. With no target at all
  // the bindings are already recorded, but viewport, scissor and screen size stay as they were.
  const Texture* sized = depth;
  for (u32 i = 0; i < 4 && sized == nullptr; ++i) sized = colour[i];
  if (sized == nullptr) return false;
  const u32 width = sized->width, height = sized->height;
  // This format uses a reversed depth range: a projected depth of 0 is stored as 1 and a depth of
  // 1 as 0. SetDepthCompare swaps its comparison for the same format, and the two must stay in
  // step.
  const bool floatDepth = depth != nullptr && depth->format == kTEXFMT_D24FS8;
  const gfx::Viewport viewport = {0, 0, width, height, floatDepth ? 1.0f : 0.0f, floatDepth ? 0.0f : 1.0f};
  m_device->SetViewport(&viewport);
  const gfx::Rect scissor = {0, 0, s32(width), s32(height)};
  m_device->SetScissorRect(&scissor);
  // Size and reciprocal size: 1280 x 720 gives (1280, 720, 0.00078125, 0.00138889). A zero
  // dimension gets 0 instead of a division by zero.
  const f32 size[4] = {f32(width), f32(height), width > 0 ? 1.0f / f32(width) : 0.0f,
                       height > 0 ? 1.0f / f32(height) : 0.0f};
  return states.parameters->SetVec4(GetShaderVar(kSV_g_vScreenSize), size);
}

s32 RenderContext::FindTechnique(const ShaderId* id) {
  if (id == nullptr) return 0;
  if (id->id < kSHADER_PredefinedCount && uberShaders->slots[id->id] != nullptr) {
    // The choice depends on the current DrawState and the default normal map, so the same id can
    // yield different permutations from draw to draw. A result of 0 means no permutation and falls
    // through to the library lookup.
    const s32 permutation =
        SelectPermutation(id->id, defaultNormalMap, drawState, uberShaders->slots[id->id].get());
    if (permutation != 0) return permutation;
  }
  return m_library != nullptr ? m_library->FindTechnique(id) : 0;
}

void RenderContext::SelectTechnique() { BindTechniqueIndex(FindTechnique(currentTechnique)); }

void RenderContext::BindTechniqueIndex(s32 index) {
  techniqueIndex = index;
  const CompiledTechnique* technique = nullptr;
  // The unsigned cast turns a negative index into a huge one, so a single comparison rejects both
  // ends of the range.
  if (m_library != nullptr && u32(techniqueIndex) < m_library->TechniqueCount())
    technique = &m_library->Technique(u32(techniqueIndex));
  states.parameters->SetTechnique(technique);
  states.boundStateBlock = technique != nullptr ? technique->stateBlock : nullptr;
  // Replaces all 35 requested words, so cull, blend, stencil or depth-compare changes made earlier
  // are lost; make them after selecting the technique. Without a state block Apply sends nothing.
  if (states.boundStateBlock != nullptr) std::memcpy(states.requested.words, states.boundStateBlock, sizeof(RenderStates));
  else states.requested.SetDefaults();
  techniqueSelected = true;
}

void RenderContext::SetDepthCompare(bool greater) {
  // On the reversed format nearer means greater, so the request is inverted: greater = false asks
  // for 7 there and for 4 on other depth targets.
  if (depthTarget != nullptr && depthTarget->format == kTEXFMT_D24FS8) greater = !greater;
  const u32 wanted = greater ? 7 : 4;
  const u32 current = states.requested.words[kRSW_ZFUNC];
  // A technique that asks for compare value 3 keeps it, whatever the caller wants.
  if (current == wanted || current == 3) return;
  m_device->SetRenderState(kRS_ZFUNC, wanted);
  states.requested.words[kRSW_ZFUNC] = wanted;
  // Recording the value as both requested and applied keeps the next Apply from seeing a
  // difference in a state that has just been sent.
  states.applied.words[kRSW_ZFUNC] = wanted;
}

void RenderContext::SendProjection() {
  // The offset moves the projected depth: clip z gains offset x w, so that
  // depth/w, the depth tested and stored, moves by the offset itself
  // whatever the projection. Moving the cam-world z instead shifted an
  // orthographic caster by a few hundredths of a millimetre.
  mat4 offset = mat4::Identity();
  // This element feeds w into z. With clip z 8, w 10 and an offset of 0.01, z becomes 8.1 and the
  // projected depth moves from 0.8 to 0.81.
  offset.m[3][2] = depthOffset;
  // Starts from the stored projection without any offset, so successive offsets replace each other
  // instead of adding up.
  const mat4 projection = baseProjection * offset;
  states.parameters->SetWords(GetShaderVar(kSV_g_mCamWorldToProject), reinterpret_cast<const u32*>(projection.m), 16);
}

void RenderContext::SetDepthOffset(f32 offset) {
  if (offset == depthOffset) return;
  depthOffset = offset;
  SendProjection();
}

void RenderContext::DrawIndexed(u32 kind, u32 primitiveCount, u32 firstIndex, u32 vertexCount) {
  states.parameters->Apply();
  states.Apply();
  // The device numbers its primitive kinds from 2: a triangle list, kind 2 here, is sent as 4.
  m_device->DrawIndexedPrimitive(kind + 2, 0, 0, vertexCount, firstIndex, primitiveCount);
}

void RenderContext::SetStreamSet(VertexStream* const* streams, u32 count) {
  // A count above the limit empties the set instead of cutting it short, so the following
  // DrawInstanced draws nothing rather than drawing with streams left out.
  m_streamSetCount = streams != nullptr && count <= VertexDeclaration::kMaxStreams ? count : 0;
  for (u32 i = 0; i < m_streamSetCount; ++i) m_streamSet[i] = streams[i];
}

void RenderContext::DrawInstanced(VertexDeclaration* declaration, IndexBuffer* indices, VertexStream* instances,
                                  u32 firstInstance, u32 lastInstance) {
  if (declaration == nullptr || indices == nullptr || m_streamSetCount == 0 || lastInstance < firstInstance) return;
  m_device->SetVertexDeclaration(declaration->Device());
  currentDeclaration = declaration;
  // Both ends are included: instances 4 to 6 give 3 repeats, and the instance stream then starts
  // at 4 times its stride.
  const u32 repeats = lastInstance - firstInstance + 1;
  u32 stream = 0;
  for (; stream < m_streamSetCount; ++stream) {
    // A null entry still takes up its stream number, which keeps the later streams and the
    // instance stream at the numbers they would otherwise have.
    VertexStream* geometry = m_streamSet[stream];
    VertexBuffer* buffer = geometry != nullptr ? geometry->Buffer() : nullptr;
    m_device->SetStreamSource(stream, buffer != nullptr ? buffer->buffer : nullptr, 0,
                              geometry != nullptr ? geometry->Stride() : 0);
    m_device->SetStreamSourceFreq(stream, gfx::kSTREAMSOURCE_INDEXEDDATA | repeats);
  }
  const bool instanced = declaration->UsesInstancing();
  if (instances != nullptr) {
    VertexBuffer* buffer = instances->Buffer();
    const u32 stride = instances->Stride();
    m_device->SetStreamSource(stream, buffer != nullptr ? buffer->buffer : nullptr, stride * firstInstance, stride);
    m_device->SetStreamSourceFreq(stream, gfx::kSTREAMSOURCE_INSTANCEDATA | 1u);
    // Counts the instance stream in, so that the loop at the end restores its frequency as well.
    ++stream;
  }
  m_device->SetIndices(indices->DeviceBuffer());
  states.parameters->Apply();
  states.Apply();
  const u32 vertexCount = m_streamSet[0] != nullptr ? m_streamSet[0]->VertexCount() : 0;
  m_device->DrawIndexedPrimitive(indices->PrimitiveKind() + 2, 0, 0, vertexCount, 0,
                                 PrimitiveCount(indices->PrimitiveKind(), indices->Count()));
  // Stream frequencies stay set on the device after a draw; left alone, they would make a later
  // ordinary draw step through these streams as instances.
  if (instanced)
    for (u32 i = 0; i < stream; ++i) m_device->SetStreamSourceFreq(i, 1);
}

void RenderContext::BindVertexStream(VertexDeclaration* declaration, VertexStream* stream, u32 firstVertex) {
  currentDeclaration = declaration;
  m_device->SetVertexDeclaration(declaration != nullptr ? declaration->Device() : nullptr);
  VertexBuffer* buffer = stream != nullptr ? stream->Buffer() : nullptr;
  const u32 stride = stream != nullptr ? stream->Stride() : 0;
  // The first vertex goes into the byte offset because DrawUnindexed draws from vertex 0: a stride
  // of 12 and first vertex 100 start at byte 1200.
  m_device->SetStreamSource(0, buffer != nullptr ? buffer->buffer : nullptr, stride * firstVertex, stride);
  m_device->SetIndices(nullptr);
}

void RenderContext::DrawUnindexed(u32 type, u32 primitiveCount, u32 vertexCount) {
  if (currentDeclaration == nullptr) return;
  states.parameters->Apply();
  states.Apply();
  // The type is already the device's number, so nothing is added to it as DrawIndexed does with
  // its kind.
  m_device->DrawIndexedPrimitive(type, 0, 0, vertexCount, 0, primitiveCount);
  if (currentDeclaration->UsesInstancing()) m_device->SetStreamSourceFreq(0, 1);
}

void RenderContext::EndScene() {
  for (u32 i = 0; i < 16; ++i) m_device->SetStreamSource(i, nullptr, 0, 0);
  m_device->SetIndices(nullptr);
  m_device->EndScene();
}

void RenderContext::ResetForFrame() {
  // The requested and applied copies stay as they are; the full mask makes the next Apply send the
  // states even where the two agree.
  states.MarkAllDirty();
  states.parameters->Reset();
  lastMaterial = nullptr;
  lastMaterialWord = 0;
}

void RenderContext::SetDefaultTextures(Texture* const textures[kDEFTEX_Count]) {
  for (u32 i = 0; i < kDEFTEX_Count; ++i) defaultTextures[i] = textures != nullptr ? textures[i] : nullptr;
  // Kept equal to the table entry, because FindTechnique passes this pointer to the permutation
  // choice. A null array clears both.
  defaultNormalMap = defaultTextures[kDEFTEX_Normal];
}

void RenderContext::ForgetTexture(const Texture* texture) {
  if (texture == nullptr) return;
  // The cache and the device each hold their own binding, so the texture has to be removed from
  // both.
  states.parameters->ForgetTexture(texture);
  auto forget = [&](u32 stage) {
    gfx::Surface* bound = nullptr;
    m_device->GetTexture(stage, &bound);
    // The null test keeps an empty stage from matching a texture that has no surface.
    if (bound != nullptr && bound == texture->DeviceSurface()) m_device->SetTexture(stage, nullptr);
  };
  for (u32 stage = 0; stage < gfx::kMaxSamplerStages; ++stage) forget(stage);
  // Vertex samplers have stage numbers of their own, apart from the range covered by the loop
  // above.
  for (u32 stage = 0; stage < gfx::kVertexSamplerCount; ++stage) forget(gfx::kVertexSamplerFirst + stage);
}

// --- setters ------------------------------------------------------------------------

void RenderContext::Mirror(const ShaderVar& var, const u32* words, u32 count) {
  if (var.mirror == 0) return;
  const DrawStateField field = GetDrawStateField(var.mirror);
  // A field of zero words holds a texture pointer, which MirrorPointer writes; the two methods
  // divide the fields by this test.
  if (field.words == 0) return;
  u8* at = reinterpret_cast<u8*>(&drawState) + field.offset;
  // Clipped to the field, so a four-word value mirrored into a three-word field compares and
  // copies 12 bytes and leaves the neighbouring field alone.
  const size_t bytes = size_t(count < field.words ? count : field.words) * 4;
  // Touch is reached only by a real change; setting the same value again leaves the DrawState
  // unmarked.
  if (std::memcmp(at, words, bytes) == 0) return;
  std::memcpy(at, words, bytes);
  drawState.Touch();
}

void RenderContext::MirrorPointer(const ShaderVar& var, const Texture* texture) {
  if (var.mirror == 0) return;
  const DrawStateField field = GetDrawStateField(var.mirror);
  if (field.words != 0) return;
  u8* at = reinterpret_cast<u8*>(&drawState) + field.offset;
  // Compares and stores the address, not the texture's contents.
  if (std::memcmp(at, &texture, sizeof(texture)) == 0) return;
  std::memcpy(at, &texture, sizeof(texture));
  drawState.Touch();
}

void RenderContext::SetShaderBool(const ShaderVar& var, bool value) {
  const u32 word = value ? 1u : 0u;
  Mirror(var, &word, 1);
  states.parameters->SetBool(var, value);
}

// The shader receives integers as floats, so 3 is sent as 3.0f.
void RenderContext::SetShaderInt(const ShaderVar& var, s32 value) { states.parameters->SetFloat(var, f32(value)); }

void RenderContext::SetShaderIntMirrored(const ShaderVar& var, s32 value) {
  // The mirror keeps the integer's own bits while the shader parameter gets the converted float.
  const u32 word = u32(value);
  Mirror(var, &word, 1);
  states.parameters->SetFloat(var, f32(value));
}

void RenderContext::SetShaderFloat(const ShaderVar& var, f32 value) {
  const u32 word = ToWord(value);
  Mirror(var, &word, 1);
  states.parameters->SetWords(var, &word, 1);
}

void RenderContext::SetShaderVec2(const ShaderVar& var, const f32 value[2]) {
  const u32 words[2] = {ToWord(value[0]), ToWord(value[1])};
  states.parameters->SetWords(var, words, 2);
}

void RenderContext::SetShaderVec3(const ShaderVar& var, const f32 value[3]) { states.parameters->SetVec3(var, value); }

void RenderContext::SetShaderVec3Mirrored(const ShaderVar& var, const f32 value[3]) {
  u32 words[3];
  // Components smaller than 0.001 in magnitude are mirrored as exactly 0, so 0.0005 or a negative
  // zero counts as zero there, and noise around zero does not touch the DrawState. The shader
  // still receives the unrounded value.
  for (u32 i = 0; i < 3; ++i) words[i] = std::fabs(value[i]) < 0.001f ? 0u : ToWord(value[i]);
  Mirror(var, words, 3);
  states.parameters->SetVec3(var, value);
}

void RenderContext::SetShaderVec4(const ShaderVar& var, const f32 value[4]) { states.parameters->SetVec4(var, value); }

void RenderContext::SetShaderVec4Mirrored(const ShaderVar& var, const f32 value[4]) {
  u32 words[4];
  for (u32 i = 0; i < 4; ++i) words[i] = std::fabs(value[i]) < 0.001f ? 0u : ToWord(value[i]);
  Mirror(var, words, 4);
  states.parameters->SetVec4(var, value);
}

void RenderContext::SetShaderMatrixRaw(const ShaderVar& var, const f32* words, u32 wordCount) {
  if (words == nullptr) return;
  // SetWords copies no more than the parameter's registers hold, and
  // never more than the caller gave.
  states.parameters->SetWords(var, reinterpret_cast<const u32*>(words), wordCount);
}

void RenderContext::SetShaderMatrix(const ShaderVar& var, const mat4& matrix) {
  // The projection is kept aside without its offset so that SetDepthOffset can rebuild it later.
  // SetShaderMatrixRaw has no such step, so a projection set through it neither updates the stored
  // one nor receives the offset.
  if (var.index == kSV_g_mCamWorldToProject) {
    baseProjection = matrix;
    SendProjection();
    return;
  }
  states.parameters->SetWords(var, reinterpret_cast<const u32*>(matrix.m), 16);
}

void RenderContext::SetShaderTexture(const ShaderVar& var, const Texture* texture) {
  MirrorPointer(var, texture);
  states.parameters->SetTexture(var, texture);
}

void RenderContext::SetSkinningMatrices(const u8* indices, u32 indexCount, const f32 (*matrices)[12], u32 matrixCount) {
  const ShaderVar& var = GetShaderVar(kSV_g_avSkinningMatrices);
  ShaderParameterCache& cache = *states.parameters;
  // The rows are written straight into the parameter's storage below, past the cache's setters, so
  // the variable has to be marked as changed by hand.
  cache.MarkDirty(var);
  ShaderParameter& entry = cache.Entry(var.index);
  if (entry.storage == nullptr || indices == nullptr) return;
  static constexpr f32 kIdentityRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // Three registers a bone; bones past the variable's registers would
  // write past its storage.
  const u32 bones = indexCount < entry.registerCount / 3u ? indexCount : entry.registerCount / 3u;
  for (u32 i = 0; i < bones; ++i) {
    // The index list selects and orders the bones: indices {5, 2} put matrix 5 into registers 0 to
    // 2 and matrix 2 into registers 3 to 5. Without matrices each bone gets the identity rows.
    const f32* rows = indices[i] < matrixCount && matrices != nullptr ? matrices[indices[i]] : kIdentityRows;
    std::memcpy(entry.storage + size_t(i) * 12, rows, 48);
  }
}
