// EffectTable: one effect per surface material (PhysicalMaterialType,
// kPMT_None to kPMT_Sweat), a text resource ("EffectTable", extension
// "FxTbl") that impact settings and footsteps name. A null entry means no
// effect for that material; what to do then is the player's business.
//
// Text: "EffectTable{MaterialMap={kPMT_Wood=@Fx/Splinters;...};}" (or the
// list form in index order); entries the text does not name stay null, and
// a name that is not a material, kPMT_Num included, fails the read.
//
// Ownership: loaded tables belong to the resource system. Threads: the
// resource system's (loading) and whoever reads a loaded table. Failures:
// GetEffectTable answers null for an invalid handle or a failed load.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "effects/effect_ref.h"
#include "effects/effect_table_ref.h"

class Attribute;

struct EffectTable {
  static constexpr const char* kTypeName = "EffectTable";
  // One entry per material value; kPMT_Num is not an entry.
  static constexpr u32 kMaterialCount = 26;
  static Array<Attribute*>* GetAttributes();

  // The effect for a material; null for one out of range.
  RsRef<Effect> Find(s32 material) const {
    return material >= 0 && u32(material) < kMaterialCount ? MaterialMap[material] : RsRef<Effect>();
  }

  RsRef<Effect> MaterialMap[kMaterialCount];
};

// The table of a handle: null for an invalid handle; the loaded instance
// when its row holds one; otherwise loaded at blocking priority.
EffectTable* GetEffectTable(RsRef<EffectTable> handle);

// Registers the resource type; a second call does nothing. The material
// names come from the physics enums, registered before.
void RegisterEffectTableType();
