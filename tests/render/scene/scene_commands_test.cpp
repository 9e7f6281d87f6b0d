/*
 * Drives a SceneGraph through its command queue and checks what a processing pass applies, carries
 * over or drops. The tests queue commands, run ProcessCommands, and then read back the objects,
 * the shared caches and the remaining queue. A substitute clock sets how much a time-limited pass
 * gets done, which makes builds that span several passes repeatable. Object caches are reference
 * counted, so a test that watches one holds its own reference and has to release it at the end.
 */
#include "render/scene/scene_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/scene/scene_graph.h"
#include "tests/render/scene/objects/object_cache_fixture.h"

namespace {

class SceneCommandTest : public ObjectCacheTest {
protected:
  void SetUp() override {
    // The base fixture has to be up before the scene is created, and TearDown undoes the two in
    // reverse order.
    ObjectCacheTest::SetUp();
    scene.reset(new SceneGraph(0));
  }
  void TearDown() override {
    // Destroying the scene first lets it drop the caches it still holds while the base fixture's
    // set-up is in place.
    scene.reset();
    ObjectCacheTest::TearDown();
  }
  // A loaded ObjectData row holding `types` visual types of one mesh each.
  RsRef<ObjectData> AddData(u32 types) {
    const RsTypeDescriptor* type = RsTypeOf<ObjectData>::Descriptor();
    auto* data = static_cast<ObjectData*>(type->Manager->CreateObject(type));
    // One mesh per visual type gives one mesh list each, so the argument decides how many build
    // steps a cache takes.
    for (u32 t = 0; t < types; ++t) AddMeshes(*data, t, 1);
    return AddObject<ObjectData>(data);
  }
  std::vector<SceneCommandKind> Queued() {
    std::vector<SceneCommandKind> kinds;
    for (const SceneCommand& command : scene->GetQueuedCommands()) kinds.push_back(command.kind);
    return kinds;
  }
  // The cache the newest queued command carries, with one reference held
  // by the test so that it can be watched after the scene lets go.
  ObjectCache* WatchNewestCache() {
    const Array<SceneCommand> commands = scene->GetQueuedCommands();
    // Looks only at the last command, so call it straight after queueing and before a pass empties
    // the queue. The result is null when that command carries no cache; otherwise the caller must
    // release it.
    ObjectCache* cache = commands.Back().cache;
    if (cache != nullptr) cache->AddReference();
    return cache;
  }

  std::unique_ptr<SceneGraph> scene;
  const s32 idA[2] = {3, 4};
  const s32 idB[2] = {5, 6};
};

}  // namespace

TEST_F(SceneCommandTest, AddingTwiceWithTheSameIdAndKeyUpdatesInPlaceAndAnotherKeyAddsAnObject) {
  u8 first[kSceneTileRecordSize] = {};
  u8 second[kSceneTileRecordSize];
  // Fills the second record with a pattern unlike the zeroed first one, so the comparison below
  // can tell which of them the object kept.
  std::memset(second, 0x5A, sizeof(second));
  scene->QueueAddObject(vec3(1, 2, 3), idA, first, 9);
  scene->QueueAddObject(vec3(7, 8, 9), idA, second, 9);
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 10);
  // Queueing does not merge commands. The match on id and key happens in the pass, where these
  // three become two objects.
  EXPECT_EQ(Queued(), (std::vector<SceneCommandKind>{kSCENECMD_AddObject, kSCENECMD_AddObject, kSCENECMD_AddObject}));
  scene->ProcessCommands(false);
  EXPECT_TRUE(Queued().empty());
  ASSERT_EQ(scene->GetStaticObjects().Count(), 2u);
  const StaticSceneObject* object = scene->FindStaticObject(idA, 9);
  ASSERT_NE(object, nullptr);
  // The update keeps the object at index 0 and takes over the position and the record of the
  // second command.
  EXPECT_EQ(object, scene->GetStaticObjects()[0]);
  EXPECT_FLOAT_EQ(object->position.x, 7.0f);
  EXPECT_EQ(std::memcmp(object->tileRecord, second, sizeof(second)), 0);
  EXPECT_NE(scene->FindStaticObject(idA, 10), nullptr);
  // Key 9 exists, but only under the other id; both parts have to match.
  EXPECT_EQ(scene->FindStaticObject(idB, 9), nullptr);

  scene->QueueClearObjects();
  scene->ProcessCommands(false);
  EXPECT_EQ(scene->GetStaticObjects().Count(), 0u);
}

TEST_F(SceneCommandTest, AnAttachNeedingThreeBuildPassesKeepsItsPlaceAndEndsWithTheObjectsReference) {
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 1);
  // The object must exist before the attach is processed, since an attach without its object is
  // dropped.
  scene->ProcessCommands(false);
  scene->QueueAttachInstance(AddData(3).Handle(), idA, vec3(0, 0, 0), 1);
  ObjectCache* cache = WatchNewestCache();
  ASSERT_NE(cache, nullptr);
  // Waits behind the attach to show that later commands do not overtake an unfinished one.
  scene->QueueAddObject(vec3(0, 0, 0), idB, nullptr, 1);
  // 0.02 s a clock read: one mesh list is built a pass.
  UseClock(0.02);
  for (u32 pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    scene->ProcessCommands(false);
    EXPECT_FALSE(cache->IsBuilt());
    // One list is added per pass: 1, then 2. The object's cache stays null meanwhile, so a
    // half-built cache is never visible through it.
    EXPECT_EQ(cache->GetMeshLists().Count(), pass);
    EXPECT_EQ(scene->FindStaticObject(idA, 1)->cache, nullptr);
    // The command, the object-to-be and the test.
    EXPECT_EQ(cache->GetReferenceCount(), 3);
    // Queued between two passes, so it must land behind both commands that are already waiting.
    if (pass == 1) scene->QueueTileEntered(idB);
  }
  EXPECT_EQ(Queued(), (std::vector<SceneCommandKind>{kSCENECMD_AttachInstance, kSCENECMD_AddObject,
                                                     kSCENECMD_TileEntered}));
  scene->ProcessCommands(false);
  EXPECT_TRUE(cache->IsBuilt());
  // The third pass builds the last list and hands the cache to the object. The command's reference
  // goes with the command, which takes the count from 3 to 2.
  EXPECT_EQ(scene->FindStaticObject(idA, 1)->cache, cache);
  EXPECT_EQ(cache->GetReferenceCount(), 2);  // the object's and the test's
  EXPECT_EQ(scene->GetCachesBuilt(), 1u);
  // The pass ran out of time after the attach: the rest waits, in order.
  EXPECT_EQ(Queued(), (std::vector<SceneCommandKind>{kSCENECMD_AddObject, kSCENECMD_TileEntered}));
  // With a clock that stands still no pass runs out of time, so a single one empties the queue.
  UseClock(0.0);
  scene->ProcessCommands(false);
  EXPECT_TRUE(Queued().empty());
  EXPECT_NE(scene->FindStaticObject(idB, 1), nullptr);

  scene->QueueDetachInstance(idA, 1);
  scene->ProcessCommands(false);
  EXPECT_EQ(scene->FindStaticObject(idA, 1)->cache, nullptr);
  // Detaching drops the object's reference, and only the test's own is left to release.
  EXPECT_EQ(cache->GetReferenceCount(), 1);
  cache->Release();
}

TEST_F(SceneCommandTest, APassOutOfTimeCarriesTheRestWithNewerCommandsBehind) {
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 1);
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 2);
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 3);
  UseClock(0.02);
  scene->ProcessCommands(false);
  // A pass applies at least one command even when the clock runs out at once, so the queue always
  // moves forward.
  EXPECT_EQ(scene->GetStaticObjects().Count(), 1u);
  scene->QueueTileLeft(idA);
  const Array<SceneCommand> queued = scene->GetQueuedCommands();
  ASSERT_EQ(queued.Count(), 3u);
  // Keys 2 and 3 were carried over in their old order, ahead of the tile command queued after the
  // pass.
  EXPECT_EQ(queued[0].key, 2u);
  EXPECT_EQ(queued[1].key, 3u);
  EXPECT_EQ(queued[2].kind, kSCENECMD_TileLeft);
  // Unlimited passes apply everything at once.
  scene->ProcessCommands(true);
  // The clock still advances 0.02 s a read here; it is the argument true that lifts the limit.
  EXPECT_EQ(scene->GetStaticObjects().Count(), 3u);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(SceneCommandTest, ASharedCacheIsReplacedUnderItsKeyAndAnInvalidHandleOnlyRemoves) {
  scene->QueueSetSharedInstance(AddData(1).Handle(), 4);
  ObjectCache* first = WatchNewestCache();
  scene->QueueSetSharedInstance(AddData(1).Handle(), 5);
  scene->ProcessCommands(false);
  ASSERT_EQ(scene->GetSharedCaches().Count(), 2u);
  EXPECT_EQ(scene->GetSharedCaches()[0], first);

  scene->QueueSetSharedInstance(-16, 4);
  // Unlike an attach, a shared set with an invalid handle does queue a command. Its null cache
  // tells the pass to remove the entry with key 4.
  EXPECT_EQ(scene->GetQueuedCommands()[0].cache, nullptr);
  scene->ProcessCommands(false);
  ASSERT_EQ(scene->GetSharedCaches().Count(), 1u);
  EXPECT_EQ(scene->GetSharedCaches()[0]->GetValue(), 5u);
  // The scene has let the removed cache go, while the entry with key 5 is untouched.
  EXPECT_EQ(first->GetReferenceCount(), 1);
  first->Release();
}

TEST_F(SceneCommandTest, TileCommandsChangeNothing) {
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 0);
  scene->ProcessCommands(false);
  scene->QueueTileEntered(idA);
  scene->QueueTileLeft(idB);
  const Array<SceneCommand> queued = scene->GetQueuedCommands();
  EXPECT_EQ(queued[0].id[0], 3);
  // Tile commands carry key 0, the same as the object added above, yet that object must survive
  // them.
  EXPECT_EQ(queued[0].key, 0u);
  scene->ProcessCommands(false);
  EXPECT_EQ(scene->GetStaticObjects().Count(), 1u);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(SceneCommandTest, AnAttachWithoutItsObjectBuildsNothingAndLetsTheCacheGo) {
  // Never an object; then an object cleared while its cache still builds.
  scene->QueueAttachInstance(AddData(1).Handle(), idA, vec3(0, 0, 0), 1);
  ObjectCache* orphan = WatchNewestCache();
  scene->ProcessCommands(false);
  // The pass drops the attach before any build work when the object is missing, and the command's
  // reference goes with it.
  EXPECT_FALSE(orphan->IsBuilt());
  EXPECT_EQ(orphan->GetReferenceCount(), 1);
  orphan->Release();

  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 1);
  scene->ProcessCommands(false);
  scene->QueueAttachInstance(AddData(3).Handle(), idA, vec3(0, 0, 0), 1);
  ObjectCache* cleared = WatchNewestCache();
  UseClock(0.02);
  scene->ProcessCommands(false);
  // Three lists at one a pass leave the cache suspended after this pass, with its attach still
  // waiting when the clear is queued.
  EXPECT_TRUE(cleared->IsSuspended());
  UseClock(0.0);
  scene->QueueClearObjects();
  scene->ProcessCommands(false);
  scene->ProcessCommands(false);
  EXPECT_TRUE(Queued().empty());
  // Neither the queue nor the scene may still hold the cache by now, so the test's reference is
  // the last.
  EXPECT_EQ(cleared->GetReferenceCount(), 1);
  cleared->Release();
  // An invalid handle queues nothing.
  scene->QueueAttachInstance(-16, idA, vec3(0, 0, 0), 1);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(SceneCommandTest, FramesGetTheBuiltCachesOfObjectsAndSharedOnes) {
  scene->QueueAddObject(vec3(0, 0, 0), idA, nullptr, 1);
  scene->QueueAttachInstance(AddData(2).Handle(), idA, vec3(0, 0, 0), 1);
  // This object gets no cache, so it adds nothing to the list collected below.
  scene->QueueAddObject(vec3(0, 0, 0), idB, nullptr, 1);
  scene->QueueSetSharedInstance(AddData(1).Handle(), 0);
  scene->ProcessCommands(false);
  Array<ObjectCache*> caches;
  scene->CollectStaticInstances(caches);
  ASSERT_EQ(caches.Count(), 2u);
  // Caches of objects come first, followed by the shared ones.
  EXPECT_EQ(caches[0], scene->FindStaticObject(idA, 1)->cache);
  EXPECT_EQ(caches[1], scene->GetSharedCaches()[0]);
  for (ObjectCache* cache : caches) {
    // Collecting takes a reference on each cache for the caller, on top of the scene's own.
    // Whoever collects must release every entry, as done here.
    EXPECT_EQ(cache->GetReferenceCount(), 2);
    cache->Release();
  }
}
