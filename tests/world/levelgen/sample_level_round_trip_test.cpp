// Every file levelgen writes for the sample level survives its type's own
// writer: read, written and read again, each attribute holds what it held
// (the level's tiles included); stored bytes read and stored again are the
// same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/containers/array.h"
#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/attribute.h"
#include "object/reflection/enum_kinds.h"
#include "audio/music_set.h"
#include "physics/collision_shape.h"
#include "render/environment/amb_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "render/environment/weather.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "tools/kwpack/compile_reference_hooks.h"
#include "tools/levelgen/level_writers.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate.h"
#include "world/climate_refs.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"

namespace {

class SampleLevelRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterResourceTypes();
    RegisterCollisionShapeType();
    RegisterObjectDataType();
    RegisterPhysicalSurfaceMapType();
    RegisterTileDataType();
    RegisterLevelDataType();
    RegisterClimateType();
    RegisterAudioEnvironmentType();
    RegisterTileRenderTypes();
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_None", kTTT_None);
    EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", kTTT_RecenterOrigin);
    std::string error;
    ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  }

  // The type of a file, by its extension.
  static const RsTypeDescriptor* TypeOfFile(const std::string& path) {
    const std::pair<const char*, const RsTypeDescriptor*> types[] = {
        {".ObjDt", RsTypeOf<ObjectData>::Descriptor()},
        {".PhySf", RsTypeOf<PhysicalSurfaceMap>::Descriptor()},
        {".LevelData", RsTypeOf<LevelData>::Descriptor()},
        {".Tile", RsTypeOf<TileData>::Descriptor()},
        {".Htfld", RsTypeOf<Heightfield>::Descriptor()},
        {".Wethr", RsTypeOf<Weather>::Descriptor()},
        {".Climt", RsTypeOf<Climate>::Descriptor()},
        {".Music", RsTypeOf<MusicSet>::Descriptor()},
        {".AEnv", RsTypeOf<AudioEnvironment>::Descriptor()},
        {".StObj~c", RsTypeOf<CollisionShape>::Descriptor()},
        {".amb~c", AmbTileDataTypeDescriptor()},
        {".rtd~c", RndTileDataTypeDescriptor()},
        {".AmbDf", RsTypeOf<AmbMeshDefinition>::Descriptor()},
    };
    const std::string extension = path.substr(path.rfind('.'));
    for (const auto& entry : types)
      if (extension == entry.first) return entry.second;
    return nullptr;
  }
  static void* ReadText(const RsTypeDescriptor* type, const std::string& text) {
    TextInputDataStream stream(text.c_str(), text.size());
    void* object = nullptr;
    type->ReadText(&object, stream);
    EXPECT_FALSE(stream.HasErrors());
    return object;
  }
  static std::string WriteText(const RsTypeDescriptor* type, const void* object) {
    TextOutputDataStream stream;
    type->WriteText(object, stream);
    const String& text = stream.CopyText();
    return std::string(text.CStr(), text.Length());
  }
  // A value's text with the entries of its outermost block in sorted
  // order: a hash table writes its entries in slot order, which a table
  // filled in another order does not keep.
  static std::string Canonical(const std::string& text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return text;
    std::vector<std::string> entries;
    int depth = 0;
    size_t start = 1;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      const char c = text[i];
      if (c == '{' || c == '[' || c == '<') ++depth;
      if (c == '}' || c == ']' || c == '>') --depth;
      if (depth == 0 && c == ';') {
        entries.push_back(text.substr(start, i + 1 - start));
        start = i + 1;
      }
    }
    entries.push_back(text.substr(start, text.size() - 1 - start));
    std::sort(entries.begin(), entries.end());
    std::string sorted = "{";
    for (const std::string& entry : entries) sorted += entry;
    return sorted + "}";
  }
  // Each saved attribute's value as text, whether or not the type writes
  // it. Keys that are only read (a tile's render data) never come back.
  static std::vector<std::pair<std::string, std::string>> AttributeValues(const RsTypeDescriptor* type,
                                                                          void* object) {
    // A level data is a reflected object, whose attributes count from its
    // type word; the other types are plain records.
    void* base = type == RsTypeOf<LevelData>::Descriptor() ? static_cast<LevelData*>(object)->AttributeBase() : object;
    std::vector<std::pair<std::string, std::string>> values;
    for (const Attribute* attribute : *type->GetAttributes()) {
      if ((attribute->Flags & kATTR_Saved) == 0) continue;
      TextOutputDataStream stream;
      attribute->WriteValue(base, stream);
      const String& text = stream.CopyText();
      values.emplace_back(attribute->Name.Text(), Canonical(std::string(text.CStr(), text.Length())));
    }
    return values;
  }

  std::vector<levelgen::LevelFile> files;
  // References keep the names they were read with, as the pack writer's
  // do, so that written values name what they referred to.
  kwpack::CompileReferenceHooks names;
};

}  // namespace

TEST_F(SampleLevelRoundTrip, EveryTextResourceReadsBackWithEveryAttributeAfterItsTypeWritesIt) {
  u32 checked = 0;
  bool sawLevel = false;
  for (const levelgen::LevelFile& file : files) {
    const RsTypeDescriptor* type = TypeOfFile(file.path);
    ASSERT_NE(type, nullptr) << file.path;
    if (type->ReadText == nullptr || type->WriteText == nullptr || type->GetAttributes == nullptr) continue;
    SCOPED_TRACE(file.path);
    void* read = ReadText(type, std::string(file.bytes.begin(), file.bytes.end()));
    ASSERT_NE(read, nullptr);
    const std::string written = WriteText(type, read);
    void* again = ReadText(type, written);
    ASSERT_NE(again, nullptr) << written;
    EXPECT_EQ(AttributeValues(type, again), AttributeValues(type, read)) << written;
    if (type == RsTypeOf<LevelData>::Descriptor() && file.path == "Worlds/LV_Suburbs/LV_Suburbs.LevelData") {
      sawLevel = true;
      LevelData* before = static_cast<LevelData*>(read);
      const LevelData* after = static_cast<LevelData*>(again);
      EXPECT_EQ(before->Tiles.Count(), 25u);
      EXPECT_EQ(after->Tiles.Count(), before->Tiles.Count()) << "the 5 x 5 tiles";
      for (auto& entry : before->Tiles) {
        const RsRef<TileData>* kept = after->Tiles.Find(entry.key);
        ASSERT_NE(kept, nullptr) << entry.key.a << "," << entry.key.b;
        EXPECT_EQ(kept->Handle(), entry.value.Handle()) << "the same tile name";
      }
    }
    type->Manager->DestroyObject(type, read);
    type->Manager->DestroyObject(type, again);
    ++checked;
  }
  EXPECT_TRUE(sawLevel);
  // The level, its 25 tiles, 4 weathers, the climate, the music set and
  // the audio environment; the battle arena's level and its tile; the foggy
  // hollow's weather, climate and audio environment; the grass definition.
  EXPECT_EQ(checked, 1u + 25u + 4u + 1u + 1u + 1u + 1u + 1u + 3u + 1u);
}

TEST_F(SampleLevelRoundTrip, StoredObjectDataAndSurfaceMapsReadAndStoreToTheSameBytes) {
  // The placements name prototypes, which the game has defined by the
  // time it reads them: the ones levelgen places.
  levelgen::SamplePrototypeScope placed;
  ASSERT_TRUE(placed.IsDefined());
  u32 checked = 0;
  for (const levelgen::LevelFile& file : files) {
    SCOPED_TRACE(file.path);
    const RsTypeDescriptor* type = TypeOfFile(file.path);
    Array<u8> again(kMEMTAG_Level);
    if (type == RsTypeOf<ObjectData>::Descriptor()) {
      RsCacheHelper references(-16);
      ObjectData* data = LoadObjectDataFromMemory(file.bytes.data(), u32(file.bytes.size()), references);
      ASSERT_NE(data, nullptr);
      ASSERT_TRUE(WriteObjectDataToBytes(*data, references, again));
      // Without a resource table the names of the static collision and of
      // the mesh sets read as no resource: the street's are put back as
      // the tool puts them.
      if (file.path == "Worlds/LV_Suburbs/Suburbs.ObjDt") {
        levelgen::LevelFile named{file.path, std::vector<unsigned char>(again.begin(), again.end())};
        EXPECT_TRUE(levelgen::NameStoredCollision(named, "Worlds/LV_Suburbs/Suburbs"));
        EXPECT_TRUE(levelgen::NameSampleMeshSets(named, *data));
        EXPECT_TRUE(levelgen::NameSampleGroundMeshSet(named));
        EXPECT_TRUE(levelgen::NameSampleLightTextures(named, *data));
        again.SetCount(0);
        for (unsigned char byte : named.bytes) again.PushBack(byte);
      }
      // The arena's trees name the street's tree mesh set.
      if (file.path == "Worlds/LV_FallValleyArena/ArenaTile.ObjDt") {
        levelgen::LevelFile named{file.path, std::vector<unsigned char>(again.begin(), again.end())};
        EXPECT_EQ(data->trees[4].Count(), 4u);
        for (const TreePlacement& tree : data->trees[4])
          EXPECT_TRUE(levelgen::NameMeshSet(named, tree.header, levelgen::kSampleTreeMeshSet));
        again.SetCount(0);
        for (unsigned char byte : named.bytes) again.PushBack(byte);
      }
      DestroyObjectData(data);
    } else if (type == RsTypeOf<PhysicalSurfaceMap>::Descriptor()) {
      PhysicalSurfaceMap map;
      ASSERT_TRUE(DecodeSurfaceMap(file.bytes.data(), file.bytes.size(), map));
      WriteSurfaceMapToBytes(map, again);
    } else {
      continue;
    }
    EXPECT_TRUE(std::vector<u8>(again.begin(), again.end()) == file.bytes);
    ++checked;
  }
  EXPECT_EQ(checked, 8u) << "the placed objects, the global objects, the ground materials, the game mission's "
                            "lantern and lantern set, the arena's locators, its tile's objects and the house interior";
}

// The packs hold a tile as its manager compiles it. The text writer leaves
// the render data references out, so the compiled form must keep them, or
// no tile names render data in the game; a tile without them compiles to
// its plain text form, as packs made before held.
TEST_F(SampleLevelRoundTrip, CompiledTilesKeepTheRenderDataTheirSourcesName) {
  const RsTypeDescriptor* type = RsTypeOf<TileData>::Descriptor();
  std::vector<std::string> naming;
  u32 tiles = 0;
  for (const levelgen::LevelFile& file : files) {
    if (TypeOfFile(file.path) != type) continue;
    SCOPED_TRACE(file.path);
    ++tiles;
    auto* read = static_cast<TileData*>(ReadText(type, std::string(file.bytes.begin(), file.bytes.end())));
    ASSERT_NE(read, nullptr);
    MemFile* compiled = MemFile::CreateGrowable("compiled tile");
    RsCacheHelper helper(kRsNullHandle);
    u8 params[16] = {};
    ASSERT_TRUE(type->Manager->Write(helper, type, nullptr, read, params, nullptr, compiled));
    ASSERT_GE(compiled->GetSize(), 4);
    const std::string text(reinterpret_cast<const char*>(compiled->GetBuffer()) + 4, compiled->GetSize() - 4);
    if (read->AmbTileData.IsValid() || read->RndTileData.IsValid()) {
      naming.push_back(file.path);
      MemFile segment("compiled tile", compiled->GetBuffer(), u32(compiled->GetSize()), u32(compiled->GetSize()),
                      false, false);
      auto* loaded = static_cast<TileData*>(type->Manager->Load(type, params, segment));
      ASSERT_NE(loaded, nullptr) << text;
      EXPECT_EQ(loaded->AmbTileData.Handle(), read->AmbTileData.Handle()) << text;
      EXPECT_EQ(loaded->RndTileData.Handle(), read->RndTileData.Handle()) << text;
      EXPECT_EQ(loaded->Heightfield.Handle(), read->Heightfield.Handle()) << text;
      type->Manager->DestroyObject(type, loaded);
    } else {
      TextOutputDataStream plain;
      plain.WriteS32(1);
      type->WriteText(read, plain);
      const String& expected = plain.CopyText();
      EXPECT_EQ(text, std::string(expected.CStr(), expected.Length()));
    }
    delete compiled;
    type->Manager->DestroyObject(type, read);
  }
  EXPECT_EQ(tiles, 26u) << "the level's 25 and the arena's one";
  EXPECT_EQ(naming, (std::vector<std::string>{"Worlds/LV_Suburbs/Tiles/Tile_0_0.Tile",
                                              "Worlds/LV_Suburbs/Tiles/Tile_1_0.Tile"}));
}
