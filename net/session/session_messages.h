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

class NetSessionInfo;

class NetMsgPartyIDRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 1;
  NetMsgPartyIDRequest() : NetMessage(kTypeId, 2) {}
  void Execute() override;
};

class NetMsgPartyIDResponse : public NetMessage {
public:
  static constexpr u8 kTypeId = 2;
  NetMsgPartyIDResponse() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u64 partyId = 0;
  s32 preferredSlot = -1;
};

class NetMsgWelcome : public NetMessage {
public:
  static constexpr u8 kTypeId = 3;
  NetMsgWelcome() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 assignedSlot = 0xFFFFFFFFu;
  u32 hostSlot = 0xFFFFFFFFu;
  Array<u32> occupiedSlots{kMEMTAG_Container};
  u32 playerCount = 0;
  s32 latencyLimit = 0;
};

class NetMsgPeerInfo : public NetMessage {
public:
  static constexpr u8 kTypeId = 4;
  NetMsgPeerInfo() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 slot = 0xFFFFFFFFu;
};

class NetMsgRelayRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 5;
  NetMsgRelayRequest() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 slot = 0xFFFFFFFFu;
};

class NetMsgRelay : public NetMessage {
public:
  static constexpr u8 kTypeId = 6;
  NetMsgRelay() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 slotA = 0xFFFFFFFFu;
  u32 slotB = 0xFFFFFFFFu;
};

class NetMsgRemoveRelayedPlayer : public NetMessage {
public:
  static constexpr u8 kTypeId = 7;
  NetMsgRemoveRelayedPlayer() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 slot = 0xFFFFFFFFu;
  u32 reason = 0;
  u8 locallyInitiated = 0;
};

class NetMsgIntroduction : public NetMessage {
public:
  static constexpr u8 kTypeId = 8;
  NetMsgIntroduction() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 slot = 0;
};

class NetMsgRegister : public NetMessage {
public:
  static constexpr u8 kTypeId = 9;
  NetMsgRegister() : NetMessage(kTypeId, 2) {}
  void Execute() override;
};

class NetMsgPoliceReport : public NetMessage {
public:
  static constexpr u8 kTypeId = 10;
  NetMsgPoliceReport() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  Array<u32> linkState{kMEMTAG_Container};
  Array<u32> roundTrip{kMEMTAG_Container};
  Array<u32> roundTripDeviation{kMEMTAG_Container};
  Array<f32> packetLoss{kMEMTAG_Container};
  Array<f32> lossAllowance{kMEMTAG_Container};
};

class NetMsgArbitrationRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 11;
  NetMsgArbitrationRequest() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u64 value = 0;
};

class NetMsgArbitrationResponse : public NetMessage {
public:
  static constexpr u8 kTypeId = 12;
  NetMsgArbitrationResponse() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u8 value = 0;
};

class NetMsgMigrateHost : public NetMessage {
public:
  static constexpr u8 kTypeId = 13;
  NetMsgMigrateHost();
  ~NetMsgMigrateHost() override;
  void Execute() override;
  NetSessionInfo* info = nullptr;
};

class NetMsgJoinType : public NetMessage {
public:
  static constexpr u8 kTypeId = 14;
  NetMsgJoinType() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  u32 joinType = 0;
};

class NetMsgVoice : public NetMessage {
public:
  static constexpr u8 kTypeId = 15;
  NetMsgVoice() : NetMessage(kTypeId, 3) {}
};
