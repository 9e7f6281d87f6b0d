// ImpactEffectsData: what a body plays when it hits something and how hard
// and how often hits must come to count: the effect table to pick an
// effect from by the material hit, the sound, the least impact speed and
// the least time between impacts. Held by value ("ImpactEffects" of the
// rigid-body component and of outfit accessories); a plain reflected
// record without a type record of its own.
//
// Either accessor's write sets Changed, which tells users to resolve the
// table and the sound again; the two floats are plain members and leave
// it alone. A copy takes every field, Changed included, and a reference
// on the sound's Name; only a new record starts unchanged.
//
// Threads: those of its holder. Failures: none.
#pragma once

#include <type_traits>

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "effects/effect_table_ref.h"
#include "object/values/sound_cue.h"

class Attribute;
template <class T>
class Array;

struct ImpactEffectsData {
  static constexpr const char* kTypeName = "ImpactEffectsData";
  static Array<Attribute*>* GetAttributes();

  RsRef<EffectTable> GetEffects() const { return Effects; }
  void SetEffects(const RsRef<EffectTable>& effects) {
    Effects = effects;
    Changed = true;
  }
  // A copy of the cue, holding its own reference on the Name.
  SoundCue GetSound() const { return Sound; }
  void SetSound(const SoundCue& sound) {
    Sound = sound;
    Changed = true;
  }

  RsRef<EffectTable> Effects;
  SoundCue Sound;
  f32 MinImpactSpeed = 0;
  f32 MinTimeBetweenImpacts = 0;
  bool Changed = false;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<ImpactEffectsData> : std::true_type {};
