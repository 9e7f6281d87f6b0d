// VisualType: the kind of a visual, which picks its culling ranges and
// level-of-detail thresholds (14 kinds, kVT_Default to kVT_VehicleGib).
//
// RegisterVisualTypeEnum gives the kinds their kVT_ names in the enum
// registry (start-up, main thread; registering again changes nothing).
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum VisualType : s32 {
  kVT_Invalid = -1,
  kVT_Default = 0,
  kVT_Character = 1,
  kVT_Vehicle = 2,
  kVT_Bird = 3,
  kVT_SetDressing = 4,
  kVT_Landmark = 5,
  kVT_ParticleSystem = 6,
  kVT_GameplayCritical = 7,
  kVT_Detail = 8,
  kVT_Vista = 9,
  kVT_Building = 10,
  kVT_GrelmCandle = 11,
  kVT_SetDressingHumanScale = 12,
  kVT_VehicleGib = 13,
  kVT_Count = 14,
};
KW_TYPE_NAME(VisualType, "VisualType");

void RegisterVisualTypeEnum();
