// CoObstacle: marks a static or prop entity that walking agents must steer
// around even where the physics neighbour query does not return it (a
// fixed body, a prop off the moving layers). It has nothing of its own;
// each world keeps the list of its obstacle components, which obstacle
// avoidance reads when it rebuilds an agent's neighbours.
//
// Ownership: as every component. Threads: the simulation thread.
// Failures: none.
#pragma once

#include "object/entity/component.h"

class CoObstacle : public Component {
public:
  static constexpr const char* kTypeName = "CoObstacle";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoObstacle() { Type = GetStaticType(); }
};
