// Whether the local player uses a costume's power: the local player's
// CoControllerWispPlayer has its power on and the player's CoInventory
// wears that costume. Requirements, doors and robot boosts ask it.
//
// Threads: the thread that steps the worlds. Failures: without rules, a
// local player, its controller or its inventory the power is not in use.
#pragma once

#include "core/text/name.h"

class Entity;

// The local player's entity by the current rules' player slots, or null.
Entity* ZuzirezLocalPlayer();
// False for the empty costume (callers treat that as "no condition").
bool IsZuzirezPowerInUse(const Name& costume);
// The empty costume, or the power of that costume in use.
bool ZuzirezConditionHolds(const Name& costume);
// Whether `player`'s power is on and it wears `costume`.
bool IsZuzirezPowerInUseBy(Entity* player, const Name& costume);
