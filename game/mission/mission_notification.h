// MissionNotification: a mission script's request to be told once when
// something happens in the world (a timer runs out, an entity is killed,
// a cutscene ends...). Each class of the family (mission_notifications.h)
// watches one condition and, when it holds, calls the mission table's
// method "notificationCallBack" with the notification itself (a light
// userdata, the same pointer its creating script function returned), the
// class's callback name and the class's own arguments.
//
// Firing protocol (Trigger): a notification whose mission has completed,
// or that is no longer among the mission's active notifications, only
// retires; otherwise it retires and then calls back. It therefore fires
// at most once. Retired notifications may still receive callbacks from
// other subsystems until their mission deletes them (at the start of its
// next tick, or with the mission); Trigger then only retires them again.
//
// Message-based classes listen to an entity (ListenTo): they stand in the
// entity's listener list and receive its messages in HandleMessage.
//
// Ownership: the constructor appends the notification to its mission's
// active list; only the mission deletes it. The destructor leaves the
// listener lists of the live entities it listened to and leaves its
// mission's lists. Allocated with tag Gameplay. Threads: the thread that
// steps the worlds (mission ticks, messages and the script calls they
// make). Failures: a notification whose subject is missing stays active
// and never fires; a failing callback changes nothing further.
#pragma once

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

class Entity;
class Mission;
struct ScriptCallArg;

class MissionNotification : public RTTIObject {
public:
  static constexpr const char* kTypeName = "MissionNotification";
  // "MissionNotification": parent RTTIObject, no factory, no attributes.
  static RTTIType* GetStaticType();

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }
  static void operator delete(void* block) { MemDelete(block); }

  // Belongs to `mission` (appended to its active list); null makes one
  // that belongs to no mission and is never ticked (the factories').
  explicit MissionNotification(Mission* mission);
  ~MissionNotification() override;
  MissionNotification(const MissionNotification&) = delete;
  MissionNotification& operator=(const MissionNotification&) = delete;

  // From the mission's tick while active: runs the class's update.
  virtual void Tick(f32 dt) { Update(dt); }
  // The name of the script function that creates the class.
  virtual Name GetCreatorName() const = 0;

  // Retires, then fires unless the mission completed or the notification
  // was no longer active.
  void Trigger();
  Mission* GetMission() const { return m_mission; }

protected:
  // Calls the mission script back.
  virtual void Fire() = 0;
  virtual void Update(f32 dt) { (void)dt; }

  // Stands in the entity's listener list (once); nothing for null or a
  // dead entity.
  void ListenTo(Entity* entity);
  // Leaves the live entity's listener list and forgets it.
  void StopListening(EntityRef& entity);
  // "notificationCallBack"(this, callbackName, the rest): `signature` and
  // `args` give the arguments after those two.
  void CallBack(const char* callbackName, const char* signature = "", const ScriptCallArg* args = nullptr,
                u32 argCount = 0);

  Mission* m_mission;
  Array<EntityRef> m_listened{kMEMTAG_Gameplay};
};
