// The commands that put actors where a cutscene needs them:
//   CcActorSetTransform          to a cutscene-space place (or one relative
//                                to the actor's start, or a locator), at
//                                once or eased over Duration seconds;
//   CcActorSetTransformToJoint   onto a joint of another actor, keeping
//                                only the joint's heading;
//   CcActorAttachToJoint         hung on another actor's joint through a
//                                queued AttachAction; detached again when
//                                the cutscene ends unless kept attached;
//   CcActorDetachFromJoint       taken off through a queued DetachAction;
//   CcActorSetEndLocation        placed when the cutscene ends (the place
//                                is worked out at the command's start);
//   CcActorTraverse              walked to a point by path finding.
// Actors are found by name through CutsceneHelpers; locators in the play's
// world's entity-name table. None of them reads the skipping flag.
//
// Threads: main thread, inside the simulation step. Failures: a name that
// resolves to nothing leaves everything as it was (a traverse ends at
// once); a position, angle or duration that is not finite makes the
// command do nothing but log one warning naming it, so that no NaN reaches
// a transform or a physics body.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"

class CcActorSetTransform : public CutsceneCommandClass<CcActorSetTransform, kCC_ActorSetTransform> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorSetTransform() = default;
  CcActorSetTransform(const CcActorSetTransform& other);

  void Start() override;
  void Update(f32 dt) override;
  // A command refused for values that are not finite is done at once.
  bool IsDone() override { return refused || elapsed > Duration; }

  Name ActorName;
  vec3 Orientation{0.0f, 0.0f, 0.0f};
  vec3 Position{0.0f, 0.0f, 0.0f};
  f32 Duration = 0.0f;
  bool Relative = false;
  Name Locator;

  vec3 startPosition{0.0f, 0.0f, 0.0f};
  quat startRotation = quat::Identity();
  vec3 targetPosition{0.0f, 0.0f, 0.0f};
  quat targetRotation = quat::Identity();
  f32 elapsed = 0.0f;
  EntityRef actor;
  bool refused = false;
};

class CcActorSetTransformToJoint
    : public CutsceneCommandClass<CcActorSetTransformToJoint, kCC_ActorSetTransformToJoint> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorSetTransformToJoint() = default;
  CcActorSetTransformToJoint(const CcActorSetTransformToJoint& other);

  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  Name ActorName;
  Name ActorToAttachTo;
  Name JointToAttachTo;
  vec3 AttachmentOffset{0.0f, 0.0f, 0.0f};
};

class CcActorAttachToJoint : public CutsceneCommandClass<CcActorAttachToJoint, kCC_ActorAttachToJoint> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorAttachToJoint() = default;
  CcActorAttachToJoint(const CcActorAttachToJoint& other);
  // Unless KeepAttachedAfterCutscene: detaches the actor at once.
  ~CcActorAttachToJoint() override;

  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  Name ActorName;
  Name ActorToAttachTo;
  Name JointToAttachTo;
  vec3 AttachmentOffset{0.0f, 0.0f, 0.0f};
  // Euler angles in degrees.
  vec3 AttachmentRotation{0.0f, 0.0f, 0.0f};
  bool KeepAttachedAfterCutscene = false;
};

class CcActorDetachFromJoint : public CutsceneCommandClass<CcActorDetachFromJoint, kCC_ActorDetachFromJoint> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorDetachFromJoint() = default;
  CcActorDetachFromJoint(const CcActorDetachFromJoint& other);

  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  Name ActorName;
};

class CcActorSetEndLocation : public CutsceneCommandClass<CcActorSetEndLocation, kCC_ActorSetEndLocation> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorSetEndLocation() = default;
  CcActorSetEndLocation(const CcActorSetEndLocation& other);
  // Puts the actor's physics transform at the end place.
  ~CcActorSetEndLocation() override;

  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return false; }

  Name ActorName;
  bool RelativeToStart = false;
  vec3 Orientation{0.0f, 0.0f, 0.0f};
  vec3 Position{0.0f, 0.0f, 0.0f};
  Name Locator;

  EntityRef actor;
  vec3 endPosition{0.0f, 0.0f, 0.0f};
  quat endRotation = quat::Identity();
};

class CcActorTraverse : public CutsceneCommandClass<CcActorTraverse, kCC_ActorTraverse> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorTraverse() = default;
  CcActorTraverse(const CcActorTraverse& other);

  void Start() override;
  void Update(f32 dt) override;
  bool IsDone() override { return done; }

  Name ActorName;
  // Cutscene space until the start, world space after it.
  vec3 Position{0.0f, 0.0f, 0.0f};

  EntityRef actor;
  bool done = false;
};
