// CoBobbingApple: one apple of the apple-bobbing minigame. Its bucket
// (CoAppleBobbingBucket) makes it in a slot, names itself as its bucket and
// starts it in Rising; from then on the apple runs on its own: it plays
// RiseAnim, floats (FloatAnim looping on its topmost skeleton) for
// FloatingTime seconds, plays SinkAnim and asks its bucket to remove it as
// not caught. It is catchable while it rises and floats. The apple never
// scores: the bucket hands its Score to whoever listens.
//
// Every animation is a "Root" PlayAnimAction on layer kAP_AIAnim queued on
// the apple's own state machine; an unset animation plays nothing and the
// state moves on at once.
//
// Record "CoBobbingApple" (parent Component, factory, tag Object) with the
// attributes "RiseAnim", "FloatAnim", "SinkAnim", "FloatingTime",
// "IsGoodApple", "Score", "AttachPosOffset", "AttachOriOffset"; the states
// "CoBobbingApple::Idle", "::Rising", "::Bobbing", "::Sinking" (all derive
// the abstract "CoBobbingApple::BaseState").
//
// Ownership: the entity owns the component; the bucket reference is
// counted. Threads: the thread that steps the worlds. Failures: an apple
// without a live bucket that has the station component goes back to Idle
// after sinking and stays in the world.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class AnimResource;

class CoBobbingApple : public Component {
public:
  static constexpr const char* kTypeName = "CoBobbingApple";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class Rising;
  class Bobbing;
  class Sinking;

  CoBobbingApple();
  ~CoBobbingApple() override;

  // Registers the four states and switches to Idle.
  void OnAttached() override;

  // The bucket's start: Rising.
  void Start();
  // Switches the apple's machine to the state of that class name.
  void SwitchTo(const char* stateClass);
  // The class name of the current state, or null.
  const char* GetStateName() const;

  bool IsCatchable() const { return catchable; }
  Entity* GetBucket() { return bucket.Get(); }
  void SetBucket(Entity* entity) { bucket.Assign(entity); }

  RsRef<AnimResource> RiseAnim;
  RsRef<AnimResource> FloatAnim;
  RsRef<AnimResource> SinkAnim;
  f32 FloatingTime = 5.0f;
  EntityRef bucket;
  bool IsGoodApple = false;
  s32 Score = 0;
  bool catchable = false;
  vec3 AttachPosOffset{0, 0, 0};
  vec3 AttachOriOffset{0, 0, 0};
};
