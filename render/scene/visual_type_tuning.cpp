/*
 * Holds the process-wide per-type tuning record and lets callers read it, reset it or set one
 * entry after a range check.
 */
#include "render/scene/visual_type_tuning.h"

namespace {

VisualTypeTuning MakeDefaultTuning() {
  VisualTypeTuning tuning;
  for (s32 i = 0; i < kVisualTypeTuningCount; ++i) {
    tuning.cullingScale[i] = 1.0f;
    tuning.meshLOD[i] = true;
  }
  return tuning;
}

VisualTypeTuning g_visualTypeTuning = MakeDefaultTuning();

bool VisualTypeInRange(s32 visualType) { return visualType >= 0 && visualType < kVisualTypeTuningCount; }

}  // namespace

VisualTypeTuning& GetVisualTypeTuning() { return g_visualTypeTuning; }

// Assigns over the record in place, so references handed out by GetVisualTypeTuning stay valid and
// show the defaults afterwards.
void ResetVisualTypeTuning() { g_visualTypeTuning = MakeDefaultTuning(); }

bool SetCullingScaleForType(s32 visualType, f32 scale) {
  if (!VisualTypeInRange(visualType)) return false;
  g_visualTypeTuning.cullingScale[visualType] = scale;
  return true;
}

bool SetMeshLODForType(s32 visualType, bool enabled) {
  if (!VisualTypeInRange(visualType)) return false;
  g_visualTypeTuning.meshLOD[visualType] = enabled;
  return true;
}
