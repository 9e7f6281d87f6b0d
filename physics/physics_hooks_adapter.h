// The physics subsystem's answers to the simulation's physics hooks: a
// PhysicsWorld for each world that asks (the game world's with dynamics),
// its step and stepping flag, the tile manager it holds and the end-of-step
// viewer update, the physics components' pending changes, and the game
// world's entity partition. Everything else keeps the hooks' defaults.
//
// InstallPhysicsHooks at start-up, before the simulation manager creates
// its worlds; RemovePhysicsHooks after they are gone.
// Threads: the main thread. Failures: none reported.
#pragma once

void InstallPhysicsHooks();
void RemovePhysicsHooks();
