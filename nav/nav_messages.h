// The messages navigation sends to the entity it moves when a move ends:
// OnMoveCompletedMessage when it arrived, OnMoveFailedMessage when it gave
// up. Both carry nothing beyond the message; receivers tell them apart by
// class (records "OnMoveCompletedMessage", "OnMoveFailedMessage", parent
// Message, factories).
#pragma once

#include "object/entity/message.h"

class OnMoveCompletedMessage : public Message {
public:
  static constexpr const char* kTypeName = "OnMoveCompletedMessage";
  static RTTIType* GetStaticType();
  OnMoveCompletedMessage() { Type = GetStaticType(); }
};

class OnMoveFailedMessage : public Message {
public:
  static constexpr const char* kTypeName = "OnMoveFailedMessage";
  static RTTIType* GetStaticType();
  OnMoveFailedMessage() { Type = GetStaticType(); }
};
