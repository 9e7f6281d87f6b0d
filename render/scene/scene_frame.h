// SceneFrame: one frame on its way from the game thread to the screen: the
// render options and lighting environment it was built with, its serial,
// when it was built, the camera it was built from, the task dispatchers it
// may hand work to, and the texts of both draw channels copied when it is
// finished.
//
// The game thread fills a frame (SceneGraph::PrepareBuildFrame,
// SceneGraph::BuildFrame, PrepareSnapshots under the frame finish lock) and
// submits it; from then on only the render thread touches it: it draws,
// resets and destroys it. A frame owns its copies; it refers to nothing
// the game thread may change while it is drawn.
//
// Drawing: the back buffer is cleared by the sky-clear rule (the render
// options' clear colour, or with the sky switch on the frame's fog colour,
// each channel held to 0..1, alpha 1), then, when the overlay is on and
// not suppressed, its texts are drawn in their fonts (the debug font where
// none is given).
//
// Threads: as above. Failures: none; drawing without a device does nothing.
#pragma once

#include "core/types.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/render_options.h"
#include "render/scene/text_draw_list.h"

class GraphicsManager;
class RenderContext;
class TaskDispatcher;

class SceneFrame {
public:
  static constexpr u32 kDispatcherCount = 4;

  SceneFrame() = default;
  SceneFrame(const SceneFrame&) = delete;
  SceneFrame& operator=(const SceneFrame&) = delete;

  // Copies the texts of both draw channels (channel 0 first) into the
  // frame; called by the present step under the frame finish lock.
  void PrepareSnapshots(const TextDrawList& channel0, const TextDrawList& channel1);
  // The colour the frame's sky clear uses (RGBA, 0..1).
  void GetClearColor(f32 colour[4]) const;
  // Clears and draws the world part of the frame (the sky clear).
  void DrawEnvironment(GraphicsManager& graphics, RenderContext* context) const;
  // Draws the texts; true when the interface was drawn.
  bool DrawOverlay(GraphicsManager& graphics) const;
  // Forgets what the frame carried (the render thread before it destroys
  // it).
  void Reset();

  bool DrawsWorld() const { return options.worldRendering != 0; }
  bool DrawsOverlay() const { return options.userInterface != 0 && options.interfaceSuppression == 0; }

  RenderOptions options;
  LightingEnvironment lighting;
  u32 serial = 0;
  u32 wrapCount = 0;
  // The graphics manager's clock when the frame was built (seconds).
  f32 buildTime = 0.0f;
  // The screen fade and the adaptive-vsync switch when it was built.
  f32 fade = 0.0f;
  u8 adaptiveVSync = 0;
  const void* camera = nullptr;
  TaskDispatcher* dispatchers[kDispatcherCount] = {};
  TextDrawList texts;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};
