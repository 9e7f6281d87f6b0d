// The session messages (ids 1 to 15): how peers find, welcome, relay,
// police and migrate one another. Each class fixes its id, its channel
// (2, executed on arrival; the voice message travels unreliable on 3) and
// whether its sender runs it too, and moves its payload in the order of
// its fields below (integers little-endian).
//
// Counts read from the wire are bounded: a welcome's slot list or a police
// report's array longer than kNetPeerTableLimit fails the read, as does a
// migrate message whose session description cannot be read (see
// NetSessionInfo). A failed read drops the frame.
//
// On arrival each (but the voice message) runs the network session's
// handler for it (session_message_handlers.cpp); without a session it is
// ignored.
// Ownership, threads and failures: as NetMessage.
#pragma once

#include "core/containers/array.h"
#include "net/messages/net_message.h"
#include "net/session/net_address.h"
#include "net/session/net_session_info.h"

// The most slots a peer table may hold: a session never has more machines
// than a host has connections (the host connects to every peer).
constexpr u32 kNetPeerTableLimit = 16;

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
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u64 partyId = 0;
  s32 preferredSlot = -1;
  // Never transmitted.
  NetAddress address;
};

class NetMsgWelcome : public NetMessage {
public:
  static constexpr u8 kTypeId = 3;
  NetMsgWelcome() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u32 assignedSlot = u32(-1);
  u32 hostSlot = u32(-1);
  Array<u32> occupiedSlots{kMEMTAG_Container};
  u32 playerCount = 0;
  // Milliseconds.
  s32 latencyLimit = 0;
};

class NetMsgPeerInfo : public NetMessage {
public:
  static constexpr u8 kTypeId = 4;
  NetMsgPeerInfo() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u32 slot = u32(-1);
  // Never transmitted.
  NetAddress address;
};

class NetMsgRelayRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 5;
  NetMsgRelayRequest() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u32 slot = u32(-1);
};

class NetMsgRelay : public NetMessage {
public:
  static constexpr u8 kTypeId = 6;
  NetMsgRelay() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u32 slotA = u32(-1);
  u32 slotB = u32(-1);
};

class NetMsgRemoveRelayedPlayer : public NetMessage {
public:
  static constexpr u8 kTypeId = 7;
  NetMsgRemoveRelayedPlayer() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u32 slot = u32(-1);
  u32 reason = 0;
  u8 locallyInitiated = 0;
};

class NetMsgIntroduction : public NetMessage {
public:
  static constexpr u8 kTypeId = 8;
  NetMsgIntroduction() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  // The sender's slot.
  u32 slot = u32(-1);
  // Never transmitted.
  NetAddress address;
};

class NetMsgRegister : public NetMessage {
public:
  static constexpr u8 kTypeId = 9;
  NetMsgRegister() : NetMessage(kTypeId, 2) {}
  void Execute() override;
};

// One machine's view of its links, one entry per slot of its peer table.
class NetMsgPoliceReport : public NetMessage {
public:
  static constexpr u8 kTypeId = 10;
  NetMsgPoliceReport() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  Array<u32> linkState{kMEMTAG_Container};
  // Milliseconds.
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
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u64 value = 0;
};

class NetMsgArbitrationResponse : public NetMessage {
public:
  static constexpr u8 kTypeId = 12;
  NetMsgArbitrationResponse() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u8 value = 0;
};

class NetMsgMigrateHost : public NetMessage {
public:
  static constexpr u8 kTypeId = 13;
  NetMsgMigrateHost() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  NetSessionInfo info;
};

class NetMsgJoinType : public NetMessage {
public:
  static constexpr u8 kTypeId = 14;
  NetMsgJoinType() : NetMessage(kTypeId, 2) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  u32 joinType = 0;
};

// Carries nothing: voice is not sent on this platform.
class NetMsgVoice : public NetMessage {
public:
  static constexpr u8 kTypeId = 15;
  NetMsgVoice() : NetMessage(kTypeId, 3) {}
};
