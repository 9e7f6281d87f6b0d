// CoControllerAI: the controller of characters the game drives for the
// player: companions that follow a leader (usually the player) and
// characters sent to walk up to a target. It works through a state machine
// whose states choose themselves by priority every 0.5 s (ties keep the
// earlier-registered state):
//   Idle 0.1; SimpleFollowing 0.5 while the leader is live, else 0;
//   PathToTarget 0.6 while the target is live, else 0; Interaction and
//   AIDoNothing 0 (entered only when set).
// A leader and a target exclude each other: setting one drops the other.
// SimpleFollowing walks straight to a near leader, follows the leader's
// breadcrumb trail faster (top speed x CatchupSpeedMultiplier) once it is
// more than 3 units behind, and is placed on the trail when it is more
// than FollowTeleportDist away. SetDoNothing(true) locks the machine in
// AIDoNothing until SetDoNothing(false); a DefaultState of
// "CoControllerAI::AIDoNothing" starts it so.
//
// CoControllerWispAI is the game's subclass with the same behaviour.
// Records "CoControllerAI" and "CoControllerWispAI" (factories, the
// attributes DefaultState, CatchupSpeedMultiplier, FollowTeleportDist,
// TeleportDistFromLeader), the state records "CoControllerAI::BaseState"
// (no factory), "CoControllerAI::Idle", "::SimpleFollowing",
// "::PathToTarget", "::Interaction", "::AIDoNothing"; the "game" script
// function "AIDoNothing".
//
// Ownership: the entity owns the component; the component's machine owns
// the states; leader, target and yield entity are counted references.
// Threads: the thread that steps the worlds. Failures: a missing
// navigation, locomotion or breadcrumb makes following do nothing that
// tick; a leader or target that died drops its state's priority to 0.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "game/player/co_controller_agent.h"
#include "object/entity/entity_ref.h"

class CoControllerAI : public CoControllerAgent {
public:
  static constexpr const char* kTypeName = "CoControllerAI";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  // How often the states are re-selected by priority.
  static constexpr f32 kReselectInterval = 0.5f;

  class BaseState : public CoController::BaseState {
  public:
    static constexpr const char* kTypeName = "CoControllerAI::BaseState";
    static RTTIType* GetStaticType();
    BaseState() { Type = GetStaticType(); }
    CoControllerAI* Controller() const { return static_cast<CoControllerAI*>(GetOwner()); }
  };
  class Idle;
  class SimpleFollowing;
  class PathToTarget;
  class Interaction;
  class AIDoNothing;

  CoControllerAI();
  ~CoControllerAI() override;

  void OnAttached() override;
  void OnDetached() override;

  bool GetFirstFlag() override { return true; }
  bool GetSecondFlag() override { return true; }
  Name GetCutsceneStateName() override;
  Name GetDefaultPostCutsceneStateName() override;
  bool AcceptsInteractionFrom(Entity* who) override;
  bool IsInteracting() override;
  bool IsYieldingTo(Entity* entity) override;
  // Makes way for the entity: a live remembered entity refreshes its tick
  // when it is this one and is kept in any case; otherwise the entity's
  // obstacle avoidance finds the side-step point, remembered with the
  // step and the entity.
  void YieldTo(Entity* entity) override;
  virtual void SetDoNothing(bool on);

  // Drops the target; the leader, and whether to keep the place.
  void SetLeader(Entity* leader, bool stay);
  // Drops the leader; walks to the target, turns to it and forgets it on
  // arrival.
  void SetTarget(Entity* target);
  Entity* GetLeader() { return m_leader.Get(); }
  Entity* GetTarget() { return m_target.Get(); }
  void DropTarget() { m_target.Release(); }
  bool IsStaying() const { return m_stay != 0; }
  // How often the follower was placed on its leader's trail.
  u32 GetTeleportCount() const { return m_teleports; }
  void CountTeleport() { ++m_teleports; }

  Name DefaultState;
  f32 CatchupSpeedMultiplier = 1.5f;
  f32 FollowTeleportDist = 10.0f;
  f32 TeleportDistFromLeader = 1.0f;
  // Handed to the path action of PathToTarget: the offset from the target
  // (x, y, z), and pathFlag whether it turns with the target.
  f32 pathParameters[3] = {0.0f, 0.0f, 0.0f};
  u8 pathFlag = 0;
  u8 clearTargetOnArrival = 0;
  u8 turnToTargetOnArrival = 0;
  s32 yieldTick = -1;
  EntityRef yieldEntity;
  vec3 yieldPoint{0, 0, 0};

private:
  u8 m_stay = 0;
  EntityRef m_leader;
  EntityRef m_target;
  u32 m_teleports = 0;
};

class CoControllerWispAI : public CoControllerAI {
public:
  static constexpr const char* kTypeName = "CoControllerWispAI";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoControllerWispAI() { Type = GetStaticType(); }
  bool GetFirstFlag() override { return false; }
};

// Registers the follower's records and "AIDoNothing" in the "game"
// bindings, and lets navigation walk characters through their locomotion
// (once).
void RegisterFollowerTypes();
