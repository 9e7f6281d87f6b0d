// GameRules: the rules object of a running game, as far as the session
// needs it so far: one entity reference per player slot (-1 for an empty
// slot), the member list of each of the 13 teams, removing a player's
// entity, a team's surrender and the exit of the match. Missions and the
// per-step tick come with the rules themselves, which grow this class.
//
// Ownership: the game session owns its rules (made when a game starts).
// Threads: main thread only. Failures: a slot outside the list has no
// entity and removing it does nothing.
#pragma once

#include <vector>

#include "core/containers/array.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;

class GameRules {
public:
  GameRules() = default;
  virtual ~GameRules() = default;
  GameRules(const GameRules&) = delete;
  GameRules& operator=(const GameRules&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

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

private:
  Array<s32> m_players{kMEMTAG_Container};
  std::vector<EntityRef> m_teams[kTeamCount];
};
