// Level data loaded through the resource system with its tiles and their
// placed objects in files: the aggregates the post-load step builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/containers/array.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "physics/collision_shape.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "tests/world/world_load_support.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"

namespace {

class LevelDataFilesTest : public WorldFileLoadTest {
protected:
  void SetUp() override {
    WorldFileLoadTest::SetUp();
    RegisterCollisionShapeType();
    RegisterLevelDataType();
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", kTTT_RecenterOrigin);
    // References in text resolve through the instance table.
    InstallPrototypeResourceHooks();
    MakeFolder("Tiles");
  }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    WorldFileLoadTest::TearDown();
  }

  // A text resource as the text manager stores it: the byte count, then the
  // text, which starts with the integer 1.
  static std::string StoredText(const std::string& body) {
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    return std::string(reinterpret_cast<const char*>(&count), 4) + text;
  }
  // Mounts a file of `type` under `name` (written first when bytes are
  // given) and answers its handle.
  s32 Mount(const std::string& name, const RsTypeDescriptor* type, const std::string* bytes = nullptr) {
    if (bytes != nullptr) PutFile(name, *bytes);
    RsFile* file = CreateIndieFile(name.c_str(), type);
    return file != nullptr ? s32((file->GetFirstRow() << 4) | 1u) : -16;
  }
  void PutTile(const std::string& name, const std::string& attributes) {
    const std::string bytes = StoredText("TileData{" + attributes + "}");
    Mount(name, RsTypeOf<TileData>::Descriptor(), &bytes);
  }
  void PutObjects(const std::string& name, s32 collision) {
    ObjectData* data = CreateObjectData();
    data->collision = RsRef<CollisionShape>(collision);
    RsCacheHelper references(-16);
    Array<u8> bytes(kMEMTAG_Level);
    ASSERT_TRUE(WriteObjectDataToBytes(*data, references, bytes));
    DestroyObjectData(data);
    const std::string stored = WorldBytes(bytes);
    Mount(name, RsTypeOf<ObjectData>::Descriptor(), &stored);
  }
  LevelData* LoadLevel(const std::string& body) {
    const std::string bytes = StoredText("LevelData{" + body + "}");
    const s32 handle = Mount("Tiles/Level.Level", RsTypeOf<LevelData>::Descriptor(), &bytes);
    return ResolveLevelData(RsRef<LevelData>(handle));
  }
};

}  // namespace

TEST_F(LevelDataFilesTest, BaseTilesGetThePlacedObjectsShapeOverridesAndFailedTilesDoNot) {
  // Only named, never loaded.
  const std::string shapeBytes = "shape";
  const s32 shape = Mount("Tiles/Shape.StObj", RsTypeOf<CollisionShape>::Descriptor(), &shapeBytes);
  ASSERT_NE(shape, -16);
  PutObjects("Tiles/Objects.ObjDt", shape);
  PutTile("Tiles/Plain.Tile", "Scale=<1,1,1>;");
  PutTile("Tiles/WithObjects.Tile", "Scale=<2,2,2>;PlacedObjects=@Tiles/Objects.ObjDt;");
  PutTile("Tiles/Later.Tile", "Scale=<3,3,3>;");
  PutFile("Tiles/Broken.Tile", std::string("\x40\0\0\0", 4));  // a count longer than the file
  Mount("Tiles/Broken.Tile", RsTypeOf<TileData>::Descriptor());

  LevelData* level = LoadLevel(
      "Tiling=kTTT_RecenterOrigin;TileSize=<100,100>;"
      "Tiles={<0,0>=@Tiles/Plain.Tile;<1,0>=@Tiles/WithObjects.Tile;<0,0>=@Tiles/Later.Tile;"
      "<-4,9>=@Tiles/Missing.Tile;};"
      "OverrideTiles={Night={<1,0>=@Tiles/WithObjects.Tile;<6,-2>=@Tiles/Plain.Tile;};};");
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(level->WasCached);
  // The missing tile and the override widen the ranges.
  EXPECT_EQ(level->XRange.min, -4);
  EXPECT_EQ(level->XRange.max, 6);
  EXPECT_EQ(level->ZRange.min, -2);
  EXPECT_EQ(level->ZRange.max, 9);

  EXPECT_EQ(level->AggregateTiles.Count(), 2u);
  const TileData* later = level->AggregateTiles.Find(Pair<s32>{0, 0});
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->Scale.x, 3.0f);  // the repeated key kept the later tile
  EXPECT_FALSE(later->StaticShape.IsValid());
  const TileData* withObjects = level->AggregateTiles.Find(Pair<s32>{1, 0});
  ASSERT_NE(withObjects, nullptr);
  EXPECT_EQ(withObjects->StaticShape.Handle(), shape);
  EXPECT_EQ(level->AggregateTiles.Find(Pair<s32>{-4, 9}), nullptr);

  const Name night = Name::Intern("Night");
  const TileData* overridden = level->FindOverrideTile(night, 1, 0);
  ASSERT_NE(overridden, nullptr);
  EXPECT_FALSE(overridden->StaticShape.IsValid());
  EXPECT_TRUE(overridden->PlacedObjects.IsValid());
  EXPECT_NE(level->FindOverrideTile(night, 6, -2), nullptr);
  EXPECT_EQ(level->FindOverrideTile(night, 0, 0), nullptr);
  EXPECT_EQ(level->FindOverrideTile(Name::Intern("Dawn"), 1, 0), nullptr);
}
