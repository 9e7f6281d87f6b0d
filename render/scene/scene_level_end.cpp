#include "render/scene/scene_graph.h"

void SceneGraph::SyncWithRenderThread() {
  // The render thread holds the lock while it uses a frame: once we have
  // had it, that frame is no longer in use.
  { std::lock_guard<std::mutex> lock(m_frameLock); }
  ++m_renderSyncs;
}

void SceneGraph::DropPendingRenderWork() {
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_pending = false;
  }
  m_texts.Clear();
  m_frameItems = 0;
  ++m_renderWorkDrops;
}

void SceneGraph::ResetTargetsForLevelEnd() {
  SceneFade& fade = m_targets.GetFade();
  const f32 rate = fade.rate;
  fade.value = 0.0f;
  fade.direction = 0.0f;
  fade.hold = 0.0f;
  fade.rate = rate;
  m_targets.cutsceneFadeOn = 0;
  m_targets.cutsceneFadeValue = 0.0f;
  m_targets.cutsceneFadeWord = 0;
}
