// The sample level's world resources kept in data/ are what levelgen writes
// today, byte for byte.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/sampled_height_field_shape.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/environment/amb_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "resource/bundles/rs_bundle.h"
#include "resource/loose/compiled_header.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/terrain_tile.h"

namespace {

std::vector<unsigned char> SampleLevelFileBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  unsigned char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

TEST(SampleLevel, RegeneratingGivesTheBytesKeptInData) {
  std::vector<levelgen::LevelFile> files;
  std::string error;
  ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  ASSERT_FALSE(files.empty());
  for (const levelgen::LevelFile& file : files) {
    const std::vector<unsigned char> kept = SampleLevelFileBytes(std::string(KW_DATA_FOLDER) + "/" + file.path);
    EXPECT_FALSE(kept.empty()) << file.path << " is missing: run levelgen <data folder>";
    EXPECT_TRUE(kept == file.bytes) << file.path << " differs from what levelgen writes";
  }
  // The placements first, then the ground materials of the whole street,
  // then the level: its data, its 5 x 5 tiles each with its heightfield and
  // its global objects, then its four weathers and its climate, then its
  // ambient music set and its default audio environment, then the game
  // mission's lantern and its lantern set, then the houses' static shape,
  // then the battle arena's locators, its tile's objects, its tile and its
  // level, then the foggy hollow's weather, climate and audio environment
  // and the house interior, then the two render tiles' ambient records and
  // render data and the plant definition they name.
  ASSERT_EQ(files.size(), 2u + 1u + 25u * 2u + 1u + 4u + 1u + 2u + 2u + 1u + 4u + 4u + 2u * 2u + 1u);
  EXPECT_EQ(files[0].path, "Worlds/LV_Suburbs/Suburbs.ObjDt");
  EXPECT_EQ(files[1].path, "Worlds/LV_Suburbs/Suburbs.PhySf");
  PhysicalSurfaceMap map;
  ASSERT_TRUE(DecodeSurfaceMap(files[1].bytes.data(), files[1].bytes.size(), map));
  EXPECT_EQ(map.CoverageMap.width, levelgen::kSampleSurfaceMapSize);
  EXPECT_EQ(map.CoverageMap.height, levelgen::kSampleSurfaceMapSize);
  EXPECT_EQ(map.CoverageMap.nodes.Count(), 3u);
  // Grass lawns, the concrete street, the fountain's water.
  EXPECT_EQ(map.CoverageMap.Lookup(5, 5), 13);
  EXPECT_EQ(map.CoverageMap.Lookup(40, 8), 12);
  EXPECT_EQ(map.CoverageMap.Lookup(60, 40), 17);
}

TEST(SampleLevel, EveryTileNamesItsHeightfieldWhoseReliefCrossesTileBorders) {
  std::vector<levelgen::LevelFile> files;
  std::string error;
  ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  u32 heightfields = 0;
  u32 raised = 0;
  u32 steepest = 0;  // the largest step between neighbouring samples
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    const size_t dot = path.rfind('.');
    // The street's tiles; the arena's flat tile has no ground of its own.
    if (path.substr(dot) != ".Tile" || path.rfind(levelgen::kSampleLevelFolder, 0) != 0) continue;
    SCOPED_TRACE(path);
    const std::string name = path.substr(0, dot);
    const std::string tileText(files[i].bytes.begin(), files[i].bytes.end());
    EXPECT_NE(tileText.find("Heightfield=@" + name + ";"), std::string::npos) << tileText;
    ASSERT_LT(i + 1, files.size());
    ASSERT_EQ(files[i + 1].path, name + ".Htfld");
    Heightfield* heightfield = CreateHeightfieldFromBytes(files[i + 1].bytes.data(), files[i + 1].bytes.size());
    ASSERT_NE(heightfield, nullptr);
    EXPECT_EQ(heightfield->side, 64u);
    EXPECT_EQ(heightfield->shared, 0u);
    bool off = false;
    for (u32 s = 0; s < 64u * 64u; ++s) {
      EXPECT_GE(heightfield->samples[s], 0x8000) << "nothing lies below the ground at half the height scale";
      off = off || heightfield->samples[s] != 0x8000;
      if (s % 64 != 0) {
        const s32 step = s32(heightfield->samples[s]) - s32(heightfield->samples[s - 1]);
        steepest = std::max(steepest, u32(step < 0 ? -step : step));
      }
    }
    raised += off ? 1 : 0;
    DestroyHeightfield(heightfield);
    ++heightfields;
  }
  EXPECT_EQ(heightfields, 25u);
  // Each feature spans the centre tile and one neighbour: the hill the
  // east one, the ramp the south one, the bank the west one.
  EXPECT_EQ(raised, 4u);
  // Over 40 degrees somewhere: a rise above tan 40 a unit.
  EXPECT_GT(f64(steepest) / 65535.0 * 200.0, 0.8391);
  EXPECT_DOUBLE_EQ(levelgen::SampleReliefHeight(2, 2), 0) << "the player starts on flat ground";
  EXPECT_DOUBLE_EQ(levelgen::SampleReliefHeight(levelgen::kSampleHillX, levelgen::kSampleHillZ), 8);
}

// The tiles' shapes, stitched, run on across the border through the hill
// as the relief does: tile (0, 0)'s last column is tile (1, 0)'s first, at
// world x = 32.5.
TEST(SampleLevel, StitchedSampleTilesMeetOnTheReliefAcrossTheirBorder) {
  std::vector<levelgen::LevelFile> files;
  std::string error;
  ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  auto shapeOf = [&](const std::string& path) -> KWSampledHeightFieldShape* {
    for (const levelgen::LevelFile& file : files) {
      if (file.path != path) continue;
      Heightfield* heightfield = CreateHeightfieldFromBytes(file.bytes.data(), file.bytes.size());
      KWSampledHeightFieldShape* shape = TerrainTile::BuildHeightfieldShape(heightfield, vec3(64, 200, 64));
      DestroyHeightfield(heightfield);
      return shape;
    }
    return nullptr;
  };
  std::unique_ptr<KWSampledHeightFieldShape> west(shapeOf("Worlds/LV_Suburbs/Tiles/Tile_0_0.Htfld"));
  std::unique_ptr<KWSampledHeightFieldShape> east(shapeOf("Worlds/LV_Suburbs/Tiles/Tile_1_0.Htfld"));
  ASSERT_NE(west, nullptr);
  ASSERT_NE(east, nullptr);
  west->SetEastNeighbor(east.get());
  const f32 ground = 0x8000 / 65535.0f * 200;
  for (s32 row = 0; row < 64; ++row) {
    EXPECT_EQ(west->GetPointHeight(64, row), east->GetPointHeight(0, row)) << row;
    EXPECT_NEAR(west->GetPointHeight(64, row) - ground, levelgen::SampleReliefHeight(32.5, -31.5 + row), 0.01) << row;
  }
  EXPECT_GT(west->GetPointHeight(64, 16) - ground, 7.9f) << "the hill's top row";
}

// The tile at the origin, and only it, holds the street's placed objects,
// whose static collision is one box per house standing on the ground.
TEST(SampleLevel, TheOriginTileNamesTheStreetWhoseStaticShapeHasABoxPerHouse) {
  std::vector<levelgen::LevelFile> files;
  std::string error;
  ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  u32 placing = 0;
  const levelgen::LevelFile* shapeFile = nullptr;
  const levelgen::LevelFile* objectsFile = nullptr;
  for (const levelgen::LevelFile& file : files) {
    const std::string text(file.bytes.begin(), file.bytes.end());
    if (file.path.size() > 5 && file.path.substr(file.path.size() - 5) == ".Tile" &&
        file.path.rfind(levelgen::kSampleLevelFolder, 0) == 0 && text.find("PlacedObjects=@;") == std::string::npos) {
      EXPECT_EQ(file.path, "Worlds/LV_Suburbs/Tiles/Tile_0_0.Tile");
      EXPECT_NE(text.find("PlacedObjects=@Worlds/LV_Suburbs/Suburbs.ObjDt;"), std::string::npos) << text;
      ++placing;
    }
    if (file.path == "Worlds/LV_Suburbs/Suburbs.StObj~c") shapeFile = &file;
    if (file.path == "Worlds/LV_Suburbs/Suburbs.ObjDt") objectsFile = &file;
  }
  EXPECT_EQ(placing, 1u);
  ASSERT_NE(objectsFile, nullptr);
  const std::string objects(objectsFile->bytes.begin(), objectsFile->bytes.end());
  EXPECT_NE(objects.find(std::string("\x1a\0\0\0Worlds/LV_Suburbs/Suburbs\0", 30)), std::string::npos)
      << "the placed objects name their static collision";
  // Each house and tree names its mesh set (a counted string after its
  // placement header).
  auto countOf = [&objects](const std::string& name) {
    const u32 length = u32(name.size() + 1);
    const std::string counted = std::string(reinterpret_cast<const char*>(&length), 4) + name + std::string(1, '\0');
    size_t count = 0;
    for (size_t at = objects.find(counted); at != std::string::npos; at = objects.find(counted, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(countOf(levelgen::kSampleHouseMeshSet), size_t(levelgen::kSampleHouseCount));
  EXPECT_EQ(countOf(levelgen::kSampleTreeMeshSet), 3u);
  // The street's ground is one drawn landmark under everything, covering
  // the 5 x 5 tiles of 64 m, its top at height 0; the static collision
  // below keeps only the houses, so the ground changes no physics.
  EXPECT_EQ(countOf(levelgen::kSampleGroundMeshSet), 1u);
  static_assert(levelgen::kSampleGroundSize >= 5 * 64);
  {
    RsCacheHelper references(-16);
    ObjectData* data = LoadObjectDataFromMemory(objectsFile->bytes.data(), u32(objectsFile->bytes.size()), references);
    ASSERT_NE(data, nullptr);
    const Array<MeshPlacement>& landmarks = data->meshes[levelgen::kSampleGroundSection];
    ASSERT_EQ(landmarks.Count(), 1u);
    EXPECT_EQ(landmarks[0].header.scale, levelgen::kSampleGroundSize);
    EXPECT_EQ(landmarks[0].header.position[1], 0.0f);
    EXPECT_EQ(data->bounds[levelgen::kSampleGroundSection].maximum[1], 0.0f);
    DestroyObjectData(data);
  }

  ASSERT_NE(shapeFile, nullptr);
  const RsTypeDescriptor* type = RsTypeOf<CollisionShape>::Descriptor();
  const CompiledHeader head = DecodeCompiledHeader(shapeFile->bytes.data());
  ASSERT_TRUE(IsCompiledHeaderValidFor(head, type));
  ASSERT_EQ(head.mainSize + kCompiledHeaderSize, shapeFile->bytes.size());
  auto& manager = *static_cast<RsBundleManagerBase*>(type->Manager);
  auto* loaded = static_cast<CollisionShape*>(
      manager.ConstructFromMemory(head.params, shapeFile->bytes.data() + kCompiledHeaderSize, head.mainSize));
  ASSERT_NE(loaded, nullptr);
  const Array<CollisionShapeElement>* houses = GetCollisionShapeElements(loaded);
  ASSERT_NE(houses, nullptr);
  ASSERT_EQ(houses->Count(), levelgen::kSampleHouseCount);
  for (u32 i = 0; i < houses->Count(); ++i) {
    SCOPED_TRACE(i);
    const CollisionShapeElement& house = (*houses)[i];
    EXPECT_FLOAT_EQ(house.transform.origin.x, f32(i) * levelgen::kSampleHouseSpacing);
    EXPECT_FLOAT_EQ(house.transform.origin.y, levelgen::kSampleHouseHalfHeight) << "on the ground";
    EXPECT_FLOAT_EQ(house.transform.origin.z, levelgen::kSampleHouseZ);
    ASSERT_NE(house.shape, nullptr);
    EXPECT_EQ(house.shape->getShapeType(), BOX_SHAPE_PROXYTYPE);
    EXPECT_EQ(house.shape, (*houses)[0].shape) << "the houses share one box";
  }
  manager.DestroyObject(type, loaded);
}

// The tile render data is composed byte by byte in levelgen: each file
// must read back whole through its kind's manager, and exactly the two
// render tiles name theirs.
TEST(SampleLevel, TheRenderTilesDataReadsBackThroughTheManagersAndTheirTilesNameIt) {
  std::vector<levelgen::LevelFile> files;
  std::string error;
  ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  u32 ambient = 0;
  u32 render = 0;
  u32 naming = 0;
  for (const levelgen::LevelFile& file : files) {
    SCOPED_TRACE(file.path);
    const std::string& path = file.path;
    const size_t dot = path.rfind('.');
    const std::string extension = path.substr(dot);
    if (extension == ".Tile" && path.rfind(levelgen::kSampleLevelFolder, 0) == 0) {
      const std::string name = path.substr(0, dot);
      const std::string text(file.bytes.begin(), file.bytes.end());
      const bool names = text.find("AmbTileData=@" + name + ";") != std::string::npos &&
                         text.find("RndTileData=@" + name + ";") != std::string::npos;
      naming += names ? 1 : 0;
      continue;
    }
    if (extension != ".amb~c" && extension != ".rtd~c") continue;
    ASSERT_GT(file.bytes.size(), kCompiledHeaderSize);
    MemReader reader(file.bytes.data() + kCompiledHeaderSize, s32(file.bytes.size() - kCompiledHeaderSize));
    EndianStream in(reader, false);
    RsCacheHelper references(-1);
    if (extension == ".amb~c") {
      AmbTileData tile;
      ASSERT_TRUE(AmbMeshRsManager::Read(in, references, tile));
      EXPECT_EQ(tile.MeshData.Count(), 1u);
      EXPECT_EQ(tile.MeshData[0]._NumMesh, 1u);
      EXPECT_EQ(tile.TerrainScale.y, 200.0f);
      ++ambient;
    } else {
      RndTileData tile;
      ASSERT_TRUE(RndRsManager::Read(in, references, tile));
      EXPECT_EQ(tile.levels, 1u);
      EXPECT_EQ(RndTileDataMemoryEstimate(tile.levels, tile.nodeLayout.Count(), tile.entryCount), 118u);
      ++render;
    }
    EXPECT_EQ(reader.Remaining(), 0) << "the form fills the file";
  }
  EXPECT_EQ(ambient, 2u);
  EXPECT_EQ(render, 2u);
  EXPECT_EQ(naming, 2u);
}
