/*
 * Builds the message's static type record on top of Message's, reusing Message's attribute getter
 * for the whole class.
 */
#include "nav/update_formation_message.h"

#include "object/reflection/attribute.h"

RTTIType* UpdateFormationMessage::GetStaticType() {
  return StaticTypeRecord<UpdateFormationMessage>(&Message::GetStaticType, &ClassFactory<UpdateFormationMessage>,
                                                  &Message::GetAttributes, kMEMTAG_Object);
}
