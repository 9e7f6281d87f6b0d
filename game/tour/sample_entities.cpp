#include "game/tour/sample_entities.h"

#include <algorithm>
#include <cstring>

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/string.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "game/interaction/co_trigger_volume.h"
#include "game/player/co_team.h"
#include "game/tour/showcase_component.h"
#include "nav/co_controller.h"
#include "object/reflection/rtti_type.h"
#include "physics/co_physics.h"
#include "render/environment/co_light.h"

namespace {

// Whether the prototype or one of its ancestors adds a component that
// takes part in the game: a team, a body, a controller, a trigger volume
// or a light. One of each at the origin would join the teams, the physics
// and the party's look-ups beside the level's own, a trigger there would
// fire (play its cutscene, stream its scope, push its climate) for
// whoever passes the origin, and a light would join the scene's lights and
// shine on the level (a prop a cutscene creates, such as its lamp, would
// change every run that never plays the cutscene).
bool SampleTakesPart(const RTTIPrototype* prototype) {
  const RTTIType* kinds[] = {CoTeam::GetStaticType(), CoPhysics::GetStaticType(), CoController::GetStaticType(),
                             CoTriggerVolume::GetStaticType(), CoLight::GetStaticType()};
  String text;
  for (const RTTIPrototype* at = prototype; at != nullptr; at = at->ParentPrototype) {
    GetText(at, text);
    const char* body = text.CStr();
    for (const char* add = std::strstr(body, "Add "); add != nullptr; add = std::strstr(add + 4, "Add ")) {
      const char* name = add + 4;
      size_t length = 0;
      while (name[length] == '_' || (name[length] >= '0' && name[length] <= '9') ||
             ((name[length] | 0x20) >= 'a' && (name[length] | 0x20) <= 'z'))
        ++length;
      const RTTIType* type = RTTIType::FindByName(Name::Intern(name, u32(length), kNAME_Find));
      for (const RTTIType* kind : kinds)
        if (type != nullptr && IsA(type, kind)) return true;
    }
  }
  return false;
}

}  // namespace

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
    if (SampleTakesPart(prototype)) continue;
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
