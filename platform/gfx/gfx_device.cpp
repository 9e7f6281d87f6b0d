/*
 * Supplies the Device base class with default answers and holds the format arithmetic that
 * backends share. The shader, state and draw calls refuse with kERR_NOTAVAILABLE until a backend
 * overrides them, while CopyToTextureLevel does real work through the textures' own Download and
 * Upload. The free functions turn a format and a size into bits, bytes and level counts. A string
 * kept per thread carries a shader compile message from its setter to a later reader on the same
 * thread.
 */
#include "platform/gfx/gfx.h"

#include <string>
#include <vector>

#include "platform/gfx/shader_compile_message.h"

namespace gfx {

namespace {

// One string per thread, so a message set on one thread is not seen or overwritten by another.
thread_local std::string t_shaderCompileMessage;

}  // namespace

// Copies the text, so the caller may free its buffer afterwards. Null clears the message, because
// assigning a null pointer to a std::string is undefined.
void SetShaderCompileMessage(const char* message) { t_shaderCompileMessage = message != nullptr ? message : ""; }

// The pointer is never null, but it is valid only until this thread sets the next message or ends.
const char* GetShaderCompileMessage() { return t_shaderCompileMessage.c_str(); }

// A device that only presents and clears (the start of a backend) refuses
// every drawing call.

s32 Device::CreateShader(u32, const u8*, u32, u32, Shader** shader) {
  // The out pointer is cleared even on refusal, so a caller that ignores the result does not go on
  // with a stale pointer.
  if (shader != nullptr) *shader = nullptr;
  return kERR_NOTAVAILABLE;
}
s32 Device::CreateTexture(u32, u32, u32, u32, u32, u32, u32, u32, Texture9** texture) {
  if (texture != nullptr) *texture = nullptr;
  return kERR_NOTAVAILABLE;
}
s32 Device::StretchRect(Surface*, Surface*) { return kERR_NOTAVAILABLE; }
s32 Device::CopyToTextureLevel(Surface* source, Texture9* destination, u32 face, u32 level) {
  // The cast yields null both for a null source and for a surface that is not a texture, so one
  // test below covers both.
  auto* from = dynamic_cast<Texture9*>(source);
  if (from == nullptr || destination == nullptr || level >= destination->LevelCount()) return kERR_INVALIDCALL;
  const u32 size = from->LevelSize(0);
  // Texels are moved as raw bytes without conversion or scaling, so both levels must have the same
  // packed size. A size of 0 is refused as well.
  if (size == 0 || size != destination->LevelSize(level)) return kERR_INVALIDCALL;
  std::vector<u8> texels(size);
  const s32 read = from->Download(0, 0, texels.data(), size);
  if (read != kOK) return read;
  return destination->Upload(face, level, texels.data(), size);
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

// For block formats this is the average: a DXT1 block holds 16 texels in 8 bytes, hence 4 bits. An
// unknown format gives 0, which NullDevice::CreateTexture uses to reject it.
u32 FormatBitsPerTexel(u32 format) {
  switch (format) {
    case kFMT_A8:
    case kFMT_L8:
    case kFMT_DXT3:
    case kFMT_DXT5:
      return 8;
    case kFMT_DXT1:
      return 4;
    case kFMT_R5G6B5:
    case kFMT_X1R5G5B5:
    case kFMT_A1R5G5B5:
    case kFMT_A4R4G4B4:
    case kFMT_V8U8:
    case kFMT_L16:
    case kFMT_R16F:
      return 16;
    case kFMT_A8R8G8B8:
    case kFMT_X8R8G8B8:
    case kFMT_A2R10G10B10:
    case kFMT_X8L8V8U8:
    case kFMT_Q8W8V8U8:
    case kFMT_V16U16:
    case kFMT_D24S8:
    case kFMT_D24X8:
    case kFMT_D24FS8:
    case kFMT_G16R16F:
    case kFMT_R32F:
      return 32;
    case kFMT_A16B16G16R16:
    case kFMT_A16B16G16R16F:
      return 64;
    case kFMT_A32B32G32R32F:
      return 128;
    default:
      return 0;
  }
}

bool FormatIsBlockCompressed(u32 format) { return format == kFMT_DXT1 || format == kFMT_DXT3 || format == kFMT_DXT5; }

u32 PackedLevelSize(u32 format, u32 width, u32 height, u32 depth) {
  // Callers shift the size right per level, which reaches 0 for the short side of a long texture;
  // each dimension counts as at least 1.
  const u32 w = width > 0 ? width : 1, h = height > 0 ? height : 1, d = depth > 0 ? depth : 1;
  // Partial blocks are rounded up: a 10 x 6 DXT1 level takes 3 x 2 blocks of 8 bytes, 48 in all.
  if (FormatIsBlockCompressed(format))
    return ((w + 3) / 4) * ((h + 3) / 4) * (format == kFMT_DXT1 ? 8u : 16u) * d;
  // The product is taken in 64 bits because it counts bits before the division: 16384 x 16384 at
  // 32 bits is 2^33 bits, though only 2^30 bytes.
  return u32(std::uint64_t(w) * h * d * FormatBitsPerTexel(format) / 8);
}

// Counts the halvings of the largest dimension down to 1, plus the top level: 640 x 480 needs 9
// halvings and so has 10 levels. A size of 0 gives 1.
u32 FullLevelCount(u32 width, u32 height, u32 depth) {
  u32 largest = width > height ? width : height;
  if (depth > largest) largest = depth;
  u32 count = 1;
  while (largest > 1) {
    largest >>= 1;
    ++count;
  }
  return count;
}

}  // namespace gfx
