// The chain simulation's script side: "game.AddExternalSimConstraint",
// which pins a chain of an entity's CoCustomSimulation to a joint of
// another entity, and the body of the developer function "CopyPose"
// (CopyPoseWithSimulation), which copies a pose by joint names and gives
// the target a clone of the source's chain simulation fitted to its rig.
//
// RegisterSimulationScriptBindings fills the binding table once per
// process, before the main script state is built.
//
// Threads: the main thread. Failures: a call with the wrong argument
// count, an entity that does not resolve, a missing component or an
// offset that is not finite does nothing; no script error is raised.
#pragma once

class Entity;

void RegisterSimulationScriptBindings();
// The pose of `source` copied onto `destination` by joint names; when the
// source has a CoCustomSimulation, the destination's chain simulation is
// replaced by its clone for the destination's rig. False when the pose
// could not be copied.
bool CopyPoseWithSimulation(Entity* destination, Entity* source);
