#include "render/device/graphics_manager.h"

#include "core/memory/memory.h"
#include "render/device/font_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_descriptor_registry.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace {

GraphicsManager* g_graphicsManager = nullptr;

// The resource types built on the device, owned by the device's thread.
constexpr const char* kDeviceOwnedTypes[] = {"Texture", "Mesh"};

void BindDeviceOwnedTypes(bool bind) {
  for (const char* name : kDeviceOwnedTypes) {
    RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(name);
    if (descriptor == nullptr) continue;
    if (bind)
      SetResourceTypeThread(descriptor, plat::CurrentThreadId(), 0, nullptr);
    else
      SetResourceTypeThread(descriptor, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  }
}

}  // namespace

GraphicsManager::GraphicsManager(s32 width, s32 height, u32 displayFlags, plat::Window* window)
    : m_window(window), m_width(width), m_height(height), m_flags(displayFlags), m_fonts(new FontManager) {
  if (m_window && IsFullScreen()) m_window->SetFullScreen(true);
}

// The window may be gone by now (closing destroys it before shutdown).
GraphicsManager::~GraphicsManager() { delete m_fonts; }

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

void GraphicsManager::FrameCheck() {
  if (!m_resetPending) return;
  m_resetPending = false;
  m_flags ^= kDISPLAY_FullScreen;
  if (m_window) m_window->SetFullScreen(IsFullScreen());
}

void GraphicsManager::RestoreDevice() { m_deviceLost = false; }

void GraphicsManager::RequestDisplayReset() { m_resetPending = true; }

void* GraphicsManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Graphics); }

void GraphicsManager::operator delete(void* block) noexcept { MemDelete(block); }

bool CreateGraphicsManager(s32* width, s32* height, u32 displayFlags, plat::Window* window) {
  if (g_graphicsManager || !width || !height || *width <= 0 || *height <= 0) return false;
  g_graphicsManager = new GraphicsManager(*width, *height, displayFlags, window);
  if (!g_graphicsManager) return false;
  *width = g_graphicsManager->GetBackBufferWidth();
  *height = g_graphicsManager->GetBackBufferHeight();
  BindDeviceOwnedTypes(true);
  return true;
}

void DestroyGraphicsManager() {
  if (g_graphicsManager) BindDeviceOwnedTypes(false);
  delete g_graphicsManager;
  g_graphicsManager = nullptr;
}

namespace {
u32 g_requiredResourceMemory = 0;
}  // namespace

void SetRequiredResourceMemory(u32 bytes) { g_requiredResourceMemory = bytes; }

u32 GetRequiredResourceMemory() { return g_requiredResourceMemory; }

void GetDisplaySize(f32* width, f32* height) {
  GraphicsManager* graphics = g_graphicsManager;
  *width = graphics ? f32(graphics->GetBackBufferWidth()) : 0.0f;
  *height = graphics ? f32(graphics->GetBackBufferHeight()) : 0.0f;
}
