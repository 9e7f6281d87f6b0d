// Vessa's ponytail: the player's prototype carries a CoCustomSimulation
// whose data ("Sim/Vessa_Hair") hangs the rig's numbered "Pony" joints from
// the head as hair, with a sphere collider on the head. For a stretch of
// the run the player is given the calm stance ("Characters/Vessa/Calm")
// through the script function "SetOverrideStance", as a script would; the
// stance's SimOverride switches the hair to "Sim/Vessa_HairCalm", and
// clearing the stance switches it back. At exit the ponytail tip's offset
// from the head (model space) is printed with the number of switches.
#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "app/script/script_host.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_custom_simulation.h"
#include "physics/sim/verlet_sim.h"

namespace {

constexpr u32 kCalmFromTick = 10;
constexpr u32 kCalmUntilTick = 55;
constexpr const char* kCalmStance = "Characters/Vessa/Calm";

// game.SetOverrideStance(player, stance) through the script state; false
// when the state or the function is missing or the call fails.
bool CallSetOverrideStance(Entity* player, const char* stance) {
  lua_State* state = GetCurrentScriptState();
  if (state == nullptr) return false;
  lua_getglobal(state, "game");
  if (lua_type(state, -1) != LUA_TTABLE) {
    lua_pop(state, 1);
    return false;
  }
  lua_getfield(state, -1, "SetOverrideStance");
  lua_remove(state, -2);
  if (lua_type(state, -1) != LUA_TFUNCTION) {
    lua_pop(state, 1);
    return false;
  }
  lua_pushlightuserdata(state, player);
  lua_pushstring(state, stance);
  if (lua_pcall(state, 2, 0, 0) != 0) {
    lua_pop(state, 1);
    return false;
  }
  return true;
}

class HairTourStep : public TourStep {
public:
  const char* GetName() const override { return "hair"; }
  void OnFrame(TourContext&) override {
    Entity* player = FindPlayer();
    if (player == nullptr) return;
    const u32 tick = m_world->GetStepCount();
    if (m_phase == 0 && tick >= kCalmFromTick) m_phase = CallSetOverrideStance(player, kCalmStance) ? 1 : 3;
    if (m_phase == 1 && tick >= kCalmUntilTick) m_phase = CallSetOverrideStance(player, "") ? 2 : 3;
    Measure(player);
  }
  // The campaign's continue makes a new player at shutdown: what is printed
  // is what the frames' player had after the last frame.
  void OnFinishing(TourContext& context) override {
    if (!m_measured) {
      std::fprintf(context.out, "Hair: the player has no simulated ponytail\n");
      return;
    }
    std::fprintf(context.out,
                 "Hair: Vessa's ponytail tip at (%.2f, %.2f, %.2f) from her head after the last frame, "
                 "%u simulation data switches\n",
                 double(m_tip.x) + 0.0, double(m_tip.y) + 0.0, double(m_tip.z) + 0.0, m_switches);
  }

private:
  // The local player's entity in the game world, or null.
  Entity* FindPlayer() {
    SimulationManager* manager = SimulationManager::Get();
    m_world = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
    SessionHooks& session = GetSessionHooks();
    const s32 index = session.GetLocalPlayerIndex();
    if (m_world == nullptr || !session.HasLocalPlayer() || index < 0 || u32(index) >= session.GetPlayerCount())
      return nullptr;
    return session.GetPlayerEntity(u32(index));
  }

  // The tip's offset from the head joint in model space, and the switches.
  void Measure(Entity* player) {
    auto* simulation =
        static_cast<CoCustomSimulation*>(player->GetComponentOfType(CoCustomSimulation::GetStaticType()));
    CoSkeleton* skeleton = player->GetComponent<CoSkeleton>();
    Skeleton* top = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
    const Rig* rig = top != nullptr ? top->GetRig() : nullptr;
    const u8 head = rig != nullptr ? rig->FindJoint(Name::Intern("Head"), 0, true) : kRigNoJoint;
    if (simulation == nullptr || simulation->GetChains().IsEmpty() || head == kRigNoJoint) return;
    if (simulation->GetChains()[0].sim == nullptr || simulation->GetChains()[0].sim->particleCount == 0) return;
    const VerletSim& sim = *simulation->GetChains()[0].sim;
    m_tip = sim.positions[sim.particleCount - 1].Xyz() - top->GetJointModelTransform(head).position;
    m_switches = simulation->GetSwitchCount();
    m_measured = true;
  }

  SimWorld* m_world = nullptr;
  vec3 m_tip;
  u32 m_switches = 0;
  bool m_measured = false;
  // 0 before the stance, 1 while it holds, 2 after, 3 when the call failed.
  int m_phase = 0;
};

}  // namespace

TourStep* MakeHairTourStep() { return new HairTourStep; }
