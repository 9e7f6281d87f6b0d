#include "game/tour/settled_frame.h"

#include "game/game_app.h"
#include "platform/thread.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// True once no frame is pending. Polls instead of WaitForPendingFrame,
// which with frame replacement on destroys the pending frame.
bool WaitUntilTaken(SceneGraph& scene) {
  for (unsigned waited = 0;; ++waited) {
    if (!scene.HasPendingFrame()) return true;
    if (waited >= kSettledFrameWaitMs) return false;
    plat::SleepMs(1);
  }
}

// Render's frame build and Present, without its pacing, its console lines
// or its wait for the pending slot (the caller has seen the slot empty).
bool SubmitSceneFrame(GameApp& app, SceneGraph& scene) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || graphics->IsDeviceLost()) return false;
  app.BeginSceneFrame(scene);
  app.FinishSceneFrame(scene);
  app.Present();
  return true;
}

}  // namespace

bool DrawSettledFrame(GameApp& app) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr || !scene->IsRenderThreadRunning()) return false;
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->WaitForAllPending(true, nullptr);
  if (!WaitUntilTaken(*scene)) return false;
  if (!SubmitSceneFrame(app, *scene)) return false;
  if (!WaitUntilTaken(*scene)) return false;
  scene->SyncWithRenderThread();
  return true;
}
