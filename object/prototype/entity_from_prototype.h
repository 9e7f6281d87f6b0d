// Entities from prototypes: CreateEntityFromPrototype builds an entity and
// its components from a prototype, with an optional placement.
//
// Two paths give the same entity. With compiled prototypes switched on and
// the prototype compiled (prototype_compiler.h), the components are made
// from the compiled record: each is created, given its compiled attributes
// and the overrides meant for it, placed, and attached in record order.
// Otherwise the prototype's bodies are read again: the entity's existing
// components and every component an "Add" entry makes are collected, the
// chain of bodies applied, the collection placed and attached, and the
// entity registered for debugging when the prototype asks for it.
//
// Either way the entity is under construction while its components are
// attached, and every component's post-construction hook runs once at the
// end. A placement gives the first transform component the position and
// rotation; a scale other than 1 goes to a rigid body's scale (physics
// hooks) and the render mesh's (effects hooks).
//
// Ownership: the entity belongs to its domain (and world); a failed build
// leaves no components and queues the new entity for deletion in its
// world. Threads: the thread that steps the worlds. Failures: null.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class CompiledPrototype;
class Component;
class Domain;
class Entity;
class RTTIPrototype;
class SimWorld;

// A new entity of the prototype in `world` (null: the prototype's world,
// or, on the reading path, a world-less object of the prototype's class
// that joins its world when its components are attached) and `domain`.
// Null without a domain, for a prototype that is not concrete, and when a
// body fails to apply.
Entity* CreateEntityFromPrototype(SimWorld* world, RTTIPrototype* prototype, Domain* domain,
                                  bool placed, const vec3& position, const quat& rotation);

// The compiled path's build of an existing entity (which ends its
// construction); a placement only when `placed`, a scale only then and
// when it is not 1.
void ApplyCompiledPrototype(const CompiledPrototype& record, Entity* entity, bool placed,
                            const vec3& position, const quat& rotation, f32 scale);

// Applies to an existing component every compiled component entry and
// override meant for its class or a base of it; false at the first entry
// that does not apply, or when nothing applied.
bool ApplyCompiledToComponent(Component* component, const CompiledPrototype& record);

// The anonymous prototype being applied by the reading path, or null; a
// component constructed meanwhile may take a reference to it.
RTTIPrototype* GetCurrentAnonymousPrototype();
