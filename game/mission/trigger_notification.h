// TriggerNotification: calls a mission back ("OnTriggerEntered" or
// "OnTriggerExited", with the trigger name and the watched entity) when an
// entity enters or leaves a trigger volume. It waits for one given entity,
// for the first entity of a type, or, with neither, for anyone entering or
// for the volume becoming empty.
//
// The trigger is the live entity of that name in the game world, with a
// CoTriggerVolume. What already holds when the notification is made
// fires during the making (before the script sees the pointer): a watched
// entity inside for entering or outside for leaving, an entity of the
// type inside for entering or none for leaving, anyone inside for
// entering. Otherwise the notification listens to the volume; a player
// trigger also starts watching the given entity.
//
// Ownership, threads and failures: as every mission notification's
// (mission_notification.h); a trigger name without a live volume makes a
// notification that never fires.
#pragma once

#include "game/interaction/co_trigger_volume.h"
#include "game/mission/mission_notification.h"

class TriggerNotification : public MissionNotification, public ITriggerVolumeListener {
public:
  static constexpr const char* kTypeName = "TriggerNotification";
  static RTTIType* GetStaticType();

  TriggerNotification() : MissionNotification(nullptr) { Type = GetStaticType(); }
  ~TriggerNotification() override;

  // A new notification of `mission` (null when it cannot be allocated);
  // `watched` may be null and `typeName` empty. It may already have
  // retired (fired) when this returns.
  static TriggerNotification* Create(Mission* mission, const Name& triggerName, bool entered, Entity* watched,
                                     const Name& typeName);

  Name GetCreatorName() const override;
  void OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override;

protected:
  void Fire() override;

private:
  TriggerNotification(Mission* mission, const Name& triggerName, bool entered, const Name& typeName);
  void Start(Entity* watched);
  CoTriggerVolume* GetVolume();
  // Lets go of the volume (and stops listening to it) before firing.
  void ReleaseTrigger();
  // The first entry of the list whose entity is of the type, or null.
  Entity* FirstOfType(const Array<EntityInfo>& list) const;

  bool m_entered = true;
  bool m_entityGiven = false;
  bool m_listening = false;
  Name m_triggerName;
  EntityRef m_trigger;
  EntityRef m_watched;
  Name m_typeName;
};
