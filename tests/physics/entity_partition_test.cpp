/*
 * Checks the spatial partition that finds entities near a sphere against a plain linear search,
 * and then pins its bookkeeping one rule at a time. A scene owns the entities and adds each to one
 * partition with a physics component of chosen size, height and collision word. The tests move,
 * remove or recentre, call Update, and compare what Query returns or what the entry records hold.
 * The random test needs both searches to truncate to fixed point in the same way, or hits at the
 * very edge would differ.
 */
#include "physics/entity_partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/containers/quad_tree.h"
#include "core/math/bounds.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

// A physics component with fixed local bounds and half height.
class PartitionTestPhysics : public CoPhysics {
public:
  PartitionTestPhysics(f32 halfSize, f32 halfHeight, u32 word) : CoPhysics(word), m_half(halfSize), m_halfHeight(halfHeight) {}

protected:
  // The box is a cube centred on the entity and does not depend on the half height. A test can
  // thus raise the query centre without changing the bounding radius.
  void GetLocalBounds(Box3& bounds) override {
    bounds.min = vec3(-m_half, -m_half, -m_half);
    bounds.max = vec3(m_half, m_half, m_half);
  }
  f32 GetHalfHeight() const override { return m_halfHeight; }
  // Flat bodies: the tree files entities by their horizontal circle, so a
  // bounding sphere wider than that circle could reach past the nodes the
  // query circle visits.
  f32 GetBoundingRadius(const Box3& bounds) const override { return GetHorizontalRadius(bounds); }

private:
  f32 m_half;
  f32 m_halfHeight;
};

// The expected hits rest on the collision matrix letting the query word see the first of these
// words and not the second.
const u32 kSeenWord = u32(kLAYER_Character);
const u32 kUnseenWord = u32(kLAYER_Ghost);
const u32 kQueryWord = u32(kQUERY_All);

// Entities outside any world, each with a test body, in one partition of
// side 5 x 20 = 100 around (10, -20).
struct PartitionScene {
  // The square covers x from -40 to 60 and z from -70 to 30.
  EntityPartition partition{10, -20, 100};
  std::vector<std::unique_ptr<Entity>> entities;

  Entity* Make(const vec3& at, f32 halfSize = 0.5f, f32 halfHeight = 0, u32 word = kSeenWord) {
    auto entity = std::make_unique<Entity>();
    auto* physics = new PartitionTestPhysics(halfSize, halfHeight, word);
    entity->AddComponent(physics);
    // The position is set before Add, so the partition first meets the entity at its intended
    // place and not at a default one.
    physics->SetWorldPosition(at);
    partition.Add(entity.get());
    entities.push_back(std::move(entity));
    return entities.back().get();
  }
  static CoPhysics* Physics(Entity* entity) { return entity->GetComponent<CoPhysics>(); }
  // Entities leave the partition while they are still alive, so it holds no pointer to a freed
  // one. Those a test removed earlier are still in the list and are passed to Remove a second
  // time, which it has to accept. The flush comes last because clearing the entities is what gives
  // up their components.
  ~PartitionScene() {
    for (auto& entity : entities) partition.Remove(entity.get());
    entities.clear();
    FlushDestroyedComponents();
  }
};

// The fixed-point truncation the partition uses, for the brute force.
bool BruteFixed(f32 value, s64* out) {
  // One world unit is 16384 steps, so 1.5 becomes 24576, and the cast drops what is left of a
  // step.
  const double fixed = double(value) * 16384.0;
  // The range test is written as a negation so that NaN, which fails both comparisons, is refused
  // as well. It also keeps the cast within s64: 1e30 is refused, while -1e12 gives about -1.6e16
  // and passes.
  if (!(fixed > -9.2e18 && fixed < 9.2e18)) return false;
  *out = s64(fixed);
  return true;
}

// Every entity the word sees whose bounding sphere, raised by its half
// height, reaches the query sphere, by the definition.
std::vector<Entity*> BruteQuery(PartitionScene& scene, const Sphere& sphere, u32 word) {
  std::vector<Entity*> found;
  s64 cx, cy, cz;
  // A centre that has no fixed-point form finds nothing, not even entities at equally odd places.
  if (!BruteFixed(sphere.centre.x, &cx) || !BruteFixed(sphere.centre.y, &cy) || !BruteFixed(sphere.centre.z, &cz))
    return found;
  for (auto& held : scene.entities) {
    Entity* entity = held.get();
    // Removed entities stay in the scene's list, so membership has to be asked of the partition.
    if (!scene.partition.Contains(entity)) continue;
    CoPhysics* physics = PartitionScene::Physics(entity);
    if (!CollisionTest(word, physics->GetCollisionWord(), GetCollisionMatrix())) continue;
    const vec3 p = physics->GetWorldPosition();
    s64 px, py, pz;
    if (!BruteFixed(p.x, &px) || !BruteFixed(p.y, &py) || !BruteFixed(p.z, &pz)) continue;
    // The differences are squared as long double because a distance of 1.6e16 steps squared would
    // overflow s64.
    const long double dx = px - cx;
    const long double dy = py + s64(physics->GetCachedHalfHeight() * 16384.0) - cy;
    const long double dz = pz - cz;
    // Each radius is truncated before the sum, and so is the half height above. Truncating the sum
    // instead could come out one step larger.
    const long double reach = s64(sphere.radius * 16384.0) + s64(physics->GetCachedBoundingRadius() * 16384.0);
    if (reach * reach >= dx * dx + dy * dy + dz * dz) found.push_back(entity);
  }
  return found;
}

// Query promises no order here, so both lists are sorted by address and compared as sets.
std::vector<Entity*> Sorted(std::vector<Entity*> list) {
  std::sort(list.begin(), list.end());
  return list;
}

}  // namespace

TEST(EntityPartition, QueriesAgreeWithABruteForceListThroughMovesRemovalsAndOddCoordinates) {
  // The fixed seed gives the same stream of raw numbers on every run, so a failing tick and query
  // can be found again.
  std::mt19937 random(20261215);
  std::uniform_real_distribution<f32> inside(-45, 65);
  std::uniform_real_distribution<f32> unit(0, 1);
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // NaN, infinity and the two values of size 1e30 have no fixed-point form. The other four have
  // one but lie far outside the square.
  const f32 odd[] = {nan, 1e30f, -1e30f, -1e12f, 3e9f, -200.0f, 1e5f, std::numeric_limits<f32>::infinity()};
  auto place = [&]() {
    const f32 roll = unit(random);
    // After the offsets x runs from -55 to 55 and z from -65 to 45, so some ordinary places also
    // fall outside the square, for example x = -50.
    vec3 at(inside(random) - 10, inside(random) * 0.1f, inside(random) - 20);
    // One roll decides both cases, so at most one of the two coordinates is odd: x below 0.15, z
    // above 0.85.
    if (roll < 0.15f) at.x = odd[random() % 8];
    if (roll > 0.85f) at.z = odd[random() % 8];
    return at;
  };
  PartitionScene scene;
  for (int i = 0; i < 120; ++i)
    scene.Make(place(), 0.2f + unit(random) * 3, unit(random) * 2, unit(random) < 0.2f ? kUnseenWord : kSeenWord);
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Partition");
  TaskDispatcher jobs(0, 0, 0, &pool);
  size_t hits = 0;
  for (int tick = 0; tick < 40; ++tick) {
    for (auto& entity : scene.entities)
      if (unit(random) < 0.2f) PartitionScene::Physics(entity.get())->SetWorldPosition(place());
    // This happens at ticks 3, 10, 17 and so on. The pick may be an entity removed before, which
    // also exercises a repeated Remove.
    if (tick % 7 == 3) {
      Entity* gone = scene.entities[random() % scene.entities.size()].get();
      scene.partition.Remove(gone);
      scene.Make(place());
    }
    // Even ticks pass the dispatcher and odd ones pass null, so both ways of updating face the
    // same brute force.
    scene.partition.Update(tick % 2 == 0 ? &jobs : nullptr);
    for (int q = 0; q < 20; ++q) {
      Sphere sphere{place(), unit(random) * 30};
      Array<Entity*> out(kMEMTAG_Container);
      const u32 count = scene.partition.Query(sphere, out, kQueryWord);
      ASSERT_EQ(count, out.Count());
      std::vector<Entity*> got(out.Data(), out.Data() + out.Count());
      const std::vector<Entity*> expected = BruteQuery(scene, sphere, kQueryWord);
      ASSERT_EQ(Sorted(got), Sorted(expected)) << "tick " << tick << " query " << q << " at " << sphere.centre.x
                                               << "," << sphere.centre.z << " r " << sphere.radius;
      hits += got.size();
    }
  }
  // Two empty lists also compare equal, so without this check the test could pass on queries that
  // hit nothing.
  EXPECT_GT(hits, 100u) << "the queries found something to compare";
}

TEST(EntityPartition, SixteenEntriesUpdateSeriallyAndSeventeenOnThreeTasksOfSixSixAndFive) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Partition");
  TaskDispatcher jobs(0, 0, 0, &pool);
  PartitionScene scene;
  for (int i = 0; i < 16; ++i) scene.Make(vec3(f32(i), 0, -20));
  scene.partition.Update(&jobs);
  EXPECT_EQ(scene.partition.GetLastBatchCount(), 0u);
  scene.Make(vec3(30, 0, -20));
  scene.partition.Update(&jobs);
  // Seventeen entries over three tasks round up to six each, starting at 0, 6 and 12. The last
  // batch still records a count of 6, although 12 + 6 = 18 passes the end and only five entries
  // remain for it.
  ASSERT_EQ(scene.partition.GetLastBatchCount(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(scene.partition.GetBatch(i).first, i * 6);
    EXPECT_EQ(scene.partition.GetBatch(i).count, 6u) << "the third stops at the count";
  }
}

TEST(EntityPartition, ARemovedEntryIsReusedAfterTheNextUpdate) {
  PartitionScene scene;
  Entity* first = scene.Make(vec3(0, 0, -20));
  // The pointer is kept only to compare addresses later, so it does not matter that the entry is
  // given up.
  const EntityPartition::Entry* entry = scene.partition.FindEntry(first);
  scene.partition.Remove(first);
  Entity* second = scene.Make(vec3(1, 0, -20));
  EXPECT_NE(scene.partition.FindEntry(second), entry) << "not before the update";
  // The removed entry is still listed beside the new one. The update drops it, and from then on
  // its storage can be handed out again.
  EXPECT_EQ(scene.partition.GetListedEntryCount(), 2u);
  scene.partition.Update();
  EXPECT_EQ(scene.partition.GetListedEntryCount(), 1u);
  Entity* third = scene.Make(vec3(2, 0, -20));
  EXPECT_EQ(scene.partition.FindEntry(third), entry);
}

TEST(EntityPartition, ARecentrePlacesEveryEntityAgainAtTheNextUpdate) {
  PartitionScene scene;
  Entity* still = scene.Make(vec3(5, 0, -15));
  // The new square runs from 50 to 150 on both axes, so the entity at (5, -15) is now outside it.
  // Recentring only clears its node, and the update picks the new one.
  scene.partition.Recentre(100, 100);
  EXPECT_EQ(scene.partition.FindEntry(still)->node, EntityPartition::kNoNode);
  Array<Entity*> out(kMEMTAG_Container);
  scene.partition.Update();
  EXPECT_EQ(scene.partition.FindEntry(still)->node, 0) << "outside the new square: the root";
  // Being filed at the root keeps an entity outside the square within reach of queries.
  EXPECT_EQ(scene.partition.Query(Sphere{vec3(5, 0, -15), 1}, out, kQueryWord), 1u);
}

TEST(EntityPartition, EntriesAddedWhileSuspendedWaitWithoutNodeUntilTheSerialUpdate) {
  PartitionScene scene;
  scene.partition.SetSuspended(true);
  Entity* late = scene.Make(vec3(3, 0, -18));
  EXPECT_EQ(scene.partition.FindEntry(late)->node, EntityPartition::kNoNode);
  // While suspended, Update places nothing and only leaves a note that one is owed.
  scene.partition.Update();
  EXPECT_TRUE(scene.partition.HasPendingUpdate());
  EXPECT_EQ(scene.partition.FindEntry(late)->node, EntityPartition::kNoNode);
  scene.partition.SetSuspended(false);
  scene.partition.UpdateSerial();
  EXPECT_NE(scene.partition.FindEntry(late)->node, EntityPartition::kNoNode);
  EXPECT_FALSE(scene.partition.HasPendingUpdate());
}

TEST(EntityPartition, AQueryReturnsWhatJustTouchesAndNeverWhatTheWordDoesNotSee) {
  PartitionScene scene;
  // Bounding radius sqrt(2) x 0.5 (a box of half size 0.5), raised by a
  // half height of 1: its centre sits at y = 1 for the query.
  Entity* touching = scene.Make(vec3(0, 0, -20), 0.5f, 1);
  Entity* hidden = scene.Make(vec3(0, 0, -20), 0.5f, 1, kUnseenWord);
  const EntityPartition::Entry* entry = scene.partition.FindEntry(touching);
  // A sphere whose reach equals the distance exactly, in fixed point.
  const s64 reach = s64(4) * 16384 + entry->boundingRadius;
  const f32 distance = f32(double(reach) / 16384.0);
  Array<Entity*> out(kMEMTAG_Container);
  EXPECT_EQ(scene.partition.Query(Sphere{vec3(0, 1 + distance, -20), 4}, out, kQueryWord), 1u);
  EXPECT_EQ(out[0], touching);
  // The extra 0.001 is about 16 steps, enough to miss.
  EXPECT_EQ(scene.partition.Query(Sphere{vec3(0, 1 + distance + 0.001f, -20), 4}, out, kQueryWord), 0u);
  // This sphere easily holds both entities, so only the collision word can keep the second one
  // out.
  EXPECT_EQ(scene.partition.Query(Sphere{vec3(0, 0, -20), 100}, out, kQueryWord), 1u);
  EXPECT_EQ(out[0], touching) << "never the unseen one";
  (void)hidden;
}
