// QualityOptions: the block of render switches the scene graph keeps and
// every frame carries: 72 on/off bytes with a count, an index, three
// words, a level and three vectors between them, in a fixed order and with
// fixed defaults (144 bytes). The scene graph keeps two blocks (the first
// is in use) and every built frame takes a copy of the whole block, gated
// by the world and reduced-quality switches (GateFrameQualityOptions), so
// the render thread reads only the frame's.
//
// The switches the scene graph reads have names; the others keep their
// defaults and carry their number in the block (switch5 is the fifth).
// Plain value; written on the game thread.
#pragma once

#include <cstddef>

#include "core/math/vector.h"
#include "core/types.h"

struct RenderOptions;

struct QualityOptions {
  QualityOptions() = default;

  // Switches 1 to 27.
  u8 world = 1;
  // When off, the frame's fifth render-option byte is cleared.
  u8 fifthRenderOption = 1;
  u8 particleRenderRequests = 1;
  u8 outlineDependent = 1;
  u8 switch5 = 1;
  u8 switch6 = 1;
  u8 switch7 = 1;
  // Clears the costly switches in every frame.
  u8 reducedQuality = 0;
  u8 fogDensity = 1;
  u8 adaptiveVSync = 0;
  u8 noSecondViewOccluders = 0;
  u8 switch12 = 1;
  u8 switch13 = 1;
  u8 oceanDepthInDepthPass = 0;
  u8 singleBloomLevel = 0;
  u8 occludersOff = 0;
  u8 switch17 = 1;
  u8 includersOff = 0;
  u8 switch19 = 0;
  u8 celOutline = 1;
  u8 copyBeforeOutline = 0;
  u8 switch22 = 0;
  u8 switch23 = 0;
  u8 switch24 = 0;
  u8 switch25 = 0;
  u8 switch26 = 0;
  u8 switch27 = 0;
  s32 countA = 8;
  // Switches 28 to 32.
  u8 switch28 = 1;
  u8 switch29 = 1;
  u8 switch30 = 1;
  u8 switch31 = 0;
  u8 levelOfDetail = 1;
  s32 forcedLOD = -1;
  // Switches 33 to 36.
  u8 switch33 = 0;
  u8 switch34 = 0;
  u8 switch35 = 0;
  u8 switch36 = 0;
  u32 valuesC[3] = {0, 0, 0};
  // Switches 37 to 39.
  u8 switch37 = 1;
  u8 switch38 = 0;
  u8 switch39 = 1;
  s32 qualityLevel = 0;
  // Switches 40 to 60.
  u8 localLights[2] = {1, 1};
  u8 secondViewOccluders = 1;
  u8 softShadows = 1;
  u8 switch44 = 0;
  u8 switch45 = 0;
  u8 switch46 = 0;
  u8 ocean = 1;
  u8 simpleFarOcean = 1;
  u8 postProcessing = 1;
  u8 switch50 = 0;
  u8 switch51 = 0;
  u8 switch52 = 0;
  u8 switch53 = 0;
  u8 switch54 = 0;
  u8 switch55 = 0;
  u8 bloom = 1;
  u8 cameraDepthOfField = 0;
  u8 edgeFilter = 1;
  u8 edgeAAConstants = 0;
  u8 colourCorrection = 1;
  vec3 vectorE1{0.0f, 0.0f, 0.0f};
  vec3 vectorE2{0.0f, 0.0f, 0.0f};
  // Switches 61 to 71.
  u8 switch61 = 1;
  u8 switch62 = 1;
  u8 switch63 = 0;
  u8 switch64 = 1;
  u8 switch65 = 1;
  u8 switch66 = 0;
  u8 switch67 = 1;
  u8 bloomDebugViews[2] = {0, 0};
  u8 switch70 = 0;
  u8 switch71 = 0;
  vec3 vectorE3{0.0f, 0.0f, 0.0f};
  u8 switch72 = 0;
};

static_assert(sizeof(QualityOptions) == 144, "the switch block is 144 bytes");
static_assert(offsetof(QualityOptions, countA) == 28 && offsetof(QualityOptions, forcedLOD) == 40 &&
                  offsetof(QualityOptions, valuesC) == 48 && offsetof(QualityOptions, qualityLevel) == 64 &&
                  offsetof(QualityOptions, vectorE1) == 92 && offsetof(QualityOptions, vectorE3) == 128 &&
                  offsetof(QualityOptions, switch72) == 140,
              "the switch block keeps its layout");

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
