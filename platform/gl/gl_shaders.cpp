#include "platform/gl/gl_shaders.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#include <unistd.h>

#include "platform/gfx/shader_compile_message.h"
#include "platform/gl/gl_api.h"
#include "platform/unaligned.h"

namespace gfx {

namespace {

constexpr u32 kShaderTag = 0x4853574Bu;  // "KWSH"
constexpr u32 kSourceTag = 0x5353574Bu;  // "KWSS"
constexpr u16 kGlsl330 = 1;

// Block layouts in floats.
constexpr u32 kVertexF = 0, kVertexI = kMaxVertexFloatRegisters * 4, kVertexB = kVertexI + 16 * 4;
constexpr u32 kVertexFloats = kVertexB + 16 * 4;
constexpr u32 kPixelF = 0, kPixelB = kMaxPixelFloatRegisters * 4, kPixelAlpha = kPixelB + 16 * 4;
constexpr u32 kPixelFloats = kPixelAlpha + 4;

const char* const kPrelude =
    "layout(std140) uniform KwVertexConstants { vec4 vc[256]; ivec4 vi[16]; ivec4 vb[16]; };\n"
    "layout(std140) uniform KwPixelConstants { vec4 pc[224]; ivec4 pb[16]; ivec4 kw_alphaTest; };\n"
    "uniform sampler2D kw_s0, kw_s1, kw_s2, kw_s3, kw_s4, kw_s5, kw_s6, kw_s7;\n"
    "uniform sampler2D kw_s8, kw_s9, kw_s10, kw_s11, kw_s12, kw_s13, kw_s14, kw_s15;\n"
    // A stage's cube map: a program samples each stage as one kind.
    "uniform samplerCube kw_c0, kw_c1, kw_c2, kw_c3, kw_c4, kw_c5, kw_c6, kw_c7;\n"
    "uniform samplerCube kw_c8, kw_c9, kw_c10, kw_c11, kw_c12, kw_c13, kw_c14, kw_c15;\n"
    "#define KW_POSITION 0\n#define KW_BLENDWEIGHT 1\n#define KW_BLENDINDICES 2\n#define KW_NORMAL 3\n"
    "#define KW_COLOR0 4\n#define KW_COLOR1 5\n#define KW_TANGENT 6\n#define KW_BINORMAL 7\n"
    "#define KW_TEXCOORD0 8\n#define KW_TEXCOORD1 9\n#define KW_TEXCOORD2 10\n#define KW_TEXCOORD3 11\n"
    "#define KW_TEXCOORD4 12\n#define KW_TEXCOORD5 13\n#define KW_TEXCOORD6 14\n#define KW_TEXCOORD7 15\n"
    // The instance rows of the particle quads (binormals 1 to 4) share the
    // upper texture-coordinate locations, which no format with them uses.
    "#define KW_BINORMAL1 12\n#define KW_BINORMAL2 13\n#define KW_BINORMAL3 14\n#define KW_BINORMAL4 15\n";

// Alpha test by the render-state words (function 1 never .. 8 always,
// reference 0..255). A pixel shader comes in two forms: with the test, for
// draws that enable it, and without, for all others. The test's branch
// would cost its instructions on every pixel of a software rasteriser
// even when off, and a shader that may discard keeps the rasteriser from
// writing depth early.
// A pixel shader that writes no second colour leaves zeros there (a
// second target bound beside it would otherwise get undefined values).
const char* const kPixelEpilogue =
    "void main() {\n"
    "  kwColor1 = vec4(0.0);\n"
    "  kw_main();\n"
    "}\n";
const char* const kAlphaTestedPixelEpilogue =
    "void main() {\n"
    "  kwColor1 = vec4(0.0);\n"
    "  kw_main();\n"
    "  if (kw_alphaTest.x != 0) {\n"
    "    float a = floor(kwColor.a * 255.0 + 0.5), r = float(kw_alphaTest.z);\n"
    "    int f = kw_alphaTest.y;\n"
    "    bool pass = f == 8 || (f == 2 && a < r) || (f == 3 && a == r) || (f == 4 && a <= r) ||\n"
    "                (f == 5 && a > r) || (f == 6 && a != r) || (f == 7 && a >= r);\n"
    "    if (!pass) discard;\n"
    "  }\n"
    "}\n";

class GlShader : public Shader {
public:
  GlShader(u32 stage, GLuint name, std::string text) : stage(stage), name(name), text(std::move(text)) {}
  // Not compiled yet: its text and hash wait for the first link.
  GlShader(u32 stage, std::string text, u64 hash) : stage(stage), name(0), text(std::move(text)), hash(hash) {}
  void Release() override {
    if (name != 0) glDeleteShader(name);
    if (testedName != 0) glDeleteShader(testedName);
    delete this;
  }
  u32 stage;
  // The shader; for a pixel shader, its form without the alpha test.
  GLuint name;
  // A pixel shader's form with the alpha test, compiled for the first
  // draw that enables the test (or found not to compile).
  GLuint testedName = 0;
  bool testedTried = false;
  // The text, while a form is still to be compiled from it: a vertex
  // shader's until it compiles, a pixel shader's for as long as it lives.
  std::string text;
  u64 hash = 0;
};

// --- the shader cache ----------------------------------------------------------

// "KWSC", the format version, the driver's description (length and bytes),
// the hash count and the hashes (sorted), then an FNV-1a 64 checksum of
// everything before it; little-endian words.
constexpr u32 kCacheTag = 0x4353574Bu;  // "KWSC"
constexpr u32 kCacheVersion = 1;
constexpr u32 kCacheMaxHashes = 1u << 20;

std::mutex g_cacheLock;
std::string g_cachePath;
std::atomic<u32> g_compiledWhenMade{0};
std::atomic<u32> g_deferred{0};

u64 Fnv1a(const void* data, size_t size, u64 hash = 0xCBF29CE484222325ull) {
  const auto* p = static_cast<const u8*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
  return hash;
}

// The stage and the whole text a shader compiles from.
u64 ShaderTextHash(u32 stage, const std::string& text) {
  const u8 kind = u8(stage);
  return Fnv1a(text.data(), text.size(), Fnv1a(&kind, 1));
}

void PutWord(std::vector<u8>& out, u64 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(u8(value >> (8 * i)));
}

// Compiles a shader object from `text`; 0 with the compiler's message
// (trailing blanks trimmed) in `message` when it fails.
GLuint CompileShaderText(u32 stage, const std::string& text, std::string& message) {
  const GLuint name = glCreateShader(stage == kSHADER_Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* source = text.c_str();
  glShaderSource(name, 1, &source, nullptr);
  glCompileShader(name);
  GLint ok = 0;
  glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
  if (ok) return name;
  char log[1024];
  log[0] = '\0';
  glGetShaderInfoLog(name, sizeof(log), nullptr, log);
  for (size_t end = std::strlen(log); end > 0 && (log[end - 1] == '\n' || log[end - 1] == ' ');) log[--end] = '\0';
  message = log;
  glDeleteShader(name);
  return 0;
}

u32 Read32(const u8* p) { return LoadUnaligned<u32>(p); }

GLenum PrimitiveMode(u32 type) {
  switch (type) {
    case kPT_LINELIST:
      return GL_LINES;
    case kPT_LINESTRIP:
      return GL_LINE_STRIP;
    case kPT_TRIANGLESTRIP:
      return GL_TRIANGLE_STRIP;
    case kPT_TRIANGLEFAN:
      return GL_TRIANGLE_FAN;
    default:
      return GL_TRIANGLES;
  }
}

u32 VertexCount(u32 type, u32 primitives) {
  switch (type) {
    case kPT_LINELIST:
      return primitives * 2;
    case kPT_LINESTRIP:
      return primitives + 1;
    case kPT_TRIANGLESTRIP:
    case kPT_TRIANGLEFAN:
      return primitives + 2;
    default:
      return primitives * 3;
  }
}

// The attribute location of an element's usage, or -1 for none.
int AttributeLocation(const VertexElement9& element) {
  switch (element.usage) {
    case kDECLUSAGE_POSITION:
    case kDECLUSAGE_POSITIONT:
      return element.usageIndex == 0 ? 0 : -1;
    case kDECLUSAGE_BLENDWEIGHT:
      return element.usageIndex == 0 ? 1 : -1;
    case kDECLUSAGE_BLENDINDICES:
      return element.usageIndex == 0 ? 2 : -1;
    case kDECLUSAGE_NORMAL:
      return element.usageIndex == 0 ? 3 : -1;
    case kDECLUSAGE_COLOR:
      return element.usageIndex < 2 ? 4 + element.usageIndex : -1;
    case kDECLUSAGE_TANGENT:
      return element.usageIndex == 0 ? 6 : -1;
    case kDECLUSAGE_BINORMAL:
      return element.usageIndex == 0 ? 7 : element.usageIndex < 5 ? 11 + element.usageIndex : -1;
    case kDECLUSAGE_TEXCOORD:
      return element.usageIndex < 8 ? 8 + element.usageIndex : -1;
    default:
      return -1;
  }
}

// How an element type reads: components (GL_BGRA for colours), type,
// normalisation; size 0 for a type with no attribute form.
struct AttributeFormat {
  GLint size;
  GLenum type;
  GLboolean normalized;
};

AttributeFormat FormatOf(u8 type) {
  switch (type) {
    case kDECLTYPE_FLOAT1:
      return {1, GL_FLOAT, GL_FALSE};
    case kDECLTYPE_FLOAT2:
      return {2, GL_FLOAT, GL_FALSE};
    case kDECLTYPE_FLOAT3:
      return {3, GL_FLOAT, GL_FALSE};
    case kDECLTYPE_FLOAT4:
      return {4, GL_FLOAT, GL_FALSE};
    case kDECLTYPE_D3DCOLOR:
      return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case kDECLTYPE_UBYTE4:
      return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case kDECLTYPE_SHORT2:
      return {2, GL_SHORT, GL_FALSE};
    case kDECLTYPE_SHORT4:
      return {4, GL_SHORT, GL_FALSE};
    case kDECLTYPE_UBYTE4N:
      return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case kDECLTYPE_SHORT2N:
      return {2, GL_SHORT, GL_TRUE};
    case kDECLTYPE_SHORT4N:
      return {4, GL_SHORT, GL_TRUE};
    case kDECLTYPE_DEC3N:
      return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case kDECLTYPE_FLOAT16_2:
      return {2, GL_HALF_FLOAT, GL_FALSE};
    case kDECLTYPE_FLOAT16_4:
      return {4, GL_HALF_FLOAT, GL_FALSE};
    default:
      return {0, GL_FLOAT, GL_FALSE};
  }
}

GLenum BlendFactor(u32 value) {
  static const GLenum factors[] = {GL_ZERO,      GL_ZERO,           GL_ONE,       GL_SRC_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
  return value < sizeof(factors) / sizeof(factors[0]) ? factors[value] : GL_ONE;
}

// The device layer's blend operations (1 add, 2 subtract, 3 reverse
// subtract, 4 min, 5 max).
GLenum GlBlendEquationOf(u32 value) {
  switch (value) {
    case 2:
      return GL_FUNC_SUBTRACT;
    case 3:
      return GL_FUNC_REVERSE_SUBTRACT;
    case 4:
      return GL_MIN;
    case 5:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// The device layer's stencil operations (1 keep, 2 zero, 3 replace, 4
// increment clamped, 5 decrement clamped, 6 invert, 7 increment, 8
// decrement, both wrapping).
GLenum GlStencilOpOf(u32 value) {
  static const GLenum ops[] = {GL_KEEP, GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                               GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return value < sizeof(ops) / sizeof(ops[0]) ? ops[value] : GL_KEEP;
}

// A comparison word (1 never .. 8 always, in GL's own order); anything
// else passes.
GLenum GlCompareOf(u32 value) { return value >= 1 && value <= 8 ? GLenum(GL_NEVER + (value - 1)) : GL_ALWAYS; }

}  // namespace

bool GlShaderState::ShaderText(u32 stage, const u8* region, u32 size, u32 offset, bool clipControl,
                               std::string& text) {
  // The shader record, its defines and its source record must lie inside
  // the byte code.
  if (region == nullptr || offset > size || size - offset < 16) return false;
  const u8* record = region + offset;
  if (Read32(record) != kShaderTag) return false;
  u16 recordStage, language;
  std::memcpy(&recordStage, record + 4, 2);
  std::memcpy(&language, record + 6, 2);
  if (recordStage != stage || language != kGlsl330) return false;
  const u32 sourceOffset = Read32(record + 8), definesLength = Read32(record + 12);
  if (definesLength > size - offset - 16) return false;
  if (sourceOffset > size || size - sourceOffset < 8 || Read32(region + sourceOffset) != kSourceTag) return false;
  const u32 sourceLength = Read32(region + sourceOffset + 4);
  if (sourceLength > size - sourceOffset - 8) return false;
  text = "#version 330 core\n";
  text += kPrelude;
  if (stage == kSHADER_Pixel) text += "layout(location = 0) out vec4 kwColor;\nlayout(location = 1) out vec4 kwColor1;\n";
  text.append(reinterpret_cast<const char*>(record + 16), definesLength);
  text += "#define main kw_main\n";
  text.append(reinterpret_cast<const char*>(region + sourceOffset + 8), sourceLength);
  text += "\n#undef main\n";
  if (stage == kSHADER_Pixel) {
    text += kPixelEpilogue;
  } else {
    text += "void main() {\n  kw_main();\n";
    if (!clipControl) text += "  gl_Position.y = -gl_Position.y;\n  gl_Position.z = gl_Position.z * 2.0 - gl_Position.w;\n";
    text += "}\n";
  }
  return true;
}

void GlShaderState::Init(bool clipControl) {
  m_clipControl = clipControl;
  LoadShaderCache();
  m_vertexData.assign(kVertexFloats, 0.0f);
  m_pixelData.assign(kPixelFloats, 0.0f);
  glGenBuffers(2, m_blocks);
  glBindBuffer(GL_UNIFORM_BUFFER, m_blocks[0]);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(kVertexFloats * 4), m_vertexData.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, m_blocks[1]);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(kPixelFloats * 4), m_pixelData.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glGenBuffers(1, &m_ring);
  glBindBuffer(GL_COPY_READ_BUFFER, m_ring);
  glBufferData(GL_COPY_READ_BUFFER, GLsizeiptr(kRingBytes), nullptr, GL_STREAM_DRAW);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  m_ringQuarter = 0;
  m_ringUsed = 0;
  glGenVertexArrays(1, &m_vao);
  // The device layer's defaults (render_context.h's default states).
  m_states[7] = 1;
  m_states[14] = 1;
  m_states[23] = 4;
  m_states[22] = 3;
  m_states[19] = 2;
  m_states[20] = 1;
  m_states[168] = 15;
  m_states[25] = 8;
  m_states[171] = 1;
  m_states[190] = 15;
  // Stencil: off, keeping, always passing, every bit read and written;
  // the counter-clockwise side the same.
  m_states[53] = m_states[54] = m_states[55] = 1;
  m_states[56] = 8;
  m_states[58] = m_states[59] = 0xFFFFFFFFu;
  m_states[186] = m_states[187] = m_states[188] = 1;
  m_states[189] = 8;
}

void GlShaderState::LoadShaderCache() {
  {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    m_cachePath = g_cachePath;
  }
  m_knownShaders.clear();
  m_cacheChanged = false;
  if (m_cachePath.empty()) return;
  m_driver.clear();
  for (GLenum what : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
    const GLubyte* text = glGetString(what);
    m_driver += text != nullptr ? reinterpret_cast<const char*>(text) : "";
    m_driver += '\n';
  }
  std::FILE* file = std::fopen(m_cachePath.c_str(), "rb");
  if (file == nullptr) return;
  std::vector<u8> bytes;
  u8 block[65536];
  for (size_t got; (got = std::fread(block, 1, sizeof(block), file)) > 0;) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  // Anything unexpected refuses the whole file: it is rebuilt from what
  // compiles now.
  size_t at = 0;
  auto read = [&](u64& value, int size) {
    if (bytes.size() - at < size_t(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i) value |= u64(bytes[at + i]) << (8 * i);
    at += size_t(size);
    return true;
  };
  u64 tag = 0, version = 0, driverSize = 0, count = 0, checksum = 0;
  if (bytes.size() < 8 || !read(tag, 4) || tag != kCacheTag || !read(version, 4) || version != kCacheVersion) return;
  if (!read(driverSize, 4) || driverSize != m_driver.size() || bytes.size() - at < driverSize) return;
  if (std::memcmp(bytes.data() + at, m_driver.data(), driverSize) != 0) return;
  at += driverSize;
  if (!read(count, 4) || count > kCacheMaxHashes || bytes.size() - at != count * 8 + 8) return;
  const size_t hashesAt = at;
  at += count * 8;
  if (!read(checksum, 8) || checksum != Fnv1a(bytes.data(), bytes.size() - 8)) return;
  at = hashesAt;
  for (u64 i = 0, hash = 0; i < count && read(hash, 8); ++i) m_knownShaders.insert(hash);
}

void GlShaderState::SaveShaderCache() {
  if (m_cachePath.empty() || !m_cacheChanged) return;
  m_cacheChanged = false;
  std::vector<u64> hashes(m_knownShaders.begin(), m_knownShaders.end());
  std::sort(hashes.begin(), hashes.end());
  std::vector<u8> bytes;
  PutWord(bytes, kCacheTag, 4);
  PutWord(bytes, kCacheVersion, 4);
  PutWord(bytes, m_driver.size(), 4);
  bytes.insert(bytes.end(), m_driver.begin(), m_driver.end());
  PutWord(bytes, hashes.size(), 4);
  for (u64 hash : hashes) PutWord(bytes, hash, 8);
  PutWord(bytes, Fnv1a(bytes.data(), bytes.size()), 8);
  // Whole or not at all: a reader never sees half a file, and two games
  // sharing a write folder never write into one temporary file.
  const std::string temporary = m_cachePath + "." + std::to_string(getpid()) + ".new";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), m_cachePath.c_str()) != 0) std::remove(temporary.c_str());
}

void GlShaderState::Free() {
  SaveShaderCache();
  for (const Program& program : m_programs) glDeleteProgram(program.name);
  m_programs.clear();
  if (m_blocks[0] != 0) glDeleteBuffers(2, m_blocks);
  if (m_vao != 0) glDeleteVertexArrays(1, &m_vao);
  if (m_ring != 0) glDeleteBuffers(1, &m_ring);
  for (void*& fence : m_ringFences) {
    if (fence != nullptr) glDeleteSync(static_cast<GLsync>(fence));
    fence = nullptr;
  }
  m_blocks[0] = m_blocks[1] = 0;
  m_vao = 0;
  m_ring = 0;
}

s32 GlShaderState::CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader) {
  *shader = nullptr;
  SetShaderCompileMessage(nullptr);
  std::string text;
  if (!ShaderText(stage, region, size, offset, m_clipControl, text)) return kERR_INVALIDCALL;
  const u64 hash = ShaderTextHash(stage, text);
  if (m_knownShaders.count(hash) != 0) {
    g_deferred.fetch_add(1, std::memory_order_relaxed);
    *shader = new GlShader(stage, std::move(text), hash);
    return kOK;
  }
  std::string message;
  const GLuint name = CompileShaderText(stage, text, message);
  g_compiledWhenMade.fetch_add(1, std::memory_order_relaxed);
  if (name == 0) {
    // The caller, which knows the technique, reports it.
    SetShaderCompileMessage(message.c_str());
    return kERR_INVALIDCALL;
  }
  if (!m_cachePath.empty() && m_knownShaders.insert(hash).second) m_cacheChanged = true;
  *shader = new GlShader(stage, name, stage == kSHADER_Pixel ? std::move(text) : std::string());
  return kOK;
}

void GlShaderState::SetShader(u32 stage, Shader* shader) {
  if (stage == kSHADER_Vertex) m_vertex = shader;
  else m_pixel = shader;
}

s32 GlShaderState::SetConstantsF(bool vertex, u32 reg, const float* data, u32 count) {
  const u32 limit = vertex ? kMaxVertexFloatRegisters : kMaxPixelFloatRegisters;
  if (data == nullptr || reg > limit || count > limit - reg) return kERR_INVALIDCALL;
  std::vector<float>& block = vertex ? m_vertexData : m_pixelData;
  const u32 begin = (vertex ? kVertexF : kPixelF) + reg * 4;
  std::memcpy(block.data() + begin, data, size_t(count) * 16);
  const int b = vertex ? 0 : 1;
  m_dirtyBegin[b] = std::min(m_dirtyBegin[b], begin);
  m_dirtyEnd[b] = std::max(m_dirtyEnd[b], begin + count * 4);
  return kOK;
}

s32 GlShaderState::SetConstantsI(u32 reg, const s32* data, u32 count) {
  if (data == nullptr || reg > 16 || count > 16 - reg) return kERR_INVALIDCALL;
  const u32 begin = kVertexI + reg * 4;
  std::memcpy(m_vertexData.data() + begin, data, size_t(count) * 16);
  m_dirtyBegin[0] = std::min(m_dirtyBegin[0], begin);
  m_dirtyEnd[0] = std::max(m_dirtyEnd[0], begin + count * 4);
  return kOK;
}

s32 GlShaderState::SetConstantB(bool vertex, u32 reg, s32 value) {
  if (reg >= 16) return kERR_INVALIDCALL;
  const u32 at = (vertex ? kVertexB : kPixelB) + reg * 4;
  std::vector<float>& block = vertex ? m_vertexData : m_pixelData;
  std::memcpy(block.data() + at, &value, 4);
  const int b = vertex ? 0 : 1;
  m_dirtyBegin[b] = std::min(m_dirtyBegin[b], at);
  m_dirtyEnd[b] = std::max(m_dirtyEnd[b], at + 4);
  return kOK;
}

s32 GlShaderState::SetRenderState(u32 state, u32 value) {
  if (state >= 256) return kERR_INVALIDCALL;
  m_states[state] = value;
  // Alpha test (enable 15, function 25, reference 24) goes to the pixel
  // block the epilogue reads.
  if (state == 15 || state == 25 || state == 24) {
    const s32 words[3] = {s32(m_states[15]), s32(m_states[25]), s32(m_states[24] & 0xFF)};
    std::memcpy(m_pixelData.data() + kPixelAlpha, words, sizeof(words));
    m_dirtyBegin[1] = std::min(m_dirtyBegin[1], kPixelAlpha);
    m_dirtyEnd[1] = std::max(m_dirtyEnd[1], kPixelAlpha + 4);
  }
  return kOK;
}

unsigned GlShaderState::LinkedProgram() {
  if (m_vertex == nullptr || m_pixel == nullptr) return 0;
  // The alpha test runs unless it is off or always passes.
  const bool tested = m_states[15] != 0 && m_states[25] != 8;
  for (const Program& program : m_programs)
    if (program.vertex == m_vertex && program.pixel == m_pixel && program.tested == tested) return program.name;
  // Shaders the cache vouched for compile now, for their first program.
  bool compiled = true;
  for (Shader* stage : {m_vertex, m_pixel}) {
    auto* shader = static_cast<GlShader*>(stage);
    if (shader->name != 0 || shader->text.empty()) continue;
    std::string message;
    shader->name = CompileShaderText(shader->stage, shader->text, message);
    if (shader->name == 0) {
      std::fprintf(stderr, "gl: a cached shader did not compile: %s\n", message.c_str());
      m_knownShaders.erase(shader->hash);
      m_cacheChanged = true;
      compiled = false;
      shader->text.clear();
      shader->text.shrink_to_fit();
    }
    if (shader->stage == kSHADER_Vertex) {
      shader->text.clear();
      shader->text.shrink_to_fit();
    }
  }
  auto* pixel = static_cast<GlShader*>(m_pixel);
  if (compiled && tested && !pixel->testedTried) {
    pixel->testedTried = true;
    // The text ends in the plain epilogue (ShaderText): the tested form
    // has the other one in its place.
    std::string message;
    const size_t plain = std::strlen(kPixelEpilogue);
    pixel->testedName = CompileShaderText(
        kSHADER_Pixel, pixel->text.substr(0, pixel->text.size() - plain) + kAlphaTestedPixelEpilogue, message);
    if (pixel->testedName == 0) std::fprintf(stderr, "gl: a pixel shader's alpha-tested form: %s\n", message.c_str());
  }
  const GLuint pixelName = tested ? pixel->testedName : pixel->name;
  if (!compiled || static_cast<GlShader*>(m_vertex)->name == 0 || pixelName == 0) {
    m_programs.push_back({m_vertex, m_pixel, tested, 0u});
    return 0;
  }
  const GLuint name = glCreateProgram();
  glAttachShader(name, static_cast<GlShader*>(m_vertex)->name);
  glAttachShader(name, pixelName);
  glLinkProgram(name);
  GLint ok = 0;
  glGetProgramiv(name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetProgramInfoLog(name, sizeof(log), nullptr, log);
    std::fprintf(stderr, "gl: effect program: %s\n", log);
  } else {
    const GLuint vertexBlock = glGetUniformBlockIndex(name, "KwVertexConstants");
    const GLuint pixelBlock = glGetUniformBlockIndex(name, "KwPixelConstants");
    if (vertexBlock != GL_INVALID_INDEX) glUniformBlockBinding(name, vertexBlock, 0);
    if (pixelBlock != GL_INVALID_INDEX) glUniformBlockBinding(name, pixelBlock, 1);
    glUseProgram(name);
    for (int unit = 0; unit < 16; ++unit)
      for (const char kind : {'s', 'c'}) {
        char sampler[16];
        std::snprintf(sampler, sizeof(sampler), "kw_%c%d", kind, unit);
        const GLint location = glGetUniformLocation(name, sampler);
        if (location >= 0) glUniform1i(location, unit);
      }
  }
  m_programs.push_back({m_vertex, m_pixel, tested, ok ? name : 0u});
  if (!ok) glDeleteProgram(name);
  return ok ? name : 0u;
}

void GlShaderState::Upload(int block, const float* data, u32 begin, u32 end) {
  const u32 bytes = (end - begin) * 4;
  const u32 quarter = kRingBytes / 4;
  // Whole ranges stay inside one quarter; the next quarter is taken once
  // the GPU has copied out of it.
  if (m_ringUsed + bytes > quarter) {
    m_ringFences[m_ringQuarter] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const u32 next = (m_ringQuarter + 1) % 4;
    m_ringQuarter = next;
    m_ringUsed = 0;
    if (m_ringFences[next] != nullptr) {
      GLsync fence = static_cast<GLsync>(m_ringFences[next]);
      if (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0) == GL_TIMEOUT_EXPIRED) {
        ++m_ringWaits;
        glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 5000000000ull);
      }
      glDeleteSync(fence);
      m_ringFences[next] = nullptr;
    }
  }
  const u32 head = m_ringQuarter * quarter + m_ringUsed;
  glBindBuffer(GL_COPY_READ_BUFFER, m_ring);
  void* at = glMapBufferRange(GL_COPY_READ_BUFFER, GLintptr(head), GLsizeiptr(bytes),
                              GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  if (at != nullptr) {
    std::memcpy(at, data + begin, bytes);
    glUnmapBuffer(GL_COPY_READ_BUFFER);
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_blocks[block]);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, GLintptr(head), GLintptr(begin) * 4,
                        GLsizeiptr(bytes));
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  } else {
    // A driver that refuses the mapping still gets the values.
    glBindBuffer(GL_UNIFORM_BUFFER, m_blocks[block]);
    glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(begin) * 4, GLsizeiptr(bytes), data + begin);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
  }
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  // Copies start at 16-byte boundaries, as the blocks' registers do.
  m_ringUsed += (bytes + 15u) & ~15u;
}

u32 GlShaderState::BindGeometry(const GlGeometry& geometry) {
  u32 instances = 1;
  for (const GlGeometry::Stream& stream : geometry.streams)
    if ((stream.frequency & kSTREAMSOURCE_INDEXEDDATA) != 0 && (stream.frequency & 0x3FFFFFFFu) > instances)
      instances = stream.frequency & 0x3FFFFFFFu;
  for (u32 i = 0; i < geometry.elementCount; ++i) {
    const VertexElement9& element = geometry.elements[i];
    const int location = AttributeLocation(element);
    const AttributeFormat format = FormatOf(element.type);
    if (location < 0 || format.size == 0 || element.stream >= 16) continue;
    const GlGeometry::Stream& stream = geometry.streams[element.stream];
    if (stream.buffer == 0) continue;
    glBindBuffer(GL_ARRAY_BUFFER, stream.buffer);
    glVertexAttribPointer(GLuint(location), format.size, format.type, format.normalized, GLsizei(stream.stride),
                          reinterpret_cast<const void*>(uintptr_t(stream.offset) + element.offset));
    glEnableVertexAttribArray(GLuint(location));
    const bool perInstance = (stream.frequency & kSTREAMSOURCE_INSTANCEDATA) != 0;
    glVertexAttribDivisor(GLuint(location), perInstance ? GLuint(stream.frequency & 0x3FFFFFFFu) : 0u);
    m_enabledAttributes |= 1u << location;
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return instances;
}

s32 GlShaderState::Draw(u32 type, u32 primitiveCount, const GlGeometry& geometry) {
  // A draw that can write no colour, depth or stencil changes nothing the
  // device keeps (it has no queries that would count its pixels): the
  // rasteriser is spared it. The constants stay pending for the next draw.
  const bool colour = (m_states[168] & 0xF) != 0 || (geometry.secondTarget && (m_states[190] & 0xF) != 0);
  const bool depth = m_states[7] != 0 && m_states[14] != 0;
  if (!colour && !depth && m_states[52] == 0) return kOK;
  const GLuint program = LinkedProgram();
  if (program == 0) return kERR_INVALIDCALL;
  for (int b = 0; b < 2; ++b) {
    if (m_dirtyBegin[b] >= m_dirtyEnd[b]) continue;
    Upload(b, (b == 0 ? m_vertexData : m_pixelData).data(), m_dirtyBegin[b], m_dirtyEnd[b]);
    m_dirtyBegin[b] = ~0u;
    m_dirtyEnd[b] = 0;
  }
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_blocks[0]);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_blocks[1]);

  // The states a draw runs with.
  if (m_states[7] != 0) glEnable(GL_DEPTH_TEST);
  else glDisable(GL_DEPTH_TEST);
  glDepthMask(m_states[14] != 0 ? GL_TRUE : GL_FALSE);
  if (m_states[23] >= 1 && m_states[23] <= 8) glDepthFunc(GlCompareOf(m_states[23]));
  // Culling follows the clockwise winding of the device layer's front
  // faces; the epilogue's flip of y (without glClipControl) turns every
  // winding round: the winding the device layer calls clockwise, as GL
  // sees it.
  const GLenum clockwise = m_clipControl ? GL_CW : GL_CCW;
  const GLenum counterClockwise = m_clipControl ? GL_CCW : GL_CW;
  const GLenum front = m_states[22] == 2 ? counterClockwise : clockwise;
  glFrontFace(front);
  if (m_states[22] == 2 || m_states[22] == 3) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  if (m_states[27] != 0) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(m_states[19]), BlendFactor(m_states[20]));
    glBlendEquation(GlBlendEquationOf(m_states[171]));
  } else {
    glDisable(GL_BLEND);
  }
  // Scissor test (render state 174): row y of the target is GL's row y,
  // as for the viewport.
  if (m_states[174] != 0) {
    glEnable(GL_SCISSOR_TEST);
    const s32 width = m_scissor.right > m_scissor.left ? m_scissor.right - m_scissor.left : 0;
    const s32 height = m_scissor.bottom > m_scissor.top ? m_scissor.bottom - m_scissor.top : 0;
    glScissor(m_scissor.left, m_scissor.top, width, height);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  const u32 mask = m_states[168];
  glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
  const u32 mask1 = m_states[190];
  glColorMaski(1, (mask1 & 1) != 0, (mask1 & 2) != 0, (mask1 & 4) != 0, (mask1 & 8) != 0);
  ApplyStencilStates(front == clockwise);

  glUseProgram(program);
  glBindVertexArray(m_vao);
  const u32 instances = BindGeometry(geometry);
  const GLsizei count = GLsizei(VertexCount(type, primitiveCount));
  if (geometry.indexBuffer != 0) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, geometry.indexBuffer);
    glDrawElementsInstancedBaseVertex(PrimitiveMode(type), count,
                                      geometry.indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void*>(uintptr_t(geometry.firstIndex) * geometry.indexSize),
                                      GLsizei(instances), geometry.baseVertex);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  } else {
    glDrawArraysInstanced(PrimitiveMode(type), 0, count, GLsizei(instances));
  }
  for (u32 location = 0; m_enabledAttributes != 0; ++location) {
    if ((m_enabledAttributes & (1u << location)) == 0) continue;
    glDisableVertexAttribArray(location);
    glVertexAttribDivisor(location, 0);
    m_enabledAttributes &= ~(1u << location);
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glDisable(GL_STENCIL_TEST);
  glStencilMask(0xFFFFFFFFu);
  glDisable(GL_SCISSOR_TEST);
  return kOK;
}

void GlShaderState::ApplyStencilStates(bool frontIsClockwise) {
  if (m_states[52] == 0) {
    glDisable(GL_STENCIL_TEST);
    return;
  }
  glEnable(GL_STENCIL_TEST);
  const GLint reference = GLint(m_states[57] & 0xFF);
  const GLuint readMask = m_states[58], writeMask = m_states[59];
  // Faces the device layer calls clockwise use the first set; with
  // two-sided stencil the others use the counter-clockwise set.
  const bool twoSided = m_states[185] != 0;
  const GLenum clockwiseFaces = frontIsClockwise ? GL_FRONT : GL_BACK;
  const GLenum otherFaces = frontIsClockwise ? GL_BACK : GL_FRONT;
  glStencilFuncSeparate(clockwiseFaces, GlCompareOf(m_states[56]), reference, readMask);
  glStencilOpSeparate(clockwiseFaces, GlStencilOpOf(m_states[53]), GlStencilOpOf(m_states[54]),
                      GlStencilOpOf(m_states[55]));
  const u32 func = twoSided ? m_states[189] : m_states[56];
  const u32 fail = twoSided ? m_states[186] : m_states[53];
  const u32 depthFail = twoSided ? m_states[187] : m_states[54];
  const u32 pass = twoSided ? m_states[188] : m_states[55];
  glStencilFuncSeparate(otherFaces, GlCompareOf(func), reference, readMask);
  glStencilOpSeparate(otherFaces, GlStencilOpOf(fail), GlStencilOpOf(depthFail), GlStencilOpOf(pass));
  glStencilMask(writeMask);
}

void SetShaderCacheFile(const char* path) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  g_cachePath = path != nullptr ? path : "";
}

ShaderCacheCounts GetShaderCacheCounts() {
  ShaderCacheCounts counts;
  counts.compiledWhenMade = g_compiledWhenMade.load(std::memory_order_relaxed);
  counts.deferred = g_deferred.load(std::memory_order_relaxed);
  return counts;
}

}  // namespace gfx
