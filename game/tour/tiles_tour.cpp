// Tile streaming: the local player (or, without one, the tile manager's
// viewer) walks a path over every tile of the loaded level and what the
// tile manager did is printed. The player walks it as a person would: each
// frame the first Xbox pad of the headless input is pushed toward the next
// point (relative to her camera), so the walk reaches her controller
// through the input mapping and the gateway's rows; she passes a point
// once within half a unit, and the path's final jump is a "TeleportPlayer".
// Without a player the viewer takes one point a frame. While the match
// plays a recording the recording walks her and the pad stays idle. At
// exit the rest of the path goes straight to the tile manager.
#include <cmath>
#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/locomotion/co_locomotion.h"
#include "game/tour/sample_level.h"
#include "game/tour/sample_viewer_path.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_stream.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "platform/input_devices_headless.h"
#include "render/environment/tile_render_refs.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/tiles/tile_manager.h"

namespace {

// The pad the walk pushes: the headless input's first Xbox pad, connected
// before the input devices are made so that the mapping gives it a player
// record of its own. Null under another input backend.
plat::HeadlessInputSystem* WalkPadInput() {
  return dynamic_cast<plat::HeadlessInputSystem*>(&plat::CurrentInputSystem());
}
constexpr u32 kWalkPadUser = 0;

bool MatchPlaysRecording() {
  const InputGateway* gateway = GetCurrentInputGateway();
  return gateway != nullptr && gateway->IsPlayingBack();
}

class TilesTourStep : public TourStep {
public:
  const char* GetName() const override { return "tiles"; }
  void OnRegisterTypes(TourContext&) override {
    if (plat::HeadlessInputSystem* input = WalkPadInput()) input->ConnectXInputPad(kWalkPadUser, true);
  }
  void OnStarted(TourContext&) override {
    const TileManager* tiles = SampleTileManager();
    if (tiles == nullptr) return;
    const LevelData* data = tiles->GetLevel()->GetLevelData();
    m_path = SampleViewerPath::Over(data->XRange.min, data->XRange.max, data->ZRange.min, data->ZRange.max,
                                    data->TileSize.x, data->TileSize.y, data->OriginOffset.x, data->OriginOffset.y);
  }
  void OnFrame(TourContext& context) override { Step(context.app); }
  void OnFinishing(TourContext& context) override {
    TileManager* tiles = SampleTileManager();
    if (tiles == nullptr) return;
    Push(vec2(0.0f, 0.0f));
    // A played-back walk keeps where the recording left the player.
    const bool placePlayer = !MatchPlaysRecording();
    while (!m_path.Done()) Jump(context.app, false, placePlayer);
    std::fprintf(context.out, "%s\n", DescribeTileWalk(*tiles, m_path.next).c_str());
  }
  void OnEnded(TourContext& context) override {
    PrintTileRenderData(context.out);
    m_path = SampleViewerPath();
    if (plat::HeadlessInputSystem* input = WalkPadInput()) input->ConnectXInputPad(kWalkPadUser, false);
  }

private:
  // The render data the tiles' clumps brought in and took away again (the
  // level is gone by now, so every record loaded should be freed). The
  // first line holds what the walk decides: whether all went and the
  // largest memory estimate a record of each kind had. How often records
  // were loaded again, and so the estimates and buffers summed over the
  // loads, follows the loader threads: that is the second line.
  static void PrintTileRenderData(std::FILE* out) {
    const TileRenderCounts counts = GetTileRenderCounts();
    const u32 ambient = kTileRenderAmbient;
    const u32 terrain = kTileRenderTerrain;
    if (counts.created[ambient] == 0 && counts.created[terrain] == 0) return;
    const u32 ambientLeft = counts.created[ambient] - counts.destroyed[ambient];
    const u32 terrainLeft = counts.created[terrain] - counts.destroyed[terrain];
    char freed[96] = "every ambient and terrain record loaded as its tile streamed in was freed again";
    if (ambientLeft != 0 || terrainLeft != 0)
      std::snprintf(freed, sizeof(freed), "%u ambient and %u terrain records still loaded", ambientLeft, terrainLeft);
    std::fprintf(out, "Tile render data: %s; at most %u and %u bytes estimated a record\n", freed,
                 counts.largestBytes[ambient], counts.largestBytes[terrain]);
    std::fprintf(out,
                 "Tile render loads: %u ambient and %u terrain, freed %u and %u times, %llu and %llu bytes estimated "
                 "as they went; %u buffers returned\n",
                 counts.created[ambient], counts.created[terrain], counts.destroyed[ambient], counts.destroyed[terrain],
                 static_cast<unsigned long long>(counts.destroyedBytes[ambient]),
                 static_cast<unsigned long long>(counts.destroyedBytes[terrain]), counts.buffersReturned);
  }

  // How close the player comes to a point before she makes for the next.
  static constexpr f32 kReached = 0.5f;

  bool LastPoint() const { return m_path.next + 1 == m_path.points.size(); }

  // The left stick of the walk's pad, x right and y forward, each -1 .. 1.
  void Push(const vec2& stick) {
    plat::HeadlessInputSystem* input = WalkPadInput();
    if (input == nullptr) return;
    plat::XInputState state;
    state.thumbLX = s16(std::lround(std::fmax(-1.0f, std::fmin(1.0f, stick.x)) * 32767.0f));
    state.thumbLY = s16(std::lround(std::fmax(-1.0f, std::fmin(1.0f, stick.y)) * 32767.0f));
    if (state.thumbLX == m_pushed.thumbLX && state.thumbLY == m_pushed.thumbLY) return;
    m_pushed = state;
    input->SetXInputState(kWalkPadUser, state);
  }

  // One frame of the walk: the pad pushes the player toward the next point
  // (the final one is a "TeleportPlayer"); without a player the viewer
  // takes the next point.
  void Step(WispApp& app) {
    TileManager* tiles = SampleTileManager();
    if (tiles == nullptr || m_path.Done() || MatchPlaysRecording()) return;
    Entity* player = app.GetLocalPlayerEntity();
    CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    CoLocomotion* locomotion = player != nullptr ? player->GetComponent<CoLocomotion>() : nullptr;
    const bool walks = transform != nullptr && locomotion != nullptr &&
                       player->GetComponent<CoControllerWispPlayer>() != nullptr;
    if (!walks) {
      // A player who cannot walk is placed at each point.
      Jump(app, locomotion == nullptr, true);
      return;
    }
    if (LastPoint()) {
      Push(vec2(0.0f, 0.0f));
      if (TeleportPlayer(player, m_path.points[m_path.next]))
        m_path.Step(*tiles);
      else
        Jump(app, true, true);
      return;
    }
    // The physics world hands her position to the tile manager in every
    // game-world step; the point goes to it as she passes.
    vec3 to = m_path.points[m_path.next] - transform->GetWorldPosition();
    to.y = 0.0f;
    if (to.Length() <= kReached) {
      m_path.Step(*tiles);
      return;
    }
    CoCamera* camera = CameraManager::GetViewerCoCamera(player);
    Push(camera != nullptr ? CoCamera::WorldToStickDirection(camera, to * (1.0f / to.Length())) : vec2(0.0f, 0.0f));
  }

  // The script function a level's script would call: false when it could
  // not be run.
  static bool TeleportPlayer(Entity* player, const vec3& at) {
    lua_State* state = GetCurrentScriptState();
    if (state == nullptr) return false;
    char call[160];
    std::snprintf(call, sizeof call, "game.TeleportPlayer(tourWalker, nil, %.9g, %.9g, %.9g)", double(at.x),
                  double(at.y), double(at.z));
    lua_pushlightuserdata(state, player);
    lua_setglobal(state, "tourWalker");
    const bool ran = luaL_loadstring(state, call) == 0 && lua_pcall(state, 0, 0, 0) == 0;
    if (!ran) lua_pop(state, 1);
    lua_pushnil(state);
    lua_setglobal(state, "tourWalker");
    return ran;
  }

  // Hands the next point to the tile manager; the final one (or every one,
  // when asked) also places the player there when `placePlayer` (the tile
  // manager hears of it at once, also while the game world does not step).
  void Jump(WispApp& app, bool everyPoint, bool placePlayer) {
    TileManager* tiles = SampleTileManager();
    if (tiles == nullptr || m_path.Done()) return;
    if (placePlayer && (everyPoint || LastPoint()))
      if (Entity* player = app.GetLocalPlayerEntity()) {
        if (CoLocomotion* locomotion = player->GetComponent<CoLocomotion>()) locomotion->Halt();
        if (CoTransform* transform = player->GetComponent<CoTransform>())
          transform->SetWorldPosition(m_path.points[m_path.next]);
      }
    m_path.Step(*tiles);
  }

  SampleViewerPath m_path;
  plat::XInputState m_pushed;
};

}  // namespace

TourStep* MakeTilesTourStep() { return new TilesTourStep; }
