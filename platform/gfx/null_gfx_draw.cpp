// The recording null device's shaders, constants, samplers, states and
// draws (the rest of it is null_gfx.cpp).
#include <cstring>

#include "platform/gfx/null_gfx.h"

namespace gfx {

namespace {

// A shader here is just a number and a pointer to its device: the byte code it was made from is
// not kept. The number is what the record shows, so that two runs can be compared without
// addresses.
class NullShader : public Shader {
public:
  NullShader(NullDevice* device, u32 number) : m_device(device), m_number(number) {}
  void Release() override {
    // The device is used twice before the object deletes itself, so a shader must be released
    // while its device still exists.
    m_device->Record("Release shader #%u", m_number);
    m_device->ShaderGone();
    delete this;
  }
  u32 Number() const { return m_number; }

private:
  NullDevice* m_device;
  u32 m_number;
};

// The cast is unchecked: a shader passed in must have come from this device's CreateShader. Shader
// numbers start at 1, which leaves 0 free for null.
u32 NumberOf(Shader* shader) { return shader != nullptr ? static_cast<NullShader*>(shader)->Number() : 0; }

}  // namespace

// The out pointer is cleared before the other checks, so a refused call leaves null behind. The
// call is recorded before its arguments are judged, so a refused creation still shows in the
// record.
s32 NullDevice::CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader) {
  if (shader == nullptr) return kERR_INVALIDCALL;
  *shader = nullptr;
  if (!CheckThread("CreateShader")) return kERR_INVALIDCALL;
  Record("CreateShader %s %u", stage == kSHADER_Vertex ? "vertex" : "pixel", offset);
  // An offset must lie inside the region: size 100 accepts 0 to 99, and a size of 0 refuses every
  // offset. The comma discards what Refuse returns, and the error code is the result. A refusal
  // uses up no number, so the shaders made are numbered without gaps.
  if (region == nullptr || offset >= size || (stage != kSHADER_Vertex && stage != kSHADER_Pixel))
    return Refuse("CreateShader outside its byte code"), kERR_INVALIDCALL;
  *shader = new NullShader(this, ++m_shadersMade);
  // Counts the shader as live; its Release takes the count back through ShaderGone.
  ++m_liveShaders;
  return kOK;
}

// The shader is recorded but not remembered, so releasing it later leaves no pointer here to
// clear.
s32 NullDevice::SetVertexShader(Shader* shader) {
  if (!CheckThread("SetVertexShader")) return kERR_INVALIDCALL;
  if (shader != nullptr) Record("SetVertexShader #%u", NumberOf(shader));
  else Record("SetVertexShader null");
  return kOK;
}

s32 NullDevice::SetPixelShader(Shader* shader) {
  if (!CheckThread("SetPixelShader")) return kERR_INVALIDCALL;
  if (shader != nullptr) Record("SetPixelShader #%u", NumberOf(shader));
  else Record("SetPixelShader null");
  return kOK;
}

namespace {

// Copies count registers of four words into a register file of `limit`
// registers; false when they do not fit.
template <class T>
bool StoreRegisters(T* file, u32 limit, u32 reg, const void* data, u32 count) {
  // Subtracting instead of adding keeps the test from wrapping. With a limit of 256 and reg 250, a
  // count of 6 fits and 7 does not, and a count of 0xFFFFFFFF is refused, where reg + count would
  // have wrapped to 249. A reg equal to the limit passes with a count of 0 and copies nothing.
  if (data == nullptr || reg > limit || count > limit - reg) return false;
  // Registers are four elements wide: for floats, reg 3 starts at element 12 and a count of 2
  // copies 32 bytes.
  std::memcpy(file + size_t(reg) * 4, data, size_t(count) * 4 * sizeof(T));
  return true;
}

}  // namespace

s32 NullDevice::SetVertexShaderConstantF(u32 reg, const float* data, u32 count) {
  if (!CheckThread("SetVertexShaderConstantF")) return kERR_INVALIDCALL;
  Record("SetVertexShaderConstantF %u %u", reg, count);
  // A refused range leaves the whole register file as it was; no part of it is copied.
  if (!StoreRegisters(m_vertexF, kMaxVertexFloatRegisters, reg, data, count))
    return Refuse("SetVertexShaderConstantF past the registers"), kERR_INVALIDCALL;
  return kOK;
}

s32 NullDevice::SetVertexShaderConstantI(u32 reg, const s32* data, u32 count) {
  if (!CheckThread("SetVertexShaderConstantI")) return kERR_INVALIDCALL;
  Record("SetVertexShaderConstantI %u %u", reg, count);
  // Integer constants are checked against the register count but not stored, so the record, which
  // holds the range and not the values, is their sole trace.
  if (data == nullptr || reg > kMaxIntRegisters || count > kMaxIntRegisters - reg)
    return Refuse("SetVertexShaderConstantI past the registers"), kERR_INVALIDCALL;
  return kOK;
}

// Takes one register at a time: a count other than 1 is refused. The value goes into the record,
// so null data is recorded as 0 before being refused.
s32 NullDevice::SetVertexShaderConstantB(u32 reg, const s32* data, u32 count) {
  if (!CheckThread("SetVertexShaderConstantB")) return kERR_INVALIDCALL;
  Record("SetVertexShaderConstantB %u %d", reg, data != nullptr ? data[0] : 0);
  if (data == nullptr || reg >= kMaxBoolRegisters || count != 1)
    return Refuse("SetVertexShaderConstantB past the registers"), kERR_INVALIDCALL;
  return kOK;
}

s32 NullDevice::SetPixelShaderConstantF(u32 reg, const float* data, u32 count) {
  if (!CheckThread("SetPixelShaderConstantF")) return kERR_INVALIDCALL;
  Record("SetPixelShaderConstantF %u %u", reg, count);
  // Pixel constants have a register file and a limit of their own, so the same reg in the vertex
  // and pixel calls touches different storage.
  if (!StoreRegisters(m_pixelF, kMaxPixelFloatRegisters, reg, data, count))
    return Refuse("SetPixelShaderConstantF past the registers"), kERR_INVALIDCALL;
  return kOK;
}

s32 NullDevice::SetPixelShaderConstantB(u32 reg, const s32* data, u32 count) {
  if (!CheckThread("SetPixelShaderConstantB")) return kERR_INVALIDCALL;
  Record("SetPixelShaderConstantB %u %d", reg, data != nullptr ? data[0] : 0);
  if (data == nullptr || reg >= kMaxBoolRegisters || count != 1)
    return Refuse("SetPixelShaderConstantB past the registers"), kERR_INVALIDCALL;
  return kOK;
}

// Records the texture by its size, not its address, then files it under its stage for GetTexture.
s32 NullDevice::SetTexture(u32 stage, Surface* texture) {
  if (!CheckThread("SetTexture")) return kERR_INVALIDCALL;
  if (texture != nullptr) {
    const SurfaceDesc desc = texture->GetDesc();
    Record("SetTexture %u %ux%u", stage, desc.width, desc.height);
  } else {
    Record("SetTexture %u null", stage);
  }
  // Three cases: a sampler stage stores the texture, a vertex sampler stage is accepted without
  // being stored, and any other stage is refused.
  if (stage < kMaxSamplerStages) m_textures[stage] = texture;
  else if (stage < kVertexSamplerFirst || stage >= kVertexSamplerFirst + kVertexSamplerCount)
    return Refuse("SetTexture on no stage"), kERR_INVALIDCALL;
  return kOK;
}

// Leaves no record. A stage outside the table still returns kOK, with null as the texture.
s32 NullDevice::GetTexture(u32 stage, Surface** texture) {
  if (texture == nullptr) return kERR_INVALIDCALL;
  *texture = nullptr;
  if (!CheckThread("GetTexture")) return kERR_INVALIDCALL;
  if (stage < kMaxSamplerStages) *texture = m_textures[stage];
  return kOK;
}

s32 NullDevice::SetSamplerState(u32 stage, u32 type, u32 value) {
  if (!CheckThread("SetSamplerState")) return kERR_INVALIDCALL;
  Record("SetSamplerState %u %u %u", stage, type, value);
  // The type indexes the state table directly, so it is held to 1 up to kSAMP_SRGBTEXTURE.
  if (stage >= kMaxSamplerStages || type == 0 || type > kSAMP_SRGBTEXTURE)
    return Refuse("SetSamplerState on no stage"), kERR_INVALIDCALL;
  m_samplerStates[stage][type] = value;
  return kOK;
}

s32 NullDevice::SetRenderState(u32 state, u32 value) {
  if (!CheckThread("SetRenderState")) return kERR_INVALIDCALL;
  Record("SetRenderState %u %u", state, value);
  if (state >= 256) return Refuse("SetRenderState of no state"), kERR_INVALIDCALL;
  m_renderStates[state] = value;
  return kOK;
}

// Checks and records the target but keeps neither it nor a new viewport: GetViewport goes on
// returning the last one set.
s32 NullDevice::SetRenderTarget(u32 index, Surface* surface) {
  if (!CheckThread("SetRenderTarget")) return kERR_INVALIDCALL;
  if (surface != nullptr) {
    const SurfaceDesc desc = surface->GetDesc();
    Record("SetRenderTarget %u %ux%u", index, desc.width, desc.height);
  } else {
    Record("SetRenderTarget %u null", index);
  }
  // Target 0 must always be a surface; targets 1 to 3 may be null, which unbinds them.
  if (index >= 4 || (index == 0 && surface == nullptr)) return Refuse("SetRenderTarget"), kERR_INVALIDCALL;
  return kOK;
}

s32 NullDevice::SetDepthStencilSurface(Surface* surface) {
  if (!CheckThread("SetDepthStencilSurface")) return kERR_INVALIDCALL;
  if (surface != nullptr) {
    const SurfaceDesc desc = surface->GetDesc();
    Record("SetDepthStencilSurface %ux%u", desc.width, desc.height);
  } else {
    Record("SetDepthStencilSurface null");
  }
  return kOK;
}

s32 NullDevice::SetViewport(const Viewport* viewport) {
  if (!CheckThread("SetViewport")) return kERR_INVALIDCALL;
  // Tested before the record, which reads the viewport's fields.
  if (viewport == nullptr) return kERR_INVALIDCALL;
  Record("SetViewport %u %u %u %u %g %g", viewport->x, viewport->y, viewport->width, viewport->height,
         double(viewport->minZ), double(viewport->maxZ));
  m_viewport = *viewport;
  return kOK;
}

s32 NullDevice::GetViewport(Viewport* viewport) {
  if (viewport == nullptr) return kERR_INVALIDCALL;
  if (!CheckThread("GetViewport")) return kERR_INVALIDCALL;
  *viewport = m_viewport;
  return kOK;
}

s32 NullDevice::SetScissorRect(const Rect* rect) {
  if (!CheckThread("SetScissorRect")) return kERR_INVALIDCALL;
  if (rect == nullptr) return kERR_INVALIDCALL;
  Record("SetScissorRect %d %d %d %d", rect->left, rect->top, rect->right, rect->bottom);
  return kOK;
}

s32 NullDevice::DrawIndexedPrimitive(u32 type, s32 baseVertex, u32 minIndex, u32 vertexCount, u32 firstIndex,
                                     u32 primitiveCount) {
  if (!CheckThread("DrawIndexedPrimitive")) return kERR_INVALIDCALL;
  Record("DrawIndexedPrimitive %u %d %u %u %u %u", type, baseVertex, minIndex, vertexCount, firstIndex,
         primitiveCount);
  // A draw counts as valid inside a scene; its arguments are recorded without being checked.
  if (!m_inScene) return Refuse("DrawIndexedPrimitive outside a scene"), kERR_INVALIDCALL;
  return kOK;
}

s32 NullDevice::SetVertexDeclaration(VertexDeclaration9* declaration) {
  if (!CheckThread("SetVertexDeclaration")) return kERR_INVALIDCALL;
  Record("SetVertexDeclaration %s", declaration != nullptr ? "declaration" : "null");
  return kOK;
}

s32 NullDevice::SetStreamSourceFreq(u32 stream, u32 setting) {
  if (!CheckThread("SetStreamSourceFreq")) return kERR_INVALIDCALL;
  Record("SetStreamSourceFreq %u 0x%08X", stream, setting);
  if (stream >= 16) return kERR_INVALIDCALL;
  m_streamFrequencies[stream] = setting;
  return kOK;
}

}  // namespace gfx
