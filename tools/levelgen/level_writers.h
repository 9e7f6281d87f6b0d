// levelgen: writes the sample level's world resources with the
// engine's own writers. Each kind of resource has one writer file here
// (object_data_writer.cpp, ...) that builds its sample object in memory
// and writes it; main.cpp runs them all into a data folder.
//
// Every writer is deterministic: the same program writes the same bytes,
// which a test checks against the files kept in data/.
// Threads: the one calling thread. Failures: false and a message.
#pragma once

#include <string>
#include <vector>

#include "core/containers/array.h"

struct ObjectData;
struct PlacementHeader;
class RTTIPrototype;

namespace levelgen {

// One file a writer produces: its path below the data folder and bytes.
struct LevelFile {
  std::string path;
  std::vector<unsigned char> bytes;
};

// `data` in its stored form as the file `name` of the sample level's
// folder; false when it cannot be written.
// A text resource file of the level: its path and its text as bytes.
LevelFile SampleTextFile(const std::string& path, const std::string& text);
bool StoreObjectData(const ObjectData& data, const char* name, LevelFile& file);

// Names `name` as the static collision of stored object data without one:
// the stored form ends with that name (a counted string: u32 count with
// the terminator, 0 for none) and the closing tag. The object data writer
// spells a reference through the running resource table, which this tool
// does not start, so the name goes into the stored bytes here. False when
// the bytes end otherwise or name a collision already.
bool NameStoredCollision(LevelFile& file, const std::string& name);
// Names `name` as the mesh set of the placement stored with `header` (its
// reference follows the header's 40 bytes); false when no placement with
// that header is stored, or it names a set already.
bool NameMeshSet(LevelFile& file, const PlacementHeader& header, const std::string& name);
// Names the texture the sample projected light throws.
bool NameSampleLightTextures(LevelFile& file, const ObjectData& data);
// The same for the sample street: its houses and trees show the mesh sets
// kwmesh writes (kSampleHouseMeshSet, kSampleTreeMeshSet).
bool NameSampleMeshSets(LevelFile& file, const ObjectData& data);

// The prototypes the sample level's placements name. Stored placements
// keep only a prototype's name, and the game defines the real ones in its
// All.proto; while a scope lives, stand-ins of those names (children of
// BaseEntity) are defined, so that the writers can place them and a reader
// of the stored placements finds each one's prototype. A placement whose
// prototype is not defined reads back without it. The stand-ins leave the
// process with the scope, so that a program that reads the real prototypes
// afterwards can define them.
class SamplePrototypeScope {
public:
  SamplePrototypeScope();
  ~SamplePrototypeScope();
  SamplePrototypeScope(const SamplePrototypeScope&) = delete;
  SamplePrototypeScope& operator=(const SamplePrototypeScope&) = delete;
  // False when the stand-ins could not be defined.
  bool IsDefined() const { return m_defined; }

private:
  Array<RTTIPrototype*> m_prototypes;
  bool m_defined = false;
};

// The folder of the sample level's resources below the data folder.
inline constexpr const char* kSampleLevelFolder = "Worlds/LV_Suburbs";
// The sample battle arena, under the name battles load by default: its
// level data, the placed locators "Party1" to "Party3" and "Enemy1" to
// "Enemy3" ("Arena.ObjDt") and its one tile ("Tiles/Arena_0_0.Tile") with
// its trees, effects and lights ("ArenaTile.ObjDt").
inline constexpr const char* kSampleArenaFolder = "Worlds/LV_FallValleyArena";
bool WriteSampleArena(std::vector<LevelFile>& out, std::string* error);

// The sample level's placed-object data ("Worlds/LV_Suburbs/Suburbs.ObjDt"),
// which the tile at the origin names; its static collision is the
// "CollisionShape" of the same name.
bool WriteSampleObjectData(std::vector<LevelFile>& out, std::string* error);

// The street's houses, placed along +x from the origin tile's centre, and
// their static collision, one box each ("Worlds/LV_Suburbs/
// Suburbs.StObj~c", a compiled bundle).
inline constexpr const char* kSampleStaticShapeName = "Suburbs";
inline constexpr unsigned kSampleHouseCount = 4;
// The mesh sets the placed houses and trees name (written by kwmesh).
inline constexpr const char* kSampleHouseMeshSet = "Props/Suburbs/House";
inline constexpr const char* kSampleTreeMeshSet = "Props/Suburbs/Tree";
// The street's lantern posts (x, z; the first under the lamp light) and its
// garden fences (two panels in front of each house, either side of its
// door, kSampleFenceZ from the street's middle), with their mesh sets.
inline constexpr unsigned kSampleLanternPostCount = 3;
inline constexpr float kSampleLanternPosts[kSampleLanternPostCount][2] = {{20, 1}, {36, 1}, {-8, 0}};
// The projected light over the square (x, z), its height, and the picture
// it throws (the soft round light pool of tools/kwtex).
inline constexpr float kSampleProjectorPosition[2] = {16, -7};
inline constexpr float kSampleProjectorHeight = 5.0f;
inline constexpr const char* kSampleProjectorTexture = "Renderer/Textures/Lights/LightPool.dds";
inline constexpr u32 kSampleProjectorId = 6001;
inline constexpr float kSampleFenceZ = 5.6f;
inline constexpr const char* kSampleLanternPostMeshSet = "Props/Suburbs/LanternPost";
inline constexpr const char* kSampleFenceMeshSet = "Props/Suburbs/Fence";
inline constexpr float kSampleHouseSpacing = 16;
inline constexpr float kSampleHouseZ = 10;
inline constexpr float kSampleHouseHalfWidth = 4;
inline constexpr float kSampleHouseHalfHeight = 4;
inline constexpr float kSampleHouseHalfDepth = 3.5f;
bool WriteSampleStaticShape(std::vector<LevelFile>& out, std::string* error);

// The street's ground: one placement of the ground slab's mesh set (written
// by kwmesh) among the landmarks (visual type 5), centred on the origin,
// kSampleGroundSize metres across so that it covers all 5 x 5 tiles, its
// top face at height 0. It is only drawn: no collision names it.
inline constexpr const char* kSampleGroundMeshSet = "Props/Suburbs/Ground";
inline constexpr unsigned kSampleGroundSection = 5;
inline constexpr float kSampleGroundSize = 320;
bool AddSampleGroundPlacement(ObjectData& data);
// Names the ground's mesh set in the stored placed-object data.
bool NameSampleGroundMeshSet(LevelFile& file);

// The sample level's ground materials: one physical surface map of
// kSampleSurfaceMapSize x kSampleSurfaceMapSize cells for the whole street
// ("Worlds/LV_Suburbs/Suburbs.PhySf").
inline constexpr const char* kSampleSurfaceMapFile = "Suburbs.PhySf";
inline constexpr unsigned kSampleSurfaceMapSize = 64;
bool WriteSampleSurfaceMap(std::vector<LevelFile>& out, std::string* error);

// The sample level's data ("Worlds/LV_Suburbs/LV_Suburbs.LevelData"), its
// tiles ("Worlds/LV_Suburbs/Tiles/Tile_<column>_<row>.Tile") and its global
// objects ("Worlds/LV_Suburbs/Global.ObjDt").
bool WriteSampleLevelData(std::vector<LevelFile>& out, std::string* error);

// The sample level's climate ("Worlds/LV_Suburbs/Suburbs.Climt") and its
// weathers ("Worlds/LV_Suburbs/Weather/<name>.Wethr": Morning, Day, Rain,
// Night).
inline constexpr const char* kSampleClimateName = "Suburbs";
bool WriteSampleClimate(std::vector<LevelFile>& out, std::string* error);

// The sample level's default audio environment
// ("Worlds/LV_Suburbs/Suburbs.AEnv") and the music set it names as ambient
// music ("Worlds/LV_Suburbs/Music/Ambient.Music").
inline constexpr const char* kSampleAudioEnvironmentName = "Suburbs";
inline constexpr const char* kSampleMusicSetName = "Ambient";
bool WriteSampleAudioEnvironment(std::vector<LevelFile>& out, std::string* error);

// The game mission's placed lantern ("Worlds/LV_Suburbs/Missions/
// LVGameMission.ObjDt") and its "Lanterns" object set
// ("Worlds/LV_Suburbs/Missions/Lanterns.ObjDt").
bool WriteSampleMissionObjects(std::vector<LevelFile>& out, std::string* error);

// Every writer's files, in a fixed order.
bool WriteSampleLevel(std::vector<LevelFile>& out, std::string* error);

// The sample ground's height above 0 at world point (x, z): flat but for a
// hill, a ramp and a bank steeper than 40 degrees, each across a tile
// border. The tiles' "Htfld" samples are this relief.
inline constexpr double kSampleHillX = 32.5;
inline constexpr double kSampleHillZ = -16;
inline constexpr double kSampleHillRadius = 14;
double SampleReliefHeight(double x, double z);

// Writes the files below `dataFolder`, creating folders as needed.
bool SaveLevelFiles(const std::string& dataFolder, const std::vector<LevelFile>& files, std::string* error);

// The sample triggers: a pond that reports what rolls into it, with a
// crate south of it; a cutscene trigger at the village gate; a foggy
// hollow with its climate ("Hollow.Climt", its weather "Weather/Fog.Wethr")
// and audio environment ("Hollow.AEnv"); and a house in the hollow whose
// interior ("HouseInterior.ObjDt", the level's scope kSampleHouseInteriorName)
// a scope trigger streams in. The placements go among the global objects.
inline constexpr const char* kSamplePondName = "Pond";
inline constexpr const char* kSamplePondCrateName = "PondCrate";
inline constexpr const char* kSampleGateCutsceneName = "GateCutscene";
inline constexpr const char* kSampleHollowName = "FoggyHollow";
inline constexpr const char* kSampleHouseInteriorName = "HouseInterior";
inline constexpr float kSamplePondX = 8;
inline constexpr float kSamplePondZ = 24;
inline constexpr float kSampleHollowX = 28;
inline constexpr float kSampleHollowZ = 26;
// A prototype placement of the level's global objects at (x, y, z), with
// its name and placement id; false when the prototype is unknown.
bool AddGlobalPlacement(ObjectData& data, const char* name, const char* prototype, f32 x, f32 z, u32 id, f32 y = 0);

// The travel pieces among the global objects (travel_sample_writer.cpp):
// a zipline from a rooftop, a teleport volume and two cart stations, near
// (kSampleTravelX, kSampleTravelZ); the stand-in prototypes they name.
inline constexpr float kSampleTravelX = -70;
inline constexpr float kSampleTravelZ = 60;
extern const char kSampleTravelPrototypes[];
bool AddSampleTravelPlacements(ObjectData& data);
bool AddSampleTriggerPlacements(ObjectData& data);
// The breakable pumpkin and the loose candy (breakable_sample_writer.cpp).
bool AddBreakableSamplePlacements(ObjectData& data);
bool WriteSampleTriggerResources(std::vector<LevelFile>& out, std::string* error);
// The level data's line that lists the house interior's scope.
std::string SampleTriggerPodScopesText();

// The sample trick-or-treat door ("Door_Sample") and the sample chest
// ("Chest_Sample"), near the player start, among the global objects.
inline constexpr float kSampleDoorX = -3;
inline constexpr float kSampleDoorZ = -5;
inline constexpr float kSampleChestX = 0;
inline constexpr float kSampleChestZ = -5;
bool AddSampleVisitPlacements(ObjectData& data);

}  // namespace levelgen

namespace levelgen {

// The tile render data of two sample tiles (the origin tile and its east
// neighbour): each gets an ambient record, one plant of the definition
// "Ambient/Grass" scattered by the tree mesh, and terrain render data of a
// one-level quadtree, as compiled files under the tile's name
// ("<tile>.amb~c", "<tile>.rtd~c"), and the definition's text
// ("Worlds/LV_Suburbs/Grass.AmbDf"). Nothing draws either kind.
inline constexpr const char* kSampleGrassDefinition = "Ambient/Grass";
inline constexpr const char* kSampleGrassMesh = "Props/Suburbs/Models/Tree.dae";
inline constexpr int kSampleRenderTileCount = 2;
inline constexpr int kSampleRenderTiles[kSampleRenderTileCount][2] = {{0, 0}, {1, 0}};
bool IsSampleRenderTile(int column, int row);
bool WriteSampleTileRenderData(std::vector<LevelFile>& out, std::string* error);

}  // namespace levelgen
