// SetupRecord: what the network layer asks of a game's setup record (the
// game session's SetupData: player slots, teams, map and mission). The
// lobby messages change a setup through it, and the lockstep gateway keeps
// its own copy of one. The game session's folder implements it; the
// network layer never sees the concrete record.
//
// Indices: every query answers 0, -1 or false, and every setter does
// nothing, for a player or team index outside the record.
// Ownership: whoever made a record deletes it through this interface.
// Threads: main thread only.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class Stream;
class WString;

class SetupRecord {
public:
  virtual ~SetupRecord() = default;

  // The stream form that lobby messages and recordings carry. Read first
  // resets the record; a short stream sets the stream's error flag.
  virtual void Write(Stream& stream) = 0;
  virtual void Read(Stream& stream) = 0;
  // Becomes a copy of `other` (a record of the same class).
  virtual void CopyFrom(const SetupRecord& other) = 0;

  virtual u32 GetPlayerCount() const = 0;
  virtual u32 GetTeamCount() const = 0;
  // Players of `slotType`.
  virtual u32 CountSlots(s32 slotType) const = 0;
  virtual s32 GetSlotType(s32 player) const = 0;
  virtual s32 GetTeam(s32 player) const = 0;
  virtual s32 GetRequestedTeam(s32 player) const = 0;
  virtual u8 GetReady(s32 player) const = 0;
  virtual u8 GetMutedBy(s32 player) const = 0;
  virtual u32 GetPlayerFlags(s32 player) const = 0;
  // Players whose team is `team`.
  virtual u32 GetNumPlayersOnTeam(s32 team) const = 0;
  // Player slots ÷ teams of the game record; 0 without teams.
  virtual u32 GetPlayersPerTeam() const = 0;
  // The first player with both; -1 when none.
  virtual s32 FindPlayer(s32 requestedTeam, s32 team) const = 0;
  // No pending human and every human ready.
  virtual bool AllHumansReady() const = 0;
  virtual bool IsSingleTeam() const = 0;

  virtual void SetSlotType(s32 player, s32 slotType) = 0;
  // Only a team of the record (0 up to the team count).
  virtual void SetRequestedTeam(s32 player, s32 team) = 0;
  // A team of the record, or a negative team (none).
  virtual void SetTeam(s32 player, s32 team) = 0;
  virtual void SetReady(s32 player, u8 ready) = 0;
  virtual void SetMutedBy(s32 player, u8 muted) = 0;
  // An empty name becomes the slot number plus 1.
  virtual void SetPlayerName(s32 player, const WString& name) = 0;
  virtual void SetPlayerFlags(s32 player, u32 flags) = 0;
  virtual void SetOwnedMaps(s32 player, const Array<u32>& maps) = 0;
  virtual void ClearOptions(s32 player) = 0;
  // A player data record read from `stream`, handed to the player.
  virtual void ReadPlayerData(s32 player, Stream& stream) = 0;
  // A team record read from `stream`, assigned to team `team`.
  virtual void ReadTeam(s32 team, Stream& stream) = 0;

  virtual void SetMap(u32 map, u8 mapFlag) = 0;
  virtual void SetMission(u32 mission) = 0;
  virtual void SetDifficulty(u32 difficulty) = 0;
  virtual void SetRandomStartValue(u32 value) = 0;
};
