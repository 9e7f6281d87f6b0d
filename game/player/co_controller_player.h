// CoControllerPlayer: the player's controller component. The game's own
// player controller derives from it; code that needs the player's
// controller asks an entity with Entity::GetComponent<CoControllerPlayer>,
// which answers the entity's cached controller when it is this class or
// derives from it, and null for any other controller.
//
// So far the class is the registered record "CoControllerPlayer" (parent
// "CoController", a factory, tag Gameplay) and nothing more: input, the
// interactor and the HUD come with the player's controller itself.
//
// Ownership: the entity owns the component. Threads: the thread that
// steps the worlds. Failures: none.
#pragma once

#include "nav/co_controller.h"
#include "object/entity/entity.h"

class CoControllerPlayer : public CoController {
public:
  static constexpr const char* kTypeName = "CoControllerPlayer";
  static constexpr EntitySlot kEntitySlot = kSLOT_Controller;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoControllerPlayer() { Type = GetStaticType(); }
};
