// A cutscene's frame on the OpenGL device (EGL offscreen): the lantern
// intro's camera path, sampled half-way through, looks at a small square
// (a ground slab, a figure standing at the cutscene origin, a lamp post and
// two houses across the square from the camera) on a 4:3 back buffer with the letterbox bars fully in. The
// path's time is set directly, so the picture does not depend on when a
// run's cutscene happened to take the view; it matches
// tests/render/gl/reference/cutscene_letterbox.png.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_path.h"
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
#include "render/scene/frame/frame_constants.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_targets.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/render/gl/gl_picture_fixture.h"
#include "tests/render/gl/mesh_lighting.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/sample_effects.h"
#include "tools/kwanim/camera_path_source.h"
#include "tools/kwmesh/kwmesh.h"

namespace {

class GlCutsceneFrame : public GlPictureTest {
protected:
  static void SetUpTestSuite() { CompileEffects({"Image", "Mesh"}); }
  void SetUp() override {
    // The device's smallest mode, 640 x 480: a 4:3 back buffer.
    OpenDevice(64, 64);
    if (HasFatalFailure()) return;
    SetDefaultTextures(black);
  }
  void TearDown() override {
    EndFrame();
    if (box != nullptr) MeshRsMgr::Destroy(box);
    box = nullptr;
    if (path != nullptr) DestroyCameraPath(path);
    DestroySceneTargets();
    CloseDevice();
  }

  // The intro's path as the tool writes it, read as the game reads it.
  CameraPath* LoadIntroPath() {
    std::vector<u8> file;
    std::string error;
    EXPECT_TRUE(kwanim::BuildCameraPathFile(kwanim::kLanternIntroPath, &file, &error)) << error;
    path = LoadCameraPath(file.data(), u32(file.size()));
    return path;
  }

  CameraPath* path = nullptr;
};

TEST_F(GlCutsceneFrame, TheIntroPathHalfWayThroughSeenLetterboxedOnA4To3ScreenMatchesItsReference) {
  ASSERT_NE(LoadIntroPath(), nullptr);
  ASSERT_NE(LoadToolBox(), nullptr);
  const u32 width = u32(graphics->GetBackBufferWidth()), height = u32(graphics->GetBackBufferHeight());
  ASSERT_EQ(width * 3, height * 4) << "not a 4:3 back buffer: " << width << " x " << height;
  SceneTargets* targets = CreateSceneTargets(0);
  ASSERT_NE(targets, nullptr);

  // Half-way through the path, with the cutscene origin at the world's:
  // its lens as the script camera reads it (the first channel holds twice
  // the field of view, the third the near plane rounded down to a power of
  // two, the fourth the far plane).
  vec3 position;
  quat rotation;
  f32 channels[CameraPath::kChannelCount] = {};
  path->Sample(path->GetLength() * 0.5f, position, rotation, channels);
  const f32 fieldOfView = channels[0] * 0.5f;
  const f32 nearPlane = std::exp2(std::floor(std::log2(channels[2])));
  const f32 farPlane = channels[3];
  ASSERT_GT(fieldOfView, 40.0f);
  ASSERT_GT(nearPlane, 0.0f);
  const f32 aspect = f32(width) / f32(height);
  SceneViewCamera camera;
  camera.width = width;
  camera.height = height;
  camera.nearPlane = nearPlane;
  camera.farPlane = farPlane;
  camera.fieldOfView = fieldOfView;
  camera.offsetPosition = position;
  camera.offsetRotation = rotation;
  camera.projection = mat4::Perspective(fieldOfView, aspect, nearPlane, farPlane);
  camera.inverseProjection = mat4::PerspectiveInverse(fieldOfView, aspect, nearPlane, farPlane);
  camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  SceneFrame frame;
  frame.lighting.SunDeclination = 25;
  frame.lighting.SunRotation = -90;
  frame.lighting.sunAngle = 40;
  frame.renderView.Build(camera);
  frame.SetCameraConstants(*context);
  FrameConstantInputs inputs;
  SetLightingConstants(*context, frame, inputs);

  Texture* scene = targets->GetTarget(kTARGET_SceneColour);
  ASSERT_NE(scene, nullptr);
  context->SetRenderTarget(scene, targets->GetTarget(kTARGET_Depth), true);
  const gfx::Viewport viewport{0, 0, scene->width, scene->height, 0.0f, 1.0f};
  ASSERT_EQ(graphics->GetGfxDevice()->SetViewport(&viewport), gfx::kOK);
  ASSERT_EQ(graphics->GetGfxDevice()->Clear(0xFF203040u), gfx::kOK);
  // The square around the origin, each piece in its own grey: the ground's
  // top at y = 0, the figure the path circles, the lamp post where the
  // intro creates its lamp, and two houses across the square from the path.
  struct Placed {
    vec3 centre, size;
    f32 grey;
  };
  const Placed placed[] = {{{0.0f, -0.25f, 0.0f}, {16.0f, 0.5f, 16.0f}, 0.45f},
                           {{0.0f, 0.9f, 0.0f}, {0.5f, 1.8f, 0.4f}, 1.0f},
                           {{-2.5f, 1.5f, -2.5f}, {0.2f, 3.0f, 0.2f}, 0.25f},
                           {{-7.0f, 1.5f, 3.0f}, {3.0f, 3.0f, 3.0f}, 0.8f},
                           {{-3.0f, 1.5f, 7.0f}, {3.0f, 3.0f, 3.0f}, 0.65f}};
  for (const Placed& p : placed) {
    SetGreyMeshLighting(*context, white, p.grey, 0.4f, 0.8f);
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

  // The path's letterbox: on, and in fully once its second has passed.
  targets->SetLetterbox(true, 1.0f);
  targets->Update(1.0f);
  ASSERT_EQ(targets->GetLetterboxAmount(), 1.0f);
  PostChainOptions options;
  options.postProcessing = false;
  targets->RunPostProcessing(*context, &frame, options);
  context->SetRenderTarget(graphics->GetBackBuffer(), nullptr, false);
  targets->DrawOverlays(*context);

  std::vector<u8> pixels(size_t(width) * height * 4);
  gfx::Device* device = graphics->GetGfxDevice();
  ASSERT_EQ(device->Present(), gfx::kOK);
  ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), width, height), gfx::kOK);
  ExpectMatchesReference(pixels, width, height, "cutscene_letterbox");

  // The bars keep a 16:9 picture: an eighth of the height at the top and
  // at the bottom is black, and the rows just inside them are not.
  auto rgb = [&](u32 x, u32 y) {
    const u8* p = &pixels[(size_t(y) * width + x) * 4];
    return u32(p[0]) + p[1] + p[2];
  };
  const u32 bar = height / 8;
  for (u32 y : {0u, bar - 1, height - bar, height - 1})
    for (u32 x : {0u, width / 2, width - 1}) EXPECT_EQ(rgb(x, y), 0u) << "not black at " << x << ", " << y;
  for (u32 y : {bar + 1, height - bar - 2}) EXPECT_GT(rgb(0, y), 0u) << "row " << y << " is under a bar";
  // The path looks at the figure's chest: the middle of the picture.
  const u8* middle = &pixels[(size_t(height / 2) * width + width / 2) * 4];
  EXPECT_GT(int(middle[0]), 150) << "the figure is not in the middle of the picture";
}

}  // namespace
