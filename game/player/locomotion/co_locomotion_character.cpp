/*
 * Turns move input and facing requests into walking, turning, stopping and standing by steering
 * nodes on the owner's blend stack. A stance chosen by PlayBaseStance goes through SetStance,
 * which rebuilds the node set; each Update then reads the request channels, tilts to the ground,
 * picks between walk cycle, turn clip and stop clip, and ends with footsteps, eyes, throttle sound
 * and parking the body. The node pointers belong to the stack, so one must be cleared when its
 * node is stopped or reported deleted. The flags for attachment and available clips have to be set
 * before nodes are built, and speeds are recomputed after that.
 */
#include "game/player/locomotion/co_locomotion_character.h"

#include <algorithm>
#include <cmath>

#include "anim/blend/blend_node_adjust.h"
#include "anim/blend/blend_node_blend_base.h"
#include "anim/blend/blend_node_look_at.h"
#include "anim/blend/blend_node_motion.h"
#include "anim/blend/blend_stack.h"
#include "anim/ik/blend_node_foot_ik.h"
#include "anim/skeleton.h"
#include "effects/effect_table.h"
#include "effects/play_effect.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/physics_world.h"
#include "anim/co_skeleton.h"
#include "anim/move_direction.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "core/math/scalar.h"
#include "game/player/locomotion/locomotion_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/character/co_physics_character.h"
#include "game/player/locomotion/co_locomotion_simple.h"

KW_TYPE_NAME(CoreStanceSet, "CoreStanceSet");
KW_TYPE_NAME(GetUpSetup, "GetUpSetup");

namespace {

// The physics states locomotion asks about, interned once.
const Name& PhysState(int which) {
  // The order of this array has to match the kPHYS_ enum below, because `which` is used directly
  // as its index: kPHYS_Falling is 2 and reads the third name. Callers must pass one of the enum
  // values. Being local to the function, the names are interned on the first call and not during
  // static initialisation.
  static const Name names[4] = {Name::Intern("PhysOnGround", kNAME_Static), Name::Intern("PhysSliding", kNAME_Static),
                                Name::Intern("PhysFalling", kNAME_Static), Name::Intern("PhysStatic", kNAME_Static)};
  return names[which];
}
enum { kPHYS_OnGround, kPHYS_Sliding, kPHYS_Falling, kPHYS_Static };

// A missing body is in no state, so callers can pass the result of OwnerCharacterBody without
// testing it first. The names are interned, so the test compares names and not a state number.
bool StateIs(CoPhysicsCharacter* body, int which) {
  return body != nullptr && body->GetStateName() == PhysState(which);
}

// The facts of the turn clips of a list, for the choice.
s32 ChooseFrom(const Array<Stance::AnimRef>& list, f32 angle) {
  // Facts are gathered for at most 16 clips, so clips further down a longer list are not
  // considered. A clip that does not load keeps its slot with `loaded` false, which keeps the
  // returned index valid for the stance's own list. The callers treat a negative result as no
  // suitable clip.
  TurnClipFacts facts[16];
  const u32 count = list.Count() < 16 ? list.Count() : 16;
  for (u32 i = 0; i < count; ++i) {
    AnimResource* resource = GetAnimResource(list[i]);
    facts[i].loaded = resource != nullptr;
    if (resource != nullptr) {
      facts[i].length = resource->playLength;
      facts[i].turnRate = resource->turnRate;
    }
  }
  return ChooseTurnClip(facts, count, angle);
}

}  // namespace

// --- Records -------------------------------------------------------------------

void CoreStanceSetAttributeTable(Array<Attribute*>& list) {
  using R = CoreStanceSet;
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, GroundStance), "GroundStance")
      ->SetDescription("The stance set to play while walking/running along the ground.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, BoostStance), "BoostStance")
      ->SetDescription("The stance set to play while boosting.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, SlidingStance), "SlidingStance")
      ->SetDescription("The stance set to play while sliding.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, FallingStance), "FallingStance")
      ->SetDescription("The stance set to play while falling.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, FlyingStance), "FlyingStance")
      ->SetDescription("The stance set to play while flying.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, UnderGroundStance), "UnderGroundStance")
      ->SetDescription("The stance used while burrowing under ground.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, BlockStance), "BlockStance")
      ->SetDescription("The stance used while blocking.");
}

Array<Attribute*>* CoreStanceSet::GetAttributes() {
  return ClassAttributeList<CoreStanceSet>(&CoreStanceSetAttributeTable);
}

void GetUpSetupAttributeTable(Array<Attribute*>& list) {
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(GetUpSetup, RootJoint), "RootJoint");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(GetUpSetup, ShoulderJoint), "ShoulderJoint");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(GetUpSetup, SpineTopJoint), "SpineTopJoint");
}

Array<Attribute*>* GetUpSetup::GetAttributes() { return ClassAttributeList<GetUpSetup>(&GetUpSetupAttributeTable); }

void CoLocomotionCharacterAttributeTable(Array<Attribute*>& list) {
  using C = CoLocomotionCharacter;
  // The inherited stopping multiplier starts lower for walking characters.
  if (Attribute* inherited = FindAttribute(Name::Intern("DecelerationMultiplier", kNAME_Find), list)) {
    // The cast relies on the inherited attribute being a plain f32 one. A clone with the new
    // default replaces the entry in this class's list, so the parent's own attribute object is not
    // altered for other classes that use it.
    auto* typed = static_cast<TypedAttribute<f32>*>(inherited);
    ReplaceAttribute(list, "DecelerationMultiplier", typed->CloneWithDefault(0.125f));
  }
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinSpeed), "MinSpeed")
      ->SetDescription("The minimum speed at which the entity will move, if it is moving at all.");
  AddReferenceAttribute<::GetUpSetup>(list, KW_ATTRIBUTE_OFFSET(C, GetUpSetup), "GetUpSetup")
      ->SetDescription("The get up setup info.");
  AddReferenceAttribute<CoreStanceSet>(list, KW_ATTRIBUTE_OFFSET(C, CoreStances), "CoreStances")
      ->SetDescription("The reference to the set of core stances used when this weapon is equipped.");
  AddReferenceAttribute<RsRef<EffectTable>>(list, KW_ATTRIBUTE_OFFSET(C, FootstepEffects), "FootstepEffects")
      ->SetDescription("EffectTable with the footstep effects to play when walking on various surfaces.");
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, FootstepSound), "FootstepSound")
      ->SetDescription(
          "The sound to play when the character takes a step. This is generally combined with a per-surface sound "
          "embedded in the FootstepEffect.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AlignToGround), "AlignToGround")
      ->SetDescription("If the character be aligned to the supporting surface.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, AlignmentScale), "AlignmentScale")
      ->SetDescription("Controls how much the character aligns to the surface.");
  // The enum given here is also what indexes GroundSpeeds in the rest of the code, as in
  // GroundSpeeds[kDIRECTION_Left]. Its order and the array's layout have to stay in step.
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<f32>(kMoveDirectionCount, "GroundSpeeds",
                                                                 EnumKeyOf<MoveDirection>(),
                                                                 KW_ATTRIBUTE_OFFSET(C, GroundSpeeds)));
  // Accessors are used where storing a value has a side effect or changes its form. AirSpeed also
  // records that it was given, and the angles are kept as cosines, so writing these members by
  // offset would bypass that work.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("AirSpeed", &C::GetAirSpeed, &C::SetAirSpeed));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("MaxMovingTurnAngle", &C::GetMaxMovingTurnAngle,
                                                                       &C::SetMaxMovingTurnAngle));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("MaxMovementAngle", &C::GetMaxMovementAngle,
                                                                       &C::SetMaxMovementAngle));
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinMovingStopSpeed), "MinMovingStopSpeed");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, MustCompleteTurns), "MustCompleteTurns");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MovementBlendInTime), "MovementBlendInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MovementBlendOutTime), "MovementBlendOutTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, TurnBlendInTime), "TurnBlendInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, TurnBlendOutTime), "TurnBlendOutTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MovementStartFraction), "MovementStartFraction");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MaxMovingTurnFrequency), "MaxMovingTurnFrequency");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, LoopingTurnAngle), "LoopingTurnAngle");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinMovingTurnSpeed), "MinMovingTurnSpeed");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>(
                         "MinSlidingTurnAngle", &C::GetMinSlidingTurnAngle, &C::SetMinSlidingTurnAngle));
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinSlidingTurnSpeed), "MinSlidingTurnSpeed");
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, ThrottleSound), "ThrottleSound");
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, HardTurnSoundCue), "HardTurnSoundCue");
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, StartingMovementSoundCue), "StartingMovementSoundCue");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, LeftEyeJoint), "LeftEyeJoint");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, RightEyeJoint), "RightEyeJoint");
  AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, EyeAnimation), "EyeAnimation");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CenterFraction), "CenterFraction");
  AddReferenceAttribute<Array<LegSetup>>(list, KW_ATTRIBUTE_OFFSET(C, LegIKs), "LegIKs")
      ->SetDescription("The array of leg setups.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DisableFootIK), "DisableFootIK")
      ->SetDescription("Set to true to disable foot IK");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, UseCheapFootIK), "UseCheapFootIK")
      ->SetDescription("Set to true to enable cheap foot ik raycasts.  Looks fine for small/AI characters.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, FootIKFootSteps), "FootIKFootSteps")
      ->SetDescription("Set to true to get footstep sounds procedurally from footik.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, FootIKFootStepsOnly), "FootIKFootStepsOnly")
      ->SetDescription("Set to true to get footstep sounds/effects but disable foot ik proper.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AlignAnkles), "AlignAnkles");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, LockPlantedFoot), "LockPlantedFoot")
      ->SetDescription("Lock the foot to the plant location");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FootIKLODScale), "FootIKLODScale")
      ->SetDescription("Scale on screen space size where IK will LOD out");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DebugFootSteps), "DebugFootSteps");
}

RTTIType* CoLocomotionCharacter::GetStaticType() {
  return StaticTypeRecord<CoLocomotionCharacter>(&CoLocomotionAnimation::GetStaticType,
                                                 &ClassFactory<CoLocomotionCharacter>,
                                                 &CoLocomotionCharacter::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoLocomotionCharacter::GetAttributes() {
  return ClassAttributeList<CoLocomotionCharacter, CoLocomotionAnimation>(&CoLocomotionCharacterAttributeTable);
}

CoLocomotionCharacter::CoLocomotionCharacter() : CoLocomotionAnimation(750.0f), LegIKs(kMEMTAG_Gameplay) {
  Type = GetStaticType();
  // This has to equal the default the attribute table puts in place of the inherited one, or a
  // fresh object would differ from its own reflected default. The two angles go through their
  // setters so that the stored cosines and m_hardTurnTest are derived together.
  DecelerationMultiplier = 0.125f;
  SetMaxMovingTurnAngle(60.0f);
  SetMaxMovementAngle(60.0f);
}

CoLocomotionCharacter::~CoLocomotionCharacter() = default;

// --- Attributes ------------------------------------------------------------------

f32 CoLocomotionCharacter::GetMaxMovingTurnAngle() const { return AngleOfCosine(m_cosMaxMovingTurn); }

// The angle is kept as a cosine so that UpdateMovement can compare it with a dot product and needs
// no acos each tick. A value that is not finite is ignored and the previous limit stays. The small
// tolerance around -1 absorbs rounding in the cosine.
void CoLocomotionCharacter::SetMaxMovingTurnAngle(const f32& degrees) {
  if (!std::isfinite(degrees)) return;
  m_cosMaxMovingTurn = MovingTurnAngleCosine(degrees);
  // 180 degrees: no turn is ever too hard.
  m_hardTurnTest = std::fabs(m_cosMaxMovingTurn + 1.0f) < 0.00001f ? 0 : 1;
}

f32 CoLocomotionCharacter::GetMaxMovementAngle() const { return AngleOfCosine(m_cosMaxMovement); }

// Limits how far the facing may be off when a standing character sets off. Beyond it
// UpdateMovement fades the walk and lets the turn run first. As above, a value that is not finite
// leaves the old limit in place.
void CoLocomotionCharacter::SetMaxMovementAngle(const f32& degrees) {
  if (!std::isfinite(degrees)) return;
  m_cosMaxMovement = MovementAngleCosine(degrees);
}

f32 CoLocomotionCharacter::GetMinSlidingTurnAngle() const { return AngleOfCosine(m_cosMinSlidingTurn); }

void CoLocomotionCharacter::SetMinSlidingTurnAngle(const f32& degrees) {
  m_cosMinSlidingTurn = SlidingTurnAngleCosine(degrees);
}

// The flag records that a speed was set explicitly, which the number alone could not tell if it
// happened to equal the default.
void CoLocomotionCharacter::SetAirSpeed(const f32& speed) {
  m_airSpeed = speed;
  m_airSpeedGiven = 1;
}

// Fills each direction with the same speed. GetMaxSpeed and the stop clip test read the first
// entry, and the flag, not the value, decides whether the override counts. Clearing it puts -1
// back into the entries.
void CoLocomotionCharacter::SetTopSpeedOverride(f32 speed) {
  m_topSpeedOverride = 1;
  for (f32& s : m_overrideSpeeds) s = speed;
}

void CoLocomotionCharacter::ClearTopSpeedOverride() {
  m_topSpeedOverride = 0;
  for (f32& s : m_overrideSpeeds) s = -1.0f;
}

// The result scales linearly with throttle: with a forward speed of 6, a scaler of 1 and a
// throttle of 0.5 it is 3. Other directions are not looked up here; their differences enter
// through the root motion scale of their cycles in BuildMovementNodes.
f32 CoLocomotionCharacter::GetMaxSpeed(f32 throttle) {
  const f32 forward = m_topSpeedOverride != 0 ? m_overrideSpeeds[0] : m_speeds.forward;
  return throttle * GetSpeedScaler() * forward;
}

// --- Helpers ---------------------------------------------------------------------

namespace {

// A looping cycle of a motion list: starts at `start` of its clip and moves
// the root by `scale` of the clip's root motion.
void AddCycles(BlendNode_Motion::CycleList& list, const Array<Stance::AnimRef>& clips, f32 start, f32 scale) {
  // Each clip gets its own looping control node, stored with its natural speed so that the motion
  // node can match a requested speed. The new node belongs to this loop until it is pushed, which
  // is why a clip without a resource is deleted by hand. If no clip loads, the list stays empty.
  for (const Stance::AnimRef& clip : clips) {
    auto* node = new BlendNode_Control(clip, true, LocomotionRootJoint());
    if (node->resource == nullptr) {
      // A clip that does not load is passed over.
      delete node;
      continue;
    }
    node->SetPhaseOnActivate(start);
    node->rootTranslationScale = vec3(scale, scale, scale);
    list.PushBack({node, BlendNode_Motion::NaturalSpeed(node)});
  }
}

BlendNode_Control* LoopOn(const Stance::AnimRef& clip) {
  return new BlendNode_Control(clip, true, LocomotionRootJoint());
}

// Gives the magnitude the sign of the second argument and ignores its own sign: (4, -0.2) gives -4
// and (-4, 0.3) gives 4. A zero sign counts as positive, so an exactly sideways move is treated as
// forward.
f32 SignedMagnitude(f32 magnitude, f32 sign) { return sign < 0.0f ? -std::fabs(magnitude) : std::fabs(magnitude); }

quat AboutAxis(const vec3& axis, f32 degrees) {
  AxisAngle rotation;
  rotation.axis = axis;
  rotation.angle = degrees;
  return quat::FromAxisAngle(rotation);
}

}  // namespace

CoPhysics* CoLocomotionCharacter::OwnerPhysics() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
}

// An owner's physics component need not be a character body, so the type is checked before the
// cast. Callers must expect null, for an owner with no physics as well as for one with another
// kind.
CoPhysicsCharacter* CoLocomotionCharacter::OwnerCharacterBody() const {
  CoPhysics* physics = OwnerPhysics();
  return physics != nullptr && IsA(physics->GetType(), CoPhysicsCharacter::GetStaticType())
             ? static_cast<CoPhysicsCharacter*>(physics)
             : nullptr;
}

// An owner counts as attached when its transform has a parent, as a rider on a mount does. The
// answer is cached in m_attached, and Update compares the two to notice a change.
bool CoLocomotionCharacter::IsAttached() const {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr && transform->GetParent() != nullptr;
}

// Collects what the current nodes, stance and attributes say about speed and lets
// ComputeDirectionSpeeds decide between them. It reads the motion nodes, so it has to run after
// BuildMovementNodes; run earlier, it would measure the previous walk or none. For each axis the
// faster of the two opposite cycle lists is taken.
void CoLocomotionCharacter::RecomputeSpeeds() {
  SpeedSources sources;
  sources.hasForwardMotion = m_forwardNode != nullptr;
  sources.hasStance = m_currentStance != nullptr;
  sources.attached = m_attached != 0;
  sources.hasGroundSpeeds = m_hasGroundSpeeds != 0;
  for (int i = 0; i < 5; ++i) sources.groundSpeeds[i] = GroundSpeeds[i];
  if (m_forwardNode != nullptr)
    sources.fastestForwardCycle = std::max(BlendNode_Motion::MaxCycleSpeed(m_forwardNode->forward),
                                           BlendNode_Motion::MaxCycleSpeed(m_forwardNode->backward));
  if (m_strafeNode != nullptr) {
    sources.hasStrafeMotion = true;
    sources.fastestStrafeCycle = std::max(BlendNode_Motion::MaxCycleSpeed(m_strafeNode->forward),
                                          BlendNode_Motion::MaxCycleSpeed(m_strafeNode->backward));
  }
  if (m_currentStance != nullptr && m_currentStance->HasGroundSpeedOverride())
    sources.stanceOverrides = m_currentStance->GroundSpeedOverrides;
  m_speeds = ComputeDirectionSpeeds(sources);
}

void CoLocomotionCharacter::PlaySoundAtOwner(SoundCue& cue) {
  if (cue.Name.IsEmpty()) return;
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  // The handle is local and dropped on return, so a sound started here cannot be moved or stopped
  // later by this component. The throttle sound, which needs both, keeps its handle in a member
  // instead.
  PoolHandle handle;
  PlaySoundEventAt(OwnerPosition(), cue, handle, world != nullptr ? s32(world->GetWorldType()) : 0);
}

// A positive direction fades the walk in and a negative one fades it out. The node stays on the
// stack either way, so walking can resume without rebuilding the cycles.
void CoLocomotionCharacter::FadeMovement(f32 time, f32 direction) {
  BlendStack* stack = OwnerStack();
  if (stack != nullptr && m_movementNode != nullptr) stack->FadeNode(m_movementNode, time, direction);
}

void CoLocomotionCharacter::SetPlantedFootLock(bool on) {
  if (m_footIKNode != nullptr) m_footIKNode->SetMode(on);
}

// --- Walk, foot IK and ground nodes ------------------------------------------------

void CoLocomotionCharacter::RemoveMovementNodes() {
  // The forward, strafe and turn-in-place nodes are inputs of the movement node and go with it.
  // The four pointers therefore have to be cleared together, or the inner ones would outlive their
  // nodes.
  StopOwnNode(OwnerStack(), m_movementNode, 0.0f);
  m_movementNode = nullptr;
  m_forwardNode = nullptr;
  m_strafeNode = nullptr;
  m_turnInPlaceNode = nullptr;
}

// Builds a cross-fade with a forward/backward part and a second part, which is a strafe node, a
// rider's turn pair or a breathing loop. It reads m_attached and m_hasTurnClips, so both must be
// up to date. The old nodes are removed before the early return, so without a stack or stance no
// walk remains.
void CoLocomotionCharacter::BuildMovementNodes(f32 blendTime) {
  RemoveMovementNodes();
  BlendStack* stack = OwnerStack();
  if (stack == nullptr || m_currentStance == nullptr) return;
  const Stance& stance = *m_currentStance;
  const bool groundSpeeds = m_hasGroundSpeeds != 0;
  const f32 start = Math::Clamp(MovementStartFraction, 0.0f, 1.0f);

  BlendNode* forwardPart = nullptr;
  if (stance.ForwardAnims.IsEmpty() && stance.BackwardAnims.IsEmpty()) {
    // With neither forward nor backward clips the breathing loop fills the slot and m_forwardNode
    // stays null. UpdateMovement then takes the character as standing and not moving, whatever the
    // input.
    forwardPart = LoopOn(stance.BreatheAnim);
  } else {
    m_forwardNode = new BlendNode_Motion();
    AddCycles(m_forwardNode->forward, stance.ForwardAnims, start, 1.0f);
    // Backward steps scale their root motion by the ratio from GroundSpeedRatio, while forward
    // ones keep 1. The strafe lists below do the same for left and right.
    AddCycles(m_forwardNode->backward, stance.BackwardAnims, start,
              GroundSpeedRatio(groundSpeeds, GroundSpeeds, kDIRECTION_Backward));
    forwardPart = m_forwardNode;
  }

  BlendNode* secondPart = nullptr;
  if (m_attached != 0 && m_hasTurnClips != 0) {
    // Reading entry 0 of both lists is valid because m_hasTurnClips is set only when neither is
    // empty. The right turn starts with the full weight. An attached owner gets this pair in place
    // of strafing, even if the stance has strafe clips.
    m_turnInPlaceNode = new BlendNode_CrossFade(new BlendNode_Control(stance.TurnRightAnims[0], false, LocomotionRootJoint()),
                                                new BlendNode_Control(stance.TurnLeftAnims[0], false, LocomotionRootJoint()));
    m_turnInPlaceNode->inputs[0].weight = 1.0f;
    secondPart = m_turnInPlaceNode;
  } else if (stance.StrafeLeftAnims.IsEmpty() || stance.StrafeRightAnims.IsEmpty()) {
    secondPart = LoopOn(stance.BreatheAnim);
  } else {
    m_strafeNode = new BlendNode_Motion();
    AddCycles(m_strafeNode->forward, stance.StrafeRightAnims, start,
              GroundSpeedRatio(groundSpeeds, GroundSpeeds, kDIRECTION_Right));
    AddCycles(m_strafeNode->backward, stance.StrafeLeftAnims, start,
              GroundSpeedRatio(groundSpeeds, GroundSpeeds, kDIRECTION_Left));
    secondPart = m_strafeNode;
  }

  m_movementNode = new BlendNode_CrossFade(forwardPart, secondPart);
  // Even weights are only a starting point; the walking branch of UpdateMovement sets them from
  // the move direction.
  m_movementNode->inputs[0].weight = 0.5f;
  m_movementNode->inputs[1].weight = 0.5f;
  AddOwnNode(stack, kAP_Movement, m_movementNode, blendTime, 0.1f, stance.BreatheAnim.IsValid() ? 0.0f : -1.0f);
}

void CoLocomotionCharacter::BuildFootIKAndGroundNodes() {
  BlendStack* stack = OwnerStack();
  // Both nodes are stopped and their pointers cleared before any return, so this also serves to
  // take them away when the owner becomes attached. A rider gets neither, since it does not stand
  // on the ground itself.
  StopOwnNode(stack, m_footIKNode, 0.0f);
  StopOwnNode(stack, m_groundAdjustNode, 0.0f);
  m_footIKNode = nullptr;
  m_groundAdjustNode = nullptr;
  if (stack == nullptr || m_attached != 0) return;
  // Foot IK needs leg setups and the stance's consent besides the attribute. Without this node
  // Update plays no footsteps, because those are read from its leg states.
  if (!DisableFootIK && !LegIKs.IsEmpty() && m_currentStance != nullptr && m_currentStance->EnableLegIK) {
    // Cheap foot IK spares the full ray tests; footsteps alone only need
    // the plants, not the solved legs.
    m_footIKNode = new BlendNode_FootIK(LegIKs, !UseCheapFootIK, !FootIKFootStepsOnly);
    AddOwnNode(stack, kAP_FootIK, m_footIKNode, 0.0f, 0.1f, -1.0f);
  }
  if (AlignToGround) {
    Array<Name> root(kMEMTAG_Gameplay);
    root.PushBack(LocomotionRootJoint());
    m_groundAdjustNode = new BlendNode_Adjust(1, root);
    AddOwnNode(stack, kAP_RootAdjust, m_groundAdjustNode, 0.0f, 0.1f, -1.0f);
  }
}

// --- Component hooks ---------------------------------------------------------------

void CoLocomotionCharacter::OnAttached() {
  // A direction left at -1 has no speed of its own, and one given direction is enough to set the
  // flag. It is derived when the component is attached, so the speeds have to be in place by then.
  // The exact comparison is sound because -1 has an exact float form.
  m_hasGroundSpeeds = (GroundSpeeds[kDIRECTION_Forward] != -1.0f || GroundSpeeds[kDIRECTION_Backward] != -1.0f ||
                       GroundSpeeds[kDIRECTION_Left] != -1.0f || GroundSpeeds[kDIRECTION_Right] != -1.0f)
                          ? 1
                          : 0;
  // Footsteps only, with footsteps switched off, would leave the foot IK node nothing to do, so it
  // is disabled before any stance could build it.
  if (!DisableFootIK && !FootIKFootSteps && FootIKFootStepsOnly) DisableFootIK = true;
}

void CoLocomotionCharacter::OnDetached() {
  // The nodes are released first, while the owner's stack can still be reached. Clearing m_started
  // then keeps Update and SetStance from working on a detached component.
  ReleaseAnimations();
  m_started = 0;
  SoundInstance::Stop(SoundInstance::Resolve(m_throttleHandle), true);
  m_throttleHandle = PoolHandle();
}

void CoLocomotionCharacter::OnPostConstruction() {
  CoLocomotionAnimation::OnPostConstruction();
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  static const Name waypoint = Name::Intern("CoWaypointWalking", kNAME_Static);
  // A character with a controller, navigation or waypoint walking can be told to move at any
  // moment, so UpdateParking does not put its body to rest. The check runs once, after
  // construction; a component added later does not change m_driven here.
  m_driven = (owner->GetCachedComponent(kSLOT_Controller) != nullptr ||
              owner->GetCachedComponent(kSLOT_Navigation) != nullptr || owner->GetComponentByName(waypoint) != nullptr)
                 ? 1
                 : 0;
}

void CoLocomotionCharacter::Halt() {
  BlendStack* stack = OwnerStack();
  // The turn and stop clips are cut with a blend-out of zero. m_turnSlot is the base class's
  // pointer to the same node, so it is cleared along with m_turnNode when the two agree, here and
  // in the other places that end a turn.
  if (m_turnNode != nullptr) {
    StopOwnNode(stack, m_turnNode, 0.0f);
    if (m_turnSlot == m_turnNode) m_turnSlot = nullptr;
    m_turnNode = nullptr;
  }
  if (m_stopNode != nullptr) {
    StopOwnNode(stack, m_stopNode, 0.0f);
    m_stopNode = nullptr;
  }
  // The walk is only faded out, at once, and not removed, so the next move input can fade it back
  // in.
  FadeMovement(0.0f, -1.0f);
  CoLocomotionAnimation::Halt();
}

void CoLocomotionCharacter::HandleMessage(Message* message) {
  if (message == nullptr) return;
  if (IsA(message->GetType(), PhysicsStateChanged::GetStaticType())) {
    // Any change of physics state may call for another stance, and PlayBaseStance reads the body's
    // new state itself. If the choice is the stance already playing, SetStance returns without
    // restarting it.
    PlayBaseStance(0.1f);
    m_physicsFalling = StateIs(OwnerCharacterBody(), kPHYS_Falling) ? 1 : 0;
  } else if (IsA(message->GetType(), PhysicsStopRootMotion::GetStaticType())) {
    if (m_forwardNode != nullptr) {
      // Removes the root translation from both walk lists, so that the cycles stop carrying the
      // body. The nodes stay where they are. The strafe cycles are not touched.
      BlendNode_Motion::ClearRootTranslation(m_forwardNode->forward);
      BlendNode_Motion::ClearRootTranslation(m_forwardNode->backward);
    }
  }
  // A kill or anything else changes nothing here.
}

// --- Stances -------------------------------------------------------------------------

void CoLocomotionCharacter::PlayBaseStance(f32 blendTime) {
  // The first stance comes through here once construction has cleared the
  // pending flag.
  if (m_overrideStance != nullptr || m_firstStancePending != 0) return;
  // Sliding prefers its own stance and otherwise borrows the falling one; other states but falling
  // go straight to the ground stance. The ground stance also steps in when the chosen one is not
  // set or does not load. If that fails too, SetStance gets null and the current stance goes on.
  CoPhysicsCharacter* body = OwnerCharacterBody();
  RsRef<Stance> chosen;
  if (StateIs(body, kPHYS_Sliding))
    chosen = CoreStances.SlidingStance.IsValid() ? CoreStances.SlidingStance : CoreStances.FallingStance;
  else if (StateIs(body, kPHYS_Falling))
    chosen = CoreStances.FallingStance;
  Stance* stance = chosen.IsValid() ? GetStance(chosen) : nullptr;
  if (stance == nullptr && CoreStances.GroundStance.IsValid()) stance = GetStance(CoreStances.GroundStance);
  SetStance(stance, blendTime);
}

void CoLocomotionCharacter::SetStance(Stance* stance, f32 blendTime) {
  // An owner that is gone or queued gets no new stance. What was playing is released once, and
  // clearing m_started keeps later calls from releasing it again.
  if (OwnerGoneOrQueued()) {
    if (m_started != 0) {
      ReleaseAnimations();
      m_started = 0;
    }
    return;
  }
  BlendStack* stack = OwnerStack();
  // Asking for the stance that already plays is ignored, so repeated calls do not restart its
  // clips. A real change passes on to the base class, which releases the old stance's nodes before
  // it plays the new one's.
  if (stance == nullptr || stance == m_currentStance || m_started == 0 || stack == nullptr) return;
  CoLocomotionAnimation::SetStance(stance, blendTime);
  // The base class can decline the stance. Going on would then build walk and eye nodes for a
  // stance that is not the current one.
  if (m_currentStance != stance) return;
  if (!LeftEyeJoint.IsEmpty() && !RightEyeJoint.IsEmpty() && !HeadJoint.IsEmpty() && EyeAnimation.IsValid()) {
    const Name joints[2] = {LeftEyeJoint, RightEyeJoint};
    const s32 layers[2] = {kAP_LeftEye, kAP_RightEye};
    for (int i = 0; i < 2; ++i) {
      auto* node = new BlendNode_Control(EyeAnimation, false);
      // Each eye has its own layer and a mask of one joint, so the clip moves that eye alone. With
      // a rate of 0 it does not play; UpdateEyes sets its phase and so uses it as a range of
      // poses. It starts halfway, at 0.5.
      Array<Name> mask;
      mask.PushBack(joints[i]);
      node->SetJointMask(mask);
      node->SetPhase(0.5f);
      node->rate = 0.0f;
      m_eyeNodes[i] = node;
      AddOwnNode(stack, layers[i], node, 0.0f, 0.1f, -1.0f);
    }
  }
  // The order from here on matters. Attachment decides which nodes are built, the turn clip flag
  // decides whether a rider gets a turn pair, and the speeds are measured from the finished motion
  // nodes.
  m_attached = IsAttached() ? 1 : 0;
  BuildFootIKAndGroundNodes();
  m_hasTurnClips = !stance->TurnLeftAnims.IsEmpty() && !stance->TurnRightAnims.IsEmpty() ? 1 : 0;
  m_hasMovingTurnClips = !stance->MovingTurnLeftAnims.IsEmpty() && !stance->MovingTurnRightAnims.IsEmpty() ? 1 : 0;
  m_hasStopClips = stance->StopAnims.IsEmpty() ? 0 : 1;
  m_turnNode = nullptr;
  m_turnIsTurningClip = 0;
  BuildMovementNodes(blendTime);
  m_stopNode = nullptr;
  RecomputeSpeeds();
}

void CoLocomotionCharacter::ReleaseAnimations() {
  // The base class releases its own nodes first, then this class's are taken off: gestures fade
  // over 0.1, and the foot IK, ground and stop nodes stop with no blend. The pointers are cleared
  // outside the stack test, so nothing stale remains when there is no stack.
  CoLocomotionAnimation::ReleaseAnimations();
  BlendStack* stack = OwnerStack();
  if (stack != nullptr) {
    if (BlendLayer* gestures = stack->GetLayer(kAP_Gesture)) gestures->StopAll(0.1f);
    StopOwnNode(stack, m_footIKNode, 0.0f);
    StopOwnNode(stack, m_groundAdjustNode, 0.0f);
    StopOwnNode(stack, m_stopNode, 0.0f);
    for (BlendNode_Control*& eye : m_eyeNodes) RemoveOwnNode(stack, eye);
  }
  RemoveMovementNodes();
  m_footIKNode = nullptr;
  m_groundAdjustNode = nullptr;
  m_stopNode = nullptr;
  m_turnNode = nullptr;
  m_turnState = kTURN_None;
  for (BlendNode_Control*& eye : m_eyeNodes) eye = nullptr;
}

bool CoLocomotionCharacter::OnDelete(BlendNode* node) {
  if (node == nullptr) return true;
  // Stop and turn clips play once, so the stack dropping them is their normal end. Returning
  // before the base class is what keeps the component on its entity, since the base class answers
  // the loss of other nodes by asking for its own removal.
  if (node == m_stopNode) {
    m_stopNode = nullptr;
    return true;
  }
  if (node == m_turnNode) {
    m_turnNode = nullptr;
    if (m_turnSlot == node) m_turnSlot = nullptr;
    // Resetting the side lets the next turn start afresh and lets UpdateParking see that no turn
    // is under way.
    m_turnState = kTURN_None;
    return true;
  }
  if (node == m_movementNode) {
    // Losing the movement node takes its inputs with it, so the inner pointers are cleared as
    // well. Unlike a finished stop clip, this goes on to the base class below, as does the loss of
    // a foot IK, ground or eye node.
    m_movementNode = nullptr;
    m_forwardNode = nullptr;
    m_strafeNode = nullptr;
    m_turnInPlaceNode = nullptr;
  }
  if (node == m_footIKNode) m_footIKNode = nullptr;
  if (node == m_groundAdjustNode) m_groundAdjustNode = nullptr;
  for (BlendNode_Control*& eye : m_eyeNodes)
    if (node == eye) eye = nullptr;
  return CoLocomotionAnimation::OnDelete(node);
}

// --- The tick ---------------------------------------------------------------------------

void CoLocomotionCharacter::Update(f32 dt) {
  // A removal asked for earlier is carried out first, on this thread. The owner is tested only
  // after it, because the call may have taken the component off its entity.
  RemoveSelfWhenAsked();
  if (m_started == 0 || GetOwner() == nullptr) return;
  UpdateStanceAnimation();
  const u8 attached = IsAttached() ? 1 : 0;
  // Mounting or dismounting changes which nodes are wanted: a rider has no foot IK or ground tilt
  // and may use turn clips for the second half of its walk. The nodes are rebuilt with a short
  // blend and the speeds measured again, all before the new movement is worked out.
  if (attached != m_attached) {
    m_attached = attached;
    BuildFootIKAndGroundNodes();
    BuildMovementNodes(0.1f);
    RecomputeSpeeds();
  }
  // Requests are refreshed before the head look and the movement read them. Movement comes ahead
  // of footsteps and parking because both depend on whether the character stands.
  UpdateRequestChannels();
  UpdateHeadLookAndGround();
  const bool standing = UpdateMovement(dt);
  m_standing = standing ? 1 : 0;
  if (m_footIKNode != nullptr) UpdateFootsteps(!standing && FootIKFootSteps);
  if (m_eyeNodes[0] != nullptr && m_eyeNodes[1] != nullptr) UpdateEyes();
  UpdateThrottleSound();
  UpdateParking(standing);
}

void CoLocomotionCharacter::TurnBodyProcedurally(f32 dt) {
  CoPhysics* physics = OwnerPhysics();
  if (physics == nullptr) return;
  // Turns a copy of the body's rotation towards the facing request and writes it back only if that
  // call reports a turn. An owner without physics is not turned.
  quat rotation = physics->GetWorldRotation();
  f32 turned = 0;
  if (TurnTowardsFacingRequest(rotation, dt, turned)) SetPhysicsRotation(physics, rotation);
}

bool CoLocomotionCharacter::UpdateMovement(f32 dt) {
  CoPhysics* physics = OwnerPhysics();
  BlendStack* stack = OwnerStack();
  quat rotation = physics != nullptr ? physics->GetWorldRotation() : OwnerRotation();
  CoLocomotionCharacter* driver = this;
  vec3 wanted = GetRequestDirection(kLOCO_Facing);
  if (m_attached != 0) {
    // A rider walks with its mount: the top-most parent's locomotion
    // drives, from the top-most transform.
    CoTransform* top = GetOwner()->GetComponent<CoTransform>();
    while (top != nullptr && top->GetParent() != nullptr) top = top->GetParent();
    // From the top of the parent chain the rider takes its mount's move input, speeds and facing
    // request, and the rotation these are measured against. If the top-most owner has no such
    // component, the rider's own requests drive it, but still relative to the top transform.
    Entity* topOwner = top != nullptr ? top->GetOwner() : nullptr;
    CoLocomotionCharacter* mount = topOwner != nullptr ? topOwner->GetComponent<CoLocomotionCharacter>() : nullptr;
    if (mount != nullptr) {
      driver = mount;
      wanted = mount->GetRequestDirection(kLOCO_Facing);
    }
    if (top != nullptr) rotation = top->GetWorldRotation();
  }
  const vec3 forward = quat::Rotate(rotation, vec3(0, 0, 1));
  const vec3 right = quat::Rotate(rotation, vec3(-1, 0, 0));
  const vec3 input = driver->m_moveInput;
  const f32 s = input.Length();
  // Input shorter than 0.00001 is left as it is, which avoids a division by zero. For real input,
  // dir has length 1, so the dot products below are cosines.
  const vec3 dir = s < 0.00001f ? input : input * (1.0f / s);
  const f32 cosFacing = vec3::Dot(wanted, forward);
  const f32 cosMove = vec3::Dot(forward, dir);
  const f32 side = vec3::Dot(dir, right);
  const f32 desired = driver->GetMaxSpeed(s);
  const f32 vsq = physics != nullptr ? physics->GetVelocity().LengthSquared() : 0.0f;
  // Standing depends on the body's actual speed, with 0.0001 for the square meaning 0.01, while
  // moving depends on the speed asked for. Both can hold at once when a character is about to set
  // off. Moving implies that m_forwardNode exists, which the walking branch relies on.
  const bool standing = m_forwardNode == nullptr || vsq < 0.0001f;
  const bool moving = m_forwardNode != nullptr && std::fabs(desired) > 0.01f;
  // A turn is hard when the facing is at or beyond the limit, or while a turn clip runs that has
  // to be completed. With a stored cosine of 0.5, a cosFacing of 0.0 is hard and 0.7 is not.
  const bool hardTurn = (m_turnNode != nullptr && MustCompleteTurns) ||
                        (m_hardTurnTest != 0 && m_cosMaxMovingTurn >= cosFacing);
  const s32 facingKind = driver->GetChannelKind(kLOCO_Facing);

  if (OwnerCharacterBody() != nullptr) {
    SimWorld* world = GetOwner()->GetWorld();
    const u32 tick = world != nullptr ? world->GetStepCount() : 0u;
    // The starting sound needs at least 8 ticks without movement. While the character moves,
    // m_lastMovingTick follows the tick, so the difference stays small and the sound is not
    // repeated; a stop of 3 ticks does not bring it back either.
    if (!standing && tick - m_lastMovingTick >= 8u)
      PlaySoundAtOwner(StartingMovementSoundCue);
    else if (hardTurn)
      PlaySoundAtOwner(HardTurnSoundCue);
    if (!standing) m_lastMovingTick = tick;
  }

  if (moving) {
    // A fast, sharp reversal plays the running half turn when the stance has one and no other turn
    // clip is active. Speeds are compared as squares to spare a root. The foot lock is released
    // because the clip moves the feet itself, and returning here skips the turning code below for
    // this tick.
    if (m_turnNode == nullptr && cosFacing <= m_cosMinSlidingTurn && vsq >= MinSlidingTurnSpeed * MinSlidingTurnSpeed &&
        m_currentStance != nullptr && m_currentStance->Running180Anim.IsValid() && stack != nullptr) {
      FadeMovement(MovementBlendOutTime, -1.0f);
      auto* node = new BlendNode_Control(m_currentStance->Running180Anim, false, LocomotionRootJoint(), 3);
      m_turnNode = node;
      m_turnSlot = node;
      m_turnIsTurningClip = 1;
      AddOwnNode(stack, kAP_Turn, node, TurnBlendInTime, TurnBlendOutTime, -1.0f);
      SetPlantedFootLock(false);
      return standing;
    }
    // A hard turn holds the walk back even at speed, while the movement angle is asked only of a
    // standing character. Control then falls through to the turn clips below instead of returning.
    if (hardTurn || (standing && cosFacing < m_cosMaxMovement)) {
      // The character turns before it sets off.
      FadeMovement(MovementBlendOutTime, -1.0f);
    } else {
      if (LockPlantedFoot) SetPlantedFootLock(true);
      if (m_attached == 0) TurnBodyProcedurally(dt);
      // Both axes get the full wanted speed with only their sign taken from the direction; the
      // weights below do the mixing. With a wanted speed of 4 and a cosMove of -0.8, the forward
      // speed is -4, not -3.2.
      f32 forwardSpeed = SignedMagnitude(desired, cosMove);
      f32 sideSpeed = SignedMagnitude(desired, side);
      // The minimum is applied to each axis and keeps its sign: with a MinSpeed of 1, -0.4 becomes
      // -1. This branch is reached only when some speed is wanted, so it does not set an idle
      // character walking.
      if (std::fabs(forwardSpeed) < MinSpeed) forwardSpeed = SignedMagnitude(MinSpeed, forwardSpeed);
      if (std::fabs(sideSpeed) < MinSpeed) sideSpeed = SignedMagnitude(MinSpeed, sideSpeed);
      FadeMovement(MovementBlendInTime, 1.0f);
      // When the facing request is of the kLOCOREQ_Self kind, the walk uses forward cycles alone,
      // so the speed is made positive and strafing is left out. A stance with no backward cycles
      // gets a positive speed for the same reason: nothing there could play a negative one.
      const bool followsMovement = facingKind == kLOCOREQ_Self;
      if (!m_forwardNode->backward.IsEmpty() && !followsMovement)
        m_forwardNode->SetSpeed(forwardSpeed);
      else
        m_forwardNode->SetSpeed(std::fabs(forwardSpeed));
      f32 forwardWeight = 1.0f;
      if (m_strafeNode != nullptr && !followsMovement) {
        m_strafeNode->SetSpeed(sideSpeed);
        // The share of the forward part is the cosine of the move direction: straight ahead gives
        // 1 and 0, 60 degrees off gives 0.5 and 0.5, and sideways gives 0 and 1. The upper limit
        // guards against rounding, which could make the other weight negative.
        forwardWeight = std::min(std::fabs(cosMove), 1.0f);
      }
      if (m_movementNode != nullptr) {
        m_movementNode->inputs[0].weight = forwardWeight;
        m_movementNode->inputs[1].weight = 1.0f - forwardWeight;
      }
      return standing;
    }
  } else if (!hardTurn && m_hasStopClips != 0 && m_turnNode == nullptr && m_stopNode == nullptr &&
             m_forwardNode != nullptr && stack != nullptr) {
    const f32 forwardSpeed = driver->m_topSpeedOverride != 0 ? driver->m_overrideSpeeds[0] : driver->m_speeds.forward;
    // A stop clip suits a walk that is fully blended in and fast enough. MinMovingStopSpeed acts
    // as a fraction of the forward speed: at 0.5 and a forward speed of 6, the cycle must run
    // faster than 3. Slower or half-blended walks simply fade out.
    if (stack->GetNodeWeight(m_movementNode) >= 0.99999f &&
        std::fabs(m_forwardNode->speed) > MinMovingStopSpeed * forwardSpeed) {
      // The entry is chosen by the phase of the walk cycle, so that the stop clip takes over from
      // a fitting step. The walk is faded out only once an entry is found, which lets it go on
      // over several ticks while it waits.
      const s32 entry = ChooseStopEntry(m_currentStance->StopAnims, m_forwardNode->GetPhase());
      // Without a matching entry the cycle plays on until its phase reaches one.
      if (entry >= 0) {
        auto* node = new BlendNode_Control(m_currentStance->StopAnims[u32(entry)].b, false, LocomotionRootJoint(), 3);
        m_stopNode = node;
        AddOwnNode(stack, kAP_Turn, node, 0.1f, 0.1f, -1.0f);
        FadeMovement(MovementBlendOutTime, -1.0f);
      }
    } else {
      FadeMovement(MovementBlendOutTime, -1.0f);
    }
  } else {
    FadeMovement(MovementBlendOutTime, -1.0f);
  }

  // The release comes before the turn code on purpose, because a turn started below may lock the
  // foot again for this tick.
  if (LockPlantedFoot && !moving) SetPlantedFootLock(false);

  // 0.99 is the cosine of about 8 degrees. A facing error within that counts as arrived, so a
  // running turn clip is blended out; turning procedurally covers what is left.
  if (cosFacing < 0.99f) {
    UpdateTurnClips(dt, cosFacing, right, wanted, standing, vsq, facingKind);
  } else if (m_turnNode != nullptr) {
    if (LockPlantedFoot) SetPlantedFootLock(false);
    StopOwnNode(stack, m_turnNode, TurnBlendOutTime);
    if (m_turnSlot == m_turnNode) m_turnSlot = nullptr;
    m_turnNode = nullptr;
    m_turnState = kTURN_None;
  }
  // A clip flagged as turning rotates the character through its own motion, so turning the body
  // here too would rotate it twice. Looping turn clips do not set the flag and rely on this call.
  // An attached owner is not turned, since its parent carries it.
  if (m_attached == 0 && (m_turnNode == nullptr || m_turnIsTurningClip == 0)) TurnBodyProcedurally(dt);
  if (m_attached != 0 && driver != this) {
    // The rider's legs follow its mount's.
    if (m_movementNode != nullptr && driver->m_movementNode != nullptr)
      m_movementNode->SetPhase(driver->m_movementNode->GetPhase());
    if (m_forwardNode != nullptr && driver->m_forwardNode != nullptr)
      m_forwardNode->SetPhase(driver->m_forwardNode->GetPhase());
    if (m_strafeNode != nullptr && driver->m_strafeNode != nullptr)
      m_strafeNode->SetPhase(driver->m_strafeNode->GetPhase());
  }
  return standing;
}

void CoLocomotionCharacter::UpdateTurnClips(f32 dt, f32 cosFacing, const vec3& right, const vec3& wanted,
                                            bool standing, f32 vsq, s32 facingKind) {
  // `right` is the character's local -X, with +Z as forward. A request behind the character's
  // right side thus gives a positive dot product, and one straight ahead or straight behind, at 0,
  // counts as right.
  const s32 side = vec3::Dot(right, wanted) < 0.0f ? kTURN_Left : kTURN_Right;
  const bool changed = side != m_turnState;
  // Turning in place also covers a character that moves slowly or whose stance has no moving turn
  // clips, so that it still finds a clip to play.
  const bool inPlace = standing || m_hasMovingTurnClips == 0 || vsq < MinMovingTurnSpeed * MinMovingTurnSpeed;
  const f32 now = WorldTime();
  if (facingKind == kLOCOREQ_None) return;
  // A running turn is replaced only when the wanted side has changed and turns need not be
  // completed. In the other cases it goes on undisturbed.
  if (m_turnNode != nullptr && !(changed && !MustCompleteTurns)) return;
  // MaxMovingTurnFrequency is used as a waiting time, not a rate: a value of 2 keeps moving turns
  // more than 2 units of world time apart. Turns in place are not held back by it.
  if (!inPlace && !(now > m_lastMovingTurnTime + MaxMovingTurnFrequency)) return;
  BlendStack* stack = OwnerStack();
  if (stack == nullptr || m_currentStance == nullptr) return;
  if (m_turnNode != nullptr) {
    StopOwnNode(stack, m_turnNode, TurnBlendOutTime);
    if (m_turnSlot == m_turnNode) m_turnSlot = nullptr;
    m_turnNode = nullptr;
  }
  m_turnState = side;
  m_turnIsTurningClip = 0;
  // Rounding can push a dot product slightly past 1, and acos would then return NaN, so the cosine
  // is clamped first. A cosFacing of 0.5 gives 60 degrees.
  const f32 angle = std::acos(Math::Clamp(cosFacing, -1.0f, 1.0f)) * Math::kRadToDeg;
  BlendNode_Control* node = nullptr;
  // Small angles use a looping clip that only looks like turning. m_turnIsTurningClip stays 0, so
  // UpdateMovement goes on rotating the body itself. LoopingTurnAngle is where the real turn clips
  // take over.
  if (inPlace && angle < LoopingTurnAngle) {
    const Stance::AnimRef& fake =
        side == kTURN_Left ? m_currentStance->FakeTurnLeftAnim : m_currentStance->FakeTurnRightAnim;
    if (fake.IsValid()) node = new BlendNode_Control(fake, true, LocomotionRootJoint());
  } else if (inPlace) {
    if (m_hasTurnClips != 0) {
      const Array<Stance::AnimRef>& list =
          side == kTURN_Left ? m_currentStance->TurnLeftAnims : m_currentStance->TurnRightAnims;
      const s32 chosen = ChooseFrom(list, angle);
      if (chosen >= 0) {
        AnimResource* resource = GetAnimResource(list[u32(chosen)]);
        node = new BlendNode_Control(list[u32(chosen)], false, LocomotionRootJoint(), 3);
        // Only a turn in place adapts its rate, from the angle to cover, the angular limit and the
        // clip's own turn rate. A moving turn keeps the node's own rate.
        node->rate = TurnClipRate(MaxAngularVelocity, angle, dt, resource != nullptr ? resource->turnRate : 0.0f);
        m_turnIsTurningClip = 1;
      }
    }
  } else if (m_hasMovingTurnClips != 0) {
    const Array<Stance::AnimRef>& list =
        side == kTURN_Left ? m_currentStance->MovingTurnLeftAnims : m_currentStance->MovingTurnRightAnims;
    const s32 chosen = ChooseFrom(list, angle);
    if (chosen >= 0) {
      node = new BlendNode_Control(list[u32(chosen)], false, LocomotionRootJoint(), 3);
      m_turnIsTurningClip = 1;
      m_lastMovingTurnTime = now;
    }
  }
  // Without a suitable clip nothing is added. With no turn node, the procedural turn in
  // UpdateMovement still brings the body round.
  if (node == nullptr) return;
  m_turnNode = node;
  m_turnSlot = node;
  AddOwnNode(stack, kAP_Turn, node, TurnBlendInTime, TurnBlendOutTime, -1.0f);
  // The foot is held while a looping clip plays and the body turns under it. It is let go for a
  // real turn clip, whose own steps would fight the lock.
  if (LockPlantedFoot && m_footIKNode != nullptr) SetPlantedFootLock(m_turnIsTurningClip == 0);
}

// --- Head look, ground, footsteps and eyes ---------------------------------------------

void CoLocomotionCharacter::UpdateHeadLookAndGround() {
  BlendStack* stack = OwnerStack();
  if (m_headLookNode != nullptr && stack != nullptr) {
    // An idle suppresses the head look unless it allows tracking. The look fades in over 0.5 and
    // out over the longer 2.0, and the target is updated only while the look is wanted, so the
    // head relaxes from where it last looked.
    const bool idleAllows = m_idleNode == nullptr || m_idleHeadTracking != 0;
    if (idleAllows && GetChannelKind(kLOCO_HeadLook) != kLOCOREQ_None) {
      stack->FadeNode(m_headLookNode, 0.5f, 1.0f);
      static_cast<BlendNode_LookAt*>(m_headLookNode)->target = GetLookTargetPosition();
    } else {
      stack->FadeNode(m_headLookNode, 2.0f, -1.0f);
    }
  }
  if (!AlignToGround) return;
  CoPhysics* physics = OwnerPhysics();
  if (physics == nullptr) return;
  const vec3 velocity = physics->GetVelocity();
  // The share is larger at rest, where horizontal speed is at most 0.1, so a standing character
  // settles quickly while a moving one smooths over bumps. It applies per call: at 0.5, three
  // calls cover 87.5 percent of the way, and at 0.1, ten calls cover about 65.
  const f32 k = velocity.x * velocity.x + velocity.z * velocity.z > 0.01f ? 0.1f : 0.5f;
  // In the air the stored normal is its own target. The blend then changes nothing, and the last
  // tilt is held until the body touches ground again.
  const vec3 target = physics->IsOnGround() ? physics->GetGroundNormal() : m_groundNormal;
  // Blended, not renormalised: only its direction matters below.
  m_groundNormal = m_groundNormal * (1.0f - k) + target * k;
  // The normal is taken into the body's own space, so pitch and roll are measured against its axes
  // whatever way it faces. AlignmentScale shrinks both: at 0.5, a slope that gives a pitch of 20
  // degrees tilts the root by 10.
  const vec3 n = quat::Rotate(quat::Conjugate(physics->GetWorldRotation()), m_groundNormal);
  const f32 pitch = vec3::SignedAngleAroundAxis(vec3(-1, 0, 0), n, vec3(0, 1, 0));
  const f32 roll = vec3::SignedAngleAroundAxis(vec3(0, 0, 1), n, vec3(0, 1, 0));
  m_groundTilt = quat::Multiply(AboutAxis(vec3(-1, 0, 0), AlignmentScale * pitch),
                                AboutAxis(vec3(0, 0, 1), AlignmentScale * roll));
  if (m_groundAdjustNode != nullptr) {
    JointTransform offset;
    offset.rotation = m_groundTilt;
    m_groundAdjustNode->SetJointOffset(LocomotionRootJoint(), offset);
  }
  // The foot IK gets the same tilt as the root, so that the legs are solved against the tilted
  // body.
  if (m_footIKNode != nullptr) m_footIKNode->SetGroundRotation(m_groundTilt);
}

void CoLocomotionCharacter::UpdateFootsteps(bool play) {
  BlendNode_FootIK* ik = m_footIKNode;
  Entity* owner = GetOwner();
  SimWorld* world = owner->GetWorld();
  PhysicsWorld* physicsWorld = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  CoPhysics* physics = OwnerPhysics();
  // The leg count is the smallest of the node's legs, the setups and the footstep limit, so the
  // three arrays indexed below stay within range even if LegIKs changed after the node was built.
  const u32 legs = std::min({ik->legs.Count(), LegIKs.Count(), kMaxFootstepLegs});
  for (u32 i = 0; i < legs; ++i) {
    // A plant lasts until the node's next evaluation, which need not come
    // with every tick: each change of a foot's state counts once.
    BlendNode_FootIK::LegState& state = ik->legState[i];
    if (!state.stateChanged) continue;
    // The change is consumed even when footsteps are not to be played. Otherwise a plant made
    // while standing would sound later, when the character begins to walk.
    state.stateChanged = false;
    if (!play || !state.plantTrigger) continue;
    ++m_footfalls[i];
    const LegSetup& leg = LegIKs[i];
    vec3 at = state.plantPosition;
    // The plant is moved onto the ground height only when ankles are not aligned and something
    // will be played there. If the query finds no ground, the plant position stands.
    if (!AlignAnkles && (leg.TriggerFX || leg.TriggerSound) && physicsWorld != nullptr) {
      f32 ground = at.y;
      if (physicsWorld->GetGroundHeight(at, &ground, false, u32(kQUERY_Static))) at.y = ground;
    }
    if (leg.TriggerFX && FootstepEffects.IsValid() && physics != nullptr) {
      if (EffectTable* table = GetEffectTable(FootstepEffects)) {
        // This table of available materials goes into FootstepMaterial with the three candidates,
        // so that the choice can take into account which materials have an effect. The map is read
        // again for each foot that plants.
        bool hasEntry[EffectTable::kMaterialCount];
        for (u32 m = 0; m < EffectTable::kMaterialCount; ++m) hasEntry[m] = table->MaterialMap[m].IsValid();
        const PhysicalMaterialType own = physics->GetPhysicalMaterial();
        CoPhysicsCharacter* body = OwnerCharacterBody();
        const PhysicalMaterialType ground =
            body != nullptr ? PhysicalMaterialType(body->GetGroundMaterial()) : kPMT_None;
        // The surface below the foot costs a ray: asked only when the body
        // and its ground say nothing.
        const PhysicalMaterialType surface =
            own == kPMT_Num && ground == kPMT_None && physicsWorld != nullptr ? physicsWorld->GetSurfaceMaterial(at)
                                                                               : kPMT_None;
        const RsRef<Effect> effect = table->Find(s32(FootstepMaterial(own, ground, surface, hasEntry)));
        if (effect.IsValid())
          PlayEffectOnEntity(nullptr, s32(world->GetWorldType()), m_footstepEffect, effect, at,
                             physics->GetWorldRotation());
      }
    }
    if (leg.TriggerSound) {
      SessionHooks& session = GetSessionHooks();
      const s32 local = session.GetLocalPlayerIndex();
      // Both cues are told whether the local player is the one stepping, so a sound can differ for
      // the player's own feet. A negative local index means there is none, and the test on it
      // comes first because the index is converted to unsigned.
      const bool isPlayer = local >= 0 && session.GetPlayerEntity(u32(local)) == owner;
      static const Name player = Name::Intern("player", kNAME_Static);
      for (SoundCue* cue : {&FootstepSound, &m_footstepLayerSound}) {
        PoolHandle handle;
        PlaySoundEventAt(at, *cue, handle, s32(world->GetWorldType()));
        if (SoundInstance* instance = SoundInstance::Resolve(handle))
          SoundInstance::SetParameter(instance, SoundCue::FindParam(*cue, player),
                                 isPlayer ? 1.0f : 0.0f);
      }
    }
  }
}

void CoLocomotionCharacter::UpdateEyes() {
  CoSkeleton* skeleton = OwnerSkeleton();
  Skeleton* top = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  Transform head;
  if (top == nullptr || !top->GetJointWorldTransformByName(HeadJoint, head)) return;
  vec3 side = quat::Rotate(head.rotation, vec3(0, 0, 1));
  // Turns the head's local Z by a quarter circle in the horizontal plane and drops its height, as
  // is done with the target direction below. Only the sideways angle to the target counts, so
  // looking up or down does not move the eyes.
  side = vec3(-side.z, 0.0f, side.x);
  vec3 to = GetLookTargetPosition() - head.position;
  to.y = 0.0f;
  // A full circle corresponds to one whole phase, so a 36 degree angle moves the eyes by 0.1 from
  // CenterFraction.
  const f32 wanted = CenterFraction + vec3::SignedAngleAroundAxis(vec3(0, 1, 0), to, side) / 360.0f;
  const f32 current = m_eyeNodes[0]->GetPhase();
  // The step is limited in both directions, so the eyes glide to a new target over several ticks.
  // Both take the phase derived from the first eye, which keeps them together.
  const f32 next = current + Math::Clamp(wanted - current, -kMaxEyePhaseStep, kMaxEyePhaseStep);
  for (BlendNode_Control* eye : m_eyeNodes) eye->SetPhase(next);
}

void CoLocomotionCharacter::UpdateThrottleSound() {
  if (!SoundCue::Resolve(ThrottleSound)) return;
  // While the sound lives, its parameter and position follow the character. Once the handle no
  // longer resolves, it is started again below, so the sound is kept going for as long as the
  // component updates; OnDetached stops it.
  if (SoundInstance* instance = SoundInstance::Resolve(m_throttleHandle)) {
    static const Name throttle = Name::Intern("throttle", kNAME_Static);
    SoundInstance::SetParameter(instance, SoundCue::FindParam(ThrottleSound, throttle), m_moveInput.Length());
    SoundInstance::SetPosition(instance, OwnerPosition());
    return;
  }
  Entity* owner = GetOwner();
  SimWorld* world = owner->GetWorld();
  PlaySoundEventAt(OwnerPosition(), ThrottleSound, m_throttleHandle,
                   world != nullptr ? s32(world->GetWorldType()) : 0);
}

void CoLocomotionCharacter::UpdateParking(bool standing) {
  CoPhysicsCharacter* body = OwnerCharacterBody();
  StateMachine* machine = body != nullptr ? body->GetStateMachine() : nullptr;
  if (machine == nullptr) return;
  // Standing here also asks for no move input, so a character given one
  // is released even before its body has any speed.
  const bool still = standing && m_moveInput.LengthSquared() < 1.99999e-5f;
  if (m_parked == 0) {
    // Parking puts an idle body into the static state. It needs a character that nothing drives,
    // no movement, no turn and firm ground, so one that slides or falls is left alone. m_parked
    // records that this code made the change.
    if (m_driven == 0 && still && m_turnState == kTURN_None && StateIs(body, kPHYS_OnGround)) {
      machine->SetState(PhysState(kPHYS_Static));
      m_parked = 1;
    }
  } else if ((m_driven != 0 || !still || m_turnState != kTURN_None) && StateIs(body, kPHYS_Static)) {
    // Any of the parking conditions failing brings the body back to the ground state, but only if
    // it is still static. A body that something else has moved to another state is not
    // overwritten.
    machine->SetState(PhysState(kPHYS_OnGround));
    m_parked = 0;
  }
}
