// The battle script's movement functions, in the "game" bindings until a
// battle script state exists: "PathToEntity" (follower, target) sends a
// follower to walk up to the target, "FollowEntity" (follower, leader) and
// "FollowPlayer" (follower) make it follow the leader or the local player.
// Each needs exactly its arguments and a follower with a CoControllerAI,
// else nothing happens; none returns anything.
#pragma once

class Entity;

// Registers the three functions (once).
void RegisterBattleMovementScriptBindings();

// What the functions do, for code that acts as a script would. False
// without a follower controller.
bool FollowEntity(Entity* follower, Entity* leader);
bool PathToEntity(Entity* follower, Entity* target);
