// GameRules: the rules object of a running game. A game session creates
// it by class name when a game starts (the game's class is WispRules) and
// deletes it when the game ends.
//
// GameRules is abstract: its type record "GameRules" (parent RTTIObject,
// tag 41) has no factory, so no rules object is ever created under that
// name; every game registers a class derived from it that has one. So far
// the class holds what the session and world code reach: one player entity
// per player slot (-1 for an empty slot), removing a player's entity, a
// team's surrender, the exit of the match, and the hook the level calls
// once its placed objects were spawned, and the member list of each of the
// 13 teams. Missions and the per-step tick come with the rules themselves,
// which grow this class.
//
// Ownership: the game session owns its rules. Threads: main thread only.
// Failures: a slot outside the list has no entity and removing it does
// nothing.
#pragma once

#include <vector>

#include "core/containers/array.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

class Entity;

class GameRules : public RTTIObject {
public:
  static constexpr const char* kTypeName = "GameRules";
  static RTTIType* GetStaticType();

  ~GameRules() override = default;
  GameRules(const GameRules&) = delete;
  GameRules& operator=(const GameRules&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  // Grows the slot list to `count` entries (new ones empty).
  void SetPlayerSlotCount(u32 count);
  u32 GetPlayerSlotCount() const { return m_players.Count(); }
  void SetPlayer(s32 slot, s32 entity);
  // The entity of `slot`, or -1.
  s32 GetPlayer(s32 slot) const;
  // Removes the entity of `slot`; the slot becomes empty.
  virtual void RemovePlayer(s32 slot);
  // Team `team` (the team index + 1) gives up.
  virtual void Surrender(s32 team);
  // The match is being exited.
  virtual void ExitMatch();
  // The level has spawned its placed objects; empty here, for the game's
  // rules to fill.
  virtual void OnObjectsSpawned() {}
  // The game ends: called by the session before it deletes the rules.
  virtual void EndGame() {}
  bool IsValidRules() const { return true; }

  // Team members in the order they joined (references that may have gone
  // empty); null for a team outside 0 to 12. Adding a member twice keeps
  // one entry.
  static constexpr s32 kTeamCount = 13;
  std::vector<EntityRef>* GetTeamMembers(s32 team);
  void AddTeamMember(s32 team, Entity* entity);
  void RemoveTeamMember(s32 team, Entity* entity);

  // What happened, in order: removed entities, surrendering teams.
  Array<s32> removedEntities{kMEMTAG_Container};
  Array<s32> surrenderedTeams{kMEMTAG_Container};
  u8 exiting = 0;

protected:
  // Only derived rules are made.
  GameRules() = default;

private:
  Array<s32> m_players{kMEMTAG_Container};
  std::vector<EntityRef> m_teams[kTeamCount];
};

// An object of the class named `className`, created by its factory, when
// that class is registered, derives from `requiredBase` (its ancestor one
// below the root is that record) and is not abstract; null otherwise.
RTTIObject* CreateObjectByTypeName(const char* className, RTTIType* requiredBase);
