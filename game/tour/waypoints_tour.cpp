// Waypoints: once the level has loaded, the boot script's
// SetSampleNavigationGoal sets a navigation goal at the far end of the
// level's waypoint graph and answers "IsOnPath" and "GetPathHeightAt" at
// the player's start; at the end the round prints them with the path
// tracker's current segment, the route it keeps toward the goal and the
// route index.
#include <cstdio>
#include <string>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/text/name.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "nav/navigation_system_graph.h"
#include "nav/path_tracker.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"

namespace {

// Prints an id as its upper and lower 16 bits and the point's name: 0x00030005 gives "3.5 " and
// the name, or "3.5 -" without one. A missing graph and an id the graph doesn't hold both give
// "none". A long name is cut to fit the buffer.
std::string WaypointText(const NavigationSystemGraph* graph, u32 id) {
  const NavWaypoint* point = graph != nullptr ? graph->Find(id) : nullptr;
  if (point == nullptr) return "none";
  char text[96];
  std::snprintf(text, sizeof text, "%u.%u %s", id >> 16, id & 0xFFFFu,
                point->name.IsEmpty() ? "-" : point->name.Text());
  return text;
}

class WaypointsTourStep : public TourStep {
public:
  const char* GetName() const override { return "waypoints"; }

  // Asks the script once and keeps its answers as text, since they are printed only in
  // OnFinishing. Any early return leaves m_called false, which the closing line reports as no goal
  // set.
  void OnStarted(TourContext&) override {
    SimulationManager* simulation = SimulationManager::Get();
    Entity* start = simulation != nullptr ? simulation->FindEntityByName(Name::Intern("PlayerStart")) : nullptr;
    CoTransform* transform = start != nullptr ? start->GetComponent<CoTransform>() : nullptr;
    lua_State* state = GetCurrentScriptState();
    if (transform == nullptr || state == nullptr) return;
    const vec3 at = transform->GetWorldPosition();
    // The script state is shared with the rest of the program, so each path from here on puts the
    // stack back to this height.
    const int top = lua_gettop(state);
    lua_getglobal(state, "SetSampleNavigationGoal");
    if (lua_type(state, -1) != LUA_TFUNCTION) {
      lua_settop(state, top);
      return;
    }
    lua_pushnumber(state, at.x);
    lua_pushnumber(state, at.y);
    lua_pushnumber(state, at.z);
    // Asking for two results makes Lua pad missing ones with nil, so -2 and -1 are valid after a
    // success: the first result is at -2, the second at -1. A failure leaves one error value
    // instead, which is dropped unread by the lua_settop below.
    if (lua_pcall(state, 3, 2, 0) == 0) {
      m_called = true;
      m_onPath = ScriptValueText(state, -2);
      m_height = ScriptValueText(state, -1);
    }
    lua_settop(state, top);
  }

  void OnFinishing(TourContext& context) override {
    SessionManager* sessions = SessionManager::Get();
    GameSession* session = sessions != nullptr ? sessions->GetCurrentSession() : nullptr;
    GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
    const PathTracker* tracker = rules != nullptr ? rules->GetPathTracker() : nullptr;
    // m_called picks the reason: a call that went through but found no tracker or loaded graph is
    // told apart from a goal that was never set.
    if (!m_called || tracker == nullptr || tracker->GetLoadedGraph() == nullptr) {
      std::fprintf(context.out, "Waypoints: %s\n", m_called ? "the level has no waypoint graph" : "no goal was set");
      return;
    }
    const NavigationSystemGraph* graph = tracker->GetLoadedGraph();
    std::string route;
    // The separator goes in front of every point but the first, so two points read "1.2 - > 1.3
    // -". An empty route leaves the string empty and is printed as "none".
    for (const NavWaypoint* point : tracker->GetRoute()) route += (route.empty() ? "" : " > ") + WaypointText(graph, point->id);
    std::fprintf(context.out,
                 "Waypoints: at the start IsOnPath %s, GetPathHeightAt %s; nearest segment %s; route of %u to %s: "
                 "%s; index %d\n",
                 m_onPath.c_str(), m_height.c_str(), WaypointText(graph, tracker->GetCurrentSegment()).c_str(),
                 tracker->GetRoute().Count(), WaypointText(graph, tracker->GetGoalSegment()).c_str(),
                 route.empty() ? "none" : route.c_str(), tracker->GetRouteIndex());
  }

private:
  // Turns one stack slot into text without popping it: true or false for a boolean, two decimals
  // for a number (3.14159 gives "3.14"), "nothing" for nil or another type. Lua also counts a
  // string that reads as a number as one.
  static std::string ScriptValueText(lua_State* state, int index) {
    if (lua_isboolean(state, index)) return lua_toboolean(state, index) ? "true" : "false";
    if (lua_isnumber(state, index)) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", lua_tonumber(state, index));
      return text;
    }
    return "nothing";
  }

  // Set only after the script function returned without an error, together with both texts below.
  bool m_called = false;
  std::string m_onPath = "nothing";
  std::string m_height = "nothing";
};

}  // namespace

TourStep* MakeWaypointsTourStep() { return new WaypointsTourStep; }
