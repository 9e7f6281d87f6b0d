// Physics: the steps the game world's physics world took and the bodies it
// found leaving its box; the teams' member counts, how the player and the
// level's creature stand to each other, and the entity partition's entries,
// printed before the worlds go.
#include <cstdio>

#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "game/session/team.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "core/math/bounds.h"
#include "object/entity/co_transform.h"
#include "physics/collision_filter.h"
#include "physics/entity_partition.h"
#include "physics/physics_world.h"

namespace {

class PhysicsTourStep : public TourStep {
public:
  const char* GetName() const override { return "physics"; }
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
