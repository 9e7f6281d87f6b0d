// The installer of the SDL services.
#include <SDL.h>

#include "platform/input_devices.h"
#include "platform/message_box.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/window.h"

namespace plat {
namespace {

bool gInstalled = false;

}  // namespace

bool InstallSdlPlatform() {
  if (gInstalled) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // Without a display SDL falls back on drivers that show nothing; those
  // count only when asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (!asked || !asked[0]) &&
      (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SetWindowSystem(&SdlWindowSystem());
  SetInputSystem(&SdlInputSystem());
  SetMessageBoxService(&SdlMessageBox());
  gInstalled = true;
  return true;
}

void RemoveSdlPlatform() {
  if (!gInstalled) return;
  SetMessageBoxService(nullptr);
  SetInputSystem(nullptr);
  SetWindowSystem(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  gInstalled = false;
}

}  // namespace plat
