// Physics: the ground under the player's start once the level is in (its
// height, normal and surface material) and the roof of the street's first
// house; the steps the game world's physics
// world took and the bodies it found leaving its box; the teams' member
// counts, how the player and the level's creature stand to each other, the
// entity partition's entries, and where the sample crates came to rest,
// printed before the worlds go.
#include <cstdio>
#include <string>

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
    // The first house of the street stands on the origin tile's static
    // shape: what is under a point above it is its roof.
    f32 roof = 0;
    if (physics->GetGroundHeightAndNormal(vec3(0, 100, 10), &normal, &roof, false))
      std::fprintf(context.out, "Physics: the first house's roof at height %g\n", double(roof));
    else
      std::fprintf(context.out, "Physics: nothing stands over the first house's ground\n");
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
    PrintCrates(context.out, simulation, game->GetPhysicsWorld());
  }

private:
  // Where the sample crates came to rest, with the ground under each, and
  // the ground on both sides of the border between the corner tile they
  // lie on and its neighbour.
  static void PrintCrates(std::FILE* out, SimulationManager* simulation, PhysicsWorld* physics) {
    static const char* const kCrates[] = {"Crate_01", "Crate_02", "Crate_03"};
    std::fprintf(out, "Crates:");
    const char* separator = " ";
    for (const char* name : kCrates) {
      Entity* crate = simulation->FindEntityByName(Name::Intern(name));
      CoTransform* at = crate != nullptr ? crate->GetComponent<CoTransform>() : nullptr;
      if (at == nullptr) {
        std::fprintf(out, "%s%s missing", separator, name);
      } else {
        const vec3 position = at->GetWorldPosition();
        std::fprintf(out, "%s%s at (%.2f, %.2f, %.2f), ground %s", separator, name, double(position.x) + 0.0,
                     double(position.y) + 0.0, double(position.z) + 0.0, GroundText(physics, position.x, position.z).c_str());
      }
      separator = "; ";
    }
    std::fprintf(out, "\n");
    static const f32 kBorderProbes[][2] = {{-96, -120}, {-97, -120}};
    std::fprintf(out, "Crates: ground across the border:");
    for (const auto& probe : kBorderProbes)
      std::fprintf(out, " (%g, %g) %s", double(probe[0]), double(probe[1]), GroundText(physics, probe[0], probe[1]).c_str());
    std::fprintf(out, "\n");
  }
  static std::string GroundText(PhysicsWorld* physics, f32 x, f32 z) {
    vec3 normal(0, 1, 0);
    f32 height = 0;
    if (!physics->GetGroundHeightAndNormal(vec3(x, 100, z), &normal, &height, true)) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(height) + 0.0);
    return text;
  }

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
