// The lobby messages (ids 16 to 36 and 38): the game setup, players, teams
// and the launch, all on channel 1, and LobbyGameSetup, the lockstep
// gateway's own copy of a game's setup. The input-delay message (37)
// belongs to the lockstep messages.
//
// Each message fixes its id, its channel and whether its sender runs it
// too, moves its payload in wire order (i32 and u32 little-endian; bytes
// and texts as a u32 count and their bytes) and applies itself in Execute
// to the setup record of the game session that owns its network session,
// or to the session manager, both reached through the installed
// LobbyHooks.
//
// Every player and team index a message uses, the sender's slot included,
// is checked against the setup; a message with an index outside it
// changes nothing. Without hooks, or without a setup, nothing changes.
// Ownership, threads and failures: as NetMessage; a payload that cannot
// be read sets the stream's error flag and the frame is dropped.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "net/messages/net_message.h"

class SetupRecord;

// The gateway's copy of the setup; deletes its record.
class LobbyGameSetup {
public:
  explicit LobbyGameSetup(SetupRecord* record = nullptr) : setup(record) {}
  virtual ~LobbyGameSetup();
  LobbyGameSetup(const LobbyGameSetup&) = delete;
  LobbyGameSetup& operator=(const LobbyGameSetup&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  SetupRecord* setup = nullptr;
  u8 localPlayer = 0;
};

class NetMsgSetupData : public NetMessage {
public:
  static constexpr u8 kTypeId = 16;
  NetMsgSetupData() : NetMessage(kTypeId, 1) {}
  // Carries `record` in its stream form.
  NetMsgSetupData(SetupRecord& record, s32 hostType, s32 sessionFlags);
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  Array<u8> setup;
  s32 hostType = 0;
  s32 sessionFlags = 0;
};

class NetMsgSetMap : public NetMessage {
public:
  static constexpr u8 kTypeId = 17;
  NetMsgSetMap(s32 map = 0, u8 mapOption = 0) : NetMessage(kTypeId, 1), map(map), mapOption(mapOption) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 map;
  u8 mapOption;
};

class NetMsgSetMission : public NetMessage {
public:
  static constexpr u8 kTypeId = 18;
  explicit NetMsgSetMission(s32 mission = 0) : NetMessage(kTypeId, 1), mission(mission) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 mission;
};

class NetMsgPlayerInfo : public NetMessage {
public:
  static constexpr u8 kTypeId = 19;
  // With fillLocal, the local player's name, flags 0, and what the hooks
  // add (player data, options, game type ids).
  explicit NetMsgPlayerInfo(bool fillLocal = false);
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  WString name;
  s32 playerFlags = 0;
  String options;
  Array<u8> playerData;
  Array<u32> ids;
};

class NetMsgTeamSettings : public NetMessage {
public:
  static constexpr u8 kTypeId = 20;
  NetMsgTeamSettings() : NetMessage(kTypeId, 1) {}
  // `bytes` is a team record in its stream form.
  NetMsgTeamSettings(const Array<u8>& bytes, s32 team) : NetMessage(kTypeId, 1), team(team), settings(bytes) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 team = 0;
  Array<u8> settings;
};

class NetMsgSetSlot : public NetMessage {
public:
  static constexpr u8 kTypeId = 21;
  NetMsgSetSlot(s32 player = 0, s32 slotType = 0) : NetMessage(kTypeId, 1), player(player), slotType(slotType) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 player;
  s32 slotType;
};

class NetMsgAIDifficulty : public NetMessage {
public:
  static constexpr u8 kTypeId = 22;
  explicit NetMsgAIDifficulty(s32 difficulty = 0) : NetMessage(kTypeId, 1), difficulty(difficulty) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 difficulty;
};

class NetMsgRequestTeam : public NetMessage {
public:
  static constexpr u8 kTypeId = 23;
  NetMsgRequestTeam(s32 player = 0, s32 team = 0) : NetMessage(kTypeId, 1), player(player), team(team) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 player;
  s32 team;
};

class NetMsgAssignTeam : public NetMessage {
public:
  static constexpr u8 kTypeId = 24;
  NetMsgAssignTeam(s32 player = 0, s32 team = 0) : NetMessage(kTypeId, 1, true), player(player), team(team) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 player;
  s32 team;
};

class NetMsgSwapTeams : public NetMessage {
public:
  static constexpr u8 kTypeId = 25;
  NetMsgSwapTeams(s32 playerA = 0, s32 teamB = 0, s32 playerB = 0, s32 teamA = 0)
      : NetMessage(kTypeId, 1, true), playerA(playerA), teamB(teamB), playerB(playerB), teamA(teamA) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  // Player A moves to teamA, player B to teamB.
  s32 playerA;
  s32 teamB;
  s32 playerB;
  s32 teamA;
};

class NetMsgSetMute : public NetMessage {
public:
  static constexpr u8 kTypeId = 26;
  NetMsgSetMute(s32 player = 0, u8 muted = 0) : NetMessage(kTypeId, 1), player(player), muted(muted) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 player;
  u8 muted;
};

class NetMsgFindSessions : public NetMessage {
public:
  static constexpr u8 kTypeId = 27;
  explicit NetMsgFindSessions(s32 hostType = 0) : NetMessage(kTypeId, 1), hostType(hostType) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 hostType;
};

class NetMsgStopFind : public NetMessage {
public:
  static constexpr u8 kTypeId = 28;
  NetMsgStopFind() : NetMessage(kTypeId, 1) {}
  void Execute() override;
};

class NetMsgNewSession : public NetMessage {
public:
  static constexpr u8 kTypeId = 29;
  explicit NetMsgNewSession(u64 sessionId = 0) : NetMessage(kTypeId, 1), sessionId(sessionId) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  u64 sessionId;
};

class NetMsgMatchExpired : public NetMessage {
public:
  static constexpr u8 kTypeId = 30;
  NetMsgMatchExpired() : NetMessage(kTypeId, 1) {}
  void Execute() override;
};

class NetMsgJoinFailed : public NetMessage {
public:
  static constexpr u8 kTypeId = 31;
  explicit NetMsgJoinFailed(u64 sessionId = 0) : NetMessage(kTypeId, 1), sessionId(sessionId) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  u64 sessionId;
};

class NetMsgExitMatch : public NetMessage {
public:
  static constexpr u8 kTypeId = 32;
  NetMsgExitMatch() : NetMessage(kTypeId, 1) {}
  void Execute() override;
};

class NetMsgMutateType : public NetMessage {
public:
  static constexpr u8 kTypeId = 33;
  NetMsgMutateType() : NetMessage(kTypeId, 1) {}
  NetMsgMutateType(s32 hostType, u8 option, SetupRecord& record);
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 hostType = 0;
  u8 option = 0;
  Array<u8> setup;
};

class NetMsgReady : public NetMessage {
public:
  static constexpr u8 kTypeId = 34;
  explicit NetMsgReady(u8 ready = 0) : NetMessage(kTypeId, 1), ready(ready) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  u8 ready;
};

class NetMsgPreLaunch : public NetMessage {
public:
  static constexpr u8 kTypeId = 35;
  explicit NetMsgPreLaunch(s32 launchFlags = 0) : NetMessage(kTypeId, 1), launchFlags(launchFlags) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  // Bit 8: background checksums; bit 14: only the host sets the delay.
  s32 launchFlags;
};

class NetMsgLaunch : public NetMessage {
public:
  static constexpr u8 kTypeId = 36;
  NetMsgLaunch(s32 delay = 0, s32 launchFlags = 0) : NetMessage(kTypeId, 1), delay(delay), launchFlags(launchFlags) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  // Travels but has no effect on the receiver.
  s32 delay;
  s32 launchFlags;
};

class NetMsgWisp : public NetMessage {
public:
  static constexpr u8 kTypeId = 38;
  explicit NetMsgWisp(s32 value = 0) : NetMessage(kTypeId, 1), value(value) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;

  s32 value;
};
