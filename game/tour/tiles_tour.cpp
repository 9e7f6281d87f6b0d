// Tile streaming: the local player (or, without one, the tile manager's
// viewer) walks a path over every tile of the loaded level, one point a
// frame and the rest at exit, and what the tile manager did is printed.
#include <cstdio>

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
    while (!m_path.Done()) Step(context.app);
    std::fprintf(context.out, "%s\n", DescribeTileWalk(*tiles, m_path.next).c_str());
  }
  void OnEnded(TourContext&) override { m_path = SampleViewerPath(); }

private:
  // Hands the next point of the path to the tile manager.
  void Step(WispApp& app) {
    TileManager* tiles = SampleTileManager();
    if (tiles == nullptr || m_path.Done()) return;
    // The local player walks the path: the physics world hands its
    // position to the tile manager in every game-world step, and the tile
    // manager hears of it at once too, also while the game world does not
    // step.
    if (Entity* player = app.GetLocalPlayerEntity())
      if (CoTransform* transform = player->GetComponent<CoTransform>())
        transform->SetWorldPosition(m_path.points[m_path.next]);
    m_path.Step(*tiles);
  }

  SampleViewerPath m_path;
};

}  // namespace

TourStep* MakeTilesTourStep() { return new TilesTourStep; }
