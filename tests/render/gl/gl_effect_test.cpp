// Compiled effects on the OpenGL device: every shader record of the
// sample Image.fxo compiles on Mesa, and "ImageClear" fills the frame
// with g_vImageClearColor through the parameter cache.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gl/gl_api.h"
#include "tests/render/gl/gl_test_device.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_parameter_cache.h"
#include "render/device/shaders/shader_vars.h"
#include "tools/kwfx/kwfx.h"

namespace {

constexpr gfx::u32 kEffectWidth = 64;
constexpr gfx::u32 kEffectHeight = 48;

class GlEffects : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenOffscreenGlDevice(kEffectWidth, kEffectHeight, &api, &device));
    std::ifstream in(std::string(KW_SHADER_SOURCES) + "/Image.fx", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    ASSERT_TRUE(CompileEffect(text.str(), KW_SHADER_SOURCES, file, error)) << error;
  }
  void TearDown() override {
    library.reset();
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
  }

  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
  std::vector<u8> file;
  std::unique_ptr<EffectLibrary> library;
};

TEST_F(GlEffects, EveryShaderOfTheImageEffectsCompiles) {
  library = std::make_unique<EffectLibrary>(device);
  ASSERT_TRUE(library->LoadFile(file.data(), file.size()));
  ASSERT_EQ(library->TechniqueCount(), 2u);
  for (u32 t = 0; t < library->TechniqueCount(); ++t) {
    EXPECT_NE(library->Technique(t).vertexShader, nullptr) << library->Technique(t).entry->name;
    EXPECT_NE(library->Technique(t).pixelShader, nullptr) << library->Technique(t).entry->name;
  }
}

TEST_F(GlEffects, ImageClearFillsTheFrameWithTheClearColour) {
  library = std::make_unique<EffectLibrary>(device);
  ASSERT_TRUE(library->LoadFile(file.data(), file.size()));
  ShaderParameterCache cache(library.get(), device);
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  const f32 colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  cache.SetVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  const CompiledTechnique& clear = library->Technique(0);
  ASSERT_STREQ(clear.entry->name, "ImageClear");
  cache.SetTechnique(&clear);
  cache.Apply();
  // The technique's own states: no culling, no depth test.
  device->SetRenderState(22, 1);
  device->SetRenderState(7, 0);
  ASSERT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLESTRIP, 0, 0, 4, 0, 2), gfx::kOK);
  ASSERT_EQ(device->Present(), gfx::kOK);
  std::vector<gfx::u8> pixels(size_t(kEffectWidth) * kEffectHeight * 4);
  ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), kEffectWidth, kEffectHeight), gfx::kOK);
  size_t wrong = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (std::abs(int(pixels[i]) - 64) > 1 || std::abs(int(pixels[i + 1]) - 128) > 1 ||
        std::abs(int(pixels[i + 2]) - 191) > 1)
      ++wrong;
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " " << int(pixels[2]);
}

}  // namespace
