// UiKitNotices: what the graphics device tells the interface's movie kit,
// which lives above it and installs these hooks at its set-up.
//   releaseKitTexture  an engine texture that has a kit texture (its
//                      uiTexture) releases its device objects; the kit
//                      texture must stop using them
//   releaseDeviceResources  before a device reset (and when the device is
//                      lost): the kit's renderer drops its device resources
//   deviceWasReset     after a reset: the movies are to be drawn afresh
// Any hook may be null. Threads: called on the thread holding the device.
#pragma once

struct UiKitNotices {
  void (*releaseKitTexture)(void* kitTexture) = nullptr;
  void (*releaseDeviceResources)() = nullptr;
  void (*deviceWasReset)() = nullptr;
};

// Installs a copy of the hooks; null removes them.
void SetUiKitNotices(const UiKitNotices* notices);
const UiKitNotices& GetUiKitNotices();
