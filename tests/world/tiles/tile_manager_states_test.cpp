// Game states and tile-cache control over a small synthetic level loaded
// through the resource system: a 5 x 5 grid of tiles with placed crates,
// one tile overridden in the state "Night", global objects per state, and
// the six "debug" functions run from a script state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "core/text/enum_registry.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/script/script_binding_table.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"
#include "tests/world/scope/scope_world_support.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "tests/world/tiles/world_path_tiles.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/level/level_hooks_adapter.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/terrain_tile.h"
#include "world/tiles/tile_cache_script.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"

namespace {

using scopetest::LevelWorldTest;
using scopetest::StoredTextResource;

const char kTileStatesFixtures[] = "Prototype StatesCrate : BaseEntity { Add CoTransform { } Add CoScopeProbe { } }\n";

// Scope triggers as the tile manager sees them: a list of scopes, and a
// count of the re-evaluations asked for.
class TileStatesTriggers : public ScopeTriggerHooks {
public:
  void ReevaluateScopes(SimWorld*) override { ++reevaluations; }
  void CollectScopes(SimWorld*, Array<ObjectScope*>& out) override {
    for (ObjectScope* scope : scopes) out.PushBack(scope);
  }
  Array<ObjectScope*> scopes;
  int reevaluations = 0;
};

using TileStatesEntities = std::map<s32, Entity*>;

// Object data is not an unloadable type, so an unload request leaves it
// resident; these tests make it unloadable to see what was asked.
class TileStatesUnloadableObjectData {
public:
  TileStatesUnloadableObjectData() : m_saved(RsTypeOf<ObjectData>::Descriptor()->Flags) {
    RsTypeOf<ObjectData>::Descriptor()->Flags |= kRSF_Unloadable;
  }
  ~TileStatesUnloadableObjectData() { RsTypeOf<ObjectData>::Descriptor()->Flags = m_saved; }
  TileStatesUnloadableObjectData(const TileStatesUnloadableObjectData&) = delete;
  TileStatesUnloadableObjectData& operator=(const TileStatesUnloadableObjectData&) = delete;

private:
  u32 m_saved;
};

class TileStatesTest : public LevelWorldTest {
protected:
  void SetUp() override {
    LevelWorldTest::SetUp();
    SetScopeTriggerHooks(&triggers);
    ASSERT_TRUE(Parse(kTileStatesFixtures));
  }
  void OnLevelUnloaded() override { SetScopeTriggerHooks(nullptr); }

  static std::string StoredText(const std::string& body) { return StoredTextResource(body); }
  // Crates with these placement ids, stored as "Scopes/<name>.ObjDt".
  std::string Crates(const std::string& name, std::initializer_list<u32> ids) {
    ObjectData* data = NewData();
    for (u32 id : ids) Place(*data, nullptr, "StatesCrate", id, vec3(f32(id), 0, 0));
    Store(name.c_str(), *data);
    return "@Scopes/" + name + ".ObjDt";
  }
  // A tile record "Tiles/<name>.Tile" with these attributes.
  std::string Tile(const std::string& name, const std::string& attributes) {
    const std::string file = "Tiles/" + name + ".Tile";
    PutFile(file, StoredText("TileData{" + attributes + "}"));
    CreateIndieFile(file.c_str(), RsTypeOf<TileData>::Descriptor());
    return "@" + file;
  }
  // The level: every tile from -2 to 2 with crates 1, 2, 3 (its own data
  // per tile), and in "Night" tile (1, 0) with crates 2, 3, 4 and tile
  // (2, 0), which lies in the precache strip, with other data.
  Level* LoadGrid(const std::string& extra = "") {
    std::string grid;
    for (s32 c = -2; c <= 2; ++c)
      for (s32 r = -2; r <= 2; ++r) {
        const std::string id = std::to_string(c + 2) + "_" + std::to_string(r + 2);
        grid += "<" + std::to_string(c) + "," + std::to_string(r) + ">=" +
                 Tile("T" + id, "PlacedObjects=" + Crates("P" + id, {1, 2, 3}) + ";") + ";";
      }
    const std::string night = "<1,0>=" + Tile("Night10", "PlacedObjects=" + Crates("N10", {2, 3, 4}) + ";") +
                              ";<2,0>=" + Tile("Night20", "PlacedObjects=" + Crates("N20", {7}) + ";") + ";";
    const std::string body = "Tiling=kTTT_RecenterOrigin;ActiveWindowSize=1;TileSize=<100,100>;Scale=<1,100,1>;" +
                             std::string("Tiles={") + grid + "};OverrideTiles={Night={" + night + "};};" + extra;
    const std::string name = "Levels/L" + std::to_string(++m_levels) + ".Level";
    PutFile(name, StoredTextResource("LevelData{" + body + "}"));
    RsFile* file = CreateIndieFile(name.c_str(), RsTypeOf<LevelData>::Descriptor());
    if (file == nullptr) return nullptr;
    const RsRef<LevelData> handle = RsRef<LevelData>::FromRow(file->GetFirstRow());
    LogCapture tilesWithoutHeightfields;
    if (!manager.LoadLevel(&handle, nullptr)) return nullptr;
    Level* level = static_cast<Level*>(manager.GetLevel());
    tiles = level->GetTileManager();
    // Leaning to the +x, +z side precaches the strip of column 2 and row 2.
    Step(vec3(30, 0, 30));
    return level;
  }
  // One game-world step of the viewer at `position`.
  void Step(const vec3& position) {
    LogCapture tilesWithoutHeightfields;
    tiles->SetViewerPosition(position);
  }
  // The live placed entities of a tile by placement id.
  TileStatesEntities Placed(s32 column, s32 row) {
    TileStatesEntities out;
    TerrainTile* tile = tiles->GetTileObject(column, row);
    Domain* domain = tile != nullptr ? tile->GetDomain() : nullptr;
    if (domain == nullptr) return out;
    for (u32 i = 0; i < domain->GetEntityCount(); ++i)
      if (Entity* entity = domain->GetEntity(i)) out[entity->GetPlacementId()] = entity;
    return out;
  }
  static std::string Ids(const TileStatesEntities& entities) {
    std::string text;
    for (const auto& entry : entities) text += std::to_string(entry.first) + " ";
    return text;
  }
  // Every slot's clumps, to tell rebuilt slots from untouched ones.
  std::map<s32, std::pair<Clump*, Clump*>> Clumps() {
    std::map<s32, std::pair<Clump*, Clump*>> out;
    for (const auto& entry : tiles->GetSlots()) out[entry.key] = {entry.value->mainClump, entry.value->placedClump};
    return out;
  }

  TileStatesTriggers triggers;
  TileManager* tiles = nullptr;

private:
  int m_levels = 0;
};

}  // namespace

TEST_F(TileStatesTest, OnlyTheOverriddenTilesAreRebuiltAndSurvivingPlacementsKeepTheirEntities) {
  ASSERT_NE(LoadGrid(), nullptr);
  ASSERT_NE(tiles->GetTileObject(1, 0), nullptr);
  const TileStatesEntities before = Placed(1, 0);
  ASSERT_EQ(Ids(before), "1 2 3 ");
  const TileStatesEntities neighbour = Placed(0, 0);
  const auto clumps = Clumps();
  const TileSlot* precached = tiles->FindSlot(2, 0);
  ASSERT_NE(precached, nullptr);
  ASSERT_EQ(precached->tile, nullptr);

  const Name night = Name::Intern("Night");
  static_cast<Level*>(manager.GetLevel())->GameStateName = night;
  tiles->SetGameState(night);
  EXPECT_EQ(tiles->GetGameState(), night);
  EXPECT_EQ(tiles->GetStateDomain(), GetKnownDomain(kKD_WorldState));
  EXPECT_EQ(triggers.reevaluations, 1);

  const TileStatesEntities after = Placed(1, 0);
  EXPECT_EQ(Ids(after), "2 3 4 ");
  EXPECT_EQ(after.at(2), before.at(2));
  EXPECT_EQ(after.at(3), before.at(3));
  EXPECT_EQ(Placed(0, 0), neighbour);
  EXPECT_EQ(tiles->GetTileObject(1, 0)->GetTileData(), tiles->FindTileData(1, 0));

  // Only the overridden tiles got new clumps; the precached one has no
  // tile object to spawn into.
  for (const auto& entry : Clumps()) {
    const s32 column = entry.first >> 16;
    const s32 row = s32(s16(entry.first & 0xFFFF));
    const bool overridden = (column == 1 || column == 2) && row == 0;
    EXPECT_EQ(entry.second != clumps.at(entry.first), overridden) << column << "," << row;
  }
  EXPECT_EQ(tiles->FindSlot(2, 0)->tile, nullptr);
  EXPECT_EQ(tiles->FindSlot(2, 0)->tileData, tiles->FindTileData(2, 0));

  // The same state again changes nothing.
  const auto settled = Clumps();
  tiles->SetGameState(night);
  EXPECT_EQ(triggers.reevaluations, 1);
  EXPECT_EQ(Clumps(), settled);
  EXPECT_EQ(Placed(1, 0), after);

  // Back to the base state: crate 1 returns, 4 goes, 2 and 3 stay.
  static_cast<Level*>(manager.GetLevel())->GameStateName = Name();
  tiles->SetGameState(Name());
  EXPECT_EQ(tiles->GetStateDomain(), nullptr);
  const TileStatesEntities back = Placed(1, 0);
  EXPECT_EQ(Ids(back), "1 2 3 ");
  EXPECT_EQ(back.at(2), before.at(2));
}

TEST_F(TileStatesTest, ANewPathRecordRebuildsAndRelinksOnlyThatTilesPatch) {
  ASSERT_NE(LoadGrid(), nullptr);
  LevelData* data = static_cast<Level*>(manager.GetLevel())->GetLevelData();
  const Name night = Name::Intern("Night");
  const RsRef<PathTileData> nightPath = worldtest::AddEmptyPathTile(*table);
  data->AggregateOverrideTiles.Find(night)->Find(Pair<s32>{1, 0})->PathTileData = nightPath;
  ASSERT_EQ(tiles->GetTileObject(0, 0)->GetNavPatch(), nullptr) << "the base tiles name no path data";
  tiles->SetGameState(night);
  TileNavData* patch = tiles->GetTileObject(1, 0)->GetNavPatch();
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch, nightPath.GetIfLoaded()->navData);
  EXPECT_TRUE(patch->IsReady()) << "relinked: attached";
  EXPECT_FALSE(HighLevelGraph::IsRebuilding()) << "the rebuild bracket is closed again";
  EXPECT_EQ(GetWorldGrid().loaded.Count(), 1u);

  // Back: the attached data leaves the grid, and with its last reference
  // the resource goes.
  tiles->SetGameState(Name());
  EXPECT_EQ(tiles->GetTileObject(1, 0)->GetNavPatch(), nullptr);
  EXPECT_EQ(GetWorldGrid().loaded.Count(), 0u);
  EXPECT_EQ(nightPath.GetIfLoaded(), nullptr);
}

TEST_F(TileStatesTest, ATileWaitingForItsFirstSpawnGetsTheNewStatesObjectsOnlyOnce) {
  ASSERT_NE(LoadGrid(), nullptr);
  // The jump streams in column 2; its placed objects wait.
  {
    LogCapture tilesWithoutHeightfields;
    tiles->Update(vec3(130, 0, 30), true);
  }
  ASSERT_NE(tiles->FindSlot(2, 0)->flags & kTILE_SpawnPending, 0u);
  u32 spawned = 0;
  scopetest::ProbeAction() = [&](Entity*) { ++spawned; };
  const Name night = Name::Intern("Night");
  static_cast<Level*>(manager.GetLevel())->GameStateName = night;
  tiles->SetGameState(night);
  // Crate 4 of tile (1, 0).
  EXPECT_EQ(spawned, 1u);
  tiles->PopulatePendingTiles();
  // Column 2: three crates at rows -1 and 1, the night's one at row 0.
  EXPECT_EQ(spawned, 1u + 3 + 1 + 3);
  EXPECT_EQ(Ids(Placed(2, 0)), "7 ");
  scopetest::ProbeAction() = nullptr;
}

TEST_F(TileStatesTest, TheStatesGlobalObjectsAreDiffedIntoTheWorldStateDomain) {
  const std::string globals = "WorldStateGlobalObjects={Night=" + Crates("GNight", {10, 11}) +
                              ";Dawn=" + Crates("GDawn", {11, 12}) + ";};";
  ASSERT_NE(LoadGrid(globals), nullptr);
  Domain* worldState = GetKnownDomain(kKD_WorldState);
  ASSERT_NE(worldState, nullptr);
  auto ids = [&] {
    std::map<s32, Entity*> out;
    for (u32 i = 0; i < worldState->GetEntityCount(); ++i)
      if (Entity* entity = worldState->GetEntity(i)) out[entity->GetPlacementId()] = entity;
    return out;
  };
  tiles->SetGameState(Name::Intern("Night"));
  const auto night = ids();
  ASSERT_EQ(Ids(night), "10 11 ");
  tiles->SetGameState(Name::Intern("Dawn"));
  const auto dawn = ids();
  EXPECT_EQ(Ids(dawn), "11 12 ");
  EXPECT_EQ(dawn.at(11), night.at(11));
  // A state without global objects removes none.
  tiles->SetGameState(Name::Intern("Dusk"));
  EXPECT_EQ(ids(), dawn);
}

TEST_F(TileStatesTest, FlaggedTilesAndTriggerScopesGetFreshPlacedObjects) {
  ASSERT_NE(LoadGrid(), nullptr);
  ObjectScope scope(RsRef<ObjectData>(), Name::Intern("StatesScope"));
  scope.SetData(tiles->FindTileData(0, 0)->PlacedObjects);
  scope.CreatePlacedObjects();
  triggers.scopes.PushBack(&scope);
  Domain* scopeDomain = scope.GetDomain();
  ASSERT_NE(scopeDomain, nullptr);
  ASSERT_EQ(scopeDomain->GetEntityCount(), 3u);

  const TileStatesEntities before = Placed(0, 0);
  tiles->FlagTilesForReload();
  u32 flagged = 0;
  for (const auto& entry : tiles->GetSlots()) {
    const TileSlot* slot = entry.value;
    EXPECT_EQ((slot->flags & kTILE_FlaggedForReload) != 0, slot->tile != nullptr);
    flagged += (slot->flags & kTILE_FlaggedForReload) != 0;
  }
  EXPECT_EQ(flagged, 9u);
  tiles->ReloadFlaggedTiles();
  const TileStatesEntities after = Placed(0, 0);
  EXPECT_EQ(Ids(after), Ids(before));
  for (const auto& entry : tiles->GetSlots()) EXPECT_EQ(entry.value->flags & kTILE_FlaggedForReload, 0u);
  ASSERT_NE(scope.GetDomain(), nullptr);
  EXPECT_NE(scope.GetDomain(), scopeDomain);
  EXPECT_EQ(scope.GetDomain()->GetEntityCount(), 3u);
  // The old entities are gone, not kept beside the new ones.
  Domain* terrain = tiles->GetTileObject(0, 0)->GetDomain();
  EXPECT_EQ(terrain->GetEntityCount(), 3u);
  triggers.scopes.SetCount(0);
}

TEST_F(TileStatesTest, AReloadLeavesATileWaitingForItsFirstSpawnToTheNextPopulate) {
  ASSERT_NE(LoadGrid(), nullptr);
  // A jump streams in a new window whose placed objects wait.
  {
    LogCapture tilesWithoutHeightfields;
    tiles->Update(vec3(130, 0, 30), true);
  }
  u32 flagged = 0, waiting = 0;
  tiles->FlagTilesForReload();
  for (const auto& entry : tiles->GetSlots()) {
    flagged += (entry.value->flags & kTILE_FlaggedForReload) != 0;
    waiting += (entry.value->flags & (kTILE_FlaggedForReload | kTILE_SpawnPending)) ==
               (kTILE_FlaggedForReload | kTILE_SpawnPending);
  }
  ASSERT_GT(waiting, 0u);
  ASSERT_GT(flagged, waiting);
  u32 spawned = 0;
  scopetest::ProbeAction() = [&](Entity*) { ++spawned; };
  tiles->ReloadFlaggedTiles();
  tiles->PopulatePendingTiles();
  // Three crates a tile, each tile spawned once.
  EXPECT_EQ(spawned, 3 * flagged);
  scopetest::ProbeAction() = nullptr;
}

TEST_F(TileStatesTest, UnloadingAndPreloadingCoverEveryTilesObjectDataAndTheGlobals) {
  ASSERT_NE(LoadGrid("GlobalObjects=" + Crates("Globals", {20}) + ";"), nullptr);
  const RsRef<ObjectData> placed = tiles->FindTileData(0, 0)->PlacedObjects;
  const RsRef<ObjectData> globals = static_cast<Level*>(manager.GetLevel())->GetLevelData()->GlobalObjects;
  ASSERT_TRUE(placed.IsLoaded());
  TileStatesUnloadableObjectData unloadable;
  tiles->UnloadTileResources();
  EXPECT_FALSE(placed.IsLoaded());
  EXPECT_FALSE(globals.IsLoaded());
  tiles->PreloadTileResources();
  table->WaitForAllPending(true, nullptr);
  EXPECT_NE(table->GetLoadedObject(placed.Row()), nullptr);
  EXPECT_NE(table->GetLoadedObject(globals.Row()), nullptr);
}

TEST_F(TileStatesTest, AnEmptiedCacheStaysEmptyUntilRefilled) {
  ASSERT_NE(LoadGrid(), nullptr);
  ASSERT_NE(tiles->GetTileObject(0, 0), nullptr);
  tiles->EmptyTileCache();
  EXPECT_TRUE(tiles->IsCacheEmptied());
  EXPECT_EQ(tiles->GetSlotCount(), 0u);
  // Walking on, across a border, makes no tile objects.
  for (const f32 x : {30.0f, 80.0f, 160.0f, 40.0f}) {
    Step(vec3(x, 0, 0));
    for (const auto& entry : tiles->GetSlots()) EXPECT_EQ(entry.value->tile, nullptr);
  }
  tiles->RefillTileCache();
  EXPECT_FALSE(tiles->IsCacheEmptied());
  EXPECT_NE(tiles->GetTileObject(tiles->GetCentreColumn(), tiles->GetCentreRow()), nullptr);
}

TEST_F(TileStatesTest, LeavingMode0RequestsTheTilesObjectDataFirst) {
  ASSERT_NE(LoadGrid(), nullptr);
  const RsRef<ObjectData> placed = tiles->FindTileData(0, 0)->PlacedObjects;
  TileStatesUnloadableObjectData unloadable;
  auto unloadedAfter = [&](std::initializer_list<s32> modes) {
    tiles->UnloadTileResources();
    for (const s32 mode : modes) tiles->SetMode(mode);
    table->WaitForAllPending(true, nullptr);
    return table->GetLoadedObject(placed.Row()) == nullptr;
  };
  // Between following modes, and into mode 0, nothing is requested.
  EXPECT_TRUE(unloadedAfter({2, 1, 0}));
  EXPECT_EQ(tiles->GetMode(), 0);
  EXPECT_FALSE(unloadedAfter({1}));
  EXPECT_EQ(tiles->GetMode(), 1);
}

TEST_F(TileStatesTest, TheDebugFunctionsReachTheGameWorldsTileManager) {
  ASSERT_NE(LoadGrid(), nullptr);
  RegisterTileCacheScriptBindings();
  lua_State* state = luaL_newstate();
  auto call = [&](const char* name, std::initializer_list<f64> arguments) {
    lua_settop(state, 0);
    for (const f64 value : arguments) lua_pushnumber(state, value);
    for (u32 i = 0; i < g_debugScriptBindings.EntryCount(); ++i)
      if (std::string(g_debugScriptBindings.entries[i].name) == name) {
        LogCapture tilesWithoutHeightfields;
        return g_debugScriptBindings.entries[i].function(state);
      }
    ADD_FAILURE() << name << " is not registered";
    return -1;
  };
  // A tile far outside the window: two arguments do nothing, three make
  // its slot.
  EXPECT_EQ(call("LoadTile", {650, 0}), 0);
  EXPECT_EQ(tiles->FindSlot(6, 0), nullptr);
  EXPECT_EQ(call("LoadTile", {650, 0, 0}), 0);
  EXPECT_NE(tiles->FindSlot(6, 0), nullptr);

  EXPECT_EQ(call("FlagTilesForReload", {}), 0);
  EXPECT_NE(tiles->FindSlot(0, 0)->flags & kTILE_FlaggedForReload, 0u);
  EXPECT_EQ(call("ReloadFlaggedTiles", {}), 0);
  EXPECT_EQ(tiles->FindSlot(0, 0)->flags & kTILE_FlaggedForReload, 0u);
  EXPECT_EQ(call("EmptyTileCache", {1}), 0);
  EXPECT_EQ(tiles->GetSlotCount(), 0u);
  EXPECT_EQ(call("RefillTileCache", {}), 0);
  EXPECT_NE(tiles->GetTileObject(0, 0), nullptr);
  EXPECT_EQ(call("RemoveDanglingTileResources", {}), 0);

  // Without a level there is no tile manager: nothing happens.
  manager.UnloadLevel();
  tiles = nullptr;
  for (const char* name : {"EmptyTileCache", "RefillTileCache", "RemoveDanglingTileResources", "FlagTilesForReload",
                           "ReloadFlaggedTiles"})
    EXPECT_EQ(call(name, {}), 0) << name;
  EXPECT_EQ(call("LoadTile", {1, 2, 3}), 0);
  lua_close(state);
}
