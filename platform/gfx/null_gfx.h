// The recording null device: an Api and Device (gfx.h) that draw nothing
// but keep what they are asked in memory, so that tests and runs without a
// graphics library exercise the renderer's device code.
//
// It keeps buffers and textures' levels as byte arrays, logs every call as a line of text and
// hashes the log, and checks what a real device would refuse: calls from
// a thread that has not taken the device, locking a locked buffer or past
// its end, unlocking an unlocked one, declarations without an end marker,
// a Reset while default-pool buffers still exist. Each refusal counts as
// an error (Errors()) and returns kERR_INVALIDCALL. Tests script it
// through NullConfig (adapters, modes, capabilities, failures) and
// LoseDevice (a lost device that TestCooperativeLevel reports as lost,
// then as ready for a reset, and whose Reset fails a given number of
// times).
//
// Ownership: as gfx.h. The Api keeps its configuration; devices copy it.
// Threads: as gfx.h; the log and counters are for the owning thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"

namespace gfx {

// A desktop adapter's usual X8R8G8B8 modes at 60 Hz, in enumeration order
// (640 x 480 to 2560 x 1440); the modes of adapters without a display.
std::vector<DisplayModeDesc> DesktopDisplayModes();

struct NullConfig {
  std::string description = "Null Device";
  u32 adapterCount = 1;
  // Descriptions of adapters past the first (the first is `description`).
  std::vector<std::string> otherDescriptions;
  std::vector<DisplayModeDesc> modes = DesktopDisplayModes();
  DisplayModeDesc desktop = {1920, 1080, 60, kFMT_X8R8G8B8};
  Caps caps = {kDEVTYPE_HAL, 0, kPMISCCAPS_INDEPENDENTWRITEMASKS, kSTENCILCAPS_TWOSIDED, 0xFFFE0300u, 0xFFFF0300u};
  bool cubeRenderTargets = true;
  bool postPixelShaderBlending = true;
  s32 createDeviceResult = kOK;
  s32 getRenderTargetResult = kOK;
  bool fontsFail = false;
};

class NullDevice;

class NullApi : public Api {
public:
  explicit NullApi(const NullConfig& config) : m_config(config) {}
  void Release() override;

  u32 GetAdapterCount() override;
  s32 GetAdapterDescription(u32 adapter, char description[512]) override;
  s32 GetAdapterDisplayMode(u32 adapter, DisplayModeDesc* mode) override;
  u32 GetAdapterModeCount(u32 adapter, u32 format) override;
  s32 EnumAdapterModes(u32 adapter, u32 format, u32 index, DisplayModeDesc* mode) override;
  s32 GetDeviceCaps(u32 adapter, u32 deviceType, Caps* caps) override;
  s32 CheckDeviceFormat(u32 adapter, u32 deviceType, u32 adapterFormat, u32 usage, u32 resourceType,
                        u32 checkFormat) override;
  s32 CreateDevice(u32 adapter, u32 deviceType, void* focusWindow, u32 behaviourFlags,
                   PresentParameters* parameters, Device** device) override;

  NullConfig& Config() { return m_config; }
  // The last device this Api created (it may be gone).
  NullDevice* LastDevice() const { return m_lastDevice; }
  u32 CreateDeviceCalls() const { return m_createCalls; }
  u32 LastDeviceType() const { return m_lastDeviceType; }
  u32 LastBehaviourFlags() const { return m_lastBehaviour; }

private:
  NullConfig m_config;
  NullDevice* m_lastDevice = nullptr;
  u32 m_createCalls = 0;
  u32 m_lastDeviceType = 0;
  u32 m_lastBehaviour = 0;
};

class NullDevice : public Device {
public:
  NullDevice(const NullConfig& config, const PresentParameters& parameters);
  void Release() override;

  s32 MakeCurrent() override;
  s32 ReleaseCurrent() override;
  s32 TestCooperativeLevel() override;
  s32 Reset(PresentParameters* parameters) override;
  s32 Present() override;
  s32 BeginScene() override;
  s32 EndScene() override;
  s32 Clear(u32 color) override;
  s32 GetRenderTarget(u32 index, Surface** surface) override;
  s32 CreateDepthStencilSurface(u32 width, u32 height, u32 format, Surface** surface) override;
  // Textures keep their texels; StretchRect copies them (nearest texels
  // when the sizes differ) and carries nothing from or to the back buffer
  // and depth surfaces, which keep none.
  s32 CreateTexture(u32 kind, u32 width, u32 height, u32 depth, u32 levels, u32 usage, u32 format, u32 pool,
                    Texture9** texture) override;
  s32 StretchRect(Surface* source, Surface* destination) override;
  s32 CreateVertexBuffer(u32 length, u32 usage, u32 fvf, u32 pool, Buffer** buffer) override;
  s32 CreateIndexBuffer(u32 length, u32 usage, u32 format, u32 pool, Buffer** buffer) override;
  s32 CreateVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) override;
  s32 SetStreamSource(u32 stream, Buffer* buffer, u32 offset, u32 stride) override;
  s32 SetIndices(Buffer* buffer) override;
  s32 CreateFont(s32 height, u32 width, u32 weight, u32 mipLevels, bool italic, u32 charSet, u32 outputPrecision,
                 u32 quality, u32 pitchAndFamily, const char* faceName, Font9** font) override;
  s32 CreateSprite(Sprite** sprite) override;
  s32 ReadPresentedFrame(u8* pixels, u32 width, u32 height) override;

  // Drawing (null_gfx_draw.cpp): every call is logged; shaders are
  // numbered in creation order ("#1", "#2"; "null" for none); constants,
  // textures, sampler and render states and the viewport are kept so
  // tests can read back what the device holds.
  s32 CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader) override;
  s32 SetVertexShader(Shader* shader) override;
  s32 SetPixelShader(Shader* shader) override;
  s32 SetVertexShaderConstantF(u32 reg, const float* data, u32 count) override;
  s32 SetVertexShaderConstantI(u32 reg, const s32* data, u32 count) override;
  s32 SetVertexShaderConstantB(u32 reg, const s32* data, u32 count) override;
  s32 SetPixelShaderConstantF(u32 reg, const float* data, u32 count) override;
  s32 SetPixelShaderConstantB(u32 reg, const s32* data, u32 count) override;
  s32 SetTexture(u32 stage, Surface* texture) override;
  s32 GetTexture(u32 stage, Surface** texture) override;
  s32 SetSamplerState(u32 stage, u32 type, u32 value) override;
  s32 SetRenderState(u32 state, u32 value) override;
  s32 SetRenderTarget(u32 index, Surface* surface) override;
  s32 SetDepthStencilSurface(Surface* surface) override;
  s32 SetViewport(const Viewport* viewport) override;
  s32 GetViewport(Viewport* viewport) override;
  s32 SetScissorRect(const Rect* rect) override;
  s32 DrawIndexedPrimitive(u32 type, s32 baseVertex, u32 minIndex, u32 vertexCount, u32 firstIndex,
                           u32 primitiveCount) override;
  s32 SetVertexDeclaration(VertexDeclaration9* declaration) override;
  s32 SetStreamSourceFreq(u32 stream, u32 setting) override;

  // What the device holds now.
  const float* VertexConstants() const { return m_vertexF; }
  const float* PixelConstants() const { return m_pixelF; }
  u32 RenderState(u32 state) const { return state < 256 ? m_renderStates[state] : 0; }
  u32 SamplerState(u32 stage, u32 type) const { return stage < 16 && type < 16 ? m_samplerStates[stage][type] : 0; }
  Surface* BoundTexture(u32 stage) const { return stage < 16 ? m_textures[stage] : nullptr; }
  const Viewport& CurrentViewport() const { return m_viewport; }
  u32 StreamFrequency(u32 stream) const { return stream < 16 ? m_streamFrequencies[stream] : 0; }
  u32 LiveShaders() const { return m_liveShaders; }
  void ShaderGone() { --m_liveShaders; }

  // Loses the device: Present and Reset report kERR_DEVICELOST;
  // TestCooperativeLevel reports it lost `lostTests` times, then
  // kERR_DEVICENOTRESET; Reset then fails `failedResets` times more.
  void LoseDevice(u32 lostTests, u32 failedResets);
  bool IsLost() const { return m_lost; }

  const std::vector<std::string>& Log() const { return m_log; }
  void ClearLog() { m_log.clear(); }
  // FNV-1a over every logged line since creation (ClearLog keeps it).
  u32 Hash() const { return m_hash; }
  u32 Errors() const { return m_errors; }
  u32 Presents() const { return m_presents; }
  u32 Resets() const { return m_resets; }
  // Live buffers, and those of the default pool among them.
  u32 LiveBuffers() const { return m_liveBuffers; }
  u32 LiveDefaultPoolBuffers() const { return m_liveDefaultBuffers; }
  u32 LiveDeclarations() const { return m_liveDeclarations; }
  u32 LiveTextures() const { return m_liveTextures; }
  const PresentParameters& Parameters() const { return m_parameters; }
  // Counts of lines beginning with `prefix`.
  u32 CountCalls(const char* prefix) const;

  // Called by the device's objects.
  void Record(const char* format, ...);
  bool Refuse(const char* what);
  bool CheckThread(const char* what);
  void BufferGone(bool defaultPool);
  void DeclarationGone() { --m_liveDeclarations; }
  void TextureGone() { --m_liveTextures; }

private:
  NullConfig m_config;
  PresentParameters m_parameters;
  std::vector<std::string> m_log;
  u32 m_hash = 2166136261u;
  u32 m_errors = 0;
  std::uint64_t m_owner;
  bool m_lost = false;
  u32 m_lostTests = 0;
  u32 m_failedResets = 0;
  bool m_inScene = false;
  u32 m_presents = 0;
  u32 m_resets = 0;
  u32 m_clearColor = 0;
  u32 m_presentedColor = 0;
  u32 m_liveBuffers = 0;
  u32 m_liveDefaultBuffers = 0;
  u32 m_liveDeclarations = 0;
  u32 m_liveTextures = 0;
  u32 m_liveShaders = 0;
  u32 m_shadersMade = 0;
  float m_vertexF[kMaxVertexFloatRegisters * 4] = {};
  float m_pixelF[kMaxPixelFloatRegisters * 4] = {};
  u32 m_renderStates[256] = {};
  u32 m_samplerStates[16][16] = {};
  Surface* m_textures[16] = {};
  Viewport m_viewport = {0, 0, 0, 0, 0.0f, 1.0f};
  u32 m_streamFrequencies[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// Installs an Api factory that hands out NullApis with this configuration
// and remembers the last one made (LastNullApi). Tests use it around
// GraphicsManager::Create.
void UseNullApi(const NullConfig& config);
NullApi* LastNullApi();

}  // namespace gfx
