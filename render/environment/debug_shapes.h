// Debug shapes: lines and spheres that developer scripts place in the
// debug world (world 2, domain "Debug") to mark places, and
// SpawnEntityInDomain, the plain way to make an entity under a prototype
// name in a chosen world and known domain.
//
// Each shape is a plain entity named "DebugRenderEntity" with a CoTransform
// at its start (or centre) and a CoDebugRender that carries the shape: a
// line from (0, 0, 0) to end - start in the entity's frame, or a sphere's
// radius, with its colour and alpha. A global list holds a counted
// reference to every shape entity; ClearDebugEntities queues the live ones
// for deletion (each once) and empties it.
//
// Threads: the game thread. Failures: null when the world or the domain
// does not exist.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;
class Name;

// The prototype name every shape entity carries, interned on the first
// call (start-up registration makes it) and kept until exit.
const Name& DebugRenderEntityName();

// A plain entity carrying `prototypeName` (no prototype is applied, even
// when one of that name exists) in the simulation manager's world `world`
// and the known domain `domain`; null when either does not exist.
Entity* SpawnEntityInDomain(const Name& prototypeName, s32 world, s32 domain);

// A line from start to end (world space) in the colour (r, g, b).
Entity* SpawnDebugLine(const vec3& start, const vec3& end, const f32 color[3]);
// A sphere: centreAndRadius is (x, y, z, radius), color (r, g, b, a).
Entity* SpawnDebugSphere(const f32 centreAndRadius[4], const f32 color[4]);
// Queues every live shape entity for deletion (once) and empties the list.
void ClearDebugEntities();

// The list of shape entities, oldest first (tests and tools).
Array<EntityRef>& GetDebugEntities();
