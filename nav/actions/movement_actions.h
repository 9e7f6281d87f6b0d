// The navigation movement actions: how gameplay code (AI controller
// states, waypoint walkers, cutscene traversal) asks an entity's
// CoNavigation to go somewhere and waits for the outcome. Started, each
// stops the navigation, issues one command and stays running until the
// navigation answers with its first result message: a completed move (or
// a message derived from it) succeeds the action, a failed or aborted one
// fails it. Nothing is polled: an action whose navigation never answers
// keeps running.
//
//   MoveToPointAction    CoNavigation::MoveToPoint
//   MoveToEntityAction   CoNavigation::MoveToEntity
//   PathToPointAction    CoNavigation::PathToPoint (tolerance 0.02,
//                        success tolerance 0)
//   PathToEntityAction   CoNavigation::PathToEntity
//   FollowEntityAction   CoNavigation::FollowInFormation
//
// An entity target that is missing or gone fails the action when it
// starts; so does an owner without a CoNavigation. While path finding is
// disabled ("bDisablePathFinding") the path and follow actions fail at
// start without touching the navigation, and the move actions go straight.
// Stopping an action that is waiting stops the navigation; result messages
// after that are ignored.
//
// Records "MovementAction" (no factory), "MoveToPointAction",
// "MoveToEntityAction", "PathToPointAction", "PathToEntityAction",
// "FollowEntityAction", parent Action, no attributes. Factory-made
// actions use the navigation's default tolerances and stop at the
// destination.
//
// Ownership: as Action; entity targets are counted references. Threads:
// the thread that steps the worlds. Failures: as above, a status.
#pragma once

#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class CoNavigation;
class Entity;

class MovementAction : public Action {
public:
  static constexpr const char* kTypeName = "MovementAction";
  static RTTIType* GetStaticType();

  void Start() override;
  void Stop() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;
  void HandleMessage(Message* message) override;

  // The navigation of the owner's entity, or null.
  CoNavigation* Navigation() const;

  bool active = false;
  f32 tolerance = -1.0f;
  f32 successTolerance = -1.0f;
  bool stopAtDestination = true;

protected:
  MovementAction() = default;
  // Whether the action needs a live target entity (the target, or null
  // for none) and path finding.
  virtual Entity* RequiredTarget() { return nullptr; }
  virtual bool NeedsTarget() const { return false; }
  virtual bool NeedsPathFinding() const { return false; }
  // Path finding is disabled and the action does not need it.
  virtual void OnPathFindingDisabled() {}
  // Issues the command.
  virtual void IssueCommand(CoNavigation* navigation) = 0;
};

class MoveToPointAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "MoveToPointAction";
  static RTTIType* GetStaticType();

  MoveToPointAction();
  MoveToPointAction(const vec3& point, bool flag, bool straight);

  vec3 target{0, 0, 0};
  bool stateFlag = false;
  bool direct = false;

protected:
  void OnPathFindingDisabled() override { direct = true; }
  void IssueCommand(CoNavigation* navigation) override;
};

class MoveToEntityAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "MoveToEntityAction";
  static RTTIType* GetStaticType();

  MoveToEntityAction();
  MoveToEntityAction(Entity* entity, const vec3& at, bool local, bool straight);

  EntityRef target;
  vec3 offset{0, 0, 0};
  bool localOffset = false;
  bool direct = false;

protected:
  Entity* RequiredTarget() override { return target.Get(); }
  bool NeedsTarget() const override { return true; }
  void OnPathFindingDisabled() override { direct = true; }
  void IssueCommand(CoNavigation* navigation) override;
};

class PathToPointAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "PathToPointAction";
  static RTTIType* GetStaticType();

  PathToPointAction();
  explicit PathToPointAction(const vec3& point);

  vec3 target{0, 0, 0};

protected:
  bool NeedsPathFinding() const override { return true; }
  void IssueCommand(CoNavigation* navigation) override;
};

class PathToEntityAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "PathToEntityAction";
  static RTTIType* GetStaticType();

  PathToEntityAction();
  // The offset is (offsetXY.x, offsetXY.y, offsetZ) from the target.
  PathToEntityAction(const vec2& offsetXY, f32 offsetZ, Entity* entity);
  PathToEntityAction(const vec2& offsetXY, f32 offsetZ, bool local, Entity* entity);

  Entity* GetTarget() { return target.Get(); }

  EntityRef target;
  vec3 offset{0, 0, 0};
  bool localOffset = false;

protected:
  Entity* RequiredTarget() override { return target.Get(); }
  bool NeedsTarget() const override { return true; }
  bool NeedsPathFinding() const override { return true; }
  void IssueCommand(CoNavigation* navigation) override;
};

class FollowEntityAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "FollowEntityAction";
  static RTTIType* GetStaticType();

  FollowEntityAction();
  FollowEntityAction(Entity* entity, const vec3& at, bool local, bool orientWithTarget);

  EntityRef target;
  vec3 offset{0, 0, 0};
  bool localOffset = false;
  bool orient = false;

protected:
  Entity* RequiredTarget() override { return target.Get(); }
  bool NeedsTarget() const override { return true; }
  bool NeedsPathFinding() const override { return true; }
  void IssueCommand(CoNavigation* navigation) override;
};

// Builds the six type records (once per process).
void RegisterMovementActionTypes();
