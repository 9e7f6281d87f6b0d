// Routes: once the worlds exist a route is planned from the player's start
// to the far side of the level over the loaded path tiles; after 60 game
// ticks the sample round closes the gate across the street in front of the
// houses ("Gate_01", whose corners are two posts the round sets up) through
// the script function "SetDynamicPathObstructionActive", and plans the same
// route again. At the end both routes are printed, leg by leg, with their
// cost and whether the second went around the closed gate (legs name only
// where a route enters and leaves each patch, so a detour inside one shows
// in the cost).
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/text/name.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "nav/path_requests.h"
#include "nav/route_legs.h"
#include "nav/route_planning.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

constexpr u32 kGateCloseTick = 60;
// The posts stand this far up and down the street's width from the gate.
constexpr f32 kGateHalfWidth = 8.0f;
// The far side of the tiles streamed in around the start, along the street.
constexpr f32 kRouteLength = 88.0f;

struct PlannedRoute {
  bool filed = false;
  bool heard = false;
  bool found = false;
  s32 cost = -1;
  u32 tick = 0;
  std::vector<PathLeg> legs;
};

class RoutesTourStep : public TourStep, public PathResultListener {
public:
  ~RoutesTourStep() override { CancelPathRequests(this); }
  const char* GetName() const override { return "routes"; }

  void OnStarted(TourContext&) override {
    SimulationManager* simulation = SimulationManager::Get();
    m_world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    if (m_world == nullptr) return;
    Entity* start = simulation->FindEntityByName(Name::Intern("PlayerStart"));
    if (!PositionOf(start, m_start)) return;
    m_goal = m_start + vec3(kRouteLength, 0, 0);
    if (Entity* gate = simulation->FindEntityByName(Name::Intern("Gate_01"))) {
      vec3 at;
      if (PositionOf(gate, at)) {
        MakePost(gate, "Gate_01_PostA", at + vec3(0, 0, -kGateHalfWidth));
        MakePost(gate, "Gate_01_PostB", at + vec3(0, 0, kGateHalfWidth));
        m_hasGate = true;
      }
    }
    File(m_open);
  }

  void OnFrame(TourContext&) override {
    if (m_world == nullptr || !m_open.filed) return;
    const u32 tick = m_world->GetStepCount();
    if (!m_closed && tick >= kGateCloseTick) {
      m_closed = CloseGate();
      m_closeTick = tick;
    }
    // The set applies the change in the tick after the call.
    if (m_closed && !m_shut.filed && tick > m_closeTick) File(m_shut);
  }

  void OnFinishing(TourContext& context) override {
    CancelPathRequests(this);
    if (!m_open.filed) return;
    Print(context.out, "with the gate open", m_open);
    if (m_shut.filed) {
      Print(context.out, "with the gate closed", m_shut);
      if (m_open.found && m_shut.heard) {
        if (!m_shut.found)
          std::fprintf(context.out, "Routes: with the gate closed no way is left\n");
        else if (m_shut.cost > m_open.cost)
          std::fprintf(context.out, "Routes: the second route goes around the closed gate, %.3f longer\n",
                       f64(m_shut.cost - m_open.cost) / 16384.0);
        else
          std::fprintf(context.out, "Routes: the second route costs what the first did: the gate is not in its way\n");
      }
    } else {
      std::fprintf(context.out, "Routes: the gate %s\n", m_hasGate ? "did not close" : "is not in the level");
    }
    std::fflush(context.out);
  }

  void OnHighLevelPathResult(const HighLevelPathResult& result) override {
    PlannedRoute& route = result.requestId == m_shutId ? m_shut : m_open;
    route.heard = true;
    route.found = result.found;
    route.cost = result.cost;
    route.tick = m_world != nullptr ? m_world->GetStepCount() : 0;
    if (result.legs != nullptr)
      for (const PathLeg* leg : *result.legs) route.legs.push_back(*leg);
    FreePathLegs(result.legs);
  }

private:
  static bool PositionOf(Entity* entity, vec3& out) {
    CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
    if (transform == nullptr) return false;
    out = transform->GetWorldPosition();
    return true;
  }

  void MakePost(Entity* gate, const char* name, const vec3& at) {
    Entity* post = Entity::Create(Name(), m_world, gate->GetDomain());
    if (post == nullptr) return;
    auto* transform = new CoTransform();
    post->AddComponent(transform);
    transform->SetWorldPosition(at);
    post->SetName(Name::Intern(name));
  }

  bool CloseGate() {
    lua_State* state = GetCurrentScriptState();
    if (state == nullptr || !m_hasGate) return false;
    if (luaL_loadstring(state, "game.SetDynamicPathObstructionActive('Gate_01', true)") != 0 ||
        lua_pcall(state, 0, 0, 0) != 0) {
      lua_pop(state, 1);
      return false;
    }
    return true;
  }

  void File(PlannedRoute& route) {
    route.filed = true;
    const s32 id = RequestHighLevelPath(this, m_start, m_goal, new HLGCostModifier(false, 0.5f, 8.0f));
    if (&route == &m_shut) m_shutId = id;
  }

  void Print(std::FILE* out, const char* when, const PlannedRoute& route) const {
    if (!route.heard) {
      std::fprintf(out, "Routes: %s: no answer yet\n", when);
      return;
    }
    if (!route.found) {
      std::fprintf(out, "Routes: %s: no route from (%.1f, %.1f) to (%.1f, %.1f)\n", when, f64(m_start.x),
                   f64(m_start.z), f64(m_goal.x), f64(m_goal.z));
      return;
    }
    std::fprintf(out, "Routes: %s (answered at tick %u): %zu legs, cost %.3f\n", when, route.tick, route.legs.size(),
                 f64(route.cost) / 16384.0);
    for (const PathLeg& leg : route.legs)
      std::fprintf(out, "Routes:   patch 0x%08x (%.1f, %.1f) -> (%.1f, %.1f), cost %.3f\n", leg.patch,
                   f64(leg.fromPosition.x), f64(leg.fromPosition.z), f64(leg.toPosition.x), f64(leg.toPosition.z),
                   f64(leg.cost) / 16384.0);
  }

  SimWorld* m_world = nullptr;
  vec3 m_start;
  vec3 m_goal;
  bool m_hasGate = false;
  bool m_closed = false;
  u32 m_closeTick = 0;
  s32 m_shutId = -1;
  PlannedRoute m_open;
  PlannedRoute m_shut;
};

}  // namespace

TourStep* MakeRoutesTourStep() { return new RoutesTourStep; }
