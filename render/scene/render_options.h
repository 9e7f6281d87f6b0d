// RenderOptions: what every frame draws and how much detail it keeps: the
// world, interface and sky switches, frame replacement, the visibility of
// the eight simulation worlds, culling scales and level-of-detail switches
// per visual type (kVT_Default 0 to kVT_VehicleGib 13), the ocean level,
// the clear colour, the display gamma offset and the detail-culling and
// shadow scales of the developer scripts.
//
// The scene graph keeps the current record (SceneGraph::GetRenderOptions)
// and every built frame takes a copy, so the render thread never reads the
// game thread's record. Plain value; written on the game thread.
// Failures: the setters refuse values they cannot hold (a visual type
// outside 0 to 13, a world outside 0 to 7, a non-finite scale) and answer
// false, changing nothing.
#pragma once

#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/types.h"

constexpr s32 kVisualTypeTuningCount = 14;
constexpr s32 kRenderWorldCount = 8;
// The detail-culling and shadow scales the scripts set are held to this.
constexpr f32 kMaxScriptDetailScale = 2.0f;

struct RenderOptions {
  RenderOptions();

  u8 worldRendering = 1;
  u8 userInterface = 1;
  u8 movies = 1;
  u8 switch3 = 1;
  u8 switch4 = 1;
  u8 sky = 1;
  u8 frameReplacement = 0;
  u8 worldVisible[kRenderWorldCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  u8 switch15 = 1;
  u8 interfaceSuppression = 0;
  u8 switch17 = 0;
  Array<char> name{kMEMTAG_SceneGraph};
  u8 lodByVisualType = 1;
  u8 detailCulling = 1;
  s32 fullDetailCount = 0;
  f32 cullingScale[kVisualTypeTuningCount];
  u8 meshLOD[kVisualTypeTuningCount];
  f32 oceanLevel = 10.0f;
  f32 clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  f32 displayGammaOffset = 0.0f;
  u8 brightnessBloom = 1;
  mat4 transform = mat4::Identity();
  u32 reserved = 0;
  // Two groups of four: in each the first is a culling scale, the second a
  // shader-LOD scale. Group 0's culling scale is the scripts' detail-culling
  // scale, group 1's the shadow scale.
  f32 scaleFactors[8] = {1, 1, 1, 1, 1, 1, 1, 1};

  // Render flags the player's options choose.
  u8 shadows = 1;
  u8 ssao = 0;
  u8 dropShadows = 0;
  u8 bloom = 1;
  u8 fxaa = 1;
  // Soft contact shadows are gathered into the frame.
  u8 softShadows = 1;
  // Decals whose material asks for it are drawn smooth (and laid flush on
  // their surface).
  u8 smoothDecals = 0;

  f32 DetailCullingScale() const { return scaleFactors[0]; }
  f32 ShadowScale() const { return scaleFactors[4]; }
  // Above kMaxScriptDetailScale the value is held to it; false for a
  // non-finite value.
  bool SetDetailCullingScale(f32 scale);
  bool SetShadowScale(f32 scale);
  bool SetCullingScaleForType(s32 visualType, f32 scale);
  bool SetMeshLODForType(s32 visualType, bool enabled);
  bool SetWorldVisible(s32 world, bool visible);
  bool IsWorldVisible(s32 world) const;
};
