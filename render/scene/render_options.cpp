/*
 * Fills the per-type tables and guards the setters, which check their input before writing so that
 * a refused call leaves the record as it was.
 */
#include "render/scene/render_options.h"

#include <cmath>

RenderOptions::RenderOptions() {
  // These two arrays have no default initialisers in the struct, so they would be indeterminate
  // without this loop.
  for (s32 i = 0; i < kVisualTypeTuningCount; ++i) {
    cullingScale[i] = 1.0f;
    meshLOD[i] = 1;
  }
}

namespace {

bool HoldScriptScale(f32 scale, f32* target) {
  // Infinity is refused here rather than held to the limit; a finite 3.5 is stored as 2.
  if (!std::isfinite(scale)) return false;
  *target = scale > kMaxScriptDetailScale ? kMaxScriptDetailScale : scale;
  return true;
}

bool VisualTypeInRange(s32 visualType) { return visualType >= 0 && visualType < kVisualTypeTuningCount; }

}  // namespace

bool RenderOptions::SetDetailCullingScale(f32 scale) { return HoldScriptScale(scale, &scaleFactors[0]); }

bool RenderOptions::SetShadowScale(f32 scale) { return HoldScriptScale(scale, &scaleFactors[4]); }

bool RenderOptions::SetCullingScaleForType(s32 visualType, f32 scale) {
  // Unlike the script scales, this one has no upper limit.
  if (!VisualTypeInRange(visualType) || !std::isfinite(scale)) return false;
  cullingScale[visualType] = scale;
  return true;
}

bool RenderOptions::SetMeshLODForType(s32 visualType, bool enabled) {
  if (!VisualTypeInRange(visualType)) return false;
  meshLOD[visualType] = enabled ? 1 : 0;
  return true;
}

bool RenderOptions::SetWorldVisible(s32 world, bool visible) {
  if (world < 0 || world >= kRenderWorldCount) return false;
  worldVisible[world] = visible ? 1 : 0;
  return true;
}

bool RenderOptions::IsWorldVisible(s32 world) const {
  // A world out of range counts as not visible, and the range tests come first so the array is not
  // read outside its bounds.
  return world >= 0 && world < kRenderWorldCount && worldVisible[world] != 0;
}
