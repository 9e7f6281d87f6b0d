// Tile streaming: the local player (or, without one, the tile manager's
// viewer) walks a path over every tile of the loaded level and what the
// tile manager did is printed. The player walks it on her own feet: each
// frame her locomotion gets a move input toward the next point, which she
// passes once within half a unit; the path's final jump stays a teleport.
// Without a player the viewer takes one point a frame. At exit the rest
// of the path goes straight to the tile manager.
#include <cstdio>

#include "game/player/locomotion/co_locomotion.h"
#include "game/tour/sample_level.h"
#include "game/tour/sample_viewer_path.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/tiles/tile_manager.h"

namespace {

class TilesTourStep : public TourStep {
public:
  const char* GetName() const override { return "tiles"; }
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
    while (!m_path.Done()) Jump(context.app, false);
    std::fprintf(context.out, "%s\n", DescribeTileWalk(*tiles, m_path.next).c_str());
  }
  void OnEnded(TourContext&) override { m_path = SampleViewerPath(); }

private:
  // How close the player comes to a point before she makes for the next.
  static constexpr f32 kReached = 0.5f;

  bool LastPoint() const { return m_path.next + 1 == m_path.points.size(); }

  // One frame of the walk: the player makes for the next point (the final
  // one is a jump); without a player the viewer takes the next point.
  void Step(WispApp& app) {
    TileManager* tiles = SampleTileManager();
    if (tiles == nullptr || m_path.Done()) return;
    Entity* player = app.GetLocalPlayerEntity();
    CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    CoLocomotion* locomotion = player != nullptr ? player->GetComponent<CoLocomotion>() : nullptr;
    if (transform == nullptr || locomotion == nullptr || LastPoint()) {
      // A player who cannot walk is placed at each point.
      Jump(app, locomotion == nullptr);
      return;
    }
    // The physics world hands her position to the tile manager in every
    // game-world step; the point goes to it as she passes.
    vec3 to = m_path.points[m_path.next] - transform->GetWorldPosition();
    to.y = 0.0f;
    if (to.Length() <= kReached)
      m_path.Step(*tiles);
    else
      locomotion->SetMoveInput(to * (1.0f / to.Length()));
  }

  // Hands the next point to the tile manager; the final one (or every one,
  // when asked) also places the player there (the tile manager hears of it
  // at once, also while the game world does not step).
  void Jump(WispApp& app, bool placePlayer) {
    TileManager* tiles = SampleTileManager();
    if (tiles == nullptr || m_path.Done()) return;
    if (placePlayer || LastPoint())
      if (Entity* player = app.GetLocalPlayerEntity()) {
        if (CoLocomotion* locomotion = player->GetComponent<CoLocomotion>()) locomotion->Halt();
        if (CoTransform* transform = player->GetComponent<CoTransform>())
          transform->SetWorldPosition(m_path.points[m_path.next]);
      }
    m_path.Step(*tiles);
  }

  SampleViewerPath m_path;
};

}  // namespace

TourStep* MakeTilesTourStep() { return new TilesTourStep; }
