// FontManager and Font: the device's screen fonts for debug and start-up
// text, and the one sprite batch they draw with.
//
// Every font is the face "arial" at one pixel height, named "DebugFont".
// CreateDebugFont scales a size given for a 720-line display to the back
// buffer's height. Text items are drawn under the process-wide text lock
// (TextLock), which the overlays and the application also take while they
// fill or read text lists. Fonts and the sprite hear of device resets
// through OnLostDevice / OnResetDevice.
//
// Ownership: the graphics manager owns the font manager (none with the
// bare-device flag); fonts are destroyed by whoever created them through
// DestroyFont, and the manager's destructor leaves them alone.
// Threads: creation, destruction and drawing on the thread holding the
// device; MeasureTextHeight from any thread.
// Failures: a font the device refuses is not listed and CreateFont gives
// null.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "platform/gfx/gfx.h"
#include "platform/sync.h"

class Font {
public:
  static Font* Create(gfx::Device* device, s32 height);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  Name name;
  u32 flags = 0;  // bit 0: the device font was created
  s32 height = 0;
  f32 lineHeight = 0.0f;  // the height as a float, for text layout
  gfx::Font9* font = nullptr;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  Font() = default;
};

// Item flags of a text item.
enum : u32 {
  kTEXTITEM_CenterX = 0x1,
  kTEXTITEM_CenterY = 0x2,
  kTEXTITEM_Right = 0x8,
  kTEXTITEM_Bottom = 0x20,
  kTEXTITEM_WordBreak = 0x40,
};

struct TextItem {
  const char* text;
  const Font* font;
  gfx::Rect rect;
  u32 flags;
  Color color;
};

// The draw format of the item flags, always with no clipping.
u32 TextFormatFromItemFlags(u32 flags);
// Draws the item with its font through the manager's sprite, under the
// text lock.
void DrawTextItem(const TextItem& item);
plat::CriticalSection& TextLock();

class FontManager {
public:
  explicit FontManager(gfx::Device* device);
  ~FontManager();
  FontManager(const FontManager&) = delete;
  FontManager& operator=(const FontManager&) = delete;

  Font* CreateFont(s32 height);
  // Removes the font (the last one takes its place), deletes it and
  // clears the pointer; a null pointer does nothing.
  void DestroyFont(Font** font);
  Font* FindFont(const Name& name);
  void OnLostDevice();
  void OnResetDevice();
  u32 Count() const { return m_fonts.Count(); }
  gfx::Sprite* GetSprite() const { return m_sprite; }
  // The height of the rectangle the text needs (one line height per line),
  // or a negative value when it cannot be measured.
  f32 MeasureTextHeight(const Font* font, const char* text);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  gfx::Device* m_device;
  gfx::Sprite* m_sprite = nullptr;
  Array<Font*> m_fonts{kMEMTAG_Container};
};

// A font of size x back-buffer height / 720 pixels (truncated); null
// without a graphics manager or font manager.
Font* CreateDebugFont(f32 size);
