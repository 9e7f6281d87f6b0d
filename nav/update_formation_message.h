// UpdateFormationMessage: tells an entity that its heading or place in a
// group has changed, so that whoever keeps it in formation recomputes its
// slot. It carries nothing beyond the message. Record
// "UpdateFormationMessage" (parent Message, a factory).
#pragma once

#include "object/entity/message.h"

class UpdateFormationMessage : public Message {
public:
  static constexpr const char* kTypeName = "UpdateFormationMessage";
  static RTTIType* GetStaticType();
  UpdateFormationMessage() { Type = GetStaticType(); }
};
