// The kit's renderer interface: what a movie's Display asks of a device.
// A display is BeginDisplay (viewport and background), any number of
// DrawTriangles (textured or solid, with a blend mode and an optional
// scissor rectangle, in buffer pixels), then EndDisplay. Textures are made
// by the renderer: from pixels (images, glyph atlases) or wrapped around a
// device texture the engine owns; ReleaseTexture makes a texture stop
// using the device's storage (the engine's texture went away), and
// ResetVideoMode drops every device resource before a device reset.
//
// The engine implements it over its graphics device on the render thread;
// MakeCpuRenderer (below) draws into an RGBA8 image in memory for tests
// and runs without a device. A renderer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace uikit {

enum class TextureFormat { kRgba8 = 0, kAlpha8 = 1 };

// A kit texture. Its pixels live wherever the renderer keeps them.
class Texture {
 public:
  virtual ~Texture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual TextureFormat Format() const = 0;
  // False once released (ReleaseTexture). A renderer keeps the textures
  // it made valid over a device reset.
  virtual bool IsValid() const = 0;
};

enum class BlendMode {
  kNone = 0,   // replace
  kAlpha = 1,  // source over, straight alpha
  kAdd = 2,    // source × alpha added
};

struct ScissorRect {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
};

// Position in buffer pixels, texture coordinates in [0, 1] and a colour
// 0xAARRGGBB that multiplies the texel (an alpha texture gives white with
// its alpha).
struct Vertex {
  float x = 0, y = 0;
  float u = 0, v = 0;
  uint32_t color = 0xFFFFFFFFu;
};

struct DisplayParams {
  int bufferWidth = 0;
  int bufferHeight = 0;
  // The movie's rectangle in the buffer; the background fills it.
  int left = 0, top = 0, width = 0, height = 0;
  uint32_t backgroundColor = 0;  // 0xRRGGBB
  float backgroundAlpha = 1.0f;  // 0 leaves the buffer as it is
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void BeginDisplay(const DisplayParams& params) = 0;
  // count vertices, a multiple of 3. A null texture draws the vertex
  // colour alone. scissor may be null.
  virtual void DrawTriangles(const Texture* texture, const Vertex* vertices, int count,
                             BlendMode blend, const ScissorRect* scissor) = 0;
  virtual void EndDisplay() = 0;

  // pixels: width × height texels of the format, rows packed; null leaves
  // them zero. Null when the renderer cannot make it.
  virtual std::shared_ptr<Texture> CreateTexture(TextureFormat format, int width, int height,
                                                 const uint8_t* pixels) = 0;
  // Replaces a rectangle of a texture made by CreateTexture.
  virtual bool UpdateTexture(Texture& texture, int x, int y, int width, int height,
                             const uint8_t* pixels) = 0;
  // A texture over a device texture the caller owns (the engine's: what
  // the pointer names is the renderer's and the engine's agreement).
  virtual std::shared_ptr<Texture> WrapTexture(void* deviceTexture, int width, int height) = 0;
  // The texture stops using its storage (it draws as nothing afterwards).
  virtual void ReleaseTexture(Texture& texture) = 0;
  // Before a device reset: drop device resources.
  virtual void ResetVideoMode() {}
};

// The CPU rasteriser: draws into an RGBA8 image of the buffer size given
// at each BeginDisplay (kept across displays while the size is unchanged,
// so several movies draw over one another). Wrapped device textures are
// read as RGBA8 pixels at the given pointer (width × height × 4 bytes,
// owned by the caller).
class CpuRenderer : public Renderer {
 public:
  virtual const std::vector<uint8_t>& Pixels() const = 0;  // RGBA8 rows
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Sets the image to the size and fills it with a colour 0xAARRGGBB.
  virtual void Clear(int width, int height, uint32_t argb) = 0;
  virtual int DrawCalls() const = 0;
};

std::shared_ptr<CpuRenderer> MakeCpuRenderer();

}  // namespace uikit
