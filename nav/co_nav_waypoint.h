// CoNavWaypoint: a marker component with nothing of its own. Each world
// keeps the list of its waypoint components, through which other code and
// scripts find them.
//
// Ownership: as every component. Threads: the simulation thread.
// Failures: none.
#pragma once

#include "object/entity/component.h"

class CoNavWaypoint : public Component {
public:
  static constexpr const char* kTypeName = "CoNavWaypoint";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoNavWaypoint() { Type = GetStaticType(); }
};
