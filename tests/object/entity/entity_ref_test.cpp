/*
 * Checks the counted handles behind entity references. An entity occupies one row of a
 * process-wide table, and the row's count is one for the living entity plus one for each
 * reference. When the entity dies, a row that is still referenced stays behind as an orphan, and
 * it returns to the free list when the last reference notices and lets go. The tests read counts,
 * the free list's head and the high-water mark directly, so they depend on the fixture emptying
 * the table first.
 */
#include "object/entity/entity_ref.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "tests/object/object_test_support.h"

namespace objtest {
namespace {

// Entities in no world, deleted directly, over a freshly grown table.
class EntityRefTest : public ::testing::Test {
protected:
  // The table is shared by the whole process. Clearing it and growing it again makes row numbers
  // predictable: the first entity of a test gets row 0.
  void SetUp() override {
    table.Clear();
    table.Grow(EntityHandleTable::kInitialCapacity);
  }
  // Deletes whatever the test left alive, so a test that deletes an entity itself has to go
  // through Delete.
  void TearDown() override {
    for (Entity* e : entities) delete e;
    entities.clear();
  }
  Entity* New() {
    entities.push_back(static_cast<Entity*>(Entity::GetStaticType()->CreateObject()));
    return entities.back();
  }
  // Takes the entity off the list first, or TearDown would delete it a second time.
  void Delete(Entity* e) {
    std::erase(entities, e);
    delete e;
  }

  EntityHandleTable& table = EntityHandleTable::Get();
  std::vector<Entity*> entities;
};

TEST_F(EntityRefTest, AReferenceToADeletedEntityResolvesToNullAndTheLastOneFreesTheRow) {
  Entity* e = New();
  s32 row = e->GetHandle();
  EXPECT_EQ(table.GetCount(row), 1);
  EntityRef ref = EntityRef::FromEntity(e);
  EntityRef copy = ref;
  // One for the entity, one for ref and one for copy.
  EXPECT_EQ(table.GetCount(row), 3);
  EXPECT_EQ(table.GetLiveCount(), 1);

  Delete(e);
  EXPECT_EQ(table.GetLiveCount(), 0);
  EXPECT_EQ(table.GetOrphanCount(), 1);
  // The entity's own count is gone, while the two references keep the row off the free list.
  // Otherwise a new entity could take the row and be mistaken for the dead one.
  EXPECT_EQ(table.GetCount(row), 2);

  // Asking is what makes a reference let go: the first Get finds the entity dead, drops this
  // reference's count and sets its handle to -1. IsValid does the same for copy below.
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(ref.GetHandle(), -1);
  EXPECT_EQ(ref.Get(), nullptr);  // stays empty, drops nothing more
  EXPECT_EQ(table.GetCount(row), 1);
  EXPECT_FALSE(copy.IsValid());
  EXPECT_EQ(copy.GetHandle(), -1);
  EXPECT_EQ(table.GetCount(row), 0);
  // With the last count gone the row is no longer an orphan, heads the free list and has lost its
  // name.
  EXPECT_EQ(table.GetOrphanCount(), 0);
  EXPECT_EQ(table.GetFreeHead(), row);
  EXPECT_TRUE(table.GetRow(row)->name.IsEmpty());
}

TEST_F(EntityRefTest, ADeadRowRemembersTheEntitysLastName) {
  Entity* e = New();
  e->SetPrototypeName(N("Candy"));
  EntityRef ref = EntityRef::FromEntity(e);
  s32 row = ref.GetHandle();
  // The row learns the name when the entity dies.
  SimWorld* world = new SimWorld(WORLD_FX);
  // Entering the world generates the name, and the entity keeps it on leaving, so the world can be
  // deleted before the entity.
  e->SetWorld(world);
  Name name = e->GetName();
  EXPECT_EQ(name, N("Candy_0000"));
  e->SetWorld(nullptr);
  delete world;
  Delete(e);
  // This holds because ref still counts on the row. Without a reference the row would have been
  // freed and its name cleared.
  EXPECT_EQ(table.GetRow(row)->name, name);
}

TEST_F(EntityRefTest, DeletingAnUnreferencedEntityFreesItsRowAtOnce) {
  Entity* e = New();
  s32 row = e->GetHandle();
  Delete(e);
  EXPECT_EQ(table.GetCount(row), 0);
  EXPECT_EQ(table.GetFreeHead(), row);
  EXPECT_EQ(table.GetOrphanCount(), 0);
  // Freed rows are reused last-in first-out.
  EXPECT_EQ(New()->GetHandle(), row);
}

TEST_F(EntityRefTest, AssigningTheRowAReferenceAlreadyHoldsChangesNothing) {
  Entity* e = New();
  EntityRef ref = EntityRef::FromEntity(e);
  s32 row = ref.GetHandle();
  // Each of these leaves the count at 2, one for the entity and one for ref: Assign with the same
  // entity, self-assignment, and Reassign from a row to itself.
  ref.Assign(e);
  ref = ref;
  EXPECT_EQ(table.GetCount(row), 2);
  table.Reassign(row, row);
  EXPECT_EQ(table.GetCount(row), 2);
  ref.Assign(nullptr);
  EXPECT_EQ(ref.GetHandle(), -1);
  EXPECT_EQ(table.GetCount(row), 1);
  EXPECT_EQ(EntityRef::FromEntity(nullptr).GetHandle(), -1);
}

TEST_F(EntityRefTest, HandlesOutOfRangeOrOnFreeRowsResolveToNullWithoutTouchingAnyCount) {
  Entity* live = New();
  Entity* gone = New();
  // This row is within range but belongs to nobody, so the cases cover a stale handle as well as
  // impossible indices.
  s32 freeRow = gone->GetHandle();
  Delete(gone);
  struct Case {
    const char* what;
    s32 handle;
  };
  const Case cases[] = {
      {"just past the end", EntityHandleTable::kInitialCapacity},
      {"far past the end", 0x3FFFFFFF},
      {"negative", -7},
      {"free row", freeRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityRef ref = EntityRef::AdoptHandle(c.handle);
    EntityRef copy = ref;
    // A copy of a handle without a live row comes out empty instead of taking a count.
    EXPECT_EQ(copy.GetHandle(), -1);
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(ref.GetHandle(), -1);
    // Release without an earlier Get must not lower a count either: the free row stays at 0
    // instead of dropping to -1.
    EntityRef released = EntityRef::AdoptHandle(c.handle);
    released.Release();
    EXPECT_EQ(table.GetCount(freeRow), 0);
    EXPECT_EQ(table.GetCount(live->GetHandle()), 1);
  }
  // A free row must not be revived by a stale handle: it stays on the free
  // list once, and the next entity takes it.
  EXPECT_EQ(table.GetFreeHead(), freeRow);
  EXPECT_EQ(New()->GetHandle(), freeRow);
}

TEST_F(EntityRefTest, The16385thLiveEntityDoublesTheTableAndTakesRow16384) {
  // Fills rows 0 to 16383, which uses up the free list; -1 marks it as empty.
  for (int i = 0; i < EntityHandleTable::kInitialCapacity; ++i) New();
  EXPECT_EQ(table.GetCapacity(), 16384);
  EXPECT_EQ(table.GetFreeHead(), -1);
  EntityHandleRow* first = table.GetRow(0);

  Entity* e = New();
  EXPECT_EQ(table.GetCapacity(), 32768);
  EXPECT_EQ(e->GetHandle(), 16384);
  // The added rows are handed out from the lowest up: 16384 is taken, so 16385 comes next.
  EXPECT_EQ(table.GetFreeHead(), 16385);
  EXPECT_EQ(table.GetHighWaterMark(), 16384);
  // Rows never move: the first row is where it was.
  EXPECT_EQ(table.GetRow(0), first);
  EXPECT_EQ(table.GetEntity(0), entities[0]);
}

TEST_F(EntityRefTest, TheHighWaterMarkMovesDownPastUncountedRowsAndStopsAtACountedOne) {
  Entity* e[5];
  for (Entity*& entity : e) entity = New();
  ASSERT_EQ(e[4]->GetHandle(), 4);
  EXPECT_EQ(table.GetHighWaterMark(), 4);
  Delete(e[2]);
  Delete(e[3]);
  // Rows 2 and 3 were freed below the mark, which doesn't move it. It comes down when the row it
  // stands on is freed.
  EXPECT_EQ(table.GetHighWaterMark(), 4);
  Delete(e[4]);
  // Rows 3 and 2 have no count, row 1 has: the mark comes to rest above it.
  EXPECT_EQ(table.GetHighWaterMark(), 2);
}

TEST_F(EntityRefTest, QueueDeleteAllMarksEveryLiveEntity) {
  Entity* a = New();
  Entity* b = New();
  // Entities in no world are only marked, so both pointers stay usable and TearDown deletes the
  // entities.
  table.QueueDeleteAll();
  EXPECT_TRUE(a->IsDeleteQueued());
  EXPECT_TRUE(b->IsDeleteQueued());
}

TEST_F(EntityRefTest, ReferencesMayBeCopiedAndReleasedOnOtherThreadsWhileTheTableGrows) {
  Entity* target = New();
  s32 row = target->GetHandle();
  EntityRef shared = EntityRef::FromEntity(target);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // Each pass raises and lowers the row's count once, 40000 times over both threads. An update
      // lost between them would show in the final count, which must be 2 for target and shared.
      for (int i = 0; i < 20000; ++i) {
        EntityRef copy = shared;
        EXPECT_EQ(EntityHandleTable::Get().GetEntity(copy.GetHandle()), target);
      }
    });
  }
  // With target this makes 16395 entities, more than the initial 16384 rows, so the table has to
  // grow while the threads may still be looking up theirs.
  for (int i = 0; i < EntityHandleTable::kInitialCapacity + 10; ++i) New();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table.GetCount(row), 2);
}

}  // namespace
}  // namespace objtest
