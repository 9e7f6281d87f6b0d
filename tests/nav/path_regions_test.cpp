/*
 * Checks how rectangles on the ground plane are gathered for the path graph. One part covers the
 * pending list, which grows by appending and is emptied in a single take. The other builds
 * entities with rigid bodies, collects the regions of those that qualify and compares each with
 * the body's box seen from above. A region is a vec4 of low x, low z, high x and high z.
 */
#include "nav/path_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "object/entity/entity.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

TEST(PathRegions, PendingRegionsWaitUntilTheGraphTakesThemAllAtOnce) {
  // The pending list is shared by the whole process, so it is emptied first; otherwise the count
  // of 3 below could include older entries.
  TakePendingPathRegions();
  EXPECT_TRUE(GetPendingPathRegions().IsEmpty());

  Array<vec4> first(kMEMTAG_Navigation), second(kMEMTAG_Navigation);
  first.PushBack(vec4(0, 0, 1, 1));
  second.PushBack(vec4(2, 2, 3, 3));
  second.PushBack(vec4(-1, -1, 0, 0));
  AppendPendingPathRegions(first);
  AppendPendingPathRegions(second);
  ASSERT_EQ(GetPendingPathRegions().Count(), 3u);
  // Index 1 is the first box of the second batch, so appending keeps the order.
  EXPECT_EQ(GetPendingPathRegions()[1].x, 2.0f);

  TakePendingPathRegions();
  EXPECT_TRUE(GetPendingPathRegions().IsEmpty());
}

TEST(PathRegions, ADomainWithoutObstructingEntitiesGivesNoRegions) {
  Array<vec4> out(kMEMTAG_Navigation);
  EXPECT_EQ(ComputePathRegions(nullptr, out), 0u);
  EXPECT_TRUE(out.IsEmpty());
}

// Entities with a rigid body of the default box (half size 1); deleted
// with the fixture.
struct RegionBodies {
  std::vector<std::unique_ptr<Entity>> entities;
  // Entities go first, then the flush deals with the components their destruction leaves behind.
  ~RegionBodies() {
    entities.clear();
    FlushDestroyedComponents();
  }
  Entity* Body(bool fixed, CollisionLayer layer, bool proscribes, const vec3& at, const quat& turn = quat::Identity()) {
    // Callers get a plain pointer while the vector keeps ownership; it stays valid when the vector
    // grows, as only the unique_ptr moves.
    entities.push_back(std::make_unique<Entity>());
    Entity* entity = entities.back().get();
    auto* body = new CoPhysicsRigidBody();
    body->SetCollisionLayer(layer);
    body->SetFixed(fixed);
    body->ProscribePathNodes = proscribes;
    body->SetWorldPosition(at);
    body->SetWorldRotation(turn);
    entity->AddComponent(body);
    return entity;
  }
  Entity* Bare() {
    entities.push_back(std::make_unique<Entity>());
    return entities.back().get();
  }
};

TEST(PathRegions, OnlyFixedBodiesThatProscribePathNodesAndMeetStaticQueriesGiveTheirBoxFromAbove) {
  RegionBodies bodies;
  // A body counts as static by its flag or by its layer. Each refused case fails just one of the
  // three conditions: static, proscribing, seen by static queries.
  const struct {
    const char* name;
    bool fixed;
    CollisionLayer layer;
    bool proscribes;
    bool region;
  } cases[] = {
      {"fixed on the fixed layer", true, kLAYER_Fixed, true, true},
      {"fixed by its flag on the layer every query sees", true, kLAYER_All, true, true},
      {"static by the building layer", false, kLAYER_Building, true, true},
      {"static by the physical-only layer", false, kLAYER_FixedPhysicalOnly, true, true},
      {"a moving body", false, kLAYER_All, true, false},
      {"a fixed body that allows path nodes", true, kLAYER_Fixed, false, false},
      {"fixed dressing, which static queries do not see", true, kLAYER_Dressing, true, false},
      {"static by the player-only layer, which static queries do not see", false, kLAYER_LVPlayerOnly, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Array<Entity*> list(kMEMTAG_Navigation);
    list.PushBack(bodies.Body(c.fixed, c.layer, c.proscribes, vec3(10, 3, 20)));
    Array<vec4> out(kMEMTAG_Navigation);
    out.PushBack(vec4(-7, -7, -7, -7));  // what the caller had stays
    EXPECT_EQ(CollectEntityPathRegions(list, out), c.region ? 1u : 0u);
    // Stops here on a wrong count, so that out[1] is not read past the end.
    ASSERT_EQ(out.Count(), c.region ? 2u : 1u);
    EXPECT_EQ(out[0], vec4(-7, -7, -7, -7));
    if (c.region) {
      // Centre (10, 3, 20) with half size 1 gives x 9 to 11 and z 19 to 21; the height 3 plays no
      // part.
      EXPECT_NEAR(out[1].x, 9, 1e-4f);
      EXPECT_NEAR(out[1].y, 19, 1e-4f);
      EXPECT_NEAR(out[1].z, 11, 1e-4f);
      EXPECT_NEAR(out[1].w, 21, 1e-4f);
    }
  }
}

TEST(PathRegions, ATurnedBodyGivesTheBoxAroundItAndEmptyReferencesAreSkipped) {
  RegionBodies bodies;
  // A quaternion holds the sine and cosine of half the angle: both are sqrt(0.5) for a quarter
  // turn, and 0.3926991 is pi/8 for an eighth.
  const f32 half = std::sqrt(0.5f);
  Array<Entity*> list(kMEMTAG_Navigation);
  list.PushBack(nullptr);
  list.PushBack(bodies.Bare());
  // An eighth and a quarter of a turn about y.
  list.PushBack(bodies.Body(true, kLAYER_Fixed, true, vec3(0, 0, 0), quat(0, std::sin(0.3926991f), 0, std::cos(0.3926991f))));
  list.PushBack(bodies.Body(true, kLAYER_Fixed, true, vec3(-4, 1, 4), quat(0, half, 0, half)));
  Array<vec4> out(kMEMTAG_Navigation);
  ASSERT_EQ(CollectEntityPathRegions(list, out), 2u);
  // The eighth of a turn reaches out to the corners (the square's half
  // diagonal); the quarter turn keeps the square's size.
  const f32 reach = std::sqrt(2.0f);
  EXPECT_NEAR(out[0].x, -reach, 1e-4f);
  EXPECT_NEAR(out[0].w, reach, 1e-4f);
  // Around (-4, 1, 4) the unchanged square spans x -5 to -3 and z 3 to 5.
  EXPECT_NEAR(out[1].x, -5, 1e-4f);
  EXPECT_NEAR(out[1].y, 3, 1e-4f);
  EXPECT_NEAR(out[1].z, -3, 1e-4f);
  EXPECT_NEAR(out[1].w, 5, 1e-4f);
}

}  // namespace
