// The scene targets on the recording null device: the targets' sizes,
// formats and flags by supersampling factor, the fade, overlay and
// letterbox clocks, and the passes the post-processing chain runs.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_format.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_targets.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/device/device_fixture.h"

namespace {

// Checks the scene's render targets: the textures made for each display flag, the time-driven
// fade, letterbox and overlay values, and the sequence of post-processing passes. SceneTargetsTest
// makes the device before the targets and tears them down in the reverse order; PostChainTest adds
// a render context to it. The chain tests run post-processing, a capture or the colour passes on
// that context, then compare the pass log, which gives a pass's technique, source and destination.
// The fade tests use no device: they build SceneTargets on the stack and advance it with Update,
// whose argument is in seconds.
class SceneTargetsTest : public DeviceTest {
protected:
  // The targets go before the base fixture is torn down. Tests that loop over cases have already
  // destroyed theirs by now, so DestroySceneTargets has to accept being called with none left.
  void TearDown() override {
    DestroySceneTargets();
    DeviceTest::TearDown();
  }
  // The device gets just the reference bit, while the targets get the whole flag word. A null
  // return means that the device or the targets could not be made, so callers assert on it before
  // use.
  SceneTargets* MakeTargets(u32 flags, s32 width = 1280, s32 height = 720) {
    if (Make(width, height, flags & kDISPLAY_Reference) == nullptr) return nullptr;
    return CreateSceneTargets(flags);
  }
  static std::vector<std::string> Techniques(const SceneTargets& targets) {
    std::vector<std::string> names;
    for (const PostPassRecord& pass : targets.GetPassLog()) names.push_back(pass.technique);
    return names;
  }
};

// A failed assertion returns from this helper, not from the calling test, which is enough to keep
// a null texture from being dereferenced below. The label tells the targets apart, as failures are
// reported at these lines.
void ExpectSize(const Texture* texture, u32 width, u32 height, const char* what) {
  ASSERT_NE(texture, nullptr) << what;
  EXPECT_EQ(texture->width, width) << what;
  EXPECT_EQ(texture->height, height) << what;
}

TEST_F(SceneTargetsTest, SupersamplingScalesEveryTargetFromTheBackBuffer) {
  struct Case {
    u32 flags;
    u32 factor, width, height;
  };
  // 0x80 doubles the width alone and counts as factor 2, 0x100 doubles both sides for factor 4,
  // and with both bits set 0x80 wins: 0x180 gives 2560 by 720 again.
  const Case cases[] = {{0, 1, 1280, 720}, {0x80, 2, 2560, 720}, {0x100, 4, 2560, 1440}, {0x180, 2, 2560, 720}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SceneTargets* targets = MakeTargets(c.flags);
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(targets->GetSupersampling(), c.factor);
    u32 w = 0, h = 0;
    targets->GetSize(false, &w, &h);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    targets->GetSize(true, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    ExpectSize(targets->GetTarget(kTARGET_SceneColour), c.width, c.height, "scene colour");
    ExpectSize(targets->GetTarget(kTARGET_Depth), c.width, c.height, "depth");
    ExpectSize(targets->GetTarget(kTARGET_HalfDepth), c.width / 2, c.height / 2, "half depth");
    ExpectSize(targets->GetTarget(kTARGET_HalfColour), c.width / 2, c.height / 2, "half colour");
    for (u32 n = 1; n <= 5; ++n) {
      u32 lw = c.width >> n, lh = c.height >> n;
      // From the third level on, each side is rounded up to a power of two. At 1280 by 720, level
      // 2 is 320 by 180 unrounded, level 3 turns 160 by 90 into 256 by 128, and level 5 turns 40
      // by 22 into 64 by 32.
      if (n >= 3) {
        lw = std::bit_ceil(lw);
        lh = std::bit_ceil(lh);
      }
      ExpectSize(targets->GetTarget(kTARGET_BloomFirst + 2 * (n - 1)), lw, lh, "bloom level");
      ExpectSize(targets->GetTarget(kTARGET_BloomFirst + 2 * (n - 1) + 1), lw, lh, "bloom level");
    }
    DestroySceneTargets();
  }
}

TEST_F(SceneTargetsTest, TargetsHaveTheirFormatsFlagsAndAliases) {
  SceneTargets* targets = MakeTargets(0);
  ASSERT_NE(targets, nullptr);
  struct Case {
    u32 index, format, flags;
  };
  const Case cases[] = {{0, kTEXFMT_8888, 0x4012},  {2, kTEXFMT_D24S8, 0x4032}, {3, kTEXFMT_R32F, 0x4002},
                        {4, kTEXFMT_8888, 0x84002}, {5, kTEXFMT_8888, 0x84002}, {6, kTEXFMT_8888, 0x2},
                        {7, kTEXFMT_8888, 0x4002},  {8, kTEXFMT_8888, 0x4002},  {12, kTEXFMT_8888, 0x2},
                        {22, kTEXFMT_565, 0x4002},  {25, kTEXFMT_D24S8, 0x22},  {26, kTEXFMT_8888, 0x4002}};
  for (const Case& c : cases) {
    const Texture* texture = targets->GetTarget(c.index);
    ASSERT_NE(texture, nullptr) << c.index;
    EXPECT_EQ(texture->format, c.format) << c.index;
    EXPECT_EQ(texture->flags & 0xFFFFFu, c.flags) << c.index;
  }
  EXPECT_EQ(targets->GetTarget(1), targets->GetTarget(0));
  EXPECT_EQ(targets->GetTarget(23), targets->GetTarget(3));
  for (u32 empty : {18u, 19u, 20u, 21u, 24u}) EXPECT_EQ(targets->GetTarget(empty), nullptr) << empty;
}

TEST_F(SceneTargetsTest, TheSingleBloomLevelOptionLeavesOnlyTheFirstLevel) {
  SceneTargets* targets = MakeTargets(0);
  ASSERT_NE(targets, nullptr);
  targets->SetSingleBloomLevel(true);
  // MakeTargets has already built all five levels, so the option shows once the targets are made
  // again. Indices 8 and 9 are the first level's pair; 10 to 17 belong to levels two to five.
  targets->Recreate();
  EXPECT_NE(targets->GetTarget(8), nullptr);
  EXPECT_NE(targets->GetTarget(9), nullptr);
  for (u32 i = 10; i <= 17; ++i) EXPECT_EQ(targets->GetTarget(i), nullptr) << i;
}

TEST_F(SceneTargetsTest, RecreateReleasesWhatExistsAndHandsTheNormalTargetOver) {
  // Static because the lambda below captures nothing, so an ordinary local variable would be out
  // of its reach.
  static Texture* handed = nullptr;
  SetInterfaceRenderTargetSink([](Texture* target) { handed = target; });
  SceneTargets* targets = MakeTargets(0);
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(handed, targets->GetTarget(kTARGET_Normal));
  TextureRegistry* registry = GraphicsManager::Get()->GetTextureRegistry();
  const u32 live = registry->LiveCount();
  EXPECT_TRUE(targets->Recreate());
  EXPECT_EQ(registry->LiveCount(), live) << "the old targets left the live list";
  EXPECT_EQ(handed, targets->GetTarget(kTARGET_Normal));
  // Two, because making the targets counts as the first time.
  EXPECT_EQ(targets->GetRecreateCount(), 2u);
  targets->ReleaseMainTargets();
  EXPECT_EQ(handed, nullptr);
  SetInterfaceRenderTargetSink(nullptr);
}

// --- fade, overlay, letterbox --------------------------------------------------

TEST(SceneTargetsFade, SwitchingOffAtFullBlackHoldsBeforeFadingIn) {
  // The rates are alpha per second, negative towards a clear picture. One second at 2.0 would
  // reach 2, so the alpha of 1.0 below also shows the clamp.
  SceneTargets targets(0);
  EXPECT_EQ(targets.GetRate(), -0.8f) << "made with the fade off";
  EXPECT_TRUE(targets.SetAlphaFadeout(true));
  EXPECT_EQ(targets.GetRate(), 2.0f);
  targets.Update(1.0f);
  EXPECT_EQ(targets.GetAlpha(), 1.0f);
  EXPECT_FALSE(targets.SetAlphaFadeout(false));
  EXPECT_FLOAT_EQ(targets.GetHold(), 0.05f);
  // This leaves 0.01 of the 0.05 hold. The next 0.02 uses that up, and the fade starts within the
  // same update.
  targets.Update(0.04f);
  EXPECT_EQ(targets.GetAlpha(), 1.0f) << "still black within the hold";
  targets.Update(0.02f);
  EXPECT_EQ(targets.GetHold(), 0.0f);
  EXPECT_LT(targets.GetAlpha(), 1.0f) << "fading in after the hold";

  // Below full black no hold is set, and 0.1 seconds at -0.8 takes 0.5 to 0.42.
  targets.SetAlpha(0.5f);
  targets.SetAlphaFadeout(false);
  EXPECT_EQ(targets.GetHold(), 0.0f);
  targets.Update(0.1f);
  EXPECT_FLOAT_EQ(targets.GetAlpha(), 0.42f) << "at 0.5 it fades in at once";
}

TEST(SceneTargetsFade, HoldIsOnlyRaised) {
  SceneTargets targets(0);
  targets.RaiseHold(2.0f);
  targets.RaiseHold(0.5f);
  EXPECT_EQ(targets.GetHold(), 2.0f);
}

TEST(SceneTargetsFade, LetterboxBarsReduceThePictureToSixteenByNine) {
  struct Case {
    f32 width, height, bar;
  };
  // The bar is one strip's share of the height. 1024 by 768 holds a 16:9 picture of 576 lines,
  // leaving 96 for each bar, and 96 / 768 is 0.125. 1760 by 1000 would need 5 lines, a share of
  // 0.005, yet gets none, so shapes close to 16:9 are let through. Wider pictures get no bars, and
  // a height of zero gives 0.
  const Case cases[] = {{1024, 768, 0.125f}, {1280, 800, 0.05f}, {1280, 720, 0.0f}, {2560, 1080, 0.0f},
                        {1760, 1000, 0.0f},  {100, 0, 0.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(SceneTargets::LetterboxBar(c.width, c.height), c.bar, 1e-6f) << c.width << "x" << c.height;
}

TEST(SceneTargetsFade, LetterboxMovesAtItsRateAndSnapsOnABlackScreen) {
  SceneTargets targets(0);
  targets.SetLetterbox(true, 2.0f);
  targets.Update(0.25f);
  EXPECT_FLOAT_EQ(targets.GetLetterboxAmount(), 0.5f);
  targets.SetAlpha(1.0f);
  // A zero rate holds alpha at 1 through the updates; the starting rate of -0.8 would begin to
  // lift the black.
  targets.SetRate(0.0f);
  // At its rate of 2.0 the letterbox would move by 0.02 here; on a fully black screen it jumps the
  // remaining half at once.
  targets.Update(0.01f);
  EXPECT_EQ(targets.GetLetterboxAmount(), 1.0f);
  targets.SetLetterbox(false, 2.0f);
  targets.Update(0.01f);
  EXPECT_EQ(targets.GetLetterboxAmount(), 0.0f);
}

TEST(SceneTargetsFade, AnOverlayStaysItsSecondsThenFadesAndReleasesItsPin) {
  RegisterTextureType();
  auto table = std::make_unique<Rs_InstanceMgr>();
  Texture* image = new Texture();
  const u32 row = table->AddExternalInstance(RsTypeOf<Texture>::Descriptor(), image);
  const s32 handle = RsRef<Texture>::FromRow(row).Handle();
  const u32 refsBefore = table->GetRefCount(row);
  {
    // The inner block ends the targets' life before the table that counts their pin is reset.
    SceneTargets targets(0);
    targets.SetOverlayImage(handle, 2.0f);
    EXPECT_EQ(table->GetRefCount(row), refsBefore + 1);
    f32 visible = 0.0f;
    while (targets.GetOverlayAlpha() >= 1.0f) {
      targets.Update(1.0f / 60.0f);
      visible += 1.0f / 60.0f;
    }
    EXPECT_NEAR(visible, 2.0f, 0.05f);
    f32 fading = 0.0f;
    while (targets.GetOverlayImage() == handle) {
      targets.Update(1.0f / 60.0f);
      fading += 1.0f / 60.0f;
    }
    // The overlay fades by 0.6 per second, so going from 1 to 0 takes about 1.67 seconds. The
    // handle is let go at the end of that, and the pin with it.
    EXPECT_NEAR(fading, 1.0f / 0.6f, 0.05f);
    EXPECT_EQ(targets.GetOverlayAlpha(), 0.0f);
    EXPECT_EQ(table->GetRefCount(row), refsBefore);

    targets.SetOverlayImage(-16, 3.0f);
    EXPECT_EQ(targets.GetOverlayAlpha(), 0.0f) << "an invalid handle shows nothing";
  }
  table.reset();
  delete image;
}

// --- post-processing ---------------------------------------------------------------

class PostChainTest : public SceneTargetsTest {
protected:
  RenderContext* Context() { return GraphicsManager::Get()->CreateRenderContext(); }
};

TEST_F(PostChainTest, ResolvePathsByFactorAndEdgeFilter) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    u32 flags;
    PostChainOptions options;
    Names passes;
    std::vector<s32> destinations;
  };
  PostChainOptions off;
  off.postProcessing = false;
  PostChainOptions plain;
  plain.bloom = false;
  plain.edgeFilter = false;
  PostChainOptions filtered;
  filtered.bloom = false;
  PostChainOptions colour = filtered;
  colour.colourCorrection = true;
  // A destination of -1 is the back buffer and ends each path. The edge filter needs a finished
  // picture to read, so at factor 1 filtering first tone-maps into target 4. Supersampling adds a
  // closing "ImageCopy": at factor 4 with filtering the picture goes through 4, then 22, then the
  // back buffer.
  const Case cases[] = {
      {"post off", 0, off, {"ImageCopy"}, {-1}},
      {"factor 1", 0, plain, {"ImageAddToneMapLDR"}, {-1}},
      {"factor 1 filtered", 0, filtered, {"ImageAddToneMapLDRLuminance", "ImageFXAAFilter"}, {4, -1}},
      {"factor 2", 0x80, plain, {"ImageAddToneMapLDR", "ImageCopy"}, {4, -1}},
      {"factor 4 filtered",
       0x100,
       colour,
       {"ImageAddToneMapLDRColorLuminance", "ImageFXAAFilter", "ImageCopy"},
       {4, 22, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneTargets* targets = MakeTargets(c.flags);
    ASSERT_NE(targets, nullptr);
    RenderContext* context = Context();
    targets->RunPostProcessing(*context, nullptr, c.options);
    Names passes;
    std::vector<s32> destinations;
    for (const PostPassRecord& pass : targets->GetPassLog()) {
      if (pass.technique == "Clear") continue;
      passes.push_back(pass.technique);
      destinations.push_back(pass.destination);
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(destinations, c.destinations);
    EXPECT_EQ(targets->GetTarget(kTARGET_Current), GraphicsManager::Get()->GetBackBuffer());
    DestroySceneTargets();
  }
}

TEST_F(PostChainTest, ToneMapTechniqueFollowsColourCorrectionAndEdgeFiltering) {
  EXPECT_STREQ(SceneTargets::ToneMapTechnique(false, false), "ImageAddToneMapLDR");
  EXPECT_STREQ(SceneTargets::ToneMapTechnique(false, true), "ImageAddToneMapLDRLuminance");
  EXPECT_STREQ(SceneTargets::ToneMapTechnique(true, false), "ImageAddToneMapLDRColor");
  EXPECT_STREQ(SceneTargets::ToneMapTechnique(true, true), "ImageAddToneMapLDRColorLuminance");
}

TEST_F(PostChainTest, BloomRunsDownAndUpTheChainIntoTheHalfSizeColour) {
  SceneTargets* targets = MakeTargets(0);
  ASSERT_NE(targets, nullptr);
  RenderContext* context = Context();
  PostChainOptions options;
  options.edgeFilter = false;
  // The half-size depth is made for the glow draws: only a frame with a
  // glow list gets the downsample.
  SceneFrame frame;
  RenderSnapshot glowing;
  frame.drawLists[kDRAW_Glow].PushBack(&glowing);
  for (const SceneFrame* drawn : {static_cast<const SceneFrame*>(nullptr), static_cast<const SceneFrame*>(&frame)}) {
    targets->RunPostProcessing(*context, drawn, options);
    std::vector<std::string> expected = {
        "ImageBloomFilterLDR", "ImageBoxFilter4", "ImageDiamondFilter4", "ImageBoxFilter4", "ImageDiamondFilter4",
        "ImageBoxFilter4",     "ImageDiamondFilter4", "ImageBoxFilter4", "ImageDiamondFilter4", "ImageMax",
        "ImageMax",            "ImageMax",            "ImageAddToneMapLDR"};
    // The depth pass comes straight after the first bloom pass, which is why the checks below read
    // it at index 1.
    if (drawn != nullptr) expected.insert(expected.begin() + 1, "ImageDownsampleDepth");
    EXPECT_EQ(Techniques(*targets), expected);
    const std::vector<PostPassRecord>& log = targets->GetPassLog();
    ASSERT_EQ(log.size(), expected.size());
    if (drawn != nullptr) {
      EXPECT_EQ(log[1].source, 3) << "target 23 is the same texture as 3";
      EXPECT_EQ(log[1].destination, 25);
    }
    // The last entry is the tone map, so the one before it is the final "ImageMax": index 11 of 13
    // passes, or 12 of 14 with the depth pass.
    EXPECT_EQ(log[log.size() - 2].destination, 26) << "the first level's max into the bloom result";
    // A texture cannot be sampled while it is the render target, so no pass may read the target it
    // writes.
    for (const PostPassRecord& pass : log) EXPECT_NE(pass.source, pass.destination) << pass.technique;
  }
}

TEST_F(PostChainTest, TheSoftwareDeviceHasNoBloom) {
  SceneTargets* targets = MakeTargets(kDISPLAY_Reference);
  ASSERT_NE(targets, nullptr);
  RenderContext* context = Context();
  PostChainOptions options;
  options.edgeFilter = false;
  // The options still ask for bloom, as just the edge filter was turned off. With the reference
  // flag the bloom passes drop out and a clear comes first.
  targets->RunPostProcessing(*context, nullptr, options);
  EXPECT_EQ(Techniques(*targets), (std::vector<std::string>{"Clear", "ImageAddToneMapLDR"}));
}

TEST_F(PostChainTest, CaptureCopiesTheSceneBrighterAndRestoresTheTargets) {
  SceneTargets* targets = MakeTargets(0);
  ASSERT_NE(targets, nullptr);
  RenderContext* context = Context();
  context->SetRenderTarget(targets->GetTarget(kTARGET_SceneColour), targets->GetTarget(kTARGET_Depth), false);
  targets->CaptureScreenImage(*context);
  ASSERT_EQ(targets->GetPassLog().size(), 1u);
  EXPECT_EQ(targets->GetPassLog()[0].technique, "ImageCopy");
  EXPECT_EQ(targets->GetPassLog()[0].destination, 22);
  EXPECT_EQ(context->ColourTarget(0), targets->GetTarget(kTARGET_SceneColour));
  EXPECT_EQ(context->DepthTarget(), targets->GetTarget(kTARGET_Depth));
}

TEST_F(PostChainTest, TheColourPassesCopyTheSceneOnlyForTheListsThatReadTheCopy) {
  SceneTargets* targets = MakeTargets(0);
  ASSERT_NE(targets, nullptr);
  RenderContext* context = Context();
  context->SetRenderTarget(targets->GetTarget(kTARGET_SceneColour), targets->GetTarget(kTARGET_Depth), false);
  // Before the scene-copy list, and after the blended list for the pass-16
  // list (or the particles).
  struct Case {
    bool sceneCopy, pass16;
    u32 copies;
  };
  for (const Case& c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{true, true, 2}}) {
    SceneFrame frame;
    RenderSnapshot copied, late;
    copied.flags = 0x8;
    late.flags = 0x4;
    if (c.sceneCopy) frame.drawLists[kDRAW_SceneCopy].PushBack(&copied);
    if (c.pass16) frame.drawLists[kDRAW_Pass16].PushBack(&late);
    // The same targets serve all four cases, so the log is emptied to count the copies of one
    // frame.
    targets->ClearPassLog();
    frame.DrawColourPasses(*context, *targets);
    EXPECT_EQ(frame.sceneCopiesMade, c.copies) << c.sceneCopy << c.pass16;
    u32 copies = 0;
    for (const PostPassRecord& pass : targets->GetPassLog()) copies += pass.technique == "ImageCopy" ? 1u : 0u;
    EXPECT_EQ(copies, c.copies) << c.sceneCopy << c.pass16;
  }
}

}  // namespace
