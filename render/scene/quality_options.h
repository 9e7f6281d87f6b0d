// QualityOptions: the scene graph's quality and debug switches. The scene
// graph keeps two records (the first is in use) and every built frame takes
// a copy, gated by the world and reduced-quality switches
// (GateFrameQualityOptions), so the render thread reads only the frame's.
//
// Switches whose roles no pass reads keep their constructor defaults.
// Plain value; written on the game thread.
#pragma once

#include "core/types.h"

struct RenderOptions;

struct QualityOptions {
  QualityOptions() = default;

  u8 world = 1;
  // When off, the frame's fifth render-option byte is cleared.
  u8 fifthRenderOption = 1;
  u8 particleRenderRequests = 1;
  u8 outlineDependent = 1;
  // Clears the costly switches in every frame.
  u8 reducedQuality = 0;
  u8 fogDensity = 1;
  u8 adaptiveVSync = 0;
  u8 noSecondViewOccluders = 0;
  u8 oceanDepthInDepthPass = 0;
  u8 singleBloomLevel = 0;
  u8 occludersOff = 0;
  u8 includersOff = 0;
  u8 celOutline = 1;
  u8 copyBeforeOutline = 0;
  u8 levelOfDetail = 1;
  s32 forcedLOD = -1;
  s32 qualityLevel = 0;
  u8 localLights[2] = {1, 1};
  u8 secondViewOccluders = 1;
  u8 softShadows = 1;
  u8 ocean = 1;
  u8 simpleFarOcean = 1;
  u8 postProcessing = 1;
  u8 bloom = 1;
  u8 cameraDepthOfField = 0;
  u8 edgeFilter = 1;
  u8 edgeAAConstants = 0;
  u8 colourCorrection = 1;
  u8 bloomDebugViews[2] = {0, 0};
};

// The quality level above which particle render requests stop, and the
// level that keeps them regardless.
constexpr s32 kParticleQualityLevelLimit = 49;
constexpr s32 kParticleQualityLevelExempt = 101;

// Clears in a frame's copy what the world switch, reduced quality and the
// second-view switch rule out; `worldOn` is the frame's world rendering.
// The render options' fourth byte and sky switch go with the world, the
// fifth byte with the world, reduced quality or its own enable, and the
// terrain level-of-detail update while the terrain levels are frozen.
void GateFrameQualityOptions(QualityOptions& quality, RenderOptions& options, bool terrainLODFrozen);
