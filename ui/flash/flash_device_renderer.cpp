/*
 * Turns the kit's triangle lists into device draws and keeps the kit's textures as texels in
 * memory, each with a device copy made on demand. The background quad and the kit's own draws
 * alike go through DrawTriangles, which has Ready build the program and buffer, resolves the
 * texture, sets the states and then streams the vertices in batches. Renderer and textures share
 * one TextureBook, so either side may be destroyed first; its lock guards the live set, the queue
 * of device textures awaiting release and the flag that the renderer has gone. BeginDisplay saves
 * the viewport that EndDisplay puts back, and a reset drops the device objects but not the texels.
 */
#include "ui/flash/flash_device_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/log/log.h"
#include "platform/gfx/gfx.h"
#include "platform/uikit/uikit.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "ui/flash/flash_kit.h"

namespace {

// x, y (buffer pixels), u, v, colour 0xAARRGGBB.
struct DeviceVertex {
  f32 x, y, u, v;
  u32 color;
};
static_assert(sizeof(DeviceVertex) == 20, "the declaration below reads 20-byte vertices");

// The device's scissor-test render state (with SetScissorRect).
constexpr u32 kScissorTestState = 174;

// Vertices the dynamic buffer holds (a multiple of 3: a batch never splits
// a triangle).
constexpr u32 kBufferVertices = 3 * 4096;

// The offsets follow DeviceVertex: two 4-byte floats of position at 0, u and v at 8, the colour at
// 16. Reordering the struct's fields means changing these too, since the size check would still
// pass.
const gfx::VertexElement9 kDeclaration[] = {
    {0, 0, gfx::kDECLTYPE_FLOAT2, gfx::kDECLMETHOD_DEFAULT, gfx::kDECLUSAGE_POSITION, 0},
    {0, 8, gfx::kDECLTYPE_FLOAT2, gfx::kDECLMETHOD_DEFAULT, gfx::kDECLUSAGE_TEXCOORD, 0},
    {0, 16, gfx::kDECLTYPE_D3DCOLOR, gfx::kDECLMETHOD_DEFAULT, gfx::kDECLUSAGE_COLOR, 0},
    gfx::kDeclEnd,
};

// vc[0]: buffer pixels to clip space (scale x, scale y, offset x, offset
// y); pc[0].x: 0 the vertex colour alone, 1 times an RGBA texel, 2 times
// an alpha texel's alpha.
const char* const kVertexSource =
    "layout(location = KW_POSITION) in vec2 aPosition;\n"
    "layout(location = KW_TEXCOORD0) in vec2 aTexCoord;\n"
    "layout(location = KW_COLOR0) in vec4 aColor;\n"
    "out vec2 vTexCoord;\n"
    "out vec4 vColor;\n"
    "void main() {\n"
    "  gl_Position = vec4(aPosition * vc[0].xy + vc[0].zw, 0.0, 1.0);\n"
    "  vTexCoord = aTexCoord;\n"
    "  vColor = aColor;\n"
    "}\n";
// The thresholds lie halfway between the mode values 0, 1 and 2, so no test needs exact float
// equality. Mode 2 scales alpha alone: an opaque red vertex over a texel of alpha 0.5 gives red at
// alpha 0.5.
const char* const kPixelSource =
    "in vec2 vTexCoord;\n"
    "in vec4 vColor;\n"
    "void main() {\n"
    "  vec4 colour = vColor;\n"
    "  if (pc[0].x > 1.5) colour.a *= texture(kw_s0, vTexCoord).a;\n"
    "  else if (pc[0].x > 0.5) colour *= texture(kw_s0, vTexCoord);\n"
    "  kwColor = colour;\n"
    "}\n";

enum : u32 { kShaderRecordTag = 0x4853574Bu, kSourceRecordTag = 0x5353574Bu, kGlsl330 = 1 };

// Low byte first whatever the host's byte order: 0x4853574B is stored as 4B 57 53 48.
void PutU32(std::vector<u8>& out, u32 value) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(value >> (8 * i)));
}

// The two shader records and their sources, as the effect compiler lays
// them out: records of no defines at 0 (vertex) and 16 (pixel), then the
// source records.
std::vector<u8> BuildShaderRegion() {
  std::vector<u8> region;
  // Two shader records of four 4-byte words take bytes 0 to 31, so the first source record starts
  // at 32.
  const u32 vertexSource = 32;
  const u32 vertexLength = u32(std::strlen(kVertexSource));
  // Past the vertex record's 8-byte header and its text rounded up to 4 bytes. A text of 301 bytes
  // takes 304, which puts the pixel source at 32 + 8 + 304 = 344.
  const u32 pixelSource = vertexSource + 8 + ((vertexLength + 3) & ~3u);
  const u32 records[2][2] = {{gfx::kSHADER_Vertex, vertexSource}, {gfx::kSHADER_Pixel, pixelSource}};
  for (const auto& record : records) {
    PutU32(region, kShaderRecordTag);
    // The stage goes in the low 16 bits and the language in the high 16.
    PutU32(region, record[0] | (kGlsl330 << 16));
    PutU32(region, record[1]);
    PutU32(region, 0);
  }
  for (const char* text : {kVertexSource, kPixelSource}) {
    const u32 length = u32(std::strlen(text));
    PutU32(region, kSourceRecordTag);
    PutU32(region, length);
    region.insert(region.end(), text, text + length);
    // This padding has to agree with the rounding in pixelSource above, or the pixel record would
    // point at the wrong byte. The length written before the text stays unpadded.
    region.resize((region.size() + 3) & ~size_t(3), 0);
  }
  return region;
}

// The numbers are sent to the pixel program as a float in pc[0].x, so they must match the tests in
// kPixelSource.
enum class PixelMode { kColour = 0, kRgba = 1, kAlpha = 2 };

class DeviceKitTexture;

// What the renderer and its textures share: the live textures (so that a
// reset or the renderer's end can release their device textures) and the
// device textures of kit textures that went meanwhile, released by the
// next display on the device's thread.
struct TextureBook {
  // Guards the members below and also the making, upload and release of each texture's m_device.
  // It is not recursive: code that already holds it must not call something that takes it.
  std::mutex lock;
  // Bare pointers, valid because a texture enters in its constructor and leaves in its destructor,
  // both under the lock.
  std::unordered_set<DeviceKitTexture*> live;
  // Each entry carries the reference its kit texture held; ReleaseGarbage gives it back.
  std::vector<gfx::Texture9*> garbage;
  // Set at the end of the renderer's destructor. Nothing empties the queue after that, so textures
  // stop adding to it.
  bool rendererGone = false;
};

// Either owns texels and a device copy of them, or wraps an engine texture and has neither;
// m_wrapped, fixed at construction, tells which. Holding the book by shared_ptr keeps the lock
// alive for textures that outlast the renderer.
class DeviceKitTexture final : public uikit::Texture {
public:
  // Rows are packed without padding: 64 x 32 takes 8192 bytes as RGBA and 2048 as alpha. The zero
  // fill is what a texture made without pixels sends to the device.
  DeviceKitTexture(std::shared_ptr<TextureBook> book, uikit::TextureFormat format, int width, int height)
      : m_book(std::move(book)), m_format(format), m_width(width), m_height(height),
        m_texels(size_t(width) * size_t(height) * (format == uikit::TextureFormat::kRgba8 ? 4 : 1), 0) {
    Register();
  }
  // Takes no reference on the engine texture, so Release must run before that texture goes;
  // otherwise Surface would follow a dangling pointer. The format is always RGBA, which selects
  // the mode that multiplies by the whole texel.
  DeviceKitTexture(std::shared_ptr<TextureBook> book, ::Texture* engine, int width, int height)
      : m_book(std::move(book)), m_format(uikit::TextureFormat::kRgba8), m_width(width), m_height(height),
        m_engine(engine), m_wrapped(true) {
    Register();
  }
  // Leaving the live set and queueing the device texture happen under one lock, before the members
  // go, so a walk over the set does not meet a texture already torn down.
  ~DeviceKitTexture() override {
    std::lock_guard<std::mutex> hold(m_book->lock);
    m_book->live.erase(this);
    if (m_device != nullptr && !m_book->rendererGone) m_book->garbage.push_back(m_device);
    m_device = nullptr;
  }

  int Width() const override { return m_width; }
  int Height() const override { return m_height; }
  uikit::TextureFormat Format() const override { return m_format; }
  bool IsValid() const override { return m_valid; }

  bool IsWrapped() const { return m_wrapped; }

  // Kit pixels (RGBA rows or alpha bytes) into the kept texels, in the
  // device's order (A8R8G8B8 is B, G, R, A in memory).
  void Write(int x, int y, int width, int height, const u8* pixels) {
    const size_t bpp = m_format == uikit::TextureFormat::kRgba8 ? 4 : 1;
    for (int row = 0; row < height; ++row) {
      const u8* from = pixels + size_t(row) * size_t(width) * bpp;
      // In a texture 10 wide, the RGBA pixel x 2, y 3 lies at (3 * 10 + 2) * 4 = 128. Nothing is
      // checked here: the caller must pass a rectangle that lies inside the texture.
      u8* to = m_texels.data() + (size_t(y + row) * size_t(m_width) + size_t(x)) * bpp;
      if (bpp == 1) {
        std::memcpy(to, from, size_t(width));
        continue;
      }
      for (int i = 0; i < width; ++i, from += 4, to += 4) {
        // Red and blue trade places: kit bytes 10, 20, 30, 40 are kept as 30, 20, 10, 40.
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
      }
    }
    // There is no record of the changed rectangle: the next draw sends the whole texture again,
    // and several writes before it cost one upload.
    m_dirty = true;
  }

  // The object stays, since others may still share it, but Surface returns null and UpdateTexture
  // refuses it from here on. Both depend on m_valid because the texel storage is emptied below.
  void Release() {
    std::lock_guard<std::mutex> hold(m_book->lock);
    m_valid = false;
    m_engine = nullptr;
    m_texels.clear();
    m_texels.shrink_to_fit();
    if (m_device != nullptr && !m_book->rendererGone) m_book->garbage.push_back(m_device);
    m_device = nullptr;
  }

  // The device texture drawn now: the engine texture's device object, or
  // ours, made and sent when the texels changed. Null draws nothing.
  gfx::Surface* Surface(gfx::Device* device) {
    std::lock_guard<std::mutex> hold(m_book->lock);
    if (!m_valid) return nullptr;
    // Returning here keeps m_device null for wrapped textures, which is why they are not counted
    // as held device textures.
    if (m_wrapped) return m_engine != nullptr ? m_engine->DeviceSurface() : nullptr;
    if (m_device == nullptr) {
      const u32 format = m_format == uikit::TextureFormat::kRgba8 ? gfx::kFMT_A8R8G8B8 : gfx::kFMT_A8;
      if (device->CreateTexture(gfx::kTEXKIND_2D, u32(m_width), u32(m_height), 1, 1, 0, format, gfx::kPOOL_MANAGED,
                                &m_device) != gfx::kOK ||
          m_device == nullptr) {
        m_device = nullptr;
        return nullptr;
      }
      // A new device texture has no contents yet, so the texels must be sent even if they have not
      // changed since the last upload.
      m_dirty = true;
    }
    if (m_dirty) {
      // On failure m_dirty stays set: this draw is skipped and the next one tries the upload
      // again.
      if (m_device->Upload(0, 0, m_texels.data(), u32(m_texels.size())) != gfx::kOK) return nullptr;
      m_dirty = false;
    }
    return m_device;
  }

  // Lets the device texture go (a reset or the renderer's end); the texels
  // stay, so the next draw makes it again. Under the book's lock.
  void DropDeviceTexture() {
    // Released directly instead of being queued, because ReleaseDeviceObjects, the caller, already
    // runs on the device's thread.
    if (m_device != nullptr) m_device->Release();
    m_device = nullptr;
    m_dirty = true;
  }
  bool HasDeviceTexture() const { return m_device != nullptr; }

private:
  // Called from the constructor bodies, once the members are initialised, because the renderer can
  // reach the object through the set as soon as the lock is free.
  void Register() {
    std::lock_guard<std::mutex> hold(m_book->lock);
    m_book->live.insert(this);
  }

  std::shared_ptr<TextureBook> m_book;
  uikit::TextureFormat m_format;
  int m_width;
  int m_height;
  // Empty for a wrapped texture and after Release.
  std::vector<u8> m_texels;
  ::Texture* m_engine = nullptr;
  bool m_wrapped = false;
  // Atomic because IsValid reads it without the book's lock while Release writes it under the
  // lock.
  std::atomic<bool> m_valid{true};
  // True while the device copy is missing or older than m_texels; starts true so that the first
  // draw uploads.
  bool m_dirty = true;
  gfx::Texture9* m_device = nullptr;
};

class DeviceRenderer final : public FlashDeviceRenderer {
public:
  // The device pointer is kept as given, with no reference taken, so the device must outlive the
  // renderer's use of it.
  explicit DeviceRenderer(gfx::Device* device) : m_device(device), m_book(std::make_shared<TextureBook>()) {}

  ~DeviceRenderer() override {
    // Comes before the lock below because it takes the same lock itself. Textures that outlive the
    // renderer are left with a null device texture, so they have nothing to release later.
    ReleaseDeviceObjects();
    std::lock_guard<std::mutex> hold(m_book->lock);
    m_book->rendererGone = true;
  }

  u32 DeviceTextureCount() const override {
    std::lock_guard<std::mutex> hold(m_book->lock);
    u32 count = 0;
    for (const DeviceKitTexture* texture : m_book->live) count += texture->HasDeviceTexture() ? 1 : 0;
    // Queued textures still count, because the device holds them until ReleaseGarbage runs.
    return count + u32(m_book->garbage.size());
  }
  u32 DeviceDrawCount() const override { return m_draws; }

  void BeginDisplay(const uikit::DisplayParams& params) override {
    ReleaseGarbage();
    m_width = params.bufferWidth;
    m_height = params.bufferHeight;
    // The result is kept so that EndDisplay puts back a viewport only if one was really read.
    m_restoreViewport = m_device->GetViewport(&m_savedViewport) == gfx::kOK;
    // Negative sizes become 0 before the conversion to unsigned, where -1 would turn into
    // 4294967295.
    const gfx::Viewport whole = {0, 0, u32(std::max(m_width, 0)), u32(std::max(m_height, 0)), 0.0f, 1.0f};
    m_device->SetViewport(&whole);
    // Set before the background is drawn, so that DrawTriangles uses the size stored above instead
    // of asking the device.
    m_inDisplay = true;
    if (params.backgroundAlpha <= 0.0f) return;
    const f32 clamped = std::min(params.backgroundAlpha, 1.0f);
    // Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255.
    const u32 alpha = u32(clamped * 255.0f + 0.5f);
    // The top byte of the background colour is dropped; its opacity comes from backgroundAlpha
    // alone.
    const u32 argb = (alpha << 24) | (params.backgroundColor & 0xFFFFFFu);
    const f32 x0 = f32(params.left), y0 = f32(params.top);
    const f32 x1 = x0 + f32(params.width), y1 = y0 + f32(params.height);
    const uikit::Vertex quad[6] = {{x0, y0, 0, 0, argb}, {x1, y0, 0, 0, argb}, {x1, y1, 0, 0, argb},
                                   {x0, y0, 0, 0, argb}, {x1, y1, 0, 0, argb}, {x0, y1, 0, 0, argb}};
    // The rounded value decides: an alpha of 0.999 becomes 255 and is drawn without blending. With
    // no texture, the quad's zero u and v are not sampled.
    DrawTriangles(nullptr, quad, 6, alpha >= 255 ? uikit::BlendMode::kNone : uikit::BlendMode::kAlpha, nullptr);
  }

  void EndDisplay() override {
    // Lets ResetVideoMode call this whether or not a display is open, without restoring an old
    // viewport.
    if (!m_inDisplay) return;
    m_inDisplay = false;
    // What the rest of the frame does not expect set.
    m_device->SetRenderState(kScissorTestState, 0);
    m_device->SetRenderState(kRS_ALPHABLENDENABLE, 0);
    m_device->SetTexture(0, nullptr);
    if (m_restoreViewport) m_device->SetViewport(&m_savedViewport);
  }

  // The tests all come before the first state change, so a refused draw leaves the device's states
  // and bindings alone, though Ready or Surface may have made objects by then.
  void DrawTriangles(const uikit::Texture* texture, const uikit::Vertex* vertices, int count, uikit::BlendMode blend,
                     const uikit::ScissorRect* scissor) override {
    if (vertices == nullptr || count < 3 || !Ready()) return;
    int width = m_width, height = m_height;
    // Outside a display m_width and m_height may be stale or still 0, so the size comes from the
    // viewport now set.
    if (!m_inDisplay) {
      gfx::Viewport viewport{};
      if (m_device->GetViewport(&viewport) != gfx::kOK) return;
      width = int(viewport.width);
      height = int(viewport.height);
    }
    if (width <= 0 || height <= 0) return;
    // The kit's scissor within the buffer; an empty one draws nothing.
    uikit::ScissorRect clip{0, 0, width, height};
    if (scissor != nullptr) {
      // In an 800 x 600 buffer a scissor of -10, 20, 900, 100 becomes 0, 20, 800, 100.
      clip.left = std::max(clip.left, scissor->left);
      clip.top = std::max(clip.top, scissor->top);
      clip.right = std::min(clip.right, scissor->right);
      clip.bottom = std::min(clip.bottom, scissor->bottom);
      if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    }
    PixelMode mode = PixelMode::kColour;
    gfx::Surface* surface = nullptr;
    if (texture != nullptr) {
      // The cast is unchecked, so the texture must come from this renderer class. Const is removed
      // because Surface may make or refresh the device copy.
      auto* kitTexture = const_cast<DeviceKitTexture*>(static_cast<const DeviceKitTexture*>(texture));
      surface = kitTexture->Surface(m_device);
      if (surface == nullptr) return;
      mode = kitTexture->Format() == uikit::TextureFormat::kAlpha8 ? PixelMode::kAlpha : PixelMode::kRgba;
    }

    SetStates(blend, scissor != nullptr ? &clip : nullptr);
    // Maps x from 0..width to -1..1 and turns y over, as clip space points up: at 800 x 600 the
    // corner 0, 0 goes to -1, 1 and 800, 600 to 1, -1.
    const f32 transform[4] = {2.0f / f32(width), -2.0f / f32(height), -1.0f, 1.0f};
    const f32 pixel[4] = {f32(int(mode)), 0, 0, 0};
    m_device->SetVertexShader(m_vertexShader);
    m_device->SetPixelShader(m_pixelShader);
    m_device->SetVertexShaderConstantF(0, transform, 1);
    m_device->SetPixelShaderConstantF(0, pixel, 1);
    // Null for an untextured draw, which unbinds whatever the last draw left; mode 0 does not
    // sample it.
    m_device->SetTexture(0, surface);
    if (surface != nullptr) {
      // Nearest texels, clamped: the kit's own sampling.
      m_device->SetSamplerState(0, gfx::kSAMP_MINFILTER, 1);
      m_device->SetSamplerState(0, gfx::kSAMP_MAGFILTER, 1);
      m_device->SetSamplerState(0, gfx::kSAMP_MIPFILTER, 0);
      m_device->SetSamplerState(0, gfx::kSAMP_ADDRESSU, 3);
      m_device->SetSamplerState(0, gfx::kSAMP_ADDRESSV, 3);
      m_device->SetSamplerState(0, gfx::kSAMP_SRGBTEXTURE, 0);
    }
    m_device->SetVertexDeclaration(m_declaration);
    m_device->SetStreamSourceFreq(0, 1);
    m_device->SetIndices(nullptr);

    // Leftover vertices that form no triangle are dropped: 8 become 6. A list of 30000 goes out as
    // batches of 12288, 12288 and 5424.
    for (u32 done = 0, total = u32(count) / 3 * 3; done < total;) {
      const u32 batch = std::min(total - done, kBufferVertices);
      // A batch is not split at the buffer's end: with the cursor at 12000, 600 vertices do not
      // fit in 12288 and start again at 0. No batch exceeds the buffer, so from 0 it fits.
      if (m_cursor + batch > kBufferVertices) m_cursor = 0;
      void* data = nullptr;
      // Discard at the start gives fresh storage while the GPU may still read the old;
      // no-overwrite promises not to touch vertices in use, which holds because the cursor only
      // moves forward between discards. If the lock fails, the rest of the list is dropped, while
      // earlier batches are already drawn.
      if (m_buffer->Lock(m_cursor * sizeof(DeviceVertex), batch * sizeof(DeviceVertex), &data,
                         m_cursor == 0 ? gfx::kLOCK_DISCARD : gfx::kLOCK_NOOVERWRITE) != gfx::kOK ||
          data == nullptr)
        return;
      auto* out = static_cast<DeviceVertex*>(data);
      for (u32 i = 0; i < batch; ++i) {
        const uikit::Vertex& in = vertices[done + i];
        out[i] = {in.x, in.y, in.u, in.v, in.color};
      }
      m_buffer->Unlock();
      // The byte offset makes the batch's first vertex number 0 for the draw call.
      m_device->SetStreamSource(0, m_buffer, m_cursor * sizeof(DeviceVertex), sizeof(DeviceVertex));
      m_device->DrawIndexedPrimitive(gfx::kPT_TRIANGLELIST, 0, 0, batch, 0, batch / 3);
      ++m_draws;
      m_cursor += batch;
      done += batch;
    }
  }

  std::shared_ptr<uikit::Texture> CreateTexture(uikit::TextureFormat format, int width, int height,
                                                const u8* pixels) override {
    // The limit also keeps sizes in range: the largest RGBA texture is 16384 * 16384 * 4 =
    // 1073741824 bytes, which fits the u32 length that Surface passes on.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto texture = std::make_shared<DeviceKitTexture>(m_book, format, width, height);
    if (pixels != nullptr) texture->Write(0, 0, width, height, pixels);
    return texture;
  }

  bool UpdateTexture(uikit::Texture& texture, int x, int y, int width, int height, const u8* pixels) override {
    auto& kitTexture = static_cast<DeviceKitTexture&>(texture);
    // Subtracting instead of adding x and width avoids overflow, and the tests for negative sizes
    // must come first for that to hold. In a texture 64 wide, x 60 with width 8 fails because 60 >
    // 56; a rectangle of size zero passes and copies nothing.
    if (kitTexture.IsWrapped() || !kitTexture.IsValid() || pixels == nullptr || x < 0 || y < 0 || width < 0 ||
        height < 0 || x > kitTexture.Width() - width || y > kitTexture.Height() - height)
      return false;
    kitTexture.Write(x, y, width, height, pixels);
    return true;
  }

  std::shared_ptr<uikit::Texture> WrapTexture(void* engineTexture, int width, int height) override {
    if (engineTexture == nullptr || width <= 0 || height <= 0) return nullptr;
    // The size is only what the kit is told; drawing takes the engine texture's surface as it is.
    return std::make_shared<DeviceKitTexture>(m_book, static_cast<::Texture*>(engineTexture), width, height);
  }

  void ReleaseTexture(uikit::Texture& texture) override { static_cast<DeviceKitTexture&>(texture).Release(); }

  void ResetVideoMode() override {
    // Closes an open display first, so the texture is unbound and the viewport restored before the
    // objects go.
    EndDisplay();
    ReleaseDeviceObjects();
  }

private:
  // The program, declaration and buffer, made on first use; false (with
  // one WARN) when the device refuses them.
  bool Ready() {
    // The buffer is made last, so a buffer that is there means the shaders and the declaration are
    // there too.
    if (m_buffer != nullptr) return true;
    if (m_refused) return false;
    const std::vector<u8> region = BuildShaderRegion();
    const u32 size = u32(region.size());
    // The first failure stops the chain, leaving the later pointers null. Both shaders are made
    // from the same region, by their records' offsets 0 and 16.
    const bool made =
        m_device->CreateShader(gfx::kSHADER_Vertex, region.data(), size, 0, &m_vertexShader) == gfx::kOK &&
        m_device->CreateShader(gfx::kSHADER_Pixel, region.data(), size, 16, &m_pixelShader) == gfx::kOK &&
        m_device->CreateVertexDeclaration(kDeclaration, &m_declaration) == gfx::kOK &&
        m_device->CreateVertexBuffer(kBufferVertices * sizeof(DeviceVertex), gfx::kUSAGE_DYNAMIC | gfx::kUSAGE_WRITEONLY,
                                     0, gfx::kPOOL_DEFAULT, &m_buffer) == gfx::kOK &&
        m_buffer != nullptr;
    if (made) return true;
    ReleaseDeviceObjects();
    // Nothing clears this, not even ResetVideoMode, so the renderer neither tries again nor
    // repeats the warning.
    m_refused = true;
    Log::Print(kLOGCHAN_2, kLOG_Warning, "ui: the graphics device refuses the interface's drawing; movies are not drawn");
    return false;
  }

  // Sets its full list on each draw instead of relying on the last one, since other code may use
  // the device in between.
  void SetStates(uikit::BlendMode blend, const uikit::ScissorRect* scissor) {
    m_device->SetRenderState(kRS_ZENABLE, 0);
    m_device->SetRenderState(kRS_ZWRITEENABLE, 0);
    m_device->SetRenderState(kRS_CULLMODE, 1);
    m_device->SetRenderState(kRS_ALPHATESTENABLE, 0);
    m_device->SetRenderState(kRS_STENCILENABLE, 0);
    m_device->SetRenderState(kRS_COLORWRITEENABLE, 15);
    m_device->SetRenderState(kRS_BLENDOP, 1);
    // Blend factors: 2 one, 5 source alpha, 6 one minus source alpha.
    m_device->SetRenderState(kRS_ALPHABLENDENABLE, blend == uikit::BlendMode::kNone ? 0 : 1);
    if (blend != uikit::BlendMode::kNone) {
      // With source alpha 0.25, a source of 1.0 over 0.5 gives 0.25 + 0.75 * 0.5 = 0.625 in alpha
      // mode and 0.25 + 0.5 = 0.75 in add mode.
      m_device->SetRenderState(kRS_SRCBLEND, 5);
      m_device->SetRenderState(kRS_DESTBLEND, blend == uikit::BlendMode::kAdd ? 2 : 6);
    }
    // Switched off explicitly when there is no scissor, or the last draw's rectangle would go on
    // clipping.
    m_device->SetRenderState(kScissorTestState, scissor != nullptr ? 1 : 0);
    if (scissor != nullptr) {
      const gfx::Rect rect = {scissor->left, scissor->top, scissor->right, scissor->bottom};
      m_device->SetScissorRect(&rect);
    }
  }

  void ReleaseGarbage() {
    std::vector<gfx::Texture9*> garbage;
    {
      std::lock_guard<std::mutex> hold(m_book->lock);
      // The swap keeps the lock short: the releases run outside it, and other threads can queue
      // more textures meanwhile.
      garbage.swap(m_book->garbage);
    }
    for (gfx::Texture9* texture : garbage) texture->Release();
  }

  // Shared by the destructor, the reset and a failed Ready. It copes with objects only partly made
  // and can run twice, since each pointer is tested and then set to null, and the null buffer is
  // what makes Ready build everything again.
  void ReleaseDeviceObjects() {
    ReleaseGarbage();
    {
      std::lock_guard<std::mutex> hold(m_book->lock);
      for (DeviceKitTexture* texture : m_book->live) texture->DropDeviceTexture();
    }
    if (m_buffer != nullptr) m_buffer->Release();
    if (m_declaration != nullptr) m_declaration->Release();
    if (m_vertexShader != nullptr) m_vertexShader->Release();
    if (m_pixelShader != nullptr) m_pixelShader->Release();
    m_buffer = nullptr;
    m_declaration = nullptr;
    m_vertexShader = nullptr;
    m_pixelShader = nullptr;
    // Makes the first lock of the next buffer a discard.
    m_cursor = 0;
  }

  gfx::Device* m_device;
  std::shared_ptr<TextureBook> m_book;
  gfx::Shader* m_vertexShader = nullptr;
  gfx::Shader* m_pixelShader = nullptr;
  gfx::VertexDeclaration9* m_declaration = nullptr;
  gfx::Buffer* m_buffer = nullptr;
  // The next free vertex in m_buffer, from 0 to kBufferVertices and always a multiple of 3.
  u32 m_cursor = 0;
  bool m_refused = false;
  bool m_inDisplay = false;
  int m_width = 0;
  int m_height = 0;
  gfx::Viewport m_savedViewport{};
  bool m_restoreViewport = false;
  // Counts batches, not DrawTriangles calls: a list of 30000 vertices adds 3.
  u32 m_draws = 0;
};

}  // namespace

std::shared_ptr<FlashDeviceRenderer> MakeFlashDeviceRenderer(gfx::Device* device) {
  if (device == nullptr) return nullptr;
  return std::make_shared<DeviceRenderer>(device);
}

std::shared_ptr<uikit::Renderer> MakeFlashDeviceRendererForGraphics() {
  return MakeFlashDeviceRenderer(CurrentGfxDevice());
}

void InstallFlashDeviceRenderer() { SetFlashRendererFactory(&MakeFlashDeviceRendererForGraphics); }

void DrawFlashMovieView(uikit::MovieView& view, int targetWidth, int targetHeight) {
  // Edited as a local copy, so the new size takes effect only through SetViewport, which must come
  // before Display.
  uikit::Viewport viewport = view.GetViewport();
  viewport.bufferWidth = targetWidth;
  viewport.bufferHeight = targetHeight;
  viewport.width = targetWidth;
  viewport.height = targetHeight;
  view.SetViewport(viewport);
  view.Display();
}

void RestoreRenderContextAfterFlash(RenderContext& context) {
  context.ResetForFrame();
  // DrawTriangles leaves its own declaration bound, so the one remembered here no longer matches
  // the device.
  context.currentDeclaration = nullptr;
}
