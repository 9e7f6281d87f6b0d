// A graphics manager on the recording null device (320 x 200) over a
// fresh instance table with the texture, material and mesh types
// registered, and a render context whose effect library a test writes:
// SetUp makes the manager, OpenContext loads the test's effect file, makes
// the context with its default textures and begins the device's scene.
// TearDown undoes it all.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/instances/rs_instance_mgr.h"

class NullContextTest : public ::testing::Test {
protected:
  struct QuietHost : GraphicsHost {
    void Sleep(u32) override {}
  };

  void SetUp() override {
    SetGraphicsHost(&host);
    RegisterTextureType();
    RegisterMaterialType();
    RegisterMeshTypes();
    table = std::make_unique<Rs_InstanceMgr>();
    gfx::NullConfig config;
    gfx::UseNullApi(config);
    GraphicsWindowDesc window;
    s32 width = 320, height = 200;
    graphics = GraphicsManager::Create(&width, &height, 0, &window);
    ASSERT_NE(graphics, nullptr);
  }
  void TearDown() override {
    DestroyGraphicsManager();
    table.reset();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
  }

  void OpenContext(const EffectFileWriter& writer, Texture* const (&textures)[kDEFTEX_Count]) {
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(graphics->GetEffectLibrary()->LoadFile(file.data(), file.size()));
    graphics->GetEffectLibrary()->EnterTechniques();
    context = graphics->CreateRenderContext();
    context->SetDefaultTextures(textures);
    device = gfx::LastNullApi()->LastDevice();
    device->BeginScene();
  }

  QuietHost host;
  std::unique_ptr<Rs_InstanceMgr> table;
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  gfx::NullDevice* device = nullptr;
  Texture white;
};
