/*
 * Builds the type record of CelebrationDoneMessage: its parent, its factory and its attribute
 * list.
 */
#include "game/interaction/celebration_done_message.h"

#include "object/reflection/attribute.h"

namespace {
// No filler is passed, so celebrationId and entity are not registered as attributes here.
Array<Attribute*>* CelebrationDoneAttributes() { return ClassAttributeList<CelebrationDoneMessage, Message>(nullptr); }
}  // namespace

RTTIType* CelebrationDoneMessage::GetStaticType() {
  return StaticTypeRecord<CelebrationDoneMessage>(&Message::GetStaticType, &ClassFactory<CelebrationDoneMessage>,
                                                  &CelebrationDoneAttributes, kMEMTAG_Object);
}
