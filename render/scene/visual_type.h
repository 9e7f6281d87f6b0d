// VisualType: the kind of a visual, which picks its culling ranges and
// level-of-detail thresholds (14 kinds, kVT_Default to kVT_VehicleGib).
//
// RegisterVisualTypeEnum gives the kinds their kVT_ names in the enum
// registry (start-up, main thread; registering again changes nothing).
//
// VisualTypeDefinitions: the one table of those ranges and thresholds, a
// text resource ("VisualTypeDefinitions", extension "VsTyp") loaded once
// at start-up from "Renderer/VisualTypes.VsTyp" and read by every frame.
// Row i describes visual type i. The thresholds are compared per instance
// as signed 64-bit fixed point (value x 16384, truncated): PostLoad derives
// those keys once after the text is read.
//
// Ownership: the loaded table belongs to the resource system and is never
// released. Threads: written only while it loads (before the first frame),
// read from any thread afterwards. Failures: a row named by an unknown
// enumerator, or one not below 14, is reported and dropped; a missing
// table leaves GetVisualTypeDefinitions null (start-up stops then).
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
struct RenderOptions;
struct RsTypeDescriptor;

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

// The largest finite float: "no threshold" for distances, "not measured
// yet" for mip constants and texture scales.
constexpr f32 kLargestFloat = 3.4028235e38f;
// Levels of detail a mesh set holds.
constexpr s32 kMaxLODs = 5;

// value x 16384 truncated towards zero; values past the 64-bit range, and
// NaN, give the largest (or for -inf the smallest) key instead of the
// undefined conversion.
s64 ToFixedKey(f32 value);

struct VisualTypeDefinition {
  static constexpr const char* kTypeName = "VisualTypeDefinition";
  static Array<Attribute*>* GetAttributes();

  vec2 DiagonalCullingRange{0.0f, 0.0f};
  vec2 DistanceCullingRange{10000.0f, 20000.0f};
  vec2 DiagonalShaderLODRange{0.0f, 0.0f};
  vec2 DistanceShaderLODRange{10000.0f, 20000.0f};
  f32 DiagonalLODThresholds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  s64 diagonalKeys[4] = {0, 0, 0, 0};
  // A row that never names them coarsens nothing by distance.
  f32 DistanceLODThresholds[4] = {kLargestFloat, kLargestFloat, kLargestFloat, kLargestFloat};
  s64 distanceKeys[4] = {0, 0, 0, 0};
};

class VisualTypeDefinitions {
public:
  static constexpr const char* kTypeName = "VisualTypeDefinitions";
  static Array<Attribute*>* GetAttributes();

  // Diagonal thresholds below 0.00001 become 1.0; then both key sets.
  void PostLoad();
  // The level of detail 0 to 4 for projected-size and distance keys: the
  // first diagonal threshold the size exceeds, then the first distance
  // threshold from there that the distance stays under. A type outside 0
  // to 13 reads row kVT_Default.
  s32 SelectLOD(s32 type, s64 sizeKey, s64 distanceKey) const;
  const VisualTypeDefinition& Row(s32 type) const;

  VisualTypeDefinition VisualTypeDefs[kVT_Count];
};

// The frame's switches that ChooseLOD reads (MeshInstance::ChooseLOD).
struct FrameLODSwitches {
  bool lodEnabled = true;
  // Not -1: every instance draws this level.
  s32 forcedLOD = -1;
  // Above 0: owners asking for full detail get level 0.
  s32 fullDetailCount = 0;
  bool lodByVisualType = true;
  bool typeLOD[kVT_Count] = {true, true, true, true, true, true, true,
                             true, true, true, true, true, true, true};

  // The LOD-by-type switches, per-type switches and full-detail count of
  // the render options (the level-of-detail switch on, nothing forced).
  static FrameLODSwitches From(const RenderOptions& options);
};

// Registers the resource type (later calls do nothing).
void RegisterVisualTypeDefinitionsType();
RsTypeDescriptor* VisualTypeDefinitionsDescriptor();

// Resolves "Renderer/VisualTypes.VsTyp", loads it at blocking priority and
// keeps it for the program's life; false (with an ERROR line) when it
// cannot be found or loaded.
bool LoadVisualTypeDefinitions();
// The loaded table, or null before LoadVisualTypeDefinitions succeeded.
const VisualTypeDefinitions* GetVisualTypeDefinitions();
// One Info line per row on the start-up channel (2): its enumerator, culling
// ranges and level-of-detail thresholds.
void LogVisualTypes(const VisualTypeDefinitions& table);
// Tests and tools hand the readers a table of their own (null: none).
void SetVisualTypeDefinitions(const VisualTypeDefinitions* table);
