// The physics subsystem's answers to the simulation's physics hooks: a
// PhysicsWorld for each world that asks (the game world's with dynamics),
// its step and stepping flag, the tile manager it holds and the end-of-step
// viewer update, the physics components' pending changes, the game world's
// entity partition, the physics listeners' calls around the step, and the
// collision table built at the simulation's start-up (its team count reset
// at each level unload, freed at shutdown). Everything else keeps the
// hooks' defaults. It also installs the foot IK's ground probe (static
// rays in the game world's physics world) and the render meshes' look-up
// of a character standing under them (CoRenderMesh's shadow ground).
//
// InstallPhysicsHooks at start-up, before the simulation manager creates
// its worlds; RemovePhysicsHooks after they are gone.
// Threads: the main thread. Failures: none reported.
#pragma once

void InstallPhysicsHooks();
void RemovePhysicsHooks();
