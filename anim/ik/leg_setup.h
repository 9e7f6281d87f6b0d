// LegSetup: the reflected description of one leg of a character (its hip,
// knee, ankle and toe joints, the knee's bend limits, where the foot
// counts as planted and raised, how far the hip may drop, which way the
// knee bends, and whether a footfall plays an effect and a sound).
// Character prototypes carry an array of them; the foot IK node
// (blend_node_foot_ik.h) copies them.
//
// Plain values: the names hold references, copied and released with the
// record. Threads: any. Failures: none; a joint name the rig lacks makes
// the foot IK node skip the leg.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"

class Attribute;

struct LegSetup {
  static constexpr const char* kTypeName = "LegSetup";
  static Array<Attribute*>* GetAttributes();

  Name HipJoint;
  Name KneeJoint;
  Name AnkleJoint;
  Name ToeJoint;
  f32 KneeMinCosAngle = 0.95f;
  f32 KneeMaxCosAngle = -0.99f;
  f32 FootPlantedScale = 0.07f;
  f32 FootRaisedScale = 0.3f;
  f32 MaxExtensionScale = 1.3f;
  bool KneeFwd = true;
  bool TriggerFX = true;
  bool TriggerSound = true;
};

template <>
struct IsRelocatable<LegSetup> : std::true_type {};
