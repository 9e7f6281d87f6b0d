/*
 * Writes a summary of a level's camera setup to the log in three steps: the resolved settings or a
 * line saying there are none, the number of target barriers, then one line per barrier. The
 * settings part stands alone, so it is logged even when there is no game world and the barrier
 * part is left out. No state is kept between calls.
 */
#include "camera/level_camera_report.h"

#include "camera/camera_settings.h"
#include "camera/co_camera_volume.h"
#include "core/log/log.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

void ReportLevelCameraSetup(const char* name, s32 handle) {
  const CameraSettings* settings = GetCameraSettings(RsRef<CameraSettings>(handle));
  if (settings == nullptr) {
    Log::Print(kLOGCHAN_2, kLOG_Info, "camera: no camera settings for the level (%s)", name != nullptr ? name : "");
  } else {
    Log::Print(kLOGCHAN_2, kLOG_Info,
               "camera: level settings %s: field of view %g, radius %g, altitude %g (%g to %g)", name,
               static_cast<double>(settings->FieldOfView),
               static_cast<double>(settings->NaturalIdealSettings[kCAMAXIS_Radius].Ideal),
               static_cast<double>(settings->NaturalIdealSettings[kCAMAXIS_Altitude].Ideal),
               static_cast<double>(settings->MinAltitude), static_cast<double>(settings->MaxAltitude));
  }
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr) return;
  Array<Component*> volumes{kMEMTAG_Container};
  // The query goes by component type and can bring back volumes of other kinds; both loops below
  // test VolumeType and have to agree, or the count would not match the lines that follow it.
  world->GetComponentsOfType(CoCameraVolume::GetStaticType(), volumes);
  u32 barriers = 0;
  for (Component* component : volumes)
    if (static_cast<CoCameraVolume*>(component)->VolumeType == kCVT_TargetBarrier) ++barriers;
  Log::Print(kLOGCHAN_2, kLOG_Info, "camera: %u target barrier%s", barriers, barriers == 1 ? "" : "s");
  for (Component* component : volumes) {
    auto* volume = static_cast<CoCameraVolume*>(component);
    if (volume->VolumeType != kCVT_TargetBarrier) continue;
    Entity* owner = volume->GetOwner();
    CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
    // The logged centre is the owner's world position plus the translation row of the box
    // transform: an owner at (10, 0, 5) with a row of (0, 2, 0) logs (10, 2, 5).
    const vec3 at = transform != nullptr ? transform->GetWorldPosition() + volume->OBB.transform.Row3(3) : vec3();
    const vec3& half = volume->OBB.halfExtents;
    Log::Print(kLOGCHAN_2, kLOG_Info, "camera: barrier %s centred at (%g, %g, %g), half extents (%g, %g, %g)",
               owner != nullptr ? owner->GetName().Text() : "", static_cast<double>(at.x), static_cast<double>(at.y),
               static_cast<double>(at.z), static_cast<double>(half.x), static_cast<double>(half.y),
               static_cast<double>(half.z));
  }
}
