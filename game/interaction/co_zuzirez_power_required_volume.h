// CoZuzirezPowerRequiredVolume: a trigger volume inside which one
// costume's power must stay on (a lured creature must not be let go in the
// middle of a crossing). The player controller asks it whether the power
// may end: not while the power of this costume runs and the volume has
// anyone inside or contains a companion.
//
// Record "CoZuzirezPowerRequiredVolume" (parent "CoPlayerTrigger",
// factory) with the attribute "ZuzirezAlias".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/text/name.h"
#include "game/interaction/co_player_trigger.h"

class CoZuzirezPowerRequiredVolume : public CoPlayerTrigger {
public:
  static constexpr const char* kTypeName = "CoZuzirezPowerRequiredVolume";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoZuzirezPowerRequiredVolume() { Type = GetStaticType(); }

  Name ZuzirezAlias;
};
