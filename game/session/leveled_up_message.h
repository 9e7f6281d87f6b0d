// LeveledUpMessage: sent by the campaign rules to the local player's
// entity when added experience changes the player's level (once, however
// many levels were crossed). It carries nothing: receivers ask the rules
// for the new level.
//
// Registered as "LeveledUpMessage" (parent Message) with a factory.
// Ownership and threads as Message.
#pragma once

#include "object/entity/message.h"

class LeveledUpMessage : public Message {
public:
  static constexpr const char* kTypeName = "LeveledUpMessage";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  LeveledUpMessage() { Type = GetStaticType(); }
};
