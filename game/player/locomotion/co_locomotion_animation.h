// CoLocomotionAnimation: the abstract base of the locomotion components that
// animate their owner from a Stance: it plays the current stance's breathing
// and overlay clips and its head look on the blend stack of the owner's
// top-most skeleton, blinks the eyes, picks random idles while the owner
// stands still, keeps the stance's effect on the owner and lets other parts force an override stance.
// CoLocomotionCharacter builds walking on it; CoLocomotionSimpleAnimation
// plays stances without ever moving its owner.
//
// The component is the delete listener of every node it creates and the
// loop listener of its idles. Nodes it removes itself lose their listeners
// first, so a node-deleted call means the blend stack dropped the node on
// its own: for the idle that only schedules the next one; for any other
// node the component removes itself from its entity. The stack may tell
// that on its worker, so the removal waits for the component's next
// update on the game thread.
//
// Every draw (breathe phase and rate, idle choice, loop count and rate)
// comes from the owner world's generator, so lockstep peers animate alike.
//
// Ownership: the entity owns the component; the blend stack owns the nodes
// (the component only points at them and forgets them when told they are
// deleted). Threads: the thread that steps the worlds, except the two
// listener calls (see above). Failures: none reported; without a skeleton
// stances, idles and blinks do nothing and the first stance waits for the
// end of construction; a null stance changes nothing.
#pragma once

#include <memory>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node.h"
#include "anim/blend/blend_node_control.h"
#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/containers/handle_pool.h"
#include "core/text/name.h"
#include "game/player/locomotion/co_locomotion.h"

class AnimResource;
class BlendStack;
class CoCustomSimulation;
class CoSkeleton;
struct Stance;

class CoLocomotionAnimation : public CoLocomotion,
                              public BlendNode::DeleteListener,
                              public BlendNode_Control::LoopListener {
public:
  static constexpr const char* kTypeName = "CoLocomotionAnimation";
  // "CoLocomotionAnimation": parent CoLocomotion, no factory.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  explicit CoLocomotionAnimation(f32 maxAngularVelocity);
  ~CoLocomotionAnimation() override;

  void HandleMessage(Message* message) override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPeerRemoved(Component* peer) override;
  void OnPostConstruction() override;
  void Halt() override;

  // Releases the old stance's nodes, then plays the new one's.
  virtual void SetStance(Stance* stance, f32 blendTime);
  virtual void PlayBaseStance(f32 blendTime);
  virtual void ReleaseAnimations();
  // The override stance when one is set, else the base stance.
  void RefreshStance(f32 blendTime);
  // Sets (null: clears) the override stance and, unless the first stance
  // is still pending, plays it (or the base stance).
  void SetOverrideStance(Stance* stance, f32 blendTime);
  // As SetOverrideStance with a copy of the stance that the component
  // owns: for an entity that stands as another does and may outlive the
  // stance it copies (an inventory's pail stance goes with its pail). The
  // copy goes when another override replaces it, or with the component.
  void SetOverrideStanceCopy(const Stance& stance, f32 blendTime);
  // Takes a running idle variation off the blend stack and starts the
  // wait for the next one again.
  void InterruptIdle();

  // The node-deleted and node-looped calls of the blend stack.
  bool OnDelete(BlendNode* node) override;
  bool OnLoop(BlendNode_Control* node, f32 overshoot, bool windowFlag) override;

  Stance* GetCurrentStance() const { return m_currentStance; }
  Stance* GetOverrideStance() const { return m_overrideStance; }
  bool IsFirstStancePending() const { return m_firstStancePending != 0; }
  BlendNode_Control* GetBreatheNode() const { return m_breatheNode; }
  BlendNode_Control* GetOverlayNode() const { return m_overlayNode; }
  BlendNode_Control* GetIdleNode() const { return m_idleNode; }
  f32 GetBreatheRate() const { return m_breatheRate; }
  // The rate the stance's breathing, overlay and idle clips play at, on
  // top of their own (1 by default; a battle's time scale slows it, 0
  // stops them). Applied to the running clips at once.
  void SetPlaybackRate(f32 rate);
  f32 GetPlaybackRate() const { return m_playbackRate; }
  f32 GetNextIdleTime() const { return m_nextIdleTime; }
  s32 GetIdleLoopsLeft() const { return m_idleLoopsLeft; }
  // Idles started since the component was made.
  u32 GetIdlesPlayed() const { return m_idlesPlayed; }
  void SetAnimationUpdateEnabled(bool on) { m_animationUpdateEnabled = on ? 1 : 0; }
  const PoolHandle& GetStanceEffect() const { return m_stanceEffect; }

  Array<Name> EyeBlinkJoints;
  RsRef<AnimResource> EyeBlinkAnim;
  RsRef<Stance> BaseStance;
  Name HeadJoint;
  vec3 HeadForwardAxis{0, 1, 0};
  vec3 HeadUpAxis{1, 0, 0};
  vec2 HeadAngleLimits{65, 65};
  f32 HeadPitchClamp = 20;
  f32 MinTimeBetweenIdles = 4;
  f32 MinInitialIdleTime = 5;
  f32 IdleBlendInTime = 0.25f;
  f32 IdleBlendOutTime = 0.25f;
  Range<f32> IdleSpeedRange{0.9f, 1.0f};
  AnimationPriority IdleAnimationPriority = kAP_Idle;

protected:
  // The owner's skeleton component and the blend stack of its top-most
  // skeleton (null without one).
  CoSkeleton* OwnerSkeleton() const;
  BlendStack* OwnerStack() const;
  f32 WorldTime() const;
  bool OwnerGoneOrQueued() const;
  // Adds a node with this component as its delete listener.
  void AddOwnNode(BlendStack* stack, s32 layer, BlendNode* node, f32 blendIn, f32 blendOut, f32 startWeight);
  // Clears the node's listeners and stops it with the blend-out time.
  void StopOwnNode(BlendStack* stack, BlendNode* node, f32 blendOut);
  // Clears the node's listeners and removes it with its stored blend-out.
  void RemoveOwnNode(BlendStack* stack, BlendNode* node);
  void StopIdle();
  void PlayIdle(s32 index, s32 loops);
  // The deferred self-removal the node-deleted call asks for.
  void RemoveSelfWhenAsked();
  // The common update of Update: effect, idles and eye blinks.
  void UpdateStanceAnimation();

  Stance* m_currentStance = nullptr;
  Stance* m_overrideStance = nullptr;
  // The copy SetOverrideStanceCopy made, while it is the override or plays.
  std::unique_ptr<Stance> m_ownedStance;
  BlendNode_Control* m_breatheNode = nullptr;
  BlendNode_Control* m_overlayNode = nullptr;
  BlendNode_Control* m_idleNode = nullptr;
  BlendNode* m_headLookNode = nullptr;
  f32 m_breatheRate = 1.0f;
  f32 m_playbackRate = 1.0f;
  // The running idle's own rate, drawn from IdleSpeedRange.
  f32 m_idleRate = 1.0f;
  f32 m_nextBlinkTime = 0;
  BlendNode* m_turnSlot = nullptr;
  PoolHandle m_stanceEffect;
  f32 m_nextIdleTime = 0;
  u8 m_animationUpdateEnabled = 1;
  u8 m_stanceEffectEnabled = 1;
  u8 m_idleHeadTracking = 0;
  u8 m_movedSinceLastIdle = 1;
  u8 m_firstStancePending = 1;
  u8 m_removeSelf = 0;
  // Set by a HideMessage, cleared by an UnhideMessage.
  u8 m_breatheHidden = 0;
  s32 m_idleLoopsLeft = 0;
  u32 m_idlesPlayed = 0;

private:
  friend void CoLocomotionAnimationAttributeTable(Array<Attribute*>& list);
  // The owner's chain simulation that stances switch; null when none.
  CoCustomSimulation* OwnerCustomSimulation() const;
};

// Plays stances (breathing, idles, head look) but never moves its owner.
class CoLocomotionSimpleAnimation : public CoLocomotionAnimation {
public:
  static constexpr const char* kTypeName = "CoLocomotionSimpleAnimation";
  // "CoLocomotionSimpleAnimation": parent CoLocomotionAnimation, a factory.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoLocomotionSimpleAnimation();
  // A skeleton joining the entity starts the base stance.
  void OnPeerAdded(Component* peer) override;
  f32 GetMaxSpeed(f32 throttle) override {
    (void)throttle;
    return 0.0f;
  }
};
