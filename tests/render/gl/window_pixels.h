// Reads an SDL window's pixels back from its X server. Apart from the
// tests that use it because X11's headers define names (Window, None) that
// clash with ours.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

// RGBA rows, top row first, of the window's upper-left width x height
// pixels; empty when the window is not an X11 one or cannot be read.
std::vector<std::uint8_t> ReadWindowPixels(SDL_Window* window, unsigned width, unsigned height);
// The size the X server gives the window (which a window manager, or the
// lack of one, may make differ from what SDL reports); false when it is not
// an X11 window.
bool ServerWindowSize(SDL_Window* window, unsigned* width, unsigned* height);
