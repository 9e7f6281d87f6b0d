// FrontEnd: the game's menus, made on the main script state at start-up
// and deleted at shutdown. There is no UI kit yet: the object keeps what
// was asked of it (its movie loaded, hidden, the frames it stepped) so
// that the application's start-up and game start can be followed.
//
// Threads: main thread.
#pragma once

#include "core/types.h"

struct lua_State;

class FrontEnd {
public:
  static constexpr const char* kMovie = "UI/Flash/FrontEnd/FrontEnd";

  explicit FrontEnd(lua_State* state) : m_state(state) {}

  lua_State* GetScriptState() const { return m_state; }
  // Loads kMovie.
  void LoadMovie() { m_movieLoaded = true; }
  bool IsMovieLoaded() const { return m_movieLoaded; }
  void Hide() { m_hidden = true; }
  bool IsHidden() const { return m_hidden; }
  // The per-frame step.
  void Step(f32) { ++m_steps; }
  u32 GetStepCount() const { return m_steps; }

  // The menus open straight on their main page.
  bool skipToMenu = false;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  lua_State* m_state;
  bool m_movieLoaded = false;
  bool m_hidden = false;
  u32 m_steps = 0;
};
