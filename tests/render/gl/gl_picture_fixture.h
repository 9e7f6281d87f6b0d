#pragma once
// What every picture test of this folder draws with: a graphics manager on
// the OpenGL device (EGL offscreen) with the suite's sample effects loaded,
// a render context whose default textures are white (and, where a test
// asks, black in the second slot), and a table for resource rows.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "../device/device_fixture.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/gl/gl_api.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/render/gl/sample_effects.h"
#include "tools/kwmesh/kwmesh.h"

// One texel as the device stores an 8888 texture.
struct GlTexel {
  u8 b, g, r, a;
};

class GlPictureTest : public ::testing::Test {
protected:
  // Compiles the named sample effects once for the suite; each test loads
  // the bytes into its own device.
  static void CompileEffects(std::initializer_list<const char*> names) {
    s_effectError = CompileSampleEffects(names, s_effects);
  }
  static void TearDownTestSuite() { s_effects.clear(); }

  // Opens the device at `width` x `height` (the manager may raise it to its
  // smallest mode), loads the suite's effects, makes the context and the
  // white and black textures, and begins a frame. A failure is fatal to the
  // test: callers check HasFatalFailure().
  void OpenDevice(s32 width, s32 height) {
    SetGraphicsHost(&host);
    gfx::SetApiFactory(&gfx::CreateGlApi);
    RegisterTextureType();
    RegisterMaterialType();
    RegisterMeshTypes();
    table = std::make_unique<Rs_InstanceMgr>();
    graphics = GraphicsManager::Create(&width, &height, 0, &window);
    ASSERT_NE(graphics, nullptr) << "no OpenGL 3.3 core context";
    ASSERT_TRUE(s_effectError.empty()) << s_effectError;
    for (const std::vector<u8>& file : s_effects)
      ASSERT_TRUE(graphics->GetEffectLibrary()->LoadFile(file.data(), file.size()));
    graphics->GetEffectLibrary()->EnterTechniques();
    context = graphics->CreateRenderContext();
    ASSERT_NE(context, nullptr);
    white = Fill2D(4, 4, GlTexel{255, 255, 255, 255});
    black = Fill2D(4, 4, GlTexel{0, 0, 0, 255});
    ASSERT_NE(white, nullptr);
    ASSERT_NE(black, nullptr);
    SetDefaultTextures(white);
    ASSERT_TRUE(graphics->BeginFrame());
    inFrame = true;
  }
  // Every default texture white but the second, which is `second`.
  void SetDefaultTextures(Texture* second) {
    Texture* defaults[kDEFTEX_Count] = {white, second, white, white, white};
    context->SetDefaultTextures(defaults);
  }
  // Ends the frame OpenDevice began, once: a test that frees device
  // objects of its own after the frame calls it before CloseDevice.
  void EndFrame() {
    if (inFrame) graphics->EndFrame();
    inFrame = false;
  }
  // Ends the frame and takes down what OpenDevice set up (the tool's box
  // of LoadToolBox too); a test frees what it made itself first.
  void CloseDevice() {
    EndFrame();
    if (box != nullptr) MeshRsMgr::Destroy(box);
    box = nullptr;
    DestroyGraphicsManager();
    graphics = nullptr;
    table.reset();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
  }

  u32 Width() const { return u32(graphics->GetBackBufferWidth()); }
  u32 Height() const { return u32(graphics->GetBackBufferHeight()); }
  static gfx::Texture9* Device(Texture* texture) { return dynamic_cast<gfx::Texture9*>(texture->DeviceSurface()); }

  // A live texture of the manager's registry filled from `texel` (x, y).
  template <typename Fn>
  Texture* Make2D(u32 width, u32 height, Fn texel) {
    Texture* texture = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), width, height,
                                                              kTEXFMT_8888, 1, 0);
    EXPECT_NE(texture, nullptr);
    if (texture == nullptr) return nullptr;
    std::vector<GlTexel> texels(size_t(width) * height);
    for (u32 y = 0; y < height; ++y)
      for (u32 x = 0; x < width; ++x) texels[size_t(y) * width + x] = texel(x, y);
    EXPECT_EQ(Device(texture)->Upload(0, 0, texels.data(), u32(texels.size() * 4)), gfx::kOK);
    return texture;
  }
  Texture* Fill2D(u32 width, u32 height, GlTexel texel) {
    return Make2D(width, height, [texel](u32, u32) { return texel; });
  }
  // A render target of the device's default pool.
  Texture* MakeTarget(u32 width, u32 height) {
    Texture* texture = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), width, height,
                                                              kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
    EXPECT_NE(texture, nullptr);
    return texture;
  }

  // The tool's box (-0.5 to 0.5), freed by CloseDevice.
  Mesh* LoadToolBox() {
    box = LoadBoxRecord();
    return box;
  }
  // The tool's box in a row of the table.
  RsRef<Mesh> AddTableBox() {
    Mesh* loaded = LoadBoxRecord();
    if (loaded == nullptr) return RsRef<Mesh>();
    return RsRef<Mesh>::FromRow(table->AddExternalInstance(MeshTypeDescriptor(), loaded));
  }

  static inline std::vector<std::vector<u8>> s_effects;
  static inline std::string s_effectError;
  FakeGraphicsHost host;
  GraphicsWindowDesc window;
  std::unique_ptr<Rs_InstanceMgr> table;
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  Texture* white = nullptr;
  Texture* black = nullptr;
  Mesh* box = nullptr;

private:
  bool inFrame = false;
  static Mesh* LoadBoxRecord() {
    std::vector<u8> record;
    EXPECT_TRUE(kwmesh::BuildModelRecord(0, &record));
    MemReader reader(record.data(), s32(record.size()));
    EndianStream in(reader, false);
    RsCacheHelper helper(-16);
    Mesh* loaded = MeshRsMgr::Load(-16, in, helper);
    EXPECT_NE(loaded, nullptr);
    return loaded;
  }
};
