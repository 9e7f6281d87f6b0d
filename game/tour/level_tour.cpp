// The sample level: its placed objects and ground materials logged once the
// packs are in, its level data made resident for the campaign to load, and
// the report of the level that was loaded (or the level loaded here when no
// game loaded it).
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/unplayable_data.h"
#include "core/log/log.h"
#include "game/session/session_manager.h"
#include "game/session/wisp_session_manager.h"
#include "game/tour/sample_level.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_load_report.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"
#include "world/climate/climate_manager.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/tile_manager.h"

TileManager* SampleTileManager() {
  SimulationManager* simulation = SimulationManager::Get();
  const Level* level = simulation != nullptr ? static_cast<const Level*>(simulation->GetLevel()) : nullptr;
  return level != nullptr && level->GetLevelData() != nullptr ? level->GetTileManager() : nullptr;
}

namespace {

// The sample level's placed objects, loaded at start-up so that a broken
// file shows at once; the counts go to the game channel.
constexpr const char* kSampleObjectData = "Worlds/LV_Suburbs/Suburbs.ObjDt";

void LogSampleLevelPlacements() {
  const RsRef<ObjectData> handle(ResolveResourceIdLocked(kSampleObjectData, RsTypeOf<ObjectData>::Descriptor()));
  const ObjectData* data = GetObjectData(handle);
  if (data == nullptr) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s: no placed-object data", kSampleObjectData);
    return;
  }
  u32 meshes = 0;
  u32 trees = 0;
  for (u32 i = 0; i < kObjectDataSectionCount; ++i) {
    meshes += data->meshes[i].Count();
    trees += data->trees[i].Count();
  }
  Log::Print(kLOGCHAN_2, kLOG_Info,
             "%s: %u placements (%u prototypes, %u meshes, %u trees, %u occluders, %u effects, %u lights, "
             "%u sounds, %u nav meshes)",
             kSampleObjectData, data->PlacementCount(), data->prototypes.Count(), meshes, trees,
             data->occluders.Count(), data->effects.Count(), data->lights.Count(), data->sounds.Count(),
             data->navMeshes.Count());
}

// The sample level's ground materials, loaded beside its placements; the
// map's size and one lookup go to the same channel.
constexpr const char* kSampleSurfaceMap = "Worlds/LV_Suburbs/Suburbs.PhySf";
// A cell of the street in front of the houses.
constexpr u32 kSampleSurfaceCellX = 40;
constexpr u32 kSampleSurfaceCellZ = 8;

void LogSampleSurfaceMap() {
  const RsTypeDescriptor* type = RsTypeOf<PhysicalSurfaceMap>::Descriptor();
  // Surface maps are not found as loose files by name alone: the file is
  // mounted under its name first when nothing holds it yet.
  s32 handle = ResolveResourceIdLocked(kSampleSurfaceMap, type);
  if (handle == kRsNullHandle && CreateIndieFile(kSampleSurfaceMap, type) != nullptr)
    handle = ResolveResourceIdLocked(kSampleSurfaceMap, type);
  const RsRef<PhysicalSurfaceMap> ref(handle);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const PhysicalSurfaceMap* map = nullptr;
  if (ref.IsValid() && table != nullptr && ref.Row() < table->GetRowCount())
    map = static_cast<const PhysicalSurfaceMap*>(
        GetResourceInstance(table, ref.Row(), type, kRsPriority_Blocking, false, true, false));
  if (map == nullptr) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s: no surface map", kSampleSurfaceMap);
    return;
  }
  const PackedQuadTree<unsigned char, 1>& tree = map->CoverageMap;
  Log::Print(kLOGCHAN_2, kLOG_Info, "%s: %u x %u cells, %u nodes, surface %u at (%u, %u)", kSampleSurfaceMap,
             tree.width, tree.height, tree.nodes.Count(), u32(tree.Lookup(kSampleSurfaceCellX, kSampleSurfaceCellZ)),
             kSampleSurfaceCellX, kSampleSurfaceCellZ);
}

// A level of the built-in settings (the campaign's, the battle arena's):
// its text is read from the data folder (its tiles come from the Base
// pack, its global objects from their loose file) into a row mounted under
// its name, where the campaign rules and the battle find it. The row stays locked for the run: its file is source text,
// which the loader could not read back once the object were unloaded.
// The level's handle, locked, or -16 when it cannot be made resident.
s32 MakeSampleLevelResident(const char* file) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const char* root = GetFileRoot(kFileRoot_Read);
  RsTypeDescriptor* type = RsTypeOf<LevelData>::Descriptor();
  if (table == nullptr || root == nullptr || type == nullptr) return kRsNullHandle;
  const std::string path = std::string(root) + "/" + file;
  void* data = nullptr;
  {
    RsLoadReport report(type->TypeName, file, path.c_str());
    data = LoadTextResourceFile(path.c_str(), type);
    if (data == nullptr) report.Failed();
  }
  if (data == nullptr) return kRsNullHandle;
  s32 handle = ResolveResourceIdLocked(file, type);
  if ((u32(handle) & 1u) == 0 && CreateIndieFile(file, type) != nullptr)
    handle = ResolveResourceIdLocked(file, type);
  const u32 row = u32(handle) >> 4;
  if ((u32(handle) & 1u) == 0 || row >= table->GetRowCount() || table->GetLoadedObject(row) != nullptr) {
    type->Manager->DestroyObject(type, data);
    return kRsNullHandle;
  }
  table->InstallObject(row, data);
  table->Lock(row, type);
  return handle;
}

void UnlockLevel(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || (u32(handle) & 1u) == 0) return;
  const u32 row = u32(handle) >> 4;
  if (const RsTypeDescriptor* type = table->GetRowDescriptor(row)) table->Unlock(row, type);
}

// The loaded level: its physics bounds, tile ranges, global entities and
// the player's start. Nothing without a level.
void PrintLevelReport(const char* name, std::FILE* out) {
  SimulationManager* simulation = SimulationManager::Get();
  const Level* level = simulation != nullptr ? static_cast<const Level*>(simulation->GetLevel()) : nullptr;
  const LevelData* levelData = level != nullptr ? level->GetLevelData() : nullptr;
  if (levelData == nullptr) return;
  const f32* low = simulation->GetPhysicsBoundsMin();
  const f32* high = simulation->GetPhysicsBoundsMax();
  std::fprintf(out, "Level %s: bounds (%g, %g, %g) to (%g, %g, %g); tiles x %d..%d, z %d..%d, %u aggregated\n",
               name, double(low[0]), double(low[1]), double(low[2]), double(high[0]), double(high[1]),
               double(high[2]), levelData->XRange.min, levelData->XRange.max, levelData->ZRange.min,
               levelData->ZRange.max, levelData->AggregateTiles.Count());
  if (const Domain* globals = level->GetGlobalObjectsDomain()) {
    std::fprintf(out, "Level: %u global entities:", globals->GetEntityCount());
    for (u32 i = 0; i < globals->GetEntityCount(); ++i) {
      Entity* entity = const_cast<Domain*>(globals)->GetEntity(i);
      std::fprintf(out, " %s", entity != nullptr && entity->GetName().Text() != nullptr ? entity->GetName().Text() : "-");
    }
    std::fprintf(out, "\n");
  }
  const vec3& start = level->GetStart();
  std::fprintf(out, "Level: the player starts at (%g, %g, %g)\n", double(start.x), double(start.y), double(start.z));
  std::fflush(out);
}

// Loads the sample level through the simulation manager (when the rules
// did not load it).
void LoadSampleLevel(s32 levelHandle, std::FILE* out) {
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr || (u32(levelHandle) & 1u) == 0) return;
  const RsRef<LevelData> handle(levelHandle);
  if (!simulation->LoadLevel(&handle, nullptr)) {
    ReportUnplayableData(kSampleLevelData);
    return;
  }
  PrintLevelReport(kSampleLevelData, out);
  // The level's clock, default climate and default audio environment, as
  // the rules set them.
  const LevelData* levelData = static_cast<const Level*>(simulation->GetLevel())->GetLevelData();
  if (ClimateManager* climate = ClimateManager::Get()) {
    climate->SetTimeOfDay(TimeOfDay::Set(0, 10, 0.0f));
    climate->SetDefaultClimate(levelData->Climate);
    climate->SetDefaultAudioEnvironment(levelData->DefaultAudioEnvironment);
  }
  std::fflush(out);
}

class LevelTourStep : public TourStep {
public:
  const char* GetName() const override { return "level"; }
  void OnResourcesReady(TourContext&) override {
    LogSampleLevelPlacements();
    LogSampleSurfaceMap();
  }
  void OnBeforeGame(TourContext&) override {
    m_level = MakeSampleLevelResident(kSampleLevelData);
    m_arena = MakeSampleLevelResident(kSampleArenaLevelData);
    // A sample level that is there but does not load leaves nothing to
    // play: the run ends and says so (the warning before it says what is
    // wrong with the file). A data folder without it is another matter.
    const char* root = GetFileRoot(kFileRoot_Read);
    if ((u32(m_level) & 1u) == 0 && root != nullptr &&
        std::filesystem::exists(std::string(root) + "/" + kSampleLevelData))
      ReportUnplayableData(kSampleLevelData);
  }
  // The level the game loaded is reported; without one the sample level
  // is loaded here.
  void OnGameStarted(TourContext& context) override {
    if (SampleTileManager() == nullptr) {
      LoadSampleLevel(m_level, context.out);
      return;
    }
    SessionManager* sessions = context.app.GetSessionManager();
    const WispSessionManager* wisp = sessions != nullptr && IsA(sessions->GetType(), WispSessionManager::GetStaticType())
                                         ? static_cast<const WispSessionManager*>(sessions)
                                         : nullptr;
    PrintLevelReport(wisp != nullptr ? wisp->currentWorldPath.CStr() : kSampleLevelData, context.out);
  }
  void OnEnded(TourContext&) override {
    UnlockLevel(m_level);
    m_level = kRsNullHandle;
    UnlockLevel(m_arena);
    m_arena = kRsNullHandle;
  }

private:
  s32 m_level = kRsNullHandle;
  s32 m_arena = kRsNullHandle;
};

}  // namespace

TourStep* MakeLevelTourStep() { return new LevelTourStep; }
