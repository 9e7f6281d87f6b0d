// CoPlayerStart: the marker of a place where a player may start, placed in
// a level like any object. Its entity's world position and rotation are
// the start; `Team` says whose start it is.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include "object/entity/component.h"

class CoPlayerStart : public Component {
public:
  static constexpr const char* kTypeName = "CoPlayerStart";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPlayerStart();

  s32 Team = 0;
};
