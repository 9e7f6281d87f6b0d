// Message: the reference-counted, reflected message objects that game
// objects send each other, and SendMessage, which delivers one.
//
// A sender creates a message (count 0) through its class's factory and
// hands it to one target with SendMessage; the count is raised around the
// delivery, and when it returns to 0 the message is deleted. So after
// SendMessage the message is gone unless a receiver raised the count to
// keep it; whoever later brings the count back to 0 deletes it. An entity
// target passes the message to its listeners, its components, their
// current states and running actions (Entity::HandleMessage).
//
// Receivers tell message classes apart by their type records (IsA against
// the message class's record) and read the fields directly.
//
// Threads: the count is plain, so a message is sent and kept on one thread
// (the one that steps the worlds).
// Failures: none reported; a null target receives nothing, and the message
// is still released.
#pragma once

#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

class Message : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Message";
  // "Message": parent RTTIObject, no factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  Message();
  ~Message() override;

  // What the message is about, for generic receivers; the base answers
  // the empty name.
  virtual Name GetDetailName() const;

  // A receiver that keeps the message raises the count...
  void AddRef() { ++m_refCount; }
  // ...and lowers it later; at 0 the message is deleted.
  void Release();

  RTTIObject* GetSender() const { return m_sender; }
  void SetSender(RTTIObject* sender) { m_sender = sender; }
  s32 GetRefCount() const { return m_refCount; }

  RTTIObject* m_sender;  // not counted; may be null
  s32 m_refCount;
};

// Called with (message, target) before every delivery; the default does
// nothing. Null restores the default.
using MessageHook = void (*)(Message* message, RTTIObject* target);
void SetMessageHook(MessageHook hook);
MessageHook GetMessageHook();

// Delivers *message to target (see above). `message` is the address of the
// sender's pointer; a null pointer there sends nothing.
void SendMessage(Message** message, RTTIObject* target);

// The message classes of the object model. Each has a factory; entity
// references start empty, the other fields at zero.

class DummyMessage : public Message {
public:
  static constexpr const char* kTypeName = "DummyMessage";
  static RTTIType* GetStaticType();
  DummyMessage() { Type = GetStaticType(); }
};

// Sent by the level code when it suspends (asleep 1) or resumes (0) an
// entity's simulation.
class SimulationStatusMessage : public Message {
public:
  static constexpr const char* kTypeName = "SimulationStatusMessage";
  static RTTIType* GetStaticType();
  SimulationStatusMessage() { Type = GetStaticType(); }
  s32 m_asleep = 0;
};

// Carries two entities; their roles belong to the damage and mission code.
class KilledMessage : public Message {
public:
  static constexpr const char* kTypeName = "KilledMessage";
  static RTTIType* GetStaticType();
  KilledMessage() { Type = GetStaticType(); }
  EntityRef m_entity0;
  EntityRef m_entity1;
};

class TeamChangedMessage : public Message {
public:
  static constexpr const char* kTypeName = "TeamChangedMessage";
  static RTTIType* GetStaticType();
  TeamChangedMessage() { Type = GetStaticType(); }
  s32 m_newTeam = 0;
  s32 m_oldTeam = 0;
  u8 m_flag = 0;
};

class TeamMateAddedMessage : public Message {
public:
  static constexpr const char* kTypeName = "TeamMateAddedMessage";
  static RTTIType* GetStaticType();
  TeamMateAddedMessage() { Type = GetStaticType(); }
  EntityRef m_teamMate;
};

class TeamMateRemovedMessage : public Message {
public:
  static constexpr const char* kTypeName = "TeamMateRemovedMessage";
  static RTTIType* GetStaticType();
  TeamMateRemovedMessage() { Type = GetStaticType(); }
  EntityRef m_teamMate;
};

class PhysicsStateChanged : public Message {
public:
  static constexpr const char* kTypeName = "PhysicsStateChanged";
  static RTTIType* GetStaticType();
  PhysicsStateChanged() { Type = GetStaticType(); }
};

class PhysicsStopRootMotion : public Message {
public:
  static constexpr const char* kTypeName = "PhysicsStopRootMotion";
  static RTTIType* GetStaticType();
  PhysicsStopRootMotion() { Type = GetStaticType(); }
};

// Asks the entity's visuals to hide (HideMessage) or show again
// (UnhideMessage); other components may pause what only shows while seen.
class HideMessage : public Message {
public:
  static constexpr const char* kTypeName = "HideMessage";
  static RTTIType* GetStaticType();
  HideMessage() { Type = GetStaticType(); }
};

class UnhideMessage : public Message {
public:
  static constexpr const char* kTypeName = "UnhideMessage";
  static RTTIType* GetStaticType();
  UnhideMessage() { Type = GetStaticType(); }
};

class ResourceChangedMessage : public Message {
public:
  static constexpr const char* kTypeName = "ResourceChangedMessage";
  static RTTIType* GetStaticType();
  ResourceChangedMessage() { Type = GetStaticType(); }
};

// Sent by the interaction component to its owner.
class InteractionMessage : public Message {
public:
  static constexpr const char* kTypeName = "InteractionMessage";
  static RTTIType* GetStaticType();
  InteractionMessage() { Type = GetStaticType(); }
  EntityRef m_interactor;
};

class BeginImpactReflexMessage : public Message {
public:
  static constexpr const char* kTypeName = "BeginImpactReflexMessage";
  static RTTIType* GetStaticType();
  BeginImpactReflexMessage() { Type = GetStaticType(); }
  f32 m_strength = 0.0f;
  u8 m_flag0 = 0;
  u8 m_flag1 = 0;
};

class EndImpactReflexMessage : public Message {
public:
  static constexpr const char* kTypeName = "EndImpactReflexMessage";
  static RTTIType* GetStaticType();
  EndImpactReflexMessage() { Type = GetStaticType(); }
};
