/*
 * Runs the part of a notification's life that its classes share: joining a mission, retiring,
 * firing once and calling the script. A derived class decides when its condition holds and calls
 * Trigger, which hands over to that class's Fire, and Fire passes its own arguments to CallBack.
 * Entities joined through ListenTo are kept in m_listened so that the destructor can leave them.
 */
#include "game/mission/mission_notification.h"

#include "app/script/call_script_function.h"
#include "game/mission/mission.h"
#include "object/entity/entity.h"

namespace {
// The notification, its callback name and at most six more.
constexpr u32 kMaxCallbackArgs = 8;
constexpr u32 kMaxSignature = 16;
}  // namespace

RTTIType* MissionNotification::GetStaticType() {
  return StaticTypeRecord<MissionNotification>(&RTTIObject::GetStaticType, nullptr, nullptr, kMEMTAG_Gameplay);
}

MissionNotification::MissionNotification(Mission* mission) : m_mission(mission) {
  Type = GetStaticType();
  if (mission != nullptr) mission->AddNotification(this);
}

MissionNotification::~MissionNotification() {
  for (EntityRef& entity : m_listened)
    if (Entity* live = entity.Get()) live->RemoveListener(this);
  m_listened.SetCount(0);
  if (m_mission != nullptr) m_mission->RemoveNotification(this);
}

void MissionNotification::Trigger() {
  Mission* mission = m_mission;
  if (mission == nullptr) return;
  // Decided before RemoveNotification, since retiring takes away the active status tested here. A
  // second Trigger finds the notification inactive and stops before Fire.
  const bool fire = !mission->IsCompleted() && mission->HasActiveNotification(this);
  mission->RemoveNotification(this);
  if (!fire) return;
  // The callback may end the mission, and with it this notification. Both
  // stay past Fire; they are freed by the next freeing guard or tick, as
  // the caller (an entity walking its listeners) may still hold others the
  // mission owns.
  MissionDeleteGuard hold(MissionDeleteGuard::kHold);
  Fire();
}

void MissionNotification::ListenTo(Entity* entity) {
  if (entity == nullptr || entity->IsDeleteQueued()) return;
  entity->AddListener(this);
  // m_listened holds an entity once however often ListenTo names it, so one RemoveAt in
  // StopListening forgets it.
  for (EntityRef& held : m_listened)
    if (held.Get() == entity) return;
  m_listened.PushBack(EntityRef::FromEntity(entity));
}

void MissionNotification::StopListening(EntityRef& entity) {
  Entity* live = entity.Get();
  // A dead entity's entry stays in m_listened; the destructor skips it because Get gives null.
  if (live == nullptr) return;
  for (u32 i = 0; i < m_listened.Count(); ++i) {
    if (m_listened[i].Get() != live) continue;
    live->RemoveListener(this);
    m_listened.RemoveAt(i);
    return;
  }
}

void MissionNotification::CallBack(const char* callbackName, const char* signature, const ScriptCallArg* args,
                                   u32 argCount) {
  if (m_mission == nullptr || argCount + 2 > kMaxCallbackArgs) return;
  char fullSignature[kMaxSignature] = "us";
  u32 length = 2;
  // One letter per argument follows the fixed "us", and the last byte is kept for the terminator.
  // With "ssuu" and four arguments the script call gets "usssuu" and a count of 6.
  for (const char* letter = signature; *letter != '\0' && length + 1 < kMaxSignature; ++letter)
    fullSignature[length++] = *letter;
  fullSignature[length] = '\0';
  ScriptCallArg all[kMaxCallbackArgs] = {ScriptCallArg::Pointer(this), ScriptCallArg::Text(callbackName),
                                         ScriptCallArg::Pointer(nullptr), ScriptCallArg::Pointer(nullptr),
                                         ScriptCallArg::Pointer(nullptr), ScriptCallArg::Pointer(nullptr),
                                         ScriptCallArg::Pointer(nullptr), ScriptCallArg::Pointer(nullptr)};
  for (u32 i = 0; i < argCount; ++i) all[i + 2] = args[i];
  m_mission->CallScriptEvent("notificationCallBack", fullSignature, all, argCount + 2);
}
