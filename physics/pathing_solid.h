// Which collision objects count when the terrain path cells are rebuilt
// from ray tests through a physics world (nav/terrain_cell_graph.h).
//
// A hit counts unless:
// - its object is a trigger region's body (flags 0x800, 0x1000) or a ghost
//   that casts do not see (without 0x100);
// - its object's broadphase box lies outside the world box (a body kept in
//   the broadphase outside the world, "AllowOutsideBroadphase");
// - its owner entity ignores pathing: its physics component is on a layer
//   of things that move about or are never in the way (characters, AI,
//   debris, ghosts, camera-only objects);
// - its owner has a rigid body that is not solid for pathing: one that is
//   not static (dynamic and keyframed bodies move; path obstructions take
//   care of them) or not in its world.
// The owner is the one PhysicsWorld::GetObjectOwnerEntity names; an object
// without one counts as it is.
//
// Threads: as the ray tests (nothing is changed). Failures: none.
#pragma once

class Entity;
class PhysicsWorld;
class btCollisionObject;

// Whether the hit counts; `owner` (when given) gets the owner entity or
// null.
bool IsPathingSolidObject(const PhysicsWorld& world, const btCollisionObject* object, Entity** owner);
