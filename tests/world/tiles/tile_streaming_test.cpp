// Tile streaming over synthetic levels stored in a scratch folder and
// loaded through the resource system: tile records, heightfields and placed
// objects are real files; the viewer walks, jumps and resets over them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/script/app_config.h"
#include "core/text/enum_registry.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "object/entity/domain.h"
#include "object/reflection/enum_kinds.h"
#include "physics/physics_world.h"
#include "platform/thread.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "physics/sampled_height_field_shape.h"
#include "render/environment/amb_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "tests/support/log_capture.h"
#include "tests/world/scope/scope_world_support.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/level/level_hooks_adapter.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/terrain_tile.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"
#include "tests/world/tiles/world_path_tiles.h"

namespace {

using scopetest::LevelWorldTest;
using scopetest::StoredTextResource;

// File-name part of a tile: column and row lifted to stay positive.
std::string StreamTileTag(s32 column, s32 row) {
  return std::to_string(column + 50) + "_" + std::to_string(row + 50);
}

std::string StreamCrateName(s32 column, s32 row) { return "Crate_" + StreamTileTag(column, row); }

class TileStreamingTest : public LevelWorldTest {
protected:
  void RegisterTypes() override {
    LevelWorldTest::RegisterTypes();
    RegisterLevelDataType();
    RegisterTileDataType();
    RegisterHeightfieldType();
    RegisterTileRenderTypes();
  }
  void SetUp() override {
    LevelWorldTest::SetUp();
    ASSERT_TRUE(Parse("Prototype StreamCrate : BaseEntity { Add CoTransform { } }\n"));
    g_disablePathFinding = false;
    RegisterPathTileDataType();
  }

  // Stores a tile record for every tile of the rectangle (a heightfield,
  // path data without blocks and one placed crate each) and returns the
  // level's "Tiles" entry.
  // Every call stores new files: a level never meets the heightfields of
  // an earlier one, whose shared sample buffer went with that level.
  std::string StoreTiles(s32 columnLow, s32 columnHigh, s32 rowLow, s32 rowHigh) {
    std::string entries;
    const std::string set = "s" + std::to_string(++m_tileSets) + "_";
    for (s32 c = columnLow; c <= columnHigh; ++c) {
      for (s32 r = rowLow; r <= rowHigh; ++r) {
        const std::string tag = set + StreamTileTag(c, r);
        const std::string heightfield = "Tiles/H" + tag + ".Htfld";
        PutFile(heightfield, std::string(4, '\0'));
        if (CreateIndieFile(heightfield.c_str(), RsTypeOf<Heightfield>::Descriptor()) == nullptr) return "";
        const std::string path = "Tiles/N" + tag + ".PthTd";
        PutFile(path, worldtest::EmptyPathTileBytes());
        if (CreateIndieFile(path.c_str(), PathTileDataDescriptor()) == nullptr) return "";
        ObjectData& data = *NewData();
        Place(data, StreamCrateName(c, r).c_str(), "StreamCrate", u32(1000 + (c + 50) * 100 + (r + 50)),
              {10, 0, 10});
        Store(("P" + tag).c_str(), data);
        const std::string file = "Tiles/T" + tag + ".Tile";
        PutFile(file, StoredTextResource("TileData{Scale=<1,200,1>;Heightfield=@" + heightfield +
                                         ";PathTileData=@" + path + ";PlacedObjects=@Scopes/P" + tag + ".ObjDt;}"));
        if (CreateIndieFile(file.c_str(), RsTypeOf<TileData>::Descriptor()) == nullptr) return "";
        entries += "<" + std::to_string(c) + "," + std::to_string(r) + ">=@" + file + ";";
      }
    }
    return "Tiles={" + entries + "};";
  }

  // Loads the level (its start in the unused far corner) and starts the
  // tile manager over again at `start`.
  TileManager* LoadStreamingLevel(s32 activeWindow, const std::string& tileEntries, const vec3& start) {
    const std::string name = "Levels/S" + std::to_string(++m_levels) + ".Level";
    PutFile(name, StoredTextResource("LevelData{Tiling=kTTT_RecenterOrigin;ActiveWindowSize=" +
                                     std::to_string(activeWindow) + ";TileSize=<100,100>;Scale=<1,200,1>;" +
                                     tileEntries + "}"));
    RsFile* file = CreateIndieFile(name.c_str(), RsTypeOf<LevelData>::Descriptor());
    if (file == nullptr) return nullptr;
    const RsRef<LevelData> handle = RsRef<LevelData>::FromRow(file->GetFirstRow());
    vec3 farAway(-90000, 0, -90000);
    if (!manager.LoadLevel(&handle, &farAway)) return nullptr;
    auto* level = static_cast<Level*>(manager.GetLevel());
    TileManager* tiles = level->GetTileManager();
    tiles->StartAt(start);
    return tiles;
  }

  static u32 TileObjectCount(TileManager& tiles) {
    u32 count = 0;
    for (const auto& entry : tiles.GetSlots())
      if (entry.value->tile != nullptr) ++count;
    return count;
  }

  // What must hold after every step: grid slots are the tile table's,
  // each grid cell holds its own tile, no slot lies outside the widened
  // window, tile objects only inside the window, every terrain body inside
  // the physics box.
  static void ExpectTileInvariants(TileManager& tiles) {
    const s32 b = tiles.GetActiveHalf();
    const s32 cc = tiles.GetCentreColumn();
    const s32 cr = tiles.GetCentreRow();
    for (u32 i = 0; i < u32(2 * b + 1); ++i) {
      for (u32 j = 0; j < u32(2 * b + 1); ++j) {
        TileSlot* slot = tiles.GetGridSlot(i, j);
        if (slot == nullptr) continue;
        EXPECT_EQ(tiles.FindSlot(slot->column, slot->row), slot);
        EXPECT_EQ(slot->column, cc - b + s32(i));
        EXPECT_EQ(slot->row, cr - b + s32(j));
      }
    }
    PhysicsWorld* physics = tiles.GetPhysicsWorld();
    for (const auto& entry : tiles.GetSlots()) {
      const TileSlot* slot = entry.value;
      EXPECT_TRUE(tiles.IsInSimWindow(tiles.GetSideFlags(), slot->column, slot->row, cc, cr))
          << "slot " << slot->column << "," << slot->row << " centre " << cc << "," << cr;
      if (slot->tile == nullptr) continue;
      EXPECT_LE(std::abs(slot->column - cc), b);
      EXPECT_LE(std::abs(slot->row - cr), b);
      if (physics == nullptr || slot->tile->GetBody() == nullptr) continue;
      vec3 lo, hi;
      ASSERT_TRUE(PhysicsWorld::GetObjectBox(reinterpret_cast<const btCollisionObject*>(slot->tile->GetBody()), &lo,
                                             &hi));
      const vec3& boundsMin = physics->GetBoundsMin();
      const vec3& boundsMax = physics->GetBoundsMax();
      EXPECT_TRUE(lo.x >= boundsMin.x && lo.z >= boundsMin.z && hi.x <= boundsMax.x && hi.z <= boundsMax.z)
          << "tile " << slot->column << "," << slot->row << " box " << lo.x << ".." << hi.x << ", " << lo.z << ".."
          << hi.z << " mode " << tiles.GetMode() << " centre " << cc << "," << cr << " origin "
          << tiles.GetOriginOffset().x << "," << tiles.GetOriginOffset().z;
    }
  }

  // References and pins over every row of the table.
  u64 CountTableReferences() const {
    u64 total = 0;
    for (u32 row = 0; row < table->GetRowCount(); ++row) total += table->GetRefCount(row) + table->GetPinCount(row);
    return total;
  }

  // Entities of removed tiles go with their released domains.
  void Settle() {
    FlushReleasedDomains();
    Flush();
  }

private:
  int m_levels = 0;
  int m_tileSets = 0;
};

}  // namespace

TEST_F(TileStreamingTest, AWalkStreamsTheWindowPrecachesTheViewersStripAndDropsWhatIsLeftBehind) {
  TileManager* tiles = LoadStreamingLevel(1, StoreTiles(-4, 5, -3, 3), vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  struct Step {
    vec3 position;
    s32 centreColumn, centreRow;
    u32 sideFlags;
    f32 originX;
    u32 slots;  // the window and the strip on the viewer's side
    const char* what;
  };
  const Step steps[] = {
      {{0, 0, 0}, 0, 0, 0, 0, 9, "start: the 3 x 3 window alone"},
      {{30, 0, 0}, 0, 0, 1, 0, 16, "past +20 along x: the strip at +x and -z"},
      {{59, 0, 0}, 0, 0, 1, 0, 16, "9% into tile 1 keeps the window"},
      {{61, 0, 0}, 1, 0, 0, 100, 16, "11% into tile 1 moves it; the viewer is on -x of the new centre"},
      {{61, 0, 30}, 1, 0, 2, 100, 16, "past +20 along z: the strip moves to +z"},
      {{330, 0, 30}, 3, 0, 3, 300, 16, "a jump of two tiles moves the window"},
      {{330, 0, 30}, 3, 0, 3, 300, 16, "standing still changes nothing"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    tiles->SetViewerPosition(step.position);
    Settle();
    EXPECT_EQ(tiles->GetCentreColumn(), step.centreColumn);
    EXPECT_EQ(tiles->GetCentreRow(), step.centreRow);
    EXPECT_EQ(tiles->GetSideFlags(), step.sideFlags);
    EXPECT_EQ(tiles->GetOriginOffset().x, step.originX);
    EXPECT_EQ(tiles->GetOriginOffset().y, 0.0f);
    EXPECT_EQ(tiles->GetSlotCount(), step.slots);
    EXPECT_EQ(TileObjectCount(*tiles), 9u);
    ExpectTileInvariants(*tiles);
    // Inside the window everything is streamed in, raised to level 2 and
    // populated by the step; the strip waits at level 1 without objects.
    for (const auto& entry : tiles->GetSlots()) {
      const TileSlot* slot = entry.value;
      const bool inside = std::abs(slot->column - step.centreColumn) <= 1 && std::abs(slot->row - step.centreRow) <= 1;
      EXPECT_EQ(slot->flags, inside ? u32(kTILE_StreamedIn) : u32(kTILE_SpawnPending) * (slot->flags != 0))
          << slot->column << "," << slot->row;
      if (inside) {
        EXPECT_EQ(slot->highPriority, 1);
      }
      EXPECT_EQ(Named(StreamCrateName(slot->column, slot->row).c_str()) != nullptr, inside)
          << slot->column << "," << slot->row;
    }
  }
  // A strip tile that never was inside the window stays at level 1.
  const TileSlot* strip = tiles->FindSlot(5, 1);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->highPriority, 0);
  EXPECT_EQ(strip->tile, nullptr);
}

TEST_F(TileStreamingTest, ATileComesInWithItsClumpsStitchingNavigationLinksAndPlacedObjectsLast) {
  TileManager* tiles = LoadStreamingLevel(1, StoreTiles(-2, 2, -2, 2), vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  const TileSlot* centre = tiles->FindSlot(0, 0);
  ASSERT_NE(centre, nullptr);
  ASSERT_NE(centre->mainClump, nullptr);
  EXPECT_STREQ(centre->mainClump->GetName(), "_Tile (0,0)");
  EXPECT_EQ(centre->mainClump->GetMemberCount(), 3u);  // heightfield, placed objects and path data
  EXPECT_EQ(centre->mainClump->GetRefCount(), 1);
  ASSERT_NE(centre->placedClump, nullptr);
  EXPECT_STREQ(centre->placedClump->GetName(), "_Tile (0,0)/np");
  const TileSlot* corner = tiles->FindSlot(-1, -1);
  ASSERT_NE(corner, nullptr);
  EXPECT_STREQ(corner->mainClump->GetName(), "_Tile (-1,-1)");

  // Placed objects wait for the next population.
  EXPECT_EQ(centre->flags, u32(kTILE_StreamedIn | kTILE_SpawnPending));
  EXPECT_EQ(Named(StreamCrateName(0, 0).c_str()), nullptr);
  EXPECT_TRUE(tiles->PopulatePendingTiles());
  EXPECT_EQ(centre->flags, u32(kTILE_StreamedIn));
  EXPECT_NE(Named(StreamCrateName(0, 0).c_str()), nullptr);
  EXPECT_FALSE(tiles->PopulatePendingTiles());

  // Heightfields: +x, +z and the +x+z diagonal link to the neighbours.
  auto shape = [&](s32 c, s32 r) {
    const TileSlot* slot = tiles->FindSlot(c, r);
    return slot != nullptr && slot->tile != nullptr ? slot->tile->GetShape() : nullptr;
  };
  for (s32 c = -1; c <= 1; ++c) {
    for (s32 r = -1; r <= 1; ++r) {
      ASSERT_NE(shape(c, r), nullptr);
      EXPECT_EQ(shape(c, r)->GetEastNeighbor(), c < 1 ? shape(c + 1, r) : nullptr) << c << "," << r;
      EXPECT_EQ(shape(c, r)->GetSouthNeighbor(), r < 1 ? shape(c, r + 1) : nullptr) << c << "," << r;
      EXPECT_EQ(shape(c, r)->GetSouthEastNeighbor(), c < 1 && r < 1 ? shape(c + 1, r + 1) : nullptr) << c << "," << r;
    }
  }
  // Navigation: the centre's path data is attached and holds all eight
  // neighbours, each holding it back through the opposite slot; all nine
  // sit in the world grid.
  TileNavData* patch = tiles->GetTileObject(0, 0)->GetNavPatch();
  ASSERT_NE(patch, nullptr);
  EXPECT_TRUE(patch->IsReady());
  EXPECT_EQ(patch->terrainTile, tiles->GetTileObject(0, 0));
  EXPECT_EQ(GetWorldGrid().loaded.Count(), 9u);
  for (s32 dx = -1; dx <= 1; ++dx) {
    for (s32 dz = -1; dz <= 1; ++dz) {
      const s32 slot = TileNavData::NeighbourSlot(dx, dz);
      if (slot < 0) continue;
      TerrainTile* neighbour = tiles->GetTileObject(dx, dz);
      ASSERT_NE(neighbour, nullptr);
      EXPECT_EQ(patch->neighbours[slot], neighbour->GetNavPatch()) << dx << "," << dz;
      EXPECT_EQ(neighbour->GetNavPatch()->neighbours[TileNavData::OppositeSlot(slot)], patch) << dx << "," << dz;
    }
  }
  EXPECT_FALSE(HighLevelGraph::IsRebuilding());
}

TEST_F(TileStreamingTest, ATilesRenderKindsComeInWithItsClumpAndGoWhenItLeaves) {
  // The compiled forms: an ambient record with one plant, render data of a
  // two-level tree.
  AmbTileData ambient;
  ambient.MeshData.SetCount(1);
  RndTileData render;
  render.levels = 1;
  render.nodes = static_cast<RndTileData::NodeHolder*>(MemNew(sizeof(RndTileData::NodeHolder), kMEMTAG_Terrain));
  new (render.nodes) RndTileData::NodeHolder();
  render.nodes->count = 6;
  render.nodes->words = static_cast<u32*>(MemAlloc(6 * 4, 16, kMEMTAG_Terrain));
  for (u32 i = 0; i < 6; ++i) render.nodes->words[i] = i;
  auto compiled = [](auto write) {
    Array<u8> bytes;
    ArrayWriter writer(bytes);
    EndianStream out(writer, false);
    RsCacheHelper helper(-16);
    EXPECT_TRUE(write(out, helper));
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
  };
  PutFile("Tiles/Centre.amb", compiled([&](EndianStream& out, RsCacheHelper& helper) {
            return AmbMeshRsManager::WriteCompiled(out, helper, ambient);
          }));
  PutFile("Tiles/Centre.rtd", compiled([&](EndianStream& out, RsCacheHelper& helper) {
            return RndRsManager::WriteCompiled(out, helper, render);
          }));
  ASSERT_NE(CreateIndieFile("Tiles/Centre.amb", AmbTileDataTypeDescriptor()), nullptr);
  ASSERT_NE(CreateIndieFile("Tiles/Centre.rtd", RndTileDataTypeDescriptor()), nullptr);
  PutFile("Tiles/Centre.Tile",
          StoredTextResource("TileData{Scale=<1,200,1>;AmbTileData=@Tiles/Centre.amb;RndTileData=@Tiles/Centre.rtd;}"));
  ASSERT_NE(CreateIndieFile("Tiles/Centre.Tile", RsTypeOf<TileData>::Descriptor()), nullptr);

  // The render thread owns these kinds in the game; here this thread does.
  for (RsTypeDescriptor* type : {AmbTileDataTypeDescriptor(), RndTileDataTypeDescriptor()})
    SetResourceTypeThread(type, plat::CurrentThreadId(), 0, nullptr);
  TileManager* tiles = LoadStreamingLevel(1, "Tiles={<0,0>=@Tiles/Centre.Tile;};", vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  const TileSlot* centre = tiles->FindSlot(0, 0);
  ASSERT_NE(centre, nullptr);
  ASSERT_NE(centre->tileData, nullptr);
  const RsRef<AmbTileData> ambientRef = centre->tileData->AmbTileData;
  const RsRef<RndTileData> renderRef = centre->tileData->RndTileData;
  ASSERT_TRUE(ambientRef.IsValid());
  ASSERT_TRUE(renderRef.IsValid());
  EXPECT_EQ(centre->mainClump->GetMemberCount(), 2u);
  // The clump has asked for them; a blocking request finishes the loads.
  GetResourceInstance(table, ambientRef.Row(), AmbTileDataTypeDescriptor(), kRsPriority_Blocking, false, true, false);
  GetResourceInstance(table, renderRef.Row(), RndTileDataTypeDescriptor(), kRsPriority_Blocking, false, true, false);
  const auto* loadedAmbient = static_cast<const AmbTileData*>(table->GetLoadedObject(ambientRef.Row()));
  ASSERT_NE(loadedAmbient, nullptr);
  EXPECT_EQ(loadedAmbient->MeshData.Count(), 1u);
  const auto* loadedRender = static_cast<const RndTileData*>(table->GetLoadedObject(renderRef.Row()));
  ASSERT_NE(loadedRender, nullptr);
  EXPECT_EQ(loadedRender->nodes->words[5], 5u);

  // Far away: the tile leaves and both kinds are unloaded with it.
  tiles->ResetAt(vec3(5000, 0, 5000));
  tiles->SetViewerPosition(vec3(5000, 0, 5000));
  Settle();
  EXPECT_EQ(tiles->FindSlot(0, 0), nullptr);
  EXPECT_EQ(table->GetLoadedObject(ambientRef.Row()), nullptr);
  EXPECT_EQ(table->GetLoadedObject(renderRef.Row()), nullptr);
  for (RsTypeDescriptor* type : {AmbTileDataTypeDescriptor(), RndTileDataTypeDescriptor()})
    SetResourceTypeThread(type, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
}

TEST_F(TileStreamingTest, LeavingTilesLoseTheirObjectsFirstAndTheirSlotsAndResourcesOnlyPastTheWidenedWindow) {
  TileManager* tiles = LoadStreamingLevel(1, StoreTiles(-3, 4, -2, 2), vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  tiles->SetViewerPosition(vec3(0, 0, 0));
  const TileSlot* west = tiles->FindSlot(-1, 0);
  ASSERT_NE(west, nullptr);
  ASSERT_NE(west->tile, nullptr);
  const RsRef<Heightfield> westHeightfield = west->tileData->Heightfield;
  EXPECT_NE(table->GetLoadedObject(westHeightfield.Row()), nullptr);
  KWSampledHeightFieldShape* westShape = west->tile->GetShape();
  KWSampledHeightFieldShape* centreShape = tiles->GetTileObject(0, 0)->GetShape();
  EXPECT_EQ(westShape->GetEastNeighbor(), centreShape);
  const u32 patchesBefore = GetWorldGrid().loaded.Count();

  // One tile east, the viewer on the west side of the new centre: column -1
  // stays in the widened window as a precached slot without its tile.
  tiles->SetViewerPosition(vec3(61, 0, 0));
  Settle();
  ASSERT_EQ(tiles->FindSlot(-1, 0), west);
  EXPECT_EQ(west->tile, nullptr);
  EXPECT_EQ(west->flags, 0u);
  EXPECT_NE(west->mainClump, nullptr);
  EXPECT_EQ(Named(StreamCrateName(-1, 0).c_str()), nullptr);
  EXPECT_EQ(GetWorldGrid().loaded.Count(), patchesBefore);  // three went, three came
  EXPECT_EQ(TileAtCell(WorldCellX(-100), WorldCellZ(0)), nullptr) << "the column that left has left the grid";

  // The viewer leans east: column -1 leaves the widened window with its
  // slot, clumps and heightfield.
  tiles->SetViewerPosition(vec3(130, 0, 0));
  EXPECT_EQ(tiles->FindSlot(-1, 0), nullptr);
  // Its heightfield is no longer referenced (heightfields are not an
  // unloadable type: the row keeps its object).
  EXPECT_EQ(table->GetRefCount(westHeightfield.Row()), 0u);
  EXPECT_EQ(table->GetPinCount(westHeightfield.Row()), 0u);
  ExpectTileInvariants(*tiles);

  // Back west: the tiles of column 2 go while column 1 stays; no shape
  // that stays keeps a link to a shape that went.
  tiles->SetViewerPosition(vec3(-61, 0, 0));
  ASSERT_EQ(tiles->GetCentreColumn(), -1);
  for (s32 r = -1; r <= 1; ++r) {
    KWSampledHeightFieldShape* staying = tiles->GetTileObject(0, r)->GetShape();
    EXPECT_EQ(staying->GetEastNeighbor(), nullptr) << r;
    if (r < 1) {
      EXPECT_EQ(staying->GetSouthEastNeighbor(), nullptr) << r;
    }
  }
  ExpectTileInvariants(*tiles);
}

TEST_F(TileStreamingTest, AOneTileWindowHasNoStripAndTheStartStillFollowsTheViewer) {
  {
    LogCapture startWithoutTiles;
    TileManager* tiles = LoadStreamingLevel(0, StoreTiles(-1, 3, -1, 1), vec3(0, 0, 0));
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->GetActiveHalf(), 0);
    EXPECT_EQ(tiles->GetVisualHalf(), 0);
    EXPECT_EQ(tiles->GetMode(), 1);
    EXPECT_EQ(tiles->GetSlotCount(), 1u);
    tiles->SetViewerPosition(vec3(161, 0, 0));
    EXPECT_EQ(tiles->GetCentreColumn(), 2);
    EXPECT_EQ(tiles->GetOriginOffset().x, 200.0f);
    EXPECT_EQ(TileObjectCount(*tiles), 1u);
    EXPECT_NE(tiles->GetTileObject(2, 0), nullptr);
    EXPECT_LE(tiles->GetSlotCount(), 4u);
    ExpectTileInvariants(*tiles);
  }
}

TEST_F(TileStreamingTest, ResetAtLocksTheWindowThereAndDropsEverySlotOutsideIt) {
  TileManager* tiles = LoadStreamingLevel(1, StoreTiles(-2, 6, -2, 2), vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  tiles->SetViewerPosition(vec3(30, 0, 30));
  EXPECT_EQ(tiles->GetSlotCount(), 16u);
  tiles->ResetAt(vec3(400, 0, 0));
  // The position given to the update does not matter: the reset's does.
  tiles->SetViewerPosition(vec3(0, 0, 0));
  EXPECT_FALSE(tiles->IsResetPending());
  EXPECT_EQ(tiles->GetMode(), 0);
  EXPECT_EQ(tiles->GetCentreColumn(), 4);
  EXPECT_EQ(tiles->GetSlotCount(), 9u);
  EXPECT_EQ(TileObjectCount(*tiles), 9u);
  EXPECT_EQ(tiles->GetWorldCentre().x, 400.0f);
  // Locked: walking away moves nothing.
  tiles->SetViewerPosition(vec3(0, 0, 0));
  EXPECT_EQ(tiles->GetCentreColumn(), 4);
  ExpectTileInvariants(*tiles);
  // A new start follows again, and the origin moves with the window: the
  // new tiles' bodies lie inside the physics box.
  tiles->StartAt(vec3(0, 0, 0));
  EXPECT_EQ(tiles->GetMode(), 1);
  EXPECT_EQ(tiles->GetCentreColumn(), 0);
  EXPECT_EQ(tiles->GetOriginOffset().x, 0.0f);
  ExpectTileInvariants(*tiles);
}

TEST_F(TileStreamingTest, LoadTileAtMakesASlotOnlyWhereThereIsNone) {
  TileManager* tiles = LoadStreamingLevel(1, StoreTiles(-3, 3, -3, 3), vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  TerrainTile* before = tiles->GetTileObject(0, 0);
  tiles->LoadTileAt(vec3(0, 0, 0));
  EXPECT_EQ(tiles->GetTileObject(0, 0), before);
  // Outside the window: a precached slot at level 1, no tile object.
  tiles->LoadTileAt(vec3(300, 0, 300));
  const TileSlot* far = tiles->FindSlot(3, 3);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->tile, nullptr);
  EXPECT_EQ(far->highPriority, 0);
}

TEST_F(TileStreamingTest, ATileWithoutARecordGetsASlotAndTwoEmptyClumpsButNoTileObject) {
  TileManager* tiles = LoadStreamingLevel(1, StoreTiles(0, 0, 0, 0), vec3(0, 0, 0));
  ASSERT_NE(tiles, nullptr);
  const TileSlot* empty = tiles->FindSlot(1, 1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->tileData, nullptr);
  EXPECT_EQ(empty->tile, nullptr);
  ASSERT_NE(empty->mainClump, nullptr);
  EXPECT_EQ(empty->mainClump->GetMemberCount(), 0u);
  EXPECT_STREQ(empty->placedClump->GetName(), "_Tile (1,1)/np");
  EXPECT_EQ(TileObjectCount(*tiles), 1u);
  // Walking away removes it like any other.
  tiles->SetViewerPosition(vec3(-500, 0, -500));
  EXPECT_EQ(tiles->FindSlot(1, 1), nullptr);
  ExpectTileInvariants(*tiles);
}

TEST_F(TileStreamingTest, TheDanglingSweepRunsEvery31StepsOfTheWorldCountedPerManager) {
  // A second level starts its world's step count at 0 again: its tile
  // manager must not wait for the first level's last sweep.
  struct Case {
    s32 steps;
    u32 lastRun;
  };
  const Case cases[] = {{60, 60}, {31, 31}, {30, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    TileManager* tiles = LoadStreamingLevel(1, StoreTiles(-1, 1, -1, 1), vec3(0, 0, 0));
    ASSERT_NE(tiles, nullptr);
    SimWorld* game = manager.GetWorld(WORLD_Game);
    ASSERT_NE(game, nullptr);
    for (s32 i = 0; i < c.steps; ++i) game->Step();
    tiles->RemoveDanglingTileResources(false);
    EXPECT_EQ(tiles->GetLastDanglingRun(), c.lastRun);
    // One step later: a sweep that ran does not run again, forced or not;
    // one that did not, does.
    game->Step();
    tiles->RemoveDanglingTileResources(true);
    EXPECT_EQ(tiles->GetLastDanglingRun(), c.lastRun != 0 ? c.lastRun : u32(c.steps + 1));
    manager.UnloadLevel();
  }
}

TEST_F(TileStreamingTest, ARandomWalkKeepsTheWindowConsistentAndUnloadingLeavesNoReference) {
  for (const u32 seed : {1u, 7u, 42u, 2026u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::string grid = StoreTiles(-4, 4, -4, 4);
    const u64 referencesBefore = CountTableReferences();
    TileManager* tiles = LoadStreamingLevel(1, grid, vec3(0, 0, 0));
    ASSERT_NE(tiles, nullptr);
    std::mt19937 random(seed);
    std::uniform_real_distribution<f32> small(-45.0f, 45.0f);
    std::uniform_real_distribution<f32> anywhere(-450.0f, 450.0f);
    vec3 viewer(0, 0, 0);
    for (int step = 0; step < 120; ++step) {
      const u32 action = random() % 20;
      SCOPED_TRACE(testing::Message() << "step " << step << " action " << action);
      if (action == 0) {
        viewer = vec3(anywhere(random), 0, anywhere(random));
      } else if (action == 1) {
        tiles->ResetAt(vec3(anywhere(random), 0, anywhere(random)));
      } else if (action == 2) {
        tiles->StartAt(viewer);
      } else {
        viewer = vec3(viewer.x + small(random), 0, viewer.z + small(random));
      }
      tiles->SetViewerPosition(viewer);
      Settle();
      ExpectTileInvariants(*tiles);
      if (testing::Test::HasFailure()) {
        std::printf("tile walk failed at step %d with seed %u\n", step, seed);
        return;
      }
    }
    manager.UnloadLevel();
    Settle();
    EXPECT_EQ(CountTableReferences(), referencesBefore);
  }
}
