// FlashDeviceRenderer: the UI kit's renderer (platform/uikit/
// uikit_renderer.h) over the graphics device, as the interface's movies are
// drawn in the game. A display is one viewport over the whole bound render
// target; the kit's triangles (buffer pixels, texture coordinates, an
// 0xAARRGGBB colour) go through a dynamic vertex buffer and a small
// built-in program (its shader records are made here, so no effect file is
// needed) with nearest-texel sampling, the kit's three blend modes and the
// device's scissor rectangle, so that a movie looks as the kit's CPU
// rasteriser draws it.
//
// Textures: a texture made from pixels (images, glyph atlases) keeps its
// texels here and makes its device texture on the first draw that uses it;
// updates are sent at the next draw. Wrapped textures are engine textures:
// WrapTexture takes the engine `Texture*` (not its device surface) and
// draws whatever device object the texture has at each draw, so a texture
// whose device object is remade (a reset, a reload) stays drawn; after
// ReleaseTexture it draws nothing. ResetVideoMode (before a device reset
// or when the device is lost) releases every device object; they are made
// again from the kept texels by the next draw, so kit textures stay valid.
//
// Threads: making and updating textures touch no device object and may run
// on any thread under the Flash lock (the kit makes atlases and images
// while movies load and advance); BeginDisplay, DrawTriangles, EndDisplay
// and ResetVideoMode run on the thread holding the device, and so does
// the last release of the renderer. A kit texture may be destroyed on any
// thread: its device texture is released by the next display.
// Failures: a device that refuses the program or a buffer draws nothing
// (one WARN); a texture whose device object cannot be made draws nothing.
#pragma once

#include <memory>

#include "core/types.h"
#include "platform/uikit/uikit_renderer.h"

class RenderContext;
namespace gfx {
class Device;
}
namespace uikit {
class MovieView;
}

class FlashDeviceRenderer : public uikit::Renderer {
public:
  // Device textures held now (made from kit textures; wrapped engine
  // textures are not counted).
  virtual u32 DeviceTextureCount() const = 0;
  // Draw calls sent to the device since the renderer was made.
  virtual u32 DeviceDrawCount() const = 0;
};

// A renderer over `device`; null without one.
std::shared_ptr<FlashDeviceRenderer> MakeFlashDeviceRenderer(gfx::Device* device);

// The game's renderer factory (SetFlashRendererFactory): a renderer over the
// graphics manager's device, or null without one (the kit set-up then draws
// with the CPU rasteriser).
std::shared_ptr<uikit::Renderer> MakeFlashDeviceRendererForGraphics();
// Makes it the factory of the kit set-ups that follow.
void InstallFlashDeviceRenderer();

// Draws one movie into the bound render target of targetWidth x
// targetHeight: the view's viewport takes the target as its buffer and its
// width and height (its left and top stay as they were placed), then the
// view displays itself through the kit's renderer. The device's viewport is
// the same afterwards; the caller holds the Flash lock and the device.
void DrawFlashMovieView(uikit::MovieView& view, int targetWidth, int targetHeight);
// After the movies of a frame: the kit changed device state behind the
// render context (shaders, constants, textures, render states, streams),
// so its caches forget what they sent.
void RestoreRenderContextAfterFlash(RenderContext& context);
