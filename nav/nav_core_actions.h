// The movement actions the navigation states queue on CoNavigation's
// state machine. Each measures the agent against a goal every step,
// chooses a horizontal direction and a speed (the component's speed rule)
// and marks the component as moved; the component's movement task later
// in the step hands the choice to the entity's CoLocomotion
// (ApplyMovement).
//
// This form walks straight: the path-to actions walk straight at their
// goal through a move-to child, the follow-path action steers at the
// path's current point, and the get-back action walks straight to its
// target. Route searches, obstacle avoidance, stuck counting and the
// escape sweep are not part of it.
//
// Records under the full class names ("NavCore::MovementAction" and so
// on), parent Action; NavCore::MovementAction has no factory.
//
// Ownership: as Action; entity targets are counted references; paths are
// borrowed. Threads: the thread that steps the worlds, except
// ApplyMovement, which the movement task may run on a worker.
// Failures: a missing navigation, transform or target fails the action.
#pragma once

#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class CoNavigation;
class Entity;
class MovementPath;

namespace NavCore {

class MovementAction : public Action {
public:
  static constexpr const char* kTypeName = "NavCore::MovementAction";
  static RTTIType* GetStaticType();

  void Stop() override;
  // The threaded update: hands the chosen movement to locomotion.
  virtual void ApplyMovement(f32 dt);

  CoNavigation* Navigation() const;

  bool arrive = true;
  bool applyPending = false;
  s32 directionRequest = -1;
  vec3 moveDirection{0, 0, 0};
  f32 moveSpeed = 0.0f;
  f32 goalDistance = 0.0f;

protected:
  MovementAction() = default;
  // Records the choice for the movement task; returns running.
  s32 IssueMove();
  // Stops the agent (zero move input).
  void StopLocomotion();
  // moveDirection and goalDistance toward `goal` from the agent; false
  // without a navigation.
  bool Measure(const vec3& goal);
  // The agent's horizontal heading.
  vec3 Heading() const;
  // The straight walk's movement: the chosen velocity.
  void MoveAlong();
};

class FollowPathAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::FollowPathAction";
  static RTTIType* GetStaticType();
  FollowPathAction() : FollowPathAction(nullptr, true, nullptr, false, false) {}
  FollowPathAction(Entity* followed, bool arrive, MovementPath* path, bool followTarget, bool endCheck);

  void Start() override;
  void Stop() override;
  s32 OnChildrenDone(f32 dt) override;
  void ApplyMovement(f32 dt) override;

  MovementPath* path;
  bool followTarget;
  bool endCheck;
  EntityRef target;
};

class MoveToPointAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::MoveToPointAction";
  static RTTIType* GetStaticType();
  MoveToPointAction() : MoveToPointAction(true, vec3(0, 0, 0), false, false, false) {}
  MoveToPointAction(bool arrive, const vec3& target, bool failWhenPassed, bool direct, bool useDefaultTolerance);

  void Start() override;
  s32 OnChildrenDone(f32 dt) override;
  void ApplyMovement(f32 dt) override;

  vec3 target;
  bool failWhenPassed;
  bool direct;
  bool useDefaultTolerance;
  vec3 startOffset{0, 0, 0};
};

class MoveToEntityAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::MoveToEntityAction";
  static RTTIType* GetStaticType();
  MoveToEntityAction() : MoveToEntityAction(nullptr, vec3(0, 0, 0), false, false, false, true) {}
  MoveToEntityAction(Entity* target, const vec3& offset, bool localOffset, bool follow, bool direct, bool arrive);

  s32 OnChildrenDone(f32 dt) override;
  void ApplyMovement(f32 dt) override;

  EntityRef target;
  vec3 offset;
  bool localOffset;
  bool follow;
  bool direct;
  bool targetMoving = false;
};

class PathToPointAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::PathToPointAction";
  static RTTIType* GetStaticType();
  PathToPointAction() : PathToPointAction(true, vec3(0, 0, 0)) {}
  PathToPointAction(bool arrive, const vec3& target);

  void Start() override;

  vec3 target;
};

class PathToEntityAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::PathToEntityAction";
  static RTTIType* GetStaticType();
  PathToEntityAction() : PathToEntityAction(nullptr, vec3(0, 0, 0), false, false, true) {}
  PathToEntityAction(Entity* target, const vec3& offset, bool localOffset, bool follow, bool arrive);

  void Start() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;

  EntityRef target;
  vec3 offset;
  bool localOffset;
  bool follow;
};

class GetBackOnPathAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::GetBackOnPathAction";
  static RTTIType* GetStaticType();
  GetBackOnPathAction() : GetBackOnPathAction(vec3(0, 0, 0)) {}
  explicit GetBackOnPathAction(const vec3& target);

  void Start() override;
  s32 Update(f32 dt) override;

  vec3 target;
};

// Registers the records of the seven classes; a second call does nothing.
void RegisterMovementActions();

}  // namespace NavCore
