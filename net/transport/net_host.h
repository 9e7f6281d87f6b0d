// NetHost: the network host under the transport, the few operations of a
// UDP host library that NetManager uses (service without waiting, flush,
// broadcast on one channel, send to one peer, connect, disconnect, peer
// time-outs), and NetHostPeer, the per-peer bookkeeping the transport reads.
//
// The game opens no network host: the transport runs without one and
// every message goes through its loopback queue. Two implementations
// exist for callers that ask for one: EnetNetHost, on the ENet library and
// real UDP sockets, and ScriptedNetHost, an in-memory host that tests feed
// with events and read back to script faults.
//
// Ownership: the host owns its peers; a NetHostPeer lives until the host
// is destroyed. Received packet data stays valid until ReleasePacket.
// Threads: NetManager calls a host only under its lock, on the main thread.
// Failures: Connect yields null when no peer can be made.
#pragma once

#include "core/types.h"

struct NetAddress;

// The host's MTU, and the MTU the transport gives every peer it records.
constexpr u32 kNetHostMtu = 1141;
constexpr u32 kNetPeerMtu = 1144;

// Weight of the old value in the running round-trip means (float bits
// 0x3F765C9C).
extern const f32 kNetRoundTripWeight;

struct NetHostPeer {
  // IPv4 host (network order) and port (host order) of the remote side.
  u32 host = 0;
  u16 port = 0;
  u32 mtu = 0;
  // The round-trip fields of the host library, in milliseconds.
  u32 lastRoundTripTime = 0;
  u32 lowestRoundTripTime = 0;
  u32 roundTripTime = 0;
  u32 lastRoundTripTimeVariance = 0;
  u32 highestRoundTripTimeVariance = 0;
  u32 roundTripTimeVariance = 0;
  // Packet loss as a fraction of 65536.
  u32 packetLoss = 0;
  // When the oldest unacknowledged reliable packet was sent; 0 restarts
  // the time-out measurement.
  u32 earliestTimeout = 0;
  // Running means of the round-trip samples and of their squares.
  f32 roundTripMean = 0.0f;
  f32 roundTripSquareMean = 0.0f;

  // Called for every acknowledgement with its round-trip sample:
  // mean = w × mean + (1 − w) × sample for both means.
  void RecordAcknowledgement(u32 sampleMs);
};

enum class NetHostEventType : u8 { None, Connect, Disconnect, Receive };

struct NetHostEvent {
  NetHostEventType type = NetHostEventType::None;
  NetHostPeer* peer = nullptr;
  // The host channel of a received packet.
  u8 channel = 0;
  // The disconnect data (reason) of a disconnect event.
  u32 data = 0;
  // A received packet, until ReleasePacket.
  const u8* packetData = nullptr;
  u32 packetLength = 0;
  void* packet = nullptr;
};

class NetHost {
public:
  virtual ~NetHost() = default;

  virtual void SetMtu(u32 mtu) = 0;
  // The next pending event, without waiting; false when there is none.
  virtual bool Service(NetHostEvent& event) = 0;
  virtual void Flush() = 0;
  virtual void Broadcast(u32 channel, const u8* data, u32 length, bool reliable) = 0;
  // Queues a packet for one peer; false when it cannot be sent.
  virtual bool Send(NetHostPeer* peer, u32 channel, const u8* data, u32 length, bool reliable) = 0;
  // A new peer connecting to `address` with `channelCount` channels.
  virtual NetHostPeer* Connect(const NetAddress& address, u32 channelCount) = 0;
  // Asks the peer to disconnect, telling it `data`.
  virtual void Disconnect(NetHostPeer* peer, u32 data) = 0;
  // Drops the peer at once, telling it `data`.
  virtual void DisconnectNow(NetHostPeer* peer, u32 data) = 0;
  // Frees the packet of a receive event.
  virtual void ReleasePacket(NetHostEvent& event) = 0;
  // The shortest and longest time a peer may stay silent, in milliseconds.
  virtual void SetPeerTimeouts(u32 minimumMs, u32 maximumMs) = 0;
  // Milliseconds since the peer's oldest unacknowledged reliable packet.
  virtual u32 GetTimeSinceEarliestUnacknowledged(NetHostPeer* peer) = 0;
};
