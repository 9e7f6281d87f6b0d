// Stance: the animations of one locomotion state of a character (type
// "Stance", extension "Stnce", stored as attribute text): how it starts and
// ends, breathes and idles, moves in each direction at several speeds,
// turns, stops, attacks, dies, gets up, staggers, flinches, flails, jumps
// and overlays, with a few switches and numbers. Locomotion, battles and
// interactions play what the current stance names; the stance plays
// nothing itself.
//
// Text: a "Stance" block of its attributes in any order. StaggerAnims,
// FlinchAnims and GroundSpeedOverrides are five entries indexed by
// MoveDirection, written as a list in index order. Tuple lists
// (StopAnims, IdleAnims, RangedAttackAnims) must open with "[" ("expected
// token '[', got something else" otherwise). AttackAnim and DeathAnim have
// no field: they read and write the first entry of RangedAttackAnims (an
// AttackAnim write sets its distance to 1.0) and DeathAnims.
//
// Effect and SimOverride name types of other subsystems; until those types
// are registered the references read as the invalid handle (and so do not
// survive a write).
//
// Ownership: the resource manager creates and destroys stances; a stance
// holds handles only (no counts). Threads: a loaded stance is read by any
// thread. Failures: unknown attributes, bad enum names and malformed values
// are reported by the text reader; what reads keeps its default.
#pragma once

#include "anim/anim_enums.h"
#include "anim/move_direction.h"
#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/text/name.h"

class AnimResource;
class Effect;
class InputDataStream;
class OutputDataStream;
class SimulationData;
class Attribute;
struct RsTypeDescriptor;

struct Stance {
  static constexpr const char* kTypeName = "Stance";
  using AnimRef = RsRef<AnimResource>;
  using TimedAnim = Tuple<f32, AnimRef>;
  using IdleAnim = Tuple<f32, AnimRef, bool>;

  Stance();
  static Array<Attribute*>* GetAttributes();

  // Any of the forward, backward, left and right overrides set (not −1);
  // the kDIRECTION_None entry is not looked at.
  bool HasGroundSpeedOverride() const;

  AnimRef GetAttackAnim() const;
  void SetAttackAnim(const AnimRef& animation);
  AnimRef GetDeathAnim() const;
  void SetDeathAnim(const AnimRef& animation);

  AnimRef StartAnim;
  AnimRef EndAnim;
  Name StartEndJoint;
  AnimRef BreatheAnim;
  Array<AnimRef> ForwardAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> BackwardAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> StrafeLeftAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> StrafeRightAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> TurnRightAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> TurnLeftAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> MovingTurnRightAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> MovingTurnLeftAnims{kMEMTAG_AnimRuntime};
  AnimRef LoopingTurnAnim;
  Array<TimedAnim> StopAnims{kMEMTAG_AnimRuntime};
  Array<IdleAnim> IdleAnims{kMEMTAG_AnimRuntime};
  Array<TimedAnim> RangedAttackAnims{kMEMTAG_AnimRuntime};
  Array<AnimRef> DeathAnims{kMEMTAG_AnimRuntime};
  AnimRef GetUpFromBackAnim;
  AnimRef GetUpFromBellyAnim;
  AnimRef StaggerAnims[kMoveDirectionCount];
  AnimRef FlinchAnims[kMoveDirectionCount];
  AnimRef FlailForwardAnim;
  AnimRef FlailForwardTransitionAnim;
  AnimRef FlailBackwardAnim;
  AnimRef FlailBackwardTransitionAnim;
  AnimRef BraceAgainstAirAnim;
  AnimRef JumpAnim;
  Range<f32> JumpWindow{0.0f, 1.0f};
  AnimRef StunnedAnim;
  AnimRef OverlayAnim;
  Name OverlayJoint;
  AnimationPriority OverlayAnimPriority = kAP_Overlay;
  vec3 JumpFinalVelocity;
  vec3 JumpFinalAngularVelocity;
  AnimRef FakeTurnLeftAnim;
  AnimRef FakeTurnRightAnim;
  AnimRef Running180Anim;
  RsRef<::Effect> Effect;
  RsRef<SimulationData> SimOverride;
  bool EnableHeadTracking = true;
  bool EnableLegIK = true;
  f32 GroundSpeedOverrides[kMoveDirectionCount] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  f32 BreatheOffset = 0.0f;
  f32 BreatheScale = 0.0f;
};

template <class T>
struct RsTypeOf;
template <>
struct RsTypeOf<Stance> {
  static RsTypeDescriptor* Descriptor();
};

// The type's text writer and reader (a "Stance" block; the null form for
// no stance).
void WriteStanceText(const void* object, OutputDataStream& stream);
void ReadStanceText(void** object, InputDataStream& stream);

RsRef<Stance> StanceFromName(const char* name);
// The loaded stance; otherwise loads it at priority 1000 and waits. Null for
// a null handle or a failed load.
Stance* GetStance(RsRef<Stance> handle);

// The type "Stance" with its manager (once; later calls do nothing).
void RegisterStanceType();
