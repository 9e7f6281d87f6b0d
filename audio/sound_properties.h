// SoundProperties: the per-event settings of the sound designers'
// programmer report ("SoundProperties" blocks): 3D, looping, the retrigger,
// cutoff and delay limits, ducking and the event's parameter indices. The
// audio system keeps one per registered event, keyed by its Name, with the
// index of the project the event belongs to.
//
// A fresh record holds the defaults below; its arrays and table keep their
// storage under memory tag 21 (Sound). A plain value: copies add
// references to the names. Threads: as the containers it holds.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"

class Attribute;

struct SoundProperties {
  static constexpr const char* kTypeName = "SoundProperties";
  // Id, Is3D, HeadRelative, Loops, UnloadOnSilence, Duration,
  // RetriggerRadius, CutoffRadius, MaxRetriggerInstances,
  // MinRetriggerTime, SoundDelayTime, CategoriesToDuck, DuckingVolumes,
  // Name, Params, in that order.
  static Array<Attribute*>* GetAttributes();

  // Set when the report is registered; not part of the text.
  s32 ProjectIndex = -1;
  s32 Id = -1;
  bool Is3D = false;
  bool HeadRelative = false;
  bool Loops = false;
  bool UnloadOnSilence = false;
  f32 Duration = 0.0f;
  f32 RetriggerRadius = -1.0f;
  f32 CutoffRadius = -1.0f;
  s32 MaxRetriggerInstances = 1;
  f32 MinRetriggerTime = 0.0f;
  f32 SoundDelayTime = 0.0f;
  Array<::Name> CategoriesToDuck{kMEMTAG_Sound};
  Array<f32> DuckingVolumes{kMEMTAG_Sound};
  HashTable<::Name, s32> Params{kMEMTAG_Sound};
  ::Name Name;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<SoundProperties> : std::true_type {};
