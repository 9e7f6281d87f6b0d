// ScriptedNetHost: the in-memory NetHost that tests drive. A test makes
// peers, queues the events the host is to report (connects, received
// packets, disconnects) and reads back what the transport asked of it
// (broadcasts, sends, connects, disconnects, flushes, time-outs, released
// packets).
//
// Ownership: the host owns its peers and the copies of queued packets.
// Threads: main thread. Failures: none; Connect can be told to fail.
#pragma once

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "net/transport/net_host.h"

class ScriptedNetHost : public NetHost {
public:
  struct SentPacket {
    u32 channel;
    std::vector<u8> bytes;
    bool reliable;
  };
  struct Farewell {
    NetHostPeer* peer;
    u32 data;
    bool now;
  };

  ~ScriptedNetHost() override;

  // A peer at the given address, known to the host but not yet reported.
  NetHostPeer* MakePeer(u32 host, u16 port);
  void QueueConnect(NetHostPeer* peer);
  void QueueReceive(NetHostPeer* peer, u32 channel, std::vector<u8> bytes);
  void QueueDisconnect(NetHostPeer* peer, u32 data);

  void SetMtu(u32 value) override { mtu = value; }
  bool Service(NetHostEvent& event) override;
  void Flush() override { ++flushes; }
  void Broadcast(u32 channel, const u8* data, u32 length, bool reliable) override;
  bool Send(NetHostPeer* peer, u32 channel, const u8* data, u32 length, bool reliable) override;
  NetHostPeer* Connect(const NetAddress& address, u32 channelCount) override;
  void Disconnect(NetHostPeer* peer, u32 data) override { farewells.push_back({peer, data, false}); }
  void DisconnectNow(NetHostPeer* peer, u32 data) override { farewells.push_back({peer, data, true}); }
  void ReleasePacket(NetHostEvent& event) override;
  void SetPeerTimeouts(u32 minimumMs, u32 maximumMs) override;
  u32 GetTimeSinceEarliestUnacknowledged(NetHostPeer* peer) override;

  u32 mtu = 0;
  u32 flushes = 0;
  u32 serviceCalls = 0;
  u32 releasedPackets = 0;
  u32 timeoutMinimum = 0;
  u32 timeoutMaximum = 0;
  bool failConnects = false;
  u32 lastConnectChannels = 0;
  // What GetTimeSinceEarliestUnacknowledged reports for every peer.
  u32 silenceMs = 0;
  std::vector<SentPacket> broadcasts;
  // Packets sent to one peer, with the peer.
  std::vector<std::pair<NetHostPeer*, SentPacket>> sends;
  std::vector<Farewell> farewells;

private:
  struct QueuedEvent {
    NetHostEvent event;
    std::unique_ptr<std::vector<u8>> bytes;
  };
  std::vector<std::unique_ptr<NetHostPeer>> m_peers;
  std::deque<QueuedEvent> m_queue;
  std::vector<std::unique_ptr<std::vector<u8>>> m_delivered;
};
