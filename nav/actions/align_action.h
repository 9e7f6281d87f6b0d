// AlignAction: moves and/or turns an entity (the subject; the owner's
// entity when none is given or it has gone) onto a target place and
// rotation over a time window, optionally while an animation plays. The
// window [windowStart, windowEnd] is a pair of fractions of the duration:
// before it nothing moves, inside it the subject is placed along the
// straight line (and the slerp) from where it stood at the start, and once
// it has passed the subject snaps onto the target when snapAtEnd is set.
// A window of zero width is a step, taken in the tick whose fraction
// passes it. With an animation the duration is the clip's length and the
// alignment ends when the clip does; without one it ends when a wait of
// the duration does. Tracking refreshes the target from another entity (or
// one of its skeleton's joints) every tick. A physics character with
// usePhysics is moved by velocity rather than placed. At the end the exit
// velocity and spin, turned into the world, are given to a physics
// subject.
//
// Callers set the public fields after construction and before the action
// starts (SetAnimation before the window, since it sets the duration).
// Record "AlignAction" (parent Action, a factory, no attributes).
//
// Ownership, threads: as Action; it holds counted references on its
// subject and target. Failures: tracking without the target, its skeleton
// component or the named joint fails the action; a subject without a
// transform is not moved.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class AnimResource;
class Entity;

class AlignAction : public Action {
public:
  static constexpr const char* kTypeName = "AlignAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  static constexpr f32 kDefaultDuration = 0.2f;

  AlignAction() : AlignAction(quat::Identity()) {}
  // Turns the owner onto the rotation.
  explicit AlignAction(const quat& rotation);
  // Moves and turns the subject (null: the owner) onto the place.
  AlignAction(const quat& rotation, const vec3& position, f32 duration, Entity* subject);
  // Moves the subject (null: the owner) onto the position, keeping its
  // rotation.
  AlignAction(const vec3& position, Entity* subject, f32 duration);

  // Plays the animation during the alignment; a valid one is loaded now
  // and sets the duration to its length.
  void SetAnimation(RsRef<AnimResource> animation);
  // Tracks the entity (and, when the name is not empty, its joint).
  void SetTarget(Entity* target, const Name& joint);

  void Start() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;
  bool EndsRunWhenIdle() override { return duration > 0.0f; }

  f32 duration = kDefaultDuration;
  f32 elapsed = 0.0f;
  vec3 targetPosition;
  vec3 attachOffset;
  quat targetRotation = quat::Identity();
  vec3 startPosition;
  quat startRotation = quat::Identity();
  vec3 exitVelocity;
  vec3 exitSpin;
  bool movePosition = false;
  bool rotate = true;
  bool verticalIncremental = false;
  bool useAttachOffset = false;
  bool trackTarget = false;
  bool usePhysics = false;
  s32 animationMode = 7;
  bool snapAtEnd = true;
  f32 windowStart = 0.0f;
  f32 windowEnd = 1.0f;

private:
  Entity* Subject();
  // Refreshes the target from the tracked entity; false when it cannot.
  bool Track();
  // Puts the subject at the position, by velocity for a physics character
  // when usePhysics is set.
  void Place(Entity* subject, const vec3& position);

  Name m_targetJoint;
  EntityRef m_target;
  EntityRef m_subject;
  RsRef<AnimResource> m_animation;
};
