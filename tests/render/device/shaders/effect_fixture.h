// A recording null device and the effect files the shader tests load,
// written with EffectFileWriter.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"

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

inline std::vector<u8> Code(const char* text) { return std::vector<u8>(text, text + std::strlen(text) + 1); }

class EffectTest : public ::testing::Test {
protected:
  void SetUp() override {
    gfx::PresentParameters parameters{};
    parameters.backBufferWidth = 640;
    parameters.backBufferHeight = 480;
    device = new gfx::NullDevice(config, parameters);
    ShaderNames::Reset();
  }
  void TearDown() override {
    library.reset();
    device->Release();
    ShaderNames::Reset();
  }
  EffectLibrary& Library() {
    if (!library) library = std::make_unique<EffectLibrary>(device);
    return *library;
  }

  gfx::NullConfig config;
  gfx::NullDevice* device = nullptr;
  std::unique_ptr<EffectLibrary> library;
};
