// AttachAction and DetachAction: the queued actions through which a
// cutscene hangs an actor on another actor (or on one joint of its
// skeleton) and takes it off again, in order with whatever else is queued
// on the actor's CoActionQueue.
//
// Both act at their first update and report success in the same step; they
// never end the queue's run for the step, so the next queued action starts
// at once. The attachment outlives the action: it lasts until a detach.
// DetachAction::Detach is also run directly (not queued) when a cutscene
// ends with the actor still attached.
//
// Records: "AttachAction" and "DetachAction" (parent Action, factories, no
// attributes of their own). Actions carry the action memory tag and are
// owned by the queue they are on. Threads: the thread that steps the
// worlds. Failures: a gone target does nothing; no skeleton or an unknown
// joint parents the actor to the target's transform instead.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class CoTransform;
class Entity;

class AttachAction : public Action {
public:
  static constexpr const char* kTypeName = "AttachAction";
  static RTTIType* GetStaticType();

  AttachAction();
  // `rotation`: Euler angles in degrees.
  AttachAction(Entity* target, const Name& joint, const vec3& position, const vec3& rotation);

  s32 Update(f32 dt) override;
  bool EndsRunWhenIdle() override { return false; }

  // Attaches `transform` (an actor's) as the action's update does.
  void Attach(CoTransform* transform);

  EntityRef target;
  Name joint;
  vec3 offsetPosition{0.0f, 0.0f, 0.0f};
  vec3 offsetRotation{0.0f, 0.0f, 0.0f};
};

class DetachAction : public Action {
public:
  static constexpr const char* kTypeName = "DetachAction";
  static RTTIType* GetStaticType();

  DetachAction();
  // The physics state a detached character takes; empty: PhysFalling.
  explicit DetachAction(const Name& state);

  s32 Update(f32 dt) override;
  bool EndsRunWhenIdle() override { return false; }

  // Unparents the transform keeping its world placement; a character also
  // takes the state, is moved to where it now is and stands upright with
  // its heading.
  void Detach(CoTransform* transform);

  Name state;
};

// The upright rotation that keeps the horizontal heading of `rotation`
// (world z when it has none).
quat UprightWithHeading(const quat& rotation);
