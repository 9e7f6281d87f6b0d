#include "render/scene/visual_type.h"

#include "core/text/enum_registry.h"

void RegisterVisualTypeEnum() {
  static const struct {
    const char* name;
    VisualType value;
  } kNames[] = {
      {"kVT_Default", kVT_Default},
      {"kVT_Character", kVT_Character},
      {"kVT_Vehicle", kVT_Vehicle},
      {"kVT_Bird", kVT_Bird},
      {"kVT_SetDressing", kVT_SetDressing},
      {"kVT_SetDressingHumanScale", kVT_SetDressingHumanScale},
      {"kVT_Landmark", kVT_Landmark},
      {"kVT_ParticleSystem", kVT_ParticleSystem},
      {"kVT_GameplayCritical", kVT_GameplayCritical},
      {"kVT_Detail", kVT_Detail},
      {"kVT_Vista", kVT_Vista},
      {"kVT_Building", kVT_Building},
      {"kVT_GrelmCandle", kVT_GrelmCandle},
      {"kVT_VehicleGib", kVT_VehicleGib},
      {"kVT_Invalid", kVT_Invalid},
  };
  const EnumTypeKey key = TypeIdentityOf<VisualType>();
  for (const auto& entry : kNames) EnumRegistry::Register(key, entry.name, entry.value);
}
