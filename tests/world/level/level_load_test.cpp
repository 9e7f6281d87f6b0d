// Levels loaded through the simulation manager and the world's level hooks:
// physics bounds, the tile manager's window, the world rectangle, the
// shared heightfield buffer and where the player starts.
#include "world/level/level.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/enum_registry.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "tests/support/log_capture.h"
#include "tests/world/scope/scope_world_support.h"
#include "world/level/level_data.h"
#include "world/level/level_hooks_adapter.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"

namespace {

using scopetest::LevelWorldTest;
using scopetest::StoredTextResource;

// Both prototypes carry a transform, so what is placed from them has a position. The start object
// is recognised by its prototype PlayerStart, the contact by its object name, which is why a plain
// LevelCrate can play the contact below.
const char kLevelLoadFixtures[] =
    "Prototype PlayerStart : BaseEntity { Add CoTransform { } }\n"
    "Prototype LevelCrate : BaseEntity { Add CoTransform { } }\n";

// Each load goes through a file of its own, numbered by the counters at the end of the class, so
// one test can load several levels without meeting an earlier one under the same name. Tests that
// loop unload the level before the next case.
class LevelLoadTest : public LevelWorldTest {
protected:
  void SetUp() override {
    LevelWorldTest::SetUp();
    ASSERT_TRUE(Parse(kLevelLoadFixtures));
  }

  // Writes the level text as the text manager stores it and loads it
  // through the simulation manager; the level, or null when loading failed.
  Level* LoadLevel(const std::string& body, const vec3* start = nullptr) {
    const std::string name = "Levels/L" + std::to_string(++m_levels) + ".Level";
    PutFile(name, StoredTextResource("LevelData{" + body + "}"));
    RsFile* file = CreateIndieFile(name.c_str(), RsTypeOf<LevelData>::Descriptor());
    if (file == nullptr) return nullptr;
    const RsRef<LevelData> handle = RsRef<LevelData>::FromRow(file->GetFirstRow());
    // These levels have no tiles: the start keeps the unit cell and warns.
    LogCapture startWithoutTiles;
    // A null start leaves the level to find one itself. The cast only fits the manager's non-const
    // parameter.
    if (!manager.LoadLevel(&handle, const_cast<vec3*>(start))) return nullptr;
    return static_cast<Level*>(manager.GetLevel());
  }
  // A fresh name each time: a loaded object data stays loaded.
  std::string GlobalsWith(ObjectData& data) {
    const std::string name = "Globals" + std::to_string(++m_globals);
    Store(name.c_str(), data);
    // Ends in ';' so that it can be appended to the attributes of a level body as it is.
    return "GlobalObjects=@Scopes/" + name + ".ObjDt;";
  }
  static u32 PlayerDomainCount() {
    Domain* player = GetKnownDomain(kKD_Player);
    // No Player domain counts as zero, so a caller can compare the count before and after a load
    // even if the load is what creates the domain.
    return player != nullptr ? player->GetEntityCount() : 0;
  }

private:
  int m_levels = 0;
  int m_globals = 0;
};

}  // namespace

// With a window, the x and z bounds are half of three tiles plus 1: 1.5 * 100 + 1 = 151 and 1.5 *
// 512 + 1 = 769. Without one they are half the level's extent plus 30: 256 + 30 = 286 and 128 + 30
// = 158. In height the margins are the same, but a level 200 high counts as 1000 and gives 1001,
// while 1500 gives 1501.
TEST_F(LevelLoadTest, WindowModeAndPhysicsBoundsFollowTheLevelsWindowAndExtent) {
  struct Case {
    const char* body;
    s32 mode, activeHalf, visualHalf;
    vec3 bounds;
  };
  const Case cases[] = {
      {"ActiveWindowSize=3;Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Scale=<1,200,1>;", 1, 1, 2, {151, 1001, 151}},
      {"ActiveWindowSize=0;Tiling=kTTT_None;Scale=<512,1000,256>;", 0, 0, 0, {286, 1030, 158}},
      {"ActiveWindowSize=1;Tiling=kTTT_RecenterOrigin;TileSize=<512,512>;Scale=<1,1500,1>;", 1, 1, 2, {769, 1501, 769}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Level* level = LoadLevel(c.body);
    ASSERT_NE(level, nullptr);
    // The first case asks for 3. The limit is written back into the level data, so later readers
    // see the reduced size.
    EXPECT_LE(level->GetLevelData()->ActiveWindowSize, 1);
    TileManager* tiles = level->GetTileManager();
    ASSERT_NE(tiles, nullptr);
    // The start always follows the viewer, whatever the window.
    EXPECT_EQ(tiles->GetMode(), 1) << c.mode;
    EXPECT_EQ(tiles->GetActiveHalf(), c.activeHalf);
    EXPECT_EQ(tiles->GetVisualHalf(), c.visualHalf);
    const f32* low = manager.GetPhysicsBoundsMin();
    const f32* high = manager.GetPhysicsBoundsMax();
    EXPECT_FLOAT_EQ(high[0], c.bounds.x);
    EXPECT_FLOAT_EQ(high[1], c.bounds.y);
    EXPECT_FLOAT_EQ(high[2], c.bounds.z);
    // The bounds lie symmetrically about the origin in x and z.
    EXPECT_FLOAT_EQ(low[0], -c.bounds.x);
    EXPECT_FLOAT_EQ(low[2], -c.bounds.z);
    // The game world's physics hands the tile manager out.
    SimWorld* game = manager.GetWorld(WORLD_Game);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(manager.GetGameWorldTileManager(), tiles);
    EXPECT_EQ(manager.GetWorldCount(), 4u);
    // Unloading takes the level and all four worlds with it, so the pointers fetched above must
    // not be used after this line.
    manager.UnloadLevel();
    EXPECT_EQ(manager.GetWorldCount(), 0u);
    EXPECT_EQ(manager.GetLevel(), nullptr);
  }
}

// The rectangle is held as min x, min z, max x, max z. A tile is centred on its key times the tile
// size and reaches half a tile to each side: x runs from -2 * 100 - 50 = -250 to 3 * 100 + 50 =
// 350, z from -1 * 100 - 50 = -150 to 5 * 100 + 50 = 550.
TEST_F(LevelLoadTest, TheWorldRectangleCoversTheTileRanges) {
  Level* level = LoadLevel("Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Tiles={<-2,5>=@A;<3,-1>=@B;};");
  ASSERT_NE(level, nullptr);
  const f32* rectangle = level->GetWorldRectangle();
  EXPECT_FLOAT_EQ(rectangle[0], -250.0f);
  EXPECT_FLOAT_EQ(rectangle[1], -150.0f);
  EXPECT_FLOAT_EQ(rectangle[2], 350.0f);
  EXPECT_FLOAT_EQ(rectangle[3], 550.0f);
}

// The heightfield manager is one shared object that outlives the level. If unloading did not bring
// the side back to 512, the next level would begin with this one's 256.
TEST_F(LevelLoadTest, ATileSizeOtherThan512ResizesTheSharedHeightfieldsUntilTheLevelEnds) {
  HeightfieldRsMgr& heightfields = HeightfieldRsMgr::Get();
  ASSERT_NE(LoadLevel("Tiling=kTTT_RecenterOrigin;TileSize=<256,256>;"), nullptr);
  EXPECT_EQ(heightfields.DefaultSide(), 256u);
  manager.UnloadLevel();
  EXPECT_EQ(heightfields.DefaultSide(), 512u);
  ASSERT_NE(heightfields.DefaultBuffer(), nullptr);
}

// A saved position wins over everything, then comes the start object, then the contact, then the
// default (1.1, 0, 1.1). The first case has both a start and a contact and takes (10, 0, 20); the
// last has a start object too, yet the saved (-7, 8, 9) is used.
TEST_F(LevelLoadTest, ThePlayerStartsAtTheStartObjectElseAtTheContactElseAtTheDefault) {
  const vec3 saved(-7, 8, 9);
  struct Case {
    bool start, contact;
    const vec3* saved;
    vec3 expected;
    u32 startEntities;  // made in the Player domain for a contact
  };
  const Case cases[] = {
      {true, true, nullptr, {10, 0, 20}, 0},
      {false, true, nullptr, {50, 3, 60}, 1},
      {false, false, nullptr, {1.1f, 0, 1.1f}, 0},
      {true, false, &saved, {-7, 8, 9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << c.contact << (c.saved != nullptr));
    ObjectData& data = *NewData();
    // Present in every case, so there is always a global object whose spawning and removal can be
    // checked.
    Place(data, "Crate", "LevelCrate", 1, {1, 0, 1});
    if (c.contact) Place(data, "MissionContactP_101", "LevelCrate", 2, {50, 3, 60});
    if (c.start) Place(data, "Spawn", "PlayerStart", 3, {10, 0, 20});
    // Taken before the load, because the checks below look at the growth and use this count as the
    // index of the entity that the load adds.
    const u32 before = PlayerDomainCount();
    Level* level = LoadLevel("Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;" + GlobalsWith(data), c.saved);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetStart().x, c.expected.x);
    EXPECT_EQ(level->GetStart().y, c.expected.y);
    EXPECT_EQ(level->GetStart().z, c.expected.z);
    // The tile manager has been given the same start, still waiting as its pending position.
    EXPECT_EQ(level->GetTileManager()->GetPendingPosition().x, c.expected.x);
    // The global objects are spawned into their domain.
    ASSERT_NE(level->GetGlobalObjectsDomain(), nullptr);
    EXPECT_NE(Named("Crate"), nullptr);
    EXPECT_EQ(PlayerDomainCount() - before, c.startEntities);
    if (c.startEntities != 0) {
      Entity* made = GetKnownDomain(kKD_Player)->GetEntity(before);
      ASSERT_NE(made, nullptr);
      CoTransform* transform = made->GetComponent<CoTransform>();
      ASSERT_NE(transform, nullptr);
      // The level starts exactly at the contact's x of 50, but the entity made for it stands 2
      // units further along x.
      EXPECT_EQ(transform->GetWorldPosition().x, 52.0f);
    }
    manager.UnloadLevel();
    EXPECT_EQ(Named("Crate"), nullptr);
  }
}

// The return value and the entity answer different questions. An empty name with no level loaded
// gives false; with a level loaded the call gives true even for a name nobody has, and only the
// null entity says that nothing was found. Callers have to check both.
TEST_F(LevelLoadTest, ALevelWithoutDataFailsAndNamesResolveThroughTheWorlds) {
  const RsRef<LevelData> invalid;
  EXPECT_FALSE(manager.LoadLevel(&invalid, nullptr));
  Entity* entity = nullptr;
  EXPECT_FALSE(ResolveLevelEntityName(Name(), entity));
  ObjectData& data = *NewData();
  Place(data, "Crate", "LevelCrate", 1);
  ASSERT_NE(LoadLevel("Tiling=kTTT_RecenterOrigin;" + GlobalsWith(data)), nullptr);
  EXPECT_TRUE(ResolveLevelEntityName(Name::Intern("Crate"), entity));
  EXPECT_EQ(entity, Named("Crate"));
  EXPECT_NE(entity, nullptr);
  EXPECT_TRUE(ResolveLevelEntityName(Name::Intern("NoSuchThing"), entity));
  // The variable still held the crate from the call before, so null here shows that a failed
  // search clears it.
  EXPECT_EQ(entity, nullptr);
}

// The cell is the tile size divided by the heightfield's side, times two to the power of the
// shift: 64 / 16 = 4, and with a shift of 2, 4 * 4 = 16. Without a heightfield the cell stays 1
// and the start warns once.
TEST_F(LevelLoadTest, TheStartTilesHeightfieldSetsTheCellSizeAndATileWithoutOneKeepsTheUnitCell) {
  struct Case {
    s32 shift;
    bool heightfield;
    f32 cell;
  };
  // 16 samples a side over tiles of 64 units.
  const Case cases[] = {{0, true, 4.0f}, {2, true, 16.0f}, {0, false, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift << c.heightfield);
    Level* level = LoadLevel("Tiling=kTTT_RecenterOrigin;ActiveWindowSize=1;TileSize=<64,64>;");
    ASSERT_NE(level, nullptr);
    LevelData* data = level->GetLevelData();
    // Assigned after loading, since level text has no attribute for it.
    data->HeightfieldStepShift = c.shift;
    TileData tile;
    if (c.heightfield) {
      Heightfield* heightfield = CreateHeightfield();
      ASSERT_NE(heightfield, nullptr);
      heightfield->side = 16;
      tile.Heightfield =
          RsRef<Heightfield>::FromRow(table->AddExternalInstance(RsTypeOf<Heightfield>::Descriptor(), heightfield));
    }
    // Added under the key that the start below falls in. Tiles are centred on their key times 64,
    // so x 130 lies in column 2 (96 to 160) and z -60 in row -1 (-96 to -32).
    data->AggregateTiles.FindOrInsert(Pair<s32>{2, -1}, tile);
    TileManager* tiles = level->GetTileManager();
    {
      LogCapture warnings;
      tiles->StartAt(vec3(130, 0, -60));
      EXPECT_EQ(warnings.CountContaining("has no heightfield"), c.heightfield ? 0 : 1);
    }
    EXPECT_EQ(tiles->GetCellSizeX(), c.cell);
    EXPECT_EQ(tiles->GetCellSizeZ(), c.cell);
    // The start is carried out at once, centred on the start tile.
    EXPECT_FALSE(tiles->IsResetPending());
    EXPECT_EQ(tiles->GetCentreColumn(), 2);
    EXPECT_EQ(tiles->GetCentreRow(), -1);
    manager.UnloadLevel();
  }
}

// The state name is read at each call, so changing it on the level is enough to switch tables.
// Night overrides only (1,0), so (0,0) still gives the base entry, and (5,5), which is in neither
// table, gives null.
TEST_F(LevelLoadTest, ATilesRecordIsTheCurrentStatesOverrideElseTheBaseEntry) {
  Level* level = LoadLevel("Tiling=kTTT_RecenterOrigin;ActiveWindowSize=1;TileSize=<64,64>;");
  ASSERT_NE(level, nullptr);
  LevelData* data = level->GetLevelData();
  data->AggregateTiles.FindOrInsert(Pair<s32>{0, 0}, TileData());
  data->AggregateTiles.FindOrInsert(Pair<s32>{1, 0}, TileData());
  const Name night = Name::Intern("Night");
  AggregateTileTable* overrides = data->AggregateOverrideTiles.FindOrInsert(night, AggregateTileTable());
  ASSERT_NE(overrides, nullptr);
  // Goes in through the pointer to the stored table, so the level's own override table is the one
  // that grows.
  overrides->FindOrInsert(Pair<s32>{1, 0}, TileData());
  TileManager* tiles = level->GetTileManager();
  const TileData* base = data->AggregateTiles.Find(Pair<s32>{1, 0});
  const TileData* nightTile = overrides->Find(Pair<s32>{1, 0});
  // The tiles are all default ones, so comparing addresses is the only way to tell which table an
  // answer came from.
  EXPECT_EQ(tiles->FindTileData(1, 0), base);
  level->GameStateName = night;
  EXPECT_EQ(tiles->FindTileData(1, 0), nightTile);
  EXPECT_EQ(tiles->FindTileData(0, 0), data->AggregateTiles.Find(Pair<s32>{0, 0}));
  EXPECT_EQ(tiles->FindTileData(5, 5), nullptr);
  level->GameStateName = Name();
  manager.UnloadLevel();
}
