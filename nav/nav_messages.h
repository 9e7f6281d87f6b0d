// The messages navigation sends to the entity it moves. None carries
// anything beyond the message itself; receivers tell them apart by class
// (records under the class names, parent Message, factories):
//   OnMoveCompletedMessage  a move reached its goal;
//   OnMoveFailedMessage     a move ended outside its tolerance, or its
//                           target entity disappeared;
//   OnMoveAbortedMessage    a move was replaced or stopped before it ended;
//   StuckEntityMessage      the agent is stuck off the path data and may not
//                           be placed back on it;
//   UpdateFormationMessage  a turn-to action ended.
//
// Ownership: counted like every message; SendNavigationMessage makes one
// (memory of the entity tag) and hands it to SendMessage, which drops it
// after delivery. Threads: the thread that steps the worlds.
#pragma once

#include "object/entity/message.h"

class Entity;

#define KW_NAV_MESSAGE(ClassName)                          \
  class ClassName : public Message {                       \
  public:                                                  \
    static constexpr const char* kTypeName = #ClassName;   \
    static RTTIType* GetStaticType();                      \
    ClassName() { Type = GetStaticType(); }                \
  };

KW_NAV_MESSAGE(StuckEntityMessage)
KW_NAV_MESSAGE(OnMoveCompletedMessage)
KW_NAV_MESSAGE(OnMoveFailedMessage)
KW_NAV_MESSAGE(OnMoveAbortedMessage)
KW_NAV_MESSAGE(UpdateFormationMessage)

#undef KW_NAV_MESSAGE

// Registers the five message classes; a second call does nothing.
void RegisterNavigationMessages();

// A new message of `type` sent to `target` through SendMessage; nothing
// for a null target or a type without factory.
void SendNavigationMessage(RTTIType* type, Entity* target);
