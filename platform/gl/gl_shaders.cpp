#include "platform/gl/gl_shaders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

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
    "uniform sampler2D kw_s8, kw_s9, kw_s10, kw_s11, kw_s12, kw_s13, kw_s14, kw_s15;\n";

// Alpha test by the render-state words (function 1 never .. 8 always,
// reference 0..255).
const char* const kPixelEpilogue =
    "void main() {\n"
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
  GlShader(u32 stage, GLuint name) : stage(stage), name(name) {}
  void Release() override {
    glDeleteShader(name);
    delete this;
  }
  u32 stage;
  GLuint name;
};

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

GLenum BlendFactor(u32 value) {
  static const GLenum factors[] = {GL_ZERO,      GL_ZERO,           GL_ONE,       GL_SRC_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
  return value < sizeof(factors) / sizeof(factors[0]) ? factors[value] : GL_ONE;
}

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
  if (stage == kSHADER_Pixel) text += "out vec4 kwColor;\n";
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
  m_vertexData.assign(kVertexFloats, 0.0f);
  m_pixelData.assign(kPixelFloats, 0.0f);
  glGenBuffers(2, m_blocks);
  glBindBuffer(GL_UNIFORM_BUFFER, m_blocks[0]);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(kVertexFloats * 4), m_vertexData.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, m_blocks[1]);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(kPixelFloats * 4), m_pixelData.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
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
}

void GlShaderState::Free() {
  for (const Program& program : m_programs) glDeleteProgram(program.name);
  m_programs.clear();
  if (m_blocks[0] != 0) glDeleteBuffers(2, m_blocks);
  if (m_vao != 0) glDeleteVertexArrays(1, &m_vao);
  m_blocks[0] = m_blocks[1] = 0;
  m_vao = 0;
}

s32 GlShaderState::CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader) {
  *shader = nullptr;
  std::string text;
  if (!ShaderText(stage, region, size, offset, m_clipControl, text)) return kERR_INVALIDCALL;
  const GLuint name = glCreateShader(stage == kSHADER_Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* source = text.c_str();
  glShaderSource(name, 1, &source, nullptr);
  glCompileShader(name);
  GLint ok = 0;
  glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(name, sizeof(log), nullptr, log);
    std::fprintf(stderr, "gl: effect shader: %s\n", log);
    glDeleteShader(name);
    return kERR_INVALIDCALL;
  }
  *shader = new GlShader(stage, name);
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
  for (const Program& program : m_programs)
    if (program.vertex == m_vertex && program.pixel == m_pixel) return program.name;
  const GLuint name = glCreateProgram();
  glAttachShader(name, static_cast<GlShader*>(m_vertex)->name);
  glAttachShader(name, static_cast<GlShader*>(m_pixel)->name);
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
    for (int unit = 0; unit < 16; ++unit) {
      char sampler[16];
      std::snprintf(sampler, sizeof(sampler), "kw_s%d", unit);
      const GLint location = glGetUniformLocation(name, sampler);
      if (location >= 0) glUniform1i(location, unit);
    }
  }
  m_programs.push_back({m_vertex, m_pixel, ok ? name : 0u});
  if (!ok) glDeleteProgram(name);
  return ok ? name : 0u;
}

s32 GlShaderState::Draw(u32 type, u32 primitiveCount) {
  const GLuint program = LinkedProgram();
  if (program == 0) return kERR_INVALIDCALL;
  for (int b = 0; b < 2; ++b) {
    if (m_dirtyBegin[b] >= m_dirtyEnd[b]) continue;
    const std::vector<float>& data = b == 0 ? m_vertexData : m_pixelData;
    glBindBuffer(GL_UNIFORM_BUFFER, m_blocks[b]);
    glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(m_dirtyBegin[b]) * 4, GLsizeiptr(m_dirtyEnd[b] - m_dirtyBegin[b]) * 4,
                    data.data() + m_dirtyBegin[b]);
    m_dirtyBegin[b] = ~0u;
    m_dirtyEnd[b] = 0;
  }
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_blocks[0]);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_blocks[1]);

  // The states a draw runs with.
  if (m_states[7] != 0) glEnable(GL_DEPTH_TEST);
  else glDisable(GL_DEPTH_TEST);
  glDepthMask(m_states[14] != 0 ? GL_TRUE : GL_FALSE);
  if (m_states[23] >= 1 && m_states[23] <= 8) glDepthFunc(GL_NEVER + (m_states[23] - 1));
  // Culling follows the clockwise winding of the device layer's front faces.
  if (m_states[22] == 2 || m_states[22] == 3) {
    glEnable(GL_CULL_FACE);
    glFrontFace(m_states[22] == 3 ? GL_CW : GL_CCW);
    glCullFace(GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  if (m_states[27] != 0) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(m_states[19]), BlendFactor(m_states[20]));
  } else {
    glDisable(GL_BLEND);
  }
  const u32 mask = m_states[168];
  glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);

  glUseProgram(program);
  glBindVertexArray(m_vao);
  glDrawArrays(PrimitiveMode(type), 0, GLsizei(VertexCount(type, primitiveCount)));
  glBindVertexArray(0);
  glUseProgram(0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  return kOK;
}

}  // namespace gfx
