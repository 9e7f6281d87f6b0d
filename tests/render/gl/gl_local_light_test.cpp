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

#include "tests/render/gl/gl_picture_fixture.h"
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
#include "tests/render/gl/mesh_lighting.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/sample_effects.h"
#include "tools/kwmesh/kwmesh.h"

namespace {

constexpr u32 kLitSize = 64;

using LitTexel = GlTexel;

// An orange point light of intensity 2 reaching 0.6 units, its inner term
// the same as its outer one.
PointLightRecord OrangeLamp(const vec3& position) {
  PointLightRecord lamp;
  lamp.position = position;
  lamp.colour = {1.0f, 0.6f, 0.2f};
  lamp.intensity = 2.0f;
  lamp.innerColour = lamp.colour;
  lamp.innerIntensity = lamp.intensity;
  lamp.outerRadius = 0.6f;
  return lamp;
}

class GlLocalLights : public GlPictureTest {
public:
  static void SetUpTestSuite() { CompileEffects({"Image", "Mesh"}); }
  void SetUp() override {
    OpenDevice(kLitSize, kLitSize);
    if (HasFatalFailure()) return;
    target = MakeTarget(kLitSize, kLitSize);
    ASSERT_NE(target, nullptr);
  }
  void TearDown() override { CloseDevice(); }
  // The scene below is drawn by free functions.
  using GlPictureTest::AddTableBox;
  using GlPictureTest::context;
  using GlPictureTest::white;
  std::vector<u8> ReadRgba() {
    std::vector<LitTexel> texels(kLitSize * kLitSize);
    EXPECT_EQ(dynamic_cast<gfx::Texture9*>(target->DeviceSurface())->Download(0, 0, texels.data(), u32(texels.size() * 4)),
              gfx::kOK);
    std::vector<u8> pixels;
    pixels.reserve(texels.size() * 4);
    for (const LitTexel& t : texels) pixels.insert(pixels.end(), {t.r, t.g, t.b, t.a});
    return pixels;
  }

  Texture* target = nullptr;
};

// A box filling the picture, its face towards the camera at z 0.375 (the
// identity camera looks along +z in clip space), lit by a dim sky, no sun
// and an orange point light before the face, up and to the right (with a
// second light far away that reaches nothing). `fog` is the fog range
// constant (start, end, 1 / (end - start), density); the fog is blue.
std::vector<u8> DrawWallLitByALamp(GlLocalLights& test, const f32 fog[4]) {
  std::vector<u8> pixels;
  const RsRef<Mesh> mesh = test.AddTableBox();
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
  // Its see-through material marks it blended, which takes local light.
  wall->flags |= kSNAP_Blended;
  frame.staticMeshes.PushBack(wall);
  frame.drawLists[kDRAW_Colour].PushBack(wall);
  const PointLightRecord lamp = OrangeLamp({0.35f, 0.3f, 0.2f});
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

namespace {

// The deferred light volumes over a small opaque scene: a wall drawn by
// the mesh effect into the colour and normal targets over a depth-stencil
// target, then a light volume marked into the stencil and shaded where it
// is marked, as the frame's colour passes do.
class GlLightVolumes : public GlLocalLights {
protected:
  void SetUp() override {
    GlLocalLights::SetUp();
    if (HasFatalFailure()) return;
    std::vector<u8> record;
    ASSERT_TRUE(kwmesh::BuildModelRecord(0, &record));
    MemReader reader(record.data(), s32(record.size()));
    EndianStream in(reader, false);
    RsCacheHelper helper(-16);
    box = MeshRsMgr::Load(-16, in, helper);
    ASSERT_NE(box, nullptr);
    table->AddExternalInstance(MeshTypeDescriptor(), box);
    TextureRegistry* registry = graphics->GetTextureRegistry();
    normal = registry->Create(registry->Live(), kLitSize, kLitSize, kTEXFMT_8888, 1, kTEXFLAG_DefaultPool);
    screenDepth = registry->Create(registry->Live(), kLitSize, kLitSize, kTEXFMT_R32F, 1, kTEXFLAG_DefaultPool);
    depth = registry->Create(registry->Live(), kLitSize, kLitSize, kTEXFMT_D24S8, 1, kTEXFLAG_DefaultPool);
    ASSERT_TRUE(normal != nullptr && screenDepth != nullptr && depth != nullptr);
    // The wall's depth as the depth pass leaves it in the screen depth.
    const f32 wallDepth[4] = {kWallZ, kWallZ, kWallZ, 1};
    context->SetRenderTarget(screenDepth, nullptr, false);
    context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), wallDepth);
    context->DrawFullscreenPass(white, screenDepth, "ImageClear", nullptr, nullptr, nullptr);
    lamp = OrangeLamp({0.35f, 0.3f, 0.3f});
  }

  // The wall over the whole picture, its face towards the eye at depth
  // kWallZ (identity camera), dim grey under the sky light, drawn into the
  // colour target and the normal target at once.
  void DrawWall(f32 brightness, f32 skyLight = 0.25f) {
    Texture* const both[4] = {target, normal, nullptr, nullptr};
    context->SetRenderTargets(both, depth, false);
    ASSERT_EQ(graphics->GetGfxDevice()->Clear(0xFF000000u), gfx::kOK);
    context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
    SetGreyMeshLighting(*context, white, brightness, skyLight, 0.0f);
    mat4 world = mat4::Identity();
    world.m[0][0] = world.m[1][1] = 2.0f;
    world.m[2][2] = 0.05f;
    world.m[3][2] = kWallZ + 0.025f;
    context->DrawMeshWithTechnique(*box, "RenderMesh", world, true, false, false, 1);
    context->SetRenderTarget(target, depth, false);
  }

  // Replaces what the wall wrote into the normal target.
  void FillNormalTarget(const f32 value[4]) {
    context->SetRenderTarget(normal, nullptr, false);
    context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), value);
    context->DrawFullscreenPass(white, normal, "ImageClear", nullptr, nullptr, nullptr);
    context->SetRenderTarget(target, depth, false);
  }

  // The light volume: a box over the whole picture between depths nearZ
  // and farZ, marked and then shaded with the frame's arguments.
  void DrawVolume(f32 nearZ, f32 farZ, bool inside, int shadings = 1, s32 blend = 4) {
    context->SetRenderTarget(target, depth, false);
    context->SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), screenDepth);
    context->SetShaderTexture(GetShaderVar(kSV_g_samScreenNormal), normal);
    context->SetShaderMatrix(GetShaderVar(kSV_g_mViewToProject), mat4::Identity());
    context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToView), mat4::Identity());
    context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
    const PointLightRecord* alone[2] = {&lamp, nullptr};
    SetObjectPointLights(*context, alone);
    mat4 volume = mat4::Identity();
    volume.m[0][0] = volume.m[1][1] = 2.0f;
    volume.m[2][2] = farZ - nearZ;
    volume.m[3][2] = (nearZ + farZ) * 0.5f;
    context->DrawMeshWithTechnique(*box, "RenderDeferredLightStencil", volume, true, false, inside, 0);
    for (int i = 0; i < shadings; ++i)
      context->DrawMeshWithTechnique(*box, "RenderDeferredPointLight", volume, false, inside, inside, blend);
  }

  // The red channel where the light stands (up and to the right) and far
  // from it (lower left).
  std::pair<int, int> SpotAndCorner() {
    const std::vector<u8> pixels = ReadRgba();
    auto red = [&](u32 x, u32 y) { return int(pixels[(size_t(y) * kLitSize + x) * 4]); };
    return {red(kLitSize * 3 / 4 - 6, kLitSize / 4 + 6), red(4, kLitSize - 5)};
  }

  static constexpr f32 kWallZ = 0.5f;
  Mesh* box = nullptr;
  Texture* normal = nullptr;
  Texture* screenDepth = nullptr;
  Texture* depth = nullptr;
  PointLightRecord lamp;
};

TEST_F(GlLightVolumes, TheOpaqueMeshWritesItsNormalAndBrightnessIntoTheSecondTarget) {
  ASSERT_NO_FATAL_FAILURE(DrawWall(0.6f));
  std::vector<LitTexel> texels(kLitSize * kLitSize);
  ASSERT_EQ(dynamic_cast<gfx::Texture9*>(normal->DeviceSurface())->Download(0, 0, texels.data(), u32(texels.size() * 4)),
            gfx::kOK);
  // The face towards the eye: cam-world normal (0, 0, -1), stored as
  // 0.5 + n / 2; its brightness 0.6.
  const LitTexel& middle = texels[(kLitSize / 2) * kLitSize + kLitSize / 2];
  EXPECT_NEAR(middle.r, 128, 2);
  EXPECT_NEAR(middle.g, 128, 2);
  EXPECT_NEAR(middle.b, 0, 2);
  EXPECT_NEAR(middle.a, 153, 2);
  // The colour target still gets the lit colour: 0.6 x the sky light.
  const std::vector<u8> pixels = ReadRgba();
  EXPECT_NEAR(pixels[(size_t(kLitSize / 2) * kLitSize + kLitSize / 2) * 4], 38, 3);
}

TEST_F(GlLightVolumes, OnlyWallPixelsInsideTheMarkedVolumeAreLit) {
  // The volume around the wall lights it near the light; a volume wholly
  // before the wall or wholly behind it marks nothing, so nothing is lit
  // although the light's reach covers the wall. Both depth compares the
  // frame uses (the volume meeting the view or not) mark the same pixels.
  // A volume reaching behind the eye (its near side clipped away) meets
  // the view: only the frame's compare for that case is drawn.
  struct Case {
    const char* what;
    f32 nearZ, farZ;
    bool lit;
  };
  const Case cases[] = {
      {"around the wall", 0.25f, 0.75f, true},
      {"before the wall", 0.1f, 0.4f, false},
      {"behind the wall", 0.6f, 0.9f, false},
      {"around the wall and the eye", -0.5f, 0.75f, true},
      {"around the eye, before the wall", -0.5f, 0.4f, false},
  };
  for (const Case& c : cases)
    for (const bool inside : {false, true}) {
      if (c.nearZ < 0.0f && !inside) continue;
      ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f));
      const int unlit = SpotAndCorner().second;
      DrawVolume(c.nearZ, c.farZ, inside);
      const auto [spot, corner] = SpotAndCorner();
      EXPECT_NEAR(corner, unlit, 1) << c.what << " inside " << inside;
      if (c.lit)
        EXPECT_GT(spot, unlit + 60) << c.what << " inside " << inside;
      else
        EXPECT_NEAR(spot, unlit, 1) << c.what << " inside " << inside;
    }
}

TEST_F(GlLightVolumes, AShadingTakesTheMarkAwaySoASecondOneAddsNothing) {
  ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f));
  DrawVolume(0.25f, 0.75f, true, 1);
  const int once = SpotAndCorner().first;
  ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f));
  DrawVolume(0.25f, 0.75f, true, 2);
  EXPECT_NEAR(SpotAndCorner().first, once, 1);
  // Without a mark the shading draws nothing at all.
  ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f));
  const int unlit = SpotAndCorner().first;
  context->DrawMeshWithTechnique(*box, "RenderDeferredPointLight", mat4::Identity(), false, true, true, 4);
  EXPECT_NEAR(SpotAndCorner().first, unlit, 1);
}

TEST_F(GlLightVolumes, TheFramesVolumeOfAProjectedLightThrowsItsPictureOnlyInsideIt) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  // A picture red on the left and blue on the right, thrown straight
  // ahead (+z) from a light before the upper right of the wall.
  TextureRegistry* registry = graphics->GetTextureRegistry();
  Texture* picture = registry->Create(registry->Live(), 8, 1, kTEXFMT_8888, 1, 0);
  ASSERT_NE(picture, nullptr);
  const LitTexel red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  const LitTexel halves[8] = {red, red, red, red, blue, blue, blue, blue};
  ASSERT_EQ(dynamic_cast<gfx::Texture9*>(picture->DeviceSurface())->Upload(0, 0, halves, 32), gfx::kOK);
  SceneFrame frame;
  // The frame's culling view stays empty, so the volume does not count as
  // meeting the view: it is marked and shaded with the plain depth compare
  // and kept clear of the eye's near plane.
  ProjectedLightRecord projector;
  projector.texture = RsRef<Texture>::FromRow(table->AddExternalInstance(TextureTypeDescriptor(), picture));
  projector.position = {0.35f, 0.3f, 0.0f};
  projector.projection = {0.0f, 0.0f, 1.0f};
  projector.colour = {1.0f, 1.0f, 1.0f};
  projector.intensity = 1.5f;
  projector.nearDistance = 0.9f;
  projector.farDistance = 1.0f;
  projector.fadeInDistance = 0.01f;
  // Its volume: x 0.05 to 0.65, y 0 to 0.6, z 0.05 to 0.95 (the unit box
  // of the scene graph laid over it), and the matching texture matrix.
  mat4 clipToWorld = mat4::Identity();
  clipToWorld.m[0][0] = 0.3f;
  clipToWorld.m[1][1] = 0.3f;
  clipToWorld.m[2][2] = 0.9f;
  clipToWorld.m[3][0] = 0.35f;
  clipToWorld.m[3][1] = 0.3f;
  clipToWorld.m[3][2] = 0.05f;
  projector.frustum = Frustum::ComputeCorners(clipToWorld);
  mat4 unitToClip = mat4::Identity();
  unitToClip.m[0][0] = unitToClip.m[1][1] = 2.0f;
  unitToClip.m[3][2] = 0.5f;
  projector.volumeMatrix = unitToClip * clipToWorld;
  mat4 toTexture = mat4::Identity();
  toTexture.m[0][0] = 1.0f / 0.6f;
  toTexture.m[3][0] = -0.05f / 0.6f;
  toTexture.m[1][1] = -1.0f / 0.6f;
  toTexture.m[3][1] = 1.0f;
  toTexture.m[2][2] = 0.0f;
  projector.textureMatrix = toTexture;
  frame.projectedLights.PushBack(projector);

  ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f));
  const std::vector<u8> before = ReadRgba();
  context->SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), screenDepth);
  context->SetShaderTexture(GetShaderVar(kSV_g_samScreenNormal), normal);
  context->SetShaderMatrix(GetShaderVar(kSV_g_mViewToProject), mat4::Identity());
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToView), mat4::Identity());
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
  frame.DrawLightVolumes(*context);
  const std::vector<u8> after = ReadRgba();
  // Pixel (x, y) from the top left; clip x = 2 (x + 0.5) / size - 1,
  // clip y = 1 - 2 (y + 0.5) / size.
  auto gain = [&](f32 clipX, f32 clipY, int channel) {
    const u32 x = u32((clipX + 1.0f) * 0.5f * kLitSize), y = u32((1.0f - clipY) * 0.5f * kLitSize);
    const size_t at = (size_t(y) * kLitSize + x) * 4 + size_t(channel);
    return int(after[at]) - int(before[at]);
  };
  // The picture's left half red, its right half blue.
  EXPECT_GT(gain(0.15f, 0.3f, 0), 60);
  EXPECT_LE(gain(0.15f, 0.3f, 2), 2);
  EXPECT_GT(gain(0.55f, 0.3f, 2), 60);
  EXPECT_LE(gain(0.55f, 0.3f, 0), 2);
  // Outside its volume (left of it, and below it) nothing.
  EXPECT_LE(gain(-0.1f, 0.3f, 0), 1);
  EXPECT_LE(gain(0.3f, -0.1f, 2), 1);
  frame.Reset();
  DestroySceneGraph();
}

TEST_F(GlLightVolumes, ASubtractiveLightTakesItsShareAwayFromTheWall) {
  // A bright wall (sky light 1) so there is something to take away.
  ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f, 1.0f));
  const auto [before, cornerBefore] = SpotAndCorner();
  lamp.intensity = lamp.innerIntensity = -2.0f;
  DrawVolume(0.25f, 0.75f, true, 1, 6);
  const auto [after, cornerAfter] = SpotAndCorner();
  EXPECT_LT(after, before - 60);
  EXPECT_NEAR(cornerAfter, cornerBefore, 1);
}

TEST_F(GlLightVolumes, TheShadingTurnsByTheStoredNormalAndScalesByTheStoredBrightness) {
  // The same wall depth under three normal targets: facing the light, bright;
  // facing away from it (the screen-space slope would face the eye and be
  // lit), dark; nothing written, lit as the mid grey seen from the slope.
  struct Case {
    const char* what;
    f32 stored[4];
  };
  const Case cases[] = {
      {"facing the light, white", {0.5f, 0.5f, 0.0f, 1.0f}},
      {"facing away", {0.5f, 0.5f, 1.0f, 1.0f}},
      {"nothing written", {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  int lit[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(DrawWall(1.0f));
    const int unlit = SpotAndCorner().first;
    FillNormalTarget(cases[i].stored);
    DrawVolume(0.25f, 0.75f, true);
    lit[i] = SpotAndCorner().first - unlit;
  }
  EXPECT_GT(lit[0], 60) << cases[0].what;
  EXPECT_LE(lit[1], 1) << cases[1].what;
  EXPECT_GT(lit[2], 20) << cases[2].what;
  // The mid grey takes about half of what the white wall takes (the red
  // channel may clip at 255 for the white one).
  EXPECT_LT(lit[2], lit[0]);
}

}  // namespace

namespace {

// A soft contact shadow under a sphere: the camera looks straight down on
// a floor (a flat screen depth of 0.65 under an identity projection, the
// view turned so that its depth runs down the world's y), the shadow's
// sphere (radius 0.45) hangs 0.15 above it, right of and above the
// picture's middle. The shadow mask, white before, is darkest under the
// sphere's centre, fades out towards the sphere's rim on the floor and is
// left alone beyond it.
TEST_F(GlLocalLights, ASoftShadowUnderASphereMatchesItsReference) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  ASSERT_NE(SceneGraph::Get()->GetDebugSphere(), nullptr);
  TextureRegistry* registry = graphics->GetTextureRegistry();
  Texture* depth = registry->Create(registry->Live(), kLitSize, kLitSize, kTEXFMT_R32F, 1, kTEXFLAG_DefaultPool);
  ASSERT_NE(depth, nullptr);
  const f32 floor[4] = {0.65f, 0.65f, 0.65f, 1.0f}, whiteMask[4] = {1, 1, 1, 1};
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), floor);
  context->DrawFullscreenPass(white, depth, "ImageClear", nullptr, nullptr, nullptr);
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), whiteMask);
  context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
  context->SetRenderTarget(target, nullptr, false);
  context->SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), depth);
  // World x stays x, world z becomes the picture's up, world -y the depth.
  mat4 lookDown = mat4::Identity();
  lookDown.m[1][1] = 0.0f;
  lookDown.m[1][2] = -1.0f;
  lookDown.m[2][1] = 1.0f;
  lookDown.m[2][2] = 0.0f;
  context->SetShaderMatrix(GetShaderVar(kSV_g_mViewToProject), mat4::Identity());
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToView), lookDown);
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), lookDown);
  SceneFrame frame;
  frame.lighting.SoftShadowStrength = 1.0f;
  SoftShadowRecord shadow;
  shadow.sphere = vec4(0.2f, -0.5f, 0.1f, 0.45f);
  shadow.bound = vec4(0.2f, -0.5f, 0.1f, 1.35f);
  shadow.strength = 1.0f;
  shadow.yScale = 1.0f;
  DrawDeferredSoftShadow(shadow, *context, frame);
  const std::vector<u8> pixels = ReadRgba();
  DestroySceneGraph();
  auto at = [&](u32 x, u32 y) { return &pixels[(size_t(y) * kLitSize + x) * 4]; };
  // The centre at x 0.2, up 0.1: pixel (38, 28) from the top left.
  const u8* under = at(38, 28);
  const u8* rim = at(38 + 8, 28);
  const u8* beyond = at(4, kLitSize - 5);
  EXPECT_LT(under[0], 110) << int(under[0]);
  EXPECT_GT(rim[0], under[0] + 40) << int(rim[0]);
  EXPECT_EQ(beyond[0], 255);
  EXPECT_EQ(under[0], under[1]);
  EXPECT_EQ(under[0], under[2]);
  ExpectMatchesReference(pixels, kLitSize, kLitSize, "soft_shadow");
}

}  // namespace
