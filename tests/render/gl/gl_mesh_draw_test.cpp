// The sample effects drawing through a graphics manager on the OpenGL
// device (EGL offscreen): image copies, sprites, the default box under
// "RenderMesh", cube-map blending and the sky box, read back from their
// targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/gl/gl_api.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/frame/frame_constants.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/loose/compiled_header.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/render/gl/gl_picture_fixture.h"
#include "tests/render/gl/mesh_lighting.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/sample_effects.h"
#include "tools/kwmesh/kwmesh.h"

namespace {

constexpr u32 kSize = 32;

using Bgra = GlTexel;

class GlDrawing : public GlPictureTest {
protected:
  static void SetUpTestSuite() { CompileEffects({"Image", "Mesh", "Sky"}); }
  void SetUp() override { OpenDevice(kSize, kSize); }
  void TearDown() override { CloseDevice(); }

  Texture* MakeTarget() { return GlPictureTest::MakeTarget(kSize, kSize); }
  // A new target, cleared to black and set as the one drawn into.
  Texture* ClearedTarget() {
    Texture* target = MakeTarget();
    context->SetRenderTarget(target, nullptr, false);
    const f32 clearColour[4] = {0, 0, 0, 1};
    context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), clearColour);
    context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
    return target;
  }
  // A cube map filled from `texel` (face, x, y within the level); none
  // for an empty one.
  template <typename Fn>
  Texture* MakeCube(u32 size, u32 mips, Fn texel) {
    Texture* cube = new Texture;
    cube->Init(0, size, size, kTEXFMT_8888, mips, kTEXTYPE_Cubemap, true);
    graphics->GetTextureRegistry()->Live().PushBack(cube);
    for (u32 face = 0; face < 6; ++face)
      for (u32 level = 0; level < mips; ++level) {
        const u32 edge = size >> level;
        std::vector<Bgra> texels(size_t(edge) * edge);
        for (u32 y = 0; y < edge; ++y)
          for (u32 x = 0; x < edge; ++x) texels[size_t(y) * edge + x] = texel(face, x, y);
        EXPECT_EQ(Device(cube)->Upload(face, level, texels.data(), u32(texels.size() * 4)), gfx::kOK);
      }
    return cube;
  }
  std::vector<Bgra> Read(Texture* texture, u32 face = 0, u32 level = 0) {
    gfx::Texture9* device = Device(texture);
    std::vector<Bgra> texels(device->LevelSize(level) / 4);
    EXPECT_EQ(device->Download(face, level, texels.data(), u32(texels.size() * 4)), gfx::kOK);
    return texels;
  }
  static bool Near(Bgra texel, int r, int g, int b, int tolerance = 2) {
    return std::abs(texel.r - r) <= tolerance && std::abs(texel.g - g) <= tolerance &&
           std::abs(texel.b - b) <= tolerance;
  }
  // Clears the target to black and draws the white default box with the
  // technique at an identity camera, the box (-0.5 to 0.5) moved into the
  // depth range (z from 0.25 to 0.75), with the transparency and blend
  // preset given.
  void DrawWhiteBox(Texture* target, const char* technique, f32 transparency, s32 blendPreset) {
    context->SetRenderTarget(target, nullptr, false);
    const f32 clearColour[4] = {0, 0, 0, 1};
    context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), clearColour);
    context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
    DrawBoxOver(technique, transparency, blendPreset, 0.25f, 0.75f);
  }
  // A static snapshot of the mesh scaled to `size` around `centre`, casting
  // its shadow 4 units along `sun` through `caster`; on the frame's static
  // meshes and its depth list. Drawn without a preparation, a static
  // snapshot keeps its materials as they are. Null when the frame has no
  // room for it.
  static StaticMeshSnapshot* PlaceShadowCaster(SceneFrame& frame, const RsRef<Mesh>& mesh, Material& material,
                                               const vec3& centre, const vec3& size, const vec3& sun,
                                               ShadowCasterRecord& caster) {
    StaticMeshSnapshot* snapshot = frame.NewStaticMeshSnapshot();
    if (snapshot == nullptr) return nullptr;
    snapshot->mesh = mesh;
    snapshot->materials.PushBack(&material);
    snapshot->worldMatrix.m[0][0] = size.x;
    snapshot->worldMatrix.m[1][1] = size.y;
    snapshot->worldMatrix.m[2][2] = size.z;
    snapshot->worldMatrix.m[3][0] = centre.x;
    snapshot->worldMatrix.m[3][1] = centre.y;
    snapshot->worldMatrix.m[3][2] = centre.z;
    caster.centre = centre;
    caster.radius = size.Length() * 0.5f;
    caster.direction = sun;
    caster.length = 4.0f;
    caster.owner = snapshot;  // as the culling records it
    snapshot->shadowRecord = &caster;
    frame.staticMeshes.PushBack(snapshot);
    frame.drawLists[kDRAW_Depth].PushBack(snapshot);
    return snapshot;
  }
  // Draws the white default box over what the bound targets hold, its z
  // running from `nearZ` to `farZ`.
  void DrawBoxOver(const char* technique, f32 transparency, s32 blendPreset, f32 nearZ, f32 farZ) {
    if (box == nullptr) {
      ASSERT_NE(LoadToolBox(), nullptr);
    }
    context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
    SetGreyMeshLighting(*context, white, 1.0f, 1.0f, 0.0f, transparency);
    mat4 world = mat4::Identity();
    world.m[2][2] = farZ - nearZ;
    world.m[3][2] = (nearZ + farZ) * 0.5f;
    context->DrawMeshWithTechnique(*box, technique, world, true, false, false, blendPreset);
  }
};

TEST_F(GlDrawing, ImageCopyCopiesEveryTexelExactly) {
  Texture* source = Make2D(kSize, kSize, [](u32 x, u32 y) {
    return Bgra{u8(x * 8), u8(y * 8), u8((x * 7 + y * 13) & 0xFF), u8(255 - x)};
  });
  Texture* destination = MakeTarget();
  context->DrawFullscreenPass(source, destination, "ImageCopy", nullptr, nullptr, nullptr);
  const std::vector<Bgra> copied = Read(destination);
  const std::vector<Bgra> original = Read(source);
  ASSERT_EQ(copied.size(), original.size());
  EXPECT_EQ(std::memcmp(copied.data(), original.data(), copied.size() * 4), 0);
}

TEST_F(GlDrawing, ASpriteCopiesItsSourceRectangleIntoItsDestinationRectangleTinted) {
  // Left half red, right half blue; the sprite takes the right half into
  // the destination's upper-left quarter at half brightness.
  Texture* source = Make2D(kSize, kSize, [](u32 x, u32) {
    return x < kSize / 2 ? Bgra{0, 0, 255, 255} : Bgra{255, 0, 0, 255};
  });
  Texture* destination = MakeTarget();
  const f32 black[4] = {0, 0, 0, 1};
  context->SetRenderTarget(destination, nullptr, false);
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
  context->DrawFullscreenPass(white, destination, "ImageClear", nullptr, nullptr, nullptr);
  const f32 sourceRect[4] = {0.5f, 0, 1, 1}, destinationRect[4] = {0, 0, 0.5f, 0.5f};
  const f32 half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  context->DrawFullscreenPass(source, destination, "ImageSpriteCopy", sourceRect, destinationRect, half);
  const std::vector<Bgra> texels = Read(destination);
  EXPECT_TRUE(Near(texels[4 * kSize + 4], 0, 0, 128)) << int(texels[4 * kSize + 4].b);
  EXPECT_TRUE(Near(texels[12 * kSize + 12], 0, 0, 128));
  EXPECT_TRUE(Near(texels[4 * kSize + 20], 0, 0, 0));
  EXPECT_TRUE(Near(texels[20 * kSize + 4], 0, 0, 0));
}

TEST_F(GlDrawing, ARotatedSpriteTurnsItsCornersByTheBlitRotation) {
  // Left half red, right half blue; the rotation mirrors clip space in x.
  Texture* source = Make2D(kSize, kSize, [](u32 x, u32) {
    return x < kSize / 2 ? Bgra{0, 0, 255, 255} : Bgra{255, 0, 0, 255};
  });
  Texture* destination = MakeTarget();
  mat4 mirror = mat4::Identity();
  mirror.m[0][0] = -1.0f;
  context->SetShaderMatrix(GetShaderVar(kSV_g_mBlitRotation), mirror);
  context->DrawFullscreenPass(source, destination, "ImageSpriteCopyRotated", nullptr, nullptr, nullptr);
  const std::vector<Bgra> texels = Read(destination);
  EXPECT_TRUE(Near(texels[8 * kSize + 4], 0, 0, 255));
  EXPECT_TRUE(Near(texels[8 * kSize + 28], 255, 0, 0));
}

TEST_F(GlDrawing, TheWhiteDefaultBoxUnderRenderMeshCoversTheMiddleOfTheTarget) {
  Texture* target = MakeTarget();
  ASSERT_NO_FATAL_FAILURE(DrawWhiteBox(target, "RenderMesh", 1.0f, 1));
  const std::vector<Bgra> texels = Read(target);
  u32 wrong = 0;
  for (u32 y = 0; y < kSize; ++y)
    for (u32 x = 0; x < kSize; ++x) {
      // Pixel centres strictly inside the box's square are white, those
      // outside black.
      const bool inside = x >= kSize / 4 && x < kSize * 3 / 4 && y >= kSize / 4 && y < kSize * 3 / 4;
      if (!Near(texels[y * kSize + x], inside ? 255 : 0, inside ? 255 : 0, inside ? 255 : 0)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(GlDrawing, ASnapshotDrawnThroughTheListDrawLandsWhereItsWorldTranslationPutsIt) {
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  Material material;

  // The columns and rows that are not black after drawing the box through
  // a default frame (identity views) at a translation (x, y).
  struct Extent {
    u32 left = kSize, right = 0, top = kSize, bottom = 0;
  };
  auto drawAt = [&](f32 x, f32 y) {
    Texture* target = ClearedTarget();
    SceneFrame frame;
    DynamicMeshSnapshot* snapshot = frame.NewDynamicMeshSnapshot();
    EXPECT_NE(snapshot, nullptr);
    Extent extent;
    if (snapshot == nullptr) return extent;
    snapshot->mesh = mesh;
    snapshot->materials.PushBack(&material);
    // The box (-0.5 to 0.5) squeezed into the depth range, then moved.
    snapshot->worldMatrix.m[2][2] = 0.5f;
    snapshot->worldMatrix.m[3][0] = x;
    snapshot->worldMatrix.m[3][1] = y;
    snapshot->worldMatrix.m[3][2] = 0.5f;
    frame.dynamicMeshes.PushBack(snapshot);
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
    frame.SetCameraConstants(*context);
    frame.DrawList(0xFFFFFFFFu, *context, frame.drawLists[kDRAW_Colour]);
    const std::vector<Bgra> texels = Read(target);
    for (u32 row = 0; row < kSize; ++row)
      for (u32 column = 0; column < kSize; ++column) {
        if (Near(texels[row * kSize + column], 0, 0, 0)) continue;
        extent.left = std::min(extent.left, column);
        extent.right = std::max(extent.right, column);
        extent.top = std::min(extent.top, row);
        extent.bottom = std::max(extent.bottom, row);
      }
    return extent;
  };
  const Extent centred = drawAt(0.0f, 0.0f);
  ASSERT_LT(centred.left, centred.right) << "nothing drawn";
  EXPECT_EQ(centred.left, kSize / 4);
  EXPECT_EQ(centred.right, kSize * 3 / 4 - 1);
  // A quarter of the clip range is four pixels: right and up.
  const Extent moved = drawAt(0.25f, 0.25f);
  EXPECT_EQ(moved.left, centred.left + 4);
  EXPECT_EQ(moved.right, centred.right + 4);
  EXPECT_EQ(moved.top + 4, centred.top);
  EXPECT_EQ(moved.bottom + 4, centred.bottom);
}

TEST_F(GlDrawing, StaticAndDynamicSnapshotsInOneListDrawTheirOwnColoursWhereTheirMatricesPutThem) {
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  Material orange, blue;
  orange.SetDiffuseColor(vec3(1.0f, 0.5f, 0.0f));
  blue.SetDiffuseColor(vec3(0.2f, 0.4f, 1.0f));

  Texture* target = ClearedTarget();
  SceneFrame frame;
  // A static box, small, up and to the left; a dynamic one down and to the
  // right, scaled 0.75 along x and 0.5 along y, then turned a quarter about
  // Z: it stands taller than wide, which a wrong turn would not give.
  StaticMeshSnapshot* placed = frame.NewStaticMeshSnapshot();
  DynamicMeshSnapshot* moving = frame.NewDynamicMeshSnapshot();
  ASSERT_NE(placed, nullptr);
  ASSERT_NE(moving, nullptr);
  placed->mesh = mesh;
  placed->materials.PushBack(&orange);
  placed->worldMatrix.m[0][0] = placed->worldMatrix.m[1][1] = 0.5f;
  placed->worldMatrix.m[2][2] = 0.25f;
  placed->worldMatrix.m[3][0] = -0.5f;
  placed->worldMatrix.m[3][1] = 0.5f;
  placed->worldMatrix.m[3][2] = 0.5f;
  moving->mesh = mesh;
  moving->materials.PushBack(&blue);
  moving->worldMatrix.m[0][0] = 0.0f;
  moving->worldMatrix.m[0][1] = 0.75f;
  moving->worldMatrix.m[1][0] = -0.5f;
  moving->worldMatrix.m[1][1] = 0.0f;
  moving->worldMatrix.m[2][2] = 0.25f;
  moving->worldMatrix.m[3][0] = 0.4f;
  moving->worldMatrix.m[3][1] = -0.4f;
  moving->worldMatrix.m[3][2] = 0.5f;
  frame.staticMeshes.PushBack(placed);
  frame.dynamicMeshes.PushBack(moving);
  frame.drawLists[kDRAW_Colour].PushBack(placed);
  frame.drawLists[kDRAW_Colour].PushBack(moving);
  frame.SetCameraConstants(*context);
  frame.DrawList(0xFFFFFFFFu, *context, frame.drawLists[kDRAW_Colour]);
  const std::vector<Bgra> texels = Read(target);
  // As RGBA rows from the top for the picture.
  std::vector<u8> pixels;
  pixels.reserve(texels.size() * 4);
  for (const Bgra& texel : texels) pixels.insert(pixels.end(), {texel.r, texel.g, texel.b, texel.a});
  ExpectMatchesReference(pixels, kSize, kSize, "snapshot_list");
}

TEST_F(GlDrawing, ADecalSnapshotBlendsItsMaterialOverTheBoxBeneathIt) {
  // The scene graph owns the decal quad (the unit square at z = 0) the
  // decal snapshots draw.
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  struct SceneGraphGone {
    ~SceneGraphGone() { DestroySceneGraph(); }
  } gone;
  ASSERT_NE(SceneGraph::Get()->GetDecalQuad(), nullptr);
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  Material orange;
  orange.SetDiffuseColor(vec3(1.0f, 0.5f, 0.0f));
  // The table does not own an external instance: the test keeps it.
  Material green;
  green.SetDiffuseColor(vec3(0.0f, 1.0f, 0.0f));
  // The quad winds its front away from this camera: drawn from both sides.
  green.flags |= kMTRL_DoubleSided;
  const RsRef<Material> decalMaterial =
      RsRef<Material>::FromRow(table->AddExternalInstance(MaterialTypeDescriptor(), &green));
  ASSERT_TRUE(decalMaterial.IsValid());

  Texture* target = ClearedTarget();
  SceneFrame frame;
  // The box fills the middle; the decal's quad, half as wide, lies in
  // front of it over its upper right quarter at half strength.
  StaticMeshSnapshot* box = frame.NewStaticMeshSnapshot();
  SceneDecal placed;
  placed.placement.m[0][0] = placed.placement.m[1][1] = 0.5f;
  placed.placement.m[3][2] = 0.25f;
  placed.material = decalMaterial;
  // Half way through its fade-in: alpha 0.5.
  placed.lifetime = 2.0f;
  placed.fadeIn = 1.0f;
  placed.fadeOut = 0.5f;
  placed.age = 0.5f;
  DecalSnapshot* decal = frame.NewDecalSnapshot(placed);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(decal, nullptr);
  EXPECT_EQ(decal->alpha, 0.5f);
  box->mesh = mesh;
  box->materials.PushBack(&orange);
  box->worldMatrix.m[2][2] = 0.25f;
  box->worldMatrix.m[3][2] = 0.5f;
  frame.staticMeshes.PushBack(box);
  frame.drawLists[kDRAW_Colour].PushBack(box);
  frame.drawLists[kDRAW_Colour].PushBack(decal);
  frame.SetCameraConstants(*context);
  frame.DrawList(0xFFFFFFFFu, *context, frame.drawLists[kDRAW_Colour]);
  const std::vector<Bgra> texels = Read(target);
  const Bgra boxOnly = texels[size_t(20) * kSize + 12];
  const Bgra underDecal = texels[size_t(12) * kSize + 20];
  EXPECT_GT(boxOnly.r, 100) << "the box is drawn";
  EXPECT_LT(boxOnly.g, boxOnly.r);
  EXPECT_GT(int(underDecal.g), int(boxOnly.g) + 40) << "green half over the box";
  EXPECT_LT(int(underDecal.r), int(boxOnly.r) - 40);
  std::vector<u8> pixels;
  pixels.reserve(texels.size() * 4);
  for (const Bgra& texel : texels) pixels.insert(pixels.end(), {texel.r, texel.g, texel.b, texel.a});
  ExpectMatchesReference(pixels, kSize, kSize, "snapshot_decal");
}

TEST_F(GlDrawing, APassWhoseTechniqueTheEffectsLackDrawsNothingInsteadOfClearing) {
  // "ImageShadowOverlayExp" is a technique name the sample effects do
  // not hold: the first technique, a clear, must not stand in for it.
  Texture* source = Make2D(kSize, kSize, [](u32 x, u32) { return Bgra{0, u8(x * 8), 200, 255}; });
  Texture* destination = MakeTarget();
  context->DrawFullscreenPass(source, destination, "ImageCopy", nullptr, nullptr, nullptr);
  const std::vector<Bgra> before = Read(destination);
  context->DrawFullscreenPass(white, destination, "ImageShadowOverlayExp", nullptr, nullptr, nullptr);
  const std::vector<Bgra> after = Read(destination);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * 4), 0);
}

TEST_F(GlDrawing, ABoxOverAPlaneLitByTheSunDarkensThePlaneWhereItsShadowFalls) {
  // The camera at the origin looks down -Z at a wide flat box 12 units
  // away; a smaller box hangs up and to the left in front of it, and the
  // sun, shining from behind the camera's upper left, throws its shadow
  // down and to the right onto the middle of the plane. The shadows run as
  // the frame drawing runs them (the cascades, the casters into the atlas,
  // the depth pre-pass into the screen depth, the mask); then both boxes
  // are lit under "RenderMesh", which dims the sun by the mask. The scene
  // graph owns the shadow atlas and makes the scene targets.
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  struct SceneGone {
    ~SceneGone() { DestroySceneGraph(); }
  } gone;
  SceneTargets* targets = SceneTargets::Get();
  ASSERT_NE(targets, nullptr);
  ASSERT_NE(targets->GetTarget(kTARGET_SceneColour), nullptr);
  Texture* atlas = SceneGraph::Get()->GetShadowMap();
  ASSERT_NE(atlas, nullptr);
  Texture* atlasDepth = graphics->CreateDepthTarget(atlas->width, atlas->height, 0x2A);
  ASSERT_NE(atlasDepth, nullptr);
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  // Both sides drawn: the casters' and the depth pass's draws do not hang
  // on the box's winding.
  Material material;
  material.flags |= kMTRL_DoubleSided;

  SceneFrame frame;
  SceneViewCamera camera;
  camera.width = camera.height = kSize;
  camera.nearPlane = 1.0f;
  camera.farPlane = 100.0f;
  camera.fieldOfView = 45.0f;
  camera.projection = mat4::Perspective(45.0f, 1.0f, 1.0f, 100.0f);
  camera.inverseProjection = mat4::PerspectiveInverse(45.0f, 1.0f, 1.0f, 100.0f);
  camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  frame.renderView.Build(camera);
  frame.cullingView.Build(camera);
  const vec3 sun = vec3(1.0f, -1.0f, -1.5f).Normalized();
  frame.shadows.sunDirection = sun;
  frame.shadows.strength = 1.0f;
  frame.shadows.colour = vec3(0, 0, 0);
  SetupShadowCascades(frame.shadows, frame.cullingView, true);
  ASSERT_TRUE(frame.shadows.ready);

  struct Placed {
    vec3 centre, size;
  };
  const Placed placed[2] = {{{0.0f, 0.0f, -12.0f}, {14.0f, 14.0f, 0.2f}}, {{-1.5f, 1.5f, -9.5f}, {2.0f, 2.0f, 2.0f}}};
  ShadowCasterRecord casters[2];
  for (u32 i = 0; i < 2; ++i) {
    StaticMeshSnapshot* snapshot =
        PlaceShadowCaster(frame, mesh, material, placed[i].centre, placed[i].size, sun, casters[i]);
    ASSERT_NE(snapshot, nullptr);
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
  }

  frame.SetCameraConstants(*context);
  u32 drawn[kShadowCascades] = {};
  EXPECT_TRUE(DrawFrameShadows(*context, frame, *targets, atlas, atlasDepth, drawn));
  EXPECT_GT(drawn[1], 0u) << "no caster in the cascade the plane lies in";
  // The lit pass: each box under "RenderMesh", white, opaque, with a sky
  // of 0.3 and a sun of 0.7 (the shadow keeps the sky's share).
  Texture* scene = targets->GetTarget(kTARGET_SceneColour);
  context->SetRenderTarget(scene, targets->GetTarget(kTARGET_Depth), true);
  // The whole depth range, as the frame drawing sets it.
  const gfx::Viewport viewport{0, 0, scene->width, scene->height, 0.0f, 1.0f};
  ASSERT_EQ(graphics->GetGfxDevice()->SetViewport(&viewport), gfx::kOK);
  ASSERT_EQ(graphics->GetGfxDevice()->Clear(0xFF000000u), gfx::kOK);
  if (box == nullptr) {
    ASSERT_NE(LoadToolBox(), nullptr);
  }
  // The lit pass's sun direction points toward the sun, against the light
  // the shadows follow.
  const f32 sunDir[4] = {-sun.x, -sun.y, -sun.z, 0};
  SetGreyMeshLighting(*context, white, 1.0f, 0.3f, 0.7f);
  context->SetShaderVec4(GetShaderVar(kSV_g_vSunLightDir), sunDir);
  for (const Placed& p : placed) {
    mat4 world = mat4::Identity();
    world.m[0][0] = p.size.x;
    world.m[1][1] = p.size.y;
    world.m[2][2] = p.size.z;
    world.m[3][0] = p.centre.x;
    world.m[3][1] = p.centre.y;
    world.m[3][2] = p.centre.z;
    context->DrawMeshWithTechnique(*box, "RenderMesh", world, true, false, false, 1);
  }
  context->SetShaderBool(GetShaderVar(kSV_g_bShadowOverlay), false);

  const std::vector<Bgra> mask = Read(targets->GetTarget(kTARGET_ShadowOverlay));
  const std::vector<Bgra> texels = Read(scene);
  const u32 width = scene->width, height = scene->height;
  ASSERT_EQ(texels.size(), size_t(width) * height);
  // At a share (x, y) of the picture's width and height.
  auto at = [&](const std::vector<Bgra>& picture, f32 x, f32 y) {
    return picture[size_t(y * f32(height)) * width + size_t(x * f32(width))];
  };
  std::vector<u8> pixels;
  pixels.reserve(texels.size() * 4);
  for (const Bgra& texel : texels) pixels.insert(pixels.end(), {texel.r, texel.g, texel.b, texel.a});
  ExpectMatchesReference(pixels, width, height, "shadowed_scene");
  // The plane's lit corner, the shadow below and right of the box, and
  // the box's own face.
  const Bgra lit = at(texels, 0.85f, 0.85f), shadowed = at(texels, 0.6f, 0.6f), box = at(texels, 0.28f, 0.28f);
  EXPECT_GT(lit.r, 180) << "the lit plane";
  EXPECT_LT(int(shadowed.r), int(lit.r) - 80) << "the plane under the box's shadow";
  EXPECT_NEAR(int(shadowed.r), 77, 12) << "only the sky lights the shadow";
  EXPECT_GT(box.r, 180) << "the box itself is lit";
  EXPECT_EQ(at(mask, 0.85f, 0.85f).r, 255);
  EXPECT_LT(at(mask, 0.6f, 0.6f).r, 40);

  // Frames after it keep a record of the atlas's clean bands, as the
  // render thread does: the shadow stays while its casters do; once they
  // are gone their bands are cleared, and no later frame shows it.
  u8 cleanBands = 0;
  auto shadowAtCentre = [&] {
    DrawFrameShadows(*context, frame, *targets, atlas, atlasDepth, nullptr, &cleanBands);
    return at(Read(targets->GetTarget(kTARGET_ShadowOverlay)), 0.6f, 0.6f).r;
  };
  EXPECT_LT(shadowAtCentre(), 40) << "the casters still there";
  EXPECT_NE(cleanBands, 7) << "the bands with casters are not clean";
  for (ShadowCasterRecord& caster : casters) caster.owner = nullptr;
  EXPECT_EQ(shadowAtCentre(), 255) << "the first frame without the casters";
  EXPECT_EQ(cleanBands, 7);
  EXPECT_EQ(shadowAtCentre(), 255) << "a frame after it, with every band clean";
}

TEST_F(GlDrawing, ABoxStandingInTheMorningSunCastsItsShadowFromItsFootAwayFromTheSun) {
  // A post stands on a wide ground slab, a little left of the camera, which
  // looks at it from 3 m up and 6 m back. The sun is the sample morning's (40 degrees high,
  // tilted 25 and turned -90): its matrix gives the lit pass its light and
  // the cascades their direction, as a frame takes them from the climate.
  // Its light travels towards -X, so the post's +X face (seen from the
  // camera) is lit and its shadow starts at its foot and runs to the left,
  // drawn as the frame draws it (the cascades with their depth offsets,
  // the filtered mask).
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  struct SceneGone {
    ~SceneGone() { DestroySceneGraph(); }
  } gone;
  SceneTargets* targets = SceneTargets::Get();
  ASSERT_NE(targets, nullptr);
  Texture* atlas = SceneGraph::Get()->GetShadowMap();
  ASSERT_NE(atlas, nullptr);
  Texture* atlasDepth = graphics->CreateDepthTarget(atlas->width, atlas->height, 0x2A);
  ASSERT_NE(atlasDepth, nullptr);
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  Material material;
  material.flags |= kMTRL_DoubleSided;

  SceneFrame frame;
  frame.lighting.SunDeclination = 25;
  frame.lighting.SunRotation = -90;
  frame.lighting.sunAngle = 40;
  const vec3 sun = ComputeSunMatrix(frame.lighting).Row3(2);
  ASSERT_LT(sun.x, -0.5f) << "the morning light travels towards -X";
  ASSERT_LT(sun.y, -0.5f) << "and down";
  SceneViewCamera camera;
  camera.width = camera.height = kSize;
  camera.nearPlane = 1.0f;
  camera.farPlane = 100.0f;
  camera.fieldOfView = 45.0f;
  camera.offsetPosition = vec3(0.0f, 3.0f, 6.0f);
  camera.offsetRotation = quat::FromEulerDegrees(Euler(-25.0f, 0.0f, 0.0f));
  camera.projection = mat4::Perspective(45.0f, 1.0f, 1.0f, 100.0f);
  camera.inverseProjection = mat4::PerspectiveInverse(45.0f, 1.0f, 1.0f, 100.0f);
  camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  frame.renderView.Build(camera);
  frame.cullingView.Build(camera);
  frame.shadows.sunDirection = sun;
  frame.shadows.strength = 1.0f;
  frame.shadows.colour = vec3(0, 0, 0);
  SetupShadowCascades(frame.shadows, frame.cullingView, true);
  ASSERT_TRUE(frame.shadows.ready);

  struct Placed {
    vec3 centre, size;
  };
  // The ground's top at y = 0; the post from y = 0 to 2.
  const Placed placed[2] = {{{0.0f, -0.25f, 0.0f}, {16.0f, 0.5f, 16.0f}}, {{-1.2f, 1.0f, 0.0f}, {0.8f, 2.0f, 0.8f}}};
  ShadowCasterRecord casters[2];
  for (u32 i = 0; i < 2; ++i) {
    ASSERT_NE(PlaceShadowCaster(frame, mesh, material, placed[i].centre, placed[i].size, sun, casters[i]), nullptr);
  }

  frame.SetCameraConstants(*context);
  u32 drawn[kShadowCascades] = {};
  EXPECT_TRUE(DrawFrameShadows(*context, frame, *targets, atlas, atlasDepth, drawn));
  EXPECT_GT(drawn[0], 0u) << "no caster in the nearest cascade";
  {
    // The atlas keeps the post's top (which faces the sun) at its depth in
    // the nearest cascade pushed away from the sun by the cascade's depth
    // offset: the bias, a quarter metre or so, over the cascade's depth.
    const ShadowCascade& cascade = frame.shadows.cascades[0];
    const vec4 p = mat4::TransformPoint(cascade.worldViewProjection, vec3(-1.2f, 2.0f, 0.0f));
    const u32 x = u32((p.x / p.w * 0.5f + 0.5f) * f32(kShadowBandSize));
    const u32 y = 2 * kShadowBandSize + u32((0.5f - p.y / p.w * 0.5f) * f32(kShadowBandSize));
    const std::vector<Bgra> depths = Read(atlas);
    ASSERT_LT(size_t(y) * atlas->width + x, depths.size());
    f32 stored = 0;
    std::memcpy(&stored, &depths[size_t(y) * atlas->width + x], sizeof(stored));
    const f32 offset = ShadowDepthOffset(0, ShadowBiasBase(frame.shadows), cascade.depth);
    ASSERT_GT(offset, 0.01f);
    EXPECT_NEAR(stored, p.z / p.w + offset, 0.25f * offset) << "the post's top, offset away from the sun";
  }
  Texture* scene = targets->GetTarget(kTARGET_SceneColour);
  context->SetRenderTarget(scene, targets->GetTarget(kTARGET_Depth), true);
  const gfx::Viewport viewport{0, 0, scene->width, scene->height, 0.0f, 1.0f};
  ASSERT_EQ(graphics->GetGfxDevice()->SetViewport(&viewport), gfx::kOK);
  ASSERT_EQ(graphics->GetGfxDevice()->Clear(0xFF000000u), gfx::kOK);
  if (box == nullptr) {
    ASSERT_NE(LoadToolBox(), nullptr);
  }
  // The lit pass's light from the frame's own lighting constants.
  FrameConstantInputs inputs;
  SetLightingConstants(*context, frame, inputs);
  SetGreyMeshLighting(*context, white, 1.0f, 0.3f, 0.7f);
  for (const Placed& p : placed) {
    mat4 world = mat4::Identity();
    world.m[0][0] = p.size.x;
    world.m[1][1] = p.size.y;
    world.m[2][2] = p.size.z;
    // The mesh draw takes cam-world matrices: the camera's place taken away.
    world.m[3][0] = p.centre.x - frame.renderView.position.x;
    world.m[3][1] = p.centre.y - frame.renderView.position.y;
    world.m[3][2] = p.centre.z - frame.renderView.position.z;
    context->DrawMeshWithTechnique(*box, "RenderMesh", world, true, false, false, 1);
  }
  context->SetShaderBool(GetShaderVar(kSV_g_bShadowOverlay), false);

  const std::vector<Bgra> texels = Read(scene);
  const u32 width = scene->width, height = scene->height;
  ASSERT_EQ(texels.size(), size_t(width) * height);
  std::vector<u8> pixels;
  pixels.reserve(texels.size() * 4);
  for (const Bgra& texel : texels) pixels.insert(pixels.end(), {texel.r, texel.g, texel.b, texel.a});
  ExpectMatchesReference(pixels, width, height, "morning_post_shadow");
  // Where world points land in the picture.
  const mat4 toClip = frame.renderView.worldToClip;
  auto at = [&](const vec3& point) {
    const vec3 p = ProjectPoint(toClip, point);
    const u32 x = u32(std::clamp((p.x * 0.5f + 0.5f) * f32(width), 0.0f, f32(width - 1)));
    const u32 y = u32(std::clamp((0.5f - p.y * 0.5f) * f32(height), 0.0f, f32(height - 1)));
    return texels[size_t(y) * width + x];
  };
  // The ground a third of a metre beside the post's foot: in its shadow on
  // the side away from the sun, lit on the sun's side.
  const Bgra shadowed = at(vec3(-1.9f, 0.0f, 0.3f)), lit = at(vec3(-0.5f, 0.0f, 0.3f));
  EXPECT_GE(lit.r, 170) << "the sunlit ground";
  EXPECT_LT(int(shadowed.r), int(lit.r) - 80) << "the ground at the post's foot, away from the sun";
  // A metre further from the sun than the foot the shadow still lies
  // there, as it reaches along the light.
  EXPECT_LT(int(at(vec3(-2.6f, 0.0f, 0.6f)).r), int(lit.r) - 80) << "the shadow along the light";
  // The post's face towards the sun is lit, the face towards the camera
  // (turned from the sun) only by the sky.
  const Bgra sunFace = at(vec3(-0.8f, 1.2f, 0.1f)), front = at(vec3(-1.3f, 1.2f, 0.4f));
  EXPECT_GT(int(sunFace.r), int(front.r) + 60) << "the face towards the sun";
}

TEST_F(GlDrawing, OpaqueMaterialsInTheOpaquePassDrawOpaqueAndLayTheirDepth) {
  // A near orange box is drawn before a far blue one that it half covers,
  // both in the opaque pass. An opaque material keeps the opaque
  // permutation there, which writes depth: the blue box stays behind the
  // orange one. (Taken as see-through, it would write none and the blue
  // one would be drawn over it.)
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  Material orange, blue;
  orange.SetDiffuseColor(vec3(1.0f, 0.5f, 0.0f));
  blue.SetDiffuseColor(vec3(0.2f, 0.4f, 1.0f));
  Texture* target = MakeTarget();
  Texture* depth = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), kSize, kSize,
                                                          kTEXFMT_D24S8, 1, kTEXFLAG_DefaultPool);
  ASSERT_NE(depth, nullptr);
  context->SetRenderTarget(target, depth, false);
  ASSERT_EQ(graphics->GetGfxDevice()->Clear(0xFF000000u), gfx::kOK);

  SceneFrame frame;
  struct Placed {
    Material* material;
    f32 x, z;
  };
  const Placed placed[2] = {{&orange, -0.2f, 0.3f}, {&blue, 0.2f, 0.7f}};
  for (const Placed& p : placed) {
    DynamicMeshSnapshot* snapshot = frame.NewDynamicMeshSnapshot();
    ASSERT_NE(snapshot, nullptr);
    snapshot->mesh = mesh;
    snapshot->materials.PushBack(p.material);
    snapshot->worldMatrix.m[0][0] = snapshot->worldMatrix.m[1][1] = 0.8f;
    snapshot->worldMatrix.m[2][2] = 0.2f;
    snapshot->worldMatrix.m[3][0] = p.x;
    snapshot->worldMatrix.m[3][2] = p.z;
    frame.dynamicMeshes.PushBack(snapshot);
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
  }
  frame.SetCameraConstants(*context);
  frame.DrawList(1, *context, frame.drawLists[kDRAW_Colour]);
  const std::vector<Bgra> texels = Read(target);
  std::vector<u8> pixels;
  pixels.reserve(texels.size() * 4);
  for (const Bgra& texel : texels) pixels.insert(pixels.end(), {texel.r, texel.g, texel.b, texel.a});
  ExpectMatchesReference(pixels, kSize, kSize, "opaque_pass_overlap");
  // The middle column lies inside both boxes: the near one's colour.
  const Bgra middle = texels[(kSize / 2) * kSize + kSize / 2];
  EXPECT_GT(middle.r, 200) << int(middle.r) << " " << int(middle.g) << " " << int(middle.b);
  EXPECT_LT(middle.b, 40);
}

TEST_F(GlDrawing, AnIncandescentMaterialShinesByItsOwnColourOverTheLightThatReachesIt) {
  // Two dark grey boxes side by side under the same light; the right one's
  // material glows with incandescence 1, which adds its colour once more.
  const RsRef<Mesh> mesh = AddTableBox();
  ASSERT_TRUE(mesh.IsValid());
  Material plain, glowing;
  plain.SetDiffuseColor(vec3(0.2f, 0.2f, 0.2f));
  glowing.SetDiffuseColor(vec3(0.2f, 0.2f, 0.2f));
  glowing.incandescence = 1.0f;
  Texture* target = ClearedTarget();
  SceneFrame frame;
  const std::pair<Material*, f32> placed[2] = {{&plain, -0.25f}, {&glowing, 0.25f}};
  for (const auto& [material, x] : placed) {
    DynamicMeshSnapshot* snapshot = frame.NewDynamicMeshSnapshot();
    ASSERT_NE(snapshot, nullptr);
    snapshot->mesh = mesh;
    snapshot->materials.PushBack(material);
    snapshot->worldMatrix.m[0][0] = snapshot->worldMatrix.m[1][1] = 0.4f;
    snapshot->worldMatrix.m[2][2] = 0.2f;
    snapshot->worldMatrix.m[3][0] = x;
    snapshot->worldMatrix.m[3][2] = 0.5f;
    frame.dynamicMeshes.PushBack(snapshot);
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
  }
  frame.SetCameraConstants(*context);
  frame.DrawList(1, *context, frame.drawLists[kDRAW_Colour]);
  const std::vector<Bgra> texels = Read(target);
  const Bgra dull = texels[(kSize / 2) * kSize + kSize * 3 / 8];
  const Bgra bright = texels[(kSize / 2) * kSize + kSize * 5 / 8];
  EXPECT_GT(dull.r, 0) << "the plain box is drawn";
  EXPECT_NEAR(int(bright.r), int(dull.r) + 51, 3) << int(dull.r) << " " << int(bright.r);
  EXPECT_EQ(bright.r, bright.b) << "the glow keeps the material's colour";
}

TEST_F(GlDrawing, AViewportOverTheLowerRowsDrawsIntoThoseRows) {
  // As a shadow cascade draws into its band of the atlas: with the
  // upper-left clip origin or without it, a viewport's rows are the
  // target's rows, counted from the top.
  Texture* target = MakeTarget();
  context->SetRenderTarget(target, nullptr, false);
  const f32 black[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
  context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
  const gfx::Viewport lower{0, kSize * 3 / 4, kSize, kSize / 4, 0.0f, 1.0f};
  ASSERT_EQ(graphics->GetGfxDevice()->SetViewport(&lower), gfx::kOK);
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), red);
  context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
  const std::vector<Bgra> texels = Read(target);
  ASSERT_EQ(texels.size(), size_t(kSize) * kSize);
  for (const u32 row : {0u, kSize / 4, kSize * 3 / 4 - 1})
    EXPECT_TRUE(Near(texels[row * kSize + kSize / 2], 0, 0, 0)) << "row " << row;
  for (const u32 row : {kSize * 3 / 4, kSize - 1})
    EXPECT_TRUE(Near(texels[row * kSize + kSize / 2], 255, 0, 0)) << "row " << row;
}

TEST_F(GlDrawing, TranslucentAndDepthOnlyPermutationsDrawWithTheirBranchesStates) {
  // Without a blend preset the permutation's own states hold: the
  // translucent one blends by its alpha over the black (the unculled box's
  // front and back at one half each leave three quarters of white), the
  // depth-only one writes no colour.
  struct Case {
    const char* technique;
    f32 transparency;
    int inside;
  };
  const Case cases[] = {{"RenderMesh", 1.0f, 255},
                        {"RenderMesh_Spc_Trn", 0.5f, 191},
                        {"RenderMesh_Dep_La1_La2_Lat_Nm1_Nm2_Spc", 1.0f, 0}};
  Texture* target = MakeTarget();
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(DrawWhiteBox(target, c.technique, c.transparency, 0));
    const std::vector<Bgra> texels = Read(target);
    const Bgra middle = texels[(kSize / 2) * kSize + kSize / 2];
    EXPECT_TRUE(Near(middle, c.inside, c.inside, c.inside)) << c.technique << ": " << int(middle.r);
    EXPECT_TRUE(Near(texels[0], 0, 0, 0)) << c.technique;
  }
}

TEST_F(GlDrawing, AClearAfterADrawThatWritesNoDepthStillClearsTheDepth) {
  // A near box leaves its depth, a full-screen pass that writes none
  // follows; after the device's clear a farther box must show, as it
  // does when the world is drawn into the scene colour frame after frame.
  Texture* target = MakeTarget();
  Texture* depth = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), kSize, kSize,
                                                          kTEXFMT_D24S8, 1, kTEXFLAG_DefaultPool);
  ASSERT_NE(depth, nullptr);
  gfx::Device* device = graphics->GetGfxDevice();
  context->SetRenderTarget(target, depth, false);
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  ASSERT_NO_FATAL_FAILURE(DrawBoxOver("RenderMesh", 1.0f, 1, 0.25f, 0.75f));
  const f32 black[4] = {0, 0, 0, 1};
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), black);
  context->DrawFullscreenPass(white, target, "ImageClear", nullptr, nullptr, nullptr);
  ASSERT_EQ(context->DepthTarget(), depth);
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  ASSERT_NO_FATAL_FAILURE(DrawBoxOver("RenderMesh", 1.0f, 1, 0.85f, 0.95f));
  const std::vector<Bgra> texels = Read(target);
  EXPECT_TRUE(Near(texels[(kSize / 2) * kSize + kSize / 2], 255, 255, 255));
  EXPECT_TRUE(Near(texels[0], 0, 0, 0));
}

TEST_F(GlDrawing, APassCoversItsWholeTargetWhateverTheSizeOfTheDepthLeftBound) {
  // Left half red, right half blue, copied into a target beside a depth
  // target of half and then of twice its size (the bloom chain leaves its
  // half-size depth bound): neither a quarter of the target nor a
  // stretched copy.
  Texture* source = Make2D(kSize, kSize, [](u32 x, u32) {
    return x < kSize / 2 ? Bgra{0, 0, 255, 255} : Bgra{255, 0, 0, 255};
  });
  for (const u32 depthSize : {kSize / 2, kSize * 2}) {
    Texture* depth = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), depthSize,
                                                            depthSize, kTEXFMT_D24S8, 1, kTEXFLAG_DefaultPool);
    ASSERT_NE(depth, nullptr);
    Texture* other = MakeTarget();
    context->SetRenderTarget(other, depth, false);
    Texture* destination = MakeTarget();
    context->DrawFullscreenPass(source, destination, "ImageCopy", nullptr, nullptr, nullptr);
    const std::vector<Bgra> texels = Read(destination);
    EXPECT_TRUE(Near(texels[(kSize - 1) * kSize + 4], 255, 0, 0)) << depthSize;
    EXPECT_TRUE(Near(texels[(kSize - 1) * kSize + kSize - 1], 0, 0, 255)) << depthSize;
    EXPECT_TRUE(Near(texels[4 * kSize + kSize * 5 / 8], 0, 0, 255)) << depthSize;
  }
}

TEST_F(GlDrawing, FourUniformCubeMapsBlendIntoEveryFaceAndLevelByTheirColours) {
  auto uniform = [](Bgra colour) { return [colour](u32, u32, u32) { return colour; }; };
  CubeBlendSource sources[4];
  sources[0] = {MakeCube(8, 1, uniform({0, 0, 255, 255})), {0.5f, 0.5f, 0.5f}, mat4::Identity()};
  sources[1] = {MakeCube(8, 1, uniform({0, 255, 0, 255})), {1, 1, 1}, mat4::Identity()};
  sources[2] = {MakeCube(8, 1, uniform({100, 100, 100, 255})), {0, 0, 1}, mat4::Identity()};
  sources[3] = {MakeCube(8, 1, uniform({0, 0, 40, 255})), {1, 1, 1}, mat4::Identity()};
  Texture* target = MakeCube(8, 2, uniform({0, 0, 0, 0}));
  context->BlendCubeMaps(sources, target);
  for (u32 level = 0; level < 2; ++level)
    for (u32 face = 0; face < 6; ++face) {
      const std::vector<Bgra> texels = Read(target, face, level);
      u32 wrong = 0;
      for (const Bgra& texel : texels)
        if (!Near(texel, 168, 255, 100)) ++wrong;
      EXPECT_EQ(wrong, 0u) << "face " << face << " level " << level << ": " << int(texels[0].r) << " "
                           << int(texels[0].g) << " " << int(texels[0].b);
    }
}

TEST_F(GlDrawing, BlendingOneCubeMapUnturnedGivesBackEachFaceTheRightWayRound) {
  // Red tells the face, green the left or right half, blue the upper or
  // lower half.
  auto quadrants = [](u32 face, u32 x, u32 y) { return Bgra{u8(y < 4 ? 0 : 255), u8(x < 4 ? 0 : 255), u8(face * 40), 255}; };
  CubeBlendSource sources[4];
  sources[0] = {MakeCube(8, 1, quadrants), {1, 1, 1}, mat4::Identity()};
  Texture* target = MakeCube(8, 1, [](u32, u32, u32) { return Bgra{0, 0, 0, 0}; });
  context->BlendCubeMaps(sources, target);
  for (u32 face = 0; face < 6; ++face) {
    const std::vector<Bgra> texels = Read(target, face);
    // The middle of each quadrant (edges blend with their neighbours).
    for (u32 y : {2u, 5u})
      for (u32 x : {2u, 5u}) {
        const Bgra texel = texels[y * 8 + x], wanted = quadrants(face, x, y);
        EXPECT_TRUE(Near(texel, wanted.r, wanted.g, wanted.b, 8))
            << "face " << face << " at " << x << "," << y << ": " << int(texel.r) << " " << int(texel.g) << " "
            << int(texel.b);
      }
  }
}

TEST_F(GlDrawing, TheSkyBoxRunsFromTheHorizonColourToTheZenithColour) {
  Mesh* sky = graphics->GetSkyBoxMesh();
  ASSERT_NE(sky, nullptr);
  Texture* target = MakeTarget();
  context->SetRenderTarget(target, nullptr, false);
  const f32 horizon[4] = {1, 0.5f, 0, 1}, zenith[4] = {0, 0, 1, 1}, constants[4] = {1, 1, 0, 0};
  context->SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
  context->SetShaderVec4(GetShaderVar(kSV_g_vSkyColorHorizon), horizon);
  context->SetShaderVec4(GetShaderVar(kSV_g_vSkyColorZenith), zenith);
  context->SetShaderVec4(GetShaderVar(kSV_g_vSkyPixelConstants), constants);
  context->DrawMeshWithTechnique(*sky, "RenderSkyBox", mat4::Identity(), true, false, false, 1);
  const std::vector<Bgra> texels = Read(target);
  // Below the middle row every direction is at or under the horizon; at
  // the top middle the direction is (0, 1, 1) / sqrt(2) nearly.
  u32 wrong = 0;
  for (u32 y = kSize / 2; y < kSize; ++y)
    for (u32 x = 0; x < kSize; ++x)
      if (!Near(texels[y * kSize + x], 255, 128, 0)) ++wrong;
  EXPECT_EQ(wrong, 0u);
  const f32 up = (1.0f - 1.0f / kSize) / std::sqrt(1.0f + (1.0f - 1.0f / kSize) * (1.0f - 1.0f / kSize));
  const Bgra top = texels[kSize / 2];
  EXPECT_TRUE(Near(top, int(255 * (1 - up) + 0.5f), int(128 * (1 - up) + 0.5f), int(255 * up + 0.5f), 3))
      << int(top.r) << " " << int(top.g) << " " << int(top.b);
}

}  // namespace

namespace {

// The sky's colours and constants for a camera at the origin whose view is
// its own projection (identity): the sun's light travels along -z, so the
// sun stands straight ahead, at the middle of the picture, its texture
// widened by `sunScale`.
void SetSkyTestConstants(RenderContext& context, const f32 horizon[4], const f32 zenith[4], const f32 sun[4],
                         f32 sunScale) {
  const f32 constants[4] = {1, 1, 0, 0}, shape[4] = {1, sunScale, 1e6f, 0}, travel[4] = {0, 0, -1, 0};
  context.SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), mat4::Identity());
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyColorHorizon), horizon);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyColorZenith), zenith);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyPixelConstants), constants);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyVertexConstants), shape);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSunVisualsDir), travel);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSunColor), sun);
}

TEST_F(GlDrawing, TheSunsDiscShowsWhereTheSunStandsAndNowhereElse) {
  Mesh* sky = graphics->GetSkyBoxMesh();
  ASSERT_NE(sky, nullptr);
  Texture* target = MakeTarget();
  context->SetRenderTarget(target, nullptr, false);
  // The sun's light travels along -z: it stands straight ahead, at the
  // middle of the picture; a sun scale of 4 widens its (white) texture
  // over the middle pixels.
  context->SetShaderTexture(GetShaderVar(kSV_g_samSunTextureA), white);
  const f32 horizon[4] = {1, 0.5f, 0, 1}, zenith[4] = {0, 0, 1, 1}, sun[4] = {0, 1, 0, 1};
  SetSkyTestConstants(*context, horizon, zenith, sun, 4.0f);
  context->DrawMeshWithTechnique(*sky, "RenderSkyBox", mat4::Identity(), true, false, false, 1);
  const std::vector<Bgra> texels = Read(target);
  const Bgra middle = texels[(kSize / 2) * kSize + kSize / 2];
  EXPECT_TRUE(Near(middle, 255, 255, 0)) << int(middle.r) << " " << int(middle.g) << " " << int(middle.b);
  // The lower corners look 55 degrees away from the sun: the sky alone.
  for (const u32 x : {0u, kSize - 1}) {
    const Bgra corner = texels[(kSize - 1) * kSize + x];
    EXPECT_TRUE(Near(corner, 255, 128, 0)) << x << ": " << int(corner.r) << " " << int(corner.g) << " " << int(corner.b);
  }
  const f32 none[4] = {0, 0, 0, 0};
  context->SetShaderVec4(GetShaderVar(kSV_g_vSunColor), none);
}

}  // namespace

namespace {

// The sky drawn the way the frame draws its dome: through the mesh's own
// material, whose model matrix carries the world into cam-world space.
class GlSky : public GlDrawing {
protected:
  void SetSky(const f32 horizon[4], const f32 zenith[4], const f32 sun[4], f32 sunScale) {
    SetSkyTestConstants(*context, horizon, zenith, sun, sunScale);
  }
  void TearDown() override {
    const f32 none[4] = {0, 0, 0, 0};
    context->SetShaderVec4(GetShaderVar(kSV_g_vSunColor), none);
    context->cameraWorld = mat4::Identity();
    GlDrawing::TearDown();
  }
};

TEST_F(GlSky, TheSkyDrawnThroughItsMaterialSurroundsAnEyeFarFromTheOrigin) {
  Mesh* sky = graphics->GetSkyBoxMesh();
  ASSERT_NE(sky, nullptr);
  Material material;
  material.SetShader(GetPredefinedShaderId(kSHADER_RenderSkyBox));
  const Material* materials[1] = {&material};
  Texture* target = ClearedTarget();
  const f32 horizon[4] = {1, 0.5f, 0, 1}, zenith[4] = {0, 0, 1, 1}, noSun[4] = {0, 0, 0, 1};
  SetSky(horizon, zenith, noSun, 1.0f);
  // The eye stands far from the world's origin, where the dome's model
  // matrix (the identity) puts the mesh.
  context->cameraWorld = mat4::Identity();
  context->cameraWorld.m[3][0] = -500.0f;
  context->cameraWorld.m[3][1] = -40.0f;
  context->cameraWorld.m[3][2] = 300.0f;
  context->passMask = 0xFFFFFFFFu;
  DrawParams params;
  params.materials = materials;
  params.materialCount = 1;
  context->DrawMesh(*sky, params);
  const std::vector<Bgra> texels = Read(target);
  u32 wrong = 0;
  for (u32 y = kSize / 2; y < kSize; ++y)
    for (u32 x = 0; x < kSize; ++x)
      if (!Near(texels[y * kSize + x], 255, 128, 0)) ++wrong;
  EXPECT_EQ(wrong, 0u) << "the lower half looks at or below the horizon";
  // As seen from the origin: the top middle looks along (0, 1, 1) / sqrt(2)
  // nearly.
  const f32 up = (1.0f - 1.0f / kSize) / std::sqrt(1.0f + (1.0f - 1.0f / kSize) * (1.0f - 1.0f / kSize));
  const Bgra top = texels[kSize / 2];
  EXPECT_TRUE(Near(top, int(255 * (1 - up) + 0.5f), int(128 * (1 - up) + 0.5f), int(255 * up + 0.5f), 3))
      << int(top.r) << " " << int(top.g) << " " << int(top.b);
}

TEST_F(GlSky, TheSunTextureShowsAroundTheSunByItsAlpha) {
  Mesh* sky = graphics->GetSkyBoxMesh();
  ASSERT_NE(sky, nullptr);
  // The left half of the texture is clear, the right half opaque.
  Texture* halfSun = Make2D(8, 8, [](u32 x, u32) { return Bgra{255, 255, 255, u8(x < 4 ? 0 : 255)}; });
  context->SetShaderTexture(GetShaderVar(kSV_g_samSunTextureA), halfSun);
  Texture* target = MakeTarget();
  context->SetRenderTarget(target, nullptr, false);
  const f32 horizon[4] = {1, 0.5f, 0, 1}, zenith[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1};
  // A sun scale of 4 spreads the texture over about four pixels each side
  // of the middle.
  SetSky(horizon, zenith, green, 4.0f);
  context->DrawMeshWithTechnique(*sky, "RenderSkyBox", mat4::Identity(), true, false, false, 1);
  const std::vector<Bgra> texels = Read(target);
  const u32 row = kSize / 2;
  struct Case {
    u32 x;
    int g;
    const char* where;
  };
  const Case cases[] = {{13, 128, "the texture's clear half"},
                        {18, 255, "its opaque half"},
                        {23, 128, "beyond the texture"},
                        {2, 128, "far from the sun"}};
  for (const Case& c : cases) {
    const Bgra texel = texels[row * kSize + c.x];
    EXPECT_TRUE(Near(texel, 255, c.g, 0)) << c.where << ": " << int(texel.r) << " " << int(texel.g) << " "
                                          << int(texel.b);
  }
  context->SetShaderTexture(GetShaderVar(kSV_g_samSunTextureA), nullptr);
}

TEST_F(GlSky, BlendedSunTexturesMixByTheirWeights) {
  Mesh* sky = graphics->GetSkyBoxMesh();
  ASSERT_NE(sky, nullptr);
  Texture* red = Make2D(4, 4, [](u32, u32) { return Bgra{0, 0, 255, 255}; });
  Texture* blue = Make2D(4, 4, [](u32, u32) { return Bgra{255, 0, 0, 255}; });
  const u32 samplers[4] = {kSV_g_samSunTextureA, kSV_g_samSunTextureB, kSV_g_samSunTextureC, kSV_g_samSunTextureD};
  Texture* bound[4] = {red, blue, white, white};
  for (u32 i = 0; i < 4; ++i) context->SetShaderTexture(GetShaderVar(samplers[i]), bound[i]);
  const f32 weights[4] = {0.25f, 0.75f, 0, 0};
  context->SetShaderVec4(GetShaderVar(kSV_g_vSunTextureWeights), weights);
  Texture* target = MakeTarget();
  context->SetRenderTarget(target, nullptr, false);
  const f32 black[4] = {0, 0, 0, 1}, sun[4] = {1, 1, 1, 1};
  SetSky(black, black, sun, 4.0f);
  context->DrawMeshWithTechnique(*sky, "RenderSkyBox_Lrp", mat4::Identity(), true, false, false, 1);
  const std::vector<Bgra> texels = Read(target);
  const Bgra middle = texels[(kSize / 2) * kSize + kSize / 2];
  EXPECT_TRUE(Near(middle, 64, 0, 191)) << int(middle.r) << " " << int(middle.g) << " " << int(middle.b);
  const Bgra corner = texels[0];
  EXPECT_TRUE(Near(corner, 0, 0, 0)) << "no sun away from it";
  for (u32 sampler : samplers) context->SetShaderTexture(GetShaderVar(sampler), nullptr);
}

TEST_F(GlSky, TheHalfSizeSkyIsReloadedOverTheWholeTarget) {
  // Four flat quadrants at half size, with a clear alpha the reload
  // replaces by an opaque one.
  Texture* half = Make2D(kSize / 2, kSize / 2, [](u32 x, u32 y) {
    if (y < kSize / 4) return x < kSize / 4 ? Bgra{0, 0, 255, 0} : Bgra{0, 255, 0, 0};
    return x < kSize / 4 ? Bgra{255, 0, 0, 0} : Bgra{255, 255, 255, 0};
  });
  Texture* target = ClearedTarget();
  context->DrawFullscreenPass(half, target, "ImageReloadSky", nullptr, nullptr, nullptr);
  const std::vector<Bgra> texels = Read(target);
  struct Case {
    u32 x, y;
    int r, g, b;
  };
  const Case cases[] = {{4, 4, 255, 0, 0}, {27, 4, 0, 255, 0}, {4, 27, 0, 0, 255}, {27, 27, 255, 255, 255}};
  for (const Case& c : cases) {
    const Bgra texel = texels[c.y * kSize + c.x];
    EXPECT_TRUE(Near(texel, c.r, c.g, c.b)) << c.x << "," << c.y << ": " << int(texel.r) << " " << int(texel.g) << " "
                                            << int(texel.b);
    EXPECT_EQ(int(texel.a), 255) << c.x << "," << c.y;
  }
}

}  // namespace
