// Path regions: 2D boxes (x = min x, y = min z, z = max x, w = max z) of
// the world where placed objects changed what the navigation graph may
// walk, and the list of regions waiting for the high-level graph to
// re-evaluate them.
//
// A body obstructs paths when it is a fixed CoPhysicsRigidBody marked
// "ProscribePathNodes" that static queries see (query mask 21); its region
// is its world box seen from above. A mission's domain gives no regions
// yet. The pending list keeps what it is given until the path service's
// next game-world tick takes it.
//
// Threads: the main thread (the simulation's). Failures: none; a null
// domain or entity, and any body while the collision table is not built,
// gives no region.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class Domain;
class Entity;

// Appends the 2D bounds of the domain's path-obstructing entities to
// `out`; returns how many it appended.
u32 ComputePathRegions(Domain* domain, Array<vec4>& out);
// The same for the listed entities alone (null entries are skipped).
u32 CollectEntityPathRegions(const Array<Entity*>& entities, Array<vec4>& out);

// The navigation's pending path regions: appended to, and emptied by
// TakePendingPathRegions, which hands them to HighLevelGraph::
// UpdatePathRegions first.
void AppendPendingPathRegions(const Array<vec4>& boxes);
const Array<vec4>& GetPendingPathRegions();
void TakePendingPathRegions();

// While set, navigation updates (path regions among them) are skipped.
void SetNavigationUpdatesSuspended(bool suspended);
bool AreNavigationUpdatesSuspended();
