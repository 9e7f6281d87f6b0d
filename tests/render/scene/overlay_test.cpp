// The overlay lists and their drawing on the recording null device: texts
// (null, invalid UTF-8, anchored), sprites and rotated screen items, layer
// by layer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "render/device/font_manager.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/text_draw_list.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/device/device_fixture.h"

namespace {

constexpr f32 kOverlayWhite[4] = {1, 1, 1, 1};

// Both ways of adding text must ignore a null string instead of storing an empty entry.
TEST(OverlayLists, ANullTextAddsNothing) {
  TextDrawList list;
  list.Add(nullptr, nullptr, kOverlayWhite, 1, 2, 0);
  list.AddAnchored(nullptr, nullptr, vec3(0, 0, 0), kOverlayWhite);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(OverlayLists, InvalidUtf8BytesBecomeQuestionMarks) {
  struct Case {
    const char* text;
    const char* stored;
  };
  // Each offending byte turns into its own question mark, so a cut-off two-byte sequence gives
  // two. C0 AF is an overlong form and ED A0 80 encodes a surrogate; both are invalid although
  // their bit patterns look regular. The literal "a\xFF" "b" is split because b would otherwise be
  // read as another hex digit.
  const Case cases[] = {{"plain", "plain"},
                        {"caf\xC3\xA9", "caf\xC3\xA9"},
                        {"a\xFF" "b", "a?b"},
                        {"\xC3", "?"},
                        {"\xE2\x82", "??"},
                        {"\xC0\xAF", "??"},
                        {"\xED\xA0\x80", "???"}};
  for (const Case& c : cases) EXPECT_EQ(SanitizeUtf8(c.text), c.stored) << c.text;
}

// AddAnchored takes neither a layer nor flags, so the entry must get fixed values. The world
// position is kept as given and turned into pixels later.
TEST(OverlayLists, AnchoredTextsGoToLayerOneWithoutFlags) {
  TextDrawList list;
  list.AddAnchored("here", nullptr, vec3(1, 2, 3), kOverlayWhite);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Get(0).layer, 1u);
  EXPECT_EQ(list.Get(0).flags, 0u);
  EXPECT_TRUE(list.Get(0).anchored);
  EXPECT_EQ(list.Get(0).worldPosition.z, 3.0f);
}

TEST(OverlayLists, AnAnchoredTextAtTheViewCentreLandsMidScreen) {
  s32 x = 0, y = 0;
  // With the identity matrix x maps as (x + 1) / 2 * 1280 and y as (1 - y) / 2 * 720. The origin
  // gives 640 and 360, while (1, 1) gives the right edge and, since y is flipped, the top.
  ProjectAnchoredText(mat4::Identity(), vec3(0, 0, 0), 1280.0f, 720.0f, &x, &y);
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 360);
  ProjectAnchoredText(mat4::Identity(), vec3(1, 1, 0), 1280.0f, 720.0f, &x, &y);
  EXPECT_EQ(x, 1280);
  EXPECT_EQ(y, 0);
}

TEST(OverlayLists, AnchoredTextsNearTheEyePlaneStayWithinThePixelRange) {
  // Every point lands on w = 0, where 1/w is taken as 1e9.
  mat4 flat = mat4::Identity();
  // Clearing this element makes w come out as 0 for any finite position under the otherwise
  // identity matrix.
  flat.m[3][3] = 0.0f;
  struct Case {
    vec3 position;
    s32 x, y;
  };
  // A coordinate of 1 scaled by 1e9 gives about 6.4e11 pixels, more than an s32 can hold, so
  // results are limited to plus or minus 1e9. Zero stays at the centre. A NaN in x also spoils y,
  // because NaN * 0 is NaN, and both end at the lower limit.
  const Case cases[] = {{vec3(1, 1, 0), 1000000000, -1000000000},
                        {vec3(-1, -1, 0), -1000000000, 1000000000},
                        {vec3(0, 0, 0), 640, 360},
                        {vec3(std::nanf(""), 0, 0), -1000000000, -1000000000}};
  for (const Case& c : cases) {
    s32 x = 0, y = 0;
    ProjectAnchoredText(flat, c.position, 1280.0f, 720.0f, &x, &y);
    EXPECT_EQ(x, c.x) << c.position.x << "," << c.position.y;
    EXPECT_EQ(y, c.y) << c.position.x << "," << c.position.y;
  }
}

TEST(OverlayLists, SpritesAndScreenItemsHoldTheirTextureUntilTheirListLetsGo) {
  RegisterTextureType();
  auto table = std::make_unique<Rs_InstanceMgr>();
  Texture* image = new Texture();
  const u32 row = table->AddExternalInstance(RsTypeOf<Texture>::Descriptor(), image);
  const s32 handle = RsRef<Texture>::FromRow(row).Handle();
  // The checks below measure the count relative to this value, so they do not depend on what the
  // table itself holds.
  const u32 before = table->GetRefCount(row);
  {
    TextDrawList channel;
    ScreenRectItem item;
    const f32 rect[4] = {0, 0, 8, 8};
    const f32 tex[4] = {0, 0, 1, 1};
    item.Init(kOverlayWhite, tex, rect, handle);
    channel.AddSprite(item, 0);
    channel.AddScreenItem(item, 1);
    // One hold for the sprite and one for the screen item. The local item they were copied from
    // adds none.
    EXPECT_EQ(table->GetRefCount(row), before + 2);
    {
      // What a frame takes from a channel outlives the channel's own list.
      TextDrawList frameCopy;
      frameCopy.Append(channel);
      channel.Clear();
      // Append took two holds of its own and Clear gave back the channel's two.
      EXPECT_EQ(table->GetRefCount(row), before + 2);
      const TextDrawList another = frameCopy;
      EXPECT_EQ(table->GetRefCount(row), before + 4);
      channel = another;
      // The copy made two more holds, and the assignment another two. The channel was empty by
      // then, so it had nothing to give back.
      EXPECT_EQ(table->GetRefCount(row), before + 6);
    }
    // frameCopy and another are gone with their four holds, leaving those of the channel.
    EXPECT_EQ(table->GetRefCount(row), before + 2);
  }
  EXPECT_EQ(table->GetRefCount(row), before);
  // The table goes before the image, because its row still refers to the texture that the test
  // deletes.
  table.reset();
  delete image;
}

TEST(OverlayLists, AppendCopiesEveryLayer) {
  TextDrawList a, b;
  ScreenRectItem item;
  // The three entries are spread over layers 2 and 0, so an Append that copied one layer only
  // would be noticed. Clearing the source afterwards shows that the target has its own entries.
  b.Add("t", nullptr, kOverlayWhite, 0, 0, 0, 2);
  b.AddSprite(item, 2);
  b.AddScreenItem(item, 0);
  a.Append(b);
  b.Clear();
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(a.Sprites(2).size(), 1u);
  EXPECT_EQ(a.ScreenItems(0).size(), 1u);
  EXPECT_EQ(b.Count(), 0u);
}

class OverlayDrawTest : public DeviceTest {};

TEST_F(OverlayDrawTest, LayersDrawItemsSpritesThenTextsAndCentreAnchoredTexts) {
  ASSERT_NE(Make(1280, 720), nullptr);
  RegisterTextureType();
  auto table = std::make_unique<Rs_InstanceMgr>();
  Texture* image = new Texture();
  image->width = 4;
  image->height = 4;
  const s32 handle = RsRef<Texture>::FromRow(table->AddExternalInstance(RsTypeOf<Texture>::Descriptor(), image)).Handle();
  // The test owns the texture: its hold keeps the row from unloading when
  // the lists let go of theirs.
  RsHandle::AddRef(handle);
  Font* font = GraphicsManager::Get()->GetFontManager()->CreateFont(18);
  ASSERT_NE(font, nullptr);
  DebugFontRecord* record = CreateDebugFontRecord();
  record->SetFont(font);
  RenderContext* context = GraphicsManager::Get()->CreateRenderContext();
  {
    // The frame lives in an inner scope so that its lists release their texture holds while the
    // resource table still exists.
    SceneFrame frame;
    TextDrawList& lists = frame.texts;
    ScreenRectItem still, turned, missing;
    const f32 rect[4] = {0, 0, 16, 16};
    const f32 tex[4] = {0, 0, 1, 1};
    still.Init(kOverlayWhite, tex, rect, handle);
    still.rotation = 1e-6f;
    turned.Init(kOverlayWhite, tex, rect, handle);
    turned.rotation = 0.5f;
    missing.Init(kOverlayWhite, tex, rect, -16);
    lists.AddScreenItem(still, 0);
    lists.AddScreenItem(turned, 0);
    lists.AddScreenItem(missing, 0);
    lists.AddSprite(turned, 2);
    lists.AddAnchored("abcd", nullptr, vec3(0, 0, 0), kOverlayWhite);
    // The anchored text goes to layer 1 and this one to layer 0, so it is drawn first although it
    // was added last.
    lists.Add("top", nullptr, kOverlayWhite, 5, 6, 0, 0);
    OverlayDrawStats stats;
    // Dropping earlier entries leaves only the calls of this overlay in the log.
    Device().ClearLog();
    DrawFrameOverlay(*context, frame, lists, &stats);
    EXPECT_EQ(stats.screenItems, 2u) << "the item without a texture is skipped";
    EXPECT_EQ(stats.rotated, 1u) << "1e-6 is no rotation";
    // The sprite has the same 0.5 rotation as the turned screen item, yet the rotated count above
    // is 1: only screen items add to it.
    EXPECT_EQ(stats.sprites, 1u);
    EXPECT_EQ(stats.texts, 2u);
    std::vector<std::string> texts;
    for (const std::string& line : Device().Log())
      // Measuring asks the font for the rectangle only (0x500).
      if (line.rfind("DrawText", 0) == 0 && line.find(" 0x500 ") == std::string::npos) texts.push_back(line);
    EXPECT_EQ(texts.size(), 2u);
    // Keeps the two index accesses below valid even if the expected count was wrong.
    texts.resize(2);
    // rfind with position 0 tests for a prefix, so the rest of the logged line is ignored.
    EXPECT_EQ(texts[0].rfind("DrawText 18 \"top\" 5 6", 0), 0u) << texts[0];
    // Measured 4 x 9 = 36 wide, 18 high: centred on (640, 360).
    EXPECT_EQ(texts[1].rfind("DrawText 18 \"abcd\" 622 351", 0), 0u) << texts[1];
  }
  // The debug record still refers to the font, so it is destroyed first.
  DestroyDebugFontRecord();
  GraphicsManager::Get()->GetFontManager()->DestroyFont(&font);
  table.reset();
  delete image;
}

TEST_F(OverlayDrawTest, TheInterfaceMoviesStepGetsTheFramesQueuesOnlyWhileMoviesAreOn) {
  ASSERT_NE(Make(320, 200), nullptr);
  RenderContext* context = GraphicsManager::Get()->CreateRenderContext();
  // The hook below has no captures, so it can report back only through variables of static
  // duration. They are set again before use because their values outlive one run of the test.
  static const MovieVariableQueueTable* given;
  static u32 calls;
  given = nullptr;
  calls = 0;
  SetFrameMovieOverlay([](RenderContext&, MovieVariableQueueTable* queues) {
    given = queues;
    ++calls;
    return true;
  });
  SceneFrame frame;
  EXPECT_TRUE(DrawFrameOverlay(*context, frame, frame.texts)) << "a movie was drawn";
  EXPECT_EQ(calls, 1u);
  // The hook must receive the frame's own queue table, not a copy.
  EXPECT_EQ(given, &frame.movieQueues);
  // Switching movies off skips the hook, so the call count stays at 1 and the overlay reports that
  // no movie was drawn.
  frame.options.movies = 0;
  EXPECT_FALSE(DrawFrameOverlay(*context, frame, frame.texts));
  EXPECT_EQ(calls, 1u) << "movies off: not called";
  // Removing the hook sets up the last check and also keeps it from being called by later tests.
  SetFrameMovieOverlay(nullptr);
  frame.options.movies = 1;
  EXPECT_FALSE(DrawFrameOverlay(*context, frame, frame.texts)) << "no interface: nothing drawn";
}

}  // namespace
