/*
 * Replays events in the order they were queued, one per Service call, and logs outgoing packets in
 * public vectors. A received packet's bytes move from the queue to m_delivered when Service
 * reports them, so the pointers in the event stay good until ReleasePacket is given that event.
 * Peers live as long as the host.
 */
#include "net/transport/scripted_net_host.h"

#include <algorithm>

#include "net/session/net_address.h"

ScriptedNetHost::~ScriptedNetHost() = default;

NetHostPeer* ScriptedNetHost::MakePeer(u32 host, u16 port) {
  // Each peer has its own allocation, so pointers handed out earlier survive the growth of
  // m_peers.
  m_peers.push_back(std::make_unique<NetHostPeer>());
  NetHostPeer* peer = m_peers.back().get();
  peer->host = host;
  peer->port = port;
  return peer;
}

void ScriptedNetHost::QueueConnect(NetHostPeer* peer) {
  QueuedEvent queued;
  queued.event.type = NetHostEventType::Connect;
  queued.event.peer = peer;
  m_queue.push_back(std::move(queued));
}

void ScriptedNetHost::QueueReceive(NetHostPeer* peer, u32 channel, std::vector<u8> bytes) {
  QueuedEvent queued;
  queued.event.type = NetHostEventType::Receive;
  queued.event.peer = peer;
  queued.event.channel = u8(channel);
  queued.bytes = std::make_unique<std::vector<u8>>(std::move(bytes));
  m_queue.push_back(std::move(queued));
}

void ScriptedNetHost::QueueDisconnect(NetHostPeer* peer, u32 data) {
  QueuedEvent queued;
  queued.event.type = NetHostEventType::Disconnect;
  queued.event.peer = peer;
  queued.event.data = data;
  m_queue.push_back(std::move(queued));
}

bool ScriptedNetHost::Service(NetHostEvent& event) {
  ++serviceCalls;
  if (m_queue.empty()) return false;
  QueuedEvent queued = std::move(m_queue.front());
  m_queue.pop_front();
  event = queued.event;
  // Only receive events own bytes, and an empty packet still does. Moving the owner leaves the
  // vector where it is, so data() does not change.
  if (queued.bytes) {
    event.packetData = queued.bytes->data();
    event.packetLength = u32(queued.bytes->size());
    event.packet = queued.bytes.get();
    m_delivered.push_back(std::move(queued.bytes));
  }
  return true;
}

void ScriptedNetHost::Broadcast(u32 channel, const u8* data, u32 length, bool reliable) {
  broadcasts.push_back({channel, std::vector<u8>(data, data + length), reliable});
}

bool ScriptedNetHost::Send(NetHostPeer* peer, u32 channel, const u8* data, u32 length, bool reliable) {
  sends.push_back({peer, {channel, std::vector<u8>(data, data + length), reliable}});
  return true;
}

NetHostPeer* ScriptedNetHost::Connect(const NetAddress& address, u32 channelCount) {
  // Recorded before the failure check, so a refused attempt shows its channel count too. No
  // connect event is queued here; that takes QueueConnect.
  lastConnectChannels = channelCount;
  if (failConnects) return nullptr;
  return MakePeer(address.host, address.port);
}

void ScriptedNetHost::ReleasePacket(NetHostEvent& event) {
  // A second release of the same event ends here and is not counted, since the first cleared its
  // packet.
  if (event.packet == nullptr) return;
  auto it = std::find_if(m_delivered.begin(), m_delivered.end(),
                         [&](const std::unique_ptr<std::vector<u8>>& held) { return held.get() == event.packet; });
  if (it != m_delivered.end()) m_delivered.erase(it);
  event.packet = nullptr;
  event.packetData = nullptr;
  ++releasedPackets;
}

void ScriptedNetHost::SetPeerTimeouts(u32 minimumMs, u32 maximumMs) {
  timeoutMinimum = minimumMs;
  timeoutMaximum = maximumMs;
}

u32 ScriptedNetHost::GetTimeSinceEarliestUnacknowledged(NetHostPeer*) { return silenceMs; }
