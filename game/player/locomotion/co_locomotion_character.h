// CoLocomotionCharacter: the locomotion of walking characters. On top of
// the stances, breathing and idles of CoLocomotionAnimation it turns the
// body toward the facing request (turn clips in place, procedural turns,
// the running half-turn), plays stop clips chosen by the walk cycle's
// phase, picks the core stance from the physics character's state, keeps
// the eyes on the look target, plays the start, hard-turn and throttle
// sounds, offers a scriptable top-speed override, and parks an idle
// character without any driver in the static physics state.
//
// The walk is a cross-fade (layer kAP_Movement) of a forward/backward
// motion blend and a strafe motion blend whose clips carry root motion; the
// skeleton hands that motion to the physics character, which moves the
// body. Foot IK reports footfalls, which play the footstep effect of the
// ground's material from FootstepEffects and the footstep sounds; a ground
// adjust node tilts the body to the ground.
//
// Ownership: the entity owns the component; the blend stack owns the nodes.
// Threads: the thread that steps the worlds. Failures: none reported; a
// missing skeleton makes stance changes do nothing, clips that do not load
// are passed over when turn clips are chosen, and a missing stop entry
// only delays the stop.
#pragma once

#include "core/containers/handle_pool.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/locomotion/locomotion_rules.h"
#include "object/values/sound_cue.h"
#include "anim/ik/leg_setup.h"
#include "audio/sound_service.h"

struct EffectTable;
class BlendNode_Adjust;
class BlendNode_CrossFade;
class BlendNode_FootIK;
class BlendNode_Motion;
class CoPhysics;
class CoPhysicsCharacter;

// The stances the character chooses by physics state; only GroundStance,
// SlidingStance and FallingStance are chosen here.
struct CoreStanceSet {
  static constexpr const char* kTypeName = "CoreStanceSet";
  static Array<Attribute*>* GetAttributes();
  RsRef<Stance> GroundStance;
  RsRef<Stance> BoostStance;
  RsRef<Stance> FallingStance;
  RsRef<Stance> SlidingStance;
  RsRef<Stance> FlyingStance;
  RsRef<Stance> UnderGroundStance;
  RsRef<Stance> BlockStance;
};

// Joints a get-up animation reads; stored for other users.
struct GetUpSetup {
  static constexpr const char* kTypeName = "GetUpSetup";
  static Array<Attribute*>* GetAttributes();
  Name RootJoint = Name::Intern("Root", kNAME_Static);
  Name ShoulderJoint = Name::Intern("Rt_Shoulder", kNAME_Static);
  Name SpineTopJoint = Name::Intern("SpineTop", kNAME_Static);
};

class CoLocomotionCharacter : public CoLocomotionAnimation {
public:
  static constexpr u32 kMaxFootstepLegs = 8;
  // How far the eyes move along their clip per tick.
  static constexpr f32 kMaxEyePhaseStep = 0.1f;
  static constexpr const char* kTypeName = "CoLocomotionCharacter";
  // "CoLocomotionCharacter": parent CoLocomotionAnimation, a factory.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Turn states.
  enum : s32 { kTURN_Left = 2, kTURN_Right = 3, kTURN_None = 4 };

  CoLocomotionCharacter();
  ~CoLocomotionCharacter() override;

  void HandleMessage(Message* message) override;
  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPostConstruction() override;
  void Halt() override;
  // throttle × speed scaler × (override forward speed, or the current one).
  f32 GetMaxSpeed(f32 throttle) override;
  // Without a facing request the character faces where it moves.
  s32 GetDefaultRequestKind(s32 channel) override { return channel == kLOCO_Facing ? kLOCOREQ_Self : 0; }
  void SetStance(Stance* stance, f32 blendTime) override;
  // The core stance for the physics state (nothing while an override
  // stance is set or the first stance is pending).
  void PlayBaseStance(f32 blendTime) override;
  void ReleaseAnimations() override;
  bool OnDelete(BlendNode* node) override;

  void SetTopSpeedOverride(f32 speed);
  void ClearTopSpeedOverride();
  bool HasTopSpeedOverride() const { return m_topSpeedOverride != 0; }
  const DirectionSpeeds& GetCurrentSpeeds() const { return m_speeds; }
  s32 GetTurnState() const { return m_turnState; }
  BlendNode_Control* GetTurnNode() const { return m_turnNode; }
  BlendNode_Control* GetStopNode() const { return m_stopNode; }
  bool IsParked() const { return m_parked != 0; }
  bool IsDriven() const { return m_driven != 0; }
  bool IsPhysicsFalling() const { return m_physicsFalling != 0; }
  bool WasStandingLastTick() const { return m_standing != 0; }
  BlendNode_Control* GetEyeNode(s32 which) const { return m_eyeNodes[which]; }
  BlendNode_CrossFade* GetMovementNode() const { return m_movementNode; }
  BlendNode_Motion* GetForwardNode() const { return m_forwardNode; }
  BlendNode_Motion* GetStrafeNode() const { return m_strafeNode; }
  BlendNode_FootIK* GetFootIKNode() const { return m_footIKNode; }
  BlendNode_Adjust* GetGroundAdjustNode() const { return m_groundAdjustNode; }
  BlendNode* GetHeadLookNode() const { return m_headLookNode; }
  const vec3& GetGroundNormal() const { return m_groundNormal; }
  // The ground tilt last given to the adjust and foot IK nodes.
  const quat& GetGroundTilt() const { return m_groundTilt; }
  // Footfalls per leg of LegIKs since the component was made.
  u32 GetFootfalls(u32 leg) const { return leg < kMaxFootstepLegs ? m_footfalls[leg] : 0u; }
  const PoolHandle& GetFootstepEffect() const { return m_footstepEffect; }

  // Accessor attributes (degrees in, clamped, stored as cosines).
  f32 GetMaxMovingTurnAngle() const;
  void SetMaxMovingTurnAngle(const f32& degrees);
  f32 GetMaxMovementAngle() const;
  void SetMaxMovementAngle(const f32& degrees);
  f32 GetMinSlidingTurnAngle() const;
  void SetMinSlidingTurnAngle(const f32& degrees);
  f32 GetAirSpeed() const { return m_airSpeed; }
  void SetAirSpeed(const f32& speed);
  bool IsHardTurnTestEnabled() const { return m_hardTurnTest != 0; }
  // The footstep layer sound the outfit sets.
  void SetFootstepLayerSound(const SoundCue& cue) { m_footstepLayerSound = cue; }

  f32 MinSpeed = 0;
  ::GetUpSetup GetUpSetup;
  CoreStanceSet CoreStances;
  RsRef<EffectTable> FootstepEffects;
  SoundCue FootstepSound;
  bool AlignToGround = false;
  f32 AlignmentScale = 0.8f;
  f32 GroundSpeeds[5] = {-1, -1, -1, -1, -1};
  f32 MinMovingStopSpeed = 0.5f;
  bool MustCompleteTurns = false;
  f32 MovementBlendInTime = 0.1f;
  f32 MovementBlendOutTime = 0.1f;
  f32 TurnBlendInTime = 0.1f;
  f32 TurnBlendOutTime = 0.1f;
  f32 MovementStartFraction = 0.25f;
  f32 MaxMovingTurnFrequency = 1.0f;
  f32 LoopingTurnAngle = 0;
  f32 MinMovingTurnSpeed = 0;
  f32 MinSlidingTurnSpeed = 0.75f;
  SoundCue ThrottleSound;
  SoundCue HardTurnSoundCue;
  SoundCue StartingMovementSoundCue;
  Name LeftEyeJoint;
  Name RightEyeJoint;
  RsRef<AnimResource> EyeAnimation;
  f32 CenterFraction = 0.5f;
  Array<LegSetup> LegIKs;
  bool DisableFootIK = true;
  bool UseCheapFootIK = true;
  bool FootIKFootSteps = true;
  bool FootIKFootStepsOnly = true;
  bool AlignAnkles = true;
  bool LockPlantedFoot = false;
  f32 FootIKLODScale = 1.0f;
  bool DebugFootSteps = false;

private:
  friend void CoLocomotionCharacterAttributeTable(Array<Attribute*>& list);
  CoPhysics* OwnerPhysics() const;
  CoPhysicsCharacter* OwnerCharacterBody() const;
  bool IsAttached() const;
  void RecomputeSpeeds();
  // Movement cross-fade, forward and strafe blends (at once, replacing any).
  void BuildMovementNodes(f32 blendTime);
  void BuildFootIKAndGroundNodes();
  void RemoveMovementNodes();
  void FadeMovement(f32 time, f32 direction);
  void SetPlantedFootLock(bool on);
  void UpdateHeadLookAndGround();
  // Reads each leg's footfall; plays the footsteps when asked.
  void UpdateFootsteps(bool play);
  void UpdateEyes();
  // The movement step; answers "standing".
  bool UpdateMovement(f32 dt);
  void UpdateTurnClips(f32 dt, f32 cosFacing, const vec3& right, const vec3& wanted, bool standing, f32 vsq,
                       s32 facingKind);
  void TurnBodyProcedurally(f32 dt);
  void UpdateThrottleSound();
  void UpdateParking(bool standing);
  void PlaySoundAtOwner(SoundCue& cue);


  u8 m_started = 1;
  f32 m_overrideSpeeds[4] = {-1, -1, -1, -1};
  u8 m_topSpeedOverride = 0;
  DirectionSpeeds m_speeds;
  u8 m_hasGroundSpeeds = 0;
  f32 m_airSpeed = 0;
  u8 m_airSpeedGiven = 0;
  BlendNode_Control* m_turnNode = nullptr;
  BlendNode_Control* m_stopNode = nullptr;
  s32 m_turnState = kTURN_None;
  u8 m_turnIsTurningClip = 0;
  f32 m_lastMovingTurnTime = -1e30f;
  f32 m_cosMaxMovingTurn = 0.5f;
  u8 m_hardTurnTest = 1;
  f32 m_cosMaxMovement = 0.5f;
  f32 m_cosMinSlidingTurn = -2.0f;
  u8 m_hasTurnClips = 0;
  u8 m_hasMovingTurnClips = 0;
  u8 m_hasStopClips = 0;
  u8 m_attached = 0;
  PoolHandle m_throttleHandle;
  SoundCue m_footstepLayerSound;
  BlendNode_Control* m_eyeNodes[2] = {nullptr, nullptr};
  BlendNode_CrossFade* m_movementNode = nullptr;
  BlendNode_CrossFade* m_turnInPlaceNode = nullptr;
  BlendNode_Motion* m_forwardNode = nullptr;
  BlendNode_Motion* m_strafeNode = nullptr;
  BlendNode_FootIK* m_footIKNode = nullptr;
  BlendNode_Adjust* m_groundAdjustNode = nullptr;
  vec3 m_groundNormal{0, 1, 0};
  quat m_groundTilt = quat::Identity();
  PoolHandle m_footstepEffect;
  u32 m_footfalls[kMaxFootstepLegs] = {};
  // The world tick of the last tick the character was not standing.
  u32 m_lastMovingTick = 0;
  u8 m_driven = 0;
  u8 m_parked = 0;
  u8 m_physicsFalling = 0;
  u8 m_standing = 1;
};
