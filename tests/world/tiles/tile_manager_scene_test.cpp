// What the tile manager tells the scene graph: every tile's record, the
// four tiles nearest the viewer and the far view of the centre tile.
#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "core/text/enum_registry.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "tests/support/log_capture.h"
#include "tests/world/scope/scope_world_support.h"
#include "tests/world/tiles/scene_command_log.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/level/level_hooks_adapter.h"
#include "world/objects/object_data.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"

namespace {

using scopetest::LevelWorldTest;
using scopetest::StoredTextResource;
using TileSceneKey = std::pair<s32, s32>;

// Keeps the order in which the commands were queued and leaves the queue itself untouched, so
// several kinds can be read from the same run.
std::vector<LoggedSceneCommand> TileSceneCommandsOfKind(SceneCommandKind kind) {
  std::vector<LoggedSceneCommand> found;
  for (const LoggedSceneCommand& command : GetQueuedSceneCommands())
    if (command.kind == kind) found.push_back(command);
  return found;
}

// The near-set changes queued so far, in order: +1 entering, -1 leaving.
std::vector<std::pair<s32, TileSceneKey>> TileSceneNearChanges() {
  std::vector<std::pair<s32, TileSceneKey>> changes;
  for (const LoggedSceneCommand& command : GetQueuedSceneCommands()) {
    if (command.kind == kSCENECMD_TileEntered) changes.push_back({+1, {command.id[0], command.id[1]}});
    if (command.kind == kSCENECMD_TileLeft) changes.push_back({-1, {command.id[0], command.id[1]}});
  }
  return changes;
}

// Loads small levels from text written by each test and reads back the scene commands they queue.
// Tile files must be put in place before LoadLevel, since the level text refers to them by path.
class TileSceneTest : public LevelWorldTest {
protected:
  SceneCommandLog log;
  std::unique_ptr<TestAudio> audio;
  void SetUp() override {
    LevelWorldTest::SetUp();
    // Drops whatever the base set-up queued, so a test starts from an empty command queue.
    ClearQueuedSceneCommands();
    // These two sounds are the cues the far view test places. The service is created after the
    // base set-up and taken down again in OnLevelUnloaded.
    audio = std::make_unique<TestAudio>(
        std::initializer_list<TestSound>{{"Wind", 1.0f, false, true}, {"Surf", 1.0f, false, true}});
  }
  // The command queue, the sound service and the released domains are reached through free
  // functions, so they are emptied here by hand instead of being left for the next test.
  void OnLevelUnloaded() override {
    ClearQueuedSceneCommands();
    ResetSoundService();
    FlushReleasedDomains();
  }

  static std::string StoredText(const std::string& body) { return StoredTextResource(body); }
  // A tile data file "Tiles/<name>.Tile" with the attributes given.
  void PutTile(const std::string& name, const std::string& attributes) {
    const std::string path = "Tiles/" + name + ".Tile";
    PutFile(path, StoredText("TileData{" + attributes + "}"));
    // Writing the text is not enough: the file is also registered with its type, so that a level
    // can refer to it as "@Tiles/<name>.Tile".
    CreateIndieFile(path.c_str(), RsTypeOf<TileData>::Descriptor());
  }
  // Loads the level text through the simulation manager; null on failure.
  Level* LoadLevel(const std::string& body) {
    // The counter gives each load in a test its own file name, starting with L1, so a later load
    // cannot pick up an earlier level's text.
    const std::string name = "Levels/L" + std::to_string(++m_levels) + ".Level";
    PutFile(name, StoredText("LevelData{" + body + "}"));
    RsFile* file = CreateIndieFile(name.c_str(), RsTypeOf<LevelData>::Descriptor());
    if (file == nullptr) return nullptr;
    const RsRef<LevelData> handle = RsRef<LevelData>::FromRow(file->GetFirstRow());
    // The tiles here have no heightfields: the start keeps the unit cell.
    LogCapture startWithoutHeightfield;
    if (!manager.LoadLevel(&handle, nullptr)) return nullptr;
    return static_cast<Level*>(manager.GetLevel());
  }

private:
  int m_levels = 0;
};

}  // namespace

TEST(TileManagerNearSet, TheFirstUpdateReportsThePlaceholdersLeavingThenTheFourNearestTilesEntering) {
  SceneCommandLog log;
  TileManager manager(1, vec3(100, 200, 100), nullptr, 1, 2);
  // The near set always has four entries. Until the first update they all hold the same
  // placeholder tile, which is why that update reports the same tile leaving four times.
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(manager.GetNearSet()[i], (Pair<s32>{-1000, -1000}));
  // Moves the centre only; the near set and its commands follow when UpdateNearTiles is called.
  manager.ShiftOrigin(3, -2);
  manager.UpdateNearTiles();
  // Side flags 0: the neighbours lie on the -x and -z sides.
  const std::vector<std::pair<s32, TileSceneKey>> first = {
      {-1, {-1000, -1000}}, {-1, {-1000, -1000}}, {-1, {-1000, -1000}}, {-1, {-1000, -1000}},
      {+1, {3, -2}},        {+1, {2, -2}},        {+1, {3, -3}},        {+1, {2, -3}},
  };
  EXPECT_EQ(TileSceneNearChanges(), first);

  ClearQueuedSceneCommands();
  manager.UpdateNearTiles();
  EXPECT_TRUE(GetQueuedSceneCommands().empty());

  // One column over: the column both sets share stays, the other leaves.
  manager.ShiftOrigin(4, -2);
  manager.UpdateNearTiles();
  // The old set covers columns 2 and 3, the new one 3 and 4, both in rows -2 and -3. Tiles (3, -2)
  // and (3, -3) change slots without being reported, because sets are compared by tile and not by
  // slot.
  const std::vector<std::pair<s32, TileSceneKey>> moved = {
      {-1, {2, -2}}, {-1, {2, -3}}, {+1, {4, -2}}, {+1, {4, -3}},
  };
  EXPECT_EQ(TileSceneNearChanges(), moved);
  EXPECT_EQ(manager.GetNearSet()[0], (Pair<s32>{4, -2}));
  ClearQueuedSceneCommands();
}

TEST_F(TileSceneTest, EveryTileOfTheLevelGetsARecordAtItsCentreWhetherStreamedOrNot) {
  PutTile("A", "Scale=<1,7,1>;");
  PutTile("B", "Scale=<1,8,1>;");
  PutTile("C", "Scale=<1,9,1>;");
  PutTile("N", "Scale=<1,11,1>;");
  // The window is small, yet (-1, 2) lies two rows from the centre and still needs a record. The
  // override table replaces (1, 0) and names (5, 5), which the base table lacks.
  Level* level = LoadLevel(
      "ActiveWindowSize=1;Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Scale=<1,200,1>;OriginOffset=<30,-40>;"
      "Tiles={<0,0>=@Tiles/A.Tile;<1,0>=@Tiles/B.Tile;<-1,2>=@Tiles/C.Tile;};"
      "OverrideTiles={Night={<1,0>=@Tiles/N.Tile;<5,5>=@Tiles/N.Tile;};};");
  ASSERT_NE(level, nullptr);
  TileManager* tiles = level->GetTileManager();
  ASSERT_NE(tiles, nullptr);
  const LevelData* data = level->GetLevelData();
  const Name night = Name::Intern("Night");
  struct Case {
    s32 column, row;
    f32 x, z, height, nightHeight;
  };
  // A centre is the origin offset plus the tile number times 100. Tile (-1, 2) gives x = 30 - 100
  // = -70 and z = -40 + 200 = 160. The heights are the Scale.y values of the tile files, used to
  // tell which file a record came from; only (1, 0) changes at night, from 8 to 11.
  const Case cases[] = {{0, 0, 30, -40, 7, 7}, {1, 0, 130, -40, 8, 11}, {-1, 2, -70, 160, 9, 9}};

  // The state switch sends them again, the override's record where the
  // state has one; tiles only the override table knows get none.
  for (const bool atNight : {false, true}) {
    SCOPED_TRACE(atNight ? "Night" : "base");
    ClearQueuedSceneCommands();
    if (atNight)
      tiles->SetGameState(night);
    else
      tiles->QueueTileRenderRecords();
    // Keyed by tile, so the count below is of distinct tiles, and the order in which the records
    // were queued does not matter.
    std::map<TileSceneKey, LoggedSceneCommand> records;
    // Other objects can be added by the same kind of command; only those that carry record bytes
    // are tile records.
    for (const LoggedSceneCommand& command : TileSceneCommandsOfKind(kSCENECMD_AddObject))
      if (!command.record.empty()) records[{command.id[0], command.id[1]}] = command;
    ASSERT_EQ(records.size(), 3u);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
      const LoggedSceneCommand& command = records[{c.column, c.row}];
      EXPECT_FLOAT_EQ(command.position.x, c.x);
      EXPECT_FLOAT_EQ(command.position.y, 0.0f);
      EXPECT_FLOAT_EQ(command.position.z, c.z);
      EXPECT_EQ(command.key, 0u);
      EXPECT_FLOAT_EQ(reinterpret_cast<const TileData*>(command.record.data())->Scale.y, atNight ? c.nightHeight : c.height);
      // At night only (1, 0) has an override. For the other two tiles the lookup gives null and
      // the base table's entry is the expected source.
      const TileData* record = atNight ? data->FindOverrideTile(night, c.column, c.row) : nullptr;
      if (record == nullptr) record = data->AggregateTiles.Find(Pair<s32>{c.column, c.row});
      ASSERT_NE(record, nullptr);
      ASSERT_EQ(command.record.size(), sizeof(TileData));
      // Compares raw bytes, so the command has to carry an exact image of the stored tile data,
      // including its references and any padding, not a copy rebuilt field by field.
      EXPECT_EQ(std::memcmp(command.record.data(), record, sizeof(TileData)), 0);
    }
  }
}

TEST(TileManagerFarView, DestroyingTheManagerClearsTheSceneTileObjectsAndTheSharedFarInstance) {
  SceneCommandLog log;
  {
    // The inner scope destroys the manager while the log is still in place, so the commands queued
    // by its destructor can be read afterwards.
    TileManager manager(1, vec3(100, 200, 100), nullptr, 1, 2);
    EXPECT_EQ(manager.GetFarColumn(), TileManager::kNoTile);
    EXPECT_EQ(manager.GetFarClump(), nullptr);
    // A centre tile without a tile object keeps the previous view.
    manager.UpdateFarView(0, 0);
    EXPECT_EQ(manager.GetFarColumn(), TileManager::kNoTile);
    EXPECT_TRUE(GetQueuedSceneCommands().empty());
  }
  // The queue was empty just before the scope closed, so these commands come from the destructor
  // alone. The manager never showed a far view, which means the shared instance is reset even when
  // nothing was set.
  ASSERT_EQ(TileSceneCommandsOfKind(kSCENECMD_ClearObjects).size(), 1u);
  const std::vector<LoggedSceneCommand> shared = TileSceneCommandsOfKind(kSCENECMD_SetSharedInstance);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].dataHandle, -16);
  ClearQueuedSceneCommands();
}

namespace {

// AddDefault returns the index of the new element, which is then filled in place. The placement id
// matters most here: the far view finds its effects, lights and sounds by it, and two tiles share
// a placement when their ids match.
void TileSceneAddEffect(ObjectData& data, u32 id) {
  EffectPlacement& effect = data.effects[data.effects.AddDefault(1)];
  effect.header.placementId = id;
}
void TileSceneAddLight(ObjectData& data, u32 id) {
  LightPlacement& light = data.lights[data.lights.AddDefault(1)];
  light.header.placementId = id;
}
// The cue must be one of the sounds the fixture registers, "Wind" or "Surf", for the playing count
// to go up.
void TileSceneAddSound(ObjectData& data, u32 id, const char* cue) {
  SoundPlacement& sound = data.sounds[data.sounds.AddDefault(1)];
  sound.header.placementId = id;
  sound.cue = Name::Intern(cue);
}

}  // namespace

TEST_F(TileSceneTest, TheFarViewMovesWhatTwoViewsShareAndDeletesOnlyWhatLeft) {
  // West and east share effect 2 and sound 5. Effect 1 and light 3 exist only in the west, effect
  // 4 and sound 6 only in the east, so one switch covers keeping, removing and adding.
  ObjectData* west = NewData();
  TileSceneAddEffect(*west, 1);
  TileSceneAddEffect(*west, 2);
  TileSceneAddLight(*west, 3);
  TileSceneAddSound(*west, 5, "Wind");
  ObjectData* east = NewData();
  TileSceneAddEffect(*east, 2);
  TileSceneAddEffect(*east, 4);
  TileSceneAddSound(*east, 5, "Wind");
  TileSceneAddSound(*east, 6, "Surf");
  const RsRef<ObjectData> westData = Store("FarWest", *west);
  const RsRef<ObjectData> eastData = Store("FarEast", *east);
  ASSERT_TRUE(westData.IsValid());
  ASSERT_TRUE(eastData.IsValid());
  // Only VisualObjects is set, since that is what the far view is built from. The third tile
  // leaves it out to give an empty view.
  PutTile("W", "Scale=<1,1,1>;VisualObjects=@Scopes/FarWest.ObjDt;");
  PutTile("E", "Scale=<1,1,1>;VisualObjects=@Scopes/FarEast.ObjDt;");
  PutTile("Bare", "Scale=<1,1,1>;");
  Level* level = LoadLevel(
      "ActiveWindowSize=1;Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Scale=<1,200,1>;"
      "Tiles={<0,0>=@Tiles/W.Tile;<1,0>=@Tiles/E.Tile;<0,1>=@Tiles/Bare.Tile;};");
  ASSERT_NE(level, nullptr);
  TileManager* tiles = level->GetTileManager();
  ASSERT_NE(tiles, nullptr);
  // The first re-centre showed the start tile's view.
  ASSERT_NE(tiles->GetTileObject(0, 0), nullptr);
  ASSERT_NE(tiles->GetTileObject(1, 0), nullptr);
  EXPECT_EQ(tiles->GetFarColumn(), 0);
  EXPECT_EQ(tiles->GetFarRow(), 0);
  // The names hold the placement id and the tile's column and row, so effect 4 of tile (1, 0)
  // appears below as FX4_01x00_FAR.
  Entity* shared = Named("FX2_00x00_FAR", WORLD_FX);
  Entity* gone = Named("FX1_00x00_FAR", WORLD_FX);
  Entity* light = Named("Light3_00x00_FAR");
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(shared->GetDomain(), GetKnownDomain(kKD_Terrain));
  // Copied by value, because the sound map changes when the view moves and a pointer into it might
  // not stay good.
  const PoolHandle wind = *tiles->GetFarSounds().Find(5);
  EXPECT_EQ(GetPlayingSoundCount(), 1u);

  ClearQueuedSceneCommands();
  tiles->UpdateFarView(1, 0);
  EXPECT_EQ(tiles->GetFarColumn(), 1);
  // Shared placements move over, not re-created; the rest of the old view goes.
  ASSERT_NE(tiles->GetFarEffects().Find(2), nullptr);
  EntityRef moved = *tiles->GetFarEffects().Find(2);
  EXPECT_EQ(moved.Get(), shared);
  // Leaving entities are queued for deletion and not destroyed at once, which is why the old
  // pointers can still be asked here.
  EXPECT_FALSE(shared->IsDeleteQueued());
  EXPECT_TRUE(gone->IsDeleteQueued());
  EXPECT_TRUE(light->IsDeleteQueued());
  EXPECT_EQ(tiles->GetFarLights().Count(), 0u);
  EXPECT_NE(Named("FX4_01x00_FAR", WORLD_FX), nullptr);
  const PoolHandle* kept = tiles->GetFarSounds().Find(5);
  ASSERT_NE(kept, nullptr);
  // Index and generation must both match. A sound stopped and started again could reuse the slot,
  // but would then carry another generation.
  EXPECT_EQ(kept->index, wind.index);
  EXPECT_EQ(kept->generation, wind.generation);
  // Wind plays on and Surf joins it, taking the count from 1 to 2. Restarting Wind without
  // stopping it would give 3.
  EXPECT_EQ(GetPlayingSoundCount(), 2u);
  const std::vector<LoggedSceneCommand> instance = TileSceneCommandsOfKind(kSCENECMD_SetSharedInstance);
  ASSERT_EQ(instance.size(), 1u);
  // The scene is told once, with the new tile's object data, even though part of the old view was
  // carried over.
  EXPECT_EQ(instance[0].dataHandle, eastData.Handle());

  // The same tile again does nothing.
  ClearQueuedSceneCommands();
  tiles->UpdateFarView(1, 0);
  EXPECT_TRUE(GetQueuedSceneCommands().empty());
  EXPECT_EQ(tiles->GetFarEffects().Count(), 2u);
  EXPECT_EQ(GetPlayingSoundCount(), 2u);

  // A tile without visual objects empties the view and holds no clump.
  tiles->UpdateFarView(0, 1);
  EXPECT_EQ(tiles->GetFarRow(), 1);
  EXPECT_EQ(tiles->GetFarEffects().Count(), 0u);
  EXPECT_EQ(tiles->GetFarSounds().Count(), 0u);
  EXPECT_EQ(tiles->GetFarClump(), nullptr);
  // Effect 2 survived the first switch as a shared placement, but the bare tile does not have it,
  // so now it goes as well.
  EXPECT_TRUE(shared->IsDeleteQueued());
  EXPECT_EQ(GetPlayingSoundCount(), 0u);

  // A tile without a tile object leaves the view where it is.
  tiles->UpdateFarView(7, 7);
  // Tile (7, 7) is not in the level, so the view stays on the last tile shown, (0, 1), instead of
  // being emptied.
  EXPECT_EQ(tiles->GetFarColumn(), 0);
  EXPECT_EQ(tiles->GetFarRow(), 1);
}

TEST_F(TileSceneTest, CrossingTwentyUnitsPastTheCentreSwapsTheNearNeighbourWithoutMovingTheWindow) {
  PutTile("A", "Scale=<1,1,1>;");
  Level* level = LoadLevel(
      "ActiveWindowSize=1;Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Scale=<1,200,1>;Tiles={<0,0>=@Tiles/A.Tile;};");
  ASSERT_NE(level, nullptr);
  TileManager* tiles = level->GetTileManager();
  ASSERT_NE(tiles, nullptr);
  ASSERT_EQ(tiles->GetCentreColumn(), 0);
  // The start faces the -x side, so the first step to the right has a neighbour to swap.
  EXPECT_EQ(tiles->GetNearSet()[1], (Pair<s32>{-1, 0}));
  // The steps build on each other, since the side chosen last is kept until the viewer passes 20
  // units on the opposite side. At 21 the x side turns to +x, and -19 is not far enough to turn it
  // back. At (21, 21) only the z side turns. At (-21, 5) the x side returns to -x, while z stays
  // on +z because 5 is not beyond -20.
  struct Step {
    f32 x, z;
    std::vector<std::pair<s32, TileSceneKey>> changes;
  };
  // Each step's near-set changes; the centre stays (0, 0) throughout.
  const Step steps[] = {
      {19, 0, {}},
      {21, 0, {{-1, {-1, 0}}, {-1, {-1, -1}}, {+1, {1, 0}}, {+1, {1, -1}}}},
      {-19, 0, {}},
      {21, 21, {{-1, {0, -1}}, {-1, {1, -1}}, {+1, {0, 1}}, {+1, {1, 1}}}},
      {-21, 5, {{-1, {1, 0}}, {-1, {1, 1}}, {+1, {-1, 0}}, {+1, {-1, 1}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.x << "," << step.z);
    // Emptied before each step, so that the changes compared are those of this move alone.
    ClearQueuedSceneCommands();
    tiles->SetViewerPosition(vec3(step.x, 0, step.z));
    EXPECT_EQ(tiles->GetCentreColumn(), 0);
    EXPECT_EQ(tiles->GetCentreRow(), 0);
    EXPECT_EQ(TileSceneNearChanges(), step.changes);
  }
}

TEST_F(TileSceneTest, OnlyAMoveOfTheWindowWaitsForTheObjectCacheAndShowsTheNewCentresFarView) {
  PutTile("A", "Scale=<1,1,1>;");
  PutTile("B", "Scale=<1,1,1>;");
  Level* level = LoadLevel(
      "ActiveWindowSize=1;Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;Scale=<1,200,1>;"
      "Tiles={<0,0>=@Tiles/A.Tile;<1,0>=@Tiles/B.Tile;};");
  ASSERT_NE(level, nullptr);
  TileManager* tiles = level->GetTileManager();
  ASSERT_NE(tiles, nullptr);
  EXPECT_EQ(tiles->GetFarColumn(), 0);
  // Loading the level may already have waited, so the later counts are measured against this one.
  const u32 waits = GetObjectCacheWaitCount();
  // At 59 the viewer is well beyond the 20 units that swap the near neighbours, but the centre has
  // not moved, so there is neither a cache wait nor a new far view.
  tiles->SetViewerPosition(vec3(59, 0, 0));
  EXPECT_EQ(GetObjectCacheWaitCount(), waits);
  EXPECT_EQ(tiles->GetFarColumn(), 0);
  // The window moves somewhere between 59 and 61, past the tile's edge at 50. That leaves some
  // slack, so a viewer walking along the edge does not move it back and forth.
  tiles->SetViewerPosition(vec3(61, 0, 0));
  EXPECT_EQ(tiles->GetCentreColumn(), 1);
  // Exactly one wait for the move, and the far view already shows the new centre when
  // SetViewerPosition returns.
  EXPECT_EQ(GetObjectCacheWaitCount(), waits + 1);
  EXPECT_EQ(tiles->GetFarColumn(), 1);
  EXPECT_EQ(tiles->GetFarRow(), 0);
}
