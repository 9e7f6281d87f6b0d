// FlashMovieManager: the one owner of the UI kit's shared state and of
// every playing interface movie.
//
// It loads a movie from its DUIMovie resource (LoadMovie: layer 3, its
// textures referenced, its file held until the kit read it), adds it to a
// list kept sorted by depth (AddMovie: the kit's definition and view, the
// viewport of the scale kind, active at once, every layer's accumulator
// cleared so that the next advance of each layer steps), advances the
// movies of one layer in steps of 1/30 s (Advance: at most one step per
// call; pad navigator, mouse events and the frame's queued sets for the
// movies that take them), draws the active movies in list order (Render)
// and removes and destroys movies safely while an advance runs (the
// removals asked for meanwhile are worked off after the next main-thread
// advance). It also holds the focus stack (the top movie gets the pad),
// the mouse queue and the key-icon movie "UI/Flash/PC_Keys/PC_Keys",
// which is created once and never listed.
//
// Layers: 0 game (main thread, while the world runs), 1 interface (main
// thread, every frame), 2 render (the render thread, before Render, with
// the frame's queued sets), 3 none.
//
// Movies by name: LoadMovie(name) resolves the DUIMovie of that name. A
// name whose record is not in the data gives a detached movie (the record
// of what is set, no kit behind it) so that the game's HUD writers keep
// working without their movie files; such a movie is listed, advanced and
// never drawn.
//
// Lifetime: Initialize makes the one manager, Shutdown destroys it; Get()
// is null outside that span. Threads: every list and flag is guarded by the
// Flash lock (re-entrant); kit objects that own device resources are made
// and destroyed with the graphics device taken first. Failures: LoadMovie
// and AddMovie answer null (AddMovie destroys the movie it could not add).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/input/virtual_gamepad.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/types.h"
#include "ui/flash/flash_movie_input.h"

class FlashMovie;
class MovieVariableQueueTable;
class RenderContext;
class Texture;
struct DUIMovie;
struct FlashKitState;
struct lua_State;

class FlashMovieManager {
public:
  static constexpr f32 kStep = 0.033333335f;
  static constexpr f32 kMaxAdvance = 0.06666667f;
  static constexpr f32 kMaxMovieAdvance = 33.333332f;
  static constexpr u32 kLayers = 3;

  FlashMovieManager();
  ~FlashMovieManager();
  FlashMovieManager(const FlashMovieManager&) = delete;
  FlashMovieManager& operator=(const FlashMovieManager&) = delete;
  // Counted with the rest of the interface's memory (tag 52).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  static FlashMovieManager* Get();

  // Start-up: "UI/FlashConfig" asked for, the manager made and reachable,
  // the script table "flash" registered, the default font movie held.
  // False when a manager exists already.
  static bool Initialize(lua_State* scriptState);
  // The key-icon movie removed, the kit torn down, the manager destroyed.
  static void Shutdown();

  // The window's mouse messages: x and y in client pixels; the wheel's
  // position packs x low and y high, its word holds the signed delta in
  // the high 16 bits. Handed over under the Flash lock.
  void OnMouse(bool leftButtonDown, s32 y, s32 x);
  void OnMouseWheel(u32 position, u32 wheelWord);
  const FlashMouseQueue& GetMouseQueue() const { return m_mouse; }

  // Null for an invalid handle or a record that does not load.
  FlashMovie* LoadMovie(RsRef<DUIMovie> resource, s32 texturePriority, bool referenceTextures);
  // By resource name (see the header comment); null for the empty name.
  FlashMovie* LoadMovie(const char* resourceName, s32 texturePriority = 3, bool referenceTextures = true);
  // Null for a null movie or an invalid handle (the movie stays the
  // caller's); null when the kit cannot make it (the movie is destroyed).
  FlashMovie* AddMovie(FlashMovie* movie, RsRef<DUIMovie> resource, s32 scaleKind,
                       s32 depth = 32768, bool addFlag = false);
  // With the resource the movie was loaded from.
  FlashMovie* AddMovie(FlashMovie* movie, s32 scaleKind = 1, s32 depth = 32768, bool addFlag = false);
  // *slot null: nothing. While advancing: deferred (*slot kept).
  void RemoveMovie(FlashMovie** slot, bool destroyNow);
  void Advance(f32 dt, s32 layer, MovieVariableQueueTable* queues = nullptr);
  void AdvanceMovie(FlashMovie* movie, f32 dt);
  // Draws the active movies that were advanced at least once; true when
  // one was drawn. `context` may be null (headless: the kit's CPU
  // rasteriser).
  bool Render(RenderContext* context);
  bool PushFocus(FlashMovie* movie);
  bool RemoveFocus(FlashMovie* movie);

  // The listed movie loaded by that name, or null.
  FlashMovie* FindMovie(const Name& name) const;
  u32 GetMovieCount() const { return u32(m_movies.size()); }
  FlashMovie* GetMovie(u32 index) const { return index < m_movies.size() ? m_movies[index] : nullptr; }
  u32 GetPendingDestroyCount() const { return u32(m_pendingDestroy.size()); }
  u32 GetDeferredCount() const { return u32(m_deferredRemove.size() + m_deferredRemoveAndDestroy.size()); }
  const std::vector<FlashMovie*>& GetFocusStack() const { return m_focus; }
  // Read without the lock: an advance on any thread counts.
  bool IsAdvancing() const { return m_advancing.load(std::memory_order_acquire); }
  // Steps taken by a layer since the manager was made.
  u32 GetAdvanceCount(s32 layer) const { return layer >= 0 && layer < s32(kLayers) ? m_steps[layer] : 0; }
  f32 GetLayerTime(s32 layer) const { return layer >= 0 && layer < s32(kLayers) ? m_layerTime[layer] : 0.0f; }
  FlashMovie* GetCurrentMovie() const { return m_current; }
  FlashMovie* GetKeyIconMovie() const { return m_keyIconMovie; }
  // Makes the key-icon movie now, as the first LoadMovie would (once).
  void PrepareKeyIconMovie() { EnsureKeyIconMovie(true); }
  // One line per layer 0-3, "layer N: <short names>" (" none" for none).
  std::string DescribeLayers() const;

  // set by the script library's setBlurBackBuffer; blurAmount in [0, 2].
  bool blurRequested = false;
  f32 blurAmount = 0.0f;
  // While set, in-game GUI state requests wait (they are kept, not
  // applied).
  bool busy = false;

  lua_State* GetScriptState() const { return m_state; }
  void SetScriptState(lua_State* state);
  // The render target the movies draw into (scene target 4); its size is
  // the viewport's. Without one, SetTargetSize gives the size (headless).
  void SetRenderTarget(Texture* target) { m_renderTarget = target; }
  Texture* GetRenderTarget() const { return m_renderTarget; }
  void SetTargetSize(s32 width, s32 height);
  void GetTargetSize(s32* width, s32* height) const;
  void MarkSizeChanged() { m_sizeChanged = true; }
  bool IsSizeChanged() const { return m_sizeChanged; }

  FlashKitState& GetKit() { return *m_kit; }
  // The kit set-up with the font set of `textLanguage`; nothing when the
  // kit is set up already.
  void InitializeKit(u32 textLanguage);
  bool IsKitInitialised() const;

  // The pad the navigator reads when no player input exists (tests).
  void SetPadSource(const VirtualGamepad* pad) { m_padSource = pad; }

private:
  void DestroyPending();
  void DestroyMovie(FlashMovie* movie);
  void WorkOffDeferred();
  void PrepareMovie(FlashMovie& movie, const DUIMovie& resource, s32 texturePriority, bool referenceTextures);
  bool MakeKitMovie(FlashMovie& movie, const DUIMovie& resource, s32 scaleKind);
  void EnsureKeyIconMovie(bool referenceTextures);
  void SnapshotPad(s32 layer);
  void InsertSorted(FlashMovie* movie);

  std::unique_ptr<FlashKitState> m_kit;
  std::vector<FlashMovie*> m_movies;
  std::vector<FlashMovie*> m_pendingDestroy;
  std::vector<FlashMovie*> m_deferredRemove;
  std::vector<FlashMovie*> m_deferredRemoveAndDestroy;
  std::vector<FlashMovie*> m_focus;
  std::atomic<bool> m_advancing{false};
  FlashMovie* m_current = nullptr;
  lua_State* m_state = nullptr;
  f32 m_layerTime[kLayers] = {0.0f, 0.0f, 0.0f};
  u32 m_steps[kLayers] = {0, 0, 0};
  VirtualGamepad m_pads[kLayers];
  const VirtualGamepad* m_padSource = nullptr;
  FlashMouseQueue m_mouse;
  bool m_eventsDelivered = false;
  RsRef<DUIMovie> m_keyIconResource;
  FlashMovie* m_keyIconMovie = nullptr;
  bool m_keyIconMade = false;
  Texture* m_renderTarget = nullptr;
  s32 m_targetWidth = 0;
  s32 m_targetHeight = 0;
  bool m_sizeChanged = false;
};

// The manager's overlay step, installed into the render thread's frame
// overlay: advance layer 2 by 1/30 s with the frame's queued sets, then
// draw. Installed by Initialize, removed by Shutdown.
bool DrawFlashMoviesForFrame(RenderContext& context, MovieVariableQueueTable* queues);
