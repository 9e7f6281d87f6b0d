#include "ui/flash_movie_manager.h"

namespace {

FlashMovieManager* g_flashMovieManager = nullptr;

}  // namespace

FlashMovieManager::FlashMovieManager() { g_flashMovieManager = this; }

FlashMovieManager::~FlashMovieManager() {
  if (g_flashMovieManager == this) g_flashMovieManager = nullptr;
}

FlashMovieManager* FlashMovieManager::Get() { return g_flashMovieManager; }

bool FlashMovieManager::Push(const FlashMouseEvent& event) {
  if (m_mouseCount >= kMaxMouseEvents) return false;
  m_mouse[m_mouseCount++] = event;
  return true;
}

void FlashMovieManager::QueueMouseState(bool leftDown, s32 y, s32 x) {
  if (leftDown != m_lastLeftDown) {
    // The state is remembered only once the event is queued, so a dropped
    // change is reported by the next message that still shows it.
    if (Push(FlashMouseEvent{FlashMouseEvent::kButton, leftDown, x, y, 0})) m_lastLeftDown = leftDown;
  }
  if (!m_havePosition || x != m_lastX || y != m_lastY) {
    if (Push(FlashMouseEvent{FlashMouseEvent::kMove, m_lastLeftDown, x, y, 0})) {
      m_lastX = x;
      m_lastY = y;
      m_havePosition = true;
    }
  }
}

void FlashMovieManager::QueueMouseWheel(s32 x, s32 y, s32 wheelDelta) {
  Push(FlashMouseEvent{FlashMouseEvent::kWheel, m_lastLeftDown, x, y, (wheelDelta / 120) * 3});
}

void FlashMovieManager::Advance(f32 dt, s32 layer) {
  (void)dt;
  if (layer == 0 || layer == 1) ++m_advances[layer];
  // No movies play yet; they would read the queue here.
  m_mouseCount = 0;
}

bool StartFlashUi(lua_State* state) {
  if (g_flashMovieManager != nullptr) return false;
  FlashMovieManager* manager = new FlashMovieManager;
  if (manager == nullptr) return false;
  manager->SetScriptState(state);
  return true;
}

void ShutdownFlashUi() { delete g_flashMovieManager; }
