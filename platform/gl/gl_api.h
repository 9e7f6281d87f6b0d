// The OpenGL backend of the graphics device layer (platform/gfx/gfx.h): an
// OpenGL 3.3 core context made on the window's OpenGL surface when the
// window carries one (the SDL window, platform/window.h), else through EGL
// on Mesa's surfaceless platform, so it renders without a display
// (headless runs, CI, tests).
//
// Rendering goes into a framebuffer object of the back buffer's size with
// the upper-left origin and depth 0..1 of the device layer (through
// glClipControl, or, without it, a vertex epilogue that flips y and
// remaps depth). Present copies that frame into a second framebuffer (the
// presented frame, which ReadPresentedFrame returns top row first) and,
// on a window, copies it upside down (the window's origin is at the
// bottom) into the window's framebuffer, stretched to its drawable, and
// swaps; the window's swap interval follows the presentation interval.
// With interval ONE and no window (or a driver that refuses the interval)
// presents are paced to 60 a second. The device is never lost by itself,
// except that a full-screen window that is minimised reports it lost
// (Present and TestCooperativeLevel) until it is restored. The adapter's description is GL_RENDERER; the reference
// device type asks Mesa for its software rasteriser
// (LIBGL_ALWAYS_SOFTWARE) before the display is first opened.
//
// Textures, sampler states and render targets: gl_textures.h; a texture
// made as a render target draws through a framebuffer of its own, and
// StretchRect is a framebuffer blit. Block formats need S3TC, which
// CheckDeviceFormat reports.
//
// Fonts are Liberation Sans (metric-compatible with the face "arial")
// baked by stb_truetype into an A8 atlas at the asked pixel height; the
// sprite batch draws their glyphs with its own program. Text is UTF-8;
// characters outside printable ASCII draw as '?'.
//
// Shaders: gl_shaders.h; the shader cache below.
// Ownership and threads: as gfx.h. The EGL display stays open until the
// process ends (it is never terminated).
// Failures: CreateGlApi never fails; without EGL or a 3.3 core context
// the capabilities report no shaders (the device layer then refuses the
// machine) and CreateDevice fails with kERR_NOTAVAILABLE.
#pragma once

#include "platform/gfx/gfx.h"

namespace gfx {

// `window` is the plat::Window the devices draw into, or null.
Api* CreateGlApi(void* window);
// The same, except that offscreen (no window, or one without an OpenGL
// surface) the adapter lists one display mode, `offscreenWidth` x
// `offscreenHeight` at 60 Hz, instead of the desktop's: there is no monitor
// whose modes would bound an offscreen frame, so a device asked for that
// size gets it, and a resolution from elsewhere (the player's options)
// finds no other mode to switch to. A zero size keeps the desktop's modes;
// a window's surface always does.
Api* CreateGlApi(void* window, u32 offscreenWidth, u32 offscreenHeight);

// The shader cache: a file at `path` (empty or null: none, the default)
// that remembers, for the driver that made it, a hash of the full text of
// each shader that compiled. A device made afterwards compiles a shader
// whose text it finds there only when a draw first needs it; every other
// shader compiles when it is made, so a shader that does not compile is
// reported when its effect loads, as without the file. The file is read
// when a device is made, and written (through a temporary file renamed
// over it) at a present and at the device's release whenever shaders were
// added. A file of another driver (renderer, version, shading-language
// version), another format version, or damaged is refused and rebuilt.
// A file that cannot be written leaves the next start to compile again.
// Any thread, before the device is made.
void SetShaderCacheFile(const char* path);
// What the devices' shader creation did since the process started: shaders
// compiled when made, and shaders left to compile when first drawn.
struct ShaderCacheCounts {
  u32 compiledWhenMade = 0;
  u32 deferred = 0;
};
ShaderCacheCounts GetShaderCacheCounts();

}  // namespace gfx
