// Character bodies: the player and her brother walk as physics characters.
// The companion starts a unit above the ground near the player start (when
// the level placed none, one is made there), falls and lands; every
// PhysicsStateChanged is logged with the game world's tick; at exit the
// player's and the companion's positions and physics states are printed.
#include <cstdio>

#include "core/log/log.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/physics_world.h"
#include "world/level/level.h"

namespace {

constexpr const char* kCompanion = "CorrumCompanion";

SimWorld* CharacterTourWorld() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
}

// The hook in place before the step's own, called after it.
MessageHook g_previousHook = nullptr;

void LogStateChange(Message* message, RTTIObject* target) {
  if (g_previousHook != nullptr) g_previousHook(message, target);
  if (!IsA(message->GetType(), PhysicsStateChanged::GetStaticType())) return;
  auto* entity = static_cast<Entity*>(target);
  CoPhysicsCharacter* character = entity->GetComponent<CoPhysicsCharacter>();
  SimWorld* world = entity->GetWorld();
  Log::Print(kLOGCHAN_2, kLOG_Info, "character: tick %u, %s enters %s", world != nullptr ? world->GetStepCount() : 0u,
             entity->GetPrototypeName().Text(), character != nullptr ? character->GetStateName().Text() : "?");
}

Entity* FindCompanion(SimWorld* world) {
  Array<Component*> characters(kMEMTAG_Container);
  world->GetComponentsOfType(CoPhysicsCharacter::GetStaticType(), characters);
  const Name companion = Name::Intern(kCompanion);
  for (Component* component : characters)
    if (Entity* owner = component->GetOwner())
      if (owner->IsOfPrototype(companion)) return owner;
  return nullptr;
}

void PrintCharacter(std::FILE* out, const char* who, Entity* entity) {
  CoPhysicsCharacter* character = entity != nullptr ? entity->GetComponent<CoPhysicsCharacter>() : nullptr;
  if (character == nullptr) {
    std::fprintf(out, "Character: no %s\n", who);
    return;
  }
  const vec3 at = character->GetWorldPosition();
  std::fprintf(out, "Character: %s at (%.3f, %.3f, %.3f), %s\n", who, double(at.x) + 0.0, double(at.y) + 0.0,
               double(at.z) + 0.0, character->GetStateName().IsEmpty() ? "no state" : character->GetStateName().Text());
}

class CharacterTourStep : public TourStep {
public:
  const char* GetName() const override { return "character"; }
  void OnBeforeGame(TourContext&) override {
    g_previousHook = GetMessageHook();
    SetMessageHook(&LogStateChange);
  }
  // Runs after the level step, which has the level loaded by now.
  void OnGameStarted(TourContext&) override {
    SimWorld* world = CharacterTourWorld();
    SimulationManager* simulation = SimulationManager::Get();
    const Level* level = simulation != nullptr ? static_cast<const Level*>(simulation->GetLevel()) : nullptr;
    if (world == nullptr || level == nullptr) return;
    if (Entity* placed = FindCompanion(world)) {
      m_companion.Assign(placed);
      return;
    }
    RTTIPrototype* prototype = FindPrototypeByName(kCompanion);
    if (prototype == nullptr) return;
    vec3 at = level->GetStart() + vec3(2, 0, 0);
    f32 ground = at.y;
    if (PhysicsWorld* physics = world->GetPhysicsWorld()) physics->GetGroundHeight(at, &ground, false, u32(kQUERY_Static));
    at.y = ground + 1.0f;
    Entity* companion =
        CreateEntityFromPrototype(world, prototype, GetKnownDomain(kKD_Player), true, at, quat::Identity());
    // He waits where he landed while the player walks the level: the tile
    // manager keeps him when his tile goes.
    if (companion != nullptr) companion->SetPersistent(true);
    m_companion.Assign(companion);
  }
  void OnFinishing(TourContext& context) override {
    SimWorld* world = CharacterTourWorld();
    if (world == nullptr) return;
    PrintCharacter(context.out, "player", context.app.GetLocalPlayerEntity());
    PrintCharacter(context.out, "companion", m_companion.Get());
  }
  void OnEnded(TourContext&) override {
    if (GetMessageHook() == &LogStateChange) SetMessageHook(g_previousHook);
    g_previousHook = nullptr;
    m_companion.Release();
  }

private:
  EntityRef m_companion;
};

}  // namespace

TourStep* MakeCharacterTourStep() { return new CharacterTourStep; }
