// The mission round: the campaign's game mission ("LVGameMission") and the
// sample quest, which starts when the player talks to Penhallow, say what
// happens to them through the script host's "print"; the campaign round's
// autosave carries the mission tree, and
// once the campaign round has continued the game (its step runs before
// this one at shutdown) the tree is printed as it was before the continue
// and as the continued game has it, one mission a line (tabs by depth,
// name, status, objective aliases), then whether they match.
//
// What the scripts print goes nowhere in the game; for the round a wrapper
// around the host's "print" (which it still calls) keeps the lines and
// writes them out at the next frame, or after the trees at shutdown, so
// the continued quest's line follows the trees. The lines of a battle's own
// script state ("battle: ...") are kept the same way.
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/containers/hash_table.h"
#include "game/battle/battle_script.h"
#include "game/mission/mission.h"
#include "game/session/wisp_rules.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"

namespace {

const char* StatusName(MissionStatus status) {
  switch (status) {
    case kMS_Unstarted:
      return "kMS_Unstarted";
    case kMS_New:
      return "kMS_New";
    case kMS_Active:
      return "kMS_Active";
    case kMS_Ended:
      return "kMS_Ended";
  }
  return "?";
}

const char* TextOf(const Name& name) { return name.Text() != nullptr ? name.Text() : ""; }

// One line per mission, depth first in table order.
void AppendMissionTree(std::string& out, const Mission& mission, u32 depth) {
  out.append(depth, '\t');
  out += TextOf(mission.GetName());
  out += ' ';
  out += StatusName(mission.GetStatus());
  const HashTable<Name, RsRef<VividObjective>>& objectives = mission.GetObjectives();
  if (objectives.Count() > 0) {
    out += " objectives [";
    bool first = true;
    for (u32 i = 0; i < objectives.Capacity(); ++i) {
      if (!objectives.IsUsed(i)) continue;
      if (!first) out += ", ";
      out += TextOf(objectives.KeyAt(i));
      first = false;
    }
    out += ']';
  }
  out += '\n';
  const HashTable<Name, Mission*>& children = mission.GetActiveChildren();
  for (u32 i = 0; i < children.Capacity(); ++i)
    if (children.IsUsed(i)) AppendMissionTree(out, *children.ValueAt(i), depth + 1);
}

std::string CurrentMissionTree() {
  std::string out;
  WispRules* rules = GetCurrentWispRules();
  if (Mission* root = rules != nullptr ? rules->GetRootMission() : nullptr) AppendMissionTree(out, *root, 0);
  return out;
}

class MissionTourStep;
MissionTourStep* g_printTarget = nullptr;

class MissionTourStep : public TourStep {
public:
  ~MissionTourStep() override {
    if (g_printTarget == this) g_printTarget = nullptr;
  }
  const char* GetName() const override { return "mission"; }

  void OnBeforeGame(TourContext&) override {
    WrapPrint(GetCurrentScriptState());
    // Each battle's own script state says what it heard the same way.
    SetBattleScriptOpenedHook(&WrapBattlePrint);
  }

  void OnFrame(TourContext& context) override {
    // The tree the campaign round's autosave will carry.
    m_treeBefore = CurrentMissionTree();
    FlushPrinted(context.out);
  }

  void OnFinishing(TourContext& context) override {
    // The campaign round continues the game only outside recording and
    // playback (see campaign_tour.cpp).
    if (context.app.GetSettings().record.mode == 0 && GetCurrentWispRules() != nullptr && !m_treeBefore.empty()) {
      const std::string after = CurrentMissionTree();
      std::fprintf(context.out, "Mission tree before the continue:\n%s", m_treeBefore.c_str());
      std::fprintf(context.out, "Mission tree after the continue:\n%s", after.c_str());
      std::fprintf(context.out, "Mission tree: the continued game's tree %s\n",
                   after == m_treeBefore ? "matches" : "differs");
    }
    FlushPrinted(context.out);
    UnwrapPrint();
  }

  void Keep(std::string line) { m_printed.push_back(std::move(line)); }

private:
  void WrapPrint(lua_State* state) {
    if (state == nullptr || m_state != nullptr) return;
    lua_getglobal(state, "print");
    lua_pushvalue(state, -1);
    m_hostPrint = luaL_ref(state, LUA_REGISTRYINDEX);
    lua_pushcclosure(state, &KeepingPrint, 1);
    lua_setglobal(state, "print");
    m_state = state;
    g_printTarget = this;
  }

  static void WrapBattlePrint(lua_State* battle) {
    lua_getglobal(battle, "print");
    lua_pushcclosure(battle, &KeepingPrint, 1);
    lua_setglobal(battle, "print");
  }

  void UnwrapPrint() {
    SetBattleScriptOpenedHook(nullptr);
    if (m_state == nullptr) return;
    // The host's own print goes back, unless the state was replaced.
    if (GetCurrentScriptState() == m_state) {
      lua_rawgeti(m_state, LUA_REGISTRYINDEX, m_hostPrint);
      lua_setglobal(m_state, "print");
      luaL_unref(m_state, LUA_REGISTRYINDEX, m_hostPrint);
    }
    m_state = nullptr;
    g_printTarget = nullptr;
  }

  void FlushPrinted(std::FILE* out) {
    for (const std::string& line : m_printed) std::fprintf(out, "%s\n", line.c_str());
    m_printed.clear();
  }

  // Keeps the line Lua's own print would write (arguments separated by
  // tabs), then calls the host's print with the same arguments.
  static int KeepingPrint(lua_State* state) {
    const int count = lua_gettop(state);
    std::string line;
    for (int i = 1; i <= count; ++i) {
      if (i > 1) line += '\t';
      if (lua_type(state, i) == LUA_TSTRING || lua_type(state, i) == LUA_TNUMBER) {
        size_t length = 0;
        const char* text = lua_tolstring(state, i, &length);
        line.append(text, length);
      } else {
        line += lua_typename(state, lua_type(state, i));
      }
    }
    if (g_printTarget != nullptr) g_printTarget->Keep(std::move(line));
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    if (lua_pcall(state, count, 0, 0) != 0) lua_pop(state, 1);
    return 0;
  }

  lua_State* m_state = nullptr;
  int m_hostPrint = LUA_NOREF;
  std::string m_treeBefore;
  std::vector<std::string> m_printed;
};

}  // namespace

TourStep* MakeMissionTourStep() { return new MissionTourStep; }
