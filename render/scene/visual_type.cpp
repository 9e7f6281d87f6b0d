/*
 * Turns the text table of per-type culling ranges and level-of-detail thresholds into integer keys
 * and answers level lookups from them. Start-up registers the enum names and the resource type,
 * then loads the table through the registered descriptor, so registration has to come first.
 * Reading the text ends in PostLoad, which derives the keys that SelectLOD compares; a later
 * change to a float threshold has no effect on lookups until PostLoad runs again. The loaded table
 * is published through one atomic pointer.
 */
#include "render/scene/visual_type.h"

#include <atomic>
#include <cmath>

#include "core/log/log.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "render/scene/render_options.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<VisualTypeDefinitions> g_visualTypesManager;

RsTypeDescriptor g_visualTypesDescriptor{"VisualTypeDefinitions",
                                         "VsTyp",
                                         "Defines all data associated with visual types",
                                         static_cast<u32>(sizeof(VisualTypeDefinitions)),
                                         kRSC_Render,
                                         0,
                                         1,
                                         kRSK_Text,
                                         &g_visualTypesManager};

// Null until a load or SetVisualTypeDefinitions stores a table. The release stores pair with the
// acquire load in the getter, so a thread that sees the pointer also sees what was written to the
// table before it was stored.
std::atomic<const VisualTypeDefinitions*> g_visualTypes{nullptr};

Attribute* FloatArray(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<f32>(4, name, nullptr, offset));
}

}  // namespace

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

s64 ToFixedKey(f32 value) {
  const double scaled = double(value) * 16384.0;
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // NaN fails ordered comparisons, so it needs its own test before the cast. kLargestFloat also
  // lands here, and its key INT64_MAX lies above any other distance key.
  if (std::isnan(scaled) || scaled >= kLimit) return INT64_MAX;
  if (scaled < -kLimit) return INT64_MIN;
  return static_cast<s64>(scaled);
}

Array<Attribute*>* VisualTypeDefinition::GetAttributes() {
  return ClassAttributeList<VisualTypeDefinition>([](Array<Attribute*>& list) {
    using D = VisualTypeDefinition;
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(D, DiagonalCullingRange), "DiagonalCullingRange");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(D, DistanceCullingRange), "DistanceCullingRange");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(D, DiagonalShaderLODRange), "DiagonalShaderLODRange");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(D, DistanceShaderLODRange), "DistanceShaderLODRange");
    // The older name of the diagonal thresholds: read, never written.
    if (Attribute* alias = FloatArray(list, KW_ATTRIBUTE_OFFSET(D, DiagonalLODThresholds), "LODThresholds"))
      alias->Flags &= ~u32(kATTR_Saved);
    FloatArray(list, KW_ATTRIBUTE_OFFSET(D, DiagonalLODThresholds), "DiagonalLODThresholds");
    FloatArray(list, KW_ATTRIBUTE_OFFSET(D, DistanceLODThresholds), "DistanceLODThresholds");
  });
}

Array<Attribute*>* VisualTypeDefinitions::GetAttributes() {
  return ClassAttributeList<VisualTypeDefinitions>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<VisualTypeDefinition>(
                           kVT_Count, "VisualTypeDefs", EnumKeyOf<VisualType>(),
                           KW_ATTRIBUTE_OFFSET(VisualTypeDefinitions, VisualTypeDefs)));
  });
}

void VisualTypeDefinitions::PostLoad() {
  for (VisualTypeDefinition& row : VisualTypeDefs)
    for (u32 k = 0; k < 4; ++k) {
      // A row that leaves its sizes at 0 gets 1.0, key 16384. With key 0 instead, any size key of
      // 1 or more would pass the first threshold and start at level 0.
      if (row.DiagonalLODThresholds[k] < 0.00001f) row.DiagonalLODThresholds[k] = 1.0f;
      row.diagonalKeys[k] = ToFixedKey(row.DiagonalLODThresholds[k]);
      row.distanceKeys[k] = ToFixedKey(row.DistanceLODThresholds[k]);
    }
}

const VisualTypeDefinition& VisualTypeDefinitions::Row(s32 type) const {
  return VisualTypeDefs[type >= 0 && type < kVT_Count ? type : kVT_Default];
}

// Size picks the starting level and distance can only raise it. With size thresholds 0.5, 0.25,
// 0.1, 0.05 the keys are 8192, 4096, 1638, 819; a size of 0.3 has key 4915, which first exceeds
// 4096, so first is 1. With distance thresholds 10, 20, 40, 80 and a distance of 25, key 409600 is
// not below 327680 at level 1 but is below 655360 at level 2, so the answer is 2.
s32 VisualTypeDefinitions::SelectLOD(s32 type, s64 sizeKey, s64 distanceKey) const {
  const VisualTypeDefinition& row = Row(type);
  // 4 means that no size threshold was exceeded. The distance loop then runs zero times, so such a
  // visual gets level 4 whatever its distance.
  s32 first = 4;
  for (s32 k = 0; k < 4; ++k)
    if (row.diagonalKeys[k] < sizeKey) {
      first = k;
      break;
    }
  for (s32 k = first; k < 4; ++k)
    if (distanceKey < row.distanceKeys[k]) return k;
  return 4;
}

FrameLODSwitches FrameLODSwitches::From(const RenderOptions& options) {
  FrameLODSwitches switches;
  switches.fullDetailCount = options.fullDetailCount;
  switches.lodByVisualType = options.lodByVisualType != 0;
  for (s32 i = 0; i < kVT_Count; ++i) switches.typeLOD[i] = options.meshLOD[i] != 0;
  return switches;
}

void RegisterVisualTypeDefinitionsType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterVisualTypeEnum();
  VisualTypeDefinitions::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_visualTypesDescriptor, &VisualTypeDefinitions::GetAttributes,
                                  &WriteRecordResourceText<VisualTypeDefinitions>,
                                  &ReadRecordResourceTextThen<VisualTypeDefinitions, &VisualTypeDefinitions::PostLoad>);
}

RsTypeDescriptor* VisualTypeDefinitionsDescriptor() { return &g_visualTypesDescriptor; }

bool LoadVisualTypeDefinitions() {
  static const char kName[] = "Renderer/VisualTypes.VsTyp";
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // Bit 0 of the handle marks a usable result, and the bits from 4 up are the value Lock takes.
  // The fallback -16 has bit 0 clear, so a missing instance manager skips Lock and ends in the
  // error path below.
  const s32 handle = table != nullptr ? ResolveResourceIdLocked(kName, &g_visualTypesDescriptor) : -16;
  // Pinned for the program's life: every frame reads it.
  void* object = (u32(handle) & 1u) != 0 ? table->Lock(u32(handle) >> 4, &g_visualTypesDescriptor) : nullptr;
  if (object == nullptr) {
    Log::Print(kLOGCHAN_Render, kLOG_Error, "visual types: %s cannot be loaded", kName);
    return false;
  }
  g_visualTypes.store(static_cast<const VisualTypeDefinitions*>(object), std::memory_order_release);
  return true;
}

const VisualTypeDefinitions* GetVisualTypeDefinitions() { return g_visualTypes.load(std::memory_order_acquire); }

// Stores the pointer only, so the table has to outlive its readers. PostLoad must have run on it:
// the keys start at 0, and SelectLOD would then answer 4 for any distance of 0 or more.
void SetVisualTypeDefinitions(const VisualTypeDefinitions* table) {
  g_visualTypes.store(table, std::memory_order_release);
}

void LogVisualTypes(const VisualTypeDefinitions& table) {
  for (s32 i = 0; i < kVT_Count; ++i) {
    const VisualTypeDefinition& row = table.VisualTypeDefs[i];
    const char* name = nullptr;
    // A value without a registered name prints as a question mark, so logging does not depend on
    // the enum being registered.
    if (EnumRegistry::ValueTable* names = EnumRegistry::FindValueTable(TypeIdentityOf<VisualType>()))
      if (const char* const* found = names->Find(i)) name = *found;
    Log::Print(kLOGCHAN_2, kLOG_Info,
               "visual type %2d %-26s culling <%.4g,%.4g> <%.4g,%.4g>, LOD sizes %.4g %.4g %.4g %.4g, distances %.4g %.4g %.4g %.4g", i,
               name != nullptr ? name : "?", double(row.DiagonalCullingRange.x), double(row.DiagonalCullingRange.y),
               double(row.DistanceCullingRange.x), double(row.DistanceCullingRange.y),
               double(row.DiagonalLODThresholds[0]), double(row.DiagonalLODThresholds[1]),
               double(row.DiagonalLODThresholds[2]), double(row.DiagonalLODThresholds[3]),
               double(row.DistanceLODThresholds[0]), double(row.DistanceLODThresholds[1]),
               double(row.DistanceLODThresholds[2]), double(row.DistanceLODThresholds[3]));
  }
}
