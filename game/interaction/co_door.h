// CoDoor: the component of a door prop. A small state machine (Closed,
// Opening, Opened, Closing) plays the door's animations and sounds. The
// door opens when something enters its trigger volume and closes when the
// volume empties; it can be locked (which only blocks the volume), opened
// only while the local player uses a costume's power (OpenOnZuzirezPower:
// such a door also opens by itself while that power is on and closes when
// it ends), and answers OpenDoorMessage, CloseDoorMessage and
// LockDoorMessage as well as the "game" script functions "OpenDoor",
// "CloseDoor", "IsDoorClosed" and "LockDoor". It tells its own entity
// DoorOpenedMessage, DoorClosedMessage and DoorLockedMessage.
//
// A door without any animation switches its render mesh off while open.
//
// Records: "CoDoor" (parent Component, factory); its states
// "CoDoor::BaseState" (abstract), "CoDoor::StaticState", "CoDoor::Opened",
// "CoDoor::Closed", "CoDoor::Opening", "CoDoor::Closing"; the six messages
// under their class names.
//
// Ownership: the entity owns the component; the door registers itself
// with the trigger volume's listeners and removes itself on destruction.
// Threads: the thread that steps the worlds and runs the main script
// state. Failures: none reported; without a trigger volume the door works
// by messages, scripts and the costume power only.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "game/interaction/co_trigger_volume.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/simulation/state_machine.h"
#include "object/values/sound_cue.h"

class AnimResource;
struct lua_State;

class OpenDoorMessage : public Message {
public:
  static constexpr const char* kTypeName = "OpenDoorMessage";
  static RTTIType* GetStaticType();
  OpenDoorMessage() { Type = GetStaticType(); }
};

class CloseDoorMessage : public Message {
public:
  static constexpr const char* kTypeName = "CloseDoorMessage";
  static RTTIType* GetStaticType();
  CloseDoorMessage() { Type = GetStaticType(); }
};

class LockDoorMessage : public Message {
public:
  static constexpr const char* kTypeName = "LockDoorMessage";
  static RTTIType* GetStaticType();
  LockDoorMessage() { Type = GetStaticType(); }
  bool lock = true;
};

class DoorOpenedMessage : public Message {
public:
  static constexpr const char* kTypeName = "DoorOpenedMessage";
  static RTTIType* GetStaticType();
  DoorOpenedMessage() { Type = GetStaticType(); }
  Entity* door = nullptr;
};

class DoorClosedMessage : public Message {
public:
  static constexpr const char* kTypeName = "DoorClosedMessage";
  static RTTIType* GetStaticType();
  DoorClosedMessage() { Type = GetStaticType(); }
  Entity* door = nullptr;
};

class DoorLockedMessage : public Message {
public:
  static constexpr const char* kTypeName = "DoorLockedMessage";
  static RTTIType* GetStaticType();
  DoorLockedMessage() { Type = GetStaticType(); }
  Entity* door = nullptr;
  bool locked = true;
};

class CoDoor : public Component, public ITriggerVolumeListener {
public:
  static constexpr const char* kTypeName = "CoDoor";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class StaticState;
  class Opened;
  class Closed;
  class Opening;
  class Closing;

  CoDoor();
  ~CoDoor() override;
  CoDoor(const CoDoor&) = delete;
  CoDoor& operator=(const CoDoor&) = delete;

  void OnAttached() override;
  void HandleMessage(Message* message) override;
  void OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override;

  // Listens to that entity's volume from now on (null: none).
  void SetTriggerVolume(Entity* entity);

  void RequestOpen();
  void RequestClose();
  void SetLocked(bool locked);
  bool IsLocked() const { return StartLocked; }
  // Closed or closing: what "IsDoorClosed" reports.
  bool IsClosedOrClosing() const;
  bool IsOpeningOrOpened() const;
  // The current state's class name, or the empty name.
  Name GetStateName() const;
  // OpenOnZuzirezPower is empty, or the local player uses that power.
  bool CostumeConditionHolds() const;
  bool HasAnyAnimation() const;

  EntityRef TriggerVolume;
  bool StartOpen = false;
  // Also the live locked flag.
  bool StartLocked = false;
  RsRef<AnimResource> OpeningAnim;
  RsRef<AnimResource> OpenedAnim;
  RsRef<AnimResource> ClosingAnim;
  RsRef<AnimResource> ClosedAnim;
  SoundCue OpenSound;
  SoundCue CloseSound;
  SoundCue BreatheSound;
  Name OpenOnZuzirezPower;

private:
  CoTriggerVolume* ResolveVolume();
  void Listen();
  bool InStateOf(RTTIType* type) const;
  void SwitchTo(const char* stateName);
  void SendToOwner(Message* message);

  bool m_listening = false;
};

void RegisterDoorScriptFunctions();

int Game_OpenDoor(lua_State* state);
int Game_CloseDoor(lua_State* state);
int Game_IsDoorClosed(lua_State* state);
int Game_LockDoor(lua_State* state);
