/*
 * Provides the type records of the message classes, the life of a message by reference count, and
 * the one path by which a message reaches its target. SendMessage holds a reference while it calls
 * the global hook and then the target's HandleMessage, and its release deletes a message that
 * nobody else holds. A static object at the end requests the type records during start-up.
 */
#include "object/entity/message.h"

#include "object/reflection/attribute.h"

namespace {

void NoMessageHook(Message*, RTTIObject*) {}

// Never null, so SendMessage calls it unchecked; SetMessageHook puts the empty hook back when
// given null.
MessageHook g_messageHook = &NoMessageHook;

template <class T>
Array<Attribute*>* MessageClassAttributes() {
  return ClassAttributeList<T, Message>(nullptr);
}

// Shared by the concrete classes below: each gets Message as its parent and a factory of its own,
// whereas Message itself is registered without one.
template <class T>
RTTIType* MessageClassType() {
  return StaticTypeRecord<T>(&Message::GetStaticType, &ClassFactory<T>, &MessageClassAttributes<T>,
                             kMEMTAG_Object);
}

}  // namespace

RTTIType* Message::GetStaticType() {
  return StaticTypeRecord<Message>(&RTTIObject::GetStaticType, nullptr, &Message::GetAttributes,
                                   kMEMTAG_Object);
}

Array<Attribute*>* Message::GetAttributes() {
  return ClassAttributeList<Message, RTTIObject>(nullptr);
}

Message::Message() : m_sender(nullptr), m_refCount(0) { Type = GetStaticType(); }

Message::~Message() = default;

Name Message::GetDetailName() const { return Name(); }

void Message::Release() {
  // The count starts at 0, so releasing a message that was never referenced also deletes it.
  if (--m_refCount <= 0) delete this;
}

void SetMessageHook(MessageHook hook) { g_messageHook = hook != nullptr ? hook : &NoMessageHook; }

MessageHook GetMessageHook() { return g_messageHook; }

// A fresh message goes from 0 to 1 and back to 0, and is deleted here; one the caller already
// holds goes from 1 to 2 and back to 1, and survives. The caller's pointer is not cleared, so
// using the message afterwards requires a reference taken beforehand.
void SendMessage(Message** message, RTTIObject* target) {
  if (message == nullptr || *message == nullptr) return;
  Message* m = *message;
  m->AddRef();
  // Without a target the hook is skipped too, but the release below still disposes of an unheld
  // message.
  if (target != nullptr) {
    g_messageHook(m, target);
    target->HandleMessage(m);
  }
  m->Release();
}

RTTIType* DummyMessage::GetStaticType() { return MessageClassType<DummyMessage>(); }
RTTIType* SimulationStatusMessage::GetStaticType() { return MessageClassType<SimulationStatusMessage>(); }
RTTIType* KilledMessage::GetStaticType() { return MessageClassType<KilledMessage>(); }
RTTIType* TeamChangedMessage::GetStaticType() { return MessageClassType<TeamChangedMessage>(); }
RTTIType* TeamMateAddedMessage::GetStaticType() { return MessageClassType<TeamMateAddedMessage>(); }
RTTIType* TeamMateRemovedMessage::GetStaticType() { return MessageClassType<TeamMateRemovedMessage>(); }
RTTIType* PhysicsStateChanged::GetStaticType() { return MessageClassType<PhysicsStateChanged>(); }
RTTIType* PhysicsStopRootMotion::GetStaticType() { return MessageClassType<PhysicsStopRootMotion>(); }
RTTIType* HideMessage::GetStaticType() { return MessageClassType<HideMessage>(); }
RTTIType* UnhideMessage::GetStaticType() { return MessageClassType<UnhideMessage>(); }
RTTIType* ResourceChangedMessage::GetStaticType() { return MessageClassType<ResourceChangedMessage>(); }
RTTIType* InteractionMessage::GetStaticType() { return MessageClassType<InteractionMessage>(); }
RTTIType* BeginImpactReflexMessage::GetStaticType() { return MessageClassType<BeginImpactReflexMessage>(); }
RTTIType* EndImpactReflexMessage::GetStaticType() { return MessageClassType<EndImpactReflexMessage>(); }

// The records exist from start-up on, so that messages can be created by
// class name before any code of their own has run.
namespace {
struct MessageTypeRegistration {
  // The calls are made for their effect and the results dropped. A new message class needs its
  // line here as well as its GetStaticType above.
  MessageTypeRegistration() {
    Message::GetStaticType();
    DummyMessage::GetStaticType();
    SimulationStatusMessage::GetStaticType();
    KilledMessage::GetStaticType();
    TeamChangedMessage::GetStaticType();
    TeamMateAddedMessage::GetStaticType();
    TeamMateRemovedMessage::GetStaticType();
    PhysicsStateChanged::GetStaticType();
    PhysicsStopRootMotion::GetStaticType();
    HideMessage::GetStaticType();
    UnhideMessage::GetStaticType();
    ResourceChangedMessage::GetStaticType();
    InteractionMessage::GetStaticType();
    BeginImpactReflexMessage::GetStaticType();
    EndImpactReflexMessage::GetStaticType();
  }
} s_messageTypeRegistration;
}  // namespace
