// PopupScreen: a screen shown over the game that takes all input until a
// button dismisses it (the application owns at most one, see WispApp);
// SplashScreen: a popup showing one texture. A press of a dismissing
// button arms the popup; the release that follows dismisses it.
//
// There is no UI kit yet: Draw counts the frames the screen was drawn.
//
// Threads: main thread.
#pragma once

#include "core/types.h"

class PopupScreen {
public:
  virtual ~PopupScreen() = default;
  virtual void Draw() { ++m_draws; }
  u32 GetDrawCount() const { return m_draws; }

  bool armed = false;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  u32 m_draws = 0;
};

class SplashScreen : public PopupScreen {
public:
  SplashScreen(bool flag, s32 texture) : m_flag(flag), m_texture(texture) {}
  bool GetFlag() const { return m_flag; }
  s32 GetTexture() const { return m_texture; }

  // Splash screens are allocated under the debug UI's tag.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  bool m_flag;
  s32 m_texture;
};
