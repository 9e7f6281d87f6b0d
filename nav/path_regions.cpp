/*
 * Collects the ground-plane boxes of static bodies that proscribe path nodes, and holds one shared
 * list of boxes until the high-level graph gets them. Collecting writes to the caller's array;
 * nothing reaches the shared list until it is appended. The suspended flag is only stored here,
 * and its readers decide what to skip.
 */
#include "nav/path_regions.h"

#include "nav/high_level_graph.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter.h"

namespace {

Array<vec4>& PendingRegions() {
  static Array<vec4> regions(kMEMTAG_Navigation);
  return regions;
}

bool g_navigationSuspended = false;

}  // namespace

u32 ComputePathRegions(Domain* domain, Array<vec4>& out) {
  (void)domain;
  (void)out;
  return 0;
}

u32 CollectEntityPathRegions(const Array<Entity*>& entities, Array<vec4>& out) {
  const u32* table = GetCollisionMatrix();
  if (table == nullptr) return 0;
  u32 added = 0;
  for (Entity* entity : entities) {
    CoPhysicsRigidBody* body = entity != nullptr ? entity->GetComponent<CoPhysicsRigidBody>() : nullptr;
    if (body == nullptr || !body->IsStatic() || !body->ProscribePathNodes) continue;
    if (!CollisionTest(u32(kQUERY_Static), body->GetCollisionWord(), table)) continue;
    vec3 boxMin, boxMax;
    body->ComputeWorldBox(boxMin, boxMax);
    // Height is dropped: a box from (2, 0, 5) to (4, 3, 9) becomes (2, 5, 4, 9).
    out.PushBack(vec4(boxMin.x, boxMin.z, boxMax.x, boxMax.z));
    ++added;
  }
  return added;
}

void AppendPendingPathRegions(const Array<vec4>& boxes) {
  Array<vec4>& pending = PendingRegions();
  for (const vec4& box : boxes) pending.PushBack(box);
}

const Array<vec4>& GetPendingPathRegions() { return PendingRegions(); }

void TakePendingPathRegions() {
  Array<vec4>& pending = PendingRegions();
  // With nothing pending the graph is not asked to update at all.
  if (pending.IsEmpty()) return;
  HighLevelGraph::UpdatePathRegions(pending);
  pending.Free();
}

void SetNavigationUpdatesSuspended(bool suspended) { g_navigationSuspended = suspended; }
bool AreNavigationUpdatesSuspended() { return g_navigationSuspended; }
