// Local lights and the ocean on the OpenGL device: a box face drawn
// through the frame's list after the frame chose its lights is lit by the
// light's colour around the light and left to the sky light elsewhere;
// the ocean grid spread over the water a camera sees from above.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/environment/ocean_data.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/sample_effects.h"
#include "tools/kwmesh/kwmesh.h"

namespace {

constexpr u32 kLitSize = 64;

struct LitTexel {
  u8 b, g, r, a;
};

class GlLocalLights : public ::testing::Test {
public:
  static void SetUpTestSuite() { s_effectError = CompileSampleEffects({"Image", "Mesh"}, s_effects); }
  static void TearDownTestSuite() { s_effects.clear(); }
  void SetUp() override {
    SetGraphicsHost(&host);
    gfx::SetApiFactory(&gfx::CreateGlApi);
    RegisterTextureType();
    RegisterMaterialType();
    RegisterMeshTypes();
    table = std::make_unique<Rs_InstanceMgr>();
    s32 width = kLitSize, height = kLitSize;
    graphics = GraphicsManager::Create(&width, &height, 0, &window);
    ASSERT_NE(graphics, nullptr) << "no OpenGL 3.3 core context";
    ASSERT_TRUE(s_effectError.empty()) << s_effectError;
    for (const std::vector<u8>& file : s_effects)
      ASSERT_TRUE(graphics->GetEffectLibrary()->LoadFile(file.data(), file.size()));
    graphics->GetEffectLibrary()->EnterTechniques();
    context = graphics->CreateRenderContext();
    ASSERT_NE(context, nullptr);
    TextureRegistry* registry = graphics->GetTextureRegistry();
    white = registry->Create(registry->Live(), 4, 4, kTEXFMT_8888, 1, 0);
    ASSERT_NE(white, nullptr);
    const std::vector<LitTexel> texels(16, LitTexel{255, 255, 255, 255});
    ASSERT_EQ(dynamic_cast<gfx::Texture9*>(white->DeviceSurface())->Upload(0, 0, texels.data(), 64), gfx::kOK);
    Texture* defaults[kDEFTEX_Count] = {white, white, white, white, white};
    context->SetDefaultTextures(defaults);
    target = registry->Create(registry->Live(), kLitSize, kLitSize, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(graphics->BeginFrame());
  }
  void TearDown() override {
    if (graphics != nullptr) graphics->EndFrame();
    DestroyGraphicsManager();
    table.reset();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
  }
  // The tool's box (-0.5 to 0.5) in a row of the table.
  RsRef<Mesh> AddBox() {
    std::vector<u8> record;
    EXPECT_TRUE(kwmesh::BuildModelRecord(0, &record));
    MemReader reader(record.data(), s32(record.size()));
    EndianStream in(reader, false);
    RsCacheHelper helper(-16);
    Mesh* loaded = MeshRsMgr::Load(-16, in, helper);
    EXPECT_NE(loaded, nullptr);
    if (loaded == nullptr) return RsRef<Mesh>();
    return RsRef<Mesh>::FromRow(table->AddExternalInstance(MeshTypeDescriptor(), loaded));
  }
  std::vector<u8> ReadRgba() {
    std::vector<LitTexel> texels(kLitSize * kLitSize);
    EXPECT_EQ(dynamic_cast<gfx::Texture9*>(target->DeviceSurface())->Download(0, 0, texels.data(), u32(texels.size() * 4)),
              gfx::kOK);
    std::vector<u8> pixels;
    pixels.reserve(texels.size() * 4);
    for (const LitTexel& t : texels) pixels.insert(pixels.end(), {t.r, t.g, t.b, t.a});
    return pixels;
  }

  static inline std::vector<std::vector<u8>> s_effects;
  static inline std::string s_effectError;
  FakeGraphicsHost host;
  GraphicsWindowDesc window;
  std::unique_ptr<Rs_InstanceMgr> table;
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  Texture* white = nullptr;
  Texture* target = nullptr;
};

// A box filling the picture, its face towards the camera at z 0.375 (the
// identity camera looks along +z in clip space), lit by a dim sky, no sun
// and an orange point light before the face, up and to the right (with a
// second light far away that reaches nothing). `fog` is the fog range
// constant (start, end, 1 / (end - start), density); the fog is blue.
std::vector<u8> DrawWallLitByALamp(GlLocalLights& test, const f32 fog[4]) {
  std::vector<u8> pixels;
  const RsRef<Mesh> mesh = test.AddBox();
  EXPECT_TRUE(mesh.IsValid());
  if (!mesh.IsValid()) return pixels;
  // Barely see-through: opaque surfaces take their local light from the
  // light volumes, see-through ones from the lights bound for them.
  Material grey;
  grey.SetDiffuseColor(vec3(0.8f, 0.8f, 0.8f));
  grey.SetTransparency(0.999f);

  SceneFrame frame;
  StaticMeshSnapshot* wall = frame.NewStaticMeshSnapshot();
  EXPECT_NE(wall, nullptr);
  if (wall == nullptr) return pixels;
  wall->mesh = mesh;
  wall->materials.PushBack(&grey);
  wall->worldMatrix.m[0][0] = wall->worldMatrix.m[1][1] = 2.0f;
  wall->worldMatrix.m[2][2] = 0.25f;
  wall->worldMatrix.m[3][2] = 0.5f;
  wall->worldBox = Box3({-1, -1, 0.375f}, {1, 1, 0.625f});
  wall->frame = &frame;  // as its prepare step leaves it
  frame.staticMeshes.PushBack(wall);
  frame.drawLists[kDRAW_Colour].PushBack(wall);
  PointLightRecord lamp;
  lamp.position = {0.35f, 0.3f, 0.2f};
  lamp.colour = {1.0f, 0.6f, 0.2f};
  lamp.intensity = 2.0f;
  lamp.innerColour = lamp.colour;
  lamp.innerIntensity = lamp.intensity;
  lamp.outerRadius = 0.6f;
  PointLightRecord faraway = lamp;
  faraway.position = {40.0f, 0.0f, 0.0f};
  frame.pointLights.PushBack(faraway);
  frame.pointLights.PushBack(lamp);
  frame.BuildLightTree();
  frame.ComputeLocalLights();
  EXPECT_NE(wall->flags & kSNAP_LocalLights, 0u);
  EXPECT_EQ(wall->lights.point[0], 1);
  EXPECT_EQ(wall->lights.point[1], -1);

  RenderContext& context = *test.context;
  context.SetRenderTarget(test.target, nullptr, false);
  const f32 black[4] = {0, 0, 0, 1};
  context.SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
  context.DrawFullscreenPass(test.white, test.target, "ImageClear", nullptr, nullptr, nullptr);
  // A dim sky and no sun, which the material binding hands the shader.
  const f32 sky[3] = {0.25f, 0.25f, 0.3f};
  std::copy(sky, sky + 3, context.lighting.skyColor);
  std::fill(context.lighting.sunDiffuse, context.lighting.sunDiffuse + 3, 0.0f);
  const f32 blue[3] = {0.2f, 0.3f, 0.8f};
  std::copy(blue, blue + 3, context.lighting.fogColor);
  context.SetShaderVec4(GetShaderVar(kSV_g_vFogRange), fog);
  // The fog thins only far above the wall.
  const f32 heightFade[4] = {500.0f, 600.0f, 0.01f, 0.0f};
  context.SetShaderVec4(GetShaderVar(kSV_g_vFogHeightFade), heightFade);
  frame.SetCameraConstants(context);
  frame.DrawList(0xFFFFFFFFu, context, frame.drawLists[kDRAW_Colour]);
  pixels = test.ReadRgba();
  frame.Reset();
  return pixels;
}

const u8* LitTexelAt(const std::vector<u8>& pixels, u32 x, u32 y) { return &pixels[(size_t(y) * kLitSize + x) * 4]; }

TEST_F(GlLocalLights, ABoxFaceLitByAPointLightMatchesItsReference) {
  const f32 noFog[4] = {500.0f, 1000.0f, 0.002f, 0.0f};
  const std::vector<u8> pixels = DrawWallLitByALamp(*this, noFog);
  ASSERT_EQ(pixels.size(), size_t(kLitSize) * kLitSize * 4);
  // Rows from the top: the lit spot is in the upper right, the lower left
  // keeps the sky light alone.
  const u8* spot = LitTexelAt(pixels, kLitSize * 3 / 4 - 6, kLitSize / 4 + 6);
  const u8* corner = LitTexelAt(pixels, 4, kLitSize - 5);
  EXPECT_GT(spot[0], corner[0] + 60);
  EXPECT_GT(spot[0], spot[2]);
  EXPECT_NEAR(corner[0], 51, 3);
  ExpectMatchesReference(pixels, kLitSize, kLitSize, "point_light");
}

// The same wall in a blue fog that starts just beyond its middle: the
// middle keeps its colour, the far corners go most of the way into the
// fog, and the lamp's spot still shows through.
TEST_F(GlLocalLights, AFoggedLitFaceFadesToTheFogColourWithDistance) {
  const f32 noFog[4] = {0.45f, 1.6f, 1.0f / 1.15f, 0.0f};
  const std::vector<u8> clear = DrawWallLitByALamp(*this, noFog);
  const f32 fog[4] = {0.45f, 1.6f, 1.0f / 1.15f, 1.0f};
  const std::vector<u8> pixels = DrawWallLitByALamp(*this, fog);
  ASSERT_EQ(pixels.size(), size_t(kLitSize) * kLitSize * 4);
  ASSERT_EQ(clear.size(), pixels.size());
  const u8* middle = LitTexelAt(pixels, kLitSize / 2, kLitSize / 2);
  const u8* corner = LitTexelAt(pixels, 1, kLitSize - 2);
  const u8* spot = LitTexelAt(pixels, kLitSize * 3 / 4 - 6, kLitSize / 4 + 6);
  // A density of 0 is no fog at all, whatever the range says.
  const f32 farOff[4] = {500.0f, 1000.0f, 0.002f, 0.0f};
  EXPECT_EQ(clear, DrawWallLitByALamp(*this, farOff));
  for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(middle[c], LitTexelAt(clear, kLitSize / 2, kLitSize / 2)[c], 2);
  EXPECT_GT(corner[2], corner[0] + 70);
  EXPECT_GT(spot[0], corner[0] + 40);
  ExpectMatchesReference(pixels, kLitSize, kLitSize, "point_light_fog");
}

using GlOcean = GlLocalLights;

TEST_F(GlOcean, TheWaterSeenFromAboveMatchesItsReference) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  ASSERT_NE(SceneGraph::Get()->GetOceanGrid(), nullptr);
  // A camera 30 units up looking along -z, pitched 25 degrees down: the
  // water (level 10) fills the lower part of the picture up to the far
  // plane.
  SceneViewCamera camera;
  camera.width = camera.height = kLitSize;
  camera.nearPlane = 0.5f;
  camera.farPlane = 400.0f;
  camera.fieldOfView = 60.0f;
  camera.projection = mat4::Perspective(60.0f, 1.0f, 0.5f, 400.0f);
  camera.inverseProjection = mat4::Inverse(camera.projection);
  camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  camera.offsetPosition = {0, 30, 0};
  camera.offsetRotation = quat::FromAxisAngle({{1, 0, 0}, -25.0f});
  SceneFrame frame;
  frame.renderView.Build(camera);
  frame.cullingView = frame.renderView;
  frame.options.oceanLevel = 10.0f;
  OceanData& ocean = frame.lighting.ocean;
  ocean.WaveHeight = 0.5f;
  ocean.WaveNormalIntensity = 1.0f;
  ocean.AttenuationDistance = {50.0f, 120.0f};
  ocean.ShallowColor = {0.1f, 0.7f, 0.6f};
  ocean.DeepColor = {0.0f, 0.1f, 0.4f};
  frame.oceanState.reference = RsRef<OceanData>::FromRow(1);

  context->SetRenderTarget(target, nullptr, false);
  const f32 black[4] = {0, 0, 0, 1};
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
  context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
  frame.SetCameraConstants(*context);
  frame.DrawOcean(*context, false);
  const std::vector<u8> pixels = ReadRgba();
  auto at = [&](u32 x, u32 y) { return &pixels[(size_t(y) * kLitSize + x) * 4]; };
  // Water below, the cleared sky above, shallower (greener) near the
  // bottom than towards the horizon.
  const u8* nearWater = at(kLitSize / 2, kLitSize - 2);
  const u8* farWater = at(kLitSize / 2, kLitSize / 2);
  const u8* sky = at(kLitSize / 2, 1);
  EXPECT_GT(nearWater[1], farWater[1]);
  EXPECT_GT(int(nearWater[1]), 60);
  EXPECT_EQ(sky[0] + sky[1] + sky[2], 0);
  ExpectMatchesReference(pixels, kLitSize, kLitSize, "ocean");
  DestroySceneGraph();
}

}  // namespace

namespace {

// The deferred form of the same light: its volume drawn over a flat screen
// depth (a wall facing the eye) adds the light's warm share around the
// light and nothing beyond its reach.
TEST_F(GlLocalLights, ALightVolumeOverTheScreenDepthLightsOnlyWhatItReaches) {
  std::vector<u8> record;
  ASSERT_TRUE(kwmesh::BuildModelRecord(0, &record));
  MemReader reader(record.data(), s32(record.size()));
  EndianStream in(reader, false);
  RsCacheHelper helper(-16);
  Mesh* box = MeshRsMgr::Load(-16, in, helper);
  ASSERT_NE(box, nullptr);
  table->AddExternalInstance(MeshTypeDescriptor(), box);
  TextureRegistry* registry = graphics->GetTextureRegistry();
  Texture* depth = registry->Create(registry->Live(), kLitSize, kLitSize, kTEXFMT_R32F, 1, kTEXFLAG_DefaultPool);
  ASSERT_NE(depth, nullptr);
  // The wall at depth 0.5 under an identity projection: each pixel's view
  // position is (x, y, 0.5) in clip units.
  const f32 wall[4] = {0.5f, 0.5f, 0.5f, 1.0f}, black[4] = {0, 0, 0, 1};
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), wall);
  context->DrawFullscreenPass(white, depth, "ImageClear", nullptr, nullptr, nullptr);
  context->SetRenderTarget(target, nullptr, false);
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
  context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
  context->SetRenderTarget(target, nullptr, false);
  context->SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), depth);
  context->SetShaderMatrix(GetShaderVar(kSV_g_mViewToProject), mat4::Identity());
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToView), mat4::Identity());
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
  PointLightRecord lamp;
  lamp.position = {0.35f, 0.3f, 0.3f};
  lamp.colour = {1.0f, 0.6f, 0.2f};
  lamp.intensity = 2.0f;
  lamp.innerColour = lamp.colour;
  lamp.innerIntensity = lamp.intensity;
  lamp.outerRadius = 0.6f;
  const PointLightRecord* alone[2] = {&lamp, nullptr};
  SetObjectPointLights(*context, alone);
  // The box stretched over the whole picture, between depths 0.25 and 0.75.
  mat4 volume = mat4::Identity();
  volume.m[0][0] = volume.m[1][1] = 2.0f;
  volume.m[2][2] = 0.5f;
  volume.m[3][2] = 0.5f;
  context->DrawMeshWithTechnique(*box, "RenderDeferredPointLight", volume, true, false, false, 4);
  const std::vector<u8> pixels = ReadRgba();
  auto at = [&](u32 x, u32 y) { return &pixels[(size_t(y) * kLitSize + x) * 4]; };
  // Rows from the top: the light stands up and to the right.
  const u8* spot = at(kLitSize * 3 / 4 - 6, kLitSize / 4 + 6);
  const u8* corner = at(4, kLitSize - 5);
  EXPECT_GT(spot[0], 60) << int(spot[0]) << " " << int(spot[1]) << " " << int(spot[2]);
  EXPECT_GT(spot[0], spot[2]);
  EXPECT_LE(corner[0], 2) << "the light reaches beyond its radius";
}

}  // namespace
