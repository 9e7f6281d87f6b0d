/*
 * Holds the numeric decisions of animated locomotion as functions that keep no state between
 * calls, apart from one interned joint name. Choosers return an index or -1, and the angle
 * functions turn degrees into cosines with out-of-range values marking special cases.
 */
#include "game/player/locomotion/locomotion_rules.h"

#include <cmath>

#include "anim/move_direction.h"
#include "core/math/scalar.h"

s32 ChooseIdle(const Array<Stance::IdleAnim>& idles, f32 r) {
  f32 sum = 0;
  for (u32 i = 0; i < idles.Count(); ++i) {
    sum += idles[i].a;
    // With probabilities 0.5 and 0.3, a draw of 0.6 passes 0.5 and stops at 0.8, index 1; a draw
    // of 0.9 finds none. The strict test keeps a leading entry of probability 0 from winning a
    // draw of 0.
    if (sum > r) return s32(i);
  }
  return -1;
}

s32 ChooseStopEntry(const Array<Stance::TimedAnim>& stops, f32 phase) {
  s32 chosen = -1;
  for (u32 i = 0; i < stops.Count(); ++i) {
    const f32 d = phase - stops[i].a;
    // For entries at 0.50 and 0.55, phase 0.52 fits both, and the later index wins.
    if (d > -0.05f && d < 0.1f) chosen = s32(i);
  }
  return chosen;
}

s32 ChooseTurnClip(const TurnClipFacts* clips, u32 count, f32 angleDegrees) {
  for (u32 i = 0; i < count; ++i) {
    if (!clips[i].loaded) continue;
    // A one-second clip turning 1.5708 rad/s covers about 90 degrees, enough for a 60 degree
    // request. List order decides between clips that suffice.
    if (clips[i].length * std::fabs(clips[i].turnRate) * Math::kRadToDeg >= angleDegrees) return s32(i);
  }
  return -1;
}

f32 TurnClipRate(f32 maxAngularVelocity, f32 angleDegrees, f32 dt, f32 clipTurnRate) {
  const f32 clipDegrees = std::fabs(clipTurnRate) * Math::kRadToDeg;
  if (clipDegrees < 0.00001f || dt <= 0.0f) return 0.0f;
  f32 wanted = maxAngularVelocity;
  // The cap by angle over dt keeps one tick from overshooting. With a maximum of 360, angle 90, dt
  // 0.5 and a 90 degrees per second clip, wanted becomes 180 and the rate 2.
  if (angleDegrees / dt < wanted) wanted = angleDegrees / dt;
  if (180.0f / dt < wanted) wanted = 180.0f / dt;
  return wanted / clipDegrees;
}

PhysicalMaterialType FootstepMaterial(PhysicalMaterialType own, PhysicalMaterialType ground,
                                      PhysicalMaterialType surface, const bool* tableHasEntry) {
  PhysicalMaterialType m = own != kPMT_Num ? own : ground != kPMT_None ? ground : surface;
  // The range check must precede the table lookup, which uses the material as an index.
  if (m < kPMT_None || m >= kPMT_Num) return kPMT_None;
  if (m != kPMT_None && tableHasEntry != nullptr && !tableHasEntry[m]) m = kPMT_Dirt;
  return m;
}

DirectionSpeeds ComputeDirectionSpeeds(const SpeedSources& s) {
  DirectionSpeeds out;
  if (!s.hasForwardMotion || !s.hasStance || s.attached) return out;
  if (s.hasGroundSpeeds) {
    out.forward = s.groundSpeeds[kDIRECTION_Forward];
    out.backward = s.groundSpeeds[kDIRECTION_Backward];
    out.left = s.groundSpeeds[kDIRECTION_Left];
    out.right = s.groundSpeeds[kDIRECTION_Right];
  } else {
    out.forward = out.backward = out.left = out.right = s.fastestForwardCycle;
    if (s.hasStrafeMotion) out.left = out.right = s.fastestStrafeCycle;
  }
  if (s.stanceOverrides != nullptr) {
    const f32* o = s.stanceOverrides;
    // An override of 0 still counts and stops that direction; -1 alone leaves the speed as
    // computed.
    if (o[kDIRECTION_Forward] != -1.0f) out.forward = o[kDIRECTION_Forward];
    if (o[kDIRECTION_Backward] != -1.0f) out.backward = o[kDIRECTION_Backward];
    if (o[kDIRECTION_Left] != -1.0f) out.left = o[kDIRECTION_Left];
    if (o[kDIRECTION_Right] != -1.0f) out.right = o[kDIRECTION_Right];
  }
  return out;
}

f32 GroundSpeedRatio(bool hasGroundSpeeds, const f32* groundSpeeds, s32 direction) {
  // The negated comparison also catches NaN and the unset value -1, so the division below has a
  // positive divisor.
  if (!hasGroundSpeeds || !(groundSpeeds[kDIRECTION_Forward] > 0.0f)) return 1.0f;
  return groundSpeeds[direction] / groundSpeeds[kDIRECTION_Forward];
}

f32 MovingTurnAngleCosine(f32 degrees) { return std::cos(Math::Clamp(degrees, 5.0f, 180.0f) * Math::kDegToRad); }

f32 MovementAngleCosine(f32 degrees) {
  // The clamp stops at 175 degrees, so a real limit's cosine stays above -1 and cannot be mistaken
  // for no limit.
  if (degrees == -1.0f) return -1.0f;
  return std::cos(Math::Clamp(degrees, 5.0f, 175.0f) * Math::kDegToRad);
}

f32 SlidingTurnAngleCosine(f32 degrees) {
  // No cosine equals -2, which makes it usable as the off mark; the negated test sends NaN there
  // too.
  if (!(degrees >= 0.0f && degrees <= 180.0f)) return -2.0f;
  return std::cos(Math::Clamp(degrees, 90.0f, 180.0f) * Math::kDegToRad);
}

f32 AngleOfCosine(f32 cosine) {
  // This test comes first because acos of a value below -1 is NaN.
  if (cosine < -1.0f) return -1.0f;
  return std::acos(cosine) * Math::kRadToDeg;
}

const Name& LocomotionRootJoint() {
  static const Name name = Name::Intern("Root", kNAME_Static);
  return name;
}
