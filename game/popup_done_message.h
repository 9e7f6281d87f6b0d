// PopupDoneMessage: sent to the local player's entity when a popup screen
// was dismissed. It carries the object that sent it (null when the popup
// itself did), and its owner is that sender or, without one, the
// process-wide default owner.
//
// Ownership: a message (object/entity/message.h): made with count 0 and
// deleted when the delivery brings it back there.
#pragma once

#include "object/entity/message.h"

class PopupDoneMessage : public Message {
public:
  static constexpr const char* kTypeName = "PopupDoneMessage";
  static RTTIType* GetStaticType();

  PopupDoneMessage() { Type = GetStaticType(); }
  // A new message from `sender` (memory tag Entity), or null.
  static PopupDoneMessage* Create(RTTIObject* sender);
  RTTIObject* GetOwner() const;
};

// Builds the message's type record (again is harmless).
void RegisterPopupDoneMessageType();
// The owner of messages without a sender (null until one is set).
void SetDefaultMessageOwner(RTTIObject* owner);
