// CcActorPlayAnim: plays one animation clip on a named actor.
//
// A cutscene read from text works out, in Prepare, how long the command
// runs (TotalDuration) and how far the clip's root motion carries the actor
// (TotalRootTranslation, TotalRootRotation); cutscenes stored as resources
// carry these values as written, so starting a play never samples a clip
// for them. During a play the command keeps its clip resident from its
// first Preload until its shot ends, puts a clip node on the actor's blend
// stack at a cinematic layer (17 for a full-body clip, 18 + PriorityIndex
// from a start joint, 20 for a facial clip on the face joints), eases it
// out before its end, and at End places the actor where the clip's root
// motion ends: whether the clip ran to its end, was cut short or was
// skipped (a skip plays nothing but a held full-body pose, and still moves
// the actor by the whole motion).
//
// What stays behind: a clip that loops forever keeps looping after End; a
// HoldLastFrame clip stays on the stack, parked on its last frame, after
// the cutscene; everything else is taken off the stack when the command is
// destroyed with its timeline.
//
// Ownership: the blend stack owns the nodes; the command is the top node's
// delete listener and forgets its node pointers when the stack deletes it.
// Threads: main thread, inside the simulation step. Failures: an actor that
// does not resolve, has no skeleton, or an invalid clip make Start do
// nothing (the command still lasts TotalDuration); non-finite speeds and
// ease times count as their defaults, with one warning naming the command.
#pragma once

#include "anim/blend/blend_node.h"
#include "anim/resource/anim_resource.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"

class BlendNode_Control;
class BlendStack;
class Entity;

class CcActorPlayAnim : public CutsceneCommandClass<CcActorPlayAnim, kCC_ActorPlayAnim>,
                        public BlendNode::DeleteListener {
public:
  // The cinematic layers of the blend stack the command plays on.
  static constexpr s32 kLayerCinematic = 17;
  static constexpr s32 kLayerCinematicOverlay = 18;
  static constexpr s32 kLayerCinematicLipsync = 20;

  static void OwnAttributes(Array<Attribute*>& list);

  CcActorPlayAnim() = default;
  // Copies the attributes; the run-time state starts cleared.
  CcActorPlayAnim(const CcActorPlayAnim& other);
  ~CcActorPlayAnim() override;

  void Prepare() override;
  bool Preload(f32 timeUntilStart, bool blocking) override;
  void EnterShot() override;
  void LeaveShot() override;
  void Start() override;
  void Update(f32 dt) override;
  bool IsDone() override;
  void End() override;
  // The stack is deleting the top node: the motion still to come is worked
  // out from the clip node's play time, then both pointers are forgotten.
  bool OnDelete(BlendNode* node) override;

  // The run-time state, for tests and reports.
  BlendNode_Control* GetClipNode() const { return m_clipNode; }
  BlendNode* GetTopNode() const { return m_topNode; }
  const vec3& GetWorkingRootTranslation() const { return m_workingTranslation; }
  f32 GetElapsedTime() const { return m_elapsed; }
  bool HoldsPreloadReference() const { return m_preloadHeld; }

  Name ActorName;
  RsRef<AnimResource> Animation;
  bool ShouldLoop = false;
  bool HoldLastFrame = false;
  // Frames of 1/30 s.
  f32 LoopingPlaybackDuration = 0.0f;
  f32 EaseInTime = 0.0f;
  f32 EaseOutTime = 0.0f;
  f32 PlaybackSpeed = 1.0f;
  Name PriorityAnimStartJoint;
  bool FacialAnimation = false;
  s32 PriorityIndex = 0;
  // Derived by Prepare; seconds.
  f32 TotalDuration = 0.0f;
  vec3 TotalRootTranslation{0.0f, 0.0f, 0.0f};
  quat TotalRootRotation = quat::Identity();

private:
  bool LoopsForever() const { return ShouldLoop && LoopingPlaybackDuration == 0.0f; }
  bool LoopsForATime() const { return ShouldLoop && LoopingPlaybackDuration > 0.0f; }
  f32 EffectiveSpeed() const;
  // Replaces non-finite values by their defaults (one warning).
  void SanitiseValues();
  BlendStack* RootStack(Entity* actor) const;
  void ComputeRemainingMotion(Entity* actor);
  void RemoveTopNode(Entity* actor);
  void DropPreloadReference();

  EntityRef m_actor;
  BlendNode_Control* m_clipNode = nullptr;
  BlendNode* m_topNode = nullptr;
  vec3 m_workingTranslation{0.0f, 0.0f, 0.0f};
  quat m_workingRotation = quat::Identity();
  f32 m_elapsed = 0.0f;
  bool m_preloadHeld = false;
};
