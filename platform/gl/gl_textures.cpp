/*
 * Turns device texture formats and sampler states into GL objects and moves texel data between
 * memory, textures and the read framebuffer. GlFormatOf supplies the upload layout, the swizzle
 * and the depth flag; GlTexture::Create keeps that record in the texture, and the later transfers
 * choose their GL calls from it. Transfers first check ownership and arguments, then clear old GL
 * errors, bind on the work unit, issue the call and turn the error state into a result. GlSamplers
 * holds the device's raw state words beside the GL sampler objects, so a GL value that depends on
 * two words can be rebuilt when either changes. Its Init has to run before Set, because Set writes
 * to the sampler names Init makes.
 */
#include "platform/gl/gl_textures.h"

#include <cstring>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>


#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
// S3TC is an extension, so the core header need not define these names. Only the DXT1 name is
// tested; the three are taken to come together.
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace gfx {

namespace {

// Uploads and read-backs bind here, past the sixteen stages, so that no
// stage loses its texture.
constexpr GLenum kWorkUnit = GL_TEXTURE0 + kMaxSamplerStages;

// GL_ZERO and GL_ONE make a channel read as a constant whatever the texture stores.
constexpr int kR = GL_RED, kG = GL_GREEN, kB = GL_BLUE, kA = GL_ALPHA, k0 = GL_ZERO, k1 = GL_ONE;

// Halving a non-square texture brings its short side to 0 before the long one: 8x2 at level 2 is
// 2x0, which GL must be given as 2x1.
u32 Max1(u32 v) { return v > 0 ? v : 1; }

// So that the error read after a call is that call's.
void ClearErrors() {
  // GL can hold several error flags and each call returns and clears just one, so a single read
  // would not be enough.
  while (glGetError() != GL_NO_ERROR) {
  }
}

}  // namespace

// With a null out this only answers whether the format is supported. On false, out is left as it
// was.
bool GlFormatOf(u32 format, bool s3tc, GlFormat* out) {
  GlFormat f{0, 0, 0, {kR, kG, kB, kA}, false};
  switch (format) {
    case kFMT_A8R8G8B8:
      f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, kA}, false};
      break;
    case kFMT_X8R8G8B8:
      // The unused byte is stored as uploaded, but shaders read alpha as one. The swizzle affects
      // sampling only, so a read-back still returns the stored byte.
      f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {kR, kG, kB, k1}, false};
      break;
    case kFMT_A4R4G4B4:
      // BGRA with a REV type puts blue in the lowest bits and alpha in the highest: 0xF00F is
      // opaque blue.
      f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {kR, kG, kB, kA}, false};
      break;
    case kFMT_A1R5G5B5:
      f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {kR, kG, kB, kA}, false};
      break;
    case kFMT_X1R5G5B5:
      f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {kR, kG, kB, k1}, false};
      break;
    case kFMT_R5G6B5:
      // This type is not reversed, so red comes from the top bits: 0xF800 is pure red.
      f = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {kR, kG, kB, k1}, false};
      break;
    case kFMT_A16B16G16R16:
      f = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {kR, kG, kB, kA}, false};
      break;
    case kFMT_A8:
      // Core GL has no alpha-only format, so the value is stored in red and moved to alpha on
      // sampling, with black as the colour.
      f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {k0, k0, k0, kR}, false};
      break;
    case kFMT_L8:
      f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {kR, kR, kR, k1}, false};
      break;
    case kFMT_L16:
      f = {GL_R16, GL_RED, GL_UNSIGNED_SHORT, {kR, kR, kR, k1}, false};
      break;
    case kFMT_DXT1:
    case kFMT_DXT3:
    case kFMT_DXT5:
      if (!s3tc) return false;
      // Only the internal format is set. The format field stays 0, and that 0 is what sends Upload
      // and Download to the compressed calls.
      f.internalFormat = format == kFMT_DXT1   ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                         : format == kFMT_DXT3 ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                                               : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
      break;
    case kFMT_V8U8:
      f = {GL_RG8_SNORM, GL_RG, GL_BYTE, {kR, kG, k1, k1}, false};
      break;
    case kFMT_Q8W8V8U8:
      f = {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, {kR, kG, kB, kA}, false};
      break;
    case kFMT_V16U16:
      f = {GL_RG16_SNORM, GL_RG, GL_SHORT, {kR, kG, k1, k1}, false};
      break;
    case kFMT_R16F:
      // GL would read the absent green and blue as zero; the swizzle makes them one.
      f = {GL_R16F, GL_RED, GL_HALF_FLOAT, {kR, k1, k1, k1}, false};
      break;
    case kFMT_G16R16F:
      f = {GL_RG16F, GL_RG, GL_HALF_FLOAT, {kR, kG, k1, k1}, false};
      break;
    case kFMT_A16B16G16R16F:
      f = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {kR, kG, kB, kA}, false};
      break;
    case kFMT_R32F:
      f = {GL_R32F, GL_RED, GL_FLOAT, {kR, k1, k1, k1}, false};
      break;
    case kFMT_A32B32G32R32F:
      f = {GL_RGBA32F, GL_RGBA, GL_FLOAT, {kR, kG, kB, kA}, false};
      break;
    case kFMT_A2R10G10B10:
      f = {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {kR, kG, kB, kA}, false};
      break;
    case kFMT_D24S8:
    case kFMT_D24X8:
      f = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {kR, kG, kB, kA}, true};
      break;
    case kFMT_D24FS8:
      f = {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, {kR, kG, kB, kA}, true};
      break;
    default:
      return false;
  }
  if (out != nullptr) *out = f;
  return true;
}

// --- GlTexture ----------------------------------------------------------------------

s32 GlTexture::Create(GlTextureHost* host, bool s3tc, u32 kind, u32 width, u32 height, u32 depth, u32 levels,
                      u32 usage, u32 format, GlTexture** texture) {
  // From here on a failed call leaves the caller's pointer null, never a half-made texture.
  if (texture == nullptr) return kERR_INVALIDCALL;
  *texture = nullptr;
  GlFormat gl{};
  // The depth argument counts for volumes alone; other kinds ignore it, even when it is 0.
  const u32 slices = kind == kTEXKIND_VOLUME ? depth : 1;
  if (kind > kTEXKIND_VOLUME || width == 0 || height == 0 || slices == 0 || !GlFormatOf(format, s3tc, &gl))
    return kERR_INVALIDCALL;
  if (kind == kTEXKIND_CUBE && width != height) return kERR_INVALIDCALL;
  // Block formats come in two-dimensional layers only; depth formats are
  // drawn into, never filled from data, as 2D textures.
  const bool compressed = FormatIsBlockCompressed(format);
  if ((compressed && kind == kTEXKIND_VOLUME) || (gl.depth && kind != kTEXKIND_2D)) return kERR_INVALIDCALL;
  const u32 full = FullLevelCount(width, height, slices);
  // Both 0 and a count beyond the full chain mean the full chain, so an oversized request is not
  // an error.
  if (levels == 0 || levels > full) levels = full;

  // The one error check at the end covers every GL call from here to it, so stale errors must go
  // first.
  ClearErrors();
  auto* made = new GlTexture;
  made->m_host = host;
  made->m_kind = kind;
  made->m_desc = {format, width, height};
  made->m_depth = slices;
  made->m_levels = levels;
  made->m_usage = usage;
  made->m_gl = gl;
  made->m_target = kind == kTEXKIND_CUBE ? GL_TEXTURE_CUBE_MAP : kind == kTEXKIND_VOLUME ? GL_TEXTURE_3D : GL_TEXTURE_2D;
  // The work unit stays active on return, so code that binds a stage's texture must select that
  // stage's unit first.
  glActiveTexture(kWorkUnit);
  glGenTextures(1, &made->m_name);
  glBindTexture(made->m_target, made->m_name);
  // Rows are packed without padding. Under GL's default alignment of 4, a one-byte format 3 texels
  // wide would be read as 4 bytes a row and skew.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(made->m_target, GL_TEXTURE_BASE_LEVEL, 0);
  // GL expects mips down to 1x1 unless told otherwise; a shorter chain without this limit is
  // incomplete and cannot be sampled with a mip filter.
  glTexParameteri(made->m_target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
  if (!gl.depth) glTexParameteriv(made->m_target, GL_TEXTURE_SWIZZLE_RGBA, gl.swizzle);
  // Every level of every face gets its storage, zeroes as the device
  // layer promises.
  const u32 faces = kind == kTEXKIND_CUBE ? 6 : 1;
  // Level 0 is the largest level, so this one buffer serves all the smaller ones and each face.
  std::vector<u8> zeroes(made->LevelSize(0), 0);
  for (u32 face = 0; face < faces; ++face)
    for (u32 level = 0; level < levels; ++level) {
      const GLsizei w = GLsizei(Max1(width >> level)), h = GLsizei(Max1(height >> level));
      const GLenum target = made->FaceTarget(face);
      if (compressed)
        glCompressedTexImage2D(target, GLint(level), gl.internalFormat, w, h, 0, GLsizei(made->LevelSize(level)),
                               zeroes.data());
      else if (kind == kTEXKIND_VOLUME)
        glTexImage3D(target, GLint(level), GLint(gl.internalFormat), w, h, GLsizei(Max1(slices >> level)), 0,
                     gl.format, gl.type, zeroes.data());
      else
        glTexImage2D(target, GLint(level), GLint(gl.internalFormat), w, h, 0, gl.format, gl.type,
                     gl.depth ? nullptr : zeroes.data());
    }
  glBindTexture(made->m_target, 0);
  if (glGetError() != GL_NO_ERROR) {
    // Release is not used here, as the host has not been told of this texture and nobody else
    // holds it.
    glDeleteTextures(1, &made->m_name);
    delete made;
    return kERR_INVALIDCALL;
  }
  *texture = made;
  return kOK;
}

// A texture without a host counts as not owned: its transfers are refused and Release makes no GL
// calls for it.
bool GlTexture::Owned() const { return m_host != nullptr && m_host->Owned(); }

// GL numbers the six face targets consecutively, so face 2 is positive Y. Image calls need the
// face target, while binding and parameters take m_target.
unsigned GlTexture::FaceTarget(u32 face) const {
  return m_kind == kTEXKIND_CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : m_target;
}

void GlTexture::Release() {
  // The host is told while the pointer is still valid, so that it can compare it with what its
  // stages and targets hold.
  if (m_host != nullptr) m_host->Forget(this);
  // Deleting the name is a GL call, so it is made only when the calling thread holds the device.
  // The object itself goes either way.
  if (Owned()) glDeleteTextures(1, &m_name);
  delete this;
}

// The shift needs a level below 32. Upload and Download test the level against m_levels before
// they call this, so keep that order in their conditions.
u32 GlTexture::LevelSize(u32 level) const {
  return PackedLevelSize(m_desc.format, m_desc.width >> level, m_desc.height >> level,
                         m_kind == kTEXKIND_VOLUME ? m_depth >> level : 1);
}

// Replaces one whole level of one face, or all slices of a volume's level. The size must match
// LevelSize exactly; partial updates are not accepted.
s32 GlTexture::Upload(u32 face, u32 level, const void* data, u32 size) {
  const u32 faces = m_kind == kTEXKIND_CUBE ? 6 : 1;
  // A 32-bit float depth with its stencil is wider in GL than its packed
  // form: depth textures are only drawn into.
  if (!Owned() || data == nullptr || face >= faces || level >= m_levels || size != LevelSize(level) || m_gl.depth)
    return kERR_INVALIDCALL;
  const GLsizei w = GLsizei(Max1(m_desc.width >> level)), h = GLsizei(Max1(m_desc.height >> level));
  ClearErrors();
  glActiveTexture(kWorkUnit);
  glBindTexture(m_target, m_name);
  // Alignment is state of the context, not of the texture, so each transfer sets it again.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum target = FaceTarget(face);
  if (m_gl.format == 0)
    glCompressedTexSubImage2D(target, GLint(level), 0, 0, w, h, m_gl.internalFormat, GLsizei(size), data);
  else if (m_kind == kTEXKIND_VOLUME)
    glTexSubImage3D(target, GLint(level), 0, 0, 0, w, h, GLsizei(Max1(m_depth >> level)), m_gl.format, m_gl.type,
                    data);
  else
    glTexSubImage2D(target, GLint(level), 0, 0, w, h, m_gl.format, m_gl.type, data);
  glBindTexture(m_target, 0);
  return glGetError() == GL_NO_ERROR ? kOK : kERR_INVALIDCALL;
}

// Fills data with exactly one packed level, in the layout Upload takes. The swizzle plays no part,
// so an L8 texture gives one byte per texel.
s32 GlTexture::Download(u32 face, u32 level, void* data, u32 size) {
  const u32 faces = m_kind == kTEXKIND_CUBE ? 6 : 1;
  if (!Owned() || data == nullptr || face >= faces || level >= m_levels || size != LevelSize(level) || m_gl.depth)
    return kERR_INVALIDCALL;
  ClearErrors();
  glActiveTexture(kWorkUnit);
  glBindTexture(m_target, m_name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const GLenum target = FaceTarget(face);
  // No pixel pack buffer may be bound here, or GL would take the pointer as an offset into it.
  if (m_gl.format == 0)
    glGetCompressedTexImage(target, GLint(level), data);
  else
    glGetTexImage(target, GLint(level), m_gl.format, m_gl.type, data);
  glBindTexture(m_target, 0);
  return glGetError() == GL_NO_ERROR ? kOK : kERR_INVALIDCALL;
}

s32 GlTexture::CopyFromReadFramebuffer(const SurfaceDesc& source, u32 face, u32 level) {
  const u32 faces = m_kind == kTEXKIND_CUBE ? 6 : 1;
  if (!Owned() || face >= faces || level >= m_levels || m_gl.depth || m_kind == kTEXKIND_VOLUME) return kERR_INVALIDCALL;
  const u32 width = Max1(m_desc.width >> level), height = Max1(m_desc.height >> level);
  // Nothing is scaled or converted: level 1 of a 256x256 texture takes only a 128x128 source of
  // the same format.
  if (source.width != width || source.height != height || source.format != m_desc.format) return kERR_INVALIDCALL;
  ClearErrors();
  glActiveTexture(kWorkUnit);
  glBindTexture(m_target, m_name);
  // Rows land as drawn: a target's first row is its top row, as a
  // texture's is.
  glCopyTexSubImage2D(FaceTarget(face), GLint(level), 0, 0, 0, 0, GLsizei(width), GLsizei(height));
  glBindTexture(m_target, 0);
  return glGetError() == GL_NO_ERROR ? kOK : kERR_INVALIDCALL;
}

// --- GlSamplers -----------------------------------------------------------------------

void GlSamplers::Init() {
  glGenSamplers(GLsizei(kMaxSamplerStages), m_names);
  for (u32 stage = 0; stage < kMaxSamplerStages; ++stage) {
    u32* states = m_states[stage];
    // Zero is the starting value of every state not set below, among them no mip filter, no bias
    // and a transparent black border.
    std::memset(states, 0, sizeof(m_states[stage]));
    states[kSAMP_ADDRESSU] = states[kSAMP_ADDRESSV] = states[kSAMP_ADDRESSW] = 1;
    states[kSAMP_MAGFILTER] = states[kSAMP_MINFILTER] = 1;
    states[kSAMP_MAXANISOTROPY] = 1;
    // GL's own sampler defaults differ (linear magnification, mipmapped minification), so these
    // are sent explicitly. Minification is left to ApplyFilters, which needs the mip word too.
    for (u32 type : {kSAMP_ADDRESSU, kSAMP_ADDRESSV, kSAMP_ADDRESSW, kSAMP_MAGFILTER}) Set(stage, type, states[type]);
    ApplyFilters(stage);
    // A bound sampler object overrides the texture's own filter and wrap parameters. The call
    // takes the plain unit number, without GL_TEXTURE0 added.
    glBindSampler(stage, m_names[stage]);
  }
}

void GlSamplers::Free() {
  for (u32 stage = 0; stage < kMaxSamplerStages; ++stage) glBindSampler(stage, 0);
  glDeleteSamplers(GLsizei(kMaxSamplerStages), m_names);
  // Zeroed names make a second Free harmless, since GL ignores 0 when deleting.
  std::memset(m_names, 0, sizeof(m_names));
}

// GL has one minification value for the device's two words, so both are read from m_states: filter
// 2 with mip 1 gives GL_LINEAR_MIPMAP_NEAREST.
void GlSamplers::ApplyFilters(u32 stage) {
  // Point 1, linear 2 and anisotropic 3 (drawn as linear); mip none 0.
  const bool linear = m_states[stage][kSAMP_MINFILTER] >= 2;
  const u32 mip = m_states[stage][kSAMP_MIPFILTER];
  GLint min = linear ? GL_LINEAR : GL_NEAREST;
  if (mip == 1) min = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  if (mip >= 2) min = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glSamplerParameteri(m_names[stage], GL_TEXTURE_MIN_FILTER, min);
}

s32 GlSamplers::Set(u32 stage, u32 type, u32 value) {
  if (stage >= kMaxSamplerStages || type >= 16) return kERR_INVALIDCALL;
  // Stored before the switch because ApplyFilters reads it back. Types without a GL call below are
  // kept too, so Get returns them and the result is kOK.
  m_states[stage][type] = value;
  const GLuint sampler = m_names[stage];
  auto address = [](u32 mode) -> GLint {
    switch (mode) {
      case 2:
        return GL_MIRRORED_REPEAT;
      case 3:
        return GL_CLAMP_TO_EDGE;
      case 4:
        return GL_CLAMP_TO_BORDER;
      // Mode 5 shares mirrored repeat with mode 2. Unlisted values fall to plain repeat, so no
      // invalid enum reaches GL.
      case 5:
        return GL_MIRRORED_REPEAT;
      default:
        return GL_REPEAT;
    }
  };
  switch (type) {
    case kSAMP_ADDRESSU:
      glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address(value));
      break;
    case kSAMP_ADDRESSV:
      glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address(value));
      break;
    case kSAMP_ADDRESSW:
      glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, address(value));
      break;
    case kSAMP_BORDERCOLOR: {
      // The word is packed as ARGB and GL wants RGBA floats: 0x80FF0000 becomes red 1.0, green and
      // blue 0, alpha about 0.5.
      const GLfloat colour[4] = {GLfloat((value >> 16) & 0xFF) / 255.0f, GLfloat((value >> 8) & 0xFF) / 255.0f,
                                 GLfloat(value & 0xFF) / 255.0f, GLfloat(value >> 24) / 255.0f};
      glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, colour);
      break;
    }
    case kSAMP_MAGFILTER:
      glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, value >= 2 ? GL_LINEAR : GL_NEAREST);
      break;
    case kSAMP_MINFILTER:
    case kSAMP_MIPFILTER:
      ApplyFilters(stage);
      break;
    case kSAMP_MIPMAPLODBIAS: {
      float bias;
      // The word carries the bits of a float, not an integer: 0x3F800000 is a bias of 1.0.
      std::memcpy(&bias, &value, 4);
      glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, bias);
      break;
    }
    // Level 0 is the most detailed, so a value of 2 becomes a minimum LOD of 2 and keeps levels 0
    // and 1 out of use.
    case kSAMP_MAXMIPLEVEL:
      // The largest level the stage may use.
      glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(value));
      break;
    default:
      // Anisotropy and sRGB reads are left to the filters above.
      break;
  }
  return kOK;
}

}  // namespace gfx
