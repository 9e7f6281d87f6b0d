/*
 * Turns the start-up flags and a wanted size into a working graphics device. The constructor
 * adopts or creates the interface, snaps the size to a listed mode, fills `current`, checks the
 * adapter, creates and resets the device, and lists the modes. Only then does it copy `current`
 * into the windowed and full-screen settings, so both inherit the final adapter, device type and
 * behaviour flags. An early return leaves the device pointer null, which is what IsValid tests.
 */
#include "render/device/graphics_device.h"

#include <cstdio>
#include <cstring>

#include "platform/message_box.h"
#include "platform/window.h"
#include "render/device/graphics_host.h"

namespace {

// A running count of CreateDevice calls, for the failure text.
s32 g_createDeviceCalls = 0;

}  // namespace

// Must run before ApplyFlags, which only adds behaviour bits to what is set here. Zeroing the
// parameters also leaves the size, window and refresh rate at 0 until someone fills them.
void DeviceSettings::Init() {
  adapter = 0;
  deviceType = gfx::kDEVTYPE_HAL;
  adapterFormat = gfx::kFMT_X8R8G8B8;
  behaviourFlags = gfx::kCREATE_HARDWARE_VERTEXPROCESSING;
  std::memset(&parameters, 0, sizeof(parameters));
  parameters.backBufferFormat = gfx::kFMT_X8R8G8B8;
  parameters.backBufferCount = 2;
  parameters.swapEffect = gfx::kSWAPEFFECT_DISCARD;
}

void DeviceSettings::ApplyFlags(u32 flags) {
  parameters.windowed = (flags & 0x4) == 0;
  // Waiting for the vertical blank needs both bits: flags 0x5 give ONE, while 0x4 alone (full
  // screen) or 0x1 alone (a window) give IMMEDIATE.
  parameters.presentationInterval =
      (flags & 0x5) == 0x5 ? gfx::kPRESENT_INTERVAL_ONE : gfx::kPRESENT_INTERVAL_IMMEDIATE;
  if (flags & 0x2)
    deviceType = gfx::kDEVTYPE_REF;
  else
    behaviourFlags |= gfx::kCREATE_PUREDEVICE | gfx::kCREATE_MULTITHREADED;
}

void GraphicsDevice::PickClosestDisplayMode(gfx::Api* api, s32* width, s32* height) {
  const u32 count = api->GetAdapterModeCount(0, gfx::kFMT_X8R8G8B8);
  bool found = false;
  gfx::DisplayModeDesc best{};
  // Widened to 64 bits before subtracting, so the difference cannot overflow.
  auto distance = [](s32 a, u32 b) { return a > s32(b) ? s64(a) - s64(b) : s64(b) - s64(a); };
  for (u32 i = 0; i < count; ++i) {
    gfx::DisplayModeDesc mode{};
    if (api->EnumAdapterModes(0, gfx::kFMT_X8R8G8B8, i, &mode) != gfx::kOK) continue;
    // A mode must be at least as near in both directions to replace the best. Wanting 1300x700
    // with 1280x1024 as best (20 and 324 away), 1360x768 (60 and 68 away) is passed over because
    // its width is farther. The first readable mode is taken without comparison.
    if (!found || (distance(*width, mode.width) <= distance(*width, best.width) &&
                   distance(*height, mode.height) <= distance(*height, best.height))) {
      best = mode;
      found = true;
    }
  }
  if (!found) return;
  *width = s32(best.width);
  *height = s32(best.height);
}

// Each requirement is checked in turn and the first one missing fails the adapter; a query that
// itself fails counts as missing.
bool GraphicsDevice::CheckMinimumSpec(gfx::Api* api, const DeviceSettings& settings) {
  gfx::Caps caps{};
  if (api->GetDeviceCaps(settings.adapter, settings.deviceType, &caps) != gfx::kOK) return false;
  // Shader versions carry the major number in the second lowest byte and the minor in the lowest,
  // so a vertex version above 0xFFFE02FF means 0xFFFE0300, version 3.0, or later. The pixel test
  // asks for the same 3.0.
  if (!(caps.vertexShaderVersion > 0xFFFE02FFu && caps.pixelShaderVersion >= 0xFFFF0300u)) return false;
  if (!(caps.primitiveMiscCaps & gfx::kPMISCCAPS_INDEPENDENTWRITEMASKS)) return false;
  if (!(caps.stencilCaps & gfx::kSTENCILCAPS_TWOSIDED)) return false;
  // The back buffer format must allow blending after the pixel shader, and below, A8R8G8B8 cube
  // textures must be usable as render targets.
  if (api->CheckDeviceFormat(caps.adapterOrdinal, caps.deviceType, settings.adapterFormat,
                             gfx::kUSAGE_QUERY_POSTPIXELSHADER_BLENDING, gfx::kRTYPE_TEXTURE,
                             settings.parameters.backBufferFormat) != gfx::kOK)
    return false;
  return api->CheckDeviceFormat(caps.adapterOrdinal, caps.deviceType, settings.adapterFormat,
                                gfx::kUSAGE_RENDERTARGET, gfx::kRTYPE_CUBETEXTURE, gfx::kFMT_A8R8G8B8) == gfx::kOK;
}

GraphicsDevice::GraphicsDevice(s32* width, s32* height, u32 flags, GraphicsWindowDesc* window)
    : m_focusWindow(window != nullptr ? window->window : nullptr) {
  current.Init();
  windowed.Init();
  fullScreen.Init();
  // With an adopted device the minimum check, the adapter search and CreateDevice are skipped, but
  // the device is still reset to the settings built here.
  const bool adopted = window != nullptr && window->existingDevice != nullptr;
  if (adopted) {
    m_api = window->existingApi;
    m_device = window->existingDevice;
    ownsDevice = false;
  } else {
    m_api = gfx::CreateApi(m_focusWindow);
  }
  if (m_api == nullptr) return;

  // Writes the chosen size back through the caller's pointers, for windowed starts too; the back
  // buffer and the window rectangle below use the snapped values.
  PickClosestDisplayMode(m_api, width, height);
  current.parameters.backBufferWidth = u32(*width);
  current.parameters.backBufferHeight = u32(*height);
  current.parameters.deviceWindow = m_focusWindow;
  current.ApplyFlags(flags);

  if (!adopted) {
    if (!CheckMinimumSpec(m_api, current)) {
      m_api->Release();
      // Cleared because FatalStop may return: the destructor would otherwise release the interface
      // a second time.
      m_api = nullptr;
      plat::CurrentMessageBox().Show("Video Card Below Minimum Spec",
                                     "Lanternvale needs a GPU that supports shader model 3.0.\n"
                                     "The game must now exit.\n",
                                     plat::kMessageBoxOk);
      CurrentGraphicsHost().FatalStop(nullptr, -1);
      return;
    }
    const u32 adapters = m_api->GetAdapterCount();
    for (u32 i = 0; i < adapters; ++i) {
      char description[512] = {};
      if (m_api->GetAdapterDescription(i, description) != gfx::kOK) continue;
      // An adapter with exactly this description is preferred over the default one and is opened
      // with the reference device type; the search stops at the first match.
      if (std::strcmp(description, "NVIDIA NVPerfHUD") == 0) {
        current.adapter = i;
        current.deviceType = gfx::kDEVTYPE_REF;
        break;
      }
    }
    // Reached through flag 0x2 or the adapter match above. The hardware bit is cleared before the
    // software bit is set because CreateDevice accepts only one kind of vertex processing.
    if (current.deviceType != gfx::kDEVTYPE_HAL && (current.behaviourFlags & gfx::kCREATE_HARDWARE_VERTEXPROCESSING)) {
      current.behaviourFlags &= ~u32(gfx::kCREATE_HARDWARE_VERTEXPROCESSING);
      current.behaviourFlags |= gfx::kCREATE_SOFTWARE_VERTEXPROCESSING;
    }
    const s32 result = m_api->CreateDevice(current.adapter, current.deviceType, m_focusWindow,
                                           current.behaviourFlags, &current.parameters, &m_device);
    if (result != gfx::kOK || m_device == nullptr) {
      char text[64];
      std::snprintf(text, sizeof(text), "CreateDevice failed %d 0x%x\n", g_createDeviceCalls, u32(result));
      ++g_createDeviceCalls;
      // IsValid looks only at this pointer, so a failed call must not leave anything in it.
      m_device = nullptr;
      CurrentGraphicsHost().FatalStop(text, 1);
      return;
    }
    ++g_createDeviceCalls;
  }
  (void)m_device->Reset(&current.parameters);

  ListDisplayModes();

  fullScreen = current;
  if (fullScreen.parameters.windowed) fullScreen.parameters.windowed = 0;

  windowed = current;
  // The zeroed size makes a windowed reset take the back buffer size from the window's client
  // area, and the refresh rate has to be 0 in a window.
  std::memset(&windowed.parameters, 0, sizeof(windowed.parameters));
  gfx::DisplayModeDesc desktop{};
  m_api->GetAdapterDisplayMode(0, &desktop);
  windowed.parameters.backBufferFormat = desktop.format;
  windowed.parameters.backBufferCount = 1;
  windowed.parameters.swapEffect = gfx::kSWAPEFFECT_DISCARD;
  windowed.parameters.deviceWindow = m_focusWindow;
  windowed.parameters.windowed = 1;
  windowed.parameters.presentationInterval = gfx::kPRESENT_INTERVAL_IMMEDIATE;

  windowRect = WindowRectFor(*width, *height);

  if (window != nullptr) {
    window->createdDevice = m_device;
    // Points into this object, so it shows the parameters of later resets and is valid only as
    // long as the device object lives.
    window->presentParameters = &current.parameters;
  }
}

GraphicsDevice::~GraphicsDevice() {
  modes.Clear();
  if (!ownsDevice) return;
  if (m_device != nullptr) m_device->Release();
  if (m_api != nullptr) m_api->Release();
}

// Rebuilds the list from the adapter in `current`, so it must run after the adapter has been
// settled. Modes that cannot be read are skipped, while modeIndex keeps the adapter's own
// numbering.
void GraphicsDevice::ListDisplayModes() {
  gfx::DisplayModeDesc desktop{};
  m_api->GetAdapterDisplayMode(current.adapter, &desktop);
  const u32 count = m_api->GetAdapterModeCount(current.adapter, gfx::kFMT_X8R8G8B8);
  modes.Clear();
  modes.inUse = 0;
  const DisplayMode* last = nullptr;
  for (u32 i = 0; i < count; ++i) {
    gfx::DisplayModeDesc mode{};
    if (m_api->EnumAdapterModes(current.adapter, gfx::kFMT_X8R8G8B8, i, &mode) != gfx::kOK) continue;
    // Only a repeat of the entry added just before is dropped, which relies on the adapter listing
    // equal modes next to each other.
    if (last != nullptr && u32(last->width) == mode.width && u32(last->height) == mode.height &&
        u32(last->refreshRate) == mode.refreshRate)
      continue;
    // Count is read before the Add, so it is the index this mode is about to get: with three modes
    // listed, the desktop's mode becomes number 3. Without a match inUse stays 0.
    if (mode.width == desktop.width && mode.height == desktop.height && mode.refreshRate == desktop.refreshRate)
      modes.inUse = s32(modes.Count());
    modes.Add(s32(mode.width), s32(mode.height), s32(mode.refreshRate), current.adapter, i, mode.format);
    // Taken again after each Add, because the vector may have moved its records.
    last = &modes.modes.back();
  }
}

bool operator==(const WindowRect& a, const WindowRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

WindowRect GraphicsDevice::WindowRectFor(s32 width, s32 height) const {
  WindowRect rect = {0, 0, width, height};
  if (m_focusWindow == nullptr) return rect;
  // The window's corner taken as the client area's, then grown by the
  // frame, as the window layer lays out a framed window of that client size.
  const plat::WindowRect now = m_focusWindow->GetRect();
  const plat::WindowRect frame = m_focusWindow->GetFrame();
  // A 1280x720 client in a window at (5, 10) with a frame of 8 left, 31 top, 8 right and 8 bottom
  // gives {-3, -21, 1293, 738}. The shifts below turn that into {0, 0, 1296, 759}: moved onto the
  // desktop with its outer size kept.
  rect = {now.left - frame.left, now.top - frame.top, now.left + width + frame.right,
          now.top + height + frame.bottom};
  if (rect.top < 0) {
    rect.bottom -= rect.top;
    rect.top = 0;
  }
  if (rect.left < 0) {
    rect.right -= rect.left;
    rect.left = 0;
  }
  return rect;
}

void GraphicsDevice::LogAdapter(char* out, u32 size) {
  char description[512] = {};
  // On failure `out` is left as it was, so the caller's earlier text survives.
  if (m_api == nullptr || m_api->GetAdapterDescription(current.adapter, description) != gfx::kOK) return;
  std::snprintf(out, size, "%s", description);
}
