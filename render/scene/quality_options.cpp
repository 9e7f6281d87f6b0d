/*
 * Switches off, in one frame's options, whatever the world, reduced-quality and related switches
 * rule out. It only clears, and no condition reads a field cleared here, so the order of the steps
 * doesn't matter and a second call changes nothing.
 */
#include "render/scene/quality_options.h"

#include "render/scene/render_options.h"

void GateFrameQualityOptions(QualityOptions& quality, RenderOptions& options, bool terrainLODFrozen) {
  const bool worldOff = options.worldRendering == 0;
  const bool reduced = quality.reducedQuality != 0;
  if (worldOff) {
    quality.world = 0;
    options.switch3 = 0;
    options.sky = 0;
  }
  if (worldOff || reduced || quality.fifthRenderOption == 0) options.switch4 = 0;
  // Levels 50 to 100 stop the requests, as does 102 or more; 49 and 101 do not.
  const bool levelStopsParticles =
      quality.qualityLevel > kParticleQualityLevelLimit && quality.qualityLevel != kParticleQualityLevelExempt;
  if (worldOff || reduced || levelStopsParticles) quality.particleRenderRequests = 0;
  if (quality.copyBeforeOutline != 0) quality.outlineDependent = 0;
  if (reduced) {
    quality.fogDensity = 0;
    quality.bloom = 0;
    quality.cameraDepthOfField = 0;
    quality.edgeAAConstants = 0;
  }
  if (worldOff || reduced) quality.ocean = 0;
  if (worldOff || reduced || quality.noSecondViewOccluders != 0) quality.secondViewOccluders = 0;
  if (terrainLODFrozen) options.switch15 = 0;
}
