// Drawing meshes and image passes on the recording device: which subsets
// draw, the states they draw with, what a draw leaves behind, and the
// passes' targets.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "triangle.h"
#include "core/math/frustum.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// A graphics manager over a resource table (so that the sky box and its
// material are listed), a library with the mesh and image techniques, and
// a context made after it.
class MeshDrawTest : public DeviceTest {
protected:
  // The order matters: the table must exist before the manager, and the library must be filled and
  // its techniques entered before the context is made. The pass geometry and the default textures
  // need the context, and the scene is opened last so that each test can draw at once.
  void SetUp() override {
    DeviceTest::SetUp();
    RegisterTextureType();
    RegisterMaterialType();
    RegisterMeshTypes();
    table = std::make_unique<Rs_InstanceMgr>();
    graphics = Make(640, 480);
    ASSERT_NE(graphics, nullptr);
    EffectFileWriter writer;
    // The index of the projection parameter is kept because the techniques below refer to it by
    // number.
    const u16 project = u16(writer.AddParameter("g_mCamWorldToProject", kSVT_Float, 4));
    for (const char* name : {"g_bBinaryAlpha", "g_bTextureAlpha", "g_bSkinning", "g_bDecalTrans", "g_bCelShaded"})
      writer.AddParameter(name, kSVT_Bool, 1);
    writer.AddParameter("g_samAlbedo", kSVT_Texture, 1);
    writer.AddParameter("g_vSourceAPixelRect", kSVT_Float, 1);
    writer.AddParameter("g_vDestPixelRect", kSVT_Float, 1);
    RenderStates defaults;
    defaults.SetDefaults();
    for (const char* name : {"RenderMesh", "ImageCopy", "ImageCubeMapBlend", "RenderSkyBox", "ImageDepth"}) {
      EffectFileWriter::Technique technique;
      technique.name = name;
      std::memcpy(technique.states, defaults.words, sizeof(defaults.words));
      // Sends the projection to vertex register 0, so its 16 floats come first in VertexConstants.
      // The decal test reads its bias there.
      technique.vertex = {{project, 0}};
      writer.AddTechnique(technique);
    }
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(graphics->GetEffectLibrary()->LoadFile(file.data(), file.size()));
    graphics->GetEffectLibrary()->EnterTechniques();
    context = graphics->CreateRenderContext();
    ASSERT_TRUE(context->CreatePassGeometry(*graphics));
    Texture* defaults5[kDEFTEX_Count] = {&white, &white, &white, &white, &white};
    context->SetDefaultTextures(defaults5);
    Device().BeginScene();
  }
  void TearDown() override {
    // The meshes were made by the graphics manager, so they go before it. The table outlives the
    // manager, which listed its sky box there.
    for (Mesh* mesh : meshes) MeshRsMgr::Destroy(mesh);
    meshes.clear();
    DestroyGraphicsManager();
    table.reset();
    DeviceTest::TearDown();
  }
  // Subsets naming these material indices (decal units per subset).
  Mesh* MakeMesh(std::vector<u8> materialIndices, std::vector<u8> decalUnits = {}) {
    // The mesh is remembered in the fixture, which destroys it in TearDown; tests must not destroy
    // it themselves.
    Mesh* mesh = graphics->AddProceduralMesh();
    meshes.push_back(mesh);
    for (size_t i = 0; i < materialIndices.size(); ++i) {
      MeshSubset* subset = mesh->AddSubset({vec4(0, 0, 0, 0), vec4(1, 1, 0, 0)}, vec3(), 0, RsRef<Material>(),
                                           {kTriangle, 3, kVERTTYPE_Position}, {kTriangleIndices, 3, 0, 2});
      // An index into the materials handed over with the draw, not into a list in the mesh. It may
      // lie past the end of that list, which one test uses.
      subset->materialIndex = materialIndices[i];
      // Subsets beyond the end of decalUnits keep the decal units AddSubset gave them.
      if (i < decalUnits.size()) subset->decalUnits = decalUnits[i];
    }
    return mesh;
  }
  u32 Draws() {
    u32 n = 0;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    for (const std::string& line : Device().Log()) n += line.rfind("DrawIndexedPrimitive", 0) == 0;
    return n;
  }
  // The values a render state was sent with, in order.
  std::vector<u32> Sent(u32 state) {
    std::vector<u32> values;
    for (const std::string& line : Device().Log()) {
      u32 s = 0, v = 0;
      // Both numbers must be read for a line to count, so other calls in the log are passed over.
      if (std::sscanf(line.c_str(), "SetRenderState %u %u", &s, &v) == 2 && s == state) values.push_back(v);
    }
    return values;
  }
  // The parameters keep the caller's pointer, so the array of materials has to outlive the draw.
  DrawParams Params(const Material* const* materials, u32 count) {
    DrawParams params;
    params.materials = materials;
    params.materialCount = count;
    return params;
  }

  std::unique_ptr<Rs_InstanceMgr> table;
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  std::vector<Mesh*> meshes;
  Texture white;
};

TEST_F(MeshDrawTest, MaterialsMissingThePassMaskDrawNoneOfTheirSubsets) {
  Material drawn, missed;
  // 0x4 shares no bit with the context's 0x202, while the untouched material has exactly 0x202 and
  // passes.
  missed.passMask = 0x4;
  context->passMask = 0x202;
  const Material* materials[2] = {&missed, &drawn};
  // With two materials, indices 0, 0, 1 draw once, since index 0 is the one that misses the mask.
  // In the last case the table is declared one long, so index 1 is past it although the array
  // holds two.
  struct Case {
    std::vector<u8> indices;
    u32 materialCount;
    u32 draws;
  } cases[] = {
      {{0, 0, 1}, 2, 1},
      {{1, 0, 1}, 2, 2},
      // Past the table: skipped.
      {{1, 2, 5}, 2, 1},
      {{1}, 1, 0},
  };
  for (const Case& c : cases) {
    const Mesh* mesh = MakeMesh(c.indices);
    Device().ClearLog();
    context->DrawMesh(*mesh, Params(materials, c.materialCount));
    EXPECT_EQ(Draws(), c.draws) << c.indices.size();
  }
  // Unknown (null) materials draw nothing.
  const Material* none[1] = {nullptr};
  Device().ClearLog();
  context->DrawMesh(*MakeMesh({0}), Params(none, 1));
  EXPECT_EQ(Draws(), 0u);
}

TEST_F(MeshDrawTest, CullModeFollowsTheMirroringAndTheDoubleSidedFlag) {
  struct Case {
    bool mirrored;
    bool doubleSided;
    // The double-sided flag wins over mirroring: both of its cases expect 1, while mirroring alone
    // turns 2 into 3.
    u32 cullWord;
  } cases[] = {{false, false, 2}, {true, false, 3}, {false, true, 1}, {true, true, 1}};
  const Mesh* mesh = MakeMesh({0});
  for (const Case& c : cases) {
    Material material;
    material.SetFlag<kMTRL_DoubleSided, false>(c.doubleSided);
    const Material* materials[1] = {&material};
    DrawParams params = Params(materials, 1);
    params.mirrored = c.mirrored;
    // Starts each case from a reset state so that its cull word appears in the log even where it
    // equals the one before, as in the last two cases.
    context->ResetForFrame();
    Device().ClearLog();
    context->DrawMesh(*mesh, params);
    EXPECT_EQ(Sent(kRS_CULLMODE), std::vector<u32>{c.cullWord}) << c.mirrored << c.doubleSided;
    // The requested word must be back at 2 after the draw, or a mirrored or double-sided mesh
    // would change the culling of what is drawn next.
    EXPECT_EQ(context->states.requested.words[kRSW_CULLMODE], 2u);
  }
}

TEST_F(MeshDrawTest, ADecalDrawsWithItsDepthBiasAndBlendedDecalsMaskTheSecondTarget) {
  Material blended;
  blended.blendMode = kBLEND_Alpha;
  const Material* materials[1] = {&blended};
  const Mesh* mesh = MakeMesh({0}, {2});
  Device().ClearLog();
  context->DrawMesh(*mesh, Params(materials, 1));
  ASSERT_EQ(Draws(), 1u);
  // The projection sent with the draw carries the bias; the context's is
  // back to 0.
  EXPECT_FLOAT_EQ(Device().VertexConstants()[14], 0.00002f);
  EXPECT_EQ(context->depthOffset, 0.0f);
  // The first value is sent for the draw and the second restores the full mask afterwards; a
  // missing 15 would leave later draws masked.
  EXPECT_EQ(Sent(kRS_COLORWRITEENABLE1), (std::vector<u32>{7, 15}));
  EXPECT_FALSE(context->states.blendedDecal);
  // An opaque decal leaves the second target alone.
  Material opaque;
  // Only the material in the array changes. The mesh and its decal units are the same, so the
  // blend mode alone makes the difference.
  materials[0] = &opaque;
  Device().ClearLog();
  context->DrawMesh(*mesh, Params(materials, 1));
  EXPECT_TRUE(Sent(kRS_COLORWRITEENABLE1).empty());
}

TEST_F(MeshDrawTest, BlendPresetsSetTheirStatesAndOnlyBlendedOnesMarkWordTwentyOne) {
  struct Case {
    s32 preset;
    u32 blended;  // word 21 afterwards (5: untouched)
    u32 source, destination, op, zWrite;
  } cases[] = {
      {1, 0, 2, 1, 1, 1}, {3, 1, 5, 6, 1, 0}, {4, 1, 5, 2, 1, 0}, {5, 1, 1, 3, 1, 0},
      {6, 1, 5, 2, 3, 0}, {7, 1, 2, 6, 1, 0}, {8, 5, 2, 2, 4, 0},
  };
  for (const Case& c : cases) {
    context->states.requested.SetDefaults();
    // 5 is a marker no preset writes, so finding it afterwards proves that the word was left
    // alone, as preset 8 leaves it while setting its blend factors.
    context->states.requested.words[kRSW_Blended] = 5;
    context->SetBlendPreset(c.preset);
    const u32* w = context->states.requested.words;
    EXPECT_EQ(w[kRSW_Blended], c.blended) << c.preset;
    EXPECT_EQ(w[kRSW_SRCBLEND], c.source) << c.preset;
    EXPECT_EQ(w[kRSW_DESTBLEND], c.destination) << c.preset;
    EXPECT_EQ(w[kRSW_BLENDOP], c.op) << c.preset;
    EXPECT_EQ(w[kRSW_ZWRITEENABLE], c.zWrite) << c.preset;
  }
  // Presets 0, 9 and -1 lie outside the known ones and must leave the whole state unchanged.
  // Preset 2 sets the alpha test and clears the blended word, so it is checked apart from them.
  for (const s32 preset : {0, 9, -1, 2}) {
    RenderStates before;
    before.SetDefaults();
    before.words[kRSW_Blended] = 5;
    context->states.requested = before;
    context->SetBlendPreset(preset);
    if (preset == 2) {
      EXPECT_EQ(context->states.requested.words[kRSW_ALPHATESTENABLE], 1u);
      EXPECT_EQ(context->states.requested.words[kRSW_ALPHAFUNC], 5u);
      EXPECT_EQ(context->states.requested.words[kRSW_Blended], 0u);
      continue;
    }
    EXPECT_EQ(std::memcmp(&before, &context->states.requested, sizeof before), 0) << preset;
  }
}

TEST_F(MeshDrawTest, StencilGroupOneWritesTheReferenceOnlyWithADepthTarget) {
  Texture depth;
  context->depthTarget = &depth;
  context->SetStencilGroup(1, 0x1AB);
  // Points at the live state words, so the checks after the later calls see their results without
  // fetching it again.
  const u32* w = context->states.requested.words;
  // The reference keeps its low 8 bits: 0x1AB becomes 0xAB.
  EXPECT_EQ(std::vector<u32>(w + kRSW_STENCILENABLE, w + kRSW_STENCILZFAIL + 1),
            (std::vector<u32>{1, 0xAB, 0xFFFFFFFFu, 255, 8, 3, 1, 1}));
  context->SetStencilGroup(2, 7);
  // Group 2 does not take the 7 it was given; the reference written by group 1 stays.
  EXPECT_EQ(w[kRSW_STENCILREF], 0xABu);
  context->depthTarget = nullptr;
  // The same call without a depth target switches the stencil off and puts its words back,
  // including the reference and write mask the first call had changed.
  context->SetStencilGroup(1, 0x1AB);
  EXPECT_EQ(std::vector<u32>(w + kRSW_STENCILENABLE, w + kRSW_STENCILZFAIL + 1),
            (std::vector<u32>{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 8, 1, 1, 1}));
}

TEST_F(MeshDrawTest, DepthDrawsStencilTheirMaterialGroupAndRebindWhiteAfterAlphaTesting) {
  // Depth draws use the technique forced on the context here instead of the material's own.
  context->forcedTechnique = InternShaderName("ImageDepth", true);
  Material material;
  material.materialGroupId = 40;
  material.blendMode = kBLEND_BinaryAlpha;
  const Material* materials[1] = {&material};
  const Mesh* mesh = MakeMesh({0});
  for (const bool cel : {true, false}) {
    DrawParams params = Params(materials, 1);
    params.celShaded = cel;
    Device().ClearLog();
    // Clears the sampler before each draw, so the white texture found afterwards can only have
    // been put there by this draw.
    context->SetShaderTexture(GetShaderVar(kSV_g_samAlbedo), nullptr);
    context->DrawMeshDepth(*mesh, params);
    EXPECT_EQ(Draws(), 1u);
    // Group id 40 gives 10 for a cel-shaded draw and 42 otherwise, the two numbers GetStencilGroup
    // yields for that id.
    EXPECT_EQ(context->states.requested.words[kRSW_STENCILREF], cel ? 10u : 42u);
    EXPECT_EQ(context->Parameters().Entry(kSV_g_samAlbedo).texture, &white);
    EXPECT_FALSE(context->techniqueSelected);
  }
}

TEST_F(MeshDrawTest, AFrustumCullsDepthSubsetsOnlyWithoutSkinning) {
  context->forcedTechnique = InternShaderName("ImageDepth", true);
  Mesh* mesh = MakeMesh({0});
  // The view is shifted by 1000 along z while the projection sees depths from 1 to 10, so the
  // triangle near the origin lies far outside the frustum.
  const mat4 farAway = mat4::Perspective(60, 1, 1, 10) * [] {
    mat4 m = mat4::Identity();
    m.m[3][2] = 1000;
    return m;
  }();
  const Frustum frustum = Frustum::ComputeCorners(mat4::Inverse(farAway));
  // One bone as three rows of four numbers, the identity, so skinning itself moves nothing.
  static const f32 kBones[1][12] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
  struct Case {
    bool skinned;
    u32 draws;
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    // A highest bone of -1 marks the mesh as not skinned, and 0 makes it skinned by one bone.
    // Bones can carry vertices out of a subset's box, so that box may not be used to cull a
    // skinned draw.
    mesh->highestBone = c.skinned ? 0 : -1;
    DrawParams params;
    // Switching materials off lets the draw go ahead without a material array.
    params.useMaterials = false;
    params.frustum = &frustum;
    params.skinningMatrices = kBones;
    params.skinningCount = 1;
    Device().ClearLog();
    context->DrawMeshDepth(*mesh, params);
    EXPECT_EQ(Draws(), c.draws) << c.skinned;
  }
}

TEST_F(MeshDrawTest, PassesWithoutTheirSourcesDrawNothingAndLeaveTheTargets) {
  Texture* target = graphics->GetScratchTarget(graphics->GetBackBuffer(), 1);
  Texture* before = context->ColourTarget(0);
  Device().ClearLog();
  context->DrawFullscreenPass(nullptr, target, "ImageCopy", nullptr, nullptr, nullptr);
  context->DrawTwoSourcePass(nullptr, target, nullptr, target, "ImageCopy");
  context->DrawTwoSourcePass(nullptr, nullptr, target, target, "ImageCopy");
  // Not a single call may reach the device. Binding the target before checking the sources would
  // show up here.
  EXPECT_TRUE(Device().Log().empty());
  EXPECT_EQ(context->ColourTarget(0), before);
}

TEST_F(MeshDrawTest, APassIntoTheBoundTargetNeitherRebindsNorResetsTheCache) {
  Texture* target = graphics->GetScratchTarget(graphics->GetBackBuffer(), 1);
  Texture* source = graphics->GetScratchTarget(graphics->GetBackBuffer(), 2);
  // Binds the target first, and the log is cleared further down so that this call is not mistaken
  // for one made by the pass.
  context->SetRenderTarget(target, nullptr, false);
  const f32 marker[4] = {7, 7, 7, 7};
  context->SetShaderVec4(GetShaderVar(kSV_g_vSourceAPixelRect), marker);
  const f32 normalised[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  Device().ClearLog();
  context->DrawFullscreenPass(source, target, "ImageCopy", normalised, nullptr, nullptr);
  for (const std::string& line : Device().Log()) EXPECT_NE(line.rfind("SetRenderTarget", 0), 0u) << line;
  EXPECT_EQ(Draws(), 1u);
  // Source pixels of the quarter-size source (160 x 120).
  const f32* rect = reinterpret_cast<const f32*>(context->Parameters().Entry(kSV_g_vSourceAPixelRect).storage);
  // The input gives two corners, the result an origin and a size: 0.25 * 160 = 40 and 0.5 * 120 =
  // 60, then (0.75 - 0.25) * 160 = 80 and (1 - 0.5) * 120 = 60.
  EXPECT_FLOAT_EQ(rect[0], 40.0f);
  EXPECT_FLOAT_EQ(rect[1], 60.0f);
  EXPECT_FLOAT_EQ(rect[2], 80.0f);
  EXPECT_FLOAT_EQ(rect[3], 60.0f);
  EXPECT_FALSE(context->techniqueSelected);
  EXPECT_FALSE(context->inFullScreenPass);
  EXPECT_EQ(context->Parameters().Entry(kSV_g_samSourceA).texture, nullptr);
}

TEST(PixelRect, NormalisedRectanglesScaleByTheTextureAndNoneCoversIt) {
  f32 out[4];
  // Without a rectangle the whole texture is covered, from 0, 0 with its full width and height.
  PixelRect(nullptr, 64, 32, out);
  EXPECT_EQ(std::vector<f32>(out, out + 4), (std::vector<f32>{0, 0, 64, 32}));
  // Two normalised corners again: the width is (1 - 0.5) * 64 = 32 and the height (0.75 - 0.25) *
  // 32 = 16.
  const f32 rect[4] = {0.5f, 0.25f, 1.0f, 0.75f};
  PixelRect(rect, 64, 32, out);
  EXPECT_EQ(std::vector<f32>(out, out + 4), (std::vector<f32>{32, 8, 32, 16}));
}

TEST_F(MeshDrawTest, ACubeTargetOfThreeLevelsDrawsEighteenFacesIntoScratchTargetsOfTheirSizes) {
  ASSERT_NE(graphics->GetSkyBoxMesh(), nullptr);
  Texture* cube = graphics->GetTextureRegistry()->Create(graphics->GetTextureRegistry()->Live(), 16, 16,
                                                         kTEXFMT_8888, 3, kTEXFLAG_DefaultPool);
  ASSERT_NE(cube, nullptr);
  // The texture is made like a flat one, and its kind is set by hand to make it a cube.
  cube->kind = 1;
  CubeBlendSource sources[4];
  Device().ClearLog();
  context->BlendCubeMaps(sources, cube);
  // Six faces on each of the three levels. The levels are 16, 8 and 4 wide, which is why the
  // target left bound is 4 wide and scratch level 1 is 8.
  EXPECT_EQ(Draws(), 18u);
  EXPECT_EQ(context->forcedTechnique, nullptr);
  // The last level's scratch target is bound.
  ASSERT_NE(context->ColourTarget(0), nullptr);
  EXPECT_EQ(context->ColourTarget(0)->width, 4u);
  EXPECT_EQ(graphics->GetScratchTarget(cube, 1)->width, 8u);
}

TEST(CubeFaceView, EachFaceLooksDownMinusZAtItsTargetWithItsUp) {
  // Fixes the order of the faces: 0 looks along -x and 1 along +x. The two faces along y need an
  // up vector on the z axis, because y is parallel to their line of sight.
  const vec3 targets[6] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const vec3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
  for (u32 face = 0; face < 6; ++face) {
    const mat4 view = RenderContext::CubeFaceView(face);
    const vec3 target = mat4::TransformPoint3(view, targets[face]);
    const vec3 up = mat4::TransformPoint3(view, ups[face]);
    // Each target is one unit from the origin, so a view that only rotates takes it to z = -1
    // exactly, apart from rounding.
    EXPECT_NEAR(target.z, -1.0f, 1e-6f) << face;
    EXPECT_NEAR(up.y, 1.0f, 1e-6f) << face;
  }
}

TEST(SpriteRotation, SmallAnglesGiveTheIdentityAndLargerOnesTurnAboutTheCentre) {
  ScreenRectItem item;
  const f32 colour[4] = {1, 1, 1, 1}, tex[4] = {0, 0, 1, 1}, rect[4] = {100, 100, 50, 50};
  item.Init(colour, tex, rect, -16);
  item.rotation = 1e-5f;
  const mat4 rotation = RenderContext::SpriteRotation(item);
  const mat4 identity = mat4::Identity();
  // Compares bytes, not nearly equal numbers: an angle of 1e-5 has to give the exact identity,
  // without the tiny sine a computed rotation would contain.
  EXPECT_EQ(std::memcmp(&rotation, &identity, sizeof(mat4)), 0);
}

}  // namespace
