// The OpenGL device's shaders, constants, samplers, render states and
// draws (GlShaderState), kept apart from the device's frame and text code.
//
// A shader is made from a compiled effect's shader record ("KWSH": stage,
// language, the offset of its shared source record "KWSS", its defines):
// "#version 330 core", our prelude, the defines and the source. Programs
// are linked on the first draw of a (vertex, pixel) pair and kept, one
// program for draws that run the alpha test and one for those that do not.
// Constants live in two std140 uniform blocks (256 vertex and 224 pixel
// float4, with integer and boolean arrays beside them), uploaded over the
// changed range before a draw and kept across program changes. Texture
// stages are units 0 to 15 ("kw_s0".."kw_s15"). Alpha test has no core
// state: its words go to a small block that the epilogue of a pixel
// shader's alpha-tested form reads. Pixel
// shaders write "kwColor" and, for a second colour target, "kwColor1"
// (zero unless they write it). Stencil, blend operation, the second
// target's write mask (render state 190) and the scissor test (render
// state 174, with the device's scissor rectangle) are applied at each
// draw.
//
// Geometry: the draw's vertex declaration maps each element to the
// attribute location of its usage (the prelude's KW_POSITION 0 ..
// KW_TEXCOORD7 15), read from its stream's buffer at the stream's offset
// and stride; instance data (kSTREAMSOURCE_INSTANCEDATA | n) advances
// every n instances (glVertexAttribDivisor) and indexed data
// (kSTREAMSOURCE_INDEXEDDATA | n) draws n instances. Without a
// declaration or index buffer the shaders make their vertices from the
// vertex number.
// The constant blocks are updated through a mapped staging ring: each
// draw writes the changed range of a block into the ring unsynchronised
// and copies it into the block on the GPU, in order with the draws; the
// ring is fenced by quarters, and a quarter is waited for only when the
// ring comes round to it while the GPU still reads it.
//
// Without glClipControl the vertex epilogue flips y and remaps depth.
// With the shader cache (gl_api.h's SetShaderCacheFile), a shader whose
// text hash the cache lists is kept as text and compiled when the first
// program that needs it is linked; one that then fails is dropped from the
// cache and its programs do not draw.
// Ownership: the device owns one; shaders are released by their owners.
// Threads: the device's.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/gfx/gfx.h"

namespace gfx {

using u64 = std::uint64_t;

// A draw's vertex input (GL object names; 0 for none).
struct GlGeometry {
  struct Stream {
    unsigned buffer;
    u32 offset;
    u32 stride;
    u32 frequency;
  };
  const VertexElement9* elements = nullptr;
  u32 elementCount = 0;
  Stream streams[16] = {};
  unsigned indexBuffer = 0;
  u32 indexSize = 2;
  s32 baseVertex = 0;
  u32 firstIndex = 0;
  // A second colour target is bound (its write mask is render state 190).
  bool secondTarget = true;
};

class GlShaderState {
public:
  // With the device's context current.
  void Init(bool clipControl);
  void Free();
  // Writes the shader cache when shaders were added since it was read or
  // last written.
  void SaveShaderCache();

  s32 CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader);
  void SetShader(u32 stage, Shader* shader);
  s32 SetConstantsF(bool vertex, u32 reg, const float* data, u32 count);
  s32 SetConstantsI(u32 reg, const s32* data, u32 count);
  s32 SetConstantB(bool vertex, u32 reg, s32 value);
  s32 SetRenderState(u32 state, u32 value);
  // The scissor rectangle (target pixels, upper-left origin, right and
  // bottom exclusive); draws keep inside it while render state 174 is set.
  void SetScissorRect(const Rect& rect) { m_scissor = rect; }
  // Draws the primitives from the geometry's streams and indices, or,
  // without them, from vertices the shaders make from the vertex number.
  // A draw whose states let it write no colour, depth or stencil is left
  // out (it would change nothing).
  s32 Draw(u32 type, u32 primitiveCount, const GlGeometry& geometry);

  // The full text a shader record compiles from (tests look at it); a
  // pixel shader's is its form without the alpha test.
  static bool ShaderText(u32 stage, const u8* region, u32 size, u32 offset, bool clipControl, std::string& text);

  // The staging ring's size and how often the draws waited for the GPU.
  static constexpr u32 kRingBytes = 1u << 20;
  u32 RingWaits() const { return m_ringWaits; }

private:
  unsigned LinkedProgram();
  void LoadShaderCache();
  // The stencil words (enable, operations, function, reference, masks and
  // the counter-clockwise set) as GL stencil state.
  void ApplyStencilStates(bool frontIsClockwise);
  void Upload(int block, const float* data, u32 begin, u32 end);
  // Binds the geometry's attributes; returns the instance count.
  u32 BindGeometry(const GlGeometry& geometry);

  bool m_clipControl = false;
  unsigned m_blocks[2] = {0, 0};
  unsigned m_vao = 0;
  Shader* m_vertex = nullptr;
  Shader* m_pixel = nullptr;
  struct Program {
    Shader* vertex;
    Shader* pixel;
    bool tested;
    unsigned name;
  };
  std::vector<Program> m_programs;
  // Vertex block: vc[256], vi[16], vb[16]; pixel block: pc[224], pb[16],
  // alpha test (enable, function, reference).
  std::vector<float> m_vertexData;
  std::vector<float> m_pixelData;
  u32 m_dirtyBegin[2] = {~0u, ~0u};
  u32 m_dirtyEnd[2] = {0, 0};
  u32 m_states[256] = {};
  Rect m_scissor = {0, 0, 0, 0};
  unsigned m_ring = 0;
  u32 m_ringQuarter = 0;  // the quarter being written
  u32 m_ringUsed = 0;     // bytes of it written
  void* m_ringFences[4] = {};
  u32 m_ringWaits = 0;
  u32 m_enabledAttributes = 0;
  // The shader cache: its file, the driver's description and the text
  // hashes known to compile.
  std::string m_cachePath;
  std::string m_driver;
  std::unordered_set<u64> m_knownShaders;
  bool m_cacheChanged = false;
};

}  // namespace gfx
