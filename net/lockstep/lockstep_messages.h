// The lockstep messages that carry input between machines: a player's
// input delay (37), one serialised input command (130), and the request
// and answers that settle a departed player's last commands (131, 132).
// The checksum messages (128, 129) sit with the sync manager.
//
// The handlers act on the current game session's input gateway, reached
// through the LockstepSessionLink; without one they do nothing.
// Ownership, threads and failures: as NetMessage; a payload that announces
// more entries or bytes than the frame holds fails to read.
#pragma once

#include "core/containers/array.h"
#include "net/messages/net_message.h"

class NetMsgInputDelay : public NetMessage {
public:
  static constexpr u8 kTypeId = 37;
  NetMsgInputDelay() : NetMessage(kTypeId, 1) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  s32 delay = 0;
};

class NetMsgInput : public NetMessage {
public:
  static constexpr u8 kTypeId = 130;
  NetMsgInput() : NetMessage(kTypeId, 0) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  // One serialised input command.
  Array<u8> command{kMEMTAG_Network};
};

class NetMsgSyncRequest : public NetMessage {
public:
  static constexpr u8 kTypeId = 131;
  NetMsgSyncRequest() : NetMessage(kTypeId, 1) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  s32 player = -1;
};

class NetMsgSyncResponse : public NetMessage {
public:
  static constexpr u8 kTypeId = 132;
  NetMsgSyncResponse() : NetMessage(kTypeId, 1) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  s32 player = -1;
  // Row number of entries[0].
  s32 firstFrame = 0;
  // Per row: the serialised command the sender holds in the player's
  // column, or empty.
  Array<Array<u8>> entries{kMEMTAG_Network};
};
