// CoPlayerStart: the marker of a place where a player may start, placed in
// a level like any object. Its entity's world position and rotation are
// the start; `Team` (a TeamType, kTEAM_Neutral at first) says whose start
// it is. When its entity's transform joins it, a start placed below the
// ground (as the physics world's kQUERY_Static ground lookup finds it) is
// lifted onto the ground; one above the ground stays where it is.
//
// Record "CoPlayerStart" (parent Component, a factory) with the attribute
// "Team". The simulation world lists these components for the game rules.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: without a physics world or ground nothing moves.
#pragma once

#include "net/lobby/setup_enums.h"
#include "object/entity/component.h"

class CoPlayerStart : public Component {
public:
  static constexpr const char* kTypeName = "CoPlayerStart";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPlayerStart();

  void OnPeerAdded(Component* peer) override;

  TeamType Team = kTEAM_Neutral;
};
