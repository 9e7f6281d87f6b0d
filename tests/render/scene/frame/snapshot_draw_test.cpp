// Snapshots drawn through the frame's list draw on the recording null
// device: the camera constants and the object's matrices reach the
// vertex registers the technique names, and a fading object's alpha
// reaches its materials' transparency.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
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
#include "render/device/textures/texture_format.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/scene/null_context_fixture.h"

namespace {

constexpr f32 kTriangle[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
constexpr u16 kTriangleIndices[3] = {0, 1, 2};

// The null device with one "RenderMesh" technique: the model matrix in
// vertex registers 0-3, the camera's projection in 4-7 and the materials'
// transparency values in pixel register 0; a one-triangle mesh.
class SnapshotDrawTest : public NullContextTest {
protected:
  void SetUp() override {
    NullContextTest::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so the failure has
    // to be checked here before going on.
    if (HasFatalFailure()) return;

    EffectFileWriter writer;
    // The last argument is the number of registers: four for a matrix, one for a vector. The
    // returned index is what the techniques refer to.
    const u16 model = u16(writer.AddParameter("g_mModelToCamWorld", kSVT_Float, 4));
    const u16 project = u16(writer.AddParameter("g_mCamWorldToProject", kSVT_Float, 4));
    const u16 transparency = u16(writer.AddParameter("g_vTransparencyFloats", kSVT_Float, 1));
    RenderStates defaults;
    defaults.SetDefaults();
    EffectFileWriter::Technique technique;
    technique.name = "RenderMesh";
    std::memcpy(technique.states, defaults.words, sizeof(defaults.words));
    // Each pair is a parameter and its first register. The tests read the device's constants at
    // these places, so changing a register here means changing the offsets there.
    technique.vertex = {{model, 0}, {project, 4}};
    technique.pixel = {{transparency, 0}};
    writer.AddTechnique(technique);
    // The soft shadow's matrices in vertex registers 0-3 and 8-11, its
    // sphere and parameters in pixel registers 1 and 2.
    EffectFileWriter::Technique shadow = technique;
    // The second technique starts as a copy of the first, which keeps the render states; only its
    // name and register lists are replaced.
    shadow.name = "RenderDeferredSoftShadow";
    shadow.vertex = {{model, 0}, {u16(writer.AddParameter("g_mViewToSoftShadow", kSVT_Float, 4)), 8}};
    shadow.pixel = {{u16(writer.AddParameter("g_vSoftShadowSphere", kSVT_Float, 1)), 1},
                    {u16(writer.AddParameter("g_vSoftShadowParams", kSVT_Float, 1)), 2}};
    writer.AddTechnique(shadow);
    Texture* textures[kDEFTEX_Count] = {&white, &white, &white, &white, &white};
    OpenContext(writer, textures);
    if (HasFatalFailure()) return;

    Mesh* triangle = new Mesh();
    // The bounds match the triangle's corners, from (0, 0, 0) to (1, 1, 0). The subset's material
    // reference is empty; DrawAlone supplies the fixture's material through the snapshot, so a
    // test can set its transparency directly.
    triangle->AddSubset({vec4(0, 0, 0, 0), vec4(1, 1, 0, 0)}, vec3(), 0, RsRef<Material>(),
                        {kTriangle, 3, kVERTTYPE_Position}, {kTriangleIndices, 3, 0, 2});
    mesh = RsRef<Mesh>::FromRow(table->AddExternalInstance(MeshTypeDescriptor(), triangle));
  }
  // Puts the snapshot on the colour list of `frame` and draws that list.
  void DrawAlone(SceneFrame& frame, MeshSnapshot& snapshot) {
    snapshot.mesh = mesh;
    snapshot.materials.PushBack(&material);
    frame.drawLists[kDRAW_Colour].PushBack(&snapshot);
    // The camera constants go to the context before the list is drawn, so that they are in place
    // when the technique's registers are filled.
    frame.SetCameraConstants(*context);
    frame.DrawList(0xFFFFFFFFu, *context, frame.drawLists[kDRAW_Colour]);
  }

  Material material;
  RsRef<Mesh> mesh;
};

TEST_F(SnapshotDrawTest, AWorldTranslationWithAnIdentityCameraMovesTheModelOriginThere) {
  // A default frame's views are identities.
  SceneFrame frame;
  DynamicMeshSnapshot* snapshot = frame.NewDynamicMeshSnapshot();
  ASSERT_NE(snapshot, nullptr);
  // Vectors are rows, so a translation lies in row 3 of the matrix.
  snapshot->worldMatrix.m[3][0] = 1.0f;
  snapshot->worldMatrix.m[3][1] = 2.0f;
  snapshot->worldMatrix.m[3][2] = 3.0f;
  frame.dynamicMeshes.PushBack(snapshot);
  DrawAlone(frame, *snapshot);

  // The origin (0, 0, 0, 1) times the model matrix, then the projection
  // (row vectors; each matrix sits in its four registers row by row).
  const f32* registers = device->VertexConstants();
  // The device keeps its constants as floats, four to a register, so floats 12 to 15 are register
  // 3, the last row of the model matrix. Multiplying (0, 0, 0, 1) by the matrix picks out just
  // that row.
  const vec4 placed(registers[12], registers[13], registers[14], registers[15]);
  const f32* p = &placed.x;
  f32 projected[4];
  // Float 16 is the start of register 4, so the offsets 16, 20, 24 and 28 are the four rows of the
  // projection. Under an identity camera the sum returns the placed point unchanged.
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

TEST_F(SnapshotDrawTest, AFadingSnapshotDrawsItsMaterialsWithItsAlpha) {
  material.transparency = 0.8f;
  struct Case {
    bool dynamic;
    f32 alpha;
    f32 drawn;  // the transparency the material is bound with
  };
  // The material's own 0.8 is multiplied by the snapshot's alpha: 0.5 gives 0.4 and 0.25 gives
  // 0.2, while an alpha of 1 leaves 0.8.
  const Case cases[] = {
      {true, 0.5f, 0.5f * 0.8f},
      {true, 1.0f, 0.8f},
      {false, 0.25f, 0.25f * 0.8f},
      {false, 1.0f, 0.8f},
  };
  for (const Case& c : cases) {
    SceneFrame frame;
    MeshSnapshot* snapshot = nullptr;
    if (c.dynamic) {
      DynamicMeshSnapshot* dynamic = frame.NewDynamicMeshSnapshot();
      ASSERT_NE(dynamic, nullptr);
      dynamic->owner.drawValues.diffuse[0] = 0.5f;
      // What the prepare step makes of the owner's values.
      dynamic->drawValues = dynamic->owner.drawValues;
      // The alpha goes into the snapshot's copy of the draw values; the owner's values stay as
      // they were.
      SetDrawAlpha(dynamic->drawValues, c.alpha);
      frame.dynamicMeshes.PushBack(dynamic);
      snapshot = dynamic;
    } else {
      StaticMeshSnapshot* fixed = frame.NewStaticMeshSnapshot();
      ASSERT_NE(fixed, nullptr);
      frame.staticMeshes.PushBack(fixed);
      snapshot = fixed;
    }
    // A static snapshot gets its fade from this field alone, while a dynamic one has it in its
    // draw values as well. The flag has to agree with the alpha.
    snapshot->alpha = c.alpha;
    if (c.alpha < 1.0f) snapshot->flags |= kSNAP_AlphaBelowOne;
    DrawAlone(frame, *snapshot);
    EXPECT_FLOAT_EQ(device->PixelConstants()[0], c.drawn) << c.dynamic << " " << c.alpha;
  }
}

TEST_F(SnapshotDrawTest, AFadingSnapshotDrawnInEveryPassLaysItsDepthWithoutColourBeforeItsFadedDraw) {
  // The colour write mask each draw of the log was made with.
  auto drawMasks = [&] {
    std::vector<u32> masks;
    // The log only shows the state when it is set, so the mask starts with all four channels on
    // and is carried from one draw to the next.
    u32 mask = 15;
    for (const std::string& line : device->Log()) {
      u32 state = 0, value = 0;
      // Both numbers must be read for the line to count as a state change; for other lines sscanf
      // returns less than 2.
      if (std::sscanf(line.c_str(), "SetRenderState %u %u", &state, &value) == 2 && state == 168) mask = value;
      if (line.rfind("DrawIndexedPrimitive", 0) == 0) masks.push_back(mask);
    }
    return masks;
  };
  struct Case {
    bool dynamic;
    f32 alpha;
    std::vector<u32> masks;
  };
  // A fading mesh draws twice: mask 0 lays down its depth, then mask 15 blends the colour, so that
  // only the nearest surface shows and not the mesh's own inner faces. An opaque one needs a
  // single draw.
  const Case cases[] = {
      {true, 0.5f, {0, 15}},
      {false, 0.5f, {0, 15}},
      {false, 1.0f, {15}},
  };
  for (const Case& c : cases) {
    SceneFrame frame;
    MeshSnapshot* snapshot = nullptr;
    if (c.dynamic) {
      DynamicMeshSnapshot* dynamic = frame.NewDynamicMeshSnapshot();
      ASSERT_NE(dynamic, nullptr);
      SetDrawAlpha(dynamic->drawValues, c.alpha);
      frame.dynamicMeshes.PushBack(dynamic);
      snapshot = dynamic;
    } else {
      StaticMeshSnapshot* fixed = frame.NewStaticMeshSnapshot();
      ASSERT_NE(fixed, nullptr);
      frame.staticMeshes.PushBack(fixed);
      snapshot = fixed;
    }
    snapshot->alpha = c.alpha;
    if (c.alpha < 1.0f) snapshot->flags |= kSNAP_AlphaBelowOne;
    // Clears what earlier cases logged, so that the masks belong to this draw only.
    device->ClearLog();
    DrawAlone(frame, *snapshot);
    EXPECT_EQ(drawMasks(), c.masks) << c.dynamic << " " << c.alpha;
  }
}

TEST_F(SnapshotDrawTest, ASoftShadowDrawsTheSphereScaledToItsDiameterWithItsConstants) {
  // The soft shadow is drawn with the scene graph's debug sphere, so the graph must exist first.
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  ASSERT_NE(SceneGraph::Get()->GetDebugSphere(), nullptr);
  struct Case {
    SoftShadowRecord shadow;
    f32 params[4];  // strength term, 1 / falloff, r, 2 / r
  };
  // First case: 0.5 x 0.8 x 0.5² = 0.1, 1 / 1.5, r = 0.5 and 2 / 0.5 = 4. In the second, 2 / 1e-8
  // would be 2e8, yet 1e9 is expected: a vanishing divisor is replaced by that value and the
  // result is not merely capped.
  const Case cases[] = {
      {{{1, 2, 3, 0.5f}, {1, 2, 3, 1.5f}, 0.8f, 2.0f}, {0.5f * 0.8f * 0.25f, 1.0f / 1.5f, 0.5f, 4.0f}},
      // Reciprocals of vanishing values are held at 1e9.
      {{{1, 2, 3, 1e-8f}, {1, 2, 3, 0.0f}, 1.0f, 1.0f}, {0.5f * 1e-16f, 1e9f, 1e-8f, 1e9f}},
  };
  for (const Case& c : cases) {
    SceneFrame frame;  // identity views: camera-relative is world
    frame.lighting.SoftShadowStrength = 0.5f;
    frame.SetCameraConstants(*context);
    // The device's count keeps growing over the cases, so it is the difference that is checked.
    const u32 draws = device->CountCalls("DrawIndexedPrimitive");
    DrawDeferredSoftShadow(c.shadow, *context, frame);
    EXPECT_EQ(device->CountCalls("DrawIndexedPrimitive"), draws + 1);
    const f32* v = device->VertexConstants();
    const f32 r = c.shadow.sphere.w;
    // The debug sphere has a diameter of about 1, so a scale of 2r gives it the radius r. Floats
    // 0, 5 and 10 are the diagonal of the model matrix, and 12 to 14 its translation.
    EXPECT_FLOAT_EQ(v[0], 2.0f * r);
    EXPECT_FLOAT_EQ(v[5], 2.0f * r);
    EXPECT_FLOAT_EQ(v[10], 2.0f * r);
    EXPECT_EQ(v[12], 1.0f);
    EXPECT_EQ(v[13], 2.0f);
    EXPECT_EQ(v[14], 3.0f);
    // With r = 1e-8 the model matrix scales volumes by 8e-24 and is as good as singular, so its
    // inverse is checked only for the ordinary radius.
    if (r > 0.1f) {
      // Under identity views the shadow's own space is the model's inverse.
      EXPECT_FLOAT_EQ(v[32], 1.0f / (2.0f * r));
      // Float 44 opens register 11, the translation row of the matrix that starts at register 8.
      // The sphere's x of 1 is moved back and scaled: -1 / (2 x 0.5) = -1.
      EXPECT_FLOAT_EQ(v[44], -1.0f / (2.0f * r));
    }
    const f32* p = device->PixelConstants();
    // Floats 4 to 7 are pixel register 1, the sphere's centre and the y scale; the parameters
    // follow in register 2 from float 8.
    EXPECT_EQ(p[4], 1.0f);
    EXPECT_EQ(p[5], 2.0f);
    EXPECT_EQ(p[6], 3.0f);
    EXPECT_EQ(p[7], c.shadow.yScale);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p[8 + i], c.params[i]) << r << " " << i;
  }
  DestroySceneGraph();
}

TEST_F(SnapshotDrawTest, TheShadowMaskEndsWithEachOfTheFramesSoftShadows) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  Texture* mask = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), 64, 64, kTEXFMT_8888,
                                                         1, 0x4002);
  ASSERT_NE(mask, nullptr);
  SceneFrame frame;
  frame.lighting.SoftShadowStrength = 0.5f;
  frame.SetCameraConstants(*context);
  ShadowSetup setup;
  // Marked ready by hand without fitting any cascades, as only the number of draws matters here.
  setup.ready = true;
  SoftShadowRecord shadows[2];
  shadows[0].sphere = vec4(1, 2, 3, 0.5f);
  shadows[1].sphere = vec4(4, 5, 6, 0.25f);
  const u32 before = device->CountCalls("DrawIndexedPrimitive");
  DrawShadowMask(*context, setup, mask, &frame);
  // The first call draws without soft shadows and gives the baseline, so the test does not depend
  // on how many draws the mask itself takes.
  const u32 withoutShadows = device->CountCalls("DrawIndexedPrimitive") - before;
  for (SoftShadowRecord& shadow : shadows) frame.softShadows.PushBack(&shadow);
  DrawShadowMask(*context, setup, mask, &frame);
  // Both calls are counted from the same start: N for the first and N + 2 for the second, one more
  // for each soft shadow.
  EXPECT_EQ(device->CountCalls("DrawIndexedPrimitive") - before, 2 * withoutShadows + 2);
  // The last one drawn leaves its sphere in the pixel constants.
  EXPECT_EQ(device->PixelConstants()[4], 4.0f);
  // The list points at records on this test's stack, so it is emptied before they go away and the
  // frame is left without stale pointers.
  frame.softShadows.SetCount(0);
  graphics->ReleaseTexture(&mask);
  DestroySceneGraph();
}

}  // namespace
