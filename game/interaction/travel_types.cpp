/*
 * Creates the type records of the travel components and actions by calling their GetStaticType,
 * guarded by a static flag. The script functions have no guard here; that call is passed straight
 * on to RegisterTransportScriptFunctions.
 */
#include "game/interaction/travel_types.h"

#include "game/interaction/co_teleport_volume.h"
#include "game/interaction/co_transport_station_volume.h"
#include "game/interaction/co_zipline.h"
#include "game/mission/actions/play_cutscene_action.h"
#include "game/mission/actions/ramp_up_action.h"
#include "game/mission/actions/zipline_action.h"

void RegisterTravelTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  PlayCutsceneAction::GetStaticType();
  ZiplineAction::GetStaticType();
  RampUpAction::GetStaticType();
  CoZipline::GetStaticType();
  CoTeleportVolume::GetStaticType();
  CoTransportStationVolume::GetStaticType();
}

void RegisterTravelScriptFunctions() { RegisterTransportScriptFunctions(); }
