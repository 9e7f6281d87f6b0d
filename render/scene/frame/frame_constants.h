// Frame constants: once per frame the render thread turns the frame's
// lighting environment, fog and post settings into the shader variables
// and the render context's light block that every draw of the frame
// reads, and blends the environment cube and the ambient light cube the
// shaders sample.
//
// The Compute* functions are plain arithmetic (usable anywhere); the Set*
// and Blend* functions write through a render context and run on the
// render thread between the frame's begin and end. Textures that are not
// resident are replaced by the graphics manager's defaults; loads are
// requested, never waited for. Failures: none.
#pragma once

#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"

class RenderContext;
class SceneFrame;
class SceneTargets;
class Texture;
struct FogSettings;
struct LightingEnvironment;
struct PostSettings;

// The post values derived from the settings, the camera's post scale, the
// fade and the display gamma.
struct PostConstants {
  f32 k = 0.7f;                // max(post scale, 0.7)
  f32 a = 1.0f;                // saturate(post scale / 0.7)
  f32 f = 0.0f;                // the fade through its curve
  f32 whitePoint = 1.0f;       // never below 1e-5
  f32 outputGamma = 1.0f;      // 1 / (0.5 g + 0.6)
  f32 expOverWhitePoint = 1.0f;
  f32 bloomCutoffMin = 0.0f;
  vec3 colorScale{0, 0, 0};
  mat4 colorControls = mat4::Identity();
  f32 colorControlsRange[2] = {0.0f, 1.0f};
};

// `softCurve` is the targets' fade-curve switch (fade on: alpha^0.5,
// else alpha^1.3).
PostConstants ComputePostConstants(const PostSettings& post, f32 postScale, f32 fadeAlpha, bool softCurve,
                                   f32 displayGamma);
// Saturation, then contrast, then brightness, for row vectors.
mat4 ComputeColorControls(f32 saturation, f32 contrast, f32 brightness);
// (start, end, 1 / (end - start) or 0 when the range is not positive, w).
vec4 ComputeRangeConstant(f32 start, f32 end, f32 w);
// The cloud-shadow tiling of one extent: 1 / extent, 1e9 below epsilon.
f32 ComputeCloudTiling(f32 extent);

// The FXAA constants for a w x h target.
struct FxaaConstants {
  f32 rcpFrameOpt[4];
  f32 rcpFrameOpt2[4];
  f32 rcpFrame360Opt2[4];
  f32 qualitySubpix = 0.75f;
  f32 qualityEdgeThreshold = 0.166f;
  f32 qualityEdgeThresholdMin = 0.0833f;
  f32 consoleEdgeSharpness = 8.0f;
  f32 consoleEdgeThreshold = 0.125f;
  f32 consoleEdgeThresholdMin = 0.05f;
};
FxaaConstants ComputeFxaaConstants(f32 width, f32 height);

// What the frame constants need beside the frame.
struct FrameConstantInputs {
  const SceneTargets* targets = nullptr;
  f32 displayGamma = 1.0f;
  // The fog-density quality switch (on by default).
  bool fogDensity = true;
  // The player's position, velocity and radius.
  vec3 playerPosition{0, 0, 0};
  vec3 playerVelocity{0, 0, 0};
  f32 playerRadius = 0.0f;
  // The frame-wide textures: the shadow overlay target and the atlas.
  const Texture* shadowOverlay = nullptr;
  const Texture* shadowAtlas = nullptr;
};

// The player's values the frame was built with (position, velocity,
// radius).
void FillFramePlayerInputs(const SceneFrame& frame, FrameConstantInputs& inputs);

// Player, camera, lighting, post, fog and occlusion constants and the
// frame-wide samplers, in that order.
void SetFrameConstants(RenderContext& context, SceneFrame& frame, const FrameConstantInputs& inputs);
void SetLightingConstants(RenderContext& context, const SceneFrame& frame, const FrameConstantInputs& inputs);
void SetPostConstants(RenderContext& context, const SceneFrame& frame, const FrameConstantInputs& inputs);
void SetFogConstants(RenderContext& context, const SceneFrame& frame, const FrameConstantInputs& inputs);

// What an environment group blend decided: the texture used as it is
// (dominant weight), whether a blend pass ran, or neither (not ready).
struct EnvironmentBlendResult {
  const Texture* texture = nullptr;
  bool blended = false;
  bool ready = false;
  // The ambient cube was drawn, and the light coefficients blended with it.
  bool ambientDrawn = false;
  f32 sunCoefficients[8] = {};
  f32 skyCoefficients[8] = {};
};

struct TextureBlendGroup;
// The eight light coefficients of a group's textures blended by its
// weights (the default block for a texture without one).
void BlendLightCoefficients(const TextureBlendGroup& group, f32 out[8]);

// The environment cube (into `cube` when a blend is needed) and the
// ambient light cube's faces (into `ambient` through `faceTarget`); the
// context's bound targets are restored afterwards.
EnvironmentBlendResult BlendEnvironmentMaps(RenderContext& context, const SceneFrame& frame, Texture* cube,
                                            Texture* ambient);
