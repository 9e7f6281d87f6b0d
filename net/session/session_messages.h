// The session messages (ids 1 to 15): how peers find, welcome, relay,
// police and migrate one another. Each class fixes its id, its channel
// (2, executed on arrival; the voice message travels unreliable on 3) and
// whether its sender runs it too.
//
// Their payloads and handlers come with the network session; until then
// they carry no payload and do nothing on arrival.
// Ownership, threads and failures: as NetMessage.
#pragma once

#include "net/messages/net_message.h"

class NetMsgPartyIDRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 1;
  NetMsgPartyIDRequest() : NetMessage(kTypeId, 2) {}
};

class NetMsgPartyIDResponse : public NetMessage {
public:
  static constexpr u8 kTypeId = 2;
  NetMsgPartyIDResponse() : NetMessage(kTypeId, 2) {}
};

class NetMsgWelcome : public NetMessage {
public:
  static constexpr u8 kTypeId = 3;
  NetMsgWelcome() : NetMessage(kTypeId, 2) {}
};

class NetMsgPeerInfo : public NetMessage {
public:
  static constexpr u8 kTypeId = 4;
  NetMsgPeerInfo() : NetMessage(kTypeId, 2) {}
};

class NetMsgRelayRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 5;
  NetMsgRelayRequest() : NetMessage(kTypeId, 2) {}
};

class NetMsgRelay : public NetMessage {
public:
  static constexpr u8 kTypeId = 6;
  NetMsgRelay() : NetMessage(kTypeId, 2) {}
};

class NetMsgRemoveRelayedPlayer : public NetMessage {
public:
  static constexpr u8 kTypeId = 7;
  NetMsgRemoveRelayedPlayer() : NetMessage(kTypeId, 2) {}
};

class NetMsgIntroduction : public NetMessage {
public:
  static constexpr u8 kTypeId = 8;
  NetMsgIntroduction() : NetMessage(kTypeId, 2) {}
};

class NetMsgRegister : public NetMessage {
public:
  static constexpr u8 kTypeId = 9;
  NetMsgRegister() : NetMessage(kTypeId, 2) {}
};

class NetMsgPoliceReport : public NetMessage {
public:
  static constexpr u8 kTypeId = 10;
  NetMsgPoliceReport() : NetMessage(kTypeId, 2) {}
};

class NetMsgArbitrationRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 11;
  NetMsgArbitrationRequest() : NetMessage(kTypeId, 2) {}
};

class NetMsgArbitrationResponse : public NetMessage {
public:
  static constexpr u8 kTypeId = 12;
  NetMsgArbitrationResponse() : NetMessage(kTypeId, 2) {}
};

class NetMsgMigrateHost : public NetMessage {
public:
  static constexpr u8 kTypeId = 13;
  NetMsgMigrateHost() : NetMessage(kTypeId, 2) {}
};

class NetMsgJoinType : public NetMessage {
public:
  static constexpr u8 kTypeId = 14;
  NetMsgJoinType() : NetMessage(kTypeId, 2) {}
};

class NetMsgVoice : public NetMessage {
public:
  static constexpr u8 kTypeId = 15;
  NetMsgVoice() : NetMessage(kTypeId, 3) {}
};
