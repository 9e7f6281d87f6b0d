// Popup and splash screens drawn into the frame being built: the splash's
// fit inside the display and its margins, a texture without area, the
// reference it holds on its image, and the base popup's box.
#include "ui/screens/popup_screen.h"

#include <gtest/gtest.h>

#include <memory>

#include "render/device/graphics_manager.h"
#include "render/device/texture.h"
#include "render/device/texture_ref.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace popup_test {

// Checks where popups and splashes land on the display, first as plain arithmetic and then as the
// quad that reaches the scene graph. SplashScreen::Place scales the image by the smaller of the
// two side ratios, at most 1, and centres it in the area left by the margins. The drawing tests
// need a scene graph, a graphics manager and an instance table, set up in that order and taken
// down in reverse. They read the splash back from the draw list of the frame being built.
TEST(SplashPlacement, TheImageIsScaledDownToFitInsideTheMarginsAndCentredButNeverEnlarged) {
  struct Case {
    f32 tw, th;
    bool margin;
    PopupRect expected;
  } cases[] = {
      {2048, 1024, false, {0, 40, 1280, 680}},
      {2048, 1024, true, {40, 60, 1240, 660}},
      {640, 360, false, {320, 180, 960, 540}},
      {640, 360, true, {320, 180, 960, 540}},
      {1280, 2560, false, {460, 0, 820, 720}},
      {1280, 720, true, {40, 20 + (680 - 1200 * 720 / 1280.0f) / 2, 1240, 20 + (680 + 1200 * 720 / 1280.0f) / 2}},
  };
  // Margins take 40 from each side and 20 from top and bottom, leaving 1200 x 680. For 2048 x 1024
  // the ratios are 0.586 and 0.664, so the image becomes 1200 x 600, with y from 60 to 660.
  // Without margins 1280 x 2560 is bound by its height: 720 / 2560 gives 360 x 720, with x from
  // 460 to 820.
  for (const Case& c : cases) {
    PopupRect at;
    ASSERT_TRUE(SplashScreen::Place(c.tw, c.th, 1280, 720, c.margin, &at)) << c.tw << "x" << c.th;
    EXPECT_FLOAT_EQ(at.x0, c.expected.x0) << c.tw << "x" << c.th << " " << c.margin;
    EXPECT_FLOAT_EQ(at.y0, c.expected.y0) << c.tw << "x" << c.th << " " << c.margin;
    EXPECT_FLOAT_EQ(at.x1, c.expected.x1) << c.tw << "x" << c.th << " " << c.margin;
    EXPECT_FLOAT_EQ(at.y1, c.expected.y1) << c.tw << "x" << c.th << " " << c.margin;
  }
}

TEST(SplashPlacement, ATextureOrDisplayWithoutAreaPlacesNothing) {
  struct Case {
    f32 tw, th, w, h;
    bool margin;
  } cases[] = {{0, 1024, 1280, 720, false}, {2048, 0, 1280, 720, false}, {0, 0, 1280, 720, true},
               {2048, 1024, 0, 0, false},   {64, 64, 80, 40, true}};
  // In the last case the display itself has area, but the margins use up all of its 80 x 40, so
  // nothing is left to place in.
  for (const Case& c : cases) {
    PopupRect at;
    EXPECT_FALSE(SplashScreen::Place(c.tw, c.th, c.w, c.h, c.margin, &at)) << c.tw << "x" << c.th << " on " << c.w;
  }
}

class PopupDrawTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    s32 width = 1280, height = 720;
    ASSERT_NE(GraphicsManager::Create(&width, &height, 0, nullptr), nullptr);
    table = std::make_unique<Rs_InstanceMgr>();
  }
  void TearDown() override {
    table.reset();
    DestroyGraphicsManager();
    DestroySceneGraph();
  }
  // Gives a texture owned by the test a row in the table, so its references can be counted without
  // loading a resource. The size is set by hand because it is all that placing looks at.
  RsRef<Texture> Add(Texture& texture, u16 width, u16 height) {
    texture.width = width;
    texture.height = height;
    return RsRef<Texture>::FromRow(table->AddExternalInstance(TextureTypeDescriptor(), &texture));
  }
  TextDrawList Drawn() { return SceneGraph::Get()->GetTextDrawList(SceneGraph::Get()->GetDrawChannel()); }
  void ClearDrawn() { SceneGraph::Get()->ClearDrawLists(SceneGraph::Get()->GetDrawChannel()); }

  std::unique_ptr<Rs_InstanceMgr> table;
};

TEST_F(PopupDrawTest, ASplashDrawsOneWhiteQuadOfItsImageAndHoldsOneReferenceWhileItLives) {
  Texture picture;
  const RsRef<Texture> image = Add(picture, 2048, 1024);
  const u32 before = table->GetRefCount(image.Row());
  {
    SplashScreen splash(true, image);
    // Counted before Draw(), as the draw list will take a further reference once the quad is in
    // it.
    EXPECT_EQ(table->GetRefCount(image.Row()), before + 1);
    ClearDrawn();
    splash.Draw();
    const TextDrawList drawn = Drawn();
    ASSERT_EQ(drawn.ScreenItems(0).size(), 1u);
    const ScreenRectItem& quad = drawn.ScreenItems(0)[0];
    EXPECT_EQ(quad.texture, image.Handle());
    // The quad is stored as x, y, width and height, while Place gives corners: {40, 60, 1240, 660}
    // there is {40, 60, 1200, 600} here.
    const f32 rect[4] = {40, 60, 1200, 600};
    const f32 full[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(quad.rect[i], rect[i]) << i;
      EXPECT_EQ(quad.texRect[i], full[i]) << i;
      EXPECT_EQ(quad.colour[i], 1.0f) << i;
    }
  }
  ClearDrawn();  // the frame's list holds a reference of its own
  EXPECT_EQ(table->GetRefCount(image.Row()), before);
}

TEST_F(PopupDrawTest, ASplashOfATextureWithoutAreaOrOfNoTextureDrawsNothing) {
  Texture flat, thin;
  // No height, no width and no texture at all: the empty reference must be handled before its size
  // is asked for.
  const RsRef<Texture> images[] = {Add(flat, 512, 0), Add(thin, 0, 512), RsRef<Texture>()};
  for (const RsRef<Texture>& image : images) {
    ClearDrawn();
    SplashScreen(false, image).Draw();
    EXPECT_TRUE(Drawn().ScreenItems(0).empty()) << image.Handle();
  }
}

// Three quarters of 720 is 540 high, and four thirds of that is 720 wide, which leaves 280 at the
// left and 90 at the top.
TEST(PopupBox, TheBasePopupsBoxIsThreeQuartersOfTheDisplayHighAndFourThirdsAsWideCentred) {
  const PopupRect box = PopupScreen::BoxRect(1280, 720);
  EXPECT_FLOAT_EQ(box.y1 - box.y0, 540);
  EXPECT_FLOAT_EQ(box.x1 - box.x0, 720);
  EXPECT_FLOAT_EQ(box.x0, 280);
  EXPECT_FLOAT_EQ(box.y0, 90);
}

}  // namespace popup_test
