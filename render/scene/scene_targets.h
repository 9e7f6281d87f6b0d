// SceneTargets: the frame's full-screen render targets (scene colour and
// depth, their copies, the bloom chain), the supersampling factor chosen
// at start-up, the four full-screen effects the game drives (the fade to
// black, the hold of a faded screen, a full-screen overlay image and the
// letterbox bars) and the post-processing chain that ends every frame
// (bloom, tone mapping, edge filtering, the copy into the back buffer).
//
// Targets by index (W x H: the back buffer times the supersampling scale;
// factor 2 doubles the width, factor 4 both sides):
//   0 scene colour, 1 the same texture, 2 depth (D24S8), 3 depth as colour
//   (R32F), 4 normals / tone-map output, 5 frame pass target, 6 stencil
//   copy, 7 shadow overlay, 8..17 the bloom chain (two per level n = 1..5
//   of (W >> n) x (H >> n), levels 3..5 rounded up to powers of two),
//   22 scene image (565), 23 the same texture as 3, 25 half-size depth,
//   26 half-size colour (bloom result), 27 the current image. 18..21 and
//   24 stay empty.
//
// Lifetime: one global instance (CreateSceneTargets / DestroySceneTargets,
// made by the scene graph). Target creation and release take the device
// hand-off lock; Recreate releases what exists and makes everything again.
// Threads: the fade, overlay and letterbox values are written on the game
// thread (Update once per simulation tick, the script functions) and read
// by the render thread: they are relaxed atomics, so a torn frame may see
// one value new and another old, which affects that frame's fade only. The
// overlay image's pin is only given up under the overlay lock, which the
// render thread holds while it draws the image, so the texture cannot go
// away under that draw. The post-processing operations run on the render
// thread.
// Failures: CreateMainTargets answers false and leaves what it made; the
// next Recreate releases it. Release operations skip empty slots.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/types.h"

class GraphicsManager;
class RenderContext;
class SceneFrame;
class Texture;

// Target slots.
enum : u32 {
  kTARGET_SceneColour = 0,
  kTARGET_SceneColourSwap = 1,
  kTARGET_Depth = 2,
  kTARGET_DepthColour = 3,
  kTARGET_Normal = 4,
  kTARGET_FramePass = 5,
  kTARGET_StencilCopy = 6,
  kTARGET_ShadowOverlay = 7,
  kTARGET_BloomFirst = 8,
  kTARGET_BloomLast = 17,
  kTARGET_SceneImage = 22,
  kTARGET_ScreenDepth = 23,
  kTARGET_ScreenDepthColour = 24,
  kTARGET_HalfDepth = 25,
  kTARGET_HalfColour = 26,
  kTARGET_Current = 27,
  kTARGET_Count = 28,
};

// What a frame asks of the post-processing chain (the frame's quality
// switches).
struct PostChainOptions {
  bool postProcessing = true;
  bool edgeAntiAliasing = false;
  bool bloom = true;
  bool bloomSource = true;
  bool colourCorrection = false;
  bool edgeFilter = true;
  // Debug views that replace the resolve: the bloom image, or its alpha.
  bool showBloom = false;
  bool showBloomAlpha = false;
  // The edge anti-aliasing values of the frame's shading constants.
  f32 edgeAAScale = 1.0f;
  f32 edgeAAZBias = 0.0f;
  f32 edgeAAMin = 0.0f;
};

// One full-screen pass the chain ran: its technique, source and
// destination (target slots; -1 the back buffer, -2 none or another).
struct PostPassRecord {
  std::string technique;
  s32 source = -2;
  s32 destination = -2;
};

class SceneTargets {
public:
  static constexpr f32 kFadeInRate = -0.8f;
  static constexpr f32 kFadeOutRate = 2.0f;
  static constexpr f32 kFadedHold = 0.05f;
  static constexpr f32 kOverlayFade = 0.6f;
  static constexpr f32 kLetterboxAspect = 1.76f;

  // Chooses the supersampling factor from the start-up flags (0x80: 2,
  // else 0x100: 4, else 1) and makes the targets.
  explicit SceneTargets(u32 flags);
  ~SceneTargets();
  SceneTargets(const SceneTargets&) = delete;
  SceneTargets& operator=(const SceneTargets&) = delete;

  static SceneTargets* Get();

  // --- targets ------------------------------------------------------------------
  // Releases everything, flushes the deferred device releases twice and
  // makes the main targets and the chain again; the chain's answer.
  bool Recreate();
  // How many times Recreate ran (the constructor's included).
  u32 GetRecreateCount() const { return m_recreates; }
  bool CreateMainTargets();
  void ReleaseMainTargets();
  bool CreateBloomChain();
  void ReleaseBloomChain();
  // The back buffer's size, times the supersampling scale when asked;
  // 0 x 0 without a back buffer.
  void GetSize(bool supersampled, u32* width, u32* height) const;
  // Binds the back buffer and the device's depth-stencil surface.
  void BindBackBuffer(RenderContext& context) const;
  Texture* GetTarget(u32 index) const { return index < kTARGET_Count ? m_targets[index] : nullptr; }
  u32 GetSupersampling() const { return m_supersampling; }
  // Only the first bloom level is made (the quality option); takes effect
  // at the next Recreate.
  void SetSingleBloomLevel(bool single) { m_singleBloomLevel = single; }
  bool IsHighDynamicRange() const { return m_highDynamicRange != 0; }
  bool IsFallback() const { return m_fallback != 0; }
  // The ping-pong index of a bloom level (0..4).
  u32 GetPingPong(u32 level) const { return level < 5 ? m_pingPong[level] : 0; }
  // Takes the first level's index and advances it (the sky pass).
  u32 AdvanceFirstPingPong();

  // --- fade, overlay and letterbox (game thread) ----------------------------------
  void Update(f32 dt);
  // on: towards black at 2.0/s; off: back at -0.8/s, holding a fully
  // faded screen (alpha 0.999 or more) at least 0.05 s first. Returns on.
  bool SetAlphaFadeout(bool on);
  // Pins the texture of a valid handle and shows it fully for `seconds`,
  // then fades it out over 1 / 0.6 s; an invalid handle shows nothing. The previous image's
  // pin is released.
  void SetOverlayImage(s32 handle, f32 seconds);
  void SetLetterbox(bool on, f32 rate);

  bool IsFadeOn() const { return m_fadeOn.load(std::memory_order_relaxed) != 0; }
  void SetFadeOn(bool on) { m_fadeOn.store(on ? 1 : 0, std::memory_order_relaxed); }
  f32 GetAlpha() const { return m_alpha.load(std::memory_order_relaxed); }
  void SetAlpha(f32 alpha) { m_alpha.store(alpha, std::memory_order_relaxed); }
  f32 GetHold() const { return m_hold.load(std::memory_order_relaxed); }
  void SetHold(f32 hold) { m_hold.store(hold, std::memory_order_relaxed); }
  // Raises the hold to `seconds` when that is longer.
  void RaiseHold(f32 seconds);
  f32 GetRate() const { return m_rate.load(std::memory_order_relaxed); }
  void SetRate(f32 rate) { m_rate.store(rate, std::memory_order_relaxed); }
  s32 GetOverlayImage() const { return m_overlayImage.load(std::memory_order_relaxed); }
  f32 GetOverlayAlpha() const { return m_overlayAlpha.load(std::memory_order_relaxed); }
  bool IsLetterboxOn() const { return m_letterboxOn.load(std::memory_order_relaxed) != 0; }
  f32 GetLetterboxAmount() const { return m_letterboxAmount.load(std::memory_order_relaxed); }
  f32 GetLetterboxRate() const { return m_letterboxRate.load(std::memory_order_relaxed); }
  // The fade-curve switch the frame constants read.
  bool UsesSoftFadeCurve() const { return IsFadeOn(); }

  // What cutscene camera commands set on the targets: a flag, its value and
  // one more word of theirs; the end of a level clears all three.
  u8 cutsceneFadeOn = 0;
  f32 cutsceneFadeValue = 0.0f;
  u32 cutsceneFadeWord = 0;

  // --- post-processing (render thread) -----------------------------------------------
  void RunPostProcessing(RenderContext& context, const SceneFrame* frame, const PostChainOptions& options);
  void DrawOverlays(RenderContext& context);
  void CaptureScreenImage(RenderContext& context);
  // The bloom image after DrawBloom (target 26).
  void DrawBloom(RenderContext& context, const SceneFrame* frame, const PostChainOptions& options);
  // The passes of the last post-processing run, overlays and captures
  // (render thread; read once the frame is drawn).
  const std::vector<PostPassRecord>& GetPassLog() const { return m_passLog; }
  void ClearPassLog() { m_passLog.clear(); }

  // The letterbox bar height (a fraction of the screen height) for a back
  // buffer of that size; 0 at aspect 1.76 or wider.
  static f32 LetterboxBar(f32 width, f32 height);
  // The tone-map technique for the two switches.
  static const char* ToneMapTechnique(bool colourCorrection, bool edgeFilter);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  Texture* CreateTarget(GraphicsManager& graphics, u32 width, u32 height, u32 format, u32 flags);
  void ReleaseSlot(GraphicsManager* graphics, u32 index);
  void ReleaseChainTexture(GraphicsManager* graphics, u32 index);
  // One full-screen pass from `source` into `destination` (logged).
  void Pass(RenderContext& context, const Texture* source, Texture* destination, const char* technique,
            const f32* destinationRect = nullptr, const f32* colour = nullptr);
  void TwoSourcePass(RenderContext& context, const Texture* a, const Texture* b, Texture* destination,
                     const char* technique);
  s32 SlotOf(const Texture* texture) const;
  void ToneMapAndResolve(RenderContext& context, const SceneFrame* frame, const PostChainOptions& options);
  void DrawGlow(RenderContext& context, const SceneFrame* frame);
  void UnpinOverlay(s32 handle);

  Texture* m_targets[kTARGET_Count] = {};
  f32 m_currentRect[4] = {0, 0, 1, 1};
  u32 m_pingPong[5] = {};
  u32 m_supersampling = 1;
  u8 m_highDynamicRange = 0;
  u8 m_fallback = 0;
  bool m_singleBloomLevel = false;
  std::atomic<u8> m_fadeOn{0};
  std::atomic<f32> m_alpha{0.0f};
  std::atomic<f32> m_hold{0.0f};
  std::atomic<f32> m_rate{kFadeInRate};
  // Held while the overlay image is drawn and while its pin is given up.
  std::mutex m_overlayLock;
  std::atomic<s32> m_overlayImage{-16};
  std::atomic<f32> m_overlayAlpha{0.0f};
  std::atomic<u8> m_letterboxOn{0};
  std::atomic<f32> m_letterboxAmount{0.0f};
  std::atomic<f32> m_letterboxRate{1000.0f};
  std::vector<PostPassRecord> m_passLog;
  u32 m_recreates = 0;
};

// The global instance; null when one exists already.
SceneTargets* CreateSceneTargets(u32 flags);
// Clears the overlay image (its pin), releases every target and frees it.
void DestroySceneTargets();
// Who receives target 4 whenever the main targets are made (null when
// they are released): the interface renderer draws into it.
void SetInterfaceRenderTargetSink(void (*sink)(Texture* target));
