// The graphics device layer the renderer talks to: an adapter interface
// (`gfx::Api`) and the device it creates (`gfx::Device`), with the calls,
// codes and numbers the renderer's device code was written against
// (formats, pools, lock flags, result codes), so that the renderer keeps
// them unchanged whatever draws underneath.
//
// Backends: the recording null device (platform/gfx/null_gfx.h, always
// built, used by tests and by runs without a graphics library) and
// OpenGL (a target of its own that only the program links). The program
// chooses one by installing an Api factory (SetApiFactory); without one
// CreateApi gives a null Api.
//
// Ownership: CreateApi hands out an Api the caller releases with
// Release(); an Api's CreateDevice hands out a Device released the same
// way; buffers, surfaces, declarations, fonts and sprites are owned by
// whoever created them and are released with Release().
// Threads: a device belongs to the thread that created it or last took it
// (MakeCurrent); calls from other threads fail with kERR_INVALIDCALL.
// Failures: result codes (kOK 0, negative HRESULT-style errors); a null
// out pointer on failure.
#pragma once

#include <cstdint>

namespace gfx {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;

// Result codes.
constexpr s32 kOK = 0;
constexpr s32 kERR_DEVICELOST = s32(0x88760868u);
constexpr s32 kERR_DEVICENOTRESET = s32(0x88760869u);
constexpr s32 kERR_NOTAVAILABLE = s32(0x8876086Au);
constexpr s32 kERR_INVALIDCALL = s32(0x8876086Cu);
constexpr s32 kERR_OUTOFVIDEOMEMORY = s32(0x8876017Cu);

// Formats.
enum : u32 {
  kFMT_UNKNOWN = 0,
  kFMT_A8R8G8B8 = 21,
  kFMT_X8R8G8B8 = 22,
  kFMT_R5G6B5 = 23,
  kFMT_X1R5G5B5 = 24,
  kFMT_A1R5G5B5 = 25,
  kFMT_A4R4G4B4 = 26,
  kFMT_A8 = 28,
  kFMT_A2R10G10B10 = 35,
  kFMT_A16B16G16R16 = 36,
  kFMT_L8 = 50,
  kFMT_V8U8 = 60,
  kFMT_X8L8V8U8 = 62,
  kFMT_Q8W8V8U8 = 63,
  kFMT_V16U16 = 64,
  kFMT_D24S8 = 75,
  kFMT_D24X8 = 77,
  kFMT_L16 = 81,
  kFMT_D24FS8 = 83,
  kFMT_R16F = 111,
  kFMT_G16R16F = 112,
  kFMT_A16B16G16R16F = 113,
  kFMT_R32F = 114,
  kFMT_A32B32G32R32F = 116,
  // Block-compressed formats are their FourCC codes.
  kFMT_DXT1 = 0x31545844,
  kFMT_DXT3 = 0x33545844,
  kFMT_DXT5 = 0x35545844,
  kFMT_INDEX16 = 101,
  kFMT_INDEX32 = 102,
};

enum : u32 { kDEVTYPE_HAL = 1, kDEVTYPE_REF = 2 };

enum : u32 { kPOOL_DEFAULT = 0, kPOOL_MANAGED = 1, kPOOL_SYSTEMMEM = 2 };

// Usage bits.
enum : u32 {
  kUSAGE_RENDERTARGET = 0x1,
  kUSAGE_DEPTHSTENCIL = 0x2,
  kUSAGE_WRITEONLY = 0x8,
  kUSAGE_DYNAMIC = 0x200,
  kUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x80000,
};

// Lock flags.
enum : u32 { kLOCK_READONLY = 0x10, kLOCK_NOOVERWRITE = 0x1000, kLOCK_DISCARD = 0x2000 };

// Stream frequencies: a stream of geometry drawn (setting & 0x3FFFFFFF)
// times, or instance data advancing once per (setting & 0x3FFFFFFF)
// instances; 1 is plain, unrepeated geometry.
enum : u32 { kSTREAMSOURCE_INDEXEDDATA = 0x40000000u, kSTREAMSOURCE_INSTANCEDATA = 0x80000000u };

// Behaviour flags of device creation.
enum : u32 {
  kCREATE_MULTITHREADED = 0x4,
  kCREATE_PUREDEVICE = 0x10,
  kCREATE_SOFTWARE_VERTEXPROCESSING = 0x20,
  kCREATE_HARDWARE_VERTEXPROCESSING = 0x40,
};

// Presentation intervals and swap effects.
constexpr u32 kPRESENT_INTERVAL_ONE = 1;
constexpr u32 kPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
constexpr u32 kSWAPEFFECT_DISCARD = 1;

// Resource kinds of CheckDeviceFormat.
enum : u32 { kRTYPE_SURFACE = 1, kRTYPE_TEXTURE = 3, kRTYPE_CUBETEXTURE = 5 };

// Capability bits a graphics card needs for the game to run at all.
constexpr u32 kPMISCCAPS_INDEPENDENTWRITEMASKS = 0x4000;
constexpr u32 kSTENCILCAPS_TWOSIDED = 0x100;

// Vertex declaration element types, methods and usages.
enum : u8 {
  kDECLTYPE_FLOAT1 = 0,
  kDECLTYPE_FLOAT2 = 1,
  kDECLTYPE_FLOAT3 = 2,
  kDECLTYPE_FLOAT4 = 3,
  kDECLTYPE_D3DCOLOR = 4,
  kDECLTYPE_UBYTE4 = 5,
  kDECLTYPE_SHORT2 = 6,
  kDECLTYPE_SHORT4 = 7,
  kDECLTYPE_UBYTE4N = 8,
  kDECLTYPE_SHORT2N = 9,
  kDECLTYPE_SHORT4N = 10,
  kDECLTYPE_DEC3N = 14,
  kDECLTYPE_FLOAT16_2 = 15,
  kDECLTYPE_FLOAT16_4 = 16,
  kDECLTYPE_UNUSED = 17,
};
enum : u8 { kDECLMETHOD_DEFAULT = 0 };
enum : u8 {
  kDECLUSAGE_POSITION = 0,
  kDECLUSAGE_BLENDWEIGHT = 1,
  kDECLUSAGE_BLENDINDICES = 2,
  kDECLUSAGE_NORMAL = 3,
  kDECLUSAGE_TEXCOORD = 5,
  kDECLUSAGE_TANGENT = 6,
  kDECLUSAGE_BINORMAL = 7,
  kDECLUSAGE_POSITIONT = 9,
  kDECLUSAGE_COLOR = 10,
};

struct VertexElement9 {
  u16 stream;
  u16 offset;
  u8 type;
  u8 method;
  u8 usage;
  u8 usageIndex;
};
// The end marker of an element list.
constexpr VertexElement9 kDeclEnd = {0xFF, 0, kDECLTYPE_UNUSED, 0, 0, 0};

struct DisplayModeDesc {
  u32 width;
  u32 height;
  u32 refreshRate;
  u32 format;
};

struct PresentParameters {
  u32 backBufferWidth;
  u32 backBufferHeight;
  u32 backBufferFormat;
  u32 backBufferCount;
  u32 multiSampleType;
  u32 multiSampleQuality;
  u32 swapEffect;
  void* deviceWindow;
  s32 windowed;
  s32 enableAutoDepthStencil;
  u32 autoDepthStencilFormat;
  u32 flags;
  u32 fullScreenRefreshRate;
  u32 presentationInterval;
};

struct Caps {
  u32 deviceType;
  u32 adapterOrdinal;
  u32 primitiveMiscCaps;
  u32 stencilCaps;
  u32 vertexShaderVersion;
  u32 pixelShaderVersion;
};

struct SurfaceDesc {
  u32 format;
  u32 width;
  u32 height;
};

// Releasable device objects.
class Object {
public:
  virtual void Release() = 0;

protected:
  virtual ~Object() = default;
};

// A vertex or index buffer: locked ranges are byte offsets and sizes (a
// size of 0 means to the end).
class Buffer : public Object {
public:
  virtual s32 Lock(u32 offset, u32 size, void** data, u32 flags) = 0;
  virtual s32 Unlock() = 0;
  virtual u32 Size() const = 0;
};

class Surface : public Object {
public:
  virtual SurfaceDesc GetDesc() const = 0;
};

// Kinds of CreateTexture.
enum : u32 { kTEXKIND_2D = 0, kTEXKIND_CUBE = 1, kTEXKIND_VOLUME = 2 };

// A texture with its mip levels (a cube map's six faces, a volume's
// slices). As a Surface it stands for level 0 of face 0: what SetTexture
// binds and, with kUSAGE_RENDERTARGET, what SetRenderTarget draws into.
// Texels travel packed: rows without padding (rows of 4 x 4 blocks for
// the DXT formats), a volume's slices one after another; cube faces are
// numbered +X, -X, +Y, -Y, +Z, -Z.
class Texture9 : public Surface {
public:
  virtual u32 Kind() const = 0;
  virtual u32 LevelCount() const = 0;
  virtual u32 Usage() const = 0;
  // Bytes of one level of one face in the packed form.
  virtual u32 LevelSize(u32 level) const = 0;
  // Replaces one level of one face with LevelSize(level) bytes.
  virtual s32 Upload(u32 face, u32 level, const void* data, u32 size) = 0;
  // Reads one level of one face back (what was drawn, for a target).
  virtual s32 Download(u32 face, u32 level, void* data, u32 size) = 0;
};

class VertexDeclaration9 : public Object {};

// A compiled vertex or pixel shader (Device::CreateShader).
class Shader : public Object {};
enum : u32 { kSHADER_Vertex = 1, kSHADER_Pixel = 2 };

// Limits of the shader registers and sampler stages a device offers: the
// constants a shader record or binding may name must stay below them.
constexpr u32 kMaxVertexFloatRegisters = 256;
constexpr u32 kMaxPixelFloatRegisters = 224;
constexpr u32 kMaxIntRegisters = 16;
constexpr u32 kMaxBoolRegisters = 16;
constexpr u32 kMaxSamplerStages = 16;
// Vertex texture stages, after the pixel ones.
constexpr u32 kVertexSamplerFirst = 257;
constexpr u32 kVertexSamplerCount = 4;

// Sampler states (SetSamplerState).
enum : u32 {
  kSAMP_ADDRESSU = 1,
  kSAMP_ADDRESSV = 2,
  kSAMP_ADDRESSW = 3,
  kSAMP_BORDERCOLOR = 4,
  kSAMP_MAGFILTER = 5,
  kSAMP_MINFILTER = 6,
  kSAMP_MIPFILTER = 7,
  kSAMP_MIPMAPLODBIAS = 8,
  kSAMP_MAXMIPLEVEL = 9,
  kSAMP_MAXANISOTROPY = 10,
  kSAMP_SRGBTEXTURE = 11,
};

// Primitive types of the draws.
enum : u32 {
  kPT_LINELIST = 2,
  kPT_LINESTRIP = 3,
  kPT_TRIANGLELIST = 4,
  kPT_TRIANGLESTRIP = 5,
  kPT_TRIANGLEFAN = 6,
};

struct Viewport {
  u32 x;
  u32 y;
  u32 width;
  u32 height;
  float minZ;
  float maxZ;
};

// A screen font (a face baked at one pixel height) and the sprite batch
// its text is drawn with.
class Sprite : public Object {
public:
  virtual s32 OnLostDevice() = 0;
  virtual s32 OnResetDevice() = 0;
};
struct Rect {
  s32 left;
  s32 top;
  s32 right;
  s32 bottom;
};
// Text formats of DrawText.
enum : u32 {
  kDT_CENTER = 0x1,
  kDT_RIGHT = 0x2,
  kDT_VCENTER = 0x4,
  kDT_BOTTOM = 0x8,
  kDT_WORDBREAK = 0x10,
  kDT_NOCLIP = 0x100,
};
class Font9 : public Object {
public:
  // Draws UTF-8 text (count -1: up to the terminator) into the rectangle
  // in the colour (A8R8G8B8); returns the height drawn.
  virtual s32 DrawText(Sprite* sprite, const char* text, s32 count, Rect* rect, u32 format, u32 color) = 0;
  virtual s32 OnLostDevice() = 0;
  virtual s32 OnResetDevice() = 0;
};

class Device : public Object {
public:
  // Takes the device for the calling thread; ReleaseCurrent lets it go
  // (no thread may then call it until one takes it).
  virtual s32 MakeCurrent() = 0;
  virtual s32 ReleaseCurrent() = 0;

  virtual s32 TestCooperativeLevel() = 0;
  // A back-buffer width or height of 0 keeps the current one and is
  // written back into the parameters.
  virtual s32 Reset(PresentParameters* parameters) = 0;
  virtual s32 Present() = 0;
  virtual s32 BeginScene() = 0;
  virtual s32 EndScene() = 0;
  // Clears the bound colour target to the A8R8G8B8 colour.
  virtual s32 Clear(u32 color) = 0;

  virtual s32 GetRenderTarget(u32 index, Surface** surface) = 0;
  virtual s32 CreateDepthStencilSurface(u32 width, u32 height, u32 format, Surface** surface) = 0;
  // A texture of a kind (kTEXKIND_), `levels` levels (0: the whole chain
  // down to 1 x 1), usage bits, a format and a pool; its texels start as
  // zeroes. kERR_NOTAVAILABLE from a device that keeps no textures; a
  // format the device cannot make (kFMT_UNKNOWN among them) or a size of 0
  // gives kERR_INVALIDCALL.
  virtual s32 CreateTexture(u32 kind, u32 width, u32 height, u32 depth, u32 levels, u32 usage, u32 format, u32 pool,
                            Texture9** texture);
  // Copies the whole of level 0 of `source` over the whole of level 0 of
  // `destination` (both textures or target surfaces), stretched with
  // linear filtering when the sizes differ; formats must agree unless
  // both can be drawn to.
  virtual s32 StretchRect(Surface* source, Surface* destination);
  // Copies the whole of `source` (a drawn target or a texture's level 0)
  // into one level of one face of `destination`, which must have that
  // size and format there. This form goes through system memory (source
  // and destination both textures); devices that can copy on the card do.
  virtual s32 CopyToTextureLevel(Surface* source, Texture9* destination, u32 face, u32 level);
  virtual s32 CreateVertexBuffer(u32 length, u32 usage, u32 fvf, u32 pool, Buffer** buffer) = 0;
  virtual s32 CreateIndexBuffer(u32 length, u32 usage, u32 format, u32 pool, Buffer** buffer) = 0;
  virtual s32 CreateVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) = 0;
  virtual s32 SetStreamSource(u32 stream, Buffer* buffer, u32 offset, u32 stride) = 0;
  virtual s32 SetIndices(Buffer* buffer) = 0;

  virtual s32 CreateFont(s32 height, u32 width, u32 weight, u32 mipLevels, bool italic, u32 charSet,
                         u32 outputPrecision, u32 quality, u32 pitchAndFamily, const char* faceName,
                         Font9** font) = 0;
  virtual s32 CreateSprite(Sprite** sprite) = 0;

  // --- shaders, constants, samplers, states and draws ---------------------
  // A device that cannot draw (the default) refuses them with
  // kERR_NOTAVAILABLE and leaves out pointers null.
  //
  // Creates a shader of the stage (kSHADER_) from the record at `offset`
  // of a compiled effect's byte-code region of `size` bytes.
  virtual s32 CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader);
  virtual s32 SetVertexShader(Shader* shader);
  virtual s32 SetPixelShader(Shader* shader);
  virtual s32 SetVertexShaderConstantF(u32 reg, const float* data, u32 count);
  virtual s32 SetVertexShaderConstantI(u32 reg, const s32* data, u32 count);
  virtual s32 SetVertexShaderConstantB(u32 reg, const s32* data, u32 count);
  virtual s32 SetPixelShaderConstantF(u32 reg, const float* data, u32 count);
  virtual s32 SetPixelShaderConstantB(u32 reg, const s32* data, u32 count);
  // A texture is a device surface (its level 0); null unbinds the stage.
  virtual s32 SetTexture(u32 stage, Surface* texture);
  virtual s32 GetTexture(u32 stage, Surface** texture);
  virtual s32 SetSamplerState(u32 stage, u32 type, u32 value);
  virtual s32 SetRenderState(u32 state, u32 value);
  virtual s32 SetRenderTarget(u32 index, Surface* surface);
  virtual s32 SetDepthStencilSurface(Surface* surface);
  virtual s32 SetViewport(const Viewport* viewport);
  virtual s32 GetViewport(Viewport* viewport);
  virtual s32 SetScissorRect(const Rect* rect);
  virtual s32 DrawIndexedPrimitive(u32 type, s32 baseVertex, u32 minIndex, u32 vertexCount, u32 firstIndex,
                                   u32 primitiveCount);
  // The vertex layout of the streams (null: none) and a stream's
  // frequency (kSTREAMSOURCE_).
  virtual s32 SetVertexDeclaration(VertexDeclaration9* declaration);
  virtual s32 SetStreamSourceFreq(u32 stream, u32 setting);

  // Copies the last presented frame as RGBA rows, top row first, into
  // `pixels` (width x height x 4 bytes of the back buffer).
  virtual s32 ReadPresentedFrame(u8* pixels, u32 width, u32 height) = 0;
};

class Api : public Object {
public:
  virtual u32 GetAdapterCount() = 0;
  // The adapter's description text (at most 511 bytes and the terminator).
  virtual s32 GetAdapterDescription(u32 adapter, char description[512]) = 0;
  virtual s32 GetAdapterDisplayMode(u32 adapter, DisplayModeDesc* mode) = 0;
  virtual u32 GetAdapterModeCount(u32 adapter, u32 format) = 0;
  virtual s32 EnumAdapterModes(u32 adapter, u32 format, u32 index, DisplayModeDesc* mode) = 0;
  virtual s32 GetDeviceCaps(u32 adapter, u32 deviceType, Caps* caps) = 0;
  virtual s32 CheckDeviceFormat(u32 adapter, u32 deviceType, u32 adapterFormat, u32 usage, u32 resourceType,
                                u32 checkFormat) = 0;
  virtual s32 CreateDevice(u32 adapter, u32 deviceType, void* focusWindow, u32 behaviourFlags,
                           PresentParameters* parameters, Device** device) = 0;
};

// Bits a texel of a format takes (a DXT block's bytes x 8 / 16 for the
// block formats); 0 for formats no texture takes.
u32 FormatBitsPerTexel(u32 format);
bool FormatIsBlockCompressed(u32 format);
// Bytes of one packed level of the given size (all slices of a volume).
u32 PackedLevelSize(u32 format, u32 width, u32 height, u32 depth);
// The number of levels of a whole chain down to 1 x 1 x 1.
u32 FullLevelCount(u32 width, u32 height, u32 depth);

// The program's backend: a function making the Api for a window (null for
// none). Without an installed factory CreateApi makes a null Api.
using ApiFactory = Api* (*)(void* window);
void SetApiFactory(ApiFactory factory);
Api* CreateApi(void* window);

}  // namespace gfx
