// The render tuning kept per visual type (kVT_Default 0 to kVT_VehicleGib
// 13): a culling-distance scale and whether meshes of that type switch
// their level of detail.
//
// One process-wide record, read by the culling and level-of-detail code;
// its defaults are a scale of 1 and level of detail on.
//
// Threads: main thread. Failures: a type outside 0 to 13 changes nothing
// (the setters answer false).
#pragma once

#include "core/types.h"

constexpr s32 kVisualTypeTuningCount = 14;

struct VisualTypeTuning {
  f32 cullingScale[kVisualTypeTuningCount];
  bool meshLOD[kVisualTypeTuningCount];
};

VisualTypeTuning& GetVisualTypeTuning();
void ResetVisualTypeTuning();
bool SetCullingScaleForType(s32 visualType, f32 scale);
bool SetMeshLODForType(s32 visualType, bool enabled);
