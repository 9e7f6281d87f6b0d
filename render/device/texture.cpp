/*
 * Creates textures from munged data or from a size and format, keeps their texels beside the
 * device's copy, and destroys them with a delay. Loading runs from the control words through the
 * DDS image to a device texture, and only then does the registry list the result. The registry's
 * swaps move contents between Texture objects so that a pointer held elsewhere stays valid. Around
 * a device reset, ReleaseDefaultPoolTextures has to run before RestoreDefaultPoolTextures. A
 * separate pool holds freed blocks for one more frame and completes queued request ids in batches.
 */
#include "render/device/texture.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "core/memory/memory.h"
#include "platform/thread.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/ui_kit_notices.h"
#include "resource/instances/rs_instance_mgr.h"

// A texture whose block equals this one byte for byte keeps a null coefficients pointer, and
// WriteHeader puts these values out in its place.
const f32 kDefaultTextureCoefficients[kTextureCoefficientCount] = {1, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Advanced by the render thread, read wherever a texture is made.
std::atomic<u32> g_renderFrame{0};
// While this is null, CompleteRequests makes no call but still records the ids as completed.
ExternalRequestCompleter g_requestCompleter = nullptr;

u8 AccessFromFlag(u32 flags, u32 bit) { return (flags & bit) != 0 ? 1 : 2; }

// Reverses the byte order: 0x11223344 becomes 0x44332211.
u32 Swap32(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// The bytes go out lowest first by shifting, so the host's own order plays no part and a swap
// beforehand is enough for big-endian output. The value 1 is written 01 00 00 00, or 00 00 00 01
// when bigEndian is set.
void PutWord(Array<u8>& out, u32 v, bool bigEndian) {
  if (bigEndian) v = Swap32(v);
  const u8 bytes[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
  out.Append(bytes, 4);
}

// Assembles a little-endian word byte by byte, so p needs no alignment. There is no big-endian
// counterpart: ReadHeader and LoadFromStream take little-endian data only.
u32 GetWord(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// Copying the bytes avoids reading a float through an integer pointer, which the language's
// aliasing rules forbid.
u32 FloatBits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Sends every level of every face of the texels.
bool UploadImage(gfx::Texture9& texture, const DdsImage& image) {
  const u32 faces = image.kind == kTEXTYPE_Cubemap ? 6 : 1;
  for (u32 face = 0; face < faces; ++face)
    for (u32 level = 0; level < image.mips; ++level) {
      const u32 size = image.LevelSize(level);
      const u32 offset = image.LevelOffset(face, level);
      // The device's own level size has to agree with the image's, and the sum is taken in 64 bits
      // so that a large offset cannot wrap past the bounds test. A false return may leave some
      // levels already sent; the caller then drops the whole device texture.
      if (size != texture.LevelSize(level) || u64(offset) + size > image.texels.Count()) return false;
      if (texture.Upload(face, level, image.texels.Data() + offset, size) != gfx::kOK) return false;
    }
  return true;
}

// The device texture of the described texels (with them when `upload`).
// False when the device refuses; a device that keeps no textures, and a
// system-memory texture, leave the texels alone.
bool MakeDeviceTexture(TextureInternal& made, u32 flags, bool upload) {
  // A true result does not promise a device texture: made.deviceTexture stays null when there is
  // no device, for system memory, and when the device answers kERR_NOTAVAILABLE. Callers test the
  // pointer to learn which case they have.
  gfx::Device* device = CurrentGfxDevice();
  if (device == nullptr) return true;
  const bool defaultPool = (flags & (kTEXFLAG_DefaultPool | kTEXFLAG_Dynamic)) != 0;
  // The default-pool and dynamic flags win over the system-memory flag, so a texture carrying both
  // still goes to the device.
  if (!defaultPool && (flags & kTEXFLAG_SystemMemory) != 0) return true;
  u32 usage = 0;
  if ((flags & kTEXFLAG_DefaultPool) != 0)
    usage |= (flags & kTEXFLAG_DepthTarget) != 0 ? gfx::kUSAGE_DEPTHSTENCIL : gfx::kUSAGE_RENDERTARGET;
  if ((flags & kTEXFLAG_Dynamic) != 0) usage |= gfx::kUSAGE_DYNAMIC;
  const DdsImage& image = made.image;
  gfx::Texture9* texture = nullptr;
  const s32 result =
      device->CreateTexture(image.kind, image.width, image.height, image.kind == kTEXTYPE_Volume ? image.depth : 1,
                            image.mips, usage, TextureFormatToD3D(image.format),
                            defaultPool ? gfx::kPOOL_DEFAULT : gfx::kPOOL_MANAGED, &texture);
  if (result == gfx::kERR_NOTAVAILABLE) return true;
  if (result != gfx::kOK || texture == nullptr) return false;
  // Until the assignment below, nothing but this function holds the new texture, so a wrong level
  // count or a failed upload must release it here. Afterwards the TextureInternal destructor does
  // so.
  if (texture->LevelCount() != image.mips || (upload && !UploadImage(*texture, image))) {
    texture->Release();
    return false;
  }
  made.deviceTexture = texture;
  return true;
}

}  // namespace

// Relaxed order is enough because the counter publishes no other data; a reader needs only a
// recent frame number.
void SetTextureRenderFrame(u32 frame) { g_renderFrame.store(frame, std::memory_order_relaxed); }
u32 GetTextureRenderFrame() { return g_renderFrame.load(std::memory_order_relaxed); }
void SetExternalRequestCompleter(ExternalRequestCompleter completer) { g_requestCompleter = completer; }

// --- TextureInternal -------------------------------------------------------------

void* TextureInternal::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Texture); }
void TextureInternal::operator delete(void* block) noexcept { MemDelete(block); }

TextureInternal::~TextureInternal() {
  if (surface != nullptr) surface->Release();
  if (deviceTexture != nullptr) deviceTexture->Release();
}

// --- Texture ---------------------------------------------------------------------

void* Texture::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Texture); }
void Texture::operator delete(void* block) noexcept { MemDelete(block); }

// The frame words start 0x10000000 behind the current frame in wrapping unsigned arithmetic: at
// frame 5 they hold 0xF0000005, and the difference from the current frame is still 0x10000000.
Texture::Texture() {
  residency[0] = 0x80000000u;
  residency[1] = g_renderFrame - 0x10000000u;
  residency[2] = 0x80000000u;
  residency[3] = g_renderFrame - 0x10000000u;
}

// Contexts are not told here. The registry's release paths unbind the texture before they delete
// it, and ReleaseDeviceObjects nulls each pointer so that this destructor does not release
// anything a second time.
Texture::~Texture() {
  if (uiTexture != nullptr) {
    if (const auto release = GetUiKitNotices().releaseKitTexture) release(uiTexture);
  }
  delete internal;
  if (surface != nullptr) surface->Release();
  MemDelete(coefficients);
}

// Derives both access values from the flags again, 1 for a set bit and 2 for a clear one. It
// undoes the 1s that Lock writes.
void Texture::ResetAccessState() {
  access[0] = AccessFromFlag(flags, kTEXFLAG_Access0);
  access[1] = AccessFromFlag(flags, kTEXFLAG_Access1);
}

// Sizes are narrowed to 16 bits and format, mips and kind to 8, so callers must pass values that
// fit. The result of CreateDeviceObject is dropped; HasDeviceObject tells whether it worked. Depth
// is cleared, so a volume initialised here is made one slice deep.
void Texture::Init(u32 newFlags, u32 newWidth, u32 newHeight, u32 newFormat, u32 newMips, u32 newKind,
                   bool create) {
  flags = newFlags;
  width = u16(newWidth);
  height = u16(newHeight);
  depth = 0;
  format = u8(newFormat);
  mips = u8(newMips);
  kind = u8(newKind);
  ResetAccessState();
  if (create) CreateDeviceObject();
}

// For textures, the new internal is completed beside the old one, which is deleted only at the
// end, so a failure leaves the previous contents in place. Size, format, kind, mips and flags must
// be set beforehand.
bool Texture::CreateDeviceObject() {
  const bool depthFormat = IsDepthFormat(format);
  // A default-pool depth bitmap becomes a plain depth-stencil surface, with no TextureInternal and
  // no texels to lock.
  if (kind == kTEXTYPE_Bitmap && depthFormat && (flags & kTEXFLAG_DefaultPool) != 0) {
    gfx::Device* device = CurrentGfxDevice();
    gfx::Surface* made = nullptr;
    if (device == nullptr || device->CreateDepthStencilSurface(width, height, TextureFormatToD3D(format), &made) !=
                                 gfx::kOK ||
        made == nullptr)
      return false;
    // WrapSurface replaces the format with the one mapped back from the device, so the requested
    // format is saved and put back.
    const u32 keptFormat = format;
    WrapSurface(made);
    format = u8(keptFormat);
    return true;
  }
  if (kind > kTEXTYPE_Volume) return false;
  // A format without a device counterpart cannot be made.
  if (TextureFormatToD3D(format) == gfx::kFMT_UNKNOWN) return false;
  // Cube maps lose the default-pool and dynamic flags here and volumes lose all flags, so both end
  // up in the managed pool or, for a cube map with the system-memory flag, as texels alone.
  if (kind == kTEXTYPE_Cubemap) flags &= kTEXFLAG_Access0 | kTEXFLAG_Access1 | kTEXFLAG_SystemMemory | 0x800;
  if (kind == kTEXTYPE_Volume) flags = 0;

  TextureInternal* made = new TextureInternal;
  // The class operator new is noexcept, so running out of memory yields null and skips the
  // constructor instead of throwing.
  if (made == nullptr) return false;
  DdsImage& image = made->image;
  image.kind = kind;
  image.format = format;
  image.width = width;
  image.height = height;
  image.depth = kind == kTEXTYPE_Volume ? (depth != 0 ? depth : 1) : 0;
  const u32 full = FullMipCount(width, height, kind == kTEXTYPE_Volume ? image.depth : 1);
  // Zero, 13 and anything above the full count all mean the whole chain. With a full count of 8,
  // requests of 0, 13 or 9 give 8, while 3 stays 3.
  image.mips = mips == kTextureFullMipChain || mips == 0 || mips > full ? full : mips;
  const u64 bytes = image.ExpectedSize();
  if (bytes == 0 || !MakeDeviceTexture(*made, flags, false)) {
    delete made;
    return false;
  }
  // A render target's texels live on the device once it has made them;
  // everything else keeps its texels to lock (zeroes, as the device's).
  const bool target = (flags & kTEXFLAG_DefaultPool) != 0 && (flags & kTEXFLAG_Dynamic) == 0;
  if (made->deviceTexture == nullptr || !target) {
    image.texels.SetCount(u32(bytes), true);
    // Comparing with the 64-bit byte count catches a failed allocation and also a size cut by the
    // cast: 0x100000010 bytes would ask for only 0x10 and fail here.
    if (image.texels.Count() != bytes) {
      delete made;
      return false;
    }
    std::memset(image.texels.Data(), 0, size_t(bytes));
  }
  made->createdHere = true;
  made->renderTarget = (flags & kTEXFLAG_DefaultPool) != 0 || IsDepthFormat(format);
  delete internal;
  internal = made;
  // The resolved count replaces the request, so the header, GetMemorySize and a later restore all
  // use the real number of levels.
  mips = u8(image.mips);
  return true;
}

// The pointer is overwritten without a release, so the texture must hold no surface at this point.
// The new flag is added to the existing ones, which keeps the flags that decide how a device reset
// treats it.
void Texture::WrapSurface(gfx::Surface* wrapped) {
  surface = wrapped;
  flags |= kTEXFLAG_Surface;
  const gfx::SurfaceDesc desc = wrapped->GetDesc();
  width = u16(desc.width);
  height = u16(desc.height);
  depth = 0;
  mips = 1;
  format = u8(TextureFormatFromD3D(desc.format));
}

// The image is moved out before the device is asked, so the caller must treat it as given up on
// either result. The texture's own fields change only after the device accepts.
bool Texture::WrapImage(DdsImage& image) {
  TextureInternal* made = new TextureInternal;
  if (made == nullptr) return false;
  made->image = static_cast<DdsImage&&>(image);
  made->createdHere = false;
  // Loaded textures are managed: the device gets every level, the texels
  // stay for locks and saves.
  if (!MakeDeviceTexture(*made, 0, true)) {
    delete made;
    return false;
  }
  // From here on the image decides size, depth, kind, format and mips, and the flags become 0. Of
  // what ReadHeader stored, only the coefficients survive a load.
  delete internal;
  internal = made;
  flags = 0;
  const DdsImage& held = made->image;
  mips = u8(held.mips);
  width = u16(held.width);
  height = u16(held.height);
  depth = u16(held.kind == kTEXTYPE_Volume ? held.depth : 0);
  kind = u8(held.kind);
  format = u8(held.format);
  made->renderTarget = IsDepthFormat(format);
  return true;
}

// Hands out the start of the texels, which is level 0 of face 0, and reports the pitches of that
// level. Locks nest by count, and only a call that returned true may be paired with Unlock, since
// a failed one adds nothing to lockCount.
bool Texture::Lock(u32 options, u8** bits, u32* pitch, u32* slicePitch) {
  // The texels are ours: nothing to wait for or discard. A read-only lock
  // sends nothing back at its unlock.
  access[0] = 1;
  access[1] = 1;
  if (internal == nullptr || internal->image.texels.Count() == 0) return false;
  const DdsImage& image = internal->image;
  // The product is taken in 64 bits so that it cannot overflow. At 32 bits per pixel, a width of
  // 100 gives 400 bytes.
  u32 rowPitch = u32(u64(image.width) * TextureFormatBitsPerPixel(image.format) / 8);
  // Compressed rows are rows of 4x4 blocks, rounded up: a width of 10 takes 3 blocks, so 24 bytes
  // for DXT1 and 48 for the 16-byte formats.
  if (TextureFormatIsBlockCompressed(image.format))
    rowPitch = ((image.width + 3) / 4) * (image.format == kTEXFMT_DXT1 ? 8 : 16);
  internal->lockPitch = rowPitch;
  // One slice is the size of level 0 divided by the depth; textures that are not volumes report 0.
  internal->lockSlicePitch = image.kind == kTEXTYPE_Volume ? image.LevelSize(0) / (image.depth != 0 ? image.depth : 1) : 0;
  internal->lockBits = internal->image.texels.Data();
  // The first lock sets the mode and nested locks can only make it writable: read-only followed by
  // writable stays writable until the last unlock, so the write is sent back.
  internal->lockReadOnly = lockCount > 0 ? internal->lockReadOnly && (options & 0x8) != 0 : (options & 0x8) != 0;
  ++lockCount;
  if (bits != nullptr) *bits = internal->lockBits;
  if (pitch != nullptr) *pitch = internal->lockPitch;
  if (slicePitch != nullptr) *slicePitch = internal->lockSlicePitch;
  return true;
}

void Texture::Unlock() {
  if (lockCount == 0) return;
  --lockCount;
  if (lockCount != 0) return;
  ResetAccessState();
  // The locked level (level 0, face 0) goes back to the device.
  if (internal == nullptr || internal->deviceTexture == nullptr || internal->lockReadOnly) return;
  const DdsImage& image = internal->image;
  // Only level 0 of face 0 is sent. Changes written to other levels or faces through the pointer
  // stay in the texels.
  if (image.texels.Count() >= image.LevelSize(0))
    internal->deviceTexture->Upload(0, 0, image.texels.Data(), image.LevelSize(0));
}

// Computed from the fields, not from what is allocated; kind and depth do not enter the sum. Zero
// mips marks an empty texture.
u32 Texture::GetMemorySize() const {
  if (mips == 0) return 0;
  return TextureMemorySize(format, width, height, mips);
}

void Texture::UnbindFromContexts() {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return;
  for (u32 i = 0; i < graphics->RenderContextCount(); ++i) graphics->GetRenderContext(i)->ForgetTexture(this);
}

// Returns the object to an empty state, placeholder flag included, so it can be deleted or filled
// again. The handle and residency words are left as they are.
void Texture::ReleaseDeviceObjects() {
  // The kit texture made from this one must stop drawing its storage.
  if (uiTexture != nullptr) {
    if (const auto release = GetUiKitNotices().releaseKitTexture) release(uiTexture);
  }
  // Contexts must drop the pointer before the device objects behind it are released.
  UnbindFromContexts();
  delete internal;
  internal = nullptr;
  if (surface != nullptr) surface->Release();
  surface = nullptr;
  MemDelete(coefficients);
  coefficients = nullptr;
  flags = 0;
  width = height = depth = 0;
  mips = kind = format = 0;
  access[0] = access[1] = 0;
  lockCount = 0;
  uiTexture = nullptr;
}

// Exchanges everything that belongs to the contents, including the lock count, whose pitches and
// mode live in internal. The handle and residency words stay with the object, because they belong
// to its identity rather than its picture. Both are unbound first, since a context holding either
// pointer would otherwise see its contents change underneath.
void Texture::Swap(Texture& other) {
  UnbindFromContexts();
  other.UnbindFromContexts();
  std::swap(internal, other.internal);
  std::swap(surface, other.surface);
  std::swap(flags, other.flags);
  std::swap(width, other.width);
  std::swap(height, other.height);
  std::swap(depth, other.depth);
  std::swap(mips, other.mips);
  std::swap(kind, other.kind);
  std::swap(format, other.format);
  std::swap(access[0], other.access[0]);
  std::swap(access[1], other.access[1]);
  std::swap(lockCount, other.lockCount);
  std::swap(coefficients, other.coefficients);
  std::swap(uiTexture, other.uiTexture);
}

// The layout is a zero word, seven field words up to byte 32, then eight floats that end at byte
// 64. Fields are overwritten as they are read, so after a false return the texture should be
// discarded.
bool Texture::ReadHeader(const u8* control, u32 size) {
  if (control == nullptr || size < 64 || GetWord(control) != 0) return false;
  kind = u8(GetWord(control + 4));
  format = u8(GetWord(control + 8));
  flags = GetWord(control + 12);
  width = u16(GetWord(control + 16));
  height = u16(GetWord(control + 20));
  depth = u16(GetWord(control + 24));
  mips = u8(GetWord(control + 28));
  f32 block[kTextureCoefficientCount];
  std::memcpy(block, control + 32, sizeof block);
  MemDelete(coefficients);
  coefficients = nullptr;
  // The comparison is on bytes, so a block with -0.0 in place of 0 counts as different and is
  // kept.
  if (std::memcmp(block, kDefaultTextureCoefficients, sizeof block) != 0) {
    coefficients = static_cast<f32*>(MemAlloc(sizeof block, 16, kMEMTAG_Texture));
    if (coefficients == nullptr) return false;
    std::memcpy(coefficients, block, sizeof block);
  }
  return true;
}

// Appends the 64 bytes in the order ReadHeader expects: eight words, then eight floats as raw
// bits.
void Texture::WriteHeader(Array<u8>& control, bool bigEndian) const {
  PutWord(control, 0, bigEndian);
  PutWord(control, kind, bigEndian);
  PutWord(control, format, bigEndian);
  PutWord(control, flags, bigEndian);
  PutWord(control, width, bigEndian);
  PutWord(control, height, bigEndian);
  PutWord(control, depth, bigEndian);
  PutWord(control, mips, bigEndian);
  const f32* block = coefficients != nullptr ? coefficients : kDefaultTextureCoefficients;
  for (u32 i = 0; i < kTextureCoefficientCount; ++i) PutWord(control, FloatBits(block[i]), bigEndian);
}

bool Texture::LoadFromStream(const u8* control, u32 controlSize, const u8* data, u32 dataSize) {
  if (!ReadHeader(control, controlSize)) return false;
  // The minimum of 4 protects the subtraction below: with 2 bytes, dataSize - 4 would wrap to
  // 0xFFFFFFFE and let any length through. A length of 100 needs at least 104 bytes.
  if (data == nullptr || dataSize < 4) return false;
  const u32 length = GetWord(data);
  // An image longer than the delivered bytes is a fault, not a read past
  // the buffer.
  if (length > dataSize - 4) return false;
  if (kind > kTEXTYPE_Volume) return false;
  DdsImage image;
  // The header's kind has to match what the DDS data turned out to be.
  if (!ReadDds(data + 4, length, image) || image.kind != kind) return false;
  if (TextureFormatToD3D(image.format) == gfx::kFMT_UNKNOWN) return false;
  if (!WrapImage(image)) return false;
  // What the device read back: 8888 for A2R10G10B10, as for the device.
  format = u8(TextureFormatFromD3D(TextureFormatToD3D(format)));
  u8* bits = nullptr;
  u32 pitch = 0;
  // The read-only pair fills in the lock pitches and pointer and lets Unlock reset the access
  // values, without sending level 0 to the device again.
  if (Lock(0x8, &bits, &pitch)) Unlock();
  return true;
}

// Both arrays are appended to, never cleared. The header goes in before the image is encoded, so a
// false return can leave control longer than it was. bigEndian swaps the header words and the
// length word; the DDS bytes are appended as WriteDds made them.
bool Texture::Save(Array<u8>& control, Array<u8>& data, bool bigEndian) {
  ResetAccessState();
  if (internal == nullptr) return false;
  WriteHeader(control, bigEndian);
  Array<u8> dds{kMEMTAG_Texture};
  // The texels keep the format they were made in; the header's format
  // may be the read-back one.
  if (!WriteDds(internal->image, dds)) return false;
  PutWord(data, dds.Count(), bigEndian);
  data.Append(dds.Data(), dds.Count());
  return true;
}

// --- surface copies -----------------------------------------------------------------

bool CopySurface(Texture* destination, Texture* source) {
  // Tries a device copy first, then a copy into a destination that has texels only, then an upload
  // to the destination's device texture. Apart from the device copy, only level 0 of face 0 moves
  // and nothing is converted or scaled.
  if (destination == nullptr || source == nullptr || destination == source) return false;
  gfx::Surface* to = destination->DeviceSurface();
  gfx::Surface* from = source->DeviceSurface();
  if (to != nullptr && from != nullptr) {
    gfx::Device* device = CurrentGfxDevice();
    return device != nullptr && device->StretchRect(from, to) == gfx::kOK;
  }
  // One side is texels only (a system-memory copy): level 0 of the same
  // format and size moves between the texels and the device.
  const DdsImage* sourceTexels = source->Image();
  DdsImage* targetTexels = destination->internal != nullptr ? &destination->internal->image : nullptr;
  if (to == nullptr && targetTexels != nullptr && targetTexels->texels.Count() != 0) {
    const u32 size = targetTexels->LevelSize(0);
    if (from != nullptr) {
      // Only a texture offers Download, so a plain surface such as a depth target fails the cast
      // and the copy returns false.
      auto* texture = dynamic_cast<gfx::Texture9*>(from);
      const gfx::SurfaceDesc desc = from->GetDesc();
      return texture != nullptr && desc.format == TextureFormatToD3D(targetTexels->format) &&
             desc.width == targetTexels->width && desc.height == targetTexels->height &&
             texture->Download(0, 0, targetTexels->texels.Data(), size) == gfx::kOK;
    }
    if (sourceTexels == nullptr || sourceTexels->format != targetTexels->format ||
        sourceTexels->width != targetTexels->width || sourceTexels->height != targetTexels->height ||
        sourceTexels->texels.Count() < size)
      return false;
    std::memcpy(targetTexels->texels.Data(), sourceTexels->texels.Data(), size);
    return true;
  }
  auto* texture = dynamic_cast<gfx::Texture9*>(to);
  if (texture == nullptr || sourceTexels == nullptr || sourceTexels->texels.Count() == 0) return false;
  const gfx::SurfaceDesc desc = to->GetDesc();
  const u32 size = sourceTexels->LevelSize(0);
  if (desc.format != TextureFormatToD3D(sourceTexels->format) || desc.width != sourceTexels->width ||
      desc.height != sourceTexels->height || texture->Upload(0, 0, sourceTexels->texels.Data(), size) != gfx::kOK)
    return false;
  // The destination's own texels must follow the upload; otherwise its next writable lock would
  // send the old picture back over the copy.
  if (targetTexels != nullptr && targetTexels->texels.Count() >= size)
    std::memcpy(targetTexels->texels.Data(), sourceTexels->texels.Data(), size);
  return true;
}

// --- TextureRegistry -----------------------------------------------------------------

void* TextureRegistry::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Texture); }
void TextureRegistry::operator delete(void* block) noexcept { MemDelete(block); }

TextureRegistry::TextureRegistry() {
  plat::InitializeCriticalSection(&m_lock, 0);
  if (RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor())
    SetResourceTypeThread(type, plat::CurrentThreadId(), 0, nullptr);
}

// Deletes whatever is still on the three lists without taking the lock, so no other thread may be
// using the registry by now.
TextureRegistry::~TextureRegistry() {
  for (Array<Texture*>* list : {&m_pending, &m_releasing, &m_live}) {
    for (Texture* texture : *list) delete texture;
    list->Free();
  }
  plat::DeleteCriticalSection(&m_lock);
}

u32 TextureRegistry::LiveCount() const {
  plat::CriticalSectionLock hold(&m_lock);
  return m_live.Count();
}

// Counts both stages of release, those waiting for their first flush and those waiting for their
// second.
u32 TextureRegistry::PendingCount() const {
  plat::CriticalSectionLock hold(&m_lock);
  return m_pending.Count() + m_releasing.Count();
}

// Parsing and the device upload happen before the lock is taken, so a long load does not hold up
// other threads; a texture that fails was never listed.
Texture* TextureRegistry::CreateFromMemory(const u8* control, u32 controlSize, const u8* data, u32 dataSize) {
  Texture* texture = new Texture;
  if (texture == nullptr) return nullptr;
  if (!texture->LoadFromStream(control, controlSize, data, dataSize)) {
    delete texture;
    return nullptr;
  }
  texture->ResetAccessState();
  plat::CriticalSectionLock hold(&m_lock);
  m_live.PushBack(texture);
  return texture;
}

Texture* TextureRegistry::Create(Array<Texture*>& list, u32 width, u32 height, u32 format, u32 mips, u32 flags) {
  if (!IsTextureSizeValid(format, width, height)) return nullptr;
  const bool target = (flags & kTEXFLAG_DefaultPool) != 0 || IsDepthFormat(format);
  void* memory = MemAlloc(sizeof(Texture), 16, target ? kMEMTAG_RenderTarget : kMEMTAG_Texture);
  if (memory == nullptr) return nullptr;
  // The block is allocated by hand so that render targets get their own memory tag. The global
  // form of placement new is named because the class's own operator new hides it.
  Texture* texture = ::new (memory) Texture;
  // The texture is listed and returned even if no device object could be made, so callers check
  // HasDeviceObject.
  texture->Init(flags, width, height, format, mips, kTEXTYPE_Bitmap, true);
  plat::CriticalSectionLock hold(&m_lock);
  list.PushBack(texture);
  return texture;
}

// Returns a live texture with no surface yet; the caller supplies one through WrapSurface.
Texture* TextureRegistry::CreateForSurface(u32 flags) {
  Texture* texture = new Texture;
  if (texture == nullptr) return nullptr;
  texture->flags = flags;
  texture->mips = 1;
  plat::CriticalSectionLock hold(&m_lock);
  m_live.PushBack(texture);
  return texture;
}

Texture* TextureRegistry::CreateDepthTarget(gfx::Device* device, u32 width, u32 height, u32 flags, u32 format) {
  gfx::Surface* surface = nullptr;
  // The surface is D24S8 whatever format is passed; the argument is only recorded in the texture.
  // The device must not be null.
  if (device->CreateDepthStencilSurface(width, height, gfx::kFMT_D24S8, &surface) != gfx::kOK) return nullptr;
  void* memory = MemAlloc(sizeof(Texture), 16, kMEMTAG_RenderTarget);
  if (memory == nullptr) {
    surface->Release();
    return nullptr;
  }
  Texture* texture = ::new (memory) Texture;
  texture->flags = flags;
  texture->surface = surface;
  texture->width = u16(width);
  texture->height = u16(height);
  texture->format = u8(format);
  texture->mips = 1;
  plat::CriticalSectionLock hold(&m_lock);
  m_live.PushBack(texture);
  return texture;
}

Texture* TextureRegistry::CreateCube128(Array<Texture*>& list, u32 mips) {
  Texture* texture = new Texture;
  if (texture == nullptr) return nullptr;
  texture->Init(0, 128, 128, kTEXFMT_8888, mips, kTEXTYPE_Cubemap, true);
  plat::CriticalSectionLock hold(&m_lock);
  list.PushBack(texture);
  return texture;
}

void TextureRegistry::Release(Texture* texture) {
  if (texture == nullptr) return;
  // ReleaseToPlaceholder has already taken a placeholder off the live list and out of the
  // contexts, so it needs no delay.
  if (texture->IsPlaceholder()) {
    texture->ReleaseDeviceObjects();
    delete texture;
    return;
  }
  plat::CriticalSectionLock hold(&m_lock);
  Retire(texture);
  m_pending.PushBack(texture);
}

// The texture leaves the live list and every context that draws with it
// (the caller holds the lock).
void TextureRegistry::Retire(Texture* texture) {
  const u32 count = m_live.Count();
  for (u32 i = 0; i < count; ++i) {
    if (m_live[i] != texture) continue;
    m_live[i] = m_live[count - 1];
    m_live.SetCount(count - 1);
    break;
  }
  texture->UnbindFromContexts();
}

// The same pointer comes back in every case, so whoever holds it need not update. If no holder can
// be allocated, the texture keeps its contents and nothing is queued.
Texture* TextureRegistry::ReleaseToPlaceholder(Texture* texture) {
  if (texture == nullptr || texture->IsPlaceholder()) return texture;
  Texture* holder = new Texture;
  if (holder == nullptr) return texture;
  plat::CriticalSectionLock hold(&m_lock);
  Retire(texture);
  // Set before the swap, so the flag lands on the caller's object while the holder receives the
  // old flags along with the contents.
  holder->flags = kTEXFLAG_Placeholder;
  texture->Swap(*holder);
  m_pending.PushBack(holder);
  return texture;
}

Texture* TextureRegistry::AdoptLoaded(Texture* loaded, Texture* resident) {
  // Null means nothing was swapped and there is nothing for the caller to release.
  if (resident == nullptr || resident == loaded) return nullptr;
  plat::CriticalSectionLock hold(&m_lock);
  // Read before the swap, which moves the flag to the loaded object. A placeholder is not in the
  // live list, so the resident must take over the loaded one's entry; the returned object then is
  // the placeholder, and Release destroys it at once. Otherwise both are listed already and
  // Release retires the returned one.
  const bool wasPlaceholder = resident->IsPlaceholder();
  loaded->Swap(*resident);
  if (wasPlaceholder) {
    // The resident object takes the loaded one's place in the live list.
    for (u32 i = m_live.Count(); i-- > 0;) {
      if (m_live[i] != loaded) continue;
      m_live[i] = resident;
      break;
    }
  }
  return loaded;
}

void TextureRegistry::FlushReleases() {
  // Taken out under the lock, destroyed outside it: a texture's device
  // objects go without holding up a thread that releases another.
  Array<Texture*> dead{kMEMTAG_Texture};
  {
    plat::CriticalSectionLock hold(&m_lock);
    // The two swaps advance the stages: dead takes the releasing list, releasing takes the pending
    // one, and pending ends up empty. A texture released before flush 1 moves to m_releasing there
    // and is destroyed by flush 2.
    std::swap(dead, m_releasing);
    std::swap(m_pending, m_releasing);
  }
  for (Texture* texture : dead) {
    texture->ReleaseDeviceObjects();
    delete texture;
  }
}

// The textures stay listed with size, format and flags, which is all RestoreDefaultPoolTextures
// needs to remake them. Their contents are not saved, so a dynamic texture comes back as zeroes.
void TextureRegistry::ReleaseDefaultPoolTextures() {
  plat::CriticalSectionLock hold(&m_lock);
  for (Texture* texture : m_live) {
    if ((texture->flags & (kTEXFLAG_DefaultPool | kTEXFLAG_Dynamic)) == 0) continue;
    delete texture->internal;
    texture->internal = nullptr;
    // A depth target made here goes too; wrapped surfaces are their
    // owner's to drop and wrap again.
    if (texture->surface != nullptr && (texture->flags & kTEXFLAG_NotRecreated) == 0) {
      texture->UnbindFromContexts();
      texture->surface->Release();
      texture->surface = nullptr;
    }
  }
}

void TextureRegistry::RestoreDefaultPoolTextures() {
  plat::CriticalSectionLock hold(&m_lock);
  for (Texture* texture : m_live) {
    const u32 f = texture->flags;
    if ((f & (kTEXFLAG_DefaultPool | kTEXFLAG_Dynamic)) == 0) continue;
    if ((f & kTEXFLAG_NotRecreated) != 0) continue;
    // A failure is not reported; the texture stays live without a device object.
    texture->CreateDeviceObject();
  }
}

// --- ResourcePool ------------------------------------------------------------------

void* ResourcePool::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_ResourcePool); }
void ResourcePool::operator delete(void* block) noexcept { MemDelete(block); }

ResourcePool::ResourcePool() { plat::InitializeCriticalSection(&m_lock, 0); }

ResourcePool::~ResourcePool() {
  plat::DeleteCriticalSection(&m_lock);
  for (Array<Deferred>& list : m_lists) {
    for (const Deferred& entry : list) MemFree(entry.block);
    list.Free();
  }
  m_pendingIds.Free();
  m_completed.Free();
}

// No lock is taken, so this and EndFrame belong on one thread. A block added while m_current is 0
// goes into list 0; the next EndFrame frees list 1 and switches, and the one after frees list 0.
void ResourcePool::FreeBlock(void* block) { m_lists[m_current].PushBack({block, kMEMTAG_Mesh}); }

void ResourcePool::EndFrame() {
  Array<Deferred>& previous = m_lists[m_current ^ 1];
  for (const Deferred& entry : previous) MemFree(entry.block);
  // Emptying the list keeps its blocks from being freed again when it next becomes the previous
  // one.
  previous.SetCount(0);
  m_current ^= 1;
  ++m_frames;
}

// Only the first byte is kept, so the record need not outlive the call.
void ResourcePool::AddRequest(const u8* record) {
  plat::CriticalSectionLock hold(&m_lock);
  m_pendingIds.PushBack(record[0]);
}

// Ids are taken under the lock and completed outside it, so a completer may queue further
// requests; those wait for the next call. The markers and frame counters roll over on every call,
// even with nothing queued.
void ResourcePool::CompleteRequests() {
  Array<u8> taken{kMEMTAG_Graphics};
  {
    plat::CriticalSectionLock hold(&m_lock);
    taken.Append(m_pendingIds.Data(), m_pendingIds.Count());
    m_pendingIds.SetCount(0);
    markers[0] = markers[1] = -1;
    totals[0] += frameCounters[0];
    totals[1] += frameCounters[1];
    frameCounters[0] = frameCounters[1] = 0;
  }
  if (taken.Count() == 0) return;
  for (u8 id : taken)
    if (g_requestCompleter != nullptr) g_requestCompleter(id);
  plat::CriticalSectionLock hold(&m_lock);
  m_completed.Append(taken.Data(), taken.Count());
  // Counts batches, not ids: three ids taken together add 1 here and three entries to m_completed.
  ++m_requestCount;
}
