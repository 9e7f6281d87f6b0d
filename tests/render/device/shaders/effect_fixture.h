// A recording null device and the effect files the shader tests load,
// written with EffectFileWriter.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"

// The fields from addressU to maxMipLevel get 1 to 9, so two of them exchanged on the way through
// a file would show. The entry starts zeroed and the copy stops one short, so a long name is cut
// but stays terminated.
inline SamplerStateEntry MakeSamplerState(const char* name, u32 maxAnisotropy = 1) {
  SamplerStateEntry entry{};
  std::strncpy(entry.name, name, sizeof(entry.name) - 1);
  entry.addressU = 1;
  entry.addressV = 2;
  entry.addressW = 3;
  entry.borderColor = 4;
  entry.magFilter = 5;
  entry.minFilter = 6;
  entry.mipFilter = 7;
  entry.mipMapLodBias = 8;
  entry.maxMipLevel = 9;
  entry.maxAnisotropy = maxAnisotropy;
  entry.srgbTexture = 1;
  return entry;
}

// Keeps the closing zero, so "abc" becomes four bytes.
inline std::vector<u8> Code(const char* text) { return std::vector<u8>(text, text + std::strlen(text) + 1); }

class EffectTest : public ::testing::Test {
protected:
  void SetUp() override {
    gfx::PresentParameters parameters{};
    parameters.backBufferWidth = 640;
    parameters.backBufferHeight = 480;
    device = new gfx::NullDevice(config, parameters);
    // The name table is shared by the whole process; it is emptied here and in TearDown so that no
    // test sees another's names.
    ShaderNames::Reset();
  }
  void TearDown() override {
    // The library holds the device it was built with, so it goes first.
    library.reset();
    device->Release();
    ShaderNames::Reset();
  }
  // Built on first use, which must come after SetUp has made the device.
  EffectLibrary& Library() {
    if (!library) library = std::make_unique<EffectLibrary>(device);
    return *library;
  }

  gfx::NullConfig config;
  gfx::NullDevice* device = nullptr;
  std::unique_ptr<EffectLibrary> library;
};

// An effect test over a render context: reads back the parameters a bind
// wrote.
class RenderContextTest : public EffectTest {
protected:
  const f32* Floats(u32 index) { return reinterpret_cast<const f32*>(context->Parameters().Entry(index).storage); }
  const Texture* Sampler(u32 index) { return context->Parameters().Entry(index).texture; }
  bool Bool(u32 index) { return context->Parameters().Entry(index).boolean != 0; }
  // Compares only as many floats as are listed. A variable without storage ends this helper, but
  // the calling test runs on.
  void ExpectFloats(u32 index, std::initializer_list<f32> values, const char* what) {
    const f32* got = Floats(index);
    ASSERT_NE(got, nullptr) << what;
    u32 i = 0;
    for (f32 v : values) EXPECT_FLOAT_EQ(got[i++], v) << what << " component " << i - 1;
  }

  std::unique_ptr<RenderContext> context;
};
