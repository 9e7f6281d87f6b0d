// The display side of "app" in a main state over a real scene graph,
// graphics manager and options record, and ApplyDisplayOptions.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/developer_console.h"
#include "app/display_options.h"
#include "app/input/game_options.h"
#include "app/input/input_mapping.h"
#include "app/script/display_script_bindings.h"
#include "app/script/script_namespaces.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "render/device/display_modes.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"
#include "render/scene/visual_type.h"
#include "tests/app/script/script_test_support.h"

namespace {

// The options source is a plain function without a context argument, so the fixture's record is
// reached through this global. Null stands for having no profile.
GameOptions* g_displayTestOptions = nullptr;
GameOptions* DisplayTestOptionsSource() { return g_displayTestOptions; }
// The argument is the pointer given when the hook was set, here the test's own counter.
void DisplayTestFadeHook(void* calls) { ++*static_cast<int*>(calls); }

// Fixture that builds what the bindings reach through globals: an options record, a scene graph
// and a graphics manager. Tests change these directly, call the Lua side with Run or Eval, then
// read the C++ objects back.
class DisplayBindings : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    g_displayTestOptions = &options;
    SetInputOptionsSource(&DisplayTestOptionsSource);
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    MakeDevice(1280, 720, 0);
    RegisterScriptNamespaces(state);
  }
  void TearDown() override {
    // The script side goes first, then the device and the scene graph in the reverse of their
    // creation. The options source is unset too, since it would otherwise lead to a record that
    // dies with the fixture.
    ScriptStateTest::TearDown();
    DestroyGraphicsManager();
    DestroySceneGraph();
    SetInputOptionsSource(nullptr);
    g_displayTestOptions = nullptr;
    SetDisplayFadeToBlackHook(nullptr, nullptr);
  }
  // Replaces the device, and with it the mode list, so changes made to Modes() before this call
  // are lost. A failed ASSERT here leaves this helper alone and not the calling test.
  void MakeDevice(s32 width, s32 height, u32 flags) {
    DestroyGraphicsManager();
    ASSERT_NE(GraphicsManager::Create(&width, &height, flags, nullptr), nullptr);
    // The bindings see one mode, the back buffer's, unless a test adds more.
    Modes().Clear();
    // Create takes the size by address, so the mode records whatever size the variables hold after
    // it returns. This entry gets index 0.
    Modes().Add(width, height, 60);
  }
  DisplayModeList& Modes() { return GraphicsManager::Get()->GetDisplayModes(); }
  RenderOptions& Render() { return SceneGraph::Get()->GetRenderOptions(); }

  GameOptions options;
};

// The limit itself counts as wide: 1280 / 800 is exactly 1.6. 1280 / 1024 is 1.25 and 1024 / 768
// about 1.33, both below it.
TEST_F(DisplayBindings, WidescreenMeansAtLeastSixteenToTenOfTheModeInUse) {
  struct Case {
    s32 width, height;
    const char* wide;
  } cases[] = {{1280, 800, "true"}, {1280, 1024, "false"}, {1920, 1080, "true"}, {1024, 768, "false"}};
  for (const Case& c : cases) {
    Modes().Clear();
    Modes().Add(c.width, c.height, 60);
    EXPECT_EQ(Eval("app.IsWidescreen()"), c.wide) << c.width << " x " << c.height;
  }
  // Without a mode record the screen counts as wide.
  DestroyGraphicsManager();
  EXPECT_EQ(Eval("app.IsWidescreen()"), "true");
}

// This is not the widescreen test under another name: 1680 x 1050 is 16:10, which is wide above
// yet gives 1 here, while 4:3 is not wide and gives 0.
TEST_F(DisplayBindings, NarrowHudIsZeroOnlyForSixteenToNineAndFourToThree) {
  struct Case {
    s32 width, height;
    const char* narrow;
  } cases[] = {{1920, 1080, "0"}, {1024, 768, "0"}, {1280, 1024, "1"}, {1680, 1050, "1"}};
  for (const Case& c : cases) {
    MakeDevice(c.width, c.height, 0);
    EXPECT_EQ(Eval("app.NarrowHUD()"), c.narrow) << c.width << " x " << c.height;
  }
  // A surplus argument yields no result at all, not a 0.
  EXPECT_EQ(Eval("select('#', app.NarrowHUD(1))"), "0");
}

TEST_F(DisplayBindings, ScalesAreCappedAtTwoButNotBelow) {
  struct Case {
    const char* call;
    // Pointer to the getter that matches the setter in the same row, so one loop can read back
    // either scale.
    f32 (RenderOptions::*read)() const;
    f32 stored;
  } cases[] = {{"app.SetDetailCullingScale(5)", &RenderOptions::DetailCullingScale, 2.0f},
               {"app.SetDetailCullingScale(-1)", &RenderOptions::DetailCullingScale, -1.0f},
               {"app.SetShadowScale(2.5)", &RenderOptions::ShadowScale, 2.0f},
               {"app.SetShadowScale(0.25)", &RenderOptions::ShadowScale, 0.25f}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.call), "");
    EXPECT_EQ((Render().*c.read)(), c.stored) << c.call;
  }
}

TEST_F(DisplayBindings, CallsWithTheWrongArgumentsChangeNothing) {
  // This has to be a copy: Render() returns a reference, and a reference kept here would follow
  // the very changes the test looks for.
  const RenderOptions before = Render();
  const f32 gamma = SceneGraph::Get()->GetGamma();
  // Setters take exactly one finite number. The numeric string '0.5' is refused although Lua
  // itself would convert it, 0/0 is NaN, and 1/0 is refused outright instead of being capped at 2.
  // Toggles and gamma steps refuse any argument, even nil.
  const char* calls[] = {"app.ToggleWorldRendering(1)",       "app.ToggleFrameReplacement(true)",
                         "app.ToggleDetailCulling('x')",      "app.ToggleBrightnessBloom(nil, 1)",
                         "app.IncreaseDisplayGamma(1)",       "app.DecreaseDisplayGamma('a')",
                         "app.SetDetailCullingScale()",       "app.SetDetailCullingScale(1, 2)",
                         "app.SetDetailCullingScale('0.5')",  "app.SetDetailCullingScale({})",
                         "app.SetDetailCullingScale(0/0)",    "app.SetShadowScale(nil)",
                         "app.SetShadowScale(true)",          "app.SetShadowScale(-1/0)",
                         "app.SetShadowScale(0.5, 0.5)",      "app.SetDetailCullingScale(1/0)"};
  for (const char* call : calls) {
    ASSERT_EQ(Run(call), "") << call;
    EXPECT_EQ(Render().DetailCullingScale(), 1.0f) << call;
    EXPECT_EQ(Render().ShadowScale(), 1.0f) << call;
    EXPECT_EQ(Render().worldRendering, before.worldRendering) << call;
    EXPECT_EQ(Render().frameReplacement, before.frameReplacement) << call;
    EXPECT_EQ(Render().detailCulling, before.detailCulling) << call;
    EXPECT_EQ(Render().brightnessBloom, before.brightnessBloom) << call;
    EXPECT_EQ(SceneGraph::Get()->GetGamma(), gamma) << call;
  }
}

// Fractions are cut towards zero: 2.7 gives 2 and -1.5 gives -1, where rounding down would give
// -2. This holds for the fields compared as floats and for the whole-number ones alike.
TEST_F(DisplayBindings, OptionSettersTruncateAndGettersAnswerWholeNumbers) {
  ASSERT_EQ(Run("app.SetCurrentAntiAliasing(2.7)"), "");
  EXPECT_EQ(options.AntiAlias, 2.0f);
  EXPECT_EQ(Eval("app.GetCurrentAntiAliasing()"), "2");
  ASSERT_EQ(Run("app.SetCurrentTextureFiltering(-1.5) app.SetCurrentUseRecommendedSettings(1)"), "");
  EXPECT_EQ(options.TextureFiltering, -1.0f);
  EXPECT_EQ(options.Custom, 1.0f);
  ASSERT_EQ(Run("app.SetCurrentSSAO(1.9) app.SetCurrentBloom(1e30)"), "");
  EXPECT_EQ(options.SSAO, 1);
  // 1e30 does not fit a 32-bit integer, so the test asks just for a positive value and not for a
  // particular one.
  EXPECT_GT(options.Bloom, 0);
  EXPECT_EQ(Eval("app.GetCurrentSSAO()"), "1");
  // The switch getters take no arguments; the shadow-mapping setter
  // answers its argument.
  EXPECT_EQ(Eval("select('#', app.GetCurrentSSAO(1))"), "0");
  // The answer is the argument as passed, 3.5, while the record keeps the truncated 3.
  EXPECT_EQ(Eval("app.SetCurrentShadowMapping(3.5)"), "3.5");
  EXPECT_EQ(options.ShadowMapping, 3);
}

// The flag follows the truncated value: 0.9 becomes 0 and turns shadows off, although the argument
// itself is not zero.
TEST_F(DisplayBindings, ShadowQualityDrivesTheRenderersShadowFlag) {
  ASSERT_EQ(Run("app.SetCurrentShadowQuality(0.9)"), "");
  EXPECT_FALSE(Render().shadows);
  ASSERT_EQ(Run("app.SetCurrentShadowQuality(2)"), "");
  EXPECT_TRUE(Render().shadows);
  EXPECT_EQ(Eval("app.GetCurrentShadowQuality()"), "2");
}

// The value is truncated first and then reduced to zero or not zero: 0.5 becomes 0 and stores 0,
// while 3 and -2 both store 1.
TEST_F(DisplayBindings, VSyncStoresOneOrZeroAndSwitchesTheDevice) {
  struct Case {
    const char* value;
    s32 stored;
    bool deviceVSync;
  } cases[] = {{"0.5", 0, false}, {"3", 1, true}, {"-2", 1, true}, {"0", 0, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("app.SetCurrentVSync(") + c.value + ")"), "");
    EXPECT_EQ(options.VSync, c.stored) << c.value;
    EXPECT_EQ(GraphicsManager::Get()->IsVSync(), c.deviceVSync) << c.value;
  }
  // In full screen a switch selects the mode in use again.
  MakeDevice(1280, 720, kDISPLAY_FullScreen);
  Modes().Add(1920, 1080, 60);
  // Moves the selection away from the mode in use; otherwise the final check would hold even if
  // the setter selected nothing.
  Modes().selected = 1;
  ASSERT_EQ(Run("app.SetCurrentVSync(1)"), "");
  EXPECT_EQ(Modes().selected, Modes().inUse);
}

// Without a record the getters return no values, and the setters do nothing and raise no error.
TEST_F(DisplayBindings, WithoutAProfileTheOptionFunctionsAnswerNothing) {
  g_displayTestOptions = nullptr;
  EXPECT_EQ(Eval("select('#', app.GetCurrentAntiAliasing())"), "0");
  EXPECT_EQ(Run("app.SetCurrentAntiAliasing(2) app.SetCurrentVSync(1) app.SetVideoMode(0)"), "");
  EXPECT_EQ(Eval("select('#', app.GetCurrentVSync())"), "0");
}

TEST_F(DisplayBindings, VideoModesAreListedAndSelectingOneCopiesItIntoTheOptions) {
  Modes().Add(1920, 1080, 75);
  EXPECT_EQ(Eval("app.NumVideoModes()"), "2");
  EXPECT_EQ(Eval("app.GetCurrentVideoMode()"), "0");
  // Lua's select counts from 1 while mode indices count from 0, so the second returned string
  // belongs to mode 1.
  EXPECT_EQ(Eval("select(2, app.GetVideoModes())"), "1920x1080 75 Hz");
  ASSERT_EQ(Run("app.SetVideoMode(1)"), "");
  EXPECT_EQ(Modes().selected, 1);
  EXPECT_EQ(options.Xres, 1920.0f);
  EXPECT_EQ(options.Yres, 1080.0f);
  EXPECT_EQ(options.Hz, 75.0f);
  // With two modes, index 2 is just past the end. These calls must keep the earlier selection of 1
  // instead of clamping to a neighbour.
  for (const char* index : {"2", "-1", "1e30"}) {
    ASSERT_EQ(Run(std::string("app.SetVideoMode(") + index + ")"), "");
    EXPECT_EQ(Modes().selected, 1) << index;
  }
  EXPECT_EQ(Eval("app.GetWindowedMode()"), "1");
}

// The sign of the rate gives the direction: positive towards black, negative towards the scene.
TEST_F(DisplayBindings, FadesSetTheirRatesAndAFullyBlackScreenHolds) {
  int fadeHookCalls = 0;
  SetDisplayFadeToBlackHook(&DisplayTestFadeHook, &fadeHookCalls);
  SceneTargets& fade = SceneGraph::Get()->GetTargets();
  ASSERT_EQ(Run("app.FadeToBlack()"), "");
  EXPECT_EQ(fade.GetRate(), 2.0f);
  EXPECT_EQ(fadeHookCalls, 1);
  // At half black there is nothing to hold, so the fade back starts with a hold of 0.
  fade.SetAlpha(0.5f);
  ASSERT_EQ(Run("app.FadeToScene()"), "");
  EXPECT_EQ(fade.GetRate(), -0.8f);
  EXPECT_EQ(fade.GetHold(), 0.0f);
  fade.SetAlpha(1.0f);
  ASSERT_EQ(Run("app.FadeToScene()"), "");
  EXPECT_FLOAT_EQ(fade.GetHold(), 0.05f);
  // A longer hold that is already set survives; the 0.05 does not shorten it.
  fade.SetHold(0.3f);
  ASSERT_EQ(Run("app.FadeToScene()"), "");
  EXPECT_FLOAT_EQ(fade.GetHold(), 0.3f);
}

TEST_F(DisplayBindings, GammaStepsByATenthAndShowsGammaPlusOne) {
  // The console has to exist before the gamma calls, as the test reads their messages from it.
  DeveloperConsole console(state);
  SceneGraph::Get()->SetGamma(1.0f);
  ASSERT_EQ(Run("app.IncreaseDisplayGamma() app.IncreaseDisplayGamma() app.DecreaseDisplayGamma()"), "");
  // Steps of 0.1 are not exact in binary, hence the tolerance. The gamma runs 1.0, 1.1, 1.2, 1.1,
  // and each message shows the new value plus one, so the first reads 2.10.
  EXPECT_NEAR(SceneGraph::Get()->GetGamma(), 1.1f, 1e-5f);
  DeveloperConsole::Line lines[DeveloperConsole::kMaxLines];
  const int count = console.CopyLines(lines, DeveloperConsole::kMaxLines);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(lines[0].text, "Display Gamma: 2.10");
  EXPECT_STREQ(lines[1].text, "Display Gamma: 2.20");
  EXPECT_STREQ(lines[2].text, "Display Gamma: 2.10");
}

TEST_F(DisplayBindings, TogglesFlipTheRendererSwitches) {
  // Comparing with a copy taken beforehand keeps the test independent of the switches' defaults.
  const RenderOptions before = Render();
  ASSERT_EQ(Run("app.ToggleWorldRendering() app.ToggleFrameReplacement() app.ToggleDetailCulling() "
                "app.ToggleBrightnessBloom()"),
            "");
  EXPECT_NE(Render().worldRendering, before.worldRendering);
  EXPECT_NE(Render().frameReplacement, before.frameReplacement);
  EXPECT_NE(Render().detailCulling, before.detailCulling);
  EXPECT_NE(Render().brightnessBloom, before.brightnessBloom);
}

// --- ApplyDisplayOptions ---------------------------------------------------------

class ApplyDisplay : public DisplayBindings {};

// The shadow flag follows ShadowMapping here, whereas the script setter for shadow quality drives
// the same flag from its own value.
TEST_F(ApplyDisplay, RenderFlagsFollowTheOptionsAndAreAllOnWhenCustom) {
  options.ShadowMapping = 0;
  options.SSAO = 1;
  options.DropShadows = 0;
  options.Bloom = 0;
  options.FXAA = 1;
  options.Custom = 0;
  ApplyDisplayOptions(options);
  EXPECT_FALSE(Render().shadows);
  EXPECT_TRUE(Render().ssao);
  EXPECT_FALSE(Render().dropShadows);
  EXPECT_FALSE(Render().bloom);
  EXPECT_TRUE(Render().fxaa);
  // ShadowMapping, DropShadows and Bloom are still 0, so their flags can come on just through
  // Custom.
  options.Custom = 1;
  ApplyDisplayOptions(options);
  EXPECT_TRUE(Render().shadows && Render().ssao && Render().dropShadows && Render().bloom && Render().fxaa);
}

// The device is full screen and the options ask for a window. The reset takes precedence over
// selecting a mode, even though VSync changes and the mode in use matches the options.
TEST_F(ApplyDisplay, AWindowedMismatchAsksForAResetAndTheResetCarriesTheVSyncChange) {
  MakeDevice(1280, 720, kDISPLAY_FullScreen);
  options.Windowed = 1;
  options.VSync = 1;
  options.Xres = 1280;
  options.Yres = 720;
  options.Hz = 60;
  // The list has one mode, so 5 is no real index; it serves as a marker that shows whether
  // anything was selected.
  Modes().selected = 5;
  ApplyDisplayOptions(options);
  EXPECT_TRUE(GraphicsManager::Get()->IsDisplayResetPending());
  EXPECT_TRUE(GraphicsManager::Get()->IsVSync());
  EXPECT_EQ(Modes().selected, 5);
}

TEST_F(ApplyDisplay, WithoutModeSwitchingNoResetIsAsked) {
  MakeDevice(1280, 720, kDISPLAY_FullScreen);
  // Set after MakeDevice, because a new device brings a new mode list. The mismatch is the same as
  // in the test above, so this flag is what holds the reset back.
  Modes().modeSwitching = false;
  options.Windowed = 1;
  ApplyDisplayOptions(options);
  EXPECT_FALSE(GraphicsManager::Get()->IsDisplayResetPending());
}

// The device is windowed, as the options ask, so no reset gets in the way. Modes 1 and 2 are
// identical and both match; the lower index wins.
TEST_F(ApplyDisplay, TheFirstMatchingModeThatIsNotInUseIsSelected) {
  options.Windowed = 1;
  Modes().Add(1920, 1080, 60);
  Modes().Add(1920, 1080, 60);
  options.Xres = 1920;
  options.Yres = 1080;
  options.Hz = 60;
  ApplyDisplayOptions(options);
  EXPECT_EQ(Modes().selected, 1);
  EXPECT_FALSE(GraphicsManager::Get()->IsDisplayResetPending());
}

// The one listed mode is already in use, so the VSync change alone causes the selection. The first
// call brings the device in line with the options, and the second therefore finds no difference
// and leaves the marker 3 in place.
TEST_F(ApplyDisplay, AVSyncChangeOnTheModeInUseSelectsItAgainInFullScreen) {
  MakeDevice(1280, 720, kDISPLAY_FullScreen);
  options.Windowed = 0;
  options.VSync = 1;
  options.Xres = 1280;
  options.Yres = 720;
  options.Hz = 60;
  Modes().selected = 3;
  ApplyDisplayOptions(options);
  EXPECT_TRUE(GraphicsManager::Get()->IsVSync());
  EXPECT_EQ(Modes().selected, Modes().inUse);
  // No change: nothing is selected again.
  Modes().selected = 3;
  ApplyDisplayOptions(options);
  EXPECT_EQ(Modes().selected, 3);
}

// Scripts and data that refer to these values depend on both the name and the number, so renaming
// or reordering an enumerator shows up here.
TEST(RenderEnums, TheParticleAndVisualTypeNamesAreRegistered) {
  RegisterRenderEnums();
  struct Case {
    EnumTypeKey type;
    const char* name;
    s32 value;
  } cases[] = {
      {EnumKeyOf<ParticleDuration>(), "kDURATION_Limited", 0},
      {EnumKeyOf<ParticleDuration>(), "kDURATION_Infinite", 1},
      {EnumKeyOf<ParticleDuration>(), "kDURATION_Burst", 2},
      {EnumKeyOf<RibbonOrientation>(), "RIBBONORIENTATION_EmitterUp", 0},
      {EnumKeyOf<RibbonOrientation>(), "RIBBONORIENTATION_View", 1},
      {EnumKeyOf<UVDisplacement>(), "UVDISPLACEMENT_None", 0},
      {EnumKeyOf<UVDisplacement>(), "UVDISPLACEMENT_ScreenSpaceNormalMap", 1},
      {EnumKeyOf<UVDisplacement>(), "UVDISPLACEMENT_ParticleSpaceNormalMap", 2},
      {EnumKeyOf<VisualType>(), "kVT_SetDressingHumanScale", 12},
      {EnumKeyOf<VisualType>(), "kVT_VehicleGib", 13},
      {EnumKeyOf<VisualType>(), "kVT_Invalid", -1},
  };
  for (const Case& c : cases) {
    // 99 matches no expected value, so a lookup that reports success without writing its output
    // still fails. The -1 row checks that a negative value comes back with its sign.
    s32 value = 99;
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

}  // namespace
