// CoMonsterEncounter: a monster roaming the world, the bridge from the
// world into a battle. When the local player comes close in front of it
// (|dy| < 3, horizontal distance below PounceDistance, within 90 degrees of
// its +Z) it pounces; when the player bashes it first with the pail it is
// attacked. Either way, 1.5 s later it starts a battle against entries 1-3
// of CombatProtos with its entity's name as the encounter name (a bash
// gives the party the first hit), listens on the player's entity for the
// battle's result and then is removed for good (won: its placement is
// recorded destroyed) or grants a 3 s truce (lost or fled).
//
// States: "CoMonsterEncounter::Idle", "::Passive", "::PassiveNoMove"
// (derived from Passive), "::Truce" (derived from PassiveNoMove), "::Pounce"
// and "::Attacked" (derived from Pounce), all below
// "CoMonsterEncounter::BaseState". While the player interacts or changes
// costume the rules switch idle monsters to a passive state and the passive
// ones back to idle afterwards (SetMonstersPassive / RestoreMonstersIdle).
// PassiveNoMove and Truce halt the waypoint walker; Idle lets it go on.
// Only pail hits reach the monster, never in Pounce, Attacked or the
// passive family, never from a player dressed as "Zuzirez_Mudgrub".
//
// Record "CoMonsterEncounter" (parent CoInteraction, factory): the
// interaction's attributes, then CombatProtos, PounceAnim, PounceDistance.
// Ownership: the entity owns the component; the machine owns the states.
// Threads: the thread that steps the worlds. Failures: none reported; a
// missing voice, walker, locomotion animation or outfit skips its step,
// and without a local player entity Idle, Pounce and Attacked do nothing.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"
#include "object/entity/entity_ref.h"
#include "object/values/sound_cue.h"

class AnimResource;

class CoMonsterEncounter : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class Passive;
  class PassiveNoMove;
  class Truce;
  class Pounce;
  class Attacked;

  static constexpr f32 kBattleDelay = 1.5f;
  static constexpr f32 kTruceAfterBattle = 3.0f;

  CoMonsterEncounter();

  // Makes the machine when there is none, registers the six states once
  // each and switches to Idle.
  void OnAttached() override;
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;

  bool IsIdle() const;
  // Passive or a state derived from it (PassiveNoMove, Truce).
  bool IsPassive() const;
  bool IsPouncing() const;
  // Switches to the state of that class (its Exit runs, its actions go).
  void SwitchTo(const char* stateClass);

  // Holds the creature in its truce for `seconds`: Idle's next update
  // moves it to Truce.
  void SetTruceTime(f32 seconds);
  f32 GetTruceTime() const { return truceTime; }
  bool IsInTruce() const;

  // Sets or clears the waypoint walker's halt (nothing without a walker).
  void HaltWalking(bool halt);

  Array<Name> CombatProtos;
  f32 truceTime = 0.0f;
  bool pounced = false;
  f32 PounceDistance = 2.75f;
  RsRef<AnimResource> PounceAnim;
  SoundCue impactSound;
};

class CoMonsterEncounter::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::BaseState";
  static RTTIType* GetStaticType();
  BaseState() { Type = GetStaticType(); }
  CoMonsterEncounter* Monster() const { return static_cast<CoMonsterEncounter*>(GetOwner()); }
};

class CoMonsterEncounter::Idle : public CoMonsterEncounter::BaseState {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Idle";
  static RTTIType* GetStaticType();
  Idle() { Type = GetStaticType(); }
  void Enter() override;
  void Update(f32 dt) override;
};

class CoMonsterEncounter::Passive : public CoMonsterEncounter::BaseState {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Passive";
  static RTTIType* GetStaticType();
  Passive() { Type = GetStaticType(); }
  void Update(f32) override {}
};

class CoMonsterEncounter::PassiveNoMove : public CoMonsterEncounter::Passive {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::PassiveNoMove";
  static RTTIType* GetStaticType();
  PassiveNoMove() { Type = GetStaticType(); }
  void Enter() override;
  void Exit() override;
};

class CoMonsterEncounter::Truce : public CoMonsterEncounter::PassiveNoMove {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Truce";
  static RTTIType* GetStaticType();
  Truce() { Type = GetStaticType(); }
  void Update(f32 dt) override;
};

class CoMonsterEncounter::Pounce : public CoMonsterEncounter::BaseState {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Pounce";
  static RTTIType* GetStaticType();
  Pounce() { Type = GetStaticType(); }
  void Enter() override;
  void Exit() override;
  void Update(f32 dt) override;
  void HandleMessage(Message* message) override;

  EntityRef listenedEntity;
  f32 battleDelay = 0.0f;
  bool battleStarted = false;
  bool monsterPounced = false;

protected:
  // Enter's common part.
  void Begin(bool pouncedOnItsOwn);
};

class CoMonsterEncounter::Attacked : public CoMonsterEncounter::Pounce {
public:
  static constexpr const char* kTypeName = "CoMonsterEncounter::Attacked";
  static RTTIType* GetStaticType();
  Attacked() { Type = GetStaticType(); }
  void Enter() override;
  void Update(f32 dt) override;

  bool hitReactPlayed = false;
  f32 hitReactDelay = 0.0f;
};
