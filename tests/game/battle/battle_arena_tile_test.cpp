// The shipped arena's tile: entering the arena brings its effects, lights
// and scene object up in the arena world, leaving takes them down.
#include <gtest/gtest.h>

#include <string>

#include "game/battle/battle_arena_tile.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "physics/collision_shape.h"
#include "render/scene/scene_commands.h"
#include "render/scene/scene_graph.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/game/battle/battle_fixture.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/tiles/tile_data.h"

namespace battletest {
namespace {

// The battle fixture reading resources from the shipped data folder.
class ShippedArenaBattle : public BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    const char* previous = GetFileRoot(kFileRoot_Read);
    m_savedRead = previous != nullptr ? previous : "";
    SetFileRoot(kFileRoot_Read, KW_DATA_FOLDER);
    m_savedNames = GetResourceNameSettings();
    RsNameSettings names = m_savedNames;
    names.useIntermediateData = true;
    SetResourceNameSettings(names);
    RegisterResourceTypes();
    RegisterCollisionShapeType();
    RegisterObjectDataType();
    RegisterTileDataType();
    RegisterLevelDataType();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
    // The tile (packed for the program) and the level (source text the
    // program keeps resident) are read and mounted under their names.
    m_tile = RsRef<TileData>(MountSourceText("Worlds/LV_FallValleyArena/Tiles/Arena_0_0.Tile", RsTypeOf<TileData>::Descriptor()));
    m_level = RsRef<LevelData>(MountSourceText("Worlds/LV_FallValleyArena/LV_FallValleyArena.LevelData", RsTypeOf<LevelData>::Descriptor()));
    ASSERT_TRUE(m_tile.IsValid());
    ASSERT_TRUE(m_level.IsValid());
    // References in source text resolve through the program's resource
    // hooks, which this test has not: the level is pointed at the tile and
    // the tile at its placed objects (a loose file) here.
    LevelData* level = ResolveLevelData(m_level);
    TileData* tile = GetTileData(m_tile);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(tile, nullptr);
    level->Tiles.Set(Pair<s32>{0, 0}, m_tile);
    tile->PlacedObjects = RsRef<ObjectData>(
        ResolveResourceIdLocked("Worlds/LV_FallValleyArena/ArenaTile.ObjDt", RsTypeOf<ObjectData>::Descriptor()));
    ASSERT_NE(GetObjectData(tile->PlacedObjects), nullptr);
    SetBattleArenaLevel(m_level);
    if (SceneGraph::Get() == nullptr) CreateSceneGraph(0);
  }

  void TearDown() override {
    LeaveBattleArena();
    SetBattleArenaLevel(RsRef<LevelData>());
    if (m_table != nullptr && m_level.IsValid()) m_table->Unlock(m_level.Row(), RsTypeOf<LevelData>::Descriptor());
    if (m_table != nullptr && m_tile.IsValid()) m_table->Unlock(m_tile.Row(), RsTypeOf<TileData>::Descriptor());
    if (m_table != nullptr) {
      m_table->GetIoMgr()->Stop();
      m_table->Shutdown();
      delete m_table;
      m_table = nullptr;
    }
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    SetResourceNameSettings(m_savedNames);
    BattleFixture::TearDown();
  }

  static Entity* Named(const char* name) {
    return SimulationManager::Get()->GetWorld(WORLD_Anvilworks)->GetNameTable().Find(Name::Intern(name));
  }

  Rs_InstanceMgr* m_table = nullptr;
  RsRef<LevelData> m_level;
  RsRef<TileData> m_tile;

  // The handle of the row holding the file's text object, locked; null
  // when the file does not read.
  s32 MountSourceText(const char* file, RsTypeDescriptor* type) {
    void* data = LoadTextResourceFile((std::string(KW_DATA_FOLDER) + "/" + file).c_str(), type);
    if (data == nullptr || CreateIndieFile(file, type) == nullptr) return kRsNullHandle;
    const s32 handle = ResolveResourceIdLocked(file, type);
    if ((u32(handle) & 1u) == 0) return kRsNullHandle;
    m_table->InstallObject(u32(handle) >> 4, data);
    m_table->Lock(u32(handle) >> 4, type);
    return handle;
  }
  std::string m_savedRead;
  RsNameSettings m_savedNames;
};

TEST_F(ShippedArenaBattle, TheTileBringsItsEffectsLightsAndSceneObjectIntoTheArenaWorldAndLeavingTakesThemDown) {
  ASSERT_TRUE(GetBattleArenaLevel().IsValid());
  EnterBattleArena();
  EXPECT_EQ(GetBattleArenaTileEffectCount(), 2u);
  EXPECT_EQ(GetBattleArenaTileLightCount(), 3u);
  for (const char* name : {"FX310_Anvilworks", "FX311_Anvilworks", "Light320_Anvilworks", "Light322_Anvilworks"}) {
    Entity* entity = Named(name);
    ASSERT_NE(entity, nullptr) << name;
    EXPECT_EQ(entity->GetWorld(), SimulationManager::Get()->GetWorld(WORLD_Anvilworks)) << name;
  }
  // The locators still come from the level's global objects.
  EXPECT_NE(Named("Party2"), nullptr);
  SceneGraph* scene = SceneGraph::Get();
  scene->ProcessCommands(true);
  const s32 origin[2] = {0, 0};
  StaticSceneObject* object = scene->FindStaticObject(origin, u32(WORLD_Anvilworks));
  ASSERT_NE(object, nullptr);

  Entity* brazier = Named("FX310_Anvilworks");
  LeaveBattleArena();
  EXPECT_EQ(GetBattleArenaTileEffectCount(), 0u);
  EXPECT_EQ(GetBattleArenaTileLightCount(), 0u);
  EXPECT_TRUE(brazier->IsMarkedForRemoval());
  scene->ProcessCommands(true);
  object = scene->FindStaticObject(origin, u32(WORLD_Anvilworks));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->cache, nullptr);
}

TEST_F(BattleFixture, AnArenaLevelWithoutTheTileBringsUpNoTileObjects) {
  SpawnBattleArenaTile(nullptr);
  EXPECT_EQ(GetBattleArenaTileEffectCount(), 0u);
  EXPECT_FALSE(AreBattleArenaTileStaticsUp());
  ReleaseBattleArenaTile();  // nothing up: nothing to do
}

TEST_F(BattleFixture, TheAppliedTimeScaleIsTheRateOfAnActorsLocomotionAnimation) {
  DefinePrototypes(
      "Prototype BattleTestStander : BaseEntity { Add CoTransform { } Add CoBattleActor { } "
      "Add CoLocomotionSimpleAnimation { } }\n");
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  ASSERT_EQ(SpawnEnemyInSlot(5, FindPrototypeByName("BattleTestStander"), "Enemy3"), 5);
  auto* locomotion = GetBattleActorSlots()[5]->GetOwner()->GetComponent<CoLocomotionAnimation>();
  ASSERT_NE(locomotion, nullptr);
  BattleFlowState& flow = GetBattleFlowState();
  flow.timeScaleTarget = 0.5f;
  UpdateBattleArena();
  EXPECT_FLOAT_EQ(locomotion->GetPlaybackRate(), 0.8f);
  flow.paused = true;
  UpdateBattleArena();
  EXPECT_EQ(locomotion->GetPlaybackRate(), 0.0f);
}

}  // namespace
}  // namespace battletest
