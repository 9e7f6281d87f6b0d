// EnetNetHost: the transport's network host on the ENet library, over
// real UDP sockets. The game never opens one; a caller that wants the
// transport on the network (a test, a benchmark) opens it and hands it to
// NetManager::AttachHost.
//
// Every peer ENet reports gets a NetHostPeer of its own, kept until the
// host is destroyed, so that events already collected stay valid after the
// link is gone. The transport's view and ENet's peer fields (MTU, earliest
// time-out, round-trip times, packet loss) are reconciled around every
// call: what the transport wrote since the last call goes to ENet, then
// ENet's values come back.
//
// Two things ENet does not keep are kept here: the running means of every
// peer's round-trip samples and their squares (each acknowledgement the
// host receives is read off the datagram before ENet handles it), and the
// time-out report: a link that ends without either side saying goodbye
// logs "ENET: Peer has timed out!" once.
//
// Threads: one thread at a time (NetManager calls it under its lock).
// Failures: Open yields null when ENet cannot start or the address cannot
// be bound; Connect yields null when no peer is free; Send false when the
// peer is gone or the packet cannot be made.
#pragma once

#include <memory>
#include <vector>

#include "net/transport/net_host.h"

struct _ENetHost;
struct _ENetPeer;
struct _ENetEvent;

class EnetNetHost : public NetHost {
public:
  // Channels every connection carries: four for each of two channel sets.
  static constexpr u32 kChannelCount = 8;

  // A host bound to the IPv4 `host` (network byte order) and `port` (host
  // byte order; 0 picks a free one), with room for `peerCount` peers.
  static EnetNetHost* Open(u32 host, u16 port, u32 peerCount);
  ~EnetNetHost() override;
  EnetNetHost(const EnetNetHost&) = delete;
  EnetNetHost& operator=(const EnetNetHost&) = delete;

  // The port the socket is bound to (host byte order).
  u16 GetPort() const { return m_port; }
  _ENetHost* GetEnetHost() const { return m_host; }

  void SetMtu(u32 mtu) override;
  bool Service(NetHostEvent& event) override;
  void Flush() override;
  void Broadcast(u32 channel, const u8* data, u32 length, bool reliable) override;
  bool Send(NetHostPeer* peer, u32 channel, const u8* data, u32 length, bool reliable) override;
  NetHostPeer* Connect(const NetAddress& address, u32 channelCount) override;
  void Disconnect(NetHostPeer* peer, u32 data) override;
  void DisconnectNow(NetHostPeer* peer, u32 data) override;
  void ReleasePacket(NetHostEvent& event) override;
  void SetPeerTimeouts(u32 minimumMs, u32 maximumMs) override;
  u32 GetTimeSinceEarliestUnacknowledged(NetHostPeer* peer) override;

  // Times "ENET: Peer has timed out!" was logged.
  u32 GetTimeoutsLogged() const { return m_timeoutsLogged; }

private:
  struct Link;

  EnetNetHost() = default;
  Link* Track(_ENetPeer* peer);
  void Unlink(Link* link);
  void Reconcile(Link& link);
  void ReconcileAll();
  static int Intercept(_ENetHost* host, _ENetEvent* event);

  _ENetHost* m_host = nullptr;
  u16 m_port = 0;
  u32 m_timeoutMinimum = 0;
  u32 m_timeoutMaximum = 0;
  u32 m_timeoutsLogged = 0;
  std::vector<std::unique_ptr<Link>> m_links;
};
