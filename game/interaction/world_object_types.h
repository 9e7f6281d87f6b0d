// Start-up registration of the world objects that follow progress and
// powers: timers, splines, damageables, requirements, doors, cutaways,
// costume-power volumes, ability targets and robot boosts (their type
// records and messages, so that entities built from prototypes cache them)
// and the damageable contact test that obstacle avoidance asks; and of
// their "game" script functions. Each call does its work once.
//
// Threads: the main thread at start-up. Failures: none.
#pragma once

void RegisterWorldObjectTypes();
void RegisterWorldObjectScriptFunctions();
