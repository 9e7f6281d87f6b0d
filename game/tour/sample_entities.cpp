#include "game/tour/sample_entities.h"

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
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "game/tour/showcase_component.h"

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
    const bool placed = std::strcmp(prototype->GetName(), placedName) == 0;
    const bool compiled = GetCompiledPrototype(prototype) != nullptr;
    Entity* entity = CreateEntityFromPrototype(nullptr, prototype, domain, placed,
                                               placed ? vec3(2, 0, 5) : vec3(), quat());
    if (entity == nullptr) continue;
    ++(compiled ? counts.compiled : counts.interpreted);
  }
  return counts;
}

void PrintShowcaseLights(const char* when, std::FILE* out) {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr || out == nullptr) return;
  Array<Component*> found(kMEMTAG_Container);
  world->GetComponentsOfType(CoShowcase::GetStaticType(), found);
  auto prototypeOf = [](const Component* component) {
    const char* text = component->GetOwner() ? component->GetOwner()->GetPrototypeName().Text() : nullptr;
    return text != nullptr ? text : "";
  };
  std::stable_sort(found.Data(), found.Data() + found.Count(), [&](const Component* a, const Component* b) {
    return std::strcmp(prototypeOf(a), prototypeOf(b)) < 0;
  });
  for (Component* component : found) {
    const auto* showcase = static_cast<const CoShowcase*>(component);
    const ShowcaseLight& light = showcase->Light;
    const char* mood = light.Mood.Text();
    std::fprintf(out, "%s light %s: Brightness=%g Colour=<%g,%g,%g> Lit=%d Mood=%s (%u modifiers bound)\n",
                 prototypeOf(component), when, light.Brightness, light.Colour.x, light.Colour.y,
                 light.Colour.z, light.Lit ? 1 : 0, mood != nullptr ? mood : "", showcase->GetBoundLightModifierCount());
  }
}
