/*
 * Touches the static type of each world object and message once at start-up, so that their records
 * exist before entities are built, and connects the sound emitters to the game's volumes and
 * splines. Type registration is guarded by a local flag; script functions are registered by a
 * separate call.
 */
#include "game/interaction/world_object_types.h"

#include "audio/sound_components.h"

#include "game/interaction/co_ability_target.h"
#include "game/interaction/co_cutaway.h"
#include "game/interaction/co_damageable.h"
#include "game/interaction/co_player_celebration.h"
#include "game/interaction/co_door.h"
#include "game/interaction/co_requirements.h"
#include "game/interaction/co_robot_boost.h"
#include "game/interaction/co_spline.h"
#include "game/interaction/co_timer.h"
#include "game/interaction/co_trigger_volume.h"
#include "game/interaction/co_treasure.h"
#include "game/interaction/co_trick_or_treat.h"
#include "game/interaction/co_zuzirez_power_required_volume.h"

void RegisterWorldObjectTypes() {
  // A plain flag without a lock, which is enough for start-up on one thread but not for concurrent
  // first calls.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Trick-or-treat doors, treasure chests and the player's celebrations.
  RegisterTrickOrTreatTypes();
  RegisterTreasureTypes();
  RegisterPlayerCelebrationTypes();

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
  // Sound emitters follow trigger volumes and spline paths.
  SoundEmitterShapes shapes;
  // The cast makes the lambda return a const RTTIType*, which would otherwise be deduced from
  // GetStaticType.
  shapes.volumeType = [] { return static_cast<const RTTIType*>(CoTriggerVolume::GetStaticType()); };
  shapes.splineType = [] { return static_cast<const RTTIType*>(CoSpline::GetStaticType()); };
  // The downcast is unchecked: the component passed in must be of the type that volumeType
  // returns. The same holds for splinePath and splineType.
  shapes.volumeBounds = [](Component* volume) { return static_cast<CoTriggerVolume*>(volume)->GetBounds(); };
  // Returns an address rather than a copy, so the caller must not use it after the spline is gone.
  shapes.splinePath = [](Component* spline) { return &static_cast<CoSpline*>(spline)->GetPath(); };
  SetSoundEmitterShapes(shapes);
}

void RegisterWorldObjectScriptFunctions() {
  // The player's celebrations.
  RegisterPlayerCelebrationScriptFunctions();

  RegisterTimerScriptFunctions();
  RegisterDoorScriptFunctions();
}
