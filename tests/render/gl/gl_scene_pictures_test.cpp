// Pictures of the scene's finish on the OpenGL device (EGL offscreen),
// compared with their references: the post chain (bloom, tone mapping and
// the edge filter) over a known scene, and the overlay of texts and
// rotated sprites over a finished picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_api.h"
#include "render/device/font_manager.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "render/scene/text_draw_list.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/gl/gl_picture_fixture.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/sample_effects.h"

namespace {

// The scene's own texture; the back buffer is the device's smallest mode
// (640 x 480).
constexpr u32 kSceneTextureSize = 64;

using SceneTexel = GlTexel;

class GlScenePictures : public GlPictureTest {
protected:
  static void SetUpTestSuite() { CompileEffects({"Image", "Mesh", "Sky"}); }
  void SetUp() override {
    OpenDevice(kSceneTextureSize, kSceneTextureSize);
    if (HasFatalFailure()) return;
    SetDefaultTextures(black);
  }
  void TearDown() override {
    EndFrame();
    DestroySceneTargets();
    CloseDevice();
  }

  // What the back buffer shows once presented, compared with the
  // reference of that name.
  void ExpectPresentedMatches(const char* name) {
    std::vector<u8> pixels(size_t(Width()) * Height() * 4);
    gfx::Device* device = graphics->GetGfxDevice();
    ASSERT_EQ(device->Present(), gfx::kOK);
    ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), Width(), Height()), gfx::kOK);
    ::ExpectMatchesReference(pixels, Width(), Height(), name);
  }
};

TEST_F(GlScenePictures, ThePostChainOverAKnownSceneMatchesItsReference) {
  // A dark blue ground with a white square that blooms and a red and
  // green diagonal edge the filter softens, copied into the scene colour.
  Texture* scene = Make2D(kSceneTextureSize, kSceneTextureSize, [](u32 x, u32 y) {
    if (x >= 8 && x < 24 && y >= 8 && y < 24) return SceneTexel{255, 255, 255, 255};
    if (x >= 32 && y >= 32) return x > y ? SceneTexel{0, 0, 220, 255} : SceneTexel{0, 200, 0, 255};
    return SceneTexel{80, 30, 20, 255};
  });
  SceneTargets* targets = CreateSceneTargets(0);
  ASSERT_NE(targets, nullptr);
  ASSERT_NE(targets->GetTarget(kTARGET_SceneColour), nullptr);
  context->DrawFullscreenPass(scene, targets->GetTarget(kTARGET_SceneColour), "ImageCopy", nullptr, nullptr, nullptr);
  PostChainOptions options;
  options.bloom = true;
  options.bloomSource = true;
  options.edgeFilter = true;
  targets->RunPostProcessing(*context, nullptr, options);
  std::vector<std::string> passes;
  for (const PostPassRecord& pass : targets->GetPassLog()) passes.push_back(pass.technique);
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(passes.front(), "ImageBloomFilterLDR");
  EXPECT_EQ(passes.back(), "ImageFXAAFilter");
  ExpectPresentedMatches("post_chain");
}

TEST_F(GlScenePictures, TextsAndRotatedSpritesOverTheFinishedPictureMatchTheirReference) {
  // A picture of the sky's colour under an image turned by a quarter, one
  // turned by a sixth, one drawn as a sprite, and two texts.
  Texture* image = Make2D(8, 8, [](u32 x, u32 y) {
    return x < 4 ? (y < 4 ? SceneTexel{0, 0, 255, 255} : SceneTexel{0, 255, 0, 255}) : SceneTexel{255, 0, 0, 255};
  });
  const s32 handle = RsRef<Texture>::FromRow(table->AddExternalInstance(TextureTypeDescriptor(), image)).Handle();
  RsHandle::AddRef(handle);
  Font* font = graphics->GetFontManager()->CreateFont(40);
  ASSERT_NE(font, nullptr);
  DebugFontRecord* record = CreateDebugFontRecord();
  record->SetFont(font);
  gfx::Device* device = graphics->GetGfxDevice();
  context->SetRenderTarget(graphics->GetBackBuffer(), nullptr, false);
  ASSERT_EQ(device->Clear(0xFF6080A0u), gfx::kOK);
  {
    SceneFrame frame;
    TextDrawList& lists = frame.texts;
    const f32 tex[4] = {0, 0, 1, 1}, opaque[4] = {1, 1, 1, 1}, pale[4] = {1, 1, 0.6f, 1};
    const f32 quarterRect[4] = {60, 60, 200, 200}, sixthRect[4] = {360, 80, 200, 120},
              spriteRect[4] = {400, 300, 160, 160};
    ScreenRectItem quarter, sixth, sprite;
    quarter.Init(opaque, tex, quarterRect, handle);
    quarter.rotation = 1.5707964f;
    sixth.Init(opaque, tex, sixthRect, handle);
    sixth.rotation = 1.0471976f;
    sprite.Init(opaque, tex, spriteRect, handle);
    lists.AddScreenItem(quarter, 0);
    lists.AddScreenItem(sixth, 1);
    lists.AddSprite(sprite, 2);
    lists.Add("Lantern", nullptr, pale, 20, 300, 0, 1);
    lists.Add("vale", nullptr, opaque, 40, 400, 0, 2);
    OverlayDrawStats stats;
    DrawFrameOverlay(*context, frame, lists, &stats);
    EXPECT_EQ(stats.screenItems, 2u);
    EXPECT_EQ(stats.rotated, 2u);
    EXPECT_EQ(stats.sprites, 1u);
    EXPECT_EQ(stats.texts, 2u);
  }
  ExpectPresentedMatches("overlay");
  DestroyDebugFontRecord();
  graphics->GetFontManager()->DestroyFont(&font);
  RsHandle::Release(handle);
}

TEST_F(GlScenePictures, AFullScreenPassDrawsOnlyIntoItsDestinationRectangle) {
  // A picture of four quarters copied into a rectangle of the back buffer
  // and a band cleared across it, as the shadow atlas clears one cascade's
  // band; the rest keeps the first clear's colour.
  Texture* quarters = Make2D(64, 64, [](u32 x, u32 y) {
    if (y < 32) return x < 32 ? SceneTexel{0, 0, 255, 255} : SceneTexel{0, 255, 0, 255};
    return x < 32 ? SceneTexel{255, 0, 0, 255} : SceneTexel{0, 255, 255, 255};
  });
  Texture* back = graphics->GetBackBuffer();
  ASSERT_NE(back, nullptr);
  const ShaderVar& clearColour = GetShaderVar(kSV_g_vImageClearColor);
  const f32 ground[4] = {0.125f, 0.25f, 0.5f, 1}, band[4] = {1, 0.5f, 0, 1};
  context->SetShaderVec4(clearColour, ground);
  context->DrawFullscreenPass(white, back, "ImageClear", nullptr, nullptr, nullptr);
  const f32 picture[4] = {0.25f, 0.5f, 0.75f, 0.875f}, stripe[4] = {0.0f, 0.125f, 1.0f, 0.25f};
  context->DrawFullscreenPass(quarters, back, "ImageCopy", nullptr, picture, nullptr);
  context->SetShaderVec4(clearColour, band);
  context->DrawFullscreenPass(white, back, "ImageClear", nullptr, stripe, nullptr);

  gfx::Device* device = graphics->GetGfxDevice();
  ASSERT_EQ(device->Present(), gfx::kOK);
  std::vector<u8> pixels(size_t(Width()) * Height() * 4);
  ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), Width(), Height()), gfx::kOK);
  auto rgb = [&](f32 u, f32 v) {
    const size_t at = (size_t(v * f32(Height())) * Width() + size_t(u * f32(Width()))) * 4;
    return u32(pixels[at]) << 16 | u32(pixels[at + 1]) << 8 | pixels[at + 2];
  };
  const struct {
    const char* where;
    f32 u, v;
    u32 rgb;
  } probes[] = {
      {"above the band", 0.5f, 0.05f, 0x204080},         {"in the band", 0.5f, 0.2f, 0xFF8000},
      {"left of the picture", 0.1f, 0.7f, 0x204080},     {"below the picture", 0.5f, 0.95f, 0x204080},
      {"the picture's upper left", 0.3f, 0.55f, 0xFF0000}, {"the picture's lower right", 0.7f, 0.85f, 0xFFFF00},
  };
  for (const auto& probe : probes) EXPECT_EQ(rgb(probe.u, probe.v), probe.rgb) << probe.where;
  ::ExpectMatchesReference(pixels, Width(), Height(), "destination_rect");
}

}  // namespace

namespace {

// The sky pass of a frame over the real scene targets: drawn at half size
// into the first bloom level's next target, then reloaded over the whole
// scene colour.
class GlSceneSky : public GlScenePictures {
protected:
  std::vector<SceneTexel> Read(Texture* texture) {
    auto* device = dynamic_cast<gfx::Texture9*>(texture->DeviceSurface());
    std::vector<SceneTexel> texels(device->LevelSize(0) / 4);
    EXPECT_EQ(device->Download(0, 0, texels.data(), u32(texels.size() * 4)), gfx::kOK);
    return texels;
  }
  // How many texels are not within 2 of the colour (0..255, opaque).
  u32 CountOther(Texture* texture, int r, int g, int b) {
    u32 other = 0;
    for (const SceneTexel& t : Read(texture))
      if (std::abs(t.r - r) > 2 || std::abs(t.g - g) > 2 || std::abs(t.b - b) > 2 || t.a != 255) ++other;
    return other;
  }
};

TEST_F(GlSceneSky, TheHalfSizeSkyFillsTheSceneColourAndTheFirstBloomLevelTakesTurns) {
  SceneTargets* targets = CreateSceneTargets(0);
  ASSERT_NE(targets, nullptr);
  Texture* scene = targets->GetTarget(kTARGET_SceneColour);
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(targets->GetTarget(kTARGET_BloomFirst), nullptr);
  // Whatever the scene colour held before goes.
  Texture* red = Make2D(4, 4, [](u32, u32) { return SceneTexel{0, 0, 255, 255}; });
  context->DrawFullscreenPass(red, scene, "ImageCopy", nullptr, nullptr, nullptr);

  struct Case {
    const char* name;
    u8 sky;
    int r, g, b;
  };
  // With the sky switch the clear is the fog colour; without it the render
  // options' clear colour. No weather applies, so no dome is drawn.
  const Case cases[] = {{"the fog colour", 1, 51, 102, 153}, {"the clear colour", 0, 0, 128, 0}};
  for (const Case& c : cases) {
    SceneFrame frame;
    frame.options.sky = c.sky;
    const f32 clear[4] = {0, 0.5f, 0, 1};
    std::copy(clear, clear + 4, frame.options.clearColor);
    frame.lighting.Fog.FogColor = vec3(0.2f, 0.4f, 0.6f);
    frame.lighting.globalLightScale = 1.0f;
    const u32 first = targets->GetPingPong(0);
    frame.DrawSceneSky(*context, *targets);
    EXPECT_EQ(targets->GetPingPong(0), first ^ 1u) << c.name;
    Texture* sky = targets->GetTarget(kTARGET_BloomFirst + first);
    EXPECT_EQ(sky->width, scene->width / 2) << c.name;
    EXPECT_EQ(CountOther(sky, c.r, c.g, c.b), 0u) << c.name << " at half size";
    EXPECT_EQ(CountOther(scene, c.r, c.g, c.b), 0u) << c.name << " over the scene colour";
    // The scene colour is left bound alone for the colour passes.
    EXPECT_EQ(context->ColourTarget(0), scene) << c.name;
    EXPECT_EQ(context->DepthTarget(), nullptr) << c.name;
  }
}

}  // namespace
