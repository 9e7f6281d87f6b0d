/*
 * Plays small scripted movies through the kit's CPU renderer and checks the resulting pixels,
 * glyph quads and counters. A fixture joins an in-memory file opener, a log, the renderer, the
 * font library and the font map to one loader; a movie's source becomes a file, then a definition,
 * then a view whose Display fills the renderer's pixel buffer. Whole scenes are compared with
 * stored reference pictures, while smaller rules are checked on single pixels. The text tests at
 * the end mostly call the layout function directly and look at the quads it returns. Tests that
 * use the Sans face have to register it before they create their movie.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/kit_internal.h"
#include "platform/uikit/uikit.h"
#include "tests/platform/uikit/uikit_test_support.h"

namespace {

using uikit_test::CaptureLog;
using uikit_test::MapOpener;

// Keeps its own shared handle on each service it gives the loader, so a test can add files, remap
// fonts or read pixels after the movie has been created.
struct RenderKit {
  std::shared_ptr<MapOpener> opener = std::make_shared<MapOpener>();
  std::shared_ptr<CaptureLog> log = std::make_shared<CaptureLog>();
  std::shared_ptr<uikit::CpuRenderer> renderer = uikit::MakeCpuRenderer();
  std::shared_ptr<uikit::FontLibrary> fonts = std::make_shared<uikit::FontLibrary>();
  std::shared_ptr<uikit::FontMap> fontMap = std::make_shared<uikit::FontMap>();
  // Members are initialised in the order they are declared, so this has to stay below the opener
  // it is built from.
  uikit::Loader loader{opener};
  RenderKit() {
    loader.SetLog(log);
    loader.SetRenderer(renderer);
    loader.SetFontLibrary(fonts);
    loader.SetFontMap(fontMap);
  }
  // Stores the source under one fixed path, so a second call replaces the first movie's bytes.
  // Either creation step may fail, and both failures come back as null for the caller to assert
  // on. The zero-length Advance is done here, so tests can call Display straight away.
  std::shared_ptr<uikit::MovieView> Play(const std::string& source) {
    opener->Add("UI/sample.gfx", source);
    auto def = loader.CreateMovie("UI/sample.gfx");
    if (def == nullptr) return nullptr;
    auto view = def->CreateInstance();
    if (view != nullptr) view->Advance(0);
    return view;
  }
  // Loads the face through a small font movie, then maps the alias "$Menu" to it, so fields can
  // name either. It has to return void because the ASSERT macros return from the enclosing
  // function; a failed one ends this helper, not the calling test.
  void AddSans() {
    opener->files["Fonts/Sans.ttf"] = uikit_test::LiberationFace("LiberationSans-Regular.ttf");
    ASSERT_FALSE(opener->files["Fonts/Sans.ttf"].empty()) << "fonts-liberation2 is not installed";
    opener->Add("UI/Fonts.gfx", "Stage{width = 1, height = 1}\nFont{name = 'Sans', file = 'Fonts/Sans.ttf'}\n");
    auto fontMovie = loader.CreateMovie("UI/Fonts.gfx");
    ASSERT_NE(fontMovie, nullptr);
    fonts->AddFontsFrom(*fontMovie, false);
    fontMap->MapFont("$Menu", "Sans");
  }
  // Packs the renderer's R, G, B, A bytes into 0xAARRGGBB, the order the tests write colours in:
  // bytes 20 30 40 FF read as 0xFF203040. Nothing checks the range, so x and y must lie inside the
  // current picture.
  uint32_t Pixel(int x, int y) const {
    const uint8_t* p = renderer->Pixels().data() + (static_cast<size_t>(y) * renderer->Width() + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};

// Makes the viewport cover the whole buffer. A test that wants the movie in only part of it
// changes the fields afterwards.
uikit::Viewport Buffer(int width, int height) {
  uikit::Viewport vp;
  vp.bufferWidth = vp.width = width;
  vp.bufferHeight = vp.height = height;
  return vp;
}

// The raw string leaves the backslashes alone, so the movie script decodes the decimal escapes
// itself: four RGBA pixels, white and black over black and white. The second shape has alpha 0x80
// and overlaps the first at x 40 to 70, y 30 to 50, which brings blending into the reference
// picture.
const char* kShapes = R"(
Stage{width = 160, height = 120, frameRate = 30, background = 0x203040}
Export{name = "Checker", image = {width = 2, height = 2,
  pixels = "\255\255\255\255\0\0\0\255\0\0\0\255\255\255\255\255"}}
Shape{x = 10, y = 10, width = 60, height = 40, color = 0xFFE0A020}
Shape{x = 40, y = 30, width = 60, height = 40, color = 0x8020C0FF}
Image{x = 110, y = 20, width = 40, height = 40, export = "Checker"}
Shape{x = 0, y = 100, width = 160, height = 20, color = 0xFFFFFFFF, first = 2}
Frame{}
Frame{}
)";

TEST(UiKitRender, ShapesAndImagesMatchTheirReferenceShownAllAndCentred) {
  RenderKit kit;
  auto view = kit.Play(kShapes);
  ASSERT_NE(view, nullptr);
  // The smaller of 320/160 = 2 and 200/120 = 5/3 wins, so the stage is 266.67 pixels wide and each
  // bar 26.67.
  view->SetViewport(Buffer(320, 200));  // show-all: scale 5/3, bars left and right
  kit.renderer->Clear(320, 200, 0xFF000000u);
  view->Display();
  uikit_test::ExpectMatchesReference(kit.renderer->Pixels(), 320, 200, "shapes");
  // The bottom bar belongs to frame 2 on.
  EXPECT_EQ(kit.Pixel(160, 195), 0xFF203040u);
  // One frame at 30 per second brings the bar in. The centre of pixel row 195 is at stage y 195.5
  // * 3/5 = 117.3, inside the bar's 100 to 120.
  view->Advance(1.0f / 30);
  view->Display();
  EXPECT_EQ(kit.Pixel(160, 195), 0xFFFFFFFFu);
}

TEST(UiKitRender, BackgroundAlphaAndColourFillOnlyTheMoviesRectangle) {
  RenderKit kit;
  auto view = kit.Play("Stage{width = 10, height = 10, background = 0x102030}");
  ASSERT_NE(view, nullptr);
  // The movie gets pixels 5 to 14 both ways in a 20 by 20 buffer, so (0, 0) must keep the clear
  // colour while (10, 10) takes the background.
  uikit::Viewport vp = Buffer(20, 20);
  vp.left = 5;
  vp.top = 5;
  vp.width = vp.height = 10;
  view->SetViewport(vp);
  kit.renderer->Clear(20, 20, 0xFF000000u);
  view->Display();
  EXPECT_EQ(kit.Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(kit.Pixel(10, 10), 0xFF102030u);
  // The buffer is not cleared between these displays. With alpha 0 the new red must leave the old
  // background showing; it appears only once alpha is 1 again.
  view->SetBackgroundColor(0xFF0000);
  view->SetBackgroundAlpha(0);
  view->Display();
  EXPECT_EQ(kit.Pixel(10, 10), 0xFF102030u);  // transparent: what was there stays
  view->SetBackgroundAlpha(1);
  view->Display();
  EXPECT_EQ(kit.Pixel(10, 10), 0xFFFF0000u);
}

TEST(UiKitRender, AScriptMovesANodeAndKeepsItWhereAnUnusablePlaceIsAsked) {
  RenderKit kit;
  auto view = kit.Play(R"(
Stage{width = 40, height = 40}
Shape{name = "mark", x = 0, y = 0, width = 4, height = 4, color = 0xFFFF0000}
function Move(x, y) setPosition("mark", x, y) end
Move(20, 10)  -- the chunk's own top level places it first
)");
  ASSERT_NE(view, nullptr);
  view->SetViewport(Buffer(40, 40));
  // The cases share one view, so their order matters: the first puts the mark at 20.25 to 24.25,
  // and the next four must leave it there. In the script 0/0 is not a number and 1/0 is infinity.
  // The last case shows that the node can still move after the refused places: 2.5 to 6.5 across
  // and 30 to 34 down cover pixel (3, 31).
  struct Case {
    const char* call;
    int expectX, expectY;  // a pixel inside the mark afterwards
  } cases[] = {
      {"Move(20.25, 10)", 21, 11},
      {"Move(0/0, 5)", 21, 11},
      {"Move(1/0, 5)", 21, 11},
      {"Move(5, 1e30)", 21, 11},
      {"setPosition('nothing', 1, 1)", 21, 11},
      {"Move(2.5, 30)", 3, 31},
  };
  for (const Case& c : cases) {
    // A refused position or an unknown node name is no script error, so Invoke still has to return
    // true.
    ASSERT_TRUE(view->Invoke(c.call)) << c.call;
    // Wiping the buffer keeps a mark left by the previous case from passing the check.
    kit.renderer->Clear(40, 40, 0xFF000000u);
    view->Display();
    EXPECT_EQ(kit.Pixel(c.expectX, c.expectY), 0xFFFF0000u) << c.call;
    EXPECT_EQ(kit.Pixel(1, 1), 0xFF000000u) << c.call;  // no longer drawn where it was declared
  }
}

TEST(UiKitRender, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  // The last is a picture of a stage shown all at 4/3 (thirds of pixels).
  const float kCorners[][4] = {{0, 0, 8, 8},
                               {0.5f, 0.5f, 7.5f, 7.5f},
                               {1.25f, 0.75f, 6.6f, 7.1f},
                               {160.0f, 26.666668f, 213.33333f, 80.0f}};
  for (const auto& c : kCorners) {
    auto r = uikit::MakeCpuRenderer();
    r->Clear(240, 100, 0xFF000000u);
    // Half-transparent white over black shows how often a pixel was drawn: 0 for never, 128 for
    // once, and about 192 where both triangles covered it.
    const uint32_t half = 0x80FFFFFFu;
    // Two triangles that share the diagonal from the left top corner to the right bottom one,
    // where a loose edge rule would leave gaps or draw twice.
    const uikit::Vertex q[6] = {{c[0], c[1], 0, 0, half}, {c[2], c[1], 0, 0, half}, {c[2], c[3], 0, 0, half},
                                {c[0], c[1], 0, 0, half}, {c[2], c[3], 0, 0, half}, {c[0], c[3], 0, 0, half}};
    r->DrawTriangles(nullptr, q, 6, uikit::BlendMode::kAlpha, nullptr);
    // Exactly the pixels whose centres lie in the rectangle (its left and
    // top edges in, its right and bottom out) are drawn, once.
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 240; ++x) {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        // For the edges 0.5 and 7.5 the centre 0.5 is in and 7.5 is out, so pixels 0 to 6 are
        // drawn.
        const bool inside = px >= c[0] && px < c[2] && py >= c[1] && py < c[3];
        const int v = r->Pixels()[(size_t(y) * 240 + size_t(x)) * 4];
        ASSERT_EQ(v, inside ? 128 : 0) << "pixel " << x << "," << y << " of " << c[0] << "," << c[1];
      }
    }
  }
}

TEST(UiKitRender, ScissorKeepsDrawingInsideItsRectangle) {
  auto r = uikit::MakeCpuRenderer();
  r->Clear(10, 10, 0xFF000000u);
  const uikit::Vertex q[6] = {{0, 0, 0, 0, 0xFFFFFFFFu},  {10, 0, 0, 0, 0xFFFFFFFFu}, {10, 10, 0, 0, 0xFFFFFFFFu},
                              {0, 0, 0, 0, 0xFFFFFFFFu},  {10, 10, 0, 0, 0xFFFFFFFFu}, {0, 10, 0, 0, 0xFFFFFFFFu}};
  // Right and bottom are exclusive: columns 2 to 4 and rows 3 to 6 give the 3 * 4 = 12 lit pixels
  // counted below.
  const uikit::ScissorRect clip{2, 3, 5, 7};
  r->DrawTriangles(nullptr, q, 6, uikit::BlendMode::kNone, &clip);
  int lit = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool on = r->Pixels()[(y * 10 + x) * 4] == 255;
      lit += on;
      EXPECT_EQ(on, x >= 2 && x < 5 && y >= 3 && y < 7) << x << "," << y;
    }
  }
  EXPECT_EQ(lit, 12);
}

TEST(UiKitRender, AReplacedExportPictureShowsAtTheNextDisplayAndGoesWhenReleased) {
  RenderKit kit;
  auto view = kit.Play(R"(
Stage{width = 4, height = 4, background = 0x000000}
Export{name = "LoadingTexture", image = {width = 1, height = 1, pixels = "\255\0\0\255"}}
Image{x = 0, y = 0, width = 4, height = 4, export = "LoadingTexture"}
)");
  ASSERT_NE(view, nullptr);
  // No viewport has been set, so the pixels are read at the stage's own size.
  view->Display();
  EXPECT_EQ(kit.Pixel(1, 1), 0xFFFF0000u);
  std::vector<uint8_t> engine = {0, 0, 255, 255};  // the engine's blue picture
  // Points into the movie's definition, so a texture set here replaces the picture for the image
  // placed by the script without touching the view.
  uikit::ImageInfo* info = view->Definition().GetExport("LoadingTexture")->image.get();
  info->texture = kit.renderer->WrapTexture(engine.data(), 1, 1);
  view->Display();
  EXPECT_EQ(kit.Pixel(1, 1), 0xFF0000FFu);
  // The export still refers to the released texture. The image then draws nothing and the black
  // background shows, not the red picture it was declared with.
  kit.renderer->ReleaseTexture(*info->texture);
  view->Display();
  EXPECT_EQ(kit.Pixel(1, 1), 0xFF000000u);
}

TEST(UiKitRender, TextKeepsItsLayoutOnlyWhileItsPicturesAndFontsAreUnchanged) {
  RenderKit kit;
  kit.AddSans();
  auto view = kit.Play(R"(
Stage{width = 40, height = 20, background = 0x000000}
Export{name = "icon", image = {width = 1, height = 1, pixels = "\255\0\0\255"}}
Text{x = 0, y = 0, width = 40, height = 20, font = "$Menu", size = 12, html = true,
     text = "<img src='icon' width='10' height='10'>"}
)");
  ASSERT_NE(view, nullptr);
  view->Display();
  EXPECT_EQ(kit.Pixel(5, 5), 0xFFFF0000u);
  std::vector<uint8_t> engine = {0, 0, 255, 255};
  // The field's text and style stay the same and only the picture behind the tag changes, so a
  // layout kept from the first display would still show red.
  view->Definition().GetExport("icon")->image->texture = kit.renderer->WrapTexture(engine.data(), 1, 1);
  view->Display();
  EXPECT_EQ(kit.Pixel(5, 5), 0xFF0000FFu);
  // Remapping the alias to a face that is no font drops the text.
  kit.fonts->AddFont("Broken", std::vector<uint8_t>(64, 1));
  kit.fontMap->MapFont("$Menu", "Broken");
  view->Display();
  EXPECT_EQ(kit.Pixel(5, 5), 0xFF0000FFu);  // pictures need no face
}

// Four fields cover a translated key, word wrap, HTML with an inline picture, and a field bound to
// the script variable "status". The translator test counts calls per field, and the atlas test
// relies on there being no letter "z" here, so new text can break either.
const char* kText = R"(
Stage{width = 240, height = 160, background = 0x101418}
Text{x = 8, y = 6, width = 224, height = 24, font = "$Menu", size = 18, color = 0xFFFFFFFF, text = "$TITLE"}
Text{x = 8, y = 34, width = 110, height = 60, font = "$Menu", size = 12, color = 0xFFD0D0D0, wordWrap = true,
     text = "A lantern swings over the vale while the river keeps its count."}
Text{x = 124, y = 34, width = 108, height = 60, font = "Sans", size = 12, color = 0xFFFFFFFF, html = true,
     wordWrap = true, text = "<b>Bold</b> &amp; <i>slanted</i><br><font color='#ff8000' size='16'>Ember</font> <img src='imgKEY_A' width='12' height='12'> A"}
Text{x = 8, y = 100, width = 224, height = 24, font = "$Menu", size = 14, color = 0xFF80FF80, align = "center", var = "status"}
Export{name = "imgKEY_A", image = {width = 1, height = 1, pixels = "\0\255\255\255"}}
status = "Ready"
)";

// Knows a single key. For other text it returns false and leaves the destination unwritten, but
// the call is still counted.
struct CountingTranslator : uikit::Translator {
  int calls = 0;
  bool Translate(std::u16string* destination, std::u16string_view key) override {
    ++calls;
    if (key != u"$TITLE") return false;
    *destination = u"Lanternvale \u00e9";
    return true;
  }
};

TEST(UiKitRender, TextFieldsMatchTheirReference) {
  RenderKit kit;
  kit.AddSans();
  auto translator = std::make_shared<CountingTranslator>();
  kit.loader.SetTranslator(translator);
  auto view = kit.Play(kText);
  ASSERT_NE(view, nullptr);
  view->Display();
  uikit_test::ExpectMatchesReference(kit.renderer->Pixels(), 240, 160, "text");
  // Every shown text went through the translator, at every display.
  EXPECT_EQ(translator->calls, 4);
  // Four more calls, one for each field: unchanged text is still offered to the translator again.
  view->Display();
  EXPECT_EQ(translator->calls, 8);
}

TEST(UiKitRender, AWarmAtlasRasterisesNothingAndVariableTextRedraws) {
  RenderKit kit;
  kit.AddSans();
  auto view = kit.Play(kText);
  ASSERT_NE(view, nullptr);
  view->Display();
  // The first display fills the atlas, so this count is the base line for the later ones.
  const uint64_t cold = uikit::RasterisedGlyphs(*kit.fonts);
  EXPECT_GT(cold, 20u);
  const std::vector<uint8_t> before = kit.renderer->Pixels();
  view->Display();
  EXPECT_EQ(uikit::RasterisedGlyphs(*kit.fonts), cold);
  EXPECT_EQ(kit.renderer->Pixels(), before);
  // Differs from "Ready" in the last letter alone; the other four glyphs are already in the atlas
  // at this field's font and size.
  EXPECT_TRUE(view->SetVariable("status", uikit::Value::WideText(u"Readz")));
  view->Display();
  EXPECT_NE(kit.renderer->Pixels(), before);
  EXPECT_EQ(uikit::RasterisedGlyphs(*kit.fonts), cold + 1);  // only the new "z"
}

TEST(UiKitText, WordWrapKeepsLinesInsideTheFieldAndBreaksAtSpaces) {
  RenderKit kit;
  kit.AddSans();
  uikit::TextFieldStyle style;
  style.font = "Sans";
  style.size = 14;
  style.width = 80;
  std::vector<uikit::GlyphQuad> quads;
  // Without wrapping the text stays on one line even though the field is 80 wide, so the returned
  // height serves as the line height below.
  const float oneLine = uikit::LayoutText(kit.fonts.get(), kit.fontMap.get(), kit.renderer.get(), nullptr,
                                          "over the quiet vale", style, &quads);
  for (const auto& q : quads) EXPECT_LT(q.y1, oneLine + 1);
  quads.clear();
  style.wordWrap = true;
  const float wrapped = uikit::LayoutText(kit.fonts.get(), kit.fontMap.get(), kit.renderer.get(), nullptr,
                                          "over the quiet vale", style, &quads);
  // Asks for at least two lines, with one unit of slack for rounding.
  EXPECT_GE(wrapped, 2 * oneLine - 1);
  // If no glyph lands below the first line, this stays huge and the left-edge check fails.
  float firstLeft = 1e9f;
  for (const auto& q : quads) {
    EXPECT_LE(q.x1, style.width + 1);
    if (q.y0 > oneLine) firstLeft = std::min(firstLeft, q.x0);
  }
  EXPECT_LT(firstLeft, 3);  // the next line starts at the left edge, no leading space
  // One word longer than the field breaks where it must.
  quads.clear();
  // Word wrap is still on, and with no space to break at, the word itself has to be split to get
  // past one line.
  const float longWord = uikit::LayoutText(kit.fonts.get(), kit.fontMap.get(), kit.renderer.get(), nullptr,
                                           "Lanternvalelanternvale", style, &quads);
  EXPECT_GT(longWord, oneLine + 1);
}

TEST(UiKitText, HtmlEntitiesAndTagsGiveTheSameGlyphsAsPlainText) {
  RenderKit kit;
  kit.AddSans();
  uikit::TextFieldStyle style;
  style.font = "Sans";
  style.size = 14;
  // Returns the number of quads, so the cases compare how many glyphs come out, whatever their
  // size or colour. The style is shared by reference, hence the html flag is set at each call.
  auto layout = [&](const char* text, bool html) {
    std::vector<uikit::GlyphQuad> quads;
    style.html = html;
    uikit::LayoutText(kit.fonts.get(), kit.fontMap.get(), kit.renderer.get(), nullptr, text, style, &quads);
    return quads.size();
  };
  // Character references work in decimal (65 is "A") and in hex (0x42 is "B"). An unknown entity
  // stays as written, whereas an unknown tag vanishes and its content remains. Unusable font
  // attributes must not cost a glyph.
  const struct {
    const char* html;
    const char* plain;
  } cases[] = {
      {"a &lt;b&gt; &amp; &quot;c&quot;", "a <b> & \"c\""},
      {"&#65;&#x42;", "AB"},
      {"x &bogus; y", "x &bogus; y"},
      {"<unknown>ab</unknown>", "ab"},
      {"ab<br>cd", "ab\ncd"},
      {"a<font size='300' color='zz'>b</font>", "ab"},
      {"ab<b", "ab"},  // an unclosed tag ends the text
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.html, true), layout(c.plain, false)) << c.html;
}

TEST(UiKitText, FontsThatAreNotFontsDrawNothing) {
  RenderKit kit;
  // 300 equal bytes are accepted under a name but hold no usable face, so layout has to cope with
  // it when the font is looked up.
  kit.fonts->AddFont("Broken", std::vector<uint8_t>(300, 0x41));
  uikit::TextFieldStyle style;
  style.font = "Broken";
  std::vector<uikit::GlyphQuad> quads;
  uikit::LayoutText(kit.fonts.get(), nullptr, kit.renderer.get(), nullptr, "text", style, &quads);
  EXPECT_TRUE(quads.empty());
  // A missing font library is allowed too, and gives no quads.
  uikit::LayoutText(nullptr, nullptr, kit.renderer.get(), nullptr, "text", style, &quads);
  EXPECT_TRUE(quads.empty());
}

TEST(UiKitText, TheFontMapsAliasesAndALaterMappingReplaces) {
  uikit::FontMap map;
  map.MapFont("$Menu", "A");
  map.MapFont("$Fancy", "B", uikit::FontStyle::kBold, 1.5f);
  // Mapping "$Menu" again overwrites its entry, so three calls leave two entries.
  map.MapFont("$Menu", "C");
  ASSERT_NE(map.Find("$Menu"), nullptr);
  EXPECT_EQ(map.Find("$Menu")->face, "C");
  EXPECT_EQ(map.Find("$Fancy")->style, uikit::FontStyle::kBold);
  EXPECT_EQ(map.Entries().size(), 2u);
  EXPECT_EQ(map.Find("$None"), nullptr);
}

}  // namespace
