// Helpers for the tests that run the transport on real sockets: hosts
// bound to 127.0.0.1 on a port the system picks (so tests run in parallel
// without colliding), and a pump that runs a step until a condition holds,
// bounded in steps and in time.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/session/net_address.h"
#include "net/transport/enet_net_host.h"
#include "net/transport/net_manager.h"

namespace enet_loopback {

inline u32 LoopbackHost() { return htonl(INADDR_LOOPBACK); }

inline NetAddress AddressOf(const EnetNetHost& host) {
  NetAddress address;
  address.host = LoopbackHost();
  address.port = host.GetPort();
  return address;
}

// Opens a loopback host and hands it to `manager`; null when none opens.
inline EnetNetHost* AttachLoopbackHost(NetManager& manager, u32 peers = 32) {
  EnetNetHost* host = EnetNetHost::Open(LoopbackHost(), 0, peers);
  if (host != nullptr) manager.AttachHost(host);
  return host;
}

// Runs `step` and sleeps a millisecond until `done` holds, at most
// `maxSteps` times and `limit` long; whether `done` held.
inline bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& step, int maxSteps = 4000,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < maxSteps && !done(); ++i) {
    if (std::chrono::steady_clock::now() - start > limit) break;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A bare ENet client on 127.0.0.1, for the tests that play a foreign peer.
class RawClient {
public:
  RawClient() {
    ENetAddress address;
    address.host = LoopbackHost();
    address.port = 0;
    host = enet_host_create(&address, 1, EnetNetHost::kChannelCount, 0, 0);
  }
  ~RawClient() {
    if (host != nullptr) enet_host_destroy(host);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Connect(const NetAddress& to) {
    ENetAddress address;
    address.host = to.host;
    address.port = to.port;
    peer = enet_host_connect(host, &address, EnetNetHost::kChannelCount, 0);
  }
  // Services once; remembers connect and disconnect events.
  void Service() {
    ENetEvent event;
    while (host != nullptr && enet_host_service(host, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        disconnected = true;
        disconnectData = event.data;
      }
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
  }
  void Send(u32 channel, const void* data, size_t length, bool reliable) {
    ENetPacket* packet = enet_packet_create(data, length, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (enet_peer_send(peer, enet_uint8(channel), packet) != 0) enet_packet_destroy(packet);
  }

  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false;
  bool disconnected = false;
  u32 disconnectData = 0;
};

}  // namespace enet_loopback
