// The game setup records: SetupData describes one game (a GameSetupData
// with map, mission, difficulty and slot counts, one PlayerSetupData per
// player slot and one TeamSetupData per team slot). Every game session
// owns one; the lobby messages carry it and input recordings begin with
// it, in the stream form of Write and Read.
//
// Records are extended by deriving: each class has empty hooks (reset,
// copy, write, read) that a game's own records fill, and SetupData makes
// its parts through CreateGameSetupData, CreatePlayerSetupData and
// CreateTeamSetupData.
//
// Ownership: a SetupData owns its game record, its players and its teams;
// a player owns its network record, options and extended data.
// Threads: main thread only.
// Failures: a failed allocation leaves the entry empty, and queries and
// setters treat empty entries as no slot. Reading a stream that ends early
// sets its error flag and leaves what the transfers left.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "net/lobby/setup_record.h"

struct GameOptions;
class LeaderboardRowList;
class Stream;

class GameSetupData {
public:
  GameSetupData() { OnReset(); }
  virtual ~GameSetupData() = default;
  GameSetupData(const GameSetupData&) = delete;
  GameSetupData& operator=(const GameSetupData&) = delete;

  // Map, mission and map flag of `other`; nothing for null or this record.
  virtual void CopyMapAndMission(const GameSetupData* other);
  virtual void OnReset() {}
  virtual void OnCopy(const GameSetupData& /*other*/) {}
  virtual void OnWrite(Stream& /*stream*/) {}
  virtual void OnRead(Stream& /*stream*/) {}

  // Every member, then the copy hook; nothing for null or this record.
  void CopyFrom(const GameSetupData* other);
  void SetLoadSaveName(const String& name) { loadSaveName = name; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  u32 numPlayerSlots = 0;
  u32 numTeams = 0;
  u32 expectedHumans = 0;
  u32 randomStartValue = 0;
  u8 singleTeam = 0;
  u32 difficulty = 0;
  String loadSaveName;
  u32 map = 0;
  u32 mission = 0;
  u8 mapFlag = 0;
};

// Extra per-player data a game adds; this engine's has none.
class ExtendedProfileData {
public:
  virtual ~ExtendedProfileData() = default;
  virtual void OnReset() {}
  virtual void OnCopy(const ExtendedProfileData& /*other*/) {}
  virtual void OnWrite(Stream& /*stream*/) {}
  virtual void OnRead(Stream& /*stream*/) {}

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

class PlayerSetupData {
public:
  PlayerSetupData() = default;
  virtual ~PlayerSetupData();
  PlayerSetupData(const PlayerSetupData&) = delete;
  PlayerSetupData& operator=(const PlayerSetupData&) = delete;

  // Null when allocation fails.
  virtual ExtendedProfileData* CreateExtendedData();
  virtual void OnReset() {}
  virtual void OnCopy(const PlayerSetupData& /*other*/) {}
  virtual void OnSwap(PlayerSetupData& /*other*/) {}
  virtual void OnWrite(Stream& /*stream*/) {}
  virtual void OnRead(Stream& /*stream*/) {}

  // Everything back to an empty slot except playerId.
  void Reset();
  // Nothing for null or this record. The options are not copied (they are
  // dropped).
  void CopyFrom(const PlayerSetupData* other);
  // Exchanges everything with `other`; both lose their options.
  void Swap(PlayerSetupData* other);
  void SetOwnedMaps(const Array<u32>& maps) { ownedMaps = maps; }
  void ClearOptions();
  void Write(Stream& stream);
  // The slot type read is stored only after everything else was read.
  void Read(Stream& stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  s32 playerId = -1;
  u32 slotType = 0;
  WString name;
  u32 infoWord = 0;
  u64 reservationId = 0;
  s32 requestedTeam = -1;
  s32 team = -1;
  u8 ready = 0;
  // Not part of the stream form: the local player muted this one, and a
  // flag the game keeps for itself.
  u8 mutedBy = 0;
  u8 spareFlag = 0;
  LeaderboardRowList* networkRecord = nullptr;
  GameOptions* options = nullptr;
  ExtendedProfileData* extendedData = nullptr;
  Array<u32> ownedMaps{54};
};

class TeamSetupData {
public:
  TeamSetupData() = default;
  virtual ~TeamSetupData() = default;
  TeamSetupData(const TeamSetupData&) = delete;
  TeamSetupData& operator=(const TeamSetupData&) = delete;

  virtual void OnReset() {}
  virtual void OnCopy(const TeamSetupData& /*other*/) {}
  virtual void OnWrite(Stream& /*stream*/) {}
  virtual void OnRead(Stream& /*stream*/) {}

  void Write(Stream& stream);
  void Read(Stream& stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  s32 teamValue = -1;
};

class SetupData : public SetupRecord {
public:
  // Slot counts the arrays get at AllocateSlots.
  SetupData(u32 playerSlots = 1, u32 teamSlots = 1) : numPlayerSlots(playerSlots), numTeamSlots(teamSlots) {}
  ~SetupData() override;
  SetupData(const SetupData&) = delete;
  SetupData& operator=(const SetupData&) = delete;

  virtual void Reset();
  virtual void CopyFrom(const SetupData* other);
  virtual GameSetupData* CreateGameSetupData();
  virtual PlayerSetupData* CreatePlayerSetupData();
  virtual TeamSetupData* CreateTeamSetupData();
  virtual void OnWrite(Stream& /*stream*/) {}
  virtual void OnRead(Stream& /*stream*/) {}

  // Makes the game record when missing and fills empty player and team
  // arrays to their slot counts.
  void AllocateSlots();
  // The player and team part of CopyFrom.
  void CopyPlayersAndTeams(const SetupData* other);

  PlayerSetupData* GetPlayer(s32 index) const;
  TeamSetupData* GetTeamRecord(s32 index) const;
  u32 GetNumPendingHumans() const { return CountSlots(4); }
  u32 GetNumHumanPlayers() const { return CountSlots(5); }
  u32 GetDifficulty() const { return game != nullptr ? game->difficulty : 0; }
  // How many slots before `player` carry its team.
  u32 GetIndexInTeam(s32 player) const;
  // The first slot requesting `team` that is not in it; -1 when none.
  s32 FindRequestingPlayer(s32 team) const;

  // SetupRecord.
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  void CopyFrom(const SetupRecord& other) override;
  u32 GetPlayerCount() const override { return players.Count(); }
  u32 GetTeamCount() const override { return teams.Count(); }
  u32 CountSlots(s32 slotType) const override;
  s32 GetSlotType(s32 player) const override;
  s32 GetTeam(s32 player) const override;
  s32 GetRequestedTeam(s32 player) const override;
  u8 GetReady(s32 player) const override;
  u8 GetMutedBy(s32 player) const override;
  u32 GetPlayerFlags(s32 player) const override;
  u32 GetNumPlayersOnTeam(s32 team) const override;
  u32 GetPlayersPerTeam() const override;
  s32 FindPlayer(s32 requestedTeam, s32 team) const override;
  bool AllHumansReady() const override;
  bool IsSingleTeam() const override { return game != nullptr && game->singleTeam != 0; }
  void SetSlotType(s32 player, s32 slotType) override;
  void SetRequestedTeam(s32 player, s32 team) override;
  void SetTeam(s32 player, s32 team) override;
  void SetReady(s32 player, u8 ready) override;
  void SetMutedBy(s32 player, u8 muted) override;
  void SetPlayerName(s32 player, const WString& name) override;
  void SetPlayerFlags(s32 player, u32 flags) override;
  void SetOwnedMaps(s32 player, const Array<u32>& maps) override;
  void ClearOptions(s32 player) override;
  void ReadPlayerData(s32 player, Stream& stream) override;
  void ReadTeam(s32 team, Stream& stream) override;
  void SetMap(u32 map, u8 mapFlag) override;
  void SetMission(u32 mission) override;
  void SetDifficulty(u32 difficulty) override;
  void SetRandomStartValue(u32 value) override;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  WString setupName;
  GameSetupData* game = nullptr;
  Array<PlayerSetupData*> players{61};
  Array<TeamSetupData*> teams{61};
  u32 numPlayerSlots;
  u32 numTeamSlots;
};

// The game's player slot: nothing beyond the engine's.
class WispPlayerData : public PlayerSetupData {};

// The game's setup record: one player slot and one team, and whether the
// downloadable campaign is being played (set by the game start, copied
// with the record, never written to the stream).
class WispSetupData : public SetupData {
public:
  WispSetupData() : SetupData(1, 1) {}

  using SetupData::CopyFrom;
  void CopyFrom(const SetupData* other) override;
  PlayerSetupData* CreatePlayerSetupData() override;

  u8 isDlcCampaign = 0;
};
