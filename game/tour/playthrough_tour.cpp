// The play-through: when the settings name a driver script
// ("playthroughDriver", a script path such as "Data/Config/Drive.lua"),
// the script's chunk is run once the worlds exist and the function it
// returns becomes the game world's input (a LuaInputStream for the local
// player), so that a run plays itself: the function answers each step's
// pad and may send console commands through the match's input, which a
// recording keeps like any other input. Without the setting nothing
// changes.
//
// The driver is installed after the game started, so the match that a
// recording read root records holds its rows from the first step the
// driver answers.
#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "app/script/app_config.h"
#include "app/script/script_host.h"
#include "game/session/sim_gamepad_table.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "net/lockstep/input_stream.h"
#include "object/simulation/simulation_world.h"

namespace {

constexpr const char* kDriverKey = "playthroughDriver";

class PlaythroughTourStep : public TourStep {
public:
  const char* GetName() const override { return "playthrough"; }

  void OnStarted(TourContext& context) override {
    AppConfig* config = context.app.GetConfig();
    lua_State* state = GetCurrentScriptState();
    if (config == nullptr || state == nullptr || config->GetConfigTable().state != state) return;
    const int top = lua_gettop(state);
    lua_rawgeti(state, LUA_REGISTRYINDEX, config->GetConfigTable().reference);
    if (lua_istable(state, -1)) lua_getfield(state, -1, kDriverKey);
    const char* path = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
    if (path != nullptr) Install(context, state, path);
    lua_settop(state, top);
  }

private:
  static void Install(TourContext& context, lua_State* state, const char* path) {
    const int top = lua_gettop(state);
    if (LoadScriptResource(state, path) != 0 || lua_pcall(state, 0, 1, 0) != 0 || !lua_isfunction(state, -1)) {
      std::fprintf(context.out, "playthrough: the driver %s gave no function\n", path);
      lua_settop(state, top);
      return;
    }
    SimGamepadTable::Get().SetInputStream(WORLD_Game, new LuaInputStream(state, -1, false));
    std::fprintf(context.out, "playthrough: driven by %s\n", path);
    lua_settop(state, top);
  }
};

}  // namespace

TourStep* MakePlaythroughTourStep() { return new PlaythroughTourStep; }
