#include "platform/gfx/gfx.h"

namespace gfx {

// A device that only presents and clears (the start of a backend) refuses
// every drawing call.

s32 Device::CreateShader(u32, const u8*, u32, u32, Shader** shader) {
  if (shader != nullptr) *shader = nullptr;
  return kERR_NOTAVAILABLE;
}
s32 Device::SetVertexShader(Shader*) { return kERR_NOTAVAILABLE; }
s32 Device::SetPixelShader(Shader*) { return kERR_NOTAVAILABLE; }
s32 Device::SetVertexShaderConstantF(u32, const float*, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetVertexShaderConstantI(u32, const s32*, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetVertexShaderConstantB(u32, const s32*, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetPixelShaderConstantF(u32, const float*, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetPixelShaderConstantB(u32, const s32*, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetTexture(u32, Surface*) { return kERR_NOTAVAILABLE; }
s32 Device::GetTexture(u32, Surface** texture) {
  if (texture != nullptr) *texture = nullptr;
  return kERR_NOTAVAILABLE;
}
s32 Device::SetSamplerState(u32, u32, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetRenderState(u32, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetRenderTarget(u32, Surface*) { return kERR_NOTAVAILABLE; }
s32 Device::SetDepthStencilSurface(Surface*) { return kERR_NOTAVAILABLE; }
s32 Device::SetViewport(const Viewport*) { return kERR_NOTAVAILABLE; }
s32 Device::GetViewport(Viewport*) { return kERR_NOTAVAILABLE; }
s32 Device::SetScissorRect(const Rect*) { return kERR_NOTAVAILABLE; }
s32 Device::DrawIndexedPrimitive(u32, s32, u32, u32, u32, u32) { return kERR_NOTAVAILABLE; }
s32 Device::SetVertexDeclaration(VertexDeclaration9*) { return kERR_NOTAVAILABLE; }
s32 Device::SetStreamSourceFreq(u32, u32) { return kERR_NOTAVAILABLE; }

}  // namespace gfx
