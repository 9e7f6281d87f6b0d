// The lobby messages (ids 16 to 36 and 38): the game setup, players, teams
// and the launch, all on channel 1. Each class fixes its id, its channel
// and whether its sender runs it too.
//
// Their payloads and handlers come with the lobby; until then they carry
// no payload and do nothing on arrival. The input-delay message (37)
// belongs to the lockstep messages.
// Ownership, threads and failures: as NetMessage.
#pragma once

#include "net/messages/net_message.h"

class NetMsgSetupData : public NetMessage {
public:
  static constexpr u8 kTypeId = 16;
  NetMsgSetupData() : NetMessage(kTypeId, 1) {}
};

class NetMsgSetMap : public NetMessage {
public:
  static constexpr u8 kTypeId = 17;
  NetMsgSetMap() : NetMessage(kTypeId, 1) {}
};

class NetMsgSetMission : public NetMessage {
public:
  static constexpr u8 kTypeId = 18;
  NetMsgSetMission() : NetMessage(kTypeId, 1) {}
};

class NetMsgPlayerInfo : public NetMessage {
public:
  static constexpr u8 kTypeId = 19;
  NetMsgPlayerInfo() : NetMessage(kTypeId, 1, true) {}
};

class NetMsgTeamSettings : public NetMessage {
public:
  static constexpr u8 kTypeId = 20;
  NetMsgTeamSettings() : NetMessage(kTypeId, 1) {}
};

class NetMsgSetSlot : public NetMessage {
public:
  static constexpr u8 kTypeId = 21;
  NetMsgSetSlot() : NetMessage(kTypeId, 1) {}
};

class NetMsgAIDifficulty : public NetMessage {
public:
  static constexpr u8 kTypeId = 22;
  NetMsgAIDifficulty() : NetMessage(kTypeId, 1) {}
};

class NetMsgRequestTeam : public NetMessage {
public:
  static constexpr u8 kTypeId = 23;
  NetMsgRequestTeam() : NetMessage(kTypeId, 1) {}
};

class NetMsgAssignTeam : public NetMessage {
public:
  static constexpr u8 kTypeId = 24;
  NetMsgAssignTeam() : NetMessage(kTypeId, 1, true) {}
};

class NetMsgSwapTeams : public NetMessage {
public:
  static constexpr u8 kTypeId = 25;
  NetMsgSwapTeams() : NetMessage(kTypeId, 1, true) {}
};

class NetMsgSetMute : public NetMessage {
public:
  static constexpr u8 kTypeId = 26;
  NetMsgSetMute() : NetMessage(kTypeId, 1) {}
};

class NetMsgFindSessions : public NetMessage {
public:
  static constexpr u8 kTypeId = 27;
  NetMsgFindSessions() : NetMessage(kTypeId, 1) {}
};

class NetMsgStopFind : public NetMessage {
public:
  static constexpr u8 kTypeId = 28;
  NetMsgStopFind() : NetMessage(kTypeId, 1) {}
};

class NetMsgNewSession : public NetMessage {
public:
  static constexpr u8 kTypeId = 29;
  NetMsgNewSession() : NetMessage(kTypeId, 1) {}
};

class NetMsgMatchExpired : public NetMessage {
public:
  static constexpr u8 kTypeId = 30;
  NetMsgMatchExpired() : NetMessage(kTypeId, 1) {}
};

class NetMsgJoinFailed : public NetMessage {
public:
  static constexpr u8 kTypeId = 31;
  NetMsgJoinFailed() : NetMessage(kTypeId, 1) {}
};

class NetMsgExitMatch : public NetMessage {
public:
  static constexpr u8 kTypeId = 32;
  NetMsgExitMatch() : NetMessage(kTypeId, 1) {}
};

class NetMsgMutateType : public NetMessage {
public:
  static constexpr u8 kTypeId = 33;
  NetMsgMutateType() : NetMessage(kTypeId, 1) {}
};

class NetMsgReady : public NetMessage {
public:
  static constexpr u8 kTypeId = 34;
  NetMsgReady() : NetMessage(kTypeId, 1) {}
};

class NetMsgPreLaunch : public NetMessage {
public:
  static constexpr u8 kTypeId = 35;
  NetMsgPreLaunch() : NetMessage(kTypeId, 1) {}
};

class NetMsgLaunch : public NetMessage {
public:
  static constexpr u8 kTypeId = 36;
  NetMsgLaunch() : NetMessage(kTypeId, 1) {}
};

class NetMsgWisp : public NetMessage {
public:
  static constexpr u8 kTypeId = 38;
  NetMsgWisp() : NetMessage(kTypeId, 1) {}
};
