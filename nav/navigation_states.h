// The states of CoNavigation. Each turns the component's goal into queued
// movement actions (nav/nav_core_actions.h) and decides when a move has
// completed, failed or been aborted, reporting it to the owner entity with
// the result messages of nav/nav_messages.h. They are reflected KW::State
// classes registered in the component's machine under their class names;
// CoNavigation::BaseState has a record but no factory.
//
// Direct moves (MoveToPointState, MoveToEntityState) judge completion by
// SuccessTolerance, path moves (PathToPointState, FollowSpecificPathState,
// PathToEntityState) by ArrivalTolerance. Idle never reports. A begin step
// finding the goal already within ArrivalTolerance reports completion at
// once, queues nothing and returns to Idle.
//
// Ownership: the machine owns the states; FollowSpecificPathState owns the
// path it built. Threads: the thread that steps the worlds. Failures: a
// lost target ends the move (PathToEntityState: failed; the others:
// aborted).
#pragma once

#include "nav/co_navigation.h"
#include "object/simulation/state_machine.h"

class SpecificPath;

class CoNavigation::BaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "CoNavigation::BaseState";
  static RTTIType* GetStaticType();

  virtual bool HasValidTarget() { return true; }
  virtual void GetGoalPoint(vec3& out) = 0;
  virtual bool IsMoving() { return true; }
  virtual void OnPathAssigned(MovementPath* path) { (void)path; }
  virtual void SendCompleted();
  virtual void SendFailed();
  virtual void SendAborted();
  // HasValidTarget answered false at an update: the component stops.
  virtual void OnTargetLost();

  CoNavigation* Navigation() const { return static_cast<CoNavigation*>(GetOwner()); }
  // The first action of the root queue that is not finished, or null.
  Action* FirstUnfinishedAction() const;

protected:
  // The begin steps' shared test: when the goal is within the arrival
  // tolerance, completion is reported, the agent goes Idle and true comes
  // back.
  bool CompleteWhenArrived();
  // The actions-done rule: completed within `tolerance`, else failed; Idle.
  void Finish(f32 tolerance);
};

class CoNavigation::Idle : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::Idle";
  static RTTIType* GetStaticType();
  Idle() { Type = GetStaticType(); }
  void Update(f32 dt) override;
  void GetGoalPoint(vec3& out) override;
  bool IsMoving() override { return false; }
  void SendCompleted() override {}
  void SendFailed() override {}
  void SendAborted() override {}
};

class CoNavigation::GetBackOnPath : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::GetBackOnPath";
  static RTTIType* GetStaticType();
  static constexpr f32 kRetryPause = 3.0f;
  GetBackOnPath() { Type = GetStaticType(); }
  void PostUpdate(f32 dt) override;
  void GetGoalPoint(vec3& out) override;
};

class CoNavigation::MoveToPointState : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::MoveToPointState";
  static RTTIType* GetStaticType();
  MoveToPointState() { Type = GetStaticType(); }
  NavCore::MovementAction* Begin(bool failWhenPassed, bool direct);
  void PostUpdate(f32 dt) override;
  void GetGoalPoint(vec3& out) override;

  bool FailWhenPassed = false;
  bool Direct = false;
};

class CoNavigation::MoveToEntityState : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::MoveToEntityState";
  static RTTIType* GetStaticType();
  MoveToEntityState() { Type = GetStaticType(); }
  NavCore::MovementAction* Begin(bool direct);
  void PostUpdate(f32 dt) override;
  bool HasValidTarget() override;
  void GetGoalPoint(vec3& out) override;

  bool Direct = false;
};

class CoNavigation::PathToPointState : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::PathToPointState";
  static RTTIType* GetStaticType();
  PathToPointState() { Type = GetStaticType(); }
  NavCore::MovementAction* Begin();
  void PostUpdate(f32 dt) override;
  void GetGoalPoint(vec3& out) override;
};

class CoNavigation::FollowSpecificPathState : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::FollowSpecificPathState";
  static RTTIType* GetStaticType();
  FollowSpecificPathState() { Type = GetStaticType(); }
  ~FollowSpecificPathState() override;
  NavCore::MovementAction* Begin(const Array<vec3>& points);
  void Enter() override;
  void Exit() override;
  void PostUpdate(f32 dt) override;
  void GetGoalPoint(vec3& out) override;
  SpecificPath* GetPath() const { return m_path; }

  bool FirstFlag = false;
  bool SecondFlag = false;

private:
  SpecificPath* m_path = nullptr;
};

class CoNavigation::PathToEntityState : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::PathToEntityState";
  static RTTIType* GetStaticType();
  PathToEntityState() { Type = GetStaticType(); }
  NavCore::MovementAction* Begin();
  void Update(f32 dt) override;
  void PostUpdate(f32 dt) override;
  bool HasValidTarget() override;
  void GetGoalPoint(vec3& out) override;
  void OnTargetLost() override;

private:
  NavCore::MovementAction* QueuePathToEntity();
};

class CoNavigation::FollowInFormationState : public CoNavigation::BaseState {
public:
  static constexpr const char* kTypeName = "CoNavigation::FollowInFormationState";
  static RTTIType* GetStaticType();
  FollowInFormationState() { Type = GetStaticType(); }
  void Begin(bool orientWhenInPlace);
  void Update(f32 dt) override;
  void PostUpdate(f32 dt) override;
  bool HasValidTarget() override;
  void GetGoalPoint(vec3& out) override;
  bool IsMoving() override;
  void OnPathAssigned(MovementPath* path) override;

  bool IsInPlace();
  void UpdateFormationLag();

  bool OrientWhenInPlace = false;
  bool InPlace = false;
};

// Registers the records of the state classes; a second call does nothing.
void RegisterNavigationStates();
