// The OpenGL device's textures (GlTexture) and the sampler states of its
// sixteen texture stages (GlSamplers), kept apart from the device's frame
// and text code.
//
// Formats: DXT1/3/5 are S3TC (refused on a context without it); A8, L8
// and L16 are one-channel textures read through a swizzle; V8U8,
// Q8W8V8U8 and V16U16 are signed normalised; the float formats are
// themselves; A2R10G10B10 is RGB10_A2; D24S8 and D24X8 are
// DEPTH24_STENCIL8 and D24FS8 DEPTH32F_STENCIL8. The packed texels of
// the device layer upload as they are: the 32- and 16-bit ARGB formats
// through the BGRA orders GL names for them. Formats without a GL form
// (X8L8V8U8 mixes signed and unsigned channels) are refused.
//
// A texture's first row is its top row, as the device layer's is; render
// targets draw the same way up (the upper-left origin).
// Sampler states follow the device layer's defaults (wrap, point, no
// mips) and map onto one GL sampler object per stage.
//
// Ownership: textures are released by their owners (before the device);
// the samplers belong to the device. Threads: the device's; uploads from
// another thread are refused.
#pragma once

#include "platform/gfx/gfx.h"

namespace gfx {

struct GlFormat {
  unsigned internalFormat;
  unsigned format;  // 0 for the compressed formats
  unsigned type;
  int swizzle[4];
  bool depth;
};
// The GL form of a device format; false for none (and for DXT without S3TC).
bool GlFormatOf(u32 format, bool s3tc, GlFormat* out);

class GlTexture;

// What a texture asks of its device: whether the calling thread holds it,
// and to forget a texture that goes (a stage or target holding it).
class GlTextureHost {
public:
  virtual bool Owned() const = 0;
  virtual void Forget(const GlTexture* texture) = 0;

protected:
  ~GlTextureHost() = default;
};

class GlTexture : public Texture9 {
public:
  // kERR_INVALIDCALL for an impossible kind, size or format.
  static s32 Create(GlTextureHost* host, bool s3tc, u32 kind, u32 width, u32 height, u32 depth, u32 levels,
                    u32 usage, u32 format, GlTexture** texture);
  void Release() override;
  SurfaceDesc GetDesc() const override { return m_desc; }
  u32 Kind() const override { return m_kind; }
  u32 LevelCount() const override { return m_levels; }
  u32 Usage() const override { return m_usage; }
  u32 LevelSize(u32 level) const override;
  s32 Upload(u32 face, u32 level, const void* data, u32 size) override;
  s32 Download(u32 face, u32 level, void* data, u32 size) override;

  // Copies the bound read framebuffer, which holds a surface described by
  // `source`, into one level of one face, on the card; the level must have
  // the source's size and format.
  s32 CopyFromReadFramebuffer(const SurfaceDesc& source, u32 face, u32 level);

  unsigned Name() const { return m_name; }
  unsigned Target() const { return m_target; }
  bool IsDepth() const { return m_gl.depth; }

private:
  GlTexture() = default;
  bool Owned() const;
  unsigned FaceTarget(u32 face) const;

  GlTextureHost* m_host = nullptr;
  u32 m_kind = 0;
  SurfaceDesc m_desc{};
  u32 m_depth = 1;
  u32 m_levels = 1;
  u32 m_usage = 0;
  GlFormat m_gl{};
  unsigned m_name = 0;
  unsigned m_target = 0;
};

// The sampler states of stages 0 to 15.
class GlSamplers {
public:
  // With the device's context current.
  void Init();
  void Free();
  s32 Set(u32 stage, u32 type, u32 value);
  u32 Get(u32 stage, u32 type) const { return stage < kMaxSamplerStages && type < 16 ? m_states[stage][type] : 0; }

private:
  void ApplyFilters(u32 stage);

  unsigned m_names[kMaxSamplerStages] = {};
  u32 m_states[kMaxSamplerStages][16] = {};
};

}  // namespace gfx
