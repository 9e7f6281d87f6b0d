/*
 * Asks the X server directly for a window's pixels and size, using the display and window handles
 * SDL exposes. Both functions turn down a null window or one that is not on X11 before they touch
 * those handles.
 */
#include "window_pixels.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::vector<std::uint8_t> ReadWindowPixels(SDL_Window* window, unsigned width, unsigned height) {
  std::vector<std::uint8_t> pixels;
  SDL_SysWMinfo info;
  // SDL reads the version from the struct to know its layout, so it is set before the query.
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return pixels;
  XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.resize(std::size_t(width) * height * 4);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, int(x), int(y));
      std::uint8_t* out = &pixels[(std::size_t(y) * width + x) * 4];
      // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x123456 gives
      // 0x12, 0x34, 0x56.
      out[0] = std::uint8_t(pixel >> 16);
      out[1] = std::uint8_t(pixel >> 8);
      out[2] = std::uint8_t(pixel);
      out[3] = 0xFF;
    }
  XDestroyImage(image);
  return pixels;
}

bool ServerWindowSize(SDL_Window* window, unsigned* width, unsigned* height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // Waits until the server has handled the requests already sent, such as a resize, so that the
  // size read next includes them.
  XSync(info.info.x11.display, False);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) return false;
  *width = unsigned(attributes.width);
  *height = unsigned(attributes.height);
  return true;
}
