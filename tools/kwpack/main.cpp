// kwpack: writes the packs a manifest lists.
// Usage: kwpack <manifest> <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "anim/attach/attachment_point_table.h"
#include "anim/resource/anim_map.h"
#include "anim/resource/stance.h"
#include "anim/rig_rs_manager.h"
#include "app/build_info.h"
#include "audio/audio_report.h"
#include "app/input/input_config.h"
#include "camera/camera_operator_data.h"
#include "camera/camera_settings.h"
#include "camera/cutscene_camera_commands.h"
#include "cutscene/cutscene.h"
#include "effects/effect.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/mission_data.h"
#include "game/mission/vivid_objective_type.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "game/session/achievement_id_map.h"
#include "nav/navigation_system_graph.h"
#include "nav/path_tile_data.h"
#include "physics/collision_shape.h"
#include "physics/physics_rigid_body.h"
#include "physics/sim/co_custom_simulation.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/environment/tile_render_refs.h"
#include "render/device/materials/material.h"
#include "render/scene/mesh_set.h"
#include "render/device/materials/terrain_material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tools/kwpack/kwpack.h"
#include "ui/flash/flash_resources.h"
#include "ui/localisation/string_table.h"
#include "object/curves/attribute_modifier.h"
#include "ui/localisation/system_line_codes.h"
#include "ui/screens/tutorial_card_set.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"

// Exit codes: 2 when the command line does not have exactly two arguments, 1 when a pack cannot be
// built, 0 when every pack was written. The work runs in a fixed order: register the types,
// compute their layout hashes, then build.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kwpack <manifest> <output folder>\n");
    return 2;
  }
  // Every type a manifest line may name has to be registered before the build below looks it up. A
  // new resource type therefore needs its own call in this block and its manager's header among
  // the includes, or manifests that use it fail.
  RegisterResourceTypes();
  RegisterInputResourceTypes();
  RegisterBuildStampType();
  RegisterTileDataType();
  RegisterHeightfieldType();
  RegisterPathTileDataType();
  RegisterNavigationSystemGraphType();
  RegisterClimateType();
  RegisterAudioEnvironmentType();
  RegisterAudioReportTypes();
  RegisterCutsceneType();
  RegisterAchievementIdMapType();
  RegisterStringTableTypes();
  RegisterFlashResourceTypes();
  RegisterSystemLineCodesType();
  RegisterTutorialCardSetType();
  RegisterRigType();
  RegisterStanceType();  // and AnimResource
  RegisterAttachmentPointTableType();
  RegisterAnimMapType();
  RegisterEffectType();
  // The post and material events of effects hold attribute modifiers.
  RegisterAttributeModifiers();
  RegisterParticleSystemType();
  RegisterTileRenderTypes();  // AmbMeshDefinition, AmbTileData, RndTileData
  RegisterMissionDataType();
  RegisterVividObjectiveType();
  RegisterDialogSetTypes();
  RegisterTextureType();
  RegisterMaterialType();
  RegisterMeshTypes();
  RegisterVisualTypeDefinitionsType();
  RegisterMeshSetType();
  RegisterTerrainMaterialType();
  RegisterCameraSettingsTypes();
  RegisterCameraOperatorDataType();
  RegisterCutsceneCameraCommands();  // and CameraPath
  RegisterPhysicsRigidBodyType();
  RegisterCustomSimulationTypes();  // "SimDt"
  RegisterCollisionShapeType();
  RegisterInventoryItemType();  // and Outfit
  RegisterInventoryItemEnums();
  RegisterActivePowerEnums();
  // Has to stay after the last registration and before the build: the type tables written into the
  // packs carry these hashes, so a registration moved below this call would come too late for
  // them.
  ComputeLayoutHashes();
  std::vector<std::string> packs;
  std::string error;
  // The reason arrives in `error` as one line, so it is printed behind the tool's name with
  // nothing added.
  if (!kwpack::BuildPacksFromManifest(argv[1], argv[2], &packs, &error)) {
    std::fprintf(stderr, "kwpack: %s\n", error.c_str());
    return 1;
  }
  // Reached only when the whole manifest succeeded; after a failure no pack is listed on standard
  // output. Only the data file is named, though each pack also has its directory file beside it.
  for (const std::string& pack : packs) std::printf("kwpack: wrote %s/%s.~p\n", argv[2], pack.c_str());
  return 0;
}
