#include <gtest/gtest.h>

#include "device_fixture.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"

namespace {

using GraphicsEffectsTest = DeviceTest;

TEST_F(GraphicsEffectsTest, ContextsAreListedBoundToTheBackBufferAndResetAtFrameBegin) {
  GraphicsManager* graphics = Make(640, 480);
  ASSERT_NE(graphics, nullptr);
  // No packs are mounted: the library loads nothing.
  ASSERT_NE(graphics->GetEffectLibrary(), nullptr);
  EXPECT_EQ(graphics->GetEffectLibrary()->TechniqueCount(), 0u);
  RenderContext* first = graphics->CreateRenderContext();
  RenderContext* second = graphics->CreateRenderContext();
  EXPECT_EQ(graphics->RenderContextCount(), 2u);
  EXPECT_EQ(first->ColourTarget(0), graphics->GetBackBuffer());
  EXPECT_EQ(Device().CurrentViewport().width, 640u);
  first->States().dirtyMask = 0;
  second->States().dirtyMask = 0;
  ASSERT_TRUE(graphics->BeginFrame());
  EXPECT_EQ(first->States().dirtyMask, 0xFFFFFFFFu);
  EXPECT_EQ(second->States().dirtyMask, 0xFFFFFFFFu);
  graphics->EndFrame();
  graphics->DestroyRenderContext(second);
  EXPECT_EQ(graphics->RenderContextCount(), 1u);
  // The manager takes the remaining context with it.
}

}  // namespace
