/*
 * Checks how obstructions held in one shared set change the path costs of terrain patches, and how
 * the set answers segment and box queries. Registering a polygon gives a handle, but patches
 * change only when Update runs, and removal waits for the next Update in the same way. The set
 * outlives each RouteWorld, so a test that registers something has to unregister it and update
 * before it ends, or the next world would take it over. Further tests cover the component that
 * registers for an entity and the text of one of its attributes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "nav/co_path_obstruction.h"
#include "nav/path_obstruction.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "physics/co_physics.h"
#include "tests/nav/route_fixtures.h"

namespace {

// The first two entrances of the world's first block and the segment
// between their nodes.
struct EntrancePair {
  TerrainPatch* patch;
  const EntranceNode* a;
  const EntranceNode* b;
  vec2 from, to;
  u32 entry;

  // The pair keeps plain pointers into the world's patch, so the world has to outlive it. gtest's
  // ASSERT macros return and cannot stand in a constructor, hence EXPECT.
  explicit EntrancePair(RouteWorld& world) : patch(world.Tile(0, 0)->blockGrid[0]) {
    EXPECT_GE(patch->GetEntrances().Count(), 2u);
    a = patch->GetEntrance(0);
    b = patch->GetEntrance(1);
    patch->GetGraph()->GetNodePositionXZ(&from, a->graphNode);
    patch->GetGraph()->GetNodePositionXZ(&to, b->graphNode);
    entry = Patch::CostIndex(a->index, b->index);
  }
  // A square of side 0.5 whose nearest edge lies `distance` beside the
  // middle of the segment.
  std::vector<vec3> SquareBeside(f32 distance) const {
    const vec2 d = to - from;
    const f32 length = std::sqrt(d.x * d.x + d.y * d.y);
    // (-dy, dx) is d turned by a quarter; dividing by the length, which must not be 0, makes it a
    // unit step away from the segment. The centre goes out by half a side more than the distance:
    // for 3.5 it lies 3.75 away, which leaves the facing edge at 3.5.
    const vec2 side(-d.y / length, d.x / length);
    const vec2 c = (from + to) * 0.5f + side * (distance + 0.25f);
    return {vec3(c.x - 0.25f, 0, c.y - 0.25f), vec3(c.x + 0.25f, 0, c.y - 0.25f), vec3(c.x + 0.25f, 0, c.y + 0.25f),
            vec3(c.x - 0.25f, 0, c.y + 0.25f)};
  }
  s32 Active() const { return patch->GetActiveCostTable()[entry]; }
  s32 Base() const { return patch->GetBaseCostTable()[entry]; }
};

TEST(PathObstructions, OverlaysScaleOrCloseTheEntrancePairsTheyComeNearAndRemovalRestoresThem) {
  struct Obstruction {
    f32 distance;
    bool hard;
  };
  struct Case {
    const char* what;
    std::vector<Obstruction> obstructions;
    s32 factor;  // of the base entry; -1: closed
    s32 segment;  // Patch::TestSegment of the pair's segment
  };
  // The obstructions of a case are registered in the order listed, so the last two cases check
  // that closing wins in either order.
  const std::vector<Case> cases = {
      {"a soft one across the pair", {{0, false}}, 4, 4},
      {"a hard one across the pair", {{0, true}}, -1, -1},
      {"a soft one within 4", {{3.5f, false}}, 4, 4},
      {"one 4.5 away adds no overlay", {{4.5f, false}}, 1, 1},
      {"two soft ones: max(current, 4 x base), not 16 x", {{0, false}, {1, false}}, 4, 4},
      {"soft after hard: a closed pair stays closed", {{0, true}, {1, false}}, -1, -1},
      {"hard after soft", {{1, false}, {0, true}}, -1, -1},
  };
  for (const Case& c : cases) {
    RouteWorld world(1);
    EntrancePair pair(world);
    const s32 base = pair.Base();
    // With a base of 0 the factors 1 and 4 would give the same entry, so the checks below need a
    // positive one.
    ASSERT_GT(base, 0);
    PathObstructionSet& set = GetPathObstructionSet();
    std::vector<PoolHandle> handles;
    for (const Obstruction& o : c.obstructions) {
      const std::vector<vec3> square = pair.SquareBeside(o.distance);
      handles.push_back(set.Register(square.data(), 4, o.hard));
    }
    EXPECT_EQ(pair.Active(), base) << c.what << ": nothing changes before the update";
    set.Update();
    EXPECT_EQ(pair.Active(), c.factor < 0 ? -1 : base * c.factor) << c.what;
    EXPECT_EQ(pair.Base(), base) << c.what;
    // TestSegment takes the start and the offset to the end, not two end points.
    const vec4 segment(pair.from.x, pair.from.y, pair.to.x - pair.from.x, pair.to.y - pair.from.y);
    EXPECT_EQ(pair.patch->TestSegment(segment), c.segment) << c.what;
    if (c.factor == 1) {
      EXPECT_EQ(pair.patch->GetActiveCostTable(), pair.patch->GetBaseCostTable()) << c.what;
    }

    // Removal shows only after the Update. Then patch, tile and set must hold nothing, as the next
    // case shares the set.
    for (const PoolHandle& h : handles) set.Unregister(h);
    set.Update();
    EXPECT_EQ(pair.Active(), base) << c.what;
    EXPECT_EQ(pair.patch->GetActiveCostTable(), pair.patch->GetBaseCostTable()) << c.what;
    EXPECT_EQ(pair.patch->GetOverlayCount(), 0u) << c.what;
    EXPECT_FALSE(pair.patch->HasObstructions()) << c.what;
    EXPECT_TRUE(pair.patch->GetTile()->obstructedPatches.IsEmpty()) << c.what;
    EXPECT_EQ(set.LiveCount(), 0) << c.what;
  }
}

TEST(PathObstructions, TilesPlacedLaterTakeTheAppliedOnesAndUnloadingForgetsThem) {
  PathObstructionSet& set = GetPathObstructionSet();
  PoolHandle handle;
  {
    RouteWorld world(1);
    const vec3 square[] = {vec3(-10, 0, -10), vec3(-8, 0, -10), vec3(-8, 0, -8), vec3(-10, 0, -8)};
    handle = set.Register(square, 4, true);
    set.Update();
    PathObstruction* applied = set.Resolve(handle);
    ASSERT_NE(applied, nullptr);
    EXPECT_TRUE(applied->applied);
    EXPECT_FALSE(applied->patches.IsEmpty());
  }
  // The handle resolves even with no world: unloading empties the list of patches but keeps the
  // obstruction, so the second world can take it without another Register or Update.
  PathObstruction* kept = set.Resolve(handle);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->patches.IsEmpty()) << "the unloaded tile's patches are forgotten";
  {
    RouteWorld again(1);
    EXPECT_FALSE(kept->patches.IsEmpty()) << "placing the tile overlays it again";
    EXPECT_TRUE(again.Tile(0, 0)->blockGrid[0]->HasObstructions());
  }
  set.Unregister(handle);
  set.Update();
  EXPECT_EQ(set.LiveCount(), 0);
}

TEST(PathObstructions, SegmentQueriesSeeOnlyAppliedObstructionsAndAheadOfTheStart) {
  RouteWorld world(1);
  PathObstructionSet& set = GetPathObstructionSet();
  const vec3 square[] = {vec3(-10, 0, -10), vec3(-8, 0, -10), vec3(-8, 0, -8), vec3(-10, 0, -8)};
  const PoolHandle handle = set.Register(square, 4, false);
  // Start x and z, then the offset: it runs from x -20 to 0 at z -9, through the middle of the
  // square.
  const vec4 through(-20, -9, 20, 0);
  EXPECT_FALSE(set.IsSegmentBlocked(through, 0.5f)) << "not applied before the update";
  set.Update();
  EXPECT_TRUE(set.IsSegmentBlocked(through, 0.5f));
  // At z -12 the segment passes 2 from the square's edge at -10, so a radius of 1.5 misses it and
  // 2.5 reaches it.
  EXPECT_FALSE(set.IsSegmentBlocked(vec4(-20, -12, 20, 0), 1.5f));
  EXPECT_TRUE(set.IsSegmentBlocked(vec4(-20, -12, 20, 0), 2.5f));
  Array<PathObstruction*> found{kMEMTAG_HLG};
  // Here the vec4 is a box from low to high corner; it meets the square only at the point (-8,
  // -8).
  set.CollectInBox(vec4(-8, -8, 0, 0), found);
  EXPECT_EQ(found.Count(), 1u) << "touching counts";
  PathObstruction* o = set.Resolve(handle);
  const vec4 box(-30, -30, 30, 30);
  EXPECT_FALSE(SegmentHitsObstruction(box, vec4(-7, -9, 5, 0), *o, 0.5f, true)) << "behind the start";
  EXPECT_TRUE(SegmentHitsObstruction(box, vec4(-7, -9, 5, 0), *o, 1.5f, false));
  // The segment starts at x -7 and leads away from the square's edge at -8, so its start is the
  // nearest point, 1 away.
  EXPECT_FLOAT_EQ(DistanceToObstruction(box, vec4(-7, -9, 5, 0), *o, false), 1.0f);
  EXPECT_FLOAT_EQ(DistanceToObstruction(box, vec4(-7, -9, 5, 0), *o, true), 4.0f);
  set.Unregister(handle);
  set.Update();
}

// An entity at a place, with a transform.
std::unique_ptr<Entity> Marker(const vec3& at) {
  auto entity = std::make_unique<Entity>();
  auto* transform = new CoTransform();
  entity->AddComponent(transform);
  transform->SetWorldPosition(at);
  return entity;
}

TEST(PathObstructions, TheComponentRegistersOneObstructionHoweverOftenItIsSwitchedBeforeAnUpdate) {
  // Entities cache the physics component only when its class is known
  // before the first entity looks one up.
  CoPhysics::GetStaticType();
  RouteWorld world(1);
  PathObstructionSet& set = GetPathObstructionSet();
  std::vector<std::unique_ptr<Entity>> corners;
  for (const vec3& p : {vec3(-10, 0, -10), vec3(-8, 0, -10), vec3(-8, 0, -8)}) corners.push_back(Marker(p));
  auto owner = std::make_unique<Entity>();
  auto* component = new CoPathObstruction();
  // Switched off and given its corners before it is attached, so that AddComponent registers
  // nothing.
  component->StartActive = false;
  for (auto& corner : corners) component->ObstructionPoints.PushBack(EntityRef::FromEntity(corner.get()));
  owner->AddComponent(component);
  EXPECT_EQ(set.LiveCount(), 0) << "StartActive is off";

  component->SetActive(true);
  component->SetActive(true);
  EXPECT_EQ(set.LiveCount(), 1);
  // Off and on again before the update: the new one stands, the old leaves.
  component->SetActive(false);
  component->SetActive(true);
  set.Update();
  EXPECT_EQ(set.LiveCount(), 1);
  // The handle is fetched only now, because switching off and on replaced the registration made by
  // the first SetActive.
  PathObstruction* o = set.Resolve(component->GetRegistration());
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->applied);
  ASSERT_EQ(o->points.Count(), 3u);
  EXPECT_EQ(o->points[1], vec3(-8, 0, -10)) << "corners in array order";

  // The component is not deleted by detaching it, so the test does that itself, before the corners
  // it refers to go.
  owner->RemoveComponent(component);  // detaching switches it off
  set.Update();
  EXPECT_EQ(set.LiveCount(), 0);
  delete component;
  owner.reset();
  corners.clear();
  FlushDestroyedComponents();
}

TEST(PathObstructions, TheHardObstructionDescriptionKeepsItsSpaces) {
  const Attribute* hard = nullptr;
  for (const Attribute* a : *CoPathObstruction::GetAttributes())
    if (std::strcmp(a->Name.Text(), "HardObstruction") == 0) hard = a;
  ASSERT_NE(hard, nullptr);
  ASSERT_NE(hard->Description, nullptr);
  // The comparison counts each space, and adjacent literals join with nothing added between them.
  EXPECT_STREQ(hard->Description,
               "A 'hard' obstruction will actually prevent movement through it.                        A soft "
               "obstruction will only make the path cost more expensive,                        making it more likely "
               "to be avoided.");
}

}  // namespace
