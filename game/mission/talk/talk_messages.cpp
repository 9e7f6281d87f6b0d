/*
 * Gives the two talk messages their reflection records and sends either of them from its type
 * record alone. SendTalkMessage builds the message through the factory registered in
 * GetStaticType, so a type without a factory yields nothing to send.
 */
#include "game/mission/talk/talk_messages.h"

#include "object/entity/entity.h"
#include "object/reflection/attribute.h"

namespace {
Array<Attribute*>* AboutToTalkAttributes() { return ClassAttributeList<AboutToTalkMessage, Message>(nullptr); }
Array<Attribute*>* DoneTalkingAttributes() { return ClassAttributeList<DoneTalkingMessage, Message>(nullptr); }
}  // namespace

RTTIType* AboutToTalkMessage::GetStaticType() {
  return StaticTypeRecord<AboutToTalkMessage>(&Message::GetStaticType, &ClassFactory<AboutToTalkMessage>,
                                              &AboutToTalkAttributes, kMEMTAG_Object);
}

RTTIType* DoneTalkingMessage::GetStaticType() {
  return StaticTypeRecord<DoneTalkingMessage>(&Message::GetStaticType, &ClassFactory<DoneTalkingMessage>,
                                              &DoneTalkingAttributes, kMEMTAG_Object);
}

void SendTalkMessage(RTTIType* type, Entity* entity) {
  if (type == nullptr || entity == nullptr) return;
  Message* message = static_cast<Message*>(type->CreateObject());
  if (message == nullptr) return;
  // The sender goes in before delivery, while the message is still ours. The pointer is not used
  // after SendMessage, which may delete it.
  message->SetSender(entity);
  SendMessage(&message, entity);
}
