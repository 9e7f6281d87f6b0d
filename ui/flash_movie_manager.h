// FlashMovieManager: the user interface's movie layer.
//
// It holds the movies that were added to it, by layer, and what the input
// devices hand it: a queue of mouse events (left-button changes, moves and
// wheel notches) kept for the movies that take input. At most 64 events
// wait; further ones are dropped.
//
// Movies: LoadMovie makes one from its resource name; AddMovie puts it on
// the manager's list (the manager owns it from then on); AdvanceMovie steps
// one movie, Advance every movie of a layer. While movies are advanced the
// advancing flag is set, and a RemoveMovie asked for then (by a movie's own
// callback) waits until the advance is over. FindMovie gives the handle of
// an added movie by name.
//
// The manager also keeps the UI kit's state (ui/flash/flash_kit.h): the
// kit set-up runs once, by InitializeKit, and the kit is torn down with the
// manager. Starting the layer asks for "UI/FlashConfig" at priority 100 and
// holds the default font movie's Blob until the set-up.
//
// The Flash UI layer starts with the main script state (StartFlashUi) and
// is shut down with ShutdownFlashUi; the application hands it one of the
// scene's render targets to draw into and tells it when the screen size
// changed.
//
// Lifetime: one global manager, made during the application's start-up and
// deleted at its shutdown; FlashMovieManager::Get() is null outside that
// span (the input devices then hand it nothing).
// Threads: main thread.
// Failures: a full queue drops the event silently.
#pragma once

#include <memory>
#include <vector>

#include "core/text/name.h"
#include "core/types.h"
#include "ui/flash/flash_movie_input.h"

class FlashMovie;
struct FlashKitState;
struct lua_State;

class FlashMovieManager {
public:
  FlashMovieManager();
  ~FlashMovieManager();
  FlashMovieManager(const FlashMovieManager&) = delete;
  FlashMovieManager& operator=(const FlashMovieManager&) = delete;

  static FlashMovieManager* Get();

  // The window's mouse messages (FlashMouseQueue): x and y in client
  // pixels; the wheel's position packs x low and y high, its word holds
  // the signed delta in the high 16 bits.
  void OnMouse(bool leftButtonDown, s32 y, s32 x) { m_mouse.OnMouse(leftButtonDown, y, x); }
  void OnMouseWheel(u32 position, u32 wheelWord) { m_mouse.OnMouseWheel(position, wheelWord); }
  const FlashMouseQueue& GetMouseQueue() const { return m_mouse; }

  // Steps the movies of a layer; the queued mouse events wait for a movie
  // that takes input.
  void Advance(f32 dt, s32 layer);

  // A new movie from its resource (the kit's load options 3 and 1 are the
  // only ones the game uses); null for the empty name. The caller owns it
  // until AddMovie.
  FlashMovie* LoadMovie(const char* movieResource, s32 loadFlags = 3, s32 scaleMode = 1);
  // Takes the movie over onto its list at `layer`; flags as the kit's
  // (0x8000 for the game's). A movie already on the list stays once.
  void AddMovie(FlashMovie* movie, u32 flags = 0x8000, s32 layer = 0);
  // Steps one movie under the Flash lock.
  void AdvanceMovie(FlashMovie* movie, f32 seconds);
  // Takes the movie off the list (and deletes it when `destroy`); while
  // advancing, only once the advance is over.
  void RemoveMovie(FlashMovie* movie, bool destroy);
  // The added movie of that name, or null.
  FlashMovie* FindMovie(const Name& name) const;
  u32 GetMovieCount() const { return u32(m_movies.size()); }
  bool IsAdvancing() const { return m_advancing; }
  u32 GetAdvanceCount(s32 layer) const { return layer == 0 || layer == 1 ? m_advances[layer] : 0; }

  // While set, in-game GUI state requests wait (they are kept, not
  // applied).
  bool busy = false;

  lua_State* GetScriptState() const { return m_state; }
  void SetScriptState(lua_State* state) { m_state = state; }
  void SetRenderTarget(void* target) { m_renderTarget = target; }
  void* GetRenderTarget() const { return m_renderTarget; }
  void MarkSizeChanged() { m_sizeChanged = true; }
  bool IsSizeChanged() const { return m_sizeChanged; }

  // The UI kit's state record.
  FlashKitState& GetKit() { return *m_kit; }
  // The kit set-up with the font set of `textLanguage`; nothing when the
  // kit is set up already.
  void InitializeKit(u32 textLanguage);
  bool IsKitInitialised() const;

private:
  void RemoveNow(FlashMovie* movie, bool destroy);
  void FlushRemovals();

  struct PendingRemoval {
    FlashMovie* movie;
    bool destroy;
  };
  std::vector<FlashMovie*> m_movies;
  std::vector<PendingRemoval> m_removals;
  bool m_advancing = false;

  FlashMouseQueue m_mouse;
  u32 m_advances[2] = {0, 0};
  lua_State* m_state = nullptr;
  std::unique_ptr<FlashKitState> m_kit;
  void* m_renderTarget = nullptr;
  bool m_sizeChanged = false;
};

// Starts the Flash UI layer on the main script state: makes the global
// manager (false when one exists already).
bool StartFlashUi(lua_State* state);
// Deletes the global manager; nothing without one.
void ShutdownFlashUi();
