#include "game/interaction/world_object_types.h"

#include "game/interaction/co_ability_target.h"
#include "game/interaction/co_cutaway.h"
#include "game/interaction/co_damageable.h"
#include "game/interaction/co_door.h"
#include "game/interaction/co_requirements.h"
#include "game/interaction/co_robot_boost.h"
#include "game/interaction/co_spline.h"
#include "game/interaction/co_timer.h"
#include "game/interaction/co_zuzirez_power_required_volume.h"

void RegisterWorldObjectTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoTimer::GetStaticType();
  TimerExpiredMessage::GetStaticType();
  CoSpline::GetStaticType();
  CoDamageableBase::GetStaticType();
  CoDamageable::GetStaticType();
  CoRequirements::GetStaticType();
  CoDoor::GetStaticType();
  OpenDoorMessage::GetStaticType();
  CloseDoorMessage::GetStaticType();
  LockDoorMessage::GetStaticType();
  DoorOpenedMessage::GetStaticType();
  DoorClosedMessage::GetStaticType();
  DoorLockedMessage::GetStaticType();
  CoCutaway::GetStaticType();
  CoCutawayVolume::GetStaticType();
  CoZuzirezPowerRequiredVolume::GetStaticType();
  CoAbilityTarget::GetStaticType();
  CoRobotBoost::GetStaticType();
  InstallContactBreakTest();
}

void RegisterWorldObjectScriptFunctions() {
  RegisterTimerScriptFunctions();
  RegisterDoorScriptFunctions();
}
