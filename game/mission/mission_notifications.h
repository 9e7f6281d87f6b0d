// The mission notification family (the base is mission_notification.h):
// what each class waits for and the arguments its "notificationCallBack"
// receives after the notification and the callback name.
//
//   TimerNotification             "OnTimerExpired"   timer name            counts its seconds down each tick
//   KilledNotification            "OnKilled"         entity                a KilledMessage to the entity
//   CelebrationDoneNotification   "OnCelebrationDone" celebration, entity  a CelebrationDoneMessage of that id
//   AccomplishmentNotification    "OnAccomplishmentDone" name              the rules hold the accomplishment, or
//                                                                          the mission of that name completed
//   ItemReceivedNotification      "OnItemReceived"   item, entity pointer  the entity's inventory holds count
//   OnMessageReceivedNotification "OnMessageReceived" type, tag, entity
//                                                    pointer, message      a message of that type's name
//   OnBattleFinishedNotification  "OnBattleFinished" experience, entity
//                                                    pointer               a BattleResultMessage
//   TriggerNotification           "OnTriggerEntered"/"OnTriggerExited"     trigger_notification.h
//   SayLineDoneNotification       "OnSayLineDone"    line code text        the speaker's line of that code ends
//   DialogSetDoneNotification     "OnDialogSetDone"  set name              the speaker's set of that name ends
//   EntityOnScreenNotification    "OnEntityOnScreen" entity                the entity's mesh is in the viewer's
//                                                                          reference view (within a distance)
//   CutsceneDoneNotification      "OnCutsceneDone"   name                  the cutscene ends
//   EntityPathableToPointNotification "OnEntityPathableToPoint" entity,
//                                                    pathable              the path search has answered
//   AppleBobbedNotification       "OnAppleBobbed"    apple, caught, score  the bucket lets an apple go
//
// "Entity" arguments are light userdata or nil when the entity is gone;
// "pointer" arguments are light userdata, null when gone. The message
// pointer is valid only during the callback: the notification forgets it
// as soon as the callback returns.
//
// Each class is a reflected type of its class name (parent
// MissionNotification) whose factory makes a notification of no mission.
// Ownership, threads and failures: as the base's.
#pragma once

#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/apple_bobbed_listener.h"
#include "game/mission/completion_listeners.h"
#include "game/mission/mission_notification.h"
#include "nav/path_requests.h"

class Message;

class TimerNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "TimerNotification";
  static RTTIType* GetStaticType();
  TimerNotification() : TimerNotification(nullptr, 0.0f, Name()) {}
  TimerNotification(Mission* mission, f32 seconds, const Name& name);
  Name GetCreatorName() const override;
  f32 GetRemaining() const { return m_remaining; }
  const Name& GetTimerName() const { return m_name; }

protected:
  void Update(f32 dt) override;
  void Fire() override;

private:
  f32 m_remaining;
  Name m_name;
};

class KilledNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "KilledNotification";
  static RTTIType* GetStaticType();
  KilledNotification() : KilledNotification(nullptr, nullptr) {}
  KilledNotification(Mission* mission, Entity* entity);
  Name GetCreatorName() const override;
  void HandleMessage(Message* message) override;

protected:
  void Fire() override;

private:
  EntityRef m_entity;
};

class CelebrationDoneNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "CelebrationDoneNotification";
  static RTTIType* GetStaticType();
  CelebrationDoneNotification() : CelebrationDoneNotification(nullptr, nullptr, Name()) {}
  CelebrationDoneNotification(Mission* mission, Entity* entity, const Name& celebration);
  Name GetCreatorName() const override;
  void HandleMessage(Message* message) override;

protected:
  void Fire() override;

private:
  EntityRef m_entity;
  Name m_celebration;
};

class AccomplishmentNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "AccomplishmentNotification";
  static RTTIType* GetStaticType();
  AccomplishmentNotification() : AccomplishmentNotification(nullptr, Name()) {}
  AccomplishmentNotification(Mission* mission, const Name& accomplishment);
  Name GetCreatorName() const override;

protected:
  void Update(f32 dt) override;
  void Fire() override;

private:
  Name m_accomplishment;
};

class ItemReceivedNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "ItemReceivedNotification";
  static RTTIType* GetStaticType();
  ItemReceivedNotification() : ItemReceivedNotification(nullptr, Name(), 0, nullptr) {}
  ItemReceivedNotification(Mission* mission, const Name& item, s32 count, Entity* entity);
  Name GetCreatorName() const override;
  s32 GetCount() const { return m_count; }

protected:
  void Update(f32 dt) override;
  void Fire() override;

private:
  Name m_item;
  s32 m_count;
  EntityRef m_entity;
};

class OnMessageReceivedNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "OnMessageReceivedNotification";
  static RTTIType* GetStaticType();
  OnMessageReceivedNotification() : OnMessageReceivedNotification(nullptr, nullptr, Name()) {}
  OnMessageReceivedNotification(Mission* mission, Entity* entity, const Name& messageType);
  Name GetCreatorName() const override;
  void HandleMessage(Message* message) override;
  // The message being handled; null outside its callback.
  Message* GetMessage() const { return m_message; }
  const Name& GetMessageTag() const { return m_tag; }

protected:
  void Fire() override;

private:
  EntityRef m_entity;
  Name m_messageType;
  Name m_tag;
  Message* m_message = nullptr;
};

class OnBattleFinishedNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "OnBattleFinishedNotification";
  static RTTIType* GetStaticType();
  OnBattleFinishedNotification() : OnBattleFinishedNotification(nullptr, nullptr) {}
  OnBattleFinishedNotification(Mission* mission, Entity* entity);
  Name GetCreatorName() const override;
  void HandleMessage(Message* message) override;

protected:
  void Fire() override;

private:
  EntityRef m_entity;
  s32 m_experience = 0;
};

// Registers with the speaker's voice line only when it plays the same
// line code (otherwise it never fires); leaves that line when it goes.
class SayLineDoneNotification : public MissionNotification, public VoiceLineCompletedListener {
public:
  static constexpr const char* kTypeName = "SayLineDoneNotification";
  static RTTIType* GetStaticType();
  SayLineDoneNotification() : SayLineDoneNotification(nullptr, nullptr, LineCode()) {}
  SayLineDoneNotification(Mission* mission, Entity* speaker, LineCode line);
  ~SayLineDoneNotification() override;
  Name GetCreatorName() const override;
  void OnVoiceLineCompleted(LineCode line, const SoundCue* cue, Entity* speaker) override;

protected:
  void Fire() override;

private:
  EntityRef m_speaker;
  LineCode m_line;
};

// Registers with the speaker's dialog set of that name (after the
// speaker's library has read its reaction sets); never fires when the
// speaker has no voice or no such set. Leaves the set when it fires or
// goes.
class DialogSetDoneNotification : public MissionNotification, public DialogSetCompletedListener {
public:
  static constexpr const char* kTypeName = "DialogSetDoneNotification";
  static RTTIType* GetStaticType();
  DialogSetDoneNotification() : DialogSetDoneNotification(nullptr, Name(), nullptr) {}
  DialogSetDoneNotification(Mission* mission, const Name& setName, Entity* speaker);
  ~DialogSetDoneNotification() override;
  Name GetCreatorName() const override;
  void OnDialogSetCompleted(const Name& setName) override;

protected:
  void Fire() override;

private:
  void StopListening();

  Name m_setName;
  EntityRef m_speaker;
};

class EntityOnScreenNotification : public MissionNotification {
public:
  static constexpr const char* kTypeName = "EntityOnScreenNotification";
  static RTTIType* GetStaticType();
  EntityOnScreenNotification() : EntityOnScreenNotification(nullptr, nullptr, nullptr, -1.0f) {}
  // maxDistance 0 or less: no distance limit.
  EntityOnScreenNotification(Mission* mission, Entity* entity, Entity* viewer, f32 maxDistance);
  Name GetCreatorName() const override;

protected:
  void Update(f32 dt) override;
  void Fire() override;

private:
  EntityRef m_entity;
  EntityRef m_viewer;
  f32 m_maxDistance;
};

class CutsceneDoneNotification : public MissionNotification, public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "CutsceneDoneNotification";
  static RTTIType* GetStaticType();
  CutsceneDoneNotification() : CutsceneDoneNotification(nullptr, nullptr, Name()) {}
  // Listens to the cutscene (none: never fires) while a manager exists.
  CutsceneDoneNotification(Mission* mission, CutsceneRef* cutscene, const Name& name);
  ~CutsceneDoneNotification() override;
  Name GetCreatorName() const override;
  void OnCutsceneDone() override;

protected:
  void Fire() override;

private:
  Name m_name;
};

class EntityPathableToPointNotification : public MissionNotification, public PathResultListener {
public:
  static constexpr const char* kTypeName = "EntityPathableToPointNotification";
  static RTTIType* GetStaticType();
  EntityPathableToPointNotification() : EntityPathableToPointNotification(nullptr, nullptr, vec3(0, 0, 0)) {}
  // Asks for a route from the entity's position to the point (nothing for
  // a missing entity; a refused request never answers).
  EntityPathableToPointNotification(Mission* mission, Entity* entity, const vec3& target);
  ~EntityPathableToPointNotification() override;
  Name GetCreatorName() const override;
  void OnHighLevelPathResult(const HighLevelPathResult& result) override;
  bool IsDone() const { return m_done; }

protected:
  void Update(f32 dt) override;
  void Fire() override;

private:
  EntityRef m_entity;
  vec3 m_target;
  bool m_done = false;
  bool m_pathable = false;
};

// Reports one apple of a bucket: it stands in the bucket's listener list
// from its creation (a bucket entity without the station never tells it);
// the first apple that leaves a slot triggers it, and its firing calls back
// only for a live apple with CoBobbingApple, with the apple's Score, then
// leaves the bucket's list and lets the bucket go.
class AppleBobbedNotification : public MissionNotification, public AppleBobbedListener {
public:
  static constexpr const char* kTypeName = "AppleBobbedNotification";
  static RTTIType* GetStaticType();
  AppleBobbedNotification() : AppleBobbedNotification(nullptr, nullptr) {}
  AppleBobbedNotification(Mission* mission, Entity* bucket);
  ~AppleBobbedNotification() override;
  Name GetCreatorName() const override;
  void OnAppleBobbed(Entity* apple, bool caught) override;

protected:
  void Fire() override;

private:
  // Takes this notification out of the bucket's list and lets it go.
  void LeaveBucket();

  EntityRef m_apple;
  EntityRef m_bucket;
  s32 m_caught = 0;
};

// Builds every type record of the family, of the celebration and battle
// messages and of CutsceneRef (again is harmless).
void RegisterMissionNotificationTypes();
