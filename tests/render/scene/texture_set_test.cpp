// Texture sets: the list hash, interning and its lazy purge, replacements,
// material resolution and the frame's texture demand.
#include "render/scene/texture_set.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/scene/mesh_instance.h"
#include "render/scene/residency_manager.h"
#include "tests/render/scene/scene_resources.h"

namespace {

// Checks how texture sets are shared, kept and freed by reference count, and how a frame records
// the detail it asks of them. This helper turns a literal handle list into a set from the shared
// table, and the set carries a reference that the test must Drop. The resource fixture sets the
// table up before a test and purges it afterwards; the hash test does without it. In the demand
// tests a MeshInstance gets its requested set through SetMeshSet and SetLOD, and
// UpdateTextureSetDemand then stamps that set with the frame and its scales and lists it.
TextureSet* Intern(std::initializer_list<s32> handles) {
  const std::vector<s32> list(handles);
  return TextureSet::Intern(list.data(), u32(list.size()));
}

TEST(TextureSetHash, MultipliesBeforeAddingTheRows) {
  struct Case {
    std::vector<s32> handles;
    u32 hash;
  };
  // The hash starts at 0x811C9DC5 and, for each handle, multiplies by 0x01000193 and then adds the
  // handle shifted right by four. 0x11 is row 1, so the product 0x050C5D1F becomes 0x050C5D20, and
  // 0x1F gives the same. Multiplying again and adding row 2 gives 0x12769962. An empty list keeps
  // the start value.
  const Case cases[] = {
      {{0x11, 0x21}, 0x12769962u},
      {{0x21, 0x11}, 0x13769AF4u},
      {{0x11}, 0x050C5D20u},
      {{0x1F}, 0x050C5D20u},
      {{}, 0x811C9DC5u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextureSet::HashList(c.handles.data(), u32(c.handles.size())), c.hash) << c.handles.size();
}

class TextureSetTest : public SceneResourceTest {};

TEST_F(TextureSetTest, EqualListsShareOneSetAndOrderMatters) {
  TextureSet* first = Intern({0x11, 0x21});
  TextureSet* again = Intern({0x11, 0x21});
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->GetRefCount(), 2);
  TextureSet* reversed = Intern({0x21, 0x11});
  EXPECT_NE(reversed, first);
  TextureSet* low = Intern({0x11});
  TextureSet* lowBits = Intern({0x1F});
  EXPECT_EQ(low, lowBits) << "the low four bits take no part";
  EXPECT_EQ(Intern({}), TextureSet::Empty());
  // One Drop for each Intern above: first and again are the same set and are dropped twice, and
  // the Empty entry pays for the empty list.
  for (TextureSet* set : {first, again, reversed, low, lowBits, TextureSet::Empty()}) set->Drop();
}

TEST_F(TextureSetTest, ADroppedSetIsRevivedUntilAPurge) {
  TextureSet* set = Intern({0x31, 0x41, 0x51});
  set->Drop();
  EXPECT_EQ(set->GetRefCount(), 0);
  // A set with no references is still in the table, so an equal list finds it and raises its count
  // from 0 to 1.
  TextureSet* revived = Intern({0x31, 0x41, 0x51});
  EXPECT_EQ(revived, set);
  EXPECT_EQ(revived->GetRefCount(), 1);
  revived->Drop();
}

TEST_F(TextureSetTest, DeadSetsSurviveUntilTheCreationThatPassesFifty) {
  TextureSet::Purge();
  const u32 base = TextureSet::GetTableCount();
  // A step of 16 moves the handle on by one row, so each list is a different set.
  for (s32 i = 0; i < 10; ++i) Intern({s32(0x1000 + i * 16 + 1)})->Drop();
  EXPECT_EQ(TextureSet::GetTableCount(), base + 10);
  std::vector<TextureSet*> held;
  for (s32 i = 0; i < 40; ++i) held.push_back(Intern({s32(0x2000 + i * 16 + 1)}));
  EXPECT_EQ(TextureSet::GetCreationCounter(), 50u);
  EXPECT_EQ(TextureSet::GetTableCount(), base + 50) << "the dead ten are still there";
  // The counter stands at 50, so this creation purges first: the ten dead sets go, the 40 held
  // ones stay, and the new one makes 41. It is not counted itself, as the counter ends at 0.
  held.push_back(Intern({0x7771}));
  EXPECT_EQ(TextureSet::GetTableCount(), base + 41) << "the 51st creation freed the ten first";
  EXPECT_EQ(TextureSet::GetCreationCounter(), 0u) << "the purge set it back";
  for (TextureSet* set : held) set->Drop();
}

TEST_F(TextureSetTest, OverridesThatMatchNothingKeepTheSlotsSet) {
  const RsRef<Material> a = AddMaterial();
  const RsRef<Material> b = AddMaterial();
  const RsRef<Material> c = AddMaterial();
  Array<RsRef<Material>> list(kMEMTAG_SceneGraph);
  list.PushBack(a);
  list.PushBack(b);
  TextureSet* slot = TextureSet::Intern(list);
  MaterialOverrides none;
  // The key c is not in the list, so nothing is replaced and the slot gains no second reference.
  none.Insert(c, a);
  TextureSet* before = slot;
  TextureSet::InternWithOverrides(slot, list, none);
  EXPECT_EQ(slot, before);
  EXPECT_EQ(slot->GetRefCount(), 1);
  MaterialOverrides swap;
  swap.Insert(b, c);
  // The list a, b becomes a, c. The slot is repointed in place and its reference to the old set
  // dropped; that set can still be read below because dead sets wait for a purge.
  TextureSet::InternWithOverrides(slot, list, swap);
  ASSERT_EQ(slot->Count(), 2u);
  EXPECT_EQ(slot->Handles()[0], a.Handle());
  EXPECT_EQ(slot->Handles()[1], c.Handle());
  EXPECT_EQ(before->GetRefCount(), 0);
  slot->Drop();
}

TEST_F(TextureSetTest, ResolveMaterialsLinesUpWithTheHandles) {
  Material* first = nullptr;
  Material* third = nullptr;
  Array<RsRef<Material>> list(kMEMTAG_SceneGraph);
  list.PushBack(AddMaterial(&first));
  // An empty reference keeps its place as a null pointer, so later indices do not shift.
  list.PushBack(RsRef<Material>());
  list.PushBack(AddMaterial(&third));
  Array<Material*> out(kMEMTAG_SceneGraph);
  ResolveMaterials(list, out);
  ASSERT_EQ(out.Count(), 3u);
  EXPECT_EQ(out[0], first);
  EXPECT_EQ(out[1], nullptr);
  EXPECT_EQ(out[2], third);
}

class TextureDemandTest : public SceneResourceTest {
protected:
  // A set whose level 0 is a loaded mesh with mip constants 2 and 8.
  RsRef<MeshSet> AddLoadedSet() {
    Mesh* mesh = new Mesh();
    mesh->mipConstants[0] = 2.0f;
    mesh->mipConstants[1] = 8.0f;
    MeshSet* set = nullptr;
    const RsRef<MeshSet> ref = AddSet({{AddMaterial()}}, &set);
    // Replaces the empty mesh row that AddSet put here; without a loaded mesh no demand would be
    // recorded.
    set->lods[0].Mesh = AddObject<Mesh>(mesh);
    return ref;
  }
};

TEST_F(TextureDemandTest, ASetIsListedOnceWithTheSmallestDemands) {
  const RsRef<MeshSet> set = AddLoadedSet();
  MeshInstance near;
  MeshInstance far;
  for (MeshInstance* instance : {&near, &far}) {
    instance->SetMeshSet(set);
    instance->SetLOD(0);
  }
  ASSERT_EQ(near.GetRequestedTextureSet(), far.GetRequestedTextureSet());
  SceneDemandFrame frame;
  frame.frameNumber = 7;
  frame.pixelFactor = 0.5f;
  Array<TextureSet* const*> list(kMEMTAG_SceneGraph);
  // A demand is the pixel factor times the squared distance times the mip constant. The far
  // instance asks 0.5 * 100 * 2 = 100 and the near one then lowers it to 0.5 * 4 * 2 = 4.
  UpdateTextureSetDemand(frame, far, 10.0f, list);
  UpdateTextureSetDemand(frame, near, 2.0f, list);
  ASSERT_EQ(list.Count(), 1u);
  TextureSet* shared = *list[0];
  EXPECT_EQ(shared->requestedScaleUV0, 0.5f * 4.0f * 2.0f);
  EXPECT_EQ(shared->requestedScaleUV1, 0.5f * 4.0f * 8.0f);
  frame.frameNumber = 8;
  // A new frame number replaces the demand instead of taking the minimum, so 100 stands although 4
  // was smaller.
  UpdateTextureSetDemand(frame, far, 10.0f, list);
  EXPECT_EQ(list.Count(), 2u) << "a new frame stamps it again";
  EXPECT_EQ(shared->requestedScaleUV0, 0.5f * 100.0f * 2.0f);
}

// The game thread's frame build and the render thread's object caches
// stamp the same shared set for different frames and ask for its detail at
// once: each sees a whole demand (ThreadSanitizer watches the fields).
TEST_F(TextureDemandTest, TwoThreadsStampingOneSharedSetEachSeeAWholeDemand) {
  const RsRef<MeshSet> set = AddLoadedSet();
  MeshInstance built;
  MeshInstance drawn;
  for (MeshInstance* instance : {&built, &drawn}) {
    instance->SetMeshSet(set);
    instance->SetLOD(0);
  }
  ASSERT_EQ(built.GetRequestedTextureSet(), drawn.GetRequestedTextureSet());
  auto stamp = [](MeshInstance* instance, s32 firstFrame, f32 distance) {
    Array<TextureSet* const*> list(kMEMTAG_SceneGraph);
    SceneDemandFrame frame;
    for (s32 n = 0; n < 300; ++n) {
      // One thread uses even frame numbers and the other odd ones, so their demands are never
      // merged as being of one frame.
      frame.frameNumber = firstFrame + 2 * n;
      list.SetCount(0);
      UpdateTextureSetDemand(frame, *instance, distance, list);
      ResidencyManager::UpdateTextureDetail(list.Data(), list.Count());
    }
  };
  std::thread renderThread(stamp, &drawn, 1, 3.0f);
  stamp(&built, 0, 5.0f);
  renderThread.join();
  const TextureSet* shared = built.GetRequestedTextureSet();
  const f32 near = shared->requestedScaleUV0;
  // Either thread may stamp last, giving 3 * 3 * 2 = 18 or 5 * 5 * 2 = 50. The second scale is
  // four times the first, as the mip constants are 2 and 8; a mixture of two stamps would break
  // that.
  EXPECT_TRUE(near == 9.0f * 2.0f || near == 25.0f * 2.0f) << near;
  EXPECT_EQ(shared->requestedScaleUV1, near * 4.0f) << "both scales come from the same stamp";
}

TEST_F(TextureDemandTest, AnInstanceWhoseMeshIsNotLoadedNeitherStampsNorLists) {
  const RsRef<MeshSet> set = AddSet({{AddMaterial()}});
  MeshInstance instance;
  instance.SetMeshSet(set);
  instance.SetLOD(0);
  SceneDemandFrame frame;
  frame.frameNumber = 3;
  Array<TextureSet* const*> list(kMEMTAG_SceneGraph);
  UpdateTextureSetDemand(frame, instance, 5.0f, list);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(instance.GetRequestedTextureSet()->demandFrame, -1);
}

}  // namespace
