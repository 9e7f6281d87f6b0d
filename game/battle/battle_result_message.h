// BattleResultMessage: the battle flow tells the player's world entity how
// a battle ended: won or lost, and the experience paid when won. Its tag
// (GetDetailName) is "Won" or "Lost", so that generic waiters can tell the
// two apart by name.
//
// Ownership: a message (object/entity/message.h): made with count 0 and
// deleted when the delivery brings it back there. Threads: the thread
// that steps the worlds. Failures: none.
#pragma once

#include "object/entity/message.h"

class BattleResultMessage : public Message {
public:
  static constexpr const char* kTypeName = "BattleResultMessage";
  // "BattleResultMessage": parent Message, a factory (lost, 0), tag 41.
  static RTTIType* GetStaticType();

  BattleResultMessage() { Type = GetStaticType(); }
  Name GetDetailName() const override;

  bool won = false;
  s32 experience = 0;
};
