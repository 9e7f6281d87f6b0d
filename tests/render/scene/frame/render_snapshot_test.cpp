/*
 * Prepares static and dynamic mesh snapshots in a scene frame and checks what preparation leaves
 * in them and which draw lists they join. A test makes a level of the shared instance current,
 * takes a snapshot from the frame, puts it in the frame's mesh list and then runs the prepare
 * step, which picks the mesh, applies alpha and fade-in and routes by flags. Preparation also
 * writes back to the instance, whose drawn mark and fade state carry over to the next frame.
 * Skinning goes through a replaceable global request, answered here by a recording function.
 */
#include "render/scene/frame/render_snapshot.h"

#include <gtest/gtest.h>

#include <memory>

#include "anim/skeleton.h"
#include "render/scene/scene_frame.h"
#include "tests/render/scene/scene_resources.h"

namespace {

// Records what the snapshot asks for and answers with a skeleton of five
// joints.
u32 g_skinningJoints = 0;
// The serial and the wrap count, in that order, from the latest request.
u32 g_skinningKeys[2] = {};
f32 g_matrices[5][12] = {};
const SkinningResult* AskForSkinning(Skeleton*, u32 serial, u32 wrapCount, u32 joints, FrameMemory*,
                                     TaskDispatcher*) {
  // Static because the caller keeps using the result after the return. Its matrices point into the
  // global array, which lasts as long.
  static SkinningResult result;
  result.matrices = &g_matrices[0][0];
  // Fewer than the seven the test asks for, so the test can tell the returned count from the
  // requested one.
  result.jointCount = 5;
  g_skinningJoints = joints;
  g_skinningKeys[0] = serial;
  g_skinningKeys[1] = wrapCount;
  return &result;
}

// An instance of a loaded two-level set (one material each, meshes
// loaded) and a frame to prepare its snapshots in.
class RenderSnapshotTest : public SceneResourceTest {
protected:
  // Builds the set bottom up: materials, then a loaded mesh for each level, then the level count,
  // and only then is the set given to the instance.
  void SetUp() override {
    SceneResourceTest::SetUp();
    ref = AddSet({{AddMaterial()}, {AddMaterial()}}, &set);
    for (u32 i = 0; i < 2; ++i) {
      meshes[i] = new Mesh();
      set->lods[i].Mesh = AddObject<Mesh>(meshes[i]);
    }
    set->lodCount = 2;
    instance.SetMeshSet(ref);
  }
  void TearDown() override {
    // The frame goes first, as its snapshots point at the instance and at meshes held by the base
    // fixture's resources.
    frame.reset();
    SetSkinningPaletteRequest(nullptr);  // a failed test may leave its request installed
    SceneResourceTest::TearDown();
  }
  // Takes a level through the three stages it needs to be drawn: requested, applied, and its
  // texture set marked ready. The order matters, since the current texture set belongs to the
  // level that was just applied.
  void MakeCurrent(s32 lod) {
    instance.SetLOD(lod);
    instance.ApplyLOD(lod);
    instance.GetCurrentTextureSet()->ready = true;
  }
  // The snapshot comes from the frame's memory and is good until the frame is reset. Pushing it
  // onto staticMeshes is what lets PrepareStaticSnapshots find it.
  StaticMeshSnapshot* StaticSnapshot(f32 alpha) {
    StaticMeshSnapshot* snapshot = frame->NewStaticMeshSnapshot();
    snapshot->instance = &instance;
    snapshot->alpha = alpha;
    snapshot->visible = true;
    frame->staticMeshes.PushBack(snapshot);
    return snapshot;
  }

  std::unique_ptr<SceneFrame> frame{new SceneFrame()};
  MeshSet* set = nullptr;
  Mesh* meshes[2] = {};
  RsRef<MeshSet> ref;
  MeshInstance instance;
};

}  // namespace

TEST(RenderSnapshotFlags, MeshFlagsMapOntoSnapshotBits) {
  // Each pair is a mesh flag and its snapshot bit. The shift is not uniform: 0x008 moves by one
  // place, 0x010 by five and 0x200 by six. 0x400 has no counterpart and is dropped.
  const u32 pairs[][2] = {{0x001, 0x2},    {0x002, 0x4},    {0x004, 0x8},    {0x008, 0x10},
                          {0x010, 0x200},  {0x020, 0x400},  {0x040, 0x800},  {0x080, 0x1000},
                          {0x100, 0x2000}, {0x200, 0x8000}, {0x400, 0x0}};
  for (const auto& pair : pairs) EXPECT_EQ(MapMeshFlags(pair[0]), pair[1]) << std::hex << pair[0];
  // All flags at once give the union of the second column: 0x1E + 0xE00 + 0x3000 + 0x8000 =
  // 0xBE1E.
  EXPECT_EQ(MapMeshFlags(0x7FF), 0xBE1Eu);
}

TEST(RenderSnapshotFlags, FadeInRunsAQuarterSecondOnlyWithBothFlags) {
  MeshInstance instance;
  instance.fadeStart = 10.0f;
  // Starts true so that the first check shows the function writes false. Without the pending flag
  // the factor is a full 1, yet the fade does not count as done.
  bool done = true;
  EXPECT_EQ(FadeInFactor(instance, 10.1f, &done), 1.0f) << "only enabled";
  EXPECT_FALSE(done);
  instance.flags |= MeshInstance::kFlagFadePending;
  EXPECT_EQ(FadeInFactor(instance, 9.0f, &done), 0.0f);
  // (10.125 - 10) / 0.25 = 0.5. Times before the start are held to 0, as the line above shows.
  EXPECT_FLOAT_EQ(FadeInFactor(instance, 10.125f, &done), 0.5f);
  EXPECT_FALSE(done);
  EXPECT_EQ(FadeInFactor(instance, 10.25f, &done), 1.0f);
  EXPECT_TRUE(done);
}

TEST(RenderSnapshotFlags, FoliageAtTheOriginBendsAlongTheWindAtTimeZero) {
  const FoliageInstance::SimParams params;
  const vec3 wind = FoliageWindOffset(params, 0.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(wind.x, 1.0f);
  EXPECT_EQ(wind.y, 0.0f);
  EXPECT_EQ(wind.z, 0.0f);
}

TEST_F(RenderSnapshotTest, AlphaBelowOneThousandthHidesAndAboveItMarksBlending) {
  MakeCurrent(0);
  instance.flags |= 0x010;  // the colour-list bit
  // The limit is 0.001: 0.0005 falls below it and is hidden, while 0.002 is kept but marked as
  // blending.
  StaticMeshSnapshot* faint = StaticSnapshot(0.0005f);
  StaticMeshSnapshot* thin = StaticSnapshot(0.002f);
  StaticMeshSnapshot* solid = StaticSnapshot(1.0f);
  frame->PrepareStaticSnapshots();
  EXPECT_FALSE(faint->visible);
  EXPECT_TRUE(thin->visible);
  EXPECT_EQ(thin->flags & (kSNAP_AlphaBelowOne | kSNAP_Static), kSNAP_AlphaBelowOne | kSNAP_Static);
  EXPECT_EQ(solid->flags & kSNAP_AlphaBelowOne, 0u);
  EXPECT_EQ(solid->mesh, set->lods[0].Mesh);
  EXPECT_TRUE(instance.drawn);
  // Colour list for both visible ones; the depth list only for the opaque.
  ASSERT_EQ(frame->drawLists[kDRAW_Colour].Count(), 2u);
  ASSERT_EQ(frame->drawLists[kDRAW_Depth].Count(), 1u);
  // The thin snapshot is left out here because it carries the alpha-below-one bit.
  EXPECT_EQ(frame->drawLists[kDRAW_Depth][0], solid);
}

TEST_F(RenderSnapshotTest, SnapshotsRouteToGlowAndDepthColourLists) {
  MakeCurrent(0);
  // The colour-list bit 0x010 is absent, so the colour list stays empty. One snapshot can join
  // several lists, here two.
  instance.flags |= 0x020 | 0x080;  // glow and depth-as-colour bits
  StaticSnapshot(1.0f);
  frame->PrepareStaticSnapshots();
  EXPECT_EQ(frame->drawLists[kDRAW_Colour].Count(), 0u);
  EXPECT_EQ(frame->drawLists[kDRAW_Glow].Count(), 1u);
  EXPECT_EQ(frame->drawLists[kDRAW_DepthColour].Count(), 1u);
}

TEST_F(RenderSnapshotTest, ANewInstanceWithoutAResidentLevelDrawsNothingAndFadesInLater) {
  frame->worldTime = 3.0f;
  instance.SetLOD(0);  // requested, not current
  StaticMeshSnapshot* snapshot = StaticSnapshot(1.0f);
  frame->PrepareStaticSnapshots();
  EXPECT_FALSE(snapshot->mesh.IsValid());
  EXPECT_EQ(frame->drawLists[kDRAW_Colour].Count(), 0u);
  // The frame's time is stored as the start of the fade, and the pending flag makes it count once
  // a level is resident.
  EXPECT_EQ(instance.fadeStart, 3.0f);
  EXPECT_NE(instance.flags & MeshInstance::kFlagFadePending, 0u);
  // Resident a tenth of a second later: 0.4 of the way in.
  frame->Reset();
  // The frame was reset but the instance was not, so its fade start of 3.0 and the pending flag
  // are still there.
  MakeCurrent(0);
  frame->worldTime = 3.1f;
  StaticMeshSnapshot* later = StaticSnapshot(1.0f);
  frame->PrepareStaticSnapshots();
  // (3.1 - 3.0) / 0.25 = 0.4 times the snapshot's own alpha of 1. The tolerance covers the
  // rounding of 3.1 in f32.
  EXPECT_NEAR(later->alpha, 0.4f, 1e-5f);
  EXPECT_NE(later->flags & kSNAP_AlphaBelowOne, 0u);
}

TEST_F(RenderSnapshotTest, AnInstanceDrawnBeforeFallsBackToItsNearestResidentLevel) {
  MakeCurrent(1);
  // Marks the instance as already on screen, so it keeps a resident level instead of vanishing and
  // fading in like a new one.
  instance.drawn = true;
  // Level 0 wanted, its mesh not loaded: the current level 1 is kept.
  set->lods[0].Mesh = AddEmptyRow<Mesh>();
  // Only requests level 0. Without ApplyLOD, level 1 stays the current one.
  instance.SetLOD(0);
  StaticMeshSnapshot* snapshot = StaticSnapshot(1.0f);
  frame->PrepareStaticSnapshots();
  EXPECT_EQ(snapshot->mesh, set->lods[1].Mesh);
  EXPECT_EQ(instance.GetRequestedLOD(), 0) << "still asks for the wanted level";
}

TEST_F(RenderSnapshotTest, SkinningAsksForOneMoreMatrixThanTheHighestJoint) {
  // The request is global, so it stays installed until TearDown sets it back to null.
  SetSkinningPaletteRequest(&AskForSkinning);
  // Joints count from 0, so a highest index of 6 needs 7 matrices.
  meshes[0]->highestBone = 6;
  MakeCurrent(0);
  DynamicMeshSnapshot* snapshot = frame->NewDynamicMeshSnapshot();
  snapshot->owner.instance = &instance;
  alignas(16) static u8 skeleton[16];  // never looked into by the stand-in request
  snapshot->owner.skeleton = reinterpret_cast<Skeleton*>(skeleton);
  snapshot->chosenLOD = 0;
  frame->serial = 41;
  frame->wrapCount = 2;
  frame->dynamicMeshes.PushBack(snapshot);
  frame->PrepareMeshSnapshots(nullptr);
  EXPECT_EQ(g_skinningJoints, 7u);
  EXPECT_EQ(g_skinningKeys[0], 41u) << "keyed by the frame's build counter";
  EXPECT_EQ(g_skinningKeys[1], 2u);
  // The same address: the snapshot borrows the matrices and makes no copy.
  EXPECT_EQ(snapshot->skinning, g_matrices);
  EXPECT_EQ(snapshot->skinningCount, 5u) << "drawn with the joints the skeleton wrote";
}

TEST_F(RenderSnapshotTest, ADynamicSnapshotCarriesItsOwnersDrawValuesWithItsAlpha) {
  MakeCurrent(0);
  instance.flags |= 0x010;  // the colour-list bit
  DynamicMeshSnapshot* snapshot = frame->NewDynamicMeshSnapshot();
  snapshot->owner.instance = &instance;
  snapshot->owner.drawValues.diffuse[1] = 0.5f;
  snapshot->owner.drawValues.customVector2[3] = 2.0f;
  snapshot->chosenLOD = 0;
  snapshot->alpha = 0.25f;
  snapshot->visible = true;
  frame->dynamicMeshes.PushBack(snapshot);
  frame->PrepareMeshSnapshots(nullptr);
  ASSERT_TRUE(snapshot->visible);
  // The snapshot has its own copy of the block. Its alpha replaces the transparency there, while
  // the other values come over from the owner unchanged.
  EXPECT_EQ(snapshot->drawValues.transparency, 0.25f);
  EXPECT_EQ(snapshot->drawValues.unused, 0xFFFFFFFFu);
  EXPECT_EQ(snapshot->drawValues.diffuse[1], 0.5f);
  EXPECT_EQ(snapshot->drawValues.customVector2[3], 2.0f);
  EXPECT_EQ(snapshot->owner.drawValues.transparency, 1.0f) << "the owner's copy stays as lent";
}
