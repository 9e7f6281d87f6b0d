// The scene frame's memory, makers, decals, light reservations and
// particle-data copies.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/environment/particle_system_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "render/scene/frame/frame_memory.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_frame.h"

namespace {

// At file scope because the instance table is given its address, so it must outlive the table in
// the test that registers it.
ParticleSystemData g_particleSource;

// A culling view that sees the box (-10, 10) on every axis (device depth
// 0 to 1 stretched over z 10 to -10, looking down -z as a camera does).
void SeeAroundTheOrigin(SceneFrame& frame) {
  mat4 corners = mat4::Identity();
  corners.m[0][0] = 10.0f;
  corners.m[1][1] = 10.0f;
  // Depth d maps to z = 10 - 20d: 0 gives 10 and 1 gives -10. The offset of 10 sits in the
  // matrix's last row.
  corners.m[2][2] = -20.0f;
  corners.m[3][2] = 10.0f;
  frame.cullingView.worldFrustum = Frustum::ComputeCorners(corners);
}

// The defaults give an alpha of 0.5: fade-in 1 x 0.5 = 0.5 is smaller than fade-out (2 - 0.5) x
// 0.5 = 0.75. The position goes in the last row of the placement.
SceneDecal DecalAt(const vec3& position) {
  SceneDecal decal;
  decal.placement.m[3][0] = position.x;
  decal.placement.m[3][1] = position.y;
  decal.placement.m[3][2] = position.z;
  decal.lifetime = 2.0f;
  decal.fadeIn = 1.0f;
  decal.fadeOut = 0.5f;
  decal.age = 0.5f;
  return decal;
}

}  // namespace

TEST(SceneFrameMemory, AFourthFrameHasNoMemoryAndEveryMakerGivesNull) {
  std::vector<std::unique_ptr<SceneFrame>> frames;
  // Each frame holds one region of a fixed pool for as long as it lives, so keeping these alive
  // uses the pool up.
  for (u32 i = 0; i < kFrameMemoryPoolSize; ++i) {
    frames.emplace_back(new SceneFrame());
    ASSERT_NE(frames.back()->GetMemory(), nullptr);
  }
  SceneFrame fourth;
  EXPECT_EQ(fourth.GetMemory(), nullptr);
  // Without memory the makers answer null instead of failing, so callers have to check what they
  // get.
  EXPECT_EQ(fourth.NewStaticMeshSnapshot(), nullptr);
  EXPECT_EQ(fourth.NewDynamicMeshSnapshot(), nullptr);
  EXPECT_EQ(fourth.NewDecalSnapshot(DecalAt({0, 0, 0})), nullptr);
  EXPECT_EQ(fourth.AllocateFrameMemory(16), nullptr);
  EXPECT_EQ(fourth.AddShadowCaster(Sphere(), 1.0f, true), nullptr);
  // A returned region goes to the next frame.
  frames.pop_back();
  // The pop above destroyed a frame and so freed its region, which a newly built frame can take.
  SceneFrame next;
  EXPECT_NE(next.GetMemory(), nullptr);
}

TEST(SceneFrameMemory, ListsStartWithTheirReservations) {
  SceneFrame frame;
  // Checked as lower bounds, since an array may hold more than was reserved.
  EXPECT_GE(frame.decalSnapshots.Capacity(), 256u);
  EXPECT_GE(frame.particleSnapshots.Capacity(), 256u);
  EXPECT_GE(frame.dynamicMeshes.Capacity(), 512u);
  EXPECT_GE(frame.staticMeshes.Capacity(), 1024u);
  EXPECT_GE(frame.drawLists[kDRAW_Colour].Capacity(), 1024u);
  EXPECT_GE(frame.drawLists[kDRAW_Depth].Capacity(), 1024u);
  EXPECT_GE(frame.drawLists[kDRAW_ParticleDraw].Capacity(), 512u);
  EXPECT_GE(frame.drawLists[kDRAW_SoftShadows].Capacity(), 32u);
}

TEST(SceneFrameMemory, SnapshotsAreMadeWithTheirDefaultsAndResetTwiceIsHarmless) {
  SceneFrame frame;
  StaticMeshSnapshot* snapshot = frame.NewStaticMeshSnapshot();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->flags, 0x81u);
  // The largest possible key, so a snapshot that was never given one sorts last in ascending
  // order.
  EXPECT_EQ(snapshot->sortKey, INT64_MAX);
  EXPECT_EQ(snapshot->sortDistance, 1e9f);
  EXPECT_EQ(snapshot->scale, 100000.0f);
  EXPECT_EQ(snapshot->passValue, -1);
  EXPECT_FALSE(snapshot->mesh.IsValid());
  frame.staticMeshes.PushBack(snapshot);
  frame.drawLists[kDRAW_Colour].PushBack(snapshot);
  // Shows that memory was in use before the reset, without which the zero afterwards would prove
  // nothing.
  EXPECT_GT(frame.GetMemory()->Used(), 0u);
  frame.Reset();
  EXPECT_EQ(frame.GetMemory()->Used(), 0u);
  EXPECT_EQ(frame.staticMeshes.Count(), 0u);
  EXPECT_EQ(frame.drawLists[kDRAW_Colour].Count(), 0u);
  // Reset empties a list but keeps its storage, so the next frame need not grow it again.
  EXPECT_GE(frame.drawLists[kDRAW_Colour].Capacity(), 1024u);
  frame.Reset();
  EXPECT_EQ(frame.GetMemory()->Used(), 0u);
}

TEST(SceneFrameMemory, DecalAlphaFollowsItsFadeTerms) {
  struct Case {
    f32 lifetime, fadeIn, fadeOut, age, intensity, alpha;
  };
  // A negative rate leaves its term out, while a fade-out rate of 0 still counts and gives 0 at
  // the end of the lifetime. In the last row fade-in is 1 x 0.5 = 0.5 and fade-out (4 - 1) x 2 =
  // 6, so it is the intensity of 3 that lifts the result past 1 before it is held.
  const Case cases[] = {
      {2, 1, 0.5f, 0.5f, 1, 0.5f},   // fade-in 0.5, fade-out 0.75
      {2, -1, -1, 0.5f, 0.7f, 0.7f},  // both rates negative: the intensity
      {2, -1, -1, 0.5f, 0, 0},       // a non-positive intensity
      {2, -1, -1, 0.5f, -3, 0},
      {2, 1, 0, 2, 1, 0},            // age at the lifetime, non-negative fade-out
      {4, 0.5f, 2, 1, 3, 1},         // held to 1
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(DecalAlpha(c.lifetime, c.fadeIn, c.fadeOut, c.age, c.intensity), c.alpha)
        << c.lifetime << " " << c.fadeIn << " " << c.fadeOut << " " << c.age << " " << c.intensity;
}

TEST(SceneFrameMemory, DecalsOutsideTheViewAreLeftOutAndThoseOnItsBoundaryKept) {
  SceneFrame frame;
  SeeAroundTheOrigin(frame);
  // AddDecal makes a snapshot and lists it in one step, or returns null and lists nothing if the
  // decal is out of view.
  DecalSnapshot* inside = frame.AddDecal(DecalAt({0, 0, 0}));
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->flags, 0x20002u);
  EXPECT_FLOAT_EQ(inside->alpha, 0.5f);
  EXPECT_EQ(inside->sortKey, 0);
  // The unit quad from x = 10 to 11 touches the plane x = 10.
  EXPECT_NE(frame.AddDecal(DecalAt({10, 0, 0})), nullptr);
  // From x = 10.5 on, the whole quad lies past the plane at 10, so no edge touches the view.
  EXPECT_EQ(frame.AddDecal(DecalAt({10.5f, 0, 0})), nullptr);
  EXPECT_EQ(frame.AddDecal(DecalAt({0, 50, 0})), nullptr);
  // Four were added, and the two out of view take no place in the list.
  EXPECT_EQ(frame.decalSnapshots.Count(), 2u);
  // Prepared decals join the colour list.
  frame.PrepareMeshSnapshots(nullptr);
  EXPECT_EQ(frame.drawLists[kDRAW_Colour].Count(), 2u);
}

TEST(SceneFrameMemory, ReserveLightsSetsExactCapacitiesAndNeverShrinks) {
  SceneFrame frame;
  frame.ReserveLights(5, 3);
  // Exactly 5: the reservation is not rounded up as ordinary growth might be.
  EXPECT_EQ(frame.pointLights.Capacity(), 5u);
  EXPECT_EQ(frame.projectedLights.Capacity(), 3u);
  EXPECT_TRUE(frame.pointLights.KeepsCapacity());
  // The two lists are handled separately: asking for 2 leaves the first at 5, while 7 grows the
  // second from 3.
  frame.ReserveLights(2, 7);
  EXPECT_EQ(frame.pointLights.Capacity(), 5u);
  EXPECT_EQ(frame.projectedLights.Capacity(), 7u);
  frame.Reset();
  // The mark that holds the capacity lasts for one frame, and Reset takes it away.
  EXPECT_FALSE(frame.pointLights.KeepsCapacity());
}

TEST(SceneFrameMemory, AParticleReferenceIsCopiedOncePerFrame) {
  // The type is registered first, since the descriptor used to add the row below belongs to it.
  RegisterParticleSystemType();
  Rs_InstanceMgr table;
  g_particleSource.Duration = 77.0f;
  g_particleSource.Albedo = RsRef<Texture>::FromRow(4);
  const RsRef<ParticleSystemData> reference = RsRef<ParticleSystemData>::FromRow(
      table.AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &g_particleSource));
  SceneFrame frame;
  ParticleSystemData* first = frame.GetParticleData(reference);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, &g_particleSource);
  // A bitwise copy: the texture handle comes along without a reference.
  EXPECT_EQ(first->Duration, 77.0f);
  EXPECT_EQ(first->Albedo, RsRef<Texture>::FromRow(4));
  // Changed after the copy was made. The same reference then gives the same pointer with 77 still
  // in it, so later edits to the source do not reach this frame.
  g_particleSource.Duration = 78.0f;
  EXPECT_EQ(frame.GetParticleData(reference), first);
  EXPECT_EQ(first->Duration, 77.0f);
  // A default reference names no row and gives null.
  EXPECT_EQ(frame.GetParticleData(RsRef<ParticleSystemData>()), nullptr);
  // Ends the life of the copy, so first must not be read from here on. The next request copies the
  // source afresh and sees 78.
  frame.Reset();
  ParticleSystemData* next = frame.GetParticleData(reference);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Duration, 78.0f);
}
