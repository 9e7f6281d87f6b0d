// Physics: the ground under the player's start once the level is in (its
// height, normal and surface material); the steps the game world's physics
// world took and the bodies it found leaving its box; the teams' member
// counts, how the player and the level's creature stand to each other, and
// the entity partition's entries, printed before the worlds go.
#include <cstdio>

#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "game/session/team.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "core/math/bounds.h"
#include "object/entity/co_transform.h"
#include "physics/collision_filter.h"
#include "physics/entity_partition.h"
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
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* game = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    const PhysicsWorld* physics = game != nullptr ? game->GetPhysicsWorld() : nullptr;
    if (physics == nullptr) return;
    std::fprintf(context.out, "Physics: the game world stepped %u times, %u bodies left its box\n",
                 physics->GetStepCount(), physics->GetOutOfBoundsCount());
    PrintTeams(context.out, simulation);
    if (EntityPartition* partition = game->GetEntityPartition()) PrintPartition(context.out, partition);
  }

private:
  // The entries and what a radius-10 query at the local player finds.
  static void PrintPartition(std::FILE* out, EntityPartition* partition) {
    GameRules* rules = GetCurrentRules();
    Entity* player = rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
    CoTransform* at = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    if (at == nullptr) {
      std::fprintf(out, "Partition: %u entries\n", partition->GetEntryCount());
      return;
    }
    Array<Entity*> found(kMEMTAG_Container);
    const u32 near = partition->Query(Sphere{at->GetWorldPosition(), 10}, found, u32(kQUERY_All));
    std::fprintf(out, "Partition: %u entries, %u within 10 of the player\n", partition->GetEntryCount(), near);
  }
  static void PrintTeams(std::FILE* out, SimulationManager* simulation) {
    GameRules* rules = GetCurrentRules();
    if (rules == nullptr) return;
    std::fprintf(out, "Teams:");
    for (s32 team = 0; team < GameRules::kTeamCount; ++team) {
      const Team* record = rules->GetTeam(team);
      if (record != nullptr && !record->GetMembers().IsEmpty())
        std::fprintf(out, " %d=%u", team, record->GetMembers().Count());
    }
    std::fprintf(out, "\n");
    Entity* player = rules->GetLocalPlayerEntity();
    Entity* creature = simulation->FindEntityByName(Name::Intern("Thornback_01"));
    if (player != nullptr && creature != nullptr)
      std::fprintf(out, "Teams: player to creature %d, creature to player %d\n", GetTeamRelation(player, creature),
                   GetTeamRelation(creature, player));
  }
};

}  // namespace

TourStep* MakePhysicsTourStep() { return new PhysicsTourStep; }
