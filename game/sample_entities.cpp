/*
 * Builds one entity from each listed prototype except the built-in base, in the world state
 * domain, and counts the successes by whether the prototype was compiled. The prototypes are
 * sorted by name first, so the build order does not depend on the order of the list. A build that
 * fails is counted in neither total.
 */
#include "game/sample_entities.h"

#include <algorithm>
#include <cstring>

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/rtti_prototype.h"

SampleBuildCounts BuildSampleEntities(const char* placedName) {
  Array<RTTIPrototype*> prototypes(kMEMTAG_Container);
  ListPrototypes(prototypes);
  std::sort(prototypes.Data(), prototypes.Data() + prototypes.Count(),
            [](const RTTIPrototype* a, const RTTIPrototype* b) {
              return std::strcmp(a->GetName(), b->GetName()) < 0;
            });
  Domain* domain = GetKnownDomain(kKD_WorldState);
  SampleBuildCounts counts;
  for (RTTIPrototype* prototype : prototypes) {
    // The built-in is no sample.
    if (prototype == GetBaseEntityPrototype()) continue;
    // The comparison needs a real string, so placedName must not be null; a name that matches no
    // prototype places nothing.
    const bool placed = std::strcmp(prototype->GetName(), placedName) == 0;
    const bool compiled = GetCompiledPrototype(prototype) != nullptr;
    Entity* entity = CreateEntityFromPrototype(nullptr, prototype, domain, placed,
                                               placed ? vec3(2, 0, 5) : vec3(), quat());
    if (entity == nullptr) continue;
    ++(compiled ? counts.compiled : counts.interpreted);
  }
  return counts;
}
