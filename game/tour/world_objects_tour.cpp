// The sample level's world objects that follow progress and powers: a
// garden gate with the box that opens it, a house whose roof fades out
// while a player stands under it, and a lantern post that stands only once
// the sample quest is done. They are placed once the worlds exist, south
// of Penhallow's walk, where the play-through's driver walks through them;
// at exit the round prints the roof's opacity, the gate's state and
// whether the lantern post stands. The hum of the lamp over the square is
// placed with them, under the lamp, which the recorded walk passes.
#include <cstdio>

#include "game/interaction/co_cutaway.h"
#include "game/interaction/co_door.h"
#include "game/interaction/co_requirements.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

struct WorldObjectPlacement {
  const char* name;
  const char* prototype;
  vec3 at;
};

constexpr WorldObjectPlacement kWorldObjectPlacements[] = {
    {"GardenGate_Volume", "GardenGateVolume", vec3(-4, 0, -13)},
    {"GardenGate_01", "GardenGate", vec3(-4, 0, -12)},
    {"CutawayHouse_Volume", "CutawayHouseVolume", vec3(-4, 0, -20)},
    {"CutawayHouse_Roof", "CutawayHouseRoof", vec3(-4, 3, -20)},
    {"LanternPost_01", "LanternPost", vec3(0, 0, -20)},
    // The hum of the lamp over the square (the level's projected light at
    // x 16, z -7), which the recorded walk passes on her way up the hill.
    {"SquareLamp_Hum", "SquareLampHum", vec3(16, 0, -7)},
};

class WorldObjectsTourStep : public TourStep {
public:
  const char* GetName() const override { return "world objects"; }

  void OnStarted(TourContext&) override {
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    if (world == nullptr) return;
    for (const WorldObjectPlacement& placement : kWorldObjectPlacements) {
      RTTIPrototype* prototype = FindPrototypeByName(placement.prototype);
      if (prototype == nullptr) return;  // not this data folder's level
      Entity* entity = CreateEntityFromPrototype(world, prototype, GetKnownDomain(kKD_WorldState), true,
                                                 placement.at, quat::Identity());
      if (entity == nullptr) return;
      entity->SetName(Name::Intern(placement.name));
    }
    // Prototypes are compiled before any level entity exists, so the gate
    // learns its volume here.
    Entity* gate = simulation->FindEntityByName(Name::Intern("GardenGate_01"));
    if (CoDoor* door = gate != nullptr ? gate->GetComponent<CoDoor>() : nullptr)
      door->SetTriggerVolume(simulation->FindEntityByName(Name::Intern("GardenGate_Volume")));
    m_placed = true;
  }

  void OnFinishing(TourContext& context) override {
    if (!m_placed) return;
    SimulationManager* simulation = SimulationManager::Get();
    if (simulation == nullptr) return;
    Entity* roof = simulation->FindEntityByName(Name::Intern("CutawayHouse_Roof"));
    Entity* gate = simulation->FindEntityByName(Name::Intern("GardenGate_01"));
    Entity* post = simulation->FindEntityByName(Name::Intern("LanternPost_01"));
    CoCutaway* cutaway = roof != nullptr ? roof->GetComponent<CoCutaway>() : nullptr;
    CoDoor* door = gate != nullptr ? gate->GetComponent<CoDoor>() : nullptr;
    CoRequirements* requirements = post != nullptr ? post->GetComponent<CoRequirements>() : nullptr;
    std::fprintf(context.out, "World objects: the roof's opacity %g, the gate %s, the lantern post %s\n",
                 cutaway != nullptr ? cutaway->GetOpacity() : -1.0f,
                 door != nullptr ? door->GetStateName().Text() : "missing",
                 requirements == nullptr ? "missing" : requirements->IsPresent() ? "stands" : "does not stand");
  }

private:
  bool m_placed = false;
};

}  // namespace

TourStep* MakeWorldObjectsTourStep() { return new WorldObjectsTourStep; }
