/*
 * Checks how fonts are sized, listed and released, and how text items become draw calls, by
 * reading the recording null device. Fonts belong to the font manager inside the graphics manager,
 * so a fixture test fills in config, calls Make and only then asks for a font. DestroyFont takes
 * the address of the caller's pointer and clears it.
 */
#include "render/device/font_manager.h"

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

using FontManagerTest = DeviceTest;

// The size asked for scales with the height over 720, and the fraction is dropped: 18 * 1080 / 720
// is 27, and 18 * 1050 / 720 is 26.25, which gives 26.
TEST_F(FontManagerTest, DebugFontSizeIsGivenForSevenHundredTwentyLines) {
  config.modes = {{1280, 720, 60, 22}, {1920, 1080, 60, 22}, {1680, 1050, 60, 22}};
  struct Case {
    s32 width, height, fontHeight;
  } cases[] = {{1280, 720, 18}, {1920, 1080, 27}, {1680, 1050, 26}};
  for (const Case& c : cases) {
    ASSERT_NE(Make(c.width, c.height), nullptr);
    Font* font = CreateDebugFont(18.0f);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->height, c.fontHeight);
    EXPECT_EQ(font->name, Name::Intern("DebugFont"));
    EXPECT_EQ(GraphicsManager::Get()->GetFontManager()->FindFont(Name::Intern("DebugFont")), font);
    GraphicsManager::Get()->GetFontManager()->DestroyFont(&font);
    EXPECT_EQ(font, nullptr);
  }
}

TEST_F(FontManagerTest, FailedFontIsNotListed) {
  config.fontsFail = true;
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(graphics->GetFontManager()->CreateFont(16), nullptr);
  EXPECT_EQ(graphics->GetFontManager()->Count(), 0u);
  Font* none = nullptr;
  // Both a pointer to a null font and a null pointer are accepted and leave the count alone.
  graphics->GetFontManager()->DestroyFont(&none);
  graphics->GetFontManager()->DestroyFont(nullptr);
  EXPECT_EQ(graphics->GetFontManager()->Count(), 0u);
}

// A bare device has no font manager, and after the destroy there is no graphics manager either;
// both cases answer null.
TEST_F(FontManagerTest, NoFontsOnABareDevice) {
  ASSERT_NE(Make(1280, 720, kDISPLAY_BareDevice), nullptr);
  EXPECT_EQ(CreateDebugFont(18.0f), nullptr);
  DestroyGraphicsManager();
  EXPECT_EQ(CreateDebugFont(18.0f), nullptr);
}

// Every format carries 0x100, and each known item bit adds its own. 0x6B is 0x1, 0x2, 0x8, 0x20
// and 0x40 together, so it gives 0x11F; 0x4 adds nothing.
TEST(TextFormat, ItemFlagsMapOntoDrawFormatsWithNoClip) {
  struct Case {
    u32 item, format;
  } cases[] = {{0x0, 0x100},  {0x1, 0x101},  {0x2, 0x104},  {0x8, 0x102},
               {0x20, 0x108}, {0x40, 0x110}, {0x6B, 0x11F}, {0x4, 0x100}};
  for (const Case& c : cases) EXPECT_EQ(TextFormatFromItemFlags(c.item), c.format) << c.item;
}

TEST_F(FontManagerTest, TextItemsDrawThroughTheDeviceFontInArgb) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  Font* font = graphics->GetFontManager()->CreateFont(18);
  ASSERT_NE(font, nullptr);
  // Drops the calls made while creating the font, so the draw is the only entry.
  Device().ClearLog();
  // Only the left and top of the rectangle, 10 and 20, show in the log. The colour goes in as red,
  // green, blue, alpha and comes out with alpha on top: opaque red is 0xffff0000.
  DrawTextItem({"hello", font, {10, 20, 300, 40}, 0x8, {1.0f, 0.0f, 0.0f, 1.0f}});
  ASSERT_EQ(Device().Log().size(), 1u);
  EXPECT_EQ(Device().Log()[0], "DrawText 18 \"hello\" 10 20 0x102 0xffff0000");
  graphics->GetFontManager()->DestroyFont(&font);
}

}  // namespace
