/*
 * Gives the message its type record, with Message as parent; the null table means it adds no
 * attributes of its own.
 */
#include "game/session/leveled_up_message.h"

#include "object/reflection/attribute.h"

RTTIType* LeveledUpMessage::GetStaticType() {
  return StaticTypeRecord<LeveledUpMessage>(&Message::GetStaticType, &ClassFactory<LeveledUpMessage>,
                                            &LeveledUpMessage::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* LeveledUpMessage::GetAttributes() { return ClassAttributeList<LeveledUpMessage, Message>(nullptr); }
