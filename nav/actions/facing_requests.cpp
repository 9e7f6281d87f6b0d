/*
 * Keeps a single global pointer to the installed implementation; while it is null, the locomotion
 * lookup returns null whatever the entity's slot holds.
 */
#include "nav/actions/facing_requests.h"

#include "object/entity/entity.h"

namespace {

FacingRequests* g_facingRequests = nullptr;

}  // namespace

void SetFacingRequests(FacingRequests* requests) { g_facingRequests = requests; }

FacingRequests* GetFacingRequests() { return g_facingRequests; }

Component* FacingLocomotionOf(Entity* entity) {
  if (g_facingRequests == nullptr || entity == nullptr) return nullptr;
  return entity->GetCachedComponent(kSLOT_Locomotion);
}
