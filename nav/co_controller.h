// CoController: the base of the components that drive an entity (the
// player's controller, AI controllers). An entity caches its controller in
// its controller slot, so that the simulation gamepads and the rules reach
// it without a search.
//
// The class adds nothing to Component yet; the controller operations come
// with the controllers. Its record "CoController" (parent Component, no
// factory: only derived controllers are made) must be registered before
// the first entity looks up its well-known classes.
//
// Ownership: the entity owns the component. Threads: the thread that
// steps the worlds. Failures: none.
#pragma once

#include "object/entity/component.h"

class CoController : public Component {
public:
  static constexpr const char* kTypeName = "CoController";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

protected:
  CoController() { Type = GetStaticType(); }
};
