// The physics subsystem's answers to the simulation's physics hooks: a
// PhysicsWorld for each world that asks (the game world's with dynamics),
// its step and stepping flag, and the tile manager it holds. Everything
// else keeps the hooks' defaults.
//
// InstallPhysicsHooks at start-up, before the simulation manager creates
// its worlds; RemovePhysicsHooks after they are gone.
// Threads: the main thread. Failures: none reported.
#pragma once

void InstallPhysicsHooks();
void RemovePhysicsHooks();
