#include "render/device/graphics_manager.h"

#include "core/memory/memory.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace {

GraphicsManager* g_graphicsManager = nullptr;

}  // namespace

GraphicsManager::GraphicsManager(s32 width, s32 height, u32 displayFlags, plat::Window* window)
    : m_window(window), m_width(width), m_height(height), m_flags(displayFlags) {
  if (m_window && IsFullScreen()) m_window->SetFullScreen(true);
}

// The window may be gone by now (closing destroys it before shutdown).
GraphicsManager::~GraphicsManager() = default;

GraphicsManager* GraphicsManager::Get() { return g_graphicsManager; }

void GraphicsManager::Present() {
  ++m_presents;
  if (!(m_flags & kDISPLAY_VSync)) return;
  // With vertical sync a present waits for the next refresh of a 60 Hz
  // display; without a device the wait is measured here.
  const s64 frequency = plat::PerformanceFrequency();
  const s64 period = frequency / 60;
  s64 now = plat::PerformanceCounter();
  if (m_lastPresent == 0 || now - m_lastPresent >= period) {
    m_lastPresent = now;
    return;
  }
  const s64 due = m_lastPresent + period;
  s64 wait = (due - now) * 1000 / frequency;
  if (wait > 0) plat::SleepMs(u32(wait));
  while (plat::PerformanceCounter() < due) plat::YieldThread();
  m_lastPresent = due;
}

void GraphicsManager::MarkDeviceLost() { m_deviceLost = true; }

void GraphicsManager::FrameCheck() { m_deviceLost = false; }

void* GraphicsManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Graphics); }

void GraphicsManager::operator delete(void* block) noexcept { MemDelete(block); }

bool CreateGraphicsManager(s32* width, s32* height, u32 displayFlags, plat::Window* window) {
  if (g_graphicsManager || !width || !height || *width <= 0 || *height <= 0) return false;
  g_graphicsManager = new GraphicsManager(*width, *height, displayFlags, window);
  if (!g_graphicsManager) return false;
  *width = g_graphicsManager->GetBackBufferWidth();
  *height = g_graphicsManager->GetBackBufferHeight();
  return true;
}

void DestroyGraphicsManager() {
  delete g_graphicsManager;
  g_graphicsManager = nullptr;
}
