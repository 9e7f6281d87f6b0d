/*
 * Watches a trigger volume for a mission and calls the mission's script once the awaited entry or
 * exit holds. Create builds the notification and runs Start, which triggers at once if the
 * condition is already met and otherwise registers as a listener of the volume.
 * OnTriggerVolumeChanged then tests each reported change, and Fire makes the script call.
 * m_listening mirrors the registration, so that the destructor and ReleaseTrigger remove the
 * listener only when one was added.
 */
#include "game/mission/trigger_notification.h"

#include "app/script/call_script_function.h"
#include "game/interaction/co_player_trigger.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

bool ListHolds(const Array<EntityInfo>& list, Entity* entity) {
  // Without this test a null entity would match an entry whose reference no longer resolves.
  if (entity == nullptr) return false;
  for (const EntityInfo& info : list)
    if (const_cast<EntityRef&>(info.entity).Get() == entity) return true;
  return false;
}

Entity* GameWorldEntity(const Name& name) {
  SimulationManager* simulation = SimulationManager::Get();
  // World 0 is the one searched; a missing manager or world is treated like an unknown name.
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(0) : nullptr;
  return world != nullptr ? world->GetNameTable().Find(name) : nullptr;
}

}  // namespace

RTTIType* TriggerNotification::GetStaticType() {
  return StaticTypeRecord<TriggerNotification>(&MissionNotification::GetStaticType,
                                               &ClassFactory<TriggerNotification>, nullptr, kMEMTAG_Gameplay);
}

TriggerNotification::TriggerNotification(Mission* mission, const Name& triggerName, bool entered,
                                         const Name& typeName)
    : MissionNotification(mission), m_entered(entered), m_triggerName(triggerName), m_typeName(typeName) {
  Type = GetStaticType();
}

TriggerNotification* TriggerNotification::Create(Mission* mission, const Name& triggerName, bool entered,
                                                 Entity* watched, const Name& typeName) {
  TriggerNotification* notification = new TriggerNotification(mission, triggerName, entered, typeName);
  if (notification == nullptr) return nullptr;
  // Start may trigger the notification before Create returns, so it runs after the constructor has
  // finished and the object is complete.
  notification->Start(watched);
  return notification;
}

TriggerNotification::~TriggerNotification() {
  // The volume keeps a pointer to this object, so it must be removed before the memory goes. If
  // the trigger entity has gone, GetVolume gives null and there is nothing to remove from.
  if (m_listening)
    if (CoTriggerVolume* volume = GetVolume()) volume->RemoveListener(this);
  m_listening = false;
}

Name TriggerNotification::GetCreatorName() const {
  if (m_typeName.IsEmpty())
    return Name::Intern(m_entered ? "NotifyOnTriggerEntered" : "NotifyOnTriggerExited", kNAME_Static);
  return Name::Intern(m_entered ? "NotifyOnEntOfTypeEnteredTrigger" : "NotifyOnEntOfTypeExitedTrigger", kNAME_Static);
}

CoTriggerVolume* TriggerNotification::GetVolume() {
  Entity* trigger = m_trigger.Get();
  return trigger != nullptr ? trigger->GetComponent<CoTriggerVolume>() : nullptr;
}

void TriggerNotification::ReleaseTrigger() {
  // The listener is removed while m_trigger still resolves, because GetVolume reads it. Releasing
  // the reference first would leave this object in the volume's list.
  if (m_listening)
    if (CoTriggerVolume* volume = GetVolume()) volume->RemoveListener(this);
  m_listening = false;
  m_trigger.Release();
}

Entity* TriggerNotification::FirstOfType(const Array<EntityInfo>& list) const {
  for (const EntityInfo& info : list) {
    Entity* entity = const_cast<EntityRef&>(info.entity).Get();
    // An entry whose entity no longer resolves is passed on as a null type.
    if (TypeHasName(entity != nullptr ? entity->GetType() : nullptr, m_typeName)) return entity;
  }
  return nullptr;
}

// Handles three cases in order: a given entity, an entity type, or neither. A given entity wins,
// so typeName then plays no part in the test.
void TriggerNotification::Start(Entity* watched) {
  Entity* trigger = GameWorldEntity(m_triggerName);
  m_trigger.Assign(trigger);
  CoTriggerVolume* volume = GetVolume();
  if (volume == nullptr) {
    // No volume: this notification can never fire.
    m_trigger.Release();
    if (watched != nullptr) {
      m_entityGiven = true;
      m_watched.Assign(watched);
    }
    return;
  }
  if (watched != nullptr) {
    m_entityGiven = true;
    m_watched.Assign(watched);
    if (watched->GetComponent<CoControllerWispPlayer>() != nullptr) ListenTo(watched);
    // One comparison serves both directions. Waiting for entry (true) triggers if the entity is
    // inside (true); waiting for exit (false) triggers if it is outside (false).
    if (volume->ContainsEntity(watched) == m_entered) {
      ReleaseTrigger();
      Trigger();
      return;
    }
    if (IsA(volume->GetType(), CoPlayerTrigger::GetStaticType()))
      static_cast<CoPlayerTrigger*>(volume)->AddWatchedEntity(watched);
  } else if (!m_typeName.IsEmpty()) {
    Entity* found = FirstOfType(volume->GetEntitiesInside());
    // The same comparison for a type: entry needs a match inside, exit needs none. In the exit
    // case found is null, so the callback receives a null entity.
    if ((found != nullptr) == m_entered) {
      ReleaseTrigger();
      m_watched.Assign(found);
      Trigger();
      return;
    }
  } else if (m_entered && volume->HasEntitiesInside()) {
    ReleaseTrigger();
    Trigger();
    return;
  }
  // Reached only when the condition does not hold yet. Each path above that triggers returns
  // first, so the notification is never left listening after it.
  volume->AddListener(this);
  m_listening = true;
}

void TriggerNotification::OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                                                 const Array<EntityInfo>& exited) {
  const Array<EntityInfo>& list = m_entered ? entered : exited;
  if (list.Count() == 0) return;
  // This branch is for notifications made without an entity. m_entityGiven keeps a named entity
  // that has since gone from being taken for "anyone".
  if (!m_entityGiven && m_watched.Get() == nullptr) {
    // Leaving with no entity named: only once nobody is left inside.
    if (!m_entered && volume != nullptr && volume->HasEntitiesInside()) return;
    if (!m_typeName.IsEmpty()) {
      Entity* found = FirstOfType(list);
      if (found == nullptr) return;
      // The match is stored so that Fire can hand it to the script. With neither entity nor type,
      // m_watched stays null and so does the argument.
      m_watched.Assign(found);
    }
    Trigger();
    return;
  }
  if (ListHolds(list, m_watched.Get())) Trigger();
}

void TriggerNotification::Fire() {
  // The volume is let go before the script runs, so changes the script causes in it are not
  // reported back to this notification.
  ReleaseTrigger();
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_triggerName.Text()), ScriptCallArg::Pointer(m_watched.Get())};
  CallBack(m_entered ? "OnTriggerEntered" : "OnTriggerExited", "se", args, 2);
}
