// AboutToTalkMessage and DoneTalkingMessage: sent by a talking character
// (CoTalking, talk/co_talking.h) to its own entity when a conversation is
// about to start and once it has ended. Mission scripts wait for them by
// type name ("NotifyOnMessageReceived"). The sender is the talking
// character's entity.
//
// Ownership: messages (object/entity/message.h), deleted when the delivery
// brings their count back to 0. Threads: the thread that steps the worlds.
// Failures: none.
#pragma once

#include "object/entity/message.h"

class AboutToTalkMessage : public Message {
public:
  static constexpr const char* kTypeName = "AboutToTalkMessage";
  // "AboutToTalkMessage": parent Message, a factory, no attributes.
  static RTTIType* GetStaticType();
  AboutToTalkMessage() { Type = GetStaticType(); }
};

class DoneTalkingMessage : public Message {
public:
  static constexpr const char* kTypeName = "DoneTalkingMessage";
  // "DoneTalkingMessage": parent Message, a factory, no attributes.
  static RTTIType* GetStaticType();
  DoneTalkingMessage() { Type = GetStaticType(); }
};

// Sends a new message of that type, with `entity` as its sender, to the
// entity; nothing for a null entity.
void SendTalkMessage(RTTIType* type, Entity* entity);
