/*
 * Gives each navigation message class its type record, with Message as parent and a class factory,
 * and sends messages by creating them from such a record.
 */
#include "nav/nav_messages.h"

#include "object/entity/entity.h"

namespace {

template <class M>
RTTIType* MessageRecord() {
  return StaticTypeRecord<M>(&Message::GetStaticType, &ClassFactory<M>, &Message::GetAttributes, kMEMTAG_Entity);
}

}  // namespace

RTTIType* StuckEntityMessage::GetStaticType() { return MessageRecord<StuckEntityMessage>(); }
RTTIType* OnMoveCompletedMessage::GetStaticType() { return MessageRecord<OnMoveCompletedMessage>(); }
RTTIType* OnMoveFailedMessage::GetStaticType() { return MessageRecord<OnMoveFailedMessage>(); }
RTTIType* OnMoveAbortedMessage::GetStaticType() { return MessageRecord<OnMoveAbortedMessage>(); }
RTTIType* UpdateFormationMessage::GetStaticType() { return MessageRecord<UpdateFormationMessage>(); }

void RegisterNavigationMessages() {
  StuckEntityMessage::GetStaticType();
  OnMoveCompletedMessage::GetStaticType();
  OnMoveFailedMessage::GetStaticType();
  OnMoveAbortedMessage::GetStaticType();
  UpdateFormationMessage::GetStaticType();
}

void SendNavigationMessage(RTTIType* type, Entity* target) {
  if (type == nullptr || target == nullptr) return;
  // The cast is unchecked, so the type must be a Message class. A null object, as when creation
  // fails, ends the call without sending anything.
  Message* message = static_cast<Message*>(type->CreateObject());
  if (message == nullptr) return;
  SendMessage(&message, target);
}
