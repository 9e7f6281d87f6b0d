// Physics: the ground under the player's start once the level is in (its
// height, normal and surface material), and the steps the game world's
// physics world took and the bodies it found leaving its box, printed
// before the worlds go.
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"
#include "world/level/level.h"

namespace {

PhysicsWorld* GamePhysicsWorld() {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* game = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  return game != nullptr ? game->GetPhysicsWorld() : nullptr;
}

const char* MaterialName(PhysicalMaterialType material) {
  EnumRegistry::ValueTable* names = EnumRegistry::FindValueTable(EnumKeyOf<PhysicalMaterialType>());
  const char* const* name = names != nullptr ? names->Find(s32(material)) : nullptr;
  return name != nullptr && *name != nullptr ? *name : "?";
}

class PhysicsTourStep : public TourStep {
public:
  const char* GetName() const override { return "physics"; }
  // Runs after the level step, which has the level loaded by now.
  void OnGameStarted(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    const Level* level = simulation != nullptr ? static_cast<const Level*>(simulation->GetLevel()) : nullptr;
    PhysicsWorld* physics = GamePhysicsWorld();
    if (level == nullptr || physics == nullptr) return;
    const vec3& start = level->GetStart();
    vec3 normal(0, 0, 0);
    f32 height = start.y;
    const bool found = physics->GetGroundHeightAndNormal(start, &normal, &height, false);
    const char* material = MaterialName(physics->GetSurfaceMaterial(start));
    if (found) {
      std::fprintf(context.out, "Physics: ground under the player start at height %g, normal (%g, %g, %g), %s\n",
                   double(height), double(normal.x) + 0.0, double(normal.y) + 0.0, double(normal.z) + 0.0, material);
    } else {
      std::fprintf(context.out, "Physics: no ground under the player start, %s\n", material);
    }
    std::fflush(context.out);
  }
  void OnFinishing(TourContext& context) override {
    const PhysicsWorld* physics = GamePhysicsWorld();
    if (physics == nullptr) return;
    std::fprintf(context.out, "Physics: the game world stepped %u times, %u bodies left its box\n",
                 physics->GetStepCount(), physics->GetOutOfBoundsCount());
  }
};

}  // namespace

TourStep* MakePhysicsTourStep() { return new PhysicsTourStep; }
