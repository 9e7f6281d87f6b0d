// CoMonsterEncounter: a world monster the player can meet in battle, as far
// as the campaign's rules see it: the state its state machine is in.
//
// The component registers four states with its machine and starts in
// "CoMonsterEncounter::Idle": "CoMonsterEncounter::Idle",
// "CoMonsterEncounter::Passive", "CoMonsterEncounter::PassiveNoMove" (a
// kind of passive that also stands still, derived from Passive) and
// "CoMonsterEncounter::Truce" (derived from PassiveNoMove: a creature the
// player's lure holds; it stays there while its truce time lasts, counted
// down by the component's update, then returns to idle). While the player
// interacts or changes costume the rules switch idle monsters to a passive
// state and send the passive ones back to idle afterwards
// (SetMonstersPassive / RestoreMonstersIdle, wisp_rules.h).
// Leaving a state clears the actions it queued.
//
// Ownership: the entity owns the component; the machine owns the states.
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "object/entity/component.h"
#include "object/simulation/state_machine.h"

class CoMonsterEncounter : public Component {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class Idle;
  class Passive;
  class PassiveNoMove;
  class Truce;

  // The four states, Idle current.
  CoMonsterEncounter();

  bool IsIdle() const;
  // Passive or a state derived from it.
  bool IsPassive() const;
  // Switches to the state of that class (its Exit runs, its actions go).
  void SwitchTo(const char* stateClass);

  // Holds the creature in its truce state for `seconds` from now.
  void SetTruceTime(f32 seconds);
  f32 GetTruceTime() const { return m_truceTime; }
  bool IsInTruce() const;
  void Update(f32 dt) override;

private:
  f32 m_truceTime = 0.0f;
};

class CoMonsterEncounter::Idle : public KW::State {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Idle";
  static RTTIType* GetStaticType();
  Idle() { Type = GetStaticType(); }
};

class CoMonsterEncounter::Passive : public KW::State {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Passive";
  static RTTIType* GetStaticType();
  Passive() { Type = GetStaticType(); }
};

class CoMonsterEncounter::PassiveNoMove : public CoMonsterEncounter::Passive {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::PassiveNoMove";
  static RTTIType* GetStaticType();
  PassiveNoMove() { Type = GetStaticType(); }
};

class CoMonsterEncounter::Truce : public CoMonsterEncounter::PassiveNoMove {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Truce";
  static RTTIType* GetStaticType();
  Truce() { Type = GetStaticType(); }
};
