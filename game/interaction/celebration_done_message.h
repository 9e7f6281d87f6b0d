// CelebrationDoneMessage: sent by the player's celebration to its own
// entity once a celebration has ended, naming the celebration and the
// entity that celebrated. The battle flow and the missions' celebration
// notifications wait for it.
//
// Ownership: a message (object/entity/message.h): made with count 0 and
// deleted when the delivery brings it back there; it holds a reference on
// its name and its entity until then. Threads: the thread that steps the
// worlds. Failures: none.
#pragma once

#include "object/entity/message.h"

class CelebrationDoneMessage : public Message {
public:
  static constexpr const char* kTypeName = "CelebrationDoneMessage";
  // "CelebrationDoneMessage": parent Message, a factory (empty id, no
  // entity), tag 41.
  static RTTIType* GetStaticType();

  CelebrationDoneMessage() { Type = GetStaticType(); }

  Name celebrationId;
  EntityRef entity;
};
