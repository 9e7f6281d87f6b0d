#pragma once
// The OpenGL test devices: windowed X8R8G8B8 back buffers of a given size,
// offscreen through EGL or on a window. Call through
// ASSERT_NO_FATAL_FAILURE: a machine without a 3.3 core context fails here.
#include <gtest/gtest.h>

#include "platform/gl/gl_api.h"

inline gfx::PresentParameters GlTestParameters(gfx::u32 width, gfx::u32 height,
                                               gfx::u32 interval = gfx::kPRESENT_INTERVAL_IMMEDIATE) {
  gfx::PresentParameters parameters{};
  parameters.backBufferWidth = width;
  parameters.backBufferHeight = height;
  parameters.backBufferFormat = gfx::kFMT_X8R8G8B8;
  parameters.windowed = 1;
  parameters.presentationInterval = interval;
  return parameters;
}

inline void OpenOffscreenGlDevice(gfx::u32 width, gfx::u32 height, gfx::Api** api, gfx::Device** device) {
  *api = gfx::CreateGlApi(nullptr);
  gfx::Caps caps{};
  ASSERT_EQ((*api)->GetDeviceCaps(0, gfx::kDEVTYPE_HAL, &caps), gfx::kOK);
  ASSERT_GE(caps.pixelShaderVersion, 0xFFFF0300u) << "no OpenGL 3.3 core context";
  gfx::PresentParameters parameters = GlTestParameters(width, height);
  ASSERT_EQ((*api)->CreateDevice(0, gfx::kDEVTYPE_HAL, nullptr, 0, &parameters, device), gfx::kOK);
}
