/*
 * Checks the life of the graphics manager on the recording null device: creation from flags,
 * display modes, switches between window and full screen, device loss, thread ownership, frame
 * counting and fatal stops. Tests set config and the host first, call Make, then drive the manager
 * and compare the device's parameters and log with what the host counted. A display change takes
 * two steps: a request or a selected mode leaves it pending, and ApplyDisplayReset carries it out.
 * The last group adds a headless window to follow the window's rectangle through creation and
 * switches.
 */
#include "render/device/graphics_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "core/time/timer.h"
#include "device_fixture.h"
#include "platform/message_box.h"
#include "platform/window_headless.h"
#include "render/device/font_manager.h"
#include "render/device/texture.h"
#include "render/device/ui_kit_notices.h"
#include "render/device/vertex_stream.h"

namespace {

using GraphicsManagerTest = DeviceTest;

// 0x4 alone decides between window and full screen. 0x1 asks for one present per refresh but takes
// effect only in full screen at creation: 0x1 stays immediate, while 0x5 gets interval one. 0x2
// picks the reference rasteriser.
TEST_F(GraphicsManagerTest, FlagsChooseWindowIntervalAndRasteriser) {
  struct Case {
    u32 flags;
    s32 windowed;
    u32 interval;
    u32 deviceType;
    bool pure;
  } cases[] = {
      {0x0, 1, gfx::kPRESENT_INTERVAL_IMMEDIATE, gfx::kDEVTYPE_HAL, true},
      {0x1, 1, gfx::kPRESENT_INTERVAL_IMMEDIATE, gfx::kDEVTYPE_HAL, true},
      {0x4, 0, gfx::kPRESENT_INTERVAL_IMMEDIATE, gfx::kDEVTYPE_HAL, true},
      {0x5, 0, gfx::kPRESENT_INTERVAL_ONE, gfx::kDEVTYPE_HAL, true},
      {0x2, 1, gfx::kPRESENT_INTERVAL_IMMEDIATE, gfx::kDEVTYPE_REF, false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Make(1280, 720, c.flags), nullptr) << c.flags;
    EXPECT_EQ(Device().Parameters().windowed, c.windowed) << c.flags;
    EXPECT_EQ(Device().Parameters().presentationInterval, c.interval) << c.flags;
    EXPECT_EQ(gfx::LastNullApi()->LastDeviceType(), c.deviceType) << c.flags;
    const u32 behaviour = gfx::LastNullApi()->LastBehaviourFlags();
    // Both bits of 0x14 must be set to count; one alone is not enough.
    EXPECT_EQ((behaviour & 0x14) == 0x14, c.pure) << c.flags;
    // The reference rasteriser processes vertices in software.
    EXPECT_EQ((behaviour & gfx::kCREATE_SOFTWARE_VERTEXPROCESSING) != 0, !c.pure) << c.flags;
  }
}

TEST_F(GraphicsManagerTest, BareDeviceHasOnlyDeviceRegistryAndPool) {
  GraphicsManager* graphics = Make(1280, 720, kDISPLAY_BareDevice);
  ASSERT_NE(graphics, nullptr);
  EXPECT_NE(graphics->GetTextureRegistry(), nullptr);
  EXPECT_NE(graphics->GetResourcePool(), nullptr);
  EXPECT_EQ(graphics->GetBackBuffer(), nullptr);
  EXPECT_EQ(graphics->GetFontManager(), nullptr);
  EXPECT_STREQ(graphics->GetAdapterDescription(), "N/A");
  // Start values that no display has, so the zeros below show that the call wrote to both.
  f32 width = -1, height = -1;
  GetDisplaySize(&width, &height);
  EXPECT_EQ(width, 0.0f);
  EXPECT_EQ(height, 0.0f);
  EXPECT_TRUE(graphics->IsWidescreenDisplay());
  // Make passed in 1280 and 720, and Create overwrote them, because a bare device has no back
  // buffer to give a size.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(GraphicsManagerTest, FullDeviceWrapsBackBufferAndNamesAdapter) {
  config.description = "Test Renderer";
  GraphicsManager* graphics = Make(1280, 720, 0);
  ASSERT_NE(graphics, nullptr);
  ASSERT_NE(graphics->GetBackBuffer(), nullptr);
  EXPECT_EQ(graphics->GetBackBuffer()->flags, 0xBu);
  EXPECT_EQ(graphics->GetDepthStencil(), nullptr);
  EXPECT_NE(graphics->GetFontManager(), nullptr);
  EXPECT_STREQ(graphics->GetAdapterDescription(), "Test Renderer");
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  // This replaces the first manager, so its back buffer and font manager are gone and the pointer
  // has to be assigned again.
  graphics = Make(1280, 720, kDISPLAY_DepthTexture);
  ASSERT_NE(graphics->GetDepthStencil(), nullptr);
  EXPECT_EQ(graphics->GetDepthStencil()->format, u32(kTEXFMT_D24S8));
  EXPECT_EQ(graphics->GetDepthStencil()->flags, 0x2Au);
  EXPECT_EQ(graphics->GetDepthStencil()->width, 1280u);
}

// The limit itself counts as wide: 1280 / 800 is exactly 1.6. 1280 / 1024 is 1.25 and does not.
TEST_F(GraphicsManagerTest, WidescreenMeansAtLeastSixteenToTen) {
  config.modes = {{1280, 800, 60, gfx::kFMT_X8R8G8B8}, {1280, 1024, 60, gfx::kFMT_X8R8G8B8}};
  ASSERT_NE(Make(1280, 800), nullptr);
  EXPECT_TRUE(GraphicsManager::Get()->IsWidescreenDisplay());
  ASSERT_NE(Make(1280, 1024), nullptr);
  EXPECT_FALSE(GraphicsManager::Get()->IsWidescreenDisplay());
}

// A later mode replaces the choice only if it is no farther in width and in height. From 1280x720,
// 1360x768 is 80 off in width where 1280x768 is 0 off, so the first stays; 1280x720 beats 1024x768
// on both axes. An empty list leaves the request as it was.
TEST_F(GraphicsManagerTest, ClosestDisplayModeIsNoFartherInBothAxes) {
  struct Case {
    std::vector<gfx::DisplayModeDesc> modes;
    s32 width, height;
  } cases[] = {
      {{{1280, 768, 60, 22}, {1360, 768, 60, 22}}, 1280, 768},
      {{{1024, 768, 60, 22}, {1280, 720, 60, 22}}, 1280, 720},
      {{}, 1280, 720},
  };
  for (const Case& c : cases) {
    config.modes = c.modes;
    gfx::NullApi api(config);
    // These go in as the wish and come out as the choice, so they start afresh for each case.
    s32 width = 1280, height = 720;
    GraphicsDevice::PickClosestDisplayMode(&api, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST_F(GraphicsManagerTest, DisplayModeListKeepsDistinctModesInOrder) {
  // The second entry repeats the first and is dropped. The third differs only in its refresh rate,
  // which is enough to keep it.
  config.modes = {{800, 600, 60, 22}, {800, 600, 60, 22}, {800, 600, 75, 22}, {1024, 768, 60, 22}};
  config.desktop = {1024, 768, 60, 22};
  GraphicsManager* graphics = Make(800, 600);
  ASSERT_NE(graphics, nullptr);
  const DisplayModeList& modes = graphics->GetDisplayModes();
  ASSERT_EQ(modes.Count(), 3u);
  EXPECT_STREQ(modes.modes[0].name, "800x600 60 Hz");
  EXPECT_STREQ(modes.modes[1].name, "800x600 75 Hz");
  // An entry remembers its index in the device's own list, which differs from its place here once
  // a duplicate has been skipped.
  EXPECT_EQ(modes.modes[1].modeIndex, 2u);
  // This is an index into the kept list: in a window the mode in use is the desktop's, 1024x768,
  // the third entry.
  EXPECT_EQ(modes.inUse, 2);
  // -1 means no mode waits to be applied.
  EXPECT_EQ(modes.selected, -1);
}

TEST_F(GraphicsManagerTest, WindowedStartKeepsImmediateUntilASwitchReappliesFlags) {
  GraphicsManager* graphics = Make(1280, 720, kDISPLAY_VSync);
  ASSERT_NE(graphics, nullptr);
  // The sync flag is set, yet both stored settings start as immediate. It is the switch below that
  // works the interval out again from the flags.
  EXPECT_EQ(graphics->GetDevice().current.parameters.presentationInterval, gfx::kPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(graphics->GetDevice().fullScreen.parameters.presentationInterval, gfx::kPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(graphics->GetDevice().fullScreen.parameters.windowed, 0);
  // The request only marks the switch as pending; the reset happens in ApplyDisplayReset, which
  // also clears the mark.
  graphics->RequestDisplayReset();
  graphics->ApplyDisplayReset();
  EXPECT_TRUE(graphics->IsFullScreen());
  EXPECT_EQ(Device().Parameters().presentationInterval, gfx::kPRESENT_INTERVAL_ONE);
  EXPECT_EQ(Device().Parameters().windowed, 0);
  // The switch takes the device from the host once, gives it back once and reports one display
  // change.
  EXPECT_EQ(host.acquires, 1);
  EXPECT_EQ(host.releases, 1);
  EXPECT_EQ(host.displayChanges, 1);
  EXPECT_FALSE(graphics->IsDisplayResetPending());
  // And back to the window.
  graphics->RequestDisplayReset();
  graphics->ApplyDisplayReset();
  EXPECT_FALSE(graphics->IsFullScreen());
  EXPECT_EQ(Device().Parameters().windowed, 1);
  // The window's settings ask for no size: the back buffer keeps its own.
  EXPECT_EQ(graphics->GetBackBufferWidth(), 1280);
  EXPECT_EQ(graphics->GetDevice().current.parameters.backBufferHeight, 720u);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(GraphicsManagerTest, PendingModeIsDroppedInAWindowAndAppliedInFullScreen) {
  config.modes = {{1280, 720, 60, 22}, {1920, 1080, 60, 22}};
  GraphicsManager* graphics = Make(1280, 720, 0);
  ASSERT_NE(graphics, nullptr);
  // Index 1 is 1920x1080 and stands for a mode picked by the player. In a window it is cleared
  // without a device reset.
  graphics->GetDisplayModes().selected = 1;
  const u32 resets = Device().Resets();
  graphics->ApplyDisplayReset();
  EXPECT_EQ(graphics->GetDisplayModes().selected, -1);
  EXPECT_EQ(Device().Resets(), resets);

  graphics = Make(1280, 720, kDISPLAY_FullScreen);
  graphics->GetDisplayModes().selected = 1;
  graphics->ApplyDisplayReset();
  EXPECT_EQ(graphics->GetDisplayModes().selected, -1);
  EXPECT_EQ(graphics->GetDisplayModes().inUse, 1);
  EXPECT_EQ(Device().Parameters().backBufferWidth, 1920u);
  EXPECT_EQ(graphics->GetBackBufferWidth(), 1920);
  // The host is shared by both managers of this test, so a count of 1 also shows that the dropped
  // mode reported nothing.
  EXPECT_EQ(host.displayChanges, 1);
}

TEST_F(GraphicsManagerTest, OptionsAreSavedOnlyWhenTheWindowedValueChanges) {
  host.hasProfile = true;
  GraphicsManager* graphics = Make(1280, 720, kDISPLAY_FullScreen);
  ASSERT_NE(graphics, nullptr);
  // Set after Make, so the starting value is known. A request made in full screen asks for the
  // window, which turns the option from 0 to 1 and saves it once.
  host.windowedOption = 0;
  graphics->RequestDisplayReset();
  EXPECT_EQ(host.windowedOption, 1);
  EXPECT_EQ(host.saves, 1);
  EXPECT_TRUE(graphics->IsDisplayResetPending());
  // Nothing was applied, so the device is still in full screen and the second request wants 1
  // again. The option already holds that, and no save follows.
  host.windowedOption = 1;
  graphics->RequestDisplayReset();
  EXPECT_EQ(host.saves, 1);
}

// A slow start-up, then 30 frames a second with one stall: the run's rate
// is the frames over the wall time from the first frame to the last.
TEST_F(GraphicsManagerTest, ThePresentedRateIsFramesOverTheWallTimeTheyWereDrawnIn) {
  ManualClock clock;
  // The clock goes in before Make, so the manager reads its times from it from the start.
  CpuClock::SetSource(&clock);
  // The tick length is shared by the whole program. It is kept here and put back at the end, so
  // later tests measure as before.
  const f64 savedSecondsPerTick = CpuClock::SecondsPerTick();
  CpuClock::SetSecondsPerTick(1.0 / 3000000000.0);
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  // With no frame counted there is no span to divide by, and the answer is 0 instead of a division
  // by zero.
  EXPECT_EQ(graphics->GetPresentedFramesPerSecond(), 0.0f);
  clock.Advance(5.0);  // loading: no frame yet
  graphics->CountFrame();
  EXPECT_EQ(graphics->GetPresentedFramesPerSecond(), 0.0f) << "one frame spans no time";
  for (int i = 0; i < 59; ++i) {
    clock.Advance(1.0 / 30.0);
    graphics->CountFrame();
  }
  clock.Advance(2.0);  // one long stall, the last sample's second
  graphics->CountFrame();
  EXPECT_EQ(graphics->frameCount, 61u);
  // 61 frames have 60 gaps between them: 59 of a thirtieth of a second and one of 2 seconds, about
  // 3.97 seconds. That is some 15.1 frames a second, or 66.1 ms a frame. The 5 seconds of loading
  // do not count.
  const f32 wall = 59.0f / 30.0f + 2.0f;
  EXPECT_NEAR(graphics->GetPresentedFramesPerSecond(), 60.0f / wall, 1e-2f);
  EXPECT_NEAR(graphics->GetPresentedMsPerFrame(), wall * 1000.0f / 60.0f, 1e-1f);
  CpuClock::SetSecondsPerTick(savedSecondsPerTick);
  CpuClock::SetSource(nullptr);
}

TEST_F(GraphicsManagerTest, CountFrameSamplesOnlyAfterASecond) {
  ManualClock clock;
  CpuClock::SetSource(&clock);
  const f64 savedSecondsPerTick = CpuClock::SecondsPerTick();
  CpuClock::SetSecondsPerTick(1.0 / 3000000000.0);
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  // 89 frames at time 0, then one at 0.5 seconds, make 90 before the first sample.
  for (int i = 0; i < 89; ++i) graphics->CountFrame();
  clock.Advance(0.5);
  // Within a second of the last sample nothing changes.
  EXPECT_EQ(graphics->CountFrame(), 90u);
  EXPECT_EQ(graphics->framesPerSecond, 0.0f);
  EXPECT_EQ(graphics->sampleFrameCount, 0u);
  clock.Advance(1.0);
  // At 1.5 seconds the sample is due. It uses the 90 frames counted before this call, and the call
  // then returns 91: 90 / 1.5 is 60 a second, and 1500 / 90 is 16.667 ms.
  EXPECT_EQ(graphics->CountFrame(), 91u);
  EXPECT_NEAR(graphics->framesPerSecond, 60.0f, 1e-3f);
  EXPECT_NEAR(graphics->msPerFrame, 16.667f, 1e-3f);
  EXPECT_NEAR(graphics->sampleTime, 1.5f, 1e-6f);
  EXPECT_EQ(graphics->sampleFrameCount, 90u);
  CpuClock::SetSecondsPerTick(savedSecondsPerTick);
  CpuClock::SetSource(nullptr);
}

TEST_F(GraphicsManagerTest, OnlyTheThreadHoldingTheDeviceMayCallIt) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  Device().ClearLog();
  // The owner taking it again changes nothing.
  graphics->TakeDeviceOwnership(nullptr);
  EXPECT_EQ(Device().CountCalls("MakeCurrent"), 0u);
  EXPECT_TRUE(graphics->IsDeviceOwner());

  s32 fromOther = gfx::kOK;
  // The main thread still holds the device, so the call is refused with an error code and counted
  // as an error; nothing waits for the owner.
  std::thread other([&] { fromOther = graphics->GetGfxDevice()->Clear(0); });
  // The join comes before the result is read, so both threads never touch it at once.
  other.join();
  EXPECT_EQ(fromOther, gfx::kERR_INVALIDCALL);
  EXPECT_EQ(Device().Errors(), 1u);

  graphics->ReleaseDeviceOwnership();
  EXPECT_FALSE(graphics->IsDeviceOwner());
  // A thread that takes the device has to release it before it ends, or the main thread could not
  // take it back below.
  std::thread taker([&] {
    graphics->TakeDeviceOwnership(nullptr);
    fromOther = graphics->GetGfxDevice()->Clear(0xFF000000u);
    graphics->ReleaseDeviceOwnership();
  });
  taker.join();
  EXPECT_EQ(fromOther, gfx::kOK);
  // Having created the device gives no lasting right to it: after the release the main thread is
  // refused too, until it takes the device again.
  EXPECT_EQ(graphics->GetGfxDevice()->Clear(0), gfx::kERR_INVALIDCALL);
  graphics->TakeDeviceOwnership(nullptr);
  EXPECT_EQ(graphics->GetGfxDevice()->Clear(0), gfx::kOK);
}

TEST_F(GraphicsManagerTest, EndFrameWithoutBeginFrameTouchesNothing) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  Device().ClearLog();
  // False means no frame was open. The empty log shows that the device was not called at all.
  EXPECT_FALSE(graphics->EndFrame());
  EXPECT_TRUE(Device().Log().empty());
  EXPECT_TRUE(graphics->BeginFrame());
  EXPECT_TRUE(graphics->EndFrame());
  // Ending a frame unbinds all 16 streams, then ends the scene once.
  EXPECT_EQ(Device().CountCalls("SetStreamSource"), 16u);
  EXPECT_EQ(Device().CountCalls("EndScene"), 1u);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(GraphicsManagerTest, LostDeviceStopsFramesUntilRecovered) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  // Prepares two tests that answer lost and two resets that still fail. The manager notices the
  // loss only through a device call, here Present.
  Device().LoseDevice(2, 2);
  graphics->Present();
  EXPECT_TRUE(graphics->IsDeviceLost());
  EXPECT_FALSE(graphics->BeginFrame());

  host.quitting = true;
  // True means that the host is quitting and the wait was given up. It returns without sleeping,
  // as the list of sleeps below holds only the waits of the second call.
  EXPECT_TRUE(graphics->RecoverLostDevice());
  host.quitting = false;

  graphics->HoldDeviceForMainThread();
  // The second hold is not counted again, so a single release at the end of the recovery is
  // enough.
  graphics->HoldDeviceForMainThread();  // idempotent
  EXPECT_EQ(host.acquires, 1);
  host.inactiveRounds = 2;
  // False means the device came back. The manager first waits for the host to become active, then
  // for the device to leave the lost state, and only then tries to reset it.
  EXPECT_FALSE(graphics->RecoverLostDevice());
  // Two inactive rounds and two lost tests wait 250 ms each; the reset
  // that still finds the device lost waits 200 ms twice.
  EXPECT_EQ(host.sleeps, (std::vector<u32>{250, 250, 250, 250, 200, 200}));
  EXPECT_FALSE(graphics->IsDeviceLost());
  EXPECT_EQ(host.releases, 1);
  EXPECT_FALSE(graphics->MainThreadHoldsDevice());
  EXPECT_TRUE(graphics->BeginFrame());
  EXPECT_TRUE(graphics->EndFrame());
  EXPECT_EQ(Device().Errors(), 0u);
}

namespace {

// Kept outside the test so that the callbacks can add to it without capturing anything.
std::vector<std::string> g_uiKitHeard;

}  // namespace

TEST_F(GraphicsManagerTest, TheInterfaceKitHearsOfLostDevicesResetsAndReleasedTextures) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  UiKitNotices notices;
  notices.releaseKitTexture = [](void* kitTexture) {
    g_uiKitHeard.push_back("texture " + std::to_string(*static_cast<int*>(kitTexture)));
  };
  notices.releaseDeviceResources = [] { g_uiKitHeard.push_back("release"); };
  notices.deviceWasReset = [] { g_uiKitHeard.push_back("reset"); };
  SetUiKitNotices(&notices);
  g_uiKitHeard.clear();

  // A full reset tells the kit to release first and reports the reset afterwards.
  graphics->ResetDevice(graphics->GetDevice().current);
  EXPECT_EQ(g_uiKitHeard, (std::vector<std::string>{"release", "reset"}));
  // Losing the device only asks for the release. The last entry was "reset" before this call, so
  // "release" here is a new one.
  graphics->MarkDeviceLost();
  EXPECT_EQ(g_uiKitHeard.back(), "release");

  g_uiKitHeard.clear();
  // The texture holds this address, and the callback reads it during the texture's destruction, so
  // it has to outlive the block.
  int kitTexture = 7;
  {
    Texture plain;
    Texture wrapped;
    // Both textures end with the block. Only the one with a kit texture is reported.
    wrapped.uiTexture = &kitTexture;
  }
  EXPECT_EQ(g_uiKitHeard, (std::vector<std::string>{"texture 7"}));
  // Null puts back a set with no callbacks, so later tests do not write to the list.
  SetUiKitNotices(nullptr);
  EXPECT_EQ(GetUiKitNotices().releaseKitTexture, nullptr);
}

TEST_F(GraphicsManagerTest, ResetReleasesAndRestoresInOrderAndRecreatesDynamicBuffersEmpty) {
  GraphicsManager* graphics = Make();
  ASSERT_NE(graphics, nullptr);
  Font* font = graphics->GetFontManager()->CreateFont(16);
  ASSERT_NE(font, nullptr);
  const u8 vertices[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  VertexStream* dynamic = graphics->CreateVertexStream(kVB_Dynamic, {vertices, 2, 5}, 6);
  VertexStream* still = graphics->CreateVertexStream(kVB_Static, {vertices, 2, 5}, 6);
  ASSERT_NE(dynamic->Buffer(), nullptr);
  // The device's own buffer is remembered, so it can be told whether the static stream kept it or
  // got a new one.
  gfx::Buffer* staticBuffer = still->Buffer()->buffer;
  Device().ClearLog();

  graphics->ResetDevice(graphics->GetDevice().current);
  const std::vector<std::string>& log = Device().Log();
  // Finds the first line that starts with the prefix, or gives -1 if there is none.
  auto at = [&](const char* prefix) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind(prefix, 0) == 0) return int(i);
    return -1;
  };
  // Whatever depends on the device lets go before the reset: fonts, then the sprite, then the
  // dynamic buffer. After it the fonts come back, the back buffer is fetched again and the dynamic
  // buffer is created anew. A step moved across the reset breaks this chain.
  EXPECT_LT(at("Font OnLostDevice"), at("Sprite OnLostDevice"));
  EXPECT_LT(at("Sprite OnLostDevice"), at("Release vertex buffer"));
  EXPECT_LT(at("Release vertex buffer"), at("Reset"));
  EXPECT_LT(at("Reset"), at("Font OnResetDevice"));
  EXPECT_LT(at("Font OnResetDevice"), at("GetRenderTarget"));
  EXPECT_LT(at("GetRenderTarget"), at("CreateVertexBuffer"));
  EXPECT_EQ(Device().Errors(), 0u);
  // A static stream keeps the same device buffer through the reset.
  EXPECT_EQ(still->Buffer()->buffer, staticBuffer);
  ASSERT_NE(dynamic->Buffer(), nullptr);
  void* data = nullptr;
  ASSERT_EQ(dynamic->Buffer()->buffer->Lock(0, 0, &data, 0), gfx::kOK);
  // The first byte was 1 before the reset. The new buffer has the old size but not the contents,
  // so the owner has to fill it again.
  EXPECT_EQ(static_cast<u8*>(data)[0], 0);
  dynamic->Buffer()->buffer->Unlock();
  graphics->GetFontManager()->DestroyFont(&font);
}

TEST_F(GraphicsManagerTest, FatalDeviceFailuresStopWithTheirTexts) {
  // Catches the message instead of showing it, so its caption and text can be read back.
  plat::HeadlessMessageBox box;
  box.SetEcho(false);
  plat::SetMessageBoxService(&box);
  // The low half holds the version, 2.0 here and 3.0 further down.
  config.caps.pixelShaderVersion = 0xFFFF0200u;
  // The fake host's stop returns, so creation has to give up by itself and answer null.
  EXPECT_EQ(Make(), nullptr);
  EXPECT_STREQ(box.LastCaption(), "Video Card Below Minimum Spec");
  EXPECT_STREQ(box.LastText(), "Lanternvale needs a GPU that supports shader model 3.0.\nThe game must now exit.\n");
  ASSERT_EQ(host.fatalCodes.size(), 1u);
  EXPECT_EQ(host.fatalCodes[0], -1);
  plat::SetMessageBoxService(nullptr);

  // With the shader version accepted, creation gets as far as the device, which now fails.
  config.caps.pixelShaderVersion = 0xFFFF0300u;
  config.createDeviceResult = gfx::kERR_NOTAVAILABLE;
  EXPECT_EQ(Make(), nullptr);
  // The list also holds the stop from the shader check, so this failure is the second entry.
  ASSERT_EQ(host.fatalTexts.size(), 2u);
  int count = -1;
  unsigned code = 0;
  // The first number is read only to get past it; the test is about the error code after it.
  ASSERT_EQ(std::sscanf(host.fatalTexts[1].c_str(), "CreateDevice failed %d 0x%x\n", &count, &code), 2);
  EXPECT_EQ(code, 0x8876086Au);
  EXPECT_EQ(host.fatalTexts[1].back(), '\n');

  config.createDeviceResult = gfx::kOK;
  config.getRenderTargetResult = gfx::kERR_INVALIDCALL;
  // The back buffer cannot be wrapped: the stop is asked for, and the
  // manager goes on without a back buffer when the stop returns.
  GraphicsManager* graphics = Make();
  ASSERT_EQ(host.fatalTexts.size(), 3u);
  ASSERT_EQ(std::sscanf(host.fatalTexts[2].c_str(), "GetRenderTarget(%d) -> 0x%x\n", &count, &code), 2);
  EXPECT_EQ(code, 0x8876086Cu);
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(graphics->GetBackBuffer(), nullptr);
}

// The adapter is recognised by its description, without a flag. Being the second of two it has
// index 1, and it brings the reference device type although the flags are 0.
TEST_F(GraphicsManagerTest, AnNvPerfHudAdapterIsChosenWithTheReferenceDevice) {
  config.adapterCount = 2;
  config.otherDescriptions = {"NVIDIA NVPerfHUD"};
  ASSERT_NE(Make(), nullptr);
  EXPECT_EQ(gfx::LastNullApi()->LastDeviceType(), gfx::kDEVTYPE_REF);
  EXPECT_EQ(GraphicsManager::Get()->GetDevice().current.adapter, 1u);
}

// The window the device is made for: a headless one with a frame of 4
// pixels at the sides and bottom and 30 at the top.
class WindowRectangleTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    plat::WindowDesc desc;
    desc.width = 1280;
    desc.height = 720;
    headless = std::make_unique<plat::HeadlessWindow>(desc);
    headless->SetFrame(kFrame);
    // The description only points at the window. The fixture keeps owning it, and TearDown
    // destroys the manager before the window goes.
    window.window = headless.get();
  }
  // Switches between the window and full screen.
  void Switch(GraphicsManager* graphics) {
    graphics->RequestDisplayReset();
    graphics->ApplyDisplayReset();
  }
  static WindowRect Rect(const plat::WindowRect& r) { return {r.left, r.top, r.right, r.bottom}; }

  // These are border widths and not corners: 4 left, 30 top, 4 right, 4 bottom.
  static constexpr plat::WindowRect kFrame = {4, 30, 4, 4};
  std::unique_ptr<plat::HeadlessWindow> headless;
};

TEST_F(WindowRectangleTest, CreationKeepsTheFramedWindowOfTheBackBufferMovedOntoTheDesktop) {
  struct Case {
    int x, y;  // the client area's corner
    bool framed;
    WindowRect expected;
  } cases[] = {
      // The window's outer corner is taken as the client's and the frame
      // grows around it: 30 above a client at 50 is above the desktop.
      {100, 50, true, {92, 0, 1380, 754}},
      {100, 100, true, {92, 40, 1380, 794}},
      {0, 0, false, {0, 0, 1280, 720}},
      {-50, 200, false, {0, 200, 1280, 920}},
  };
  // In the first case the outer corner is (96, 20). Taken as the client's and framed again it
  // gives 92, -10, 1380, 744, and moving it down by 10 gives 92, 0, 1380, 754. Without a frame
  // only the move is left: -50 becomes 0 and the width stays 1280.
  for (const Case& c : cases) {
    headless->Move(c.x, c.y);
    headless->SetFrame(c.framed ? kFrame : plat::WindowRect{});
    GraphicsManager* graphics = Make(1280, 720, 0);
    ASSERT_NE(graphics, nullptr);
    EXPECT_EQ(graphics->GetDevice().windowRect, c.expected) << c.x << ", " << c.y;
  }
}

TEST_F(WindowRectangleTest, WithoutAWindowTheRectangleIsTheBackBuffer) {
  window.window = nullptr;
  GraphicsManager* graphics = Make(1280, 720, 0);
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(graphics->GetDevice().windowRect, (WindowRect{0, 0, 1280, 720}));
  // There and back without a window: the switches have to work with no rectangle to read or set.
  Switch(graphics);
  Switch(graphics);
  EXPECT_FALSE(graphics->IsFullScreen());
}

TEST_F(WindowRectangleTest, LeavingFullScreenPutsTheWindowBackWhereItWas) {
  headless->Move(300, 200);
  GraphicsManager* graphics = Make(1280, 720, 0);
  ASSERT_NE(graphics, nullptr);
  // The player moved and resized the window before switching.
  headless->Move(400, 250);
  headless->SetClientSize(1000, 600);
  // The outer rectangle at the moment of the switch, 396, 220, 1404, 854, and not the one from
  // creation, is what has to come back.
  const WindowRect before = Rect(headless->GetRect());
  Switch(graphics);
  ASSERT_TRUE(graphics->IsFullScreen());
  EXPECT_TRUE(headless->FullScreen());
  EXPECT_EQ(graphics->GetDevice().windowRect, before);
  // Entering full screen only remembers the rectangle; the window is not placed by it.
  EXPECT_EQ(headless->SetRectCount(), 0);
  // Full screen covers the desktop.
  headless->Move(0, 0);
  headless->SetClientSize(1920, 1080);
  Switch(graphics);
  ASSERT_FALSE(graphics->IsFullScreen());
  EXPECT_FALSE(headless->FullScreen());
  // One placement is enough to restore both position and size.
  EXPECT_EQ(headless->SetRectCount(), 1);
  EXPECT_EQ(Rect(headless->GetRect()), before);
  EXPECT_EQ(headless->X(), 400);
  EXPECT_EQ(headless->Y(), 250);
  EXPECT_EQ(headless->Width(), 1000);
  EXPECT_EQ(headless->Height(), 600);
  EXPECT_EQ(host.displayChanges, 2);
}

TEST_F(WindowRectangleTest, AModeChangedInFullScreenIsTheSizeTheWindowComesBackWith) {
  config.modes = {{1280, 720, 60, 22}, {1920, 1080, 60, 22}};
  GraphicsManager* graphics = Make(1280, 720, kDISPLAY_FullScreen);
  ASSERT_NE(graphics, nullptr);
  // With the client area at the desktop's corner, the frame lies outside it, and the outer corner
  // is (-4, -30).
  headless->Move(0, 0);
  graphics->GetDisplayModes().selected = 1;
  graphics->ApplyDisplayReset();
  // The outer corner (-4, -30) grown by the frame again, then moved onto
  // the desktop.
  EXPECT_EQ(graphics->GetDevice().windowRect, (WindowRect{0, 0, 1928, 1114}));
  Switch(graphics);
  ASSERT_FALSE(graphics->IsFullScreen());
  // Taking the frame off 1928 by 1114 leaves a client area of 1920 by 1080 at (4, 30), which is
  // the new mode and not the 1280x720 of the start.
  EXPECT_EQ(headless->X(), 4);
  EXPECT_EQ(headless->Y(), 30);
  EXPECT_EQ(headless->Width(), 1920);
  EXPECT_EQ(headless->Height(), 1080);
}

}  // namespace
