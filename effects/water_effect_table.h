// WaterEffectTable: per surface material (PhysicalMaterialType, kPMT_None
// to kPMT_Sweat) the effects a body plays in water: entering, leaving,
// idling and moving, with the speeds that gate them (WaterEffectData). A
// text resource ("WaterEffectTable", extension "WtrFx") that a physics
// component names ("WaterEffects"); the physics code plays the effects.
//
// Text: "WaterEffectTable{MaterialMap={kPMT_Water=WaterEffectData{...};};}"
// (or the list form in index order); entries the text does not name keep
// the WaterEffectData defaults, and a name that is not a material,
// kPMT_Num included, fails the read.
//
// Ownership: loaded tables belong to the resource system. Threads: the
// resource system's (loading) and whoever reads a loaded table. Failures:
// GetWaterEffectTable answers null for an invalid handle or a failed load.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "effects/effect_ref.h"
#include "effects/water_effect_table_ref.h"

class Attribute;

struct WaterEffectData {
  static constexpr const char* kTypeName = "WaterEffectData";
  static Array<Attribute*>* GetAttributes();

  RsRef<Effect> EntranceEffect;
  RsRef<Effect> ExitEffect;
  RsRef<Effect> IdleEffect;
  RsRef<Effect> MotionEffect;
  f32 MotionEffectMinSpeed = 0.1f;
  f32 EntranceEffectMinSpeed = 1.0f;
  f32 ExitEffectMinSpeed = 1.0f;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<WaterEffectData> : std::true_type {};

class WaterEffectTable {
public:
  static constexpr const char* kTypeName = "WaterEffectTable";
  // One entry per material value; kPMT_Num is not an entry.
  static constexpr u32 kMaterialCount = 26;
  static Array<Attribute*>* GetAttributes();

  // The record for a material; null for one out of range.
  const WaterEffectData* Find(s32 material) const {
    return material >= 0 && u32(material) < kMaterialCount ? &MaterialMap[material] : nullptr;
  }

  WaterEffectData MaterialMap[kMaterialCount];
};

// The table of a handle: null for an invalid handle; the loaded instance
// when its row holds one; otherwise loaded at blocking priority.
WaterEffectTable* GetWaterEffectTable(RsRef<WaterEffectTable> handle);

// Registers the resource type; a second call does nothing. The material
// names come from the physics enums, registered before.
void RegisterWaterEffectTableType();
