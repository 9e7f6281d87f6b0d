// PopupScreen: a full-screen picture or notice drawn straight into the
// frame being built (no movie) while the game waits for a button. The base
// lays out a dark box 0.75 of the display high and 4/3 as wide, centred,
// with an optional picture, a title and a word-wrapped message.
// SplashScreen: one texture scaled to fit the display (never enlarged),
// centred, optionally inside a margin of 40 pixels left and right and 20
// top and bottom.
//
// The application owns at most one popup (WispApp::ShowSplashScreen),
// pauses the game session while it is up, draws it once per rendered frame
// and destroys it when a button is pressed and released.
//
// Ownership: a SplashScreen holds one reference on its image from
// construction to destruction. Threads: main thread. Failures: a texture
// that does not resolve, or one of width or height 0, draws nothing;
// without the "DebugFont" no text is drawn.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/types.h"

class Texture;
struct lua_State;

// A rectangle in pixels of the display: left, top, right, bottom.
struct PopupRect {
  f32 x0 = 0.0f;
  f32 y0 = 0.0f;
  f32 x1 = 0.0f;
  f32 y1 = 0.0f;
};

class PopupScreen {
public:
  PopupScreen() = default;
  virtual ~PopupScreen() = default;
  PopupScreen(const PopupScreen&) = delete;
  PopupScreen& operator=(const PopupScreen&) = delete;

  virtual void Draw();

  // The base layout's box on a W x H display.
  static PopupRect BoxRect(f32 width, f32 height);

  RsRef<Texture> texture;
  LineCode titleLineCode;
  LineCode messageLineCode;
  // A button went down while the popup was up (set by the application).
  bool armed = false;

  // Counted with the game HUD's memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

class SplashScreen : public PopupScreen {
public:
  static constexpr f32 kMarginX = 40.0f;
  static constexpr f32 kMarginY = 20.0f;

  SplashScreen(bool withMargin, RsRef<Texture> image);
  ~SplashScreen() override;

  void Draw() override;

  // Where a tw x th texture lands on a W x H display; false (nothing to
  // draw) for a texture or display without area.
  static bool Place(f32 textureWidth, f32 textureHeight, f32 width, f32 height, bool withMargin, PopupRect* out);

  RsRef<Texture> GetImage() const { return m_image; }
  bool HasMargin() const { return m_withMargin; }

private:
  RsRef<Texture> m_image;
  bool m_withMargin;
};
