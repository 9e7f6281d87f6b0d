/*
 * Answers graphics calls from plain memory and leaves a text trace of them. CreateApi uses the
 * installed factory, or else a NullApi with default settings, whose CreateDevice makes a
 * NullDevice held by the creating thread. The device's Create calls clear the out pointer, check
 * the thread and log the request before they validate or allocate. Objects made by the device keep
 * a raw pointer to it and log through it even in Release, so they must be released before the
 * device is.
 */
#include "platform/gfx/null_gfx.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/gfx/text_lines.h"
#include "platform/thread.h"

namespace gfx {

namespace {

// The configuration is built on first use, and the reference lets UseNullApi overwrite it for
// later Apis.
NullConfig& FactoryConfig() {
  static NullConfig config;
  return config;
}
// Not an owner: whoever received the Api releases it, and NullApi::Release clears this pointer if
// it still names that Api.
NullApi* g_lastNullApi = nullptr;
ApiFactory g_factory = nullptr;

// Has the ApiFactory signature, so the window is accepted and ignored. The Api copies the
// configuration as it stands at this moment.
Api* MakeNullApi(void*) {
  g_lastNullApi = new NullApi(FactoryConfig());
  return g_lastNullApi;
}

// A buffer backed by a zero-filled byte array. It allows one lock at a time and hands out pointers
// straight into the array, whose size never changes, so they stay valid until Release.
class NullBuffer : public Buffer {
public:
  NullBuffer(NullDevice* device, u32 length, u32 pool, const char* kind)
      : m_device(device), m_bytes(length, 0), m_pool(pool), m_kind(kind) {}
  void Release() override {
    m_device->Record("Release %s %u", m_kind, Size());
    // Must undo exactly what creation counted: the pool decides whether the default-pool count,
    // which blocks Reset, goes down too.
    m_device->BufferGone(m_pool == kPOOL_DEFAULT);
    delete this;
  }
  s32 Lock(u32 offset, u32 size, void** data, u32 flags) override {
    // Cleared before the first check, so every failing path leaves the caller with null.
    if (data != nullptr) *data = nullptr;
    if (!m_device->CheckThread("Lock")) return kERR_INVALIDCALL;
    m_device->Record("Lock %s %u %u 0x%x", m_kind, offset, size, flags);
    // Refuse logs and counts the error; the comma drops its false and returns the error code
    // instead.
    if (m_locked) return m_device->Refuse("Lock of a locked buffer"), kERR_INVALIDCALL;
    const std::uint64_t total = Size();
    // A size of 0 means up to the end. The sum is 64-bit so that it cannot wrap: offset 16 with
    // size 0xFFFFFFF8 would come out as 8 in 32 bits and pass the check.
    const std::uint64_t end = std::uint64_t(offset) + (size == 0 ? total - offset : std::uint64_t(size));
    // The offset needs its own test, since with size 0 the end always works out to the buffer's
    // total, even for an offset beyond it. An offset equal to the size is accepted.
    if (offset > Size() || end > Size()) return m_device->Refuse("Lock past the buffer's end"), kERR_INVALIDCALL;
    // Tested after logging and range checks but before the lock is taken, so the buffer stays
    // unlocked.
    if (data == nullptr) return kERR_INVALIDCALL;
    m_locked = true;
    *data = m_bytes.data() + offset;
    return kOK;
  }
  s32 Unlock() override {
    if (!m_device->CheckThread("Unlock")) return kERR_INVALIDCALL;
    m_device->Record("Unlock %s", m_kind);
    if (!m_locked) return m_device->Refuse("Unlock of an unlocked buffer"), kERR_INVALIDCALL;
    m_locked = false;
    return kOK;
  }
  u32 Size() const override { return u32(m_bytes.size()); }

private:
  NullDevice* m_device;
  std::vector<u8> m_bytes;
  u32 m_pool;
  // Only the pointer is kept, so the text must outlive the buffer; the device passes string
  // literals.
  const char* m_kind;
  bool m_locked = false;
};

// Only a description, with no texels behind it. The device keeps no live count of surfaces, so
// their release is visible in the log alone.
class NullSurface : public Surface {
public:
  NullSurface(NullDevice* device, SurfaceDesc desc) : m_device(device), m_desc(desc) {}
  void Release() override {
    m_device->Record("Release surface %ux%u", m_desc.width, m_desc.height);
    delete this;
  }
  SurfaceDesc GetDesc() const override { return m_desc; }

private:
  NullDevice* m_device;
  SurfaceDesc m_desc;
};

// A texture's texels, face after face, each with its levels.
class NullTexture : public Texture9 {
public:
  NullTexture(NullDevice* device, u32 kind, SurfaceDesc desc, u32 depth, u32 levels, u32 usage)
      : m_device(device), m_kind(kind), m_desc(desc), m_depth(depth), m_levels(levels), m_usage(usage) {
    const u32 faces = kind == kTEXKIND_CUBE ? 6 : 1;
    // One flat list, face after face. The arrays are sized through LevelSize, which reads the
    // format, size, kind and depth members, so those must be initialised first.
    m_texels.resize(faces * levels);
    for (u32 face = 0; face < faces; ++face)
      for (u32 level = 0; level < levels; ++level) m_texels[face * levels + level].assign(LevelSize(level), 0);
  }
  void Release() override {
    m_device->Record("Release texture %ux%u", m_desc.width, m_desc.height);
    m_device->TextureGone();
    delete this;
  }
  SurfaceDesc GetDesc() const override { return m_desc; }
  u32 Kind() const override { return m_kind; }
  u32 LevelCount() const override { return m_levels; }
  u32 Usage() const override { return m_usage; }
  // Depth shrinks with the level only for volumes. Shifts that reach 0 are raised to 1 by
  // PackedLevelSize, so an 8 x 2 texture has a 1 x 1 level 3.
  u32 LevelSize(u32 level) const override {
    return PackedLevelSize(m_desc.format, m_desc.width >> level, m_desc.height >> level,
                           m_kind == kTEXKIND_VOLUME ? m_depth >> level : 1);
  }
  s32 Upload(u32 face, u32 level, const void* data, u32 size) override {
    std::vector<u8>* texels = Level(face, level);
    // The size must match the level exactly; partial uploads are not accepted. These failures
    // return an error without counting in Errors(), except for a wrong thread.
    if (!m_device->CheckThread("Upload") || texels == nullptr || data == nullptr || size != texels->size())
      return kERR_INVALIDCALL;
    std::memcpy(texels->data(), data, size);
    return kOK;
  }
  s32 Download(u32 face, u32 level, void* data, u32 size) override {
    std::vector<u8>* texels = Level(face, level);
    if (!m_device->CheckThread("Download") || texels == nullptr || data == nullptr || size != texels->size())
      return kERR_INVALIDCALL;
    std::memcpy(data, texels->data(), size);
    return kOK;
  }
  // With 5 levels, face 2 level 3 is entry 13. The level is tested by itself because level 5 of
  // face 0 would otherwise land on level 0 of face 1. Null means there is no such level.
  std::vector<u8>* Level(u32 face, u32 level) {
    const u32 index = face * m_levels + level;
    return level < m_levels && index < m_texels.size() ? &m_texels[index] : nullptr;
  }

private:
  NullDevice* m_device;
  u32 m_kind;
  SurfaceDesc m_desc;
  u32 m_depth;
  u32 m_levels;
  u32 m_usage;
  std::vector<std::vector<u8>> m_texels;
};

// Level 0 of `from` over level 0 of `to`, the nearest texel of each; both
// of one format with whole bytes a texel.
void StretchNearest(NullTexture& from, NullTexture& to) {
  const SurfaceDesc a = from.GetDesc(), b = to.GetDesc();
  const u32 bytes = FormatBitsPerTexel(a.format) / 8;
  // References into the textures' own storage; level 0 of face 0 exists in every texture that
  // CreateTexture makes.
  const std::vector<u8>& source = *from.Level(0, 0);
  std::vector<u8>& target = *to.Level(0, 0);
  for (u32 y = 0; y < b.height; ++y)
    for (u32 x = 0; x < b.width; ++x) {
      // Scales down with truncation: widening 2 texels to 4 reads columns 0, 0, 1, 1. As x stays
      // below b.width, the result stays below a.width. The 64-bit product keeps large sizes from
      // wrapping.
      const u32 sx = u32(std::uint64_t(x) * a.width / b.width), sy = u32(std::uint64_t(y) * a.height / b.height);
      std::memcpy(&target[(std::size_t(y) * b.width + x) * bytes], &source[(std::size_t(sy) * a.width + sx) * bytes],
                  bytes);
    }
}

// Keeps none of its elements; they appear only in the log line written by CreateVertexDeclaration.
class NullDeclaration : public VertexDeclaration9 {
public:
  explicit NullDeclaration(NullDevice* device) : m_device(device) {}
  void Release() override {
    m_device->Record("Release declaration");
    m_device->DeclarationGone();
    delete this;
  }

private:
  NullDevice* m_device;
};

class NullSprite : public Sprite {
public:
  explicit NullSprite(NullDevice* device) : m_device(device) {}
  void Release() override {
    m_device->Record("Release sprite");
    delete this;
  }
  s32 OnLostDevice() override { return m_device->Record("Sprite OnLostDevice"), kOK; }
  s32 OnResetDevice() override { return m_device->Record("Sprite OnResetDevice"), kOK; }

private:
  NullDevice* m_device;
};

// Draws no glyphs, but logs the text and returns made-up measurements that depend only on length,
// line breaks and height, so layout code gets repeatable results.
class NullFont : public Font9 {
public:
  NullFont(NullDevice* device, s32 height) : m_device(device), m_height(height) {}
  void Release() override {
    m_device->Record("Release font %d", m_height);
    delete this;
  }
  s32 DrawText(Sprite*, const char* text, s32 count, Rect* rect, u32 format, u32 color) override {
    // The return value is a text height rather than a status code, so failure is 0.
    if (!m_device->CheckThread("DrawText")) return 0;
    // A negative count means the text ends at its null character; otherwise it need not be
    // terminated, as the log's precision limits what is read.
    const s32 length = count < 0 ? s32(std::strlen(text)) : count;
    m_device->Record("DrawText %d \"%.*s\" %d %d 0x%x 0x%08x", m_height, length, text, rect ? rect->left : 0,
                     rect ? rect->top : 0, format, color);
    s32 lines = 1;
    // Stops before the last character, so a trailing line break adds no line: "a\n" is one line
    // and "a\nb" is two.
    for (s32 i = 0; i + 1 < length; ++i)
      if (text[i] == '\n') ++lines;
    // Measured as half the height per character.
    if ((format & kDT_CALCRECT) && rect != nullptr) {
      // Multiplied before halving to keep odd heights exact: 5 characters at height 13 give 65 / 2
      // = 32. The length covers the whole text, not its longest line.
      rect->right = rect->left + length * m_height / 2;
      rect->bottom = rect->top + m_height * lines;
    }
    return m_height * lines;
  }
  s32 OnLostDevice() override { return m_device->Record("Font OnLostDevice %d", m_height), kOK; }
  s32 OnResetDevice() override { return m_device->Record("Font OnResetDevice %d", m_height), kOK; }

private:
  NullDevice* m_device;
  s32 m_height;
};

}  // namespace

std::vector<DisplayModeDesc> DesktopDisplayModes() {
  static const u32 kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},
                                  {1280, 800},  {1280, 1024}, {1366, 768},  {1600, 900},
                                  {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440}};
  std::vector<DisplayModeDesc> modes;
  for (const auto& size : kSizes) modes.push_back({size[0], size[1], 60, kFMT_X8R8G8B8});
  return modes;
}

// Passing null goes back to the default NullApi of CreateApi.
void SetApiFactory(ApiFactory factory) { g_factory = factory; }

// The caller owns the result and ends it with Release. An Api made without a factory is not
// recorded for LastNullApi.
Api* CreateApi(void* window) {
  if (g_factory != nullptr) return g_factory(window);
  return new NullApi(NullConfig());
}

// The configuration is copied and affects only Apis created from now on; those already made keep
// their own copy.
void UseNullApi(const NullConfig& config) {
  FactoryConfig() = config;
  SetApiFactory(&MakeNullApi);
}

NullApi* LastNullApi() { return g_lastNullApi; }

// --- NullApi -------------------------------------------------------------------

void NullApi::Release() {
  // The test matters when several Apis exist: releasing an older one must not forget the newer
  // one.
  if (g_lastNullApi == this) g_lastNullApi = nullptr;
  delete this;
}

u32 NullApi::GetAdapterCount() { return m_config.adapterCount; }

s32 NullApi::GetAdapterDescription(u32 adapter, char description[512]) {
  if (adapter >= m_config.adapterCount) return kERR_INVALIDCALL;
  // Adapter 0 uses the main description, and adapters beyond the extra list fall back to it. With
  // one extra entry, adapter 1 reads entry 0 and adapter 2 gets the main text.
  const std::string& text = adapter == 0 || adapter > m_config.otherDescriptions.size()
                                ? m_config.description
                                : m_config.otherDescriptions[adapter - 1];
  // Cuts long text to 511 characters and always terminates it.
  std::snprintf(description, 512, "%s", text.c_str());
  return kOK;
}

s32 NullApi::GetAdapterDisplayMode(u32 adapter, DisplayModeDesc* mode) {
  if (adapter >= m_config.adapterCount || mode == nullptr) return kERR_INVALIDCALL;
  *mode = m_config.desktop;
  return kOK;
}

// All adapters share one mode list; the adapter number is only checked for range.
u32 NullApi::GetAdapterModeCount(u32 adapter, u32 format) {
  if (adapter >= m_config.adapterCount) return 0;
  u32 count = 0;
  for (const DisplayModeDesc& mode : m_config.modes)
    if (mode.format == format) ++count;
  return count;
}

s32 NullApi::EnumAdapterModes(u32 adapter, u32 format, u32 index, DisplayModeDesc* mode) {
  if (adapter >= m_config.adapterCount || mode == nullptr) return kERR_INVALIDCALL;
  u32 seen = 0;
  for (const DisplayModeDesc& candidate : m_config.modes) {
    if (candidate.format != format) continue;
    // The index counts only modes of the wanted format, so valid values run from 0 to
    // GetAdapterModeCount minus 1 for that format.
    if (seen++ == index) {
      *mode = candidate;
      return kOK;
    }
  }
  return kERR_INVALIDCALL;
}

s32 NullApi::GetDeviceCaps(u32 adapter, u32 deviceType, Caps* caps) {
  if (adapter >= m_config.adapterCount || caps == nullptr) return kERR_INVALIDCALL;
  *caps = m_config.caps;
  // The configured capabilities are general; these two fields are overwritten to reflect the
  // adapter and type that were asked about.
  caps->adapterOrdinal = adapter;
  caps->deviceType = deviceType;
  return kOK;
}

// Every format is accepted unless the configuration turns off one of two features: blending after
// the pixel shader, or cube textures as render targets.
s32 NullApi::CheckDeviceFormat(u32, u32, u32, u32 usage, u32 resourceType, u32) {
  if ((usage & kUSAGE_QUERY_POSTPIXELSHADER_BLENDING) != 0 && !m_config.postPixelShaderBlending)
    return kERR_NOTAVAILABLE;
  if (resourceType == kRTYPE_CUBETEXTURE && (usage & kUSAGE_RENDERTARGET) != 0 && !m_config.cubeRenderTargets)
    return kERR_NOTAVAILABLE;
  return kOK;
}

s32 NullApi::CreateDevice(u32 adapter, u32 deviceType, void*, u32 behaviourFlags, PresentParameters* parameters,
                          Device** device) {
  // Counted and remembered before validation, so attempts that fail are visible to tests too.
  ++m_createCalls;
  m_lastDeviceType = deviceType;
  m_lastBehaviour = behaviourFlags;
  if (device == nullptr || parameters == nullptr || adapter >= m_config.adapterCount) return kERR_INVALIDCALL;
  *device = nullptr;
  // The scripted failure comes after the out pointer is cleared, and leaves m_lastDevice at the
  // previous device.
  if (m_config.createDeviceResult != kOK) return m_config.createDeviceResult;
  NullDevice* made = new NullDevice(m_config, *parameters);
  m_lastDevice = made;
  *device = made;
  return kOK;
}

// --- NullDevice ----------------------------------------------------------------

NullDevice::NullDevice(const NullConfig& config, const PresentParameters& parameters)
    : m_config(config), m_parameters(parameters), m_owner(plat::CurrentThreadId()) {}

// Deletes without looking for objects still alive; the live counts must be read before this.
void NullDevice::Release() { delete this; }

void NullDevice::Record(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // Lines longer than 511 characters are cut, and both the log and the hash see the cut text.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  for (const char* c = line; *c != '\0'; ++c) {
    // XOR first, then multiply, one byte at a time, so the order of characters and lines changes
    // the result.
    m_hash ^= u8(*c);
    m_hash *= 16777619u;
  }
  // Hashing a line end keeps boundaries distinct: "ab" then "c" differs from "a" then "bc".
  m_hash ^= u8('\n');
  m_hash *= 16777619u;
  m_log.emplace_back(line);
}

// Always returns false so that CheckThread can return it directly.
bool NullDevice::Refuse(const char* what) {
  ++m_errors;
  Record("refused: %s", what);
  return false;
}

// A mismatch is logged and counted as an error here, so callers only need to return their failure
// value.
bool NullDevice::CheckThread(const char* what) {
  if (plat::CurrentThreadId() == m_owner) return true;
  char text[128];
  std::snprintf(text, sizeof(text), "%s from a thread that does not hold the device", what);
  return Refuse(text);
}

void NullDevice::BufferGone(bool defaultPool) {
  --m_liveBuffers;
  if (defaultPool) --m_liveDefaultBuffers;
}

// Matches prefixes, not whole names: "Release" also counts "ReleaseCurrent". Lines dropped by
// ClearLog are no longer counted.
u32 NullDevice::CountCalls(const char* prefix) const {
  u32 count = 0;
  const size_t length = std::strlen(prefix);
  for (const std::string& line : m_log)
    if (line.compare(0, length, prefix) == 0) ++count;
  return count;
}

s32 NullDevice::MakeCurrent() {
  // Takes the device without checking the previous holder, since the caller is by nature a thread
  // that may not hold it yet.
  m_owner = plat::CurrentThreadId();
  Record("MakeCurrent");
  return kOK;
}

s32 NullDevice::ReleaseCurrent() {
  if (!CheckThread("ReleaseCurrent")) return kERR_INVALIDCALL;
  // 0 marks the device as held by no thread; MakeCurrent must follow before further checked calls.
  m_owner = 0;
  Record("ReleaseCurrent");
  return kOK;
}

// With (2, 1), TestCooperativeLevel reports lost twice and then ready for a reset; the first Reset
// after that fails and the second succeeds, if no default-pool buffers remain.
void NullDevice::LoseDevice(u32 lostTests, u32 failedResets) {
  m_lost = true;
  m_lostTests = lostTests;
  m_failedResets = failedResets;
}

s32 NullDevice::TestCooperativeLevel() {
  if (!CheckThread("TestCooperativeLevel")) return kERR_INVALIDCALL;
  Record("TestCooperativeLevel");
  if (!m_lost) return kOK;
  // Each query uses up one scripted answer, so polling is what moves the device towards the reset
  // state.
  if (m_lostTests > 0) {
    --m_lostTests;
    return kERR_DEVICELOST;
  }
  return kERR_DEVICENOTRESET;
}

s32 NullDevice::Reset(PresentParameters* parameters) {
  if (!CheckThread("Reset")) return kERR_INVALIDCALL;
  if (parameters == nullptr) return kERR_INVALIDCALL;
  // A size of 0 keeps the current one, and the caller learns it.
  if (parameters->backBufferWidth == 0) parameters->backBufferWidth = m_parameters.backBufferWidth;
  if (parameters->backBufferHeight == 0) parameters->backBufferHeight = m_parameters.backBufferHeight;
  // Logged after the zero sizes are filled in, so the line shows the sizes really requested.
  Record("Reset %ux%u windowed %d interval 0x%x", parameters->backBufferWidth, parameters->backBufferHeight,
         parameters->windowed, parameters->presentationInterval);
  // A Reset made too early uses up a lost test first, and the failed resets are counted down only
  // once those are gone.
  if (m_lost && (m_lostTests > 0 || m_failedResets > 0)) {
    if (m_lostTests > 0)
      --m_lostTests;
    else
      --m_failedResets;
    return kERR_DEVICELOST;
  }
  // A device is reset only once every default-pool resource is gone.
  if (m_liveDefaultBuffers != 0) return Refuse("Reset with default-pool buffers alive"), kERR_INVALIDCALL;
  // Reached only on success. A refused or failed Reset leaves the device's lost state and its old
  // parameters in place.
  m_lost = false;
  m_parameters = *parameters;
  ++m_resets;
  return kOK;
}

s32 NullDevice::Present() {
  if (!CheckThread("Present")) return kERR_INVALIDCALL;
  Record("Present");
  // A lost device logs the attempt, but neither counts it nor changes the presented colour.
  if (m_lost) return kERR_DEVICELOST;
  ++m_presents;
  // The last clear colour is the whole picture; ReadPresentedFrame returns it.
  m_presentedColor = m_clearColor;
  return kOK;
}

s32 NullDevice::BeginScene() {
  if (!CheckThread("BeginScene")) return kERR_INVALIDCALL;
  Record("BeginScene");
  // Scenes do not nest. The refusal leaves the open scene as it was, so one EndScene still closes
  // it.
  if (m_inScene) return Refuse("BeginScene inside a scene"), kERR_INVALIDCALL;
  m_inScene = true;
  return kOK;
}

s32 NullDevice::EndScene() {
  if (!CheckThread("EndScene")) return kERR_INVALIDCALL;
  Record("EndScene");
  if (!m_inScene) return Refuse("EndScene outside a scene"), kERR_INVALIDCALL;
  m_inScene = false;
  return kOK;
}

s32 NullDevice::Clear(u32 color) {
  if (!CheckThread("Clear")) return kERR_INVALIDCALL;
  Record("Clear 0x%08x", color);
  // Takes effect in the presented frame only at the next successful Present.
  m_clearColor = color;
  return kOK;
}

s32 NullDevice::GetRenderTarget(u32 index, Surface** surface) {
  if (surface == nullptr) return kERR_INVALIDCALL;
  *surface = nullptr;
  if (!CheckThread("GetRenderTarget")) return kERR_INVALIDCALL;
  Record("GetRenderTarget %u", index);
  // The scripted failure is answered before the index is looked at. Otherwise only target 0
  // exists, and each call makes a new surface that the caller must release.
  if (m_config.getRenderTargetResult != kOK) return m_config.getRenderTargetResult;
  if (index != 0) return kERR_NOTAVAILABLE;
  *surface = new NullSurface(this, {m_parameters.backBufferFormat, m_parameters.backBufferWidth,
                                    m_parameters.backBufferHeight});
  return kOK;
}

s32 NullDevice::CreateDepthStencilSurface(u32 width, u32 height, u32 format, Surface** surface) {
  if (surface == nullptr) return kERR_INVALIDCALL;
  *surface = nullptr;
  if (!CheckThread("CreateDepthStencilSurface")) return kERR_INVALIDCALL;
  Record("CreateDepthStencilSurface %ux%u %u", width, height, format);
  *surface = new NullSurface(this, {format, width, height});
  return kOK;
}

s32 NullDevice::CreateTexture(u32 kind, u32 width, u32 height, u32 depth, u32 levels, u32 usage, u32 format, u32 pool,
                              Texture9** texture) {
  if (texture == nullptr) return kERR_INVALIDCALL;
  *texture = nullptr;
  if (!CheckThread("CreateTexture")) return kERR_INVALIDCALL;
  Record("CreateTexture %u %ux%ux%u %u 0x%x %u %u", kind, width, height, depth, levels, usage, format, pool);
  // Depth counts only for volumes; for other kinds it is ignored, so a depth of 0 is fine there.
  const u32 slices = kind == kTEXKIND_VOLUME ? depth : 1;
  if (kind > kTEXKIND_VOLUME || width == 0 || height == 0 || slices == 0 || FormatBitsPerTexel(format) == 0)
    return Refuse("CreateTexture of an impossible kind, size or format"), kERR_INVALIDCALL;
  if (kind == kTEXKIND_CUBE && width != height) return Refuse("CreateTexture of a cube that is not square"), kERR_INVALIDCALL;
  const u32 full = FullLevelCount(width, height, slices);
  // 0 asks for the full chain and larger requests are cut to it: 256 x 64 has 9 levels, so both 0
  // and 12 become 9. The log keeps the number requested.
  if (levels == 0 || levels > full) levels = full;
  *texture = new NullTexture(this, kind, {format, width, height}, slices, levels, usage);
  ++m_liveTextures;
  return kOK;
}

s32 NullDevice::StretchRect(Surface* source, Surface* destination) {
  if (!CheckThread("StretchRect")) return kERR_INVALIDCALL;
  if (source == nullptr || destination == nullptr) return Refuse("StretchRect without a surface"), kERR_INVALIDCALL;
  const SurfaceDesc a = source->GetDesc(), b = destination->GetDesc();
  Record("StretchRect %ux%u %u -> %ux%u %u", a.width, a.height, a.format, b.width, b.height, b.format);
  auto* from = dynamic_cast<NullTexture*>(source);
  auto* to = dynamic_cast<NullTexture*>(destination);
  // Target surfaces of the device keep no texels: nothing to carry.
  if (from == nullptr || to == nullptr) return kOK;
  if (a.format != b.format) return Refuse("StretchRect between formats"), kERR_INVALIDCALL;
  // Equal sizes copy the bytes whole, which also works for block-compressed formats.
  if (a.width == b.width && a.height == b.height) {
    *to->Level(0, 0) = *from->Level(0, 0);
    return kOK;
  }
  // Resizing picks single texels, which blocks do not store separately. DXT3 and DXT5 average 8
  // bits and would pass the whole-byte test, so blocks are tested by name.
  if (FormatIsBlockCompressed(a.format) || FormatBitsPerTexel(a.format) % 8 != 0)
    return Refuse("StretchRect resizing blocks"), kERR_INVALIDCALL;
  StretchNearest(*from, *to);
  return kOK;
}

s32 NullDevice::CreateVertexBuffer(u32 length, u32 usage, u32, u32 pool, Buffer** buffer) {
  if (buffer == nullptr) return kERR_INVALIDCALL;
  *buffer = nullptr;
  if (!CheckThread("CreateVertexBuffer")) return kERR_INVALIDCALL;
  Record("CreateVertexBuffer %u 0x%x %u", length, usage, pool);
  if (length == 0) return Refuse("CreateVertexBuffer of 0 bytes"), kERR_INVALIDCALL;
  *buffer = new NullBuffer(this, length, pool, "vertex buffer");
  ++m_liveBuffers;
  // Counted separately because Reset refuses while this number is above 0; BufferGone takes it
  // down again.
  if (pool == kPOOL_DEFAULT) ++m_liveDefaultBuffers;
  return kOK;
}

s32 NullDevice::CreateIndexBuffer(u32 length, u32 usage, u32 format, u32 pool, Buffer** buffer) {
  if (buffer == nullptr) return kERR_INVALIDCALL;
  *buffer = nullptr;
  if (!CheckThread("CreateIndexBuffer")) return kERR_INVALIDCALL;
  Record("CreateIndexBuffer %u 0x%x %u %u", length, usage, format, pool);
  if (length == 0) return Refuse("CreateIndexBuffer of 0 bytes"), kERR_INVALIDCALL;
  // Only the two index formats are accepted, and nothing is allocated or counted before this
  // check.
  if (format != kFMT_INDEX16 && format != kFMT_INDEX32) return Refuse("CreateIndexBuffer format"), kERR_INVALIDCALL;
  *buffer = new NullBuffer(this, length, pool, "index buffer");
  ++m_liveBuffers;
  if (pool == kPOOL_DEFAULT) ++m_liveDefaultBuffers;
  return kOK;
}

s32 NullDevice::CreateVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) {
  if (declaration == nullptr || elements == nullptr) return kERR_INVALIDCALL;
  *declaration = nullptr;
  if (!CheckThread("CreateVertexDeclaration")) return kERR_INVALIDCALL;
  u32 count = 0;
  // A list without its end marker within 64 entries runs off its array.
  while (count < 64 && elements[count].stream != 0xFF) ++count;
  // The marker must be among the first 64 entries, leaving at most 63 real elements.
  if (count == 64) return Refuse("CreateVertexDeclaration without an end marker"), kERR_INVALIDCALL;
  std::string text = "CreateVertexDeclaration";
  for (u32 i = 0; i < count; ++i) {
    char part[48];
    std::snprintf(part, sizeof(part), " %u:%u:%u:%u:%u", elements[i].stream, elements[i].offset, elements[i].type,
                  elements[i].usage, elements[i].usageIndex);
    text += part;
  }
  // Passed as an argument rather than as the format string, so the text is logged literally.
  // Record still cuts a long list at 511 characters.
  Record("%s", text.c_str());
  *declaration = new NullDeclaration(this);
  ++m_liveDeclarations;
  return kOK;
}

s32 NullDevice::SetStreamSource(u32 stream, Buffer* buffer, u32 offset, u32 stride) {
  if (!CheckThread("SetStreamSource")) return kERR_INVALIDCALL;
  Record("SetStreamSource %u %s %u %u", stream, buffer ? "buffer" : "null", offset, stride);
  // The buffer is logged but not kept. A stream of 16 or more fails without counting in Errors().
  return stream < 16 ? kOK : kERR_INVALIDCALL;
}

s32 NullDevice::SetIndices(Buffer* buffer) {
  if (!CheckThread("SetIndices")) return kERR_INVALIDCALL;
  Record("SetIndices %s", buffer ? "buffer" : "null");
  return kOK;
}

s32 NullDevice::CreateFont(s32 height, u32, u32 weight, u32, bool, u32, u32, u32, u32, const char* faceName,
                           Font9** font) {
  if (font == nullptr) return kERR_INVALIDCALL;
  *font = nullptr;
  if (!CheckThread("CreateFont")) return kERR_INVALIDCALL;
  Record("CreateFont %d %u %s", height, weight, faceName ? faceName : "");
  // Only positive heights are taken, as NullFont measures with the height directly. The attempt is
  // already in the log, but this failure adds no error.
  if (m_config.fontsFail || height <= 0) return kERR_INVALIDCALL;
  *font = new NullFont(this, height);
  return kOK;
}

s32 NullDevice::CreateSprite(Sprite** sprite) {
  if (sprite == nullptr) return kERR_INVALIDCALL;
  *sprite = nullptr;
  if (!CheckThread("CreateSprite")) return kERR_INVALIDCALL;
  Record("CreateSprite");
  *sprite = new NullSprite(this);
  return kOK;
}

s32 NullDevice::ReadPresentedFrame(u8* pixels, u32 width, u32 height) {
  if (!CheckThread("ReadPresentedFrame")) return kERR_INVALIDCALL;
  if (pixels == nullptr) return kERR_INVALIDCALL;
  // Turns the packed colour into red, green, blue, alpha bytes: 0xFF102030 becomes 10 20 30 FF.
  const u8 rgba[4] = {u8(m_presentedColor >> 16), u8(m_presentedColor >> 8), u8(m_presentedColor),
                      u8(m_presentedColor >> 24)};
  // Fills the frame with that one colour; the caller's array must hold width x height x 4 bytes.
  for (u32 i = 0; i < width * height; ++i) std::memcpy(pixels + size_t(i) * 4, rgba, 4);
  return kOK;
}

}  // namespace gfx
