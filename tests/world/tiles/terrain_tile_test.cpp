// Terrain tiles spawned into the headless worlds over heightfields, surface
// maps and collision shapes held by the resource system.
#include "world/tiles/terrain_tile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/script/app_config.h"
#include "core/memory/memory.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "physics/co_dummy_physics.h"
#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/shapes/stitched_heightfield_shape.h"
#include "physics/physics_world.h"
#include "physics/rigid_body.h"
#include "physics/sampled_height_field_shape.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"
#include "tests/world/scope/scope_world_support.h"
#include "tests/world/tiles/world_path_tiles.h"
#include "world/level/level_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"

namespace {

using scopetest::ScopeWorldTest;

// Four samples a side over a tile four units wide make cells of one unit, so cell numbers and
// world distances can be compared by eye.
constexpr u32 kTerrainTestSide = 4;
// With that width the tile spans x 38 to 42 and z -22 to -18. The three coordinates differ, so a
// mixed-up axis shows.
const vec3 kTerrainTestCentre(40, 5, -20);

// Spawns terrain tiles from one level record and one tile record, both members that the tests edit
// before or after a spawn. The heightfields it makes lie over the manager's default buffer, so
// writing that buffer sets the ground of the tiles.
class TerrainTileTest : public ScopeWorldTest {
protected:
  void SetUp() override {
    ScopeWorldTest::SetUp();
    RegisterHeightfieldType();
    RegisterPhysicalSurfaceMapType();
    ASSERT_TRUE(Parse("Prototype TileCrate : BaseEntity { Add CoTransform { } }\n"));
    HeightfieldRsMgr& heightfields = HeightfieldRsMgr::Get();
    // The manager outlives the fixture, so its side is remembered here and put back in TearDown.
    m_savedSide = heightfields.DefaultSide();
    heightfields.FreeDefaultBuffer();
    // The buffer has to exist at this size before AddHeightfield runs below, because a new
    // heightfield takes whatever default it finds.
    ASSERT_TRUE(heightfields.SetDefaultSize(kTerrainTestSide));
    level.TileSize = vec2(f32(kTerrainTestSide), f32(kTerrainTestSide));
    // The y scale is the height of a full sample: 65535 stands for 200 units and 0 for none.
    level.Scale = vec3(1, 200, 1);
    // The two scales start equal, which is what lets a stored terrain shape be used; one test
    // changes the tile's to see it refused.
    tile.Scale = level.Scale;
    tile.Heightfield = AddHeightfield();
    g_disablePathFinding = false;
  }
  void TearDown() override {
    // Reset here as well, because a test that switches path finding off may end early on a failed
    // assertion.
    g_disablePathFinding = false;
    ClearTilePathData();
    // Path data and released domains are cleared while the worlds still exist; the base class
    // takes those down next.
    FlushReleasedDomains();
    ScopeWorldTest::TearDown();
    HeightfieldRsMgr& heightfields = HeightfieldRsMgr::Get();
    // The buffer goes after the worlds, whose tiles and bodies may have been reading its samples.
    heightfields.FreeDefaultBuffer();
    if (m_savedSide != 0) heightfields.SetDefaultSize(m_savedSide);
  }

  // A heightfield over the shared default buffer, whose samples the test
  // writes.
  RsRef<Heightfield> AddHeightfield() {
    // The table takes the heightfield in as a resource made outside it, and the row it returns is
    // what the reference is built from.
    const u32 row = table->AddExternalInstance(RsTypeOf<Heightfield>::Descriptor(), CreateHeightfield());
    return RsRef<Heightfield>::FromRow(row);
  }
  // Samples are stored row by row, so column 2 of row 1 is index 1 * 4 + 2 = 6. The write goes to
  // the shared buffer and therefore reaches heightfields that already exist, including those of
  // spawned tiles.
  static void SetSamples(u16 (*sample)(u32 column, u32 row)) {
    u16* samples = HeightfieldRsMgr::Get().DefaultBuffer();
    for (u32 row = 0; row < kTerrainTestSide; ++row)
      for (u32 column = 0; column < kTerrainTestSide; ++column)
        samples[row * kTerrainTestSide + column] = sample(column, row);
  }
  template <class T>
  RsRef<T> AddObject(void* object) {
    return RsRef<T>::FromRow(table->AddExternalInstance(RsTypeOf<T>::Descriptor(), object));
  }
  // Goes through the type's own manager, so that the object is allocated in the way the same
  // manager will later destroy it.
  static void* CreateManaged(const RsTypeDescriptor* descriptor) {
    return descriptor->Manager->CreateObject(descriptor);
  }
  // The tile receives the addresses of the fixture's records, so it must be gone before the
  // fixture is, and an edit to a record after this call can still be seen by it.
  std::unique_ptr<TerrainTile> MakeTile(s32 column = 3, s32 row = 7) {
    return std::make_unique<TerrainTile>(column, row, nullptr, &level, &tile);
  }
  PhysicsWorld* Physics() { return manager.GetWorld(WORLD_Game)->GetPhysicsWorld(); }
  // Names `node` as the tile's terrain shape and holds a lock on its
  // resource: shapes unload with their last lock, and every tile the test
  // spawns must meet the same one. The node lives on the test's stack, so
  // ReleaseTerrainShape takes it out before the table frees the resource.
  CollisionShape* LockTerrainShape(CollisionShapeNode* node) {
    // Allocated from the engine's heap and constructed in place, since the table and not the test
    // frees the resource in the end.
    auto* resource = new (MemAlloc(sizeof(CollisionShape), 16, kMEMTAG_Level)) CollisionShape();
    resource->shape = node;
    tile.TerrainShape = AddObject<CollisionShape>(resource);
    // This lock belongs to the test and is matched by the one in ReleaseTerrainShape; destroying a
    // tile therefore does not drop the last one.
    table->Lock(tile.TerrainShape.Row(), RsTypeOf<CollisionShape>::Descriptor());
    return resource;
  }
  void ReleaseTerrainShape(CollisionShape* resource) {
    // The pointer is cleared before the unlock because the unlock may free the resource at once,
    // and the node is not heap memory it could free.
    resource->shape = nullptr;
    table->Unlock(tile.TerrainShape.Row(), RsTypeOf<CollisionShape>::Descriptor());
  }

  LevelData level;
  TileData tile;

private:
  u32 m_savedSide = 0;
};

TEST_F(TerrainTileTest, SpawnBuildsTheTerrainBodyAndEntityWhereTheTileLies) {
  // The smallest sample is 655 at column 0, row 0 and the largest 3000 + 150 + 655 = 3805 at
  // column 3, row 3. Different steps for columns and rows keep the corners apart.
  SetSamples([](u32 column, u32 row) { return u16(1000 * column + 50 * row + 655); });
  std::unique_ptr<TerrainTile> terrain = MakeTile();
  EXPECT_STREQ(terrain->GetName().Text(), "003x007");
  EXPECT_EQ(terrain->GetSceneKey()[0], 3);
  EXPECT_EQ(terrain->GetSceneKey()[1], 7);
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));

  const KWSampledHeightFieldShape* shape = terrain->GetShape();
  ASSERT_NE(shape, nullptr);
  // Four cells need five lines of points, one more than the heightfield has samples.
  EXPECT_EQ(shape->GetColumns(), kTerrainTestSide + 1);
  EXPECT_EQ(shape->GetUserFlags() & KWSampledHeightFieldShape::kTerrainUserFlag,
            KWSampledHeightFieldShape::kTerrainUserFlag);
  // The extremes are about 2.0 and 11.6 units: 655 and 3805 as parts of 65535, times the scale of
  // 200.
  EXPECT_FLOAT_EQ(shape->GetMinHeight(), 655 / 65535.0f * 200);
  EXPECT_FLOAT_EQ(shape->GetMaxHeight(), (3000 + 150 + 655) / 65535.0f * 200);

  btRigidBody* body = terrain->GetBody();
  ASSERT_NE(body, nullptr);
  const vec3 origin = GetRigidBodyTransform(body).origin;
  // The body sits half a cell beyond the tile's centre in x and z: 40 + 0.5 and -20 + 0.5.
  EXPECT_FLOAT_EQ(origin.x, 40.5f);
  // The body's origin is the middle of the height range, about 6.8, moved by the tile's y of 5 and
  // down by 100, half the height scale. That gives about -88.2.
  EXPECT_FLOAT_EQ(origin.y, (shape->GetMinHeight() + shape->GetMaxHeight()) / 2 + 5 - 100);
  EXPECT_FLOAT_EQ(origin.z, -19.5f);
  // Both bits of the mask have to be set; other flags may be set as well.
  EXPECT_EQ(GetRigidBodyCollisionFlags(body) & 0x8001u, 0x8001u);
  // Both start at a value the expectations below do not accept, so a filter that was not written
  // cannot pass.
  s32 group = -1, mask = -1;
  ASSERT_TRUE(Physics()->GetRigidBodyFilter(body, &group, &mask));
  EXPECT_EQ(group, 0);
  EXPECT_EQ(mask, 10);

  Entity* entity = terrain->GetTerrainEntity();
  ASSERT_NE(entity, nullptr);
  EXPECT_STREQ(entity->GetPrototypeName().Text(), "Terrain_003x007");
  EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Terrain));
  EXPECT_EQ(entity->GetWorld(), manager.GetWorld(WORLD_Game));
  auto* dummy = entity->GetComponent<CoDummyPhysics>();
  ASSERT_NE(dummy, nullptr);
  ASSERT_EQ(dummy->GetBodyCount(), 1u);
  EXPECT_EQ(GetRigidBodyOwner(body), dummy);
  EXPECT_EQ(entity->GetComponent<CoTransform>()->GetWorldPosition(), kTerrainTestCentre);

  // Taken down: the body leaves the world, the entity is deleted, the
  // heightfield is unpinned.
  const u32 heightfieldRow = tile.Heightfield.Row();
  // The tile pinned the heightfield when it was constructed, and this pin is what keeps the
  // samples in place under the shape.
  EXPECT_EQ(table->GetPinCount(heightfieldRow), 1u);
  terrain.reset();
  EXPECT_EQ(Physics()->GetRigidBodyCount(), 0u);
  // Destroying the tile queues the entity for deletion instead of deleting it on the spot, which
  // is why the pointer can still be asked here.
  EXPECT_TRUE(entity->IsDeleteQueued());
  EXPECT_EQ(table->GetPinCount(heightfieldRow), 0u);
}

TEST_F(TerrainTileTest, TheTileHeightIsTheGroundThePhysicsWorldFinds) {
  // Heights rise along x and jump by 20000 on odd rows, so neighbouring rows slope in opposite
  // directions. The largest sample is 47100, which still fits 16 bits.
  SetSamples([](u32 column, u32 row) { return u16(column * 9000 + (row % 2) * 20000 + 100); });
  std::unique_ptr<TerrainTile> terrain = MakeTile();
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
  // The ground lies half a cell off the tile, over x 38.5 to 42.5 and z -21.5 to -17.5, so z -17.8
  // still has ground beneath it. The points avoid cell corners, where a wrong interpolation could
  // go unnoticed.
  const struct {
    f32 x, z;
  } points[] = {{40.5f, -19.5f}, {39.2f, -21.1f}, {41.9f, -18.3f}, {40.05f, -20.7f}, {38.7f, -17.8f}};
  for (const auto& p : points) {
    f32 tileHeight = 0, ground = 0;
    vec3 normal;
    ASSERT_TRUE(terrain->GetHeightAndNormal(vec3(p.x, 0, p.z), &normal, &tileHeight));
    CastResult hit;
    // The tile computes its height from its samples, the ray asks the physics body. Ground lies
    // between about -95 and 49 here, well inside the ray's 500 to -500.
    ASSERT_TRUE(Physics()->RayCastClosest(kQUERY_Static, vec3(p.x, 500, p.z), vec3(p.x, -500, p.z), &hit, nullptr));
    ground = hit.point.y;
    EXPECT_NEAR(tileHeight, ground, 0.01f) << p.x << ", " << p.z;
    EXPECT_GT(normal.y, 0.0f);
  }
  // A flat field answers the tile's height less the 100 the body sits
  // below it, and its largest height over the grid.
  SetSamples([](u32, u32) { return u16(0); });
  std::unique_ptr<TerrainTile> flat = MakeTile(4, 7);
  // One tile width to the right, so the two bodies lie side by side and the point at x 44.3 can
  // belong only to the flat one.
  ASSERT_TRUE(flat->Spawn(kTerrainTestCentre + vec3(4, 0, 0)));
  f32 height = 0;
  ASSERT_TRUE(flat->GetHeight(vec3(44.3f, 0, -19), &height));
  EXPECT_FLOAT_EQ(height, 5 - 100);
  EXPECT_FLOAT_EQ(flat->GetMaxHeight(), 0);
  // The first tile's samples have just been overwritten with zeros, yet its maximum is still about
  // 143.7: it is kept from the spawn and not read from the buffer again.
  EXPECT_FLOAT_EQ(terrain->GetMaxHeight(), (3 * 9000 + 20000 + 100) / 65535.0f * 200);
}

TEST_F(TerrainTileTest, CellsFollowTheTileSizeRoundedHalfAwayFromZero) {
  // 127.5 rounds up to 128 cells and 6.4 down to 6. The manager sizes its default buffer by
  // truncating, which makes 127 of the same 127.5, so cell count and sample side need not agree.
  const struct {
    f32 size;
    u32 cells;
  } cases[] = {{127.5f, 128}, {4.0f, 4}, {6.4f, 6}};
  for (const auto& c : cases) {
    level.TileSize = vec2(c.size, c.size);
    std::unique_ptr<TerrainTile> terrain = MakeTile();
    ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre)) << c.size;
    EXPECT_EQ(terrain->GetCellsX(), c.cells) << c.size;
    EXPECT_EQ(terrain->GetCellsZ(), c.cells) << c.size;
    // The cells are stretched or squeezed to fill the real size: 127.5 / 128 is just under one
    // unit, and 6.4 / 6 just over. Multiplying a cell index by one unit would drift across the
    // tile.
    EXPECT_FLOAT_EQ(terrain->GetCellSizeX(), c.size / f32(c.cells)) << c.size;
    EXPECT_FLOAT_EQ(terrain->GetExtent().x, c.size);
  }
}

// Without a shape there is no ground: no body, no terrain entity, one log
// line, a false answer, and height queries that say so.
TEST_F(TerrainTileTest, ATileWithoutAShapeSpawnsNothingAndSaysSo) {
  struct Case {
    const char* what;
    bool heightfield;
    f32 size;
  };
  // The second case has a heightfield but a size and height scale of a thousandth, to show that
  // having samples is not enough to get a shape.
  for (const Case& c : {Case{"no heightfield", false, 4}, Case{"a vanishing extent", true, 0.001f}}) {
    tile.Heightfield = c.heightfield ? AddHeightfield() : RsRef<Heightfield>();
    level.TileSize = vec2(c.size, c.size);
    level.Scale = vec3(1, c.size, 1);
    tile.Scale = level.Scale;
    std::unique_ptr<TerrainTile> terrain = MakeTile();
    // The capture starts after the tile is constructed, so the one line counted comes from Spawn.
    LogCapture log;
    EXPECT_FALSE(terrain->Spawn(kTerrainTestCentre)) << c.what;
    EXPECT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_EQ(terrain->GetBody(), nullptr) << c.what;
    EXPECT_EQ(terrain->GetTerrainEntity(), nullptr) << c.what;
    EXPECT_EQ(terrain->GetNavPatch(), nullptr) << c.what;
    EXPECT_EQ(Physics()->GetRigidBodyCount(), 0u) << c.what;
    // A recognisable value, so that the check after the failed query proves the output was left
    // alone and not set to 0.
    f32 height = 123;
    EXPECT_FALSE(terrain->GetHeight(kTerrainTestCentre, &height)) << c.what;
    EXPECT_FLOAT_EQ(height, 123) << c.what;
  }
}

TEST_F(TerrainTileTest, ALoadedTerrainShapeServesOnlyAnUnshiftedLevelOfTheSameScale) {
  // A stored terrain shape over its own samples.
  auto* samples = static_cast<u16*>(MemAlloc(kTerrainTestSide * kTerrainTestSide * 2, 16, kMEMTAG_TitleMisc));
  // Flat samples are enough, since this test compares which shape is used and not how high it is.
  for (u32 i = 0; i < kTerrainTestSide * kTerrainTestSide; ++i) samples[i] = 0;
  // Built with the same five points a side and the same height scale of 200 that the tile would
  // use, so the first case has no reason to refuse it.
  std::unique_ptr<KWSampledHeightFieldShape> stored(KWSampledHeightFieldShape::Create(
      samples, kTerrainTestSide + 1, kTerrainTestSide + 1, 200, 0, 0));
  CollisionShapeNode node;
  node.heightField = stored.get();
  CollisionShape* resource = LockTerrainShape(&node);

  struct Case {
    const char* what;
    s32 shift;
    vec3 tileScale;
    bool usesStored;
  };
  // The level's scale stays (1, 200, 1) while the tile's changes. A different height or x scale,
  // or a step shift of 1, is enough to set the stored shape aside.
  for (const Case& c : {Case{"same scale", 0, vec3(1, 200, 1), true}, Case{"other height", 0, vec3(1, 100, 1), false},
                        Case{"other x", 0, vec3(2, 200, 1), false}, Case{"shifted", 1, vec3(1, 200, 1), false}}) {
    level.HeightfieldStepShift = c.shift;
    tile.Scale = c.tileScale;
    std::unique_ptr<TerrainTile> terrain = MakeTile();
    ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre)) << c.what;
    // The pointers are compared, so an equal shape built anew does not count as the stored one.
    EXPECT_EQ(terrain->GetShape() == stored.get(), c.usesStored) << c.what;
    // Refusing the stored shape is no failure: the tile builds one from its own heightfield and
    // the spawn still succeeds.
    EXPECT_NE(terrain->GetShape(), nullptr) << c.what;
  }
  // This has to come before the end of the test, while the node the resource points to still
  // exists.
  ReleaseTerrainShape(resource);
}

TEST_F(TerrainTileTest, AStoredTerrainShapeWithoutHeightsTakesTheTilesHeightfield) {
  // Samples start at 0x8000, the first value with the top bit set, and reach 32768 + 2100 + 270 =
  // 35138. Heights read as signed would differ from the expected ones.
  SetSamples([](u32 column, u32 row) { return u16(0x8000 + 700 * column + 90 * row); });
  // The heights of a tile built from its heightfield alone.
  std::unique_ptr<TerrainTile> plain = MakeTile();
  ASSERT_TRUE(plain->Spawn(kTerrainTestCentre));
  const vec3 point = kTerrainTestCentre + vec3(0.3f, 0, -0.6f);
  f32 expected = 0;
  ASSERT_TRUE(plain->GetHeight(point, &expected));
  // The first tile is taken down before the second is placed on the same spot, so the two do not
  // stand in the world together.
  plain.reset();

  // A stored shape as a bundle gives it: no samples.
  const f32 shift = 32768.0f * f32(200.0 * 65537.0 / 4294967296.0);
  // The shape gets no sample pointer but does get its limits: shift is about 100.0015, so heights
  // run from about -100 to 100, a range of 200 around the signed midpoint.
  std::unique_ptr<KWSampledHeightFieldShape> stored(KWSampledHeightFieldShape::CreateLoaded(new btStitchedHeightfieldShape(
      kTerrainTestSide + 1, kTerrainTestSide + 1, nullptr, 200, -shift, 200 - shift, 1, PHY_SHORT, false)));
  ASSERT_NE(stored, nullptr);
  // Set by hand because this shape does not come from a tile; shapes a tile builds carry the flag,
  // as the spawn test checks.
  stored->SetUserFlags(KWSampledHeightFieldShape::kTerrainUserFlag);
  CollisionShapeNode node;
  node.heightField = stored.get();
  CollisionShape* resource = LockTerrainShape(&node);
  {
    // The inner scope ends the tile before ReleaseTerrainShape runs, so no spawned body still
    // refers to the stored shape when its resource is let go.
    std::unique_ptr<TerrainTile> terrain = MakeTile();
    ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
    EXPECT_EQ(terrain->GetShape(), stored.get());
    // The tile did not swap the shape for a new one; it gave this one the samples of its own
    // heightfield.
    EXPECT_TRUE(stored->HasSamples());
    f32 height = 0;
    ASSERT_TRUE(terrain->GetHeight(point, &height));
    // The same height as the plain build at the same point shows that the supplied samples and the
    // stored limits agree.
    EXPECT_FLOAT_EQ(height, expected);
  }
  ReleaseTerrainShape(resource);
}

TEST_F(TerrainTileTest, SurfaceMaterialsComeFromTheMapOrDefaultToDirt) {
  std::unique_ptr<TerrainTile> terrain = MakeTile();
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
  EXPECT_EQ(terrain->GetSurfaceMaterial(kTerrainTestCentre), TerrainTile::kMaterialDirt) << "no map";

  auto* map = static_cast<PhysicalSurfaceMap*>(CreateManaged(RsTypeOf<PhysicalSurfaceMap>::Descriptor()));
  // One map cell for each of the four tile cells a side, so the quadrants of the map split where
  // the tile does, at cell 2.
  map->CoverageMap.width = kTerrainTestSide;
  map->CoverageMap.height = kTerrainTestSide;
  // Quadrants: (low x, low z) 5, (high x, low z) 9, (low x, high z) 30,
  // (high x, high z) 7.
  map->CoverageMap.nodes.PushBack({{0x4005, 0x4009, 0x401E, 0x4007}});
  // The map is assigned after the spawn, and the queries below find it: the tile looks at its
  // record when asked instead of keeping an answer.
  tile.PhysicsMaterial = AddObject<PhysicalSurfaceMap>(map);
  // The tile spans x 38..42 and z -22..-18; cell centres lie half a cell in.
  const struct {
    f32 x, z;
    s32 material;
    bool inside;
  } cases[] = {
      {38.6f, -21.4f, 5, true},
      {41.4f, -21.4f, 9, true},
      {38.6f, -18.6f, 0, true},   // 30 is no material
      {41.4f, -18.6f, 7, true},
      {30.0f, -21.4f, 9, false},  // beyond low x: read as the high-x border
      {50.0f, -21.4f, 9, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terrain->GetSurfaceMaterial(vec3(c.x, 0, c.z)), c.material) << c.x << ", " << c.z;
    u32 cellX = 0, cellZ = 0;
    EXPECT_EQ(terrain->WorldToCell(vec3(c.x, 0, c.z), &cellX, &cellZ), c.inside) << c.x << ", " << c.z;
  }
  // A tree without nodes answers 254 to a lookup. That is no material either, so the result is
  // none and not the dirt given when there is no map.
  map->CoverageMap.nodes.SetCount(0);
  EXPECT_EQ(terrain->GetSurfaceMaterial(kTerrainTestCentre), TerrainTile::kMaterialNone) << "an empty tree";
}

TEST_F(TerrainTileTest, PathFindingSwitchDecidesWhetherTheTileHasAPatch) {
  // Tiles -8..8 each way: tile (3, 7) starts at cell (44, 60), which the
  // origin puts half a cell in from the tile's low corner.
  ASSERT_TRUE(SetWorldGrid(vec3(4, 0, 4), vec3(38.5f - 44, 0, -21.5f - 60), -8, 8, -8, 8));
  // The grid above and this path tile both have to be in place before the spawn, which puts the
  // patch into the grid.
  tile.PathTileData = worldtest::AddEmptyPathTile(*table);
  std::unique_ptr<TerrainTile> terrain = MakeTile();
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
  TileNavData* patch = terrain->GetNavPatch();
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->terrainTile, terrain.get());
  EXPECT_EQ(patch->terrainEntity, terrain->GetTerrainEntity());
  // The grid starts at x -5.5 and tile column 3 is the twelfth from -8, so -5.5 + 11 * 4 = 38.5.
  // In z, -81.5 + 15 * 4 = -21.5. The height is that of the tile's centre.
  EXPECT_EQ(patch->worldOrigin, vec3(38.5f, 5, -21.5f));
  EXPECT_EQ(TileAtCell(WorldCellX(kTerrainTestCentre.x), WorldCellZ(kTerrainTestCentre.z)), patch);
  EXPECT_FALSE(patch->IsReady()) << "the tile manager attaches it";
  HighLevelGraph::BeginRebuild();
  // Attaching is done between the begin and the end of a graph rebuild, and it turns the patch
  // ready for the comparison below.
  patch->Attach();
  HighLevelGraph::EndRebuild();
  terrain->RebuildNavPatch();
  ASSERT_EQ(terrain->GetNavPatch(), patch) << "the same resource placed again";
  EXPECT_TRUE(patch->IsReady()) << "rebuilt path data is as attached as the old";
  // RebuildNavPatch must close a graph rebuild it opens; one left open would show here.
  EXPECT_FALSE(HighLevelGraph::IsRebuilding());
  // One entry means that the old placement was taken out before the new one went in.
  EXPECT_EQ(GetWorldGrid().loaded.Count(), 1u);
  terrain.reset();
  EXPECT_EQ(GetWorldGrid().loaded.Count(), 0u);
  EXPECT_EQ(tile.PathTileData.GetIfLoaded(), nullptr) << "its last reference went with the tile";

  // The switch is read both when a tile spawns and when its patch is rebuilt, so each of the two
  // calls is checked with it on.
  g_disablePathFinding = true;
  terrain = MakeTile();
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
  EXPECT_EQ(terrain->GetNavPatch(), nullptr);
  terrain->RebuildNavPatch();
  EXPECT_EQ(terrain->GetNavPatch(), nullptr);
}

TEST_F(TerrainTileTest, PlacedObjectsAndEffectsSpawnAtTheTileUnderItsNames) {
  ObjectData* data = NewData();
  // The crate is placed relative to the tile, with an offset that differs in x and z so that
  // swapped axes would show.
  Place(*data, "TileCrateA", "TileCrate", 11, vec3(1, 0, 2));
  EffectPlacement& effect = data->effects[data->effects.AddDefault(1)];
  effect.header.placementId = 4;
  effect.visualType = -1;
  // The record is stored and referenced before MakeTile, so the tile finds its placed objects from
  // the start.
  tile.PlacedObjects = Store("TilePlaced", *data);
  ASSERT_TRUE(tile.PlacedObjects.IsValid());

  std::unique_ptr<TerrainTile> terrain = MakeTile();
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
  terrain->SpawnStaticObjects();
  // The second call must add nothing; the count of one below would otherwise be two.
  terrain->SpawnStaticObjects();
  // Placement id 4 and tile (3, 7) form the name, with two digits for a coordinate here and three
  // in the domain's name.
  EXPECT_NE(Named("FX4_03x07", WORLD_FX), nullptr);
  EXPECT_EQ(terrain->GetEffects().Count(), 1u);

  terrain->SpawnPlacedObjects();
  Entity* crate = Named("TileCrateA");
  ASSERT_NE(crate, nullptr);
  ASSERT_NE(terrain->GetDomain(), nullptr);
  // The crate belongs to the tile's own domain and not to the known terrain domain that holds the
  // ground entity.
  EXPECT_EQ(crate->GetDomain(), terrain->GetDomain());
  EXPECT_STREQ(terrain->GetDomain()->GetName().Text(), "Terrain_003x007");
  // The tile's centre plus the placement offset: (40 + 1, 5 + 0, -20 + 2) = (41, 5, -18).
  EXPECT_EQ(crate->GetComponent<CoTransform>()->GetWorldPosition(), kTerrainTestCentre + vec3(1, 0, 2));
}

TEST_F(TerrainTileTest, ATileWithoutPlacedObjectDataSpawnsNoneOfThem) {
  std::unique_ptr<TerrainTile> terrain = MakeTile();
  ASSERT_TRUE(terrain->Spawn(kTerrainTestCentre));
  terrain->SpawnStaticObjects();
  terrain->SpawnPlacedObjects();
  // Both flags stay false after the calls, so having asked is not recorded as having spawned, and
  // no domain is made for a tile with nothing to put in it.
  EXPECT_FALSE(terrain->AreStaticsSpawned());
  EXPECT_FALSE(terrain->AreEffectsSpawned());
  EXPECT_EQ(terrain->GetDomain(), nullptr);
}

}  // namespace

TEST_F(TerrainTileTest, ANewRecordLeavesTheLocksOfTheFirstToBeUndoneOnTeardown) {
  std::unique_ptr<TerrainTile> terrain = MakeTile();
  const u32 first = tile.Heightfield.Row();
  // The copy still names the first heightfield; the next line gives it one of its own, so the two
  // pin counts can be told apart.
  TileData other = tile;
  other.Heightfield = AddHeightfield();
  // The tile has not been spawned, so this pin was taken by the constructor.
  ASSERT_EQ(table->GetPinCount(first), 1u);
  // A game-state switch hands the tile another record with its own
  // heightfield and placed objects.
  other.PlacedObjects = RsRef<ObjectData>::FromRow(99);
  terrain->SetTileData(&other);
  EXPECT_EQ(terrain->GetTileData(), &other);
  // Row 99 serves purely as a recognisable reference: the test compares it and does not load it.
  EXPECT_EQ(terrain->GetData(), other.PlacedObjects);
  // A tile may be left without a record for a while; its placed-object reference is then invalid
  // instead of keeping the last one.
  terrain->SetTileData(nullptr);
  EXPECT_FALSE(terrain->GetData().IsValid());
  terrain->SetTileData(&other);
  // The tile ends with the second record current while the first heightfield is the one it pinned.
  // Releasing by the current record would leave the first pinned, so both counts are checked.
  terrain.reset();
  EXPECT_EQ(table->GetPinCount(first), 0u);
  EXPECT_EQ(table->GetPinCount(other.Heightfield.Row()), 0u);
}
