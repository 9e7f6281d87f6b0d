// Character bodies: the player and her brother walk as physics characters.
// The companion starts a unit above the ground near the player start (when
// the level placed none, one is made there), falls and lands; every
// PhysicsStateChanged is logged with the game world's tick; at exit the
// player's and the companion's positions and physics states are printed,
// then the player's locomotion: her stance, the idles she played and how
// far she walked (teleports aside), and the physics state of the villager,
// who stands by the fountain with nothing to drive him and so is parked.
#include <cmath>
#include <cstdio>

#include "core/log/log.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "game/tour/skeleton_sample.h"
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
#include "resource/instances/rs_instance_mgr.h"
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

// The first character body of the world whose entity is of the prototype.
Entity* FindCharacter(SimWorld* world, const char* prototype) {
  return tour::FindByPrototype(world, CoPhysicsCharacter::GetStaticType(), prototype);
}

// The resource name of the core stance the locomotion plays ("override"
// for another stance, "none" without one).
const char* CoreStanceName(const CoLocomotionCharacter& locomotion) {
  const Stance* current = locomotion.GetCurrentStance();
  if (current == nullptr) return "none";
  const CoreStanceSet& core = locomotion.CoreStances;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (const RsRef<Stance>* stance : {&core.GroundStance, &core.SlidingStance, &core.FallingStance})
    if (stance->IsValid() && GetStance(*stance) == current && table != nullptr)
      if (const char* name = table->GetResourceName(stance->Row())) return name;
  return "override";
}

// A step longer than this in one frame is a teleport, not a walk.
constexpr f32 kLongestStride = 1.0f;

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
    if (Entity* placed = FindCharacter(world, kCompanion)) {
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
    PrintLocomotion(context.out, context.app.GetLocalPlayerEntity(), FindCharacter(world, "Villager"));
  }
  void OnFrame(TourContext& context) override {
    Entity* player = context.app.GetLocalPlayerEntity();
    CoPhysicsCharacter* body = player != nullptr ? player->GetComponent<CoPhysicsCharacter>() : nullptr;
    if (body == nullptr) return;
    const vec3 at = body->GetWorldPosition();
    if (m_hasLast) {
      const f32 dx = at.x - m_last.x;
      const f32 dz = at.z - m_last.z;
      const f32 stride = std::sqrt(dx * dx + dz * dz);
      if (stride <= kLongestStride) m_walked += stride;
    }
    m_last = at;
    m_hasLast = true;
  }
  void OnEnded(TourContext&) override {
    if (GetMessageHook() == &LogStateChange) SetMessageHook(g_previousHook);
    g_previousHook = nullptr;
    m_companion.Release();
    m_walked = 0;
    m_hasLast = false;
  }

private:
  void PrintLocomotion(std::FILE* out, Entity* player, Entity* villager) const {
    auto* locomotion = player != nullptr ? player->GetComponent<CoLocomotionCharacter>() : nullptr;
    if (locomotion == nullptr) {
      std::fprintf(out, "Locomotion: the player has none\n");
      return;
    }
    CoPhysicsCharacter* body = villager != nullptr ? villager->GetComponent<CoPhysicsCharacter>() : nullptr;
    std::fprintf(out, "Locomotion: player stance %s, %u idles played, walked %.3f; villager %s\n",
                 CoreStanceName(*locomotion), locomotion->GetIdlesPlayed(), double(m_walked),
                 body == nullptr ? "absent" : (body->GetStateName().IsEmpty() ? "no state" : body->GetStateName().Text()));
  }

  EntityRef m_companion;
  vec3 m_last;
  bool m_hasLast = false;
  f32 m_walked = 0;
};

}  // namespace

TourStep* MakeCharacterTourStep() { return new CharacterTourStep; }
