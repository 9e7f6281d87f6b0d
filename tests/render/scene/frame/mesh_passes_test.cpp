// A mesh snapshot's own passes and its foliage wind constants, read from a
// render context on the recording null device: which passes a snapshot
// draws with which pass mask, technique override and depth switch, what
// each pass hands the mesh draw, and the wind values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/scene/frame/render_snapshot.h"
#include "tests/render/device/shaders/effect_fixture.h"

namespace {

// What the context held when a pass reached the mesh draw.
struct PassStep {
  // True for a step logged by FillPrePass, false for one logged by MainPassValues.
  bool prePass;
  u32 passMask;
  // Null when the pass draws with each material's own technique. Tests compare the pointer itself,
  // so it must be the interned name and not an equal copy.
  const ShaderId* override;
  // The g_bDepth shader value read back at the moment of the step, so it shows what the pass had
  // set before the mesh draw and not what was left afterwards.
  bool depth;
  bool writesColour;
};

// Gives each test a render context over a small effect library: one technique, RenderMesh, plus
// the depth switch and the six wind parameters that the tests read back by name.
class MeshPassesTest : public RenderContextTest {
protected:
  void SetUp() override {
    // EffectTest's set-up is called directly, so this fixture builds the context itself, once the
    // library holds the effect file.
    EffectTest::SetUp();
    ShaderNames::AddPredefined();
    EffectFileWriter writer;
    writer.AddParameter("g_bDepth", kSVT_Bool, 1);
    for (const char* name : {"g_vFoliageMotionStrength", "g_vWind", "g_vBranchBendRange", "g_vLeafBendRange",
                             "g_vBranchParams", "g_vLeafParams"})
      writer.AddParameter(name, kSVT_Float, 1);
    EffectFileWriter::Technique technique;
    technique.name = "RenderMesh";
    writer.AddTechnique(technique);
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
    context = std::make_unique<RenderContext>(device, &Library(), 0x10, nullptr);
  }
  void TearDown() override {
    // The context was built on the base fixture's device and library, so it has to go before
    // EffectTest takes those down.
    context.reset();
    EffectTest::TearDown();
  }
  Mesh mesh;
};

// Wraps a snapshot class and overrides the two hooks that the pre-pass and the main pass go
// through. Each hook logs the context's state first and then forwards to Base, so the draw itself
// runs as usual. Both hooks use context and depthValue without a check, so a test must set the two
// before it draws.
template <class Base>
class Recording : public Base {
public:
  RenderContext* context = nullptr;
  std::vector<PassStep> steps;
  std::function<bool()> depthValue;

protected:
  bool FillPrePass(DrawParams& params, const Mesh& drawn) override {
    // A pre-pass writes colour exactly when its parameters are not depth-only, hence the negation.
    steps.push_back({true, context->passMask, context->overrideTechnique, depthValue(), !params.depthOnly});
    return Base::FillPrePass(params, drawn);
  }
  const MaterialModifiers* MainPassValues(const RenderContext& c) override {
    // This hook is not given the draw parameters, so the colour flag is a constant here and is not
    // measured.
    steps.push_back({false, context->passMask, context->overrideTechnique, depthValue(), true});
    return Base::MainPassValues(c);
  }
};

using RecordingStatic = Recording<StaticMeshSnapshot>;
using RecordingDynamic = Recording<DynamicMeshSnapshot>;

TEST_F(MeshPassesTest, CutOutFadingAndBlendedSnapshotsDrawTheirOwnPasses) {
  // Interning gives one pointer per name, which lets the steps below be compared by address with
  // the override the pass installed.
  const ShaderId* standard = InternShaderName("RenderMesh", true);
  // Steps are listed in draw order. 0x20F without 0x1 and 0x4 leaves 0x20A for the cut-out or
  // fading pair of pre-pass and main pass. With the blended flag added, a third step gets the
  // remaining 0x20F & 0x5 = 0x5. Blended alone has no earlier pass to share with and keeps the
  // full 0x20F.
  struct Case {
    const char* what;
    u32 flags;
    std::vector<PassStep> steps;
  } cases[] = {
      // The frame asks for its opaque (0x2), light (0x4), alpha (0x8),
      // blended (0x1) and one more (0x200) material bits: the cut-out pass
      // takes all but the blended and light ones, the blended pass the rest.
      {"cut-out", kSNAP_CutOut, {{true, 0x20A, standard, true, false}, {false, 0x20A, nullptr, false, true}}},
      {"fading", kSNAP_AlphaBelowOne, {{true, 0x20A, standard, true, false}, {false, 0x20A, nullptr, false, true}}},
      {"blended", kSNAP_Blended, {{false, 0x20F, nullptr, false, true}}},
      {"all three", kSNAP_CutOut | kSNAP_Blended,
       {{true, 0x20A, standard, true, false}, {false, 0x20A, nullptr, false, true}, {false, 0x5, nullptr, false, true}}},
      {"opaque", kSNAP_Constructed, {}},
  };
  for (const Case& c : cases) {
    RecordingStatic snapshot;
    snapshot.context = context.get();
    snapshot.depthValue = [&] { return Bool(kSV_g_bDepth); };
    // Assigned and not or-ed in, so the bits a new snapshot starts with are dropped and the case's
    // flags alone decide the passes.
    snapshot.flags = c.flags;
    context->passMask = 0x20F;
    // Set beforehand so that the check after the draw proves it was cleared, which is expected
    // even of the opaque row that records no step.
    context->techniqueSelected = true;
    DrawParams params;
    snapshot.DrawMeshPasses(params, *context, mesh);
    // Fatal on a mismatch, because the loop below indexes the recorded steps by the expected
    // count.
    ASSERT_EQ(snapshot.steps.size(), c.steps.size()) << c.what;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(snapshot.steps[i].prePass, c.steps[i].prePass) << c.what << " step " << i;
      EXPECT_EQ(snapshot.steps[i].passMask, c.steps[i].passMask) << c.what << " step " << i;
      EXPECT_EQ(snapshot.steps[i].override, c.steps[i].override) << c.what << " step " << i;
      EXPECT_EQ(snapshot.steps[i].depth, c.steps[i].depth) << c.what << " step " << i;
      EXPECT_EQ(snapshot.steps[i].writesColour, c.steps[i].writesColour) << c.what << " step " << i;
    }
    EXPECT_EQ(context->passMask, 0x20Fu) << c.what << ": the mask comes back";
    EXPECT_FALSE(context->techniqueSelected) << c.what << ": the cached state is cleared";
    EXPECT_FALSE(Bool(kSV_g_bDepth)) << c.what;
  }
}

TEST_F(MeshPassesTest, ThePrePassOfDrawnObjectsOnlySkipsThoseNotDrawnInColour) {
  // The flags matter only when drawnOnly is set: the first row is fading and lacks the constructed
  // bit, yet it draws. With the switch on, a snapshot needs the constructed bit and must not be
  // fading.
  struct Case {
    const char* what;
    u32 flags;
    bool drawnOnly;
    u32 drawn;
  } cases[] = {
      {"every object", kSNAP_AlphaBelowOne, false, 1},
      {"drawn in colour", kSNAP_Constructed, true, 1},
      {"fading", kSNAP_Constructed | kSNAP_AlphaBelowOne, true, 0},
      {"not constructed", kSNAP_Blended, true, 0},
  };
  for (const Case& c : cases) {
    StaticMeshSnapshot snapshot;
    snapshot.flags = c.flags;
    DrawParams params;
    params.drawnObjectsOnly = c.drawnOnly;
    // The return value is the number of meshes drawn, so 0 means the snapshot was skipped.
    EXPECT_EQ(snapshot.DrawMeshPrePass(params, *context, mesh), c.drawn) << c.what;
  }
}

TEST_F(MeshPassesTest, TheMainPassChoosesTheLightGroupAndTheFadeValues) {
  StaticMeshSnapshot snapshot;
  snapshot.passValue = 5;
  // The light group is passed on only if this mask shares a bit with the context's: 0x4 & 0x6 is
  // 0x4 and gives passValue 5, while 0x4 & 0x8 is 0 and gives -1.
  snapshot.passMask = 0x4;
  snapshot.ownerByte = 3;
  snapshot.flags = kSNAP_Constructed | kSNAP_AlphaBelowOne;
  snapshot.alpha = 0.5f;
  struct Case {
    const char* what;
    u32 passMask;
    s32 group;
  } cases[] = {{"shared bit", 0x6, 5}, {"no shared bit", 0x8, -1}};
  for (const Case& c : cases) {
    context->passMask = c.passMask;
    DrawParams params;
    EXPECT_EQ(snapshot.DrawMeshMainPass(params, *context, mesh), 1u);
    EXPECT_EQ(params.lightGroup, c.group) << c.what;
    EXPECT_EQ(params.selection[0], 3u) << c.what;
    ASSERT_NE(params.modifiers, nullptr) << c.what;
    EXPECT_EQ(params.modifiers->transparency, 0.5f) << c.what;
    EXPECT_EQ(params.modifiers->unused, 0xFFFFFFFFu) << c.what << ": all ones below 1";
  }
  // A technique override draws every material alike: no fade block.
  context->overrideTechnique = InternShaderName("RenderMesh", true);
  DrawParams overridden;
  snapshot.DrawMeshMainPass(overridden, *context, mesh);
  EXPECT_EQ(overridden.modifiers, nullptr);
  // Cleared again so the dynamic snapshot below is drawn without an override and can hand over its
  // values.
  context->overrideTechnique = nullptr;

  DynamicMeshSnapshot dynamic;
  dynamic.ownerSwitch = 2;
  DrawParams params;
  dynamic.DrawMeshMainPass(params, *context, mesh);
  // Compares addresses: the parameters borrow the snapshot's own block, so they are good only
  // while the snapshot lives.
  EXPECT_EQ(params.modifiers, &dynamic.drawValues) << "dynamic snapshots pass their draw values";
  EXPECT_EQ(params.selection[1], 2u);
}

TEST_F(MeshPassesTest, FoliageWindConstantsFollowTheSizeAndScale) {
  FoliageInstance::SimParams block;
  block.BranchBendRange = vec2(-1.0f, 1.0f);
  block.LeafBendRange = vec2(-0.2f, 0.4f);
  block.BranchFlutter = 0.5f;
  block.LeafFlutter = 3.0f;
  block.BranchFreq = 0.7f;
  block.LeafFreq = 1.3f;
  block.BranchWavelength = 0.1f;
  block.LeafWavelength = 2.0f;
  block.BranchWindResponseMag = 0.3f;
  struct Case {
    const char* what;
    f32 size, branch, leaf;
  } cases[] = {
      {"too small", 0.04f, 0.0f, 0.0f},
      {"branches full", 0.1f, 1.0f, 0.0f},
      {"leaves halfway", 0.1425f, 1.0f, 0.5f},
      {"both full", 0.2f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // The scale 2 and the wind are the same for every row, so the checks after the loop hold for
    // whichever call came last.
    SetFoliageWindConstants(block, c.size, 2.0f, vec3(1.0f, 0.0f, 0.5f), *context);
    ExpectFloats(kSV_g_vFoliageMotionStrength, {c.branch, c.leaf, c.leaf}, c.what);
  }
  // Wind times scale: (1, 0, 0.5) x 2.
  ExpectFloats(kSV_g_vWind, {2.0f, 0.0f, 1.0f}, "wind");
  // The constant holds the lower bound and the width of the range, not its two ends, both times
  // the scale: -1 x 2 = -2 and (1 - -1) x 2 = 4. For the leaves that is -0.2 x 2 = -0.4 and (0.4 +
  // 0.2) x 2 = 1.2.
  ExpectFloats(kSV_g_vBranchBendRange, {-2.0f, 4.0f}, "branch bend");
  ExpectFloats(kSV_g_vLeafBendRange, {-0.4f, 1.2f}, "leaf bend");
  // In order: frequency, flutter, wavelength and the wind response 0.3 x 2 = 0.6. Flutter 0.5
  // arrives as 1, whereas the leaves' 3 passes unchanged below.
  ExpectFloats(kSV_g_vBranchParams, {0.7f, 1.0f, 0.1f, 0.6f}, "branch flutter held to 1");
  ExpectFloats(kSV_g_vLeafParams, {1.3f, 3.0f, 2.0f, 0.0f}, "leaves");
}

TEST_F(MeshPassesTest, ASnapshotWithFoliageSetsItsWindOnEveryPass) {
  FoliageInstance::SimParams block;
  StaticMeshSnapshot snapshot;
  // The snapshot keeps only a pointer, so the block is declared first and outlives it.
  snapshot.foliage = &block;
  snapshot.wind = vec3(0.5f, 0.0f, 0.0f);
  snapshot.scale = 4.0f;
  snapshot.projectedSize = 0.05f;
  snapshot.flags = kSNAP_Constructed;
  DrawParams params;
  // Multiplies the projected size before the strengths are chosen: 0.05 x 2 = 0.1, the size at
  // which branches move fully and leaves not yet.
  params.sizeScale = 2.0f;
  snapshot.DrawMeshMainPass(params, *context, mesh);
  ExpectFloats(kSV_g_vWind, {2.0f, 0.0f, 0.0f}, "wind times the uniform scale");
  ExpectFloats(kSV_g_vFoliageMotionStrength, {1.0f, 0.0f, 0.0f}, "size 0.05 x 2");
}

}  // namespace
