// A snapshot drawn through the frame's list draw on the recording null
// device: the camera constants and the object's matrices reach the
// vertex registers the technique names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_frame.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

struct QuietHost : GraphicsHost {
  void Sleep(u32) override {}
};

constexpr f32 kTriangle[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
constexpr u16 kTriangleIndices[3] = {0, 1, 2};

TEST(SnapshotDrawing, AWorldTranslationWithAnIdentityCameraMovesTheModelOriginThere) {
  QuietHost host;
  SetGraphicsHost(&host);
  RegisterTextureType();
  RegisterMaterialType();
  RegisterMeshTypes();
  auto table = std::make_unique<Rs_InstanceMgr>();
  gfx::NullConfig config;
  gfx::UseNullApi(config);
  GraphicsWindowDesc window;
  s32 width = 320, height = 200;
  GraphicsManager* graphics = GraphicsManager::Create(&width, &height, 0, &window);
  ASSERT_NE(graphics, nullptr);

  // The model matrix in registers 0-3, the camera's projection in 4-7.
  EffectFileWriter writer;
  const u16 model = u16(writer.AddParameter("g_mModelToCamWorld", kSVT_Float, 4));
  const u16 project = u16(writer.AddParameter("g_mCamWorldToProject", kSVT_Float, 4));
  RenderStates defaults;
  defaults.SetDefaults();
  EffectFileWriter::Technique technique;
  technique.name = "RenderMesh";
  std::memcpy(technique.states, defaults.words, sizeof(defaults.words));
  technique.vertex = {{model, 0}, {project, 4}};
  writer.AddTechnique(technique);
  const std::vector<u8> file = writer.Write();
  ASSERT_TRUE(graphics->GetEffectLibrary()->LoadFile(file.data(), file.size()));
  graphics->GetEffectLibrary()->EnterTechniques();
  RenderContext* context = graphics->CreateRenderContext();
  Texture white;
  Texture* textures[kDEFTEX_Count] = {&white, &white, &white, &white, &white};
  context->SetDefaultTextures(textures);
  gfx::NullDevice& device = *gfx::LastNullApi()->LastDevice();
  device.BeginScene();

  Mesh* mesh = new Mesh();
  mesh->AddSubset({vec4(0, 0, 0, 0), vec4(1, 1, 0, 0)}, vec3(), 0, RsRef<Material>(),
                  {kTriangle, 3, kVERTTYPE_Position}, {kTriangleIndices, 3, 0, 2});
  const RsRef<Mesh> ref = RsRef<Mesh>::FromRow(table->AddExternalInstance(MeshTypeDescriptor(), mesh));
  Material material;

  {
    // A default frame's views are identities.
    SceneFrame frame;
    DynamicMeshSnapshot* snapshot = frame.NewDynamicMeshSnapshot();
    ASSERT_NE(snapshot, nullptr);
    snapshot->mesh = ref;
    snapshot->materials.PushBack(&material);
    snapshot->worldMatrix.m[3][0] = 1.0f;
    snapshot->worldMatrix.m[3][1] = 2.0f;
    snapshot->worldMatrix.m[3][2] = 3.0f;
    frame.dynamicMeshes.PushBack(snapshot);
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
    frame.SetCameraConstants(*context);
    frame.DrawList(0xFFFFFFFFu, *context, frame.drawLists[kDRAW_Colour]);

    // The origin (0, 0, 0, 1) times the model matrix, then the projection
    // (row vectors; each matrix sits in its four registers row by row).
    const f32* registers = device.VertexConstants();
    const vec4 placed(registers[12], registers[13], registers[14], registers[15]);
    const f32* p = &placed.x;
    f32 projected[4];
    for (int column = 0; column < 4; ++column)
      projected[column] = p[0] * registers[16 + column] + p[1] * registers[20 + column] +
                          p[2] * registers[24 + column] + p[3] * registers[28 + column];
    EXPECT_EQ(placed.x, 1.0f);
    EXPECT_EQ(placed.y, 2.0f);
    EXPECT_EQ(placed.z, 3.0f);
    EXPECT_EQ(placed.w, 1.0f);
    EXPECT_EQ(projected[0], 1.0f);
    EXPECT_EQ(projected[1], 2.0f);
    EXPECT_EQ(projected[2], 3.0f);
    EXPECT_EQ(projected[3], 1.0f);
  }

  DestroyGraphicsManager();
  table.reset();
  SetGraphicsHost(nullptr);
  gfx::SetApiFactory(nullptr);
}

}  // namespace
