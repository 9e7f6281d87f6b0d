// SceneRenderOptions: the renderer switches and scales the display options
// and developer scripts change (quality flags, culling and shadow scales,
// world rendering and post effects).
//
// Held by the scene graph (SceneGraph::GetRenderOptions); the render thread
// reads it at its next frame. Threads: written on the main thread.
#pragma once

#include "core/types.h"

struct SceneRenderOptions {
  f32 detailCullingScale = 1.0f;
  f32 shadowScale = 1.0f;
  bool worldRendering = true;
  bool frameReplacement = false;
  bool detailCulling = true;
  bool brightnessBloom = false;
  // Render flags taken from the player's options.
  bool shadows = true;
  bool ssao = false;
  bool dropShadows = false;
  bool bloom = false;
  bool fxaa = false;
};
