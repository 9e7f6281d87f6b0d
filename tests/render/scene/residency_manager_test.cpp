// Render residency: counts and resource references of tracked rows and
// mesh-set levels, the deferred entries the render thread drains, texture
// set registrations, resets and the bucket locks under many threads.
#include "render/scene/residency_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "resource/clumps/clump.h"
#include "tests/render/scene/scene_resources.h"

namespace {

// Adds direct access to the per-level counts, which live in the mesh set itself and not in the
// manager.
class ResidencyTest : public SceneResourceTest {
protected:
  // Returns the raw word, so a level that was never referenced reads 0x80000000 and not 0.
  u32 Level(const MeshSet* set, u32 level) const { return set->lods[level].residentCount; }
};

TEST(ResidencyEntries, PackRowKindAndLevel) {
  // The row takes the low 24 bits, the kind the next four and the level the top four, which makes
  // this entry 0x31123456.
  const u32 entry = ResidencyManager::PackEntry(0x123456, ResidencyManager::kEntryLevel, 3);
  EXPECT_EQ(entry & 0xFFFFFFu, 0x123456u);
  EXPECT_EQ((entry >> 24) & 0xFu, 1u);
  EXPECT_EQ(entry >> 28, 3u);
}

TEST_F(ResidencyTest, AReferenceThatComesBackBeforeTheDrainKeepsTheResource) {
  const RsRef<Material> material = AddMaterial();
  const s32 handle = material.Handle();
  // Later checks are relative to this baseline, because the row may already carry references of
  // its own.
  const u32 before = Refs(handle);
  ResidencyManager::AddHandleRefs(1, &handle);
  ResidencyManager::ReleaseHandleRefs(&handle, 1);
  ResidencyManager::AddHandleRefs(1, &handle);
  // The first add takes a reference, the release only queues its return, and the second add finds
  // the count at zero and takes another. That makes two until the drain gives one back.
  EXPECT_EQ(Refs(handle), before + 2);
  ASSERT_EQ(ResidencyManager::GetDeferredCount(), 1u);
  EXPECT_EQ(ResidencyManager::GetDeferredEntry(0),
            ResidencyManager::PackEntry(material.Row(), ResidencyManager::kEntryResource, 0));
  ResidencyManager::ProcessDeferredReleases();
  EXPECT_EQ(Refs(handle), before + 1);
  // The drain returns the queued reference but leaves the count alone, so the material stays
  // loaded for the user who came back.
  EXPECT_EQ(ResidencyManager::GetCountWord(handle), 1u);
  EXPECT_NE(material.GetIfLoaded(), nullptr);
  EXPECT_EQ(ResidencyManager::GetDeferredCount(), 0u);
}

TEST_F(ResidencyTest, CountsNeverGoBelowZeroAndSkipWhatIsNotTracked) {
  // One tracked handle followed by two values the manager does not track; both calls must pass
  // over those without disturbing the first.
  const s32 handles[] = {AddMaterial().Handle(), -16, s32(0x7FFFFF01)};
  ResidencyManager::ReleaseHandleRefs(handles, 3);
  // Releasing a row nobody referenced ends at zero instead of wrapping round, so the add below
  // brings it to exactly 1.
  EXPECT_EQ(ResidencyManager::GetCountWord(handles[0]), 0u);
  ResidencyManager::AddHandleRefs(3, handles);
  EXPECT_EQ(ResidencyManager::GetCountWord(handles[0]), 1u);
}

TEST_F(ResidencyTest, LevelFifteenReferencesEveryLevelAndOneLevelOnlyItself) {
  MeshSet* set = nullptr;
  const RsRef<MeshSet> ref = AddSet({{}, {}, {}}, &set);
  ResidencyManager::AddLodRefs(ResidencyManager::kAllLevels, ref);
  EXPECT_EQ(Level(set, 0), 1u);
  EXPECT_EQ(Level(set, 1), 1u);
  EXPECT_EQ(Level(set, 2), 1u);
  // Bit 31 alone marks a count that no reference has touched, and the call for all levels must
  // leave it so on a level the set does not have.
  EXPECT_EQ(Level(set, 3), 0x80000000u) << "beyond the set's levels";
  ASSERT_EQ(ResidencyManager::GetDeferredCount(), 1u);
  // The first reference queues the set with kind 0 and level 0. The drain below acts on this entry
  // by putting the set into the table.
  EXPECT_EQ(ResidencyManager::GetDeferredEntry(0), ResidencyManager::PackEntry(ref.Row(), 0, 0));
  EXPECT_EQ(Refs(set->lods[0].Mesh.Handle()), 1u);
  ResidencyManager::AddLodRefs(1, ref);
  EXPECT_EQ(Level(set, 1), 2u);
  EXPECT_EQ(Level(set, 0), 1u);
  EXPECT_EQ(Refs(set->lods[1].Mesh.Handle()), 1u) << "one resource reference per referenced level";
  EXPECT_EQ(ResidencyManager::GetDeferredCount(), 1u) << "only the first level reference queues the set";
  ResidencyManager::ProcessDeferredReleases();
  EXPECT_EQ(ResidencyManager::GetMeshSetTableCount(), 1u);

  // The counts are 1, 2, 1 here. Releasing all levels brings them to 0, 1, 0 and queues levels 0
  // and 2; the single release then empties level 1 and queues it as the third entry.
  ResidencyManager::ReleaseLodRefs(ref, ResidencyManager::kAllLevels);
  ResidencyManager::ReleaseLodRefs(ref, 1);
  ASSERT_EQ(ResidencyManager::GetDeferredCount(), 3u);
  EXPECT_EQ(ResidencyManager::GetDeferredEntry(2), ResidencyManager::PackEntry(ref.Row(), 1, 1));
  ResidencyManager::ProcessDeferredReleases();
  // The meshes lose their references in the drain, not in the release calls.
  for (u32 level = 0; level < 3; ++level) EXPECT_EQ(Refs(set->lods[level].Mesh.Handle()), 0u) << level;
  EXPECT_EQ(ResidencyManager::GetMeshSetTableCount(), 0u) << "a set without referenced levels leaves the table";
}

TEST_F(ResidencyTest, ARefListKeepsItsTexturesUntilTheLastUserGoes) {
  Material* material = nullptr;
  const RsRef<Material> ref = AddMaterial(&material);
  const RsRef<Texture> texture = AddEmptyRow<Texture>();
  material->textures[1] = texture;
  // Mask bit 1 stands for slot 1, so the mask is set together with the texture.
  material->textureSlotMask = 0x2;
  Array<RsRef<Material>> list(kMEMTAG_SceneGraph);
  list.PushBack(ref);
  TextureSet* set = TextureSet::Intern(list);
  ResidencyManager::RegisterRefList(set);
  // A second registration adds a user but no second texture count, which is why the texture still
  // reads 1 below.
  ResidencyManager::RegisterRefList(set);
  EXPECT_EQ(ResidencyManager::GetRefListUsers(set), 2u);
  ASSERT_EQ(ResidencyManager::GetRefListTextureCount(set), 1u);
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 1u);
  EXPECT_TRUE(set->ready.load()) << "no diffuse texture: complete at once";
  ResidencyManager::UnregisterRefList(set);
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 1u) << "one user left";
  ResidencyManager::UnregisterRefList(set);
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 0u);
  // The last user's departure also clears the ready flag and takes the set off the list of
  // registrations.
  EXPECT_FALSE(set->ready.load());
  EXPECT_EQ(ResidencyManager::GetRefListCount(), 0u);
  // Gives back the set obtained from Intern, once no registration is left.
  set->Drop();
}

TEST_F(ResidencyTest, AClumpReferencesOnlyItsTextures) {
  const RsRef<Texture> texture = AddEmptyRow<Texture>();
  const RsRef<Material> material = AddMaterial();
  Clump* clump = Clump::CreateNamed("residency");
  Clump::AddResource(texture.Handle(), clump);
  Clump::AddResource(material.Handle(), clump);
  ResidencyManager::AddRefs(clump);
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 1u);
  // The untouched bit 31 shows that the material was skipped altogether, not counted and released
  // again.
  EXPECT_EQ(ResidencyManager::GetCountWord(material.Handle()), 0x80000000u);
  ResidencyManager::ReleaseRefs(clump);
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 0u);
  // Applies the texture release queued above before the clump is deleted.
  ResidencyManager::ProcessDeferredReleases();
  Clump::Delete(clump);
}

TEST_F(ResidencyTest, ReleaseAllStartsEveryCountOver) {
  MeshSet* set = nullptr;
  const RsRef<MeshSet> ref = AddSet({{}, {}}, &set);
  const s32 handle = AddMaterial().Handle();
  ResidencyManager::AddHandleRefs(1, &handle);
  ResidencyManager::AddLodRefs(ResidencyManager::kAllLevels, ref);
  ResidencyManager::ProcessDeferredReleases();
  // Set by hand so that the clearing done by ReleaseAll can be seen.
  set->lodReadyBits = 3;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is the handle without its low four bits.
  const u32 row = u32(handle) >> 4;
  const u32 before = table->GetRefCount(row);
  ResidencyManager::AddHandleRefs(1, &handle);  // a second count: still one reference
  EXPECT_EQ(table->GetRefCount(row), before);
  ResidencyManager::ReleaseAll();
  // The count stood at 2 but held a single table reference, so the table drops by one and not by
  // two.
  EXPECT_EQ(table->GetRefCount(row), before - 1) << "the reference the count held goes back";
  EXPECT_EQ(ResidencyManager::GetCountWord(handle), 0x80000000u);
  EXPECT_EQ(Level(set, 0), 0x80000000u);
  EXPECT_EQ(set->lodReadyBits, 0);
  ResidencyManager::AddHandleRefs(1, &handle);
  EXPECT_EQ(ResidencyManager::GetCountWord(handle), 1u) << "the first reference clears bit 31";
  EXPECT_EQ(ResidencyManager::GetReferencedRowCount(), 1u);
}

TEST_F(ResidencyTest, RefreshMarksTheLevelsWhoseMeshIsLoaded) {
  MeshSet* set = nullptr;
  const RsRef<MeshSet> ref = AddSet({{}, {}}, &set);
  // Only level 1 gets a loaded mesh, so the refresh must report bit 1 alone, which is 0x2.
  set->lods[1].Mesh = AddObject<Mesh>(new Mesh());
  ResidencyManager::AddLodRefs(ResidencyManager::kAllLevels, ref);
  // The drain comes before the refresh because it is what puts the set into the table.
  ResidencyManager::ProcessDeferredReleases();
  ResidencyManager::Refresh();
  EXPECT_EQ(set->lodReadyBits, 0x2);
  ResidencyManager::ReleaseLodRefs(ref, ResidencyManager::kAllLevels);
  ResidencyManager::ProcessDeferredReleases();
}

TEST_F(ResidencyTest, TheFrameStampDatesEveryChange) {
  const s32 handle = AddMaterial().Handle();
  const u32 stamp = ResidencyManager::GetFrameStamp();
  ResidencyManager::AdvanceFrame();
  ResidencyManager::AddHandleRefs(1, &handle);
  // The stamp was read before the frame advanced, so a change made afterwards carries a value one
  // higher.
  EXPECT_EQ(ResidencyManager::GetLastUse(handle), stamp + 1);
}

TEST_F(ResidencyTest, ManyThreadsKeepTheCountsExact) {
  std::vector<s32> handles;
  for (int i = 0; i < 16; ++i) handles.push_back(AddMaterial().Handle());
  // The threads share the handle vector by reference. Nobody changes it while they run, and they
  // are joined before it goes out of scope.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&handles] {
      for (int round = 0; round < 200; ++round) {
        // Each round nets one count: two adds and one release. Every thread adds before it
        // releases, so no release meets a zero count and gets lost, and 8 threads x 200 rounds
        // give exactly 1600.
        ResidencyManager::AddHandleRefs(u32(handles.size()), handles.data());
        ResidencyManager::ReleaseHandleRefs(handles.data(), u32(handles.size()));
        ResidencyManager::AddHandleRefs(u32(handles.size()), handles.data());
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Counts may touch zero while the threads interleave, which queues returns and takes extra
  // references. Draining after the join settles these, leaving one reference per row.
  ResidencyManager::ProcessDeferredReleases();
  for (s32 handle : handles) {
    EXPECT_EQ(ResidencyManager::GetCountWord(handle), 1600u);
    EXPECT_EQ(Refs(handle), 1u) << "one resource reference for a count above zero";
  }
}

}  // namespace
