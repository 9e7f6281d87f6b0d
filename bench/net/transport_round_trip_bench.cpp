// Round trips of 64-byte reliable messages between two transports, each on
// an ENet host bound to 127.0.0.1 (one sends, the other's session echoes
// from its OnReceive), against two bare ENet hosts passing the same packets
// on the same channel, in the same binary. Each iteration is one round trip
// (two messages); the goal: the transports within 1.3x of bare ENet; main
// prints the ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cstring>

#include "net/session/net_address.h"
#include "net/transport/enet_net_host.h"
#include "net/transport/net_manager.h"

namespace {

constexpr u32 kMessageBytes = 64;
// A round trip that takes this long means the link is broken.
constexpr auto kRoundTripLimit = std::chrono::seconds(2);

// ENet keeps host addresses in network byte order, hence htonl; ports stay in host order.
u32 Loopback() { return htonl(INADDR_LOOPBACK); }

// Serves both ends. With echo left null it only counts, as the sender does; with echo set, each
// message goes straight back on the connection it came from.
class Echo : public NetChannelCallbacks {
public:
  void OnConnected(s32 connection, const u8*, u32) override { connected = connection; }
  void OnReceive(s32 connection, const u8* data, u32 length) override {
    ++received;
    if (echo != nullptr) echo->SendTo(data, length, connection, 0);
  }
  NetManager* echo = nullptr;
  // Connection numbers start at 0, so -1 marks "not connected yet" and the wait tests for >= 0.
  s32 connected = -1;
  u32 received = 0;
};

// Spins without sleeping until done() holds or the limit passes. done() is tested first, so a
// condition already met costs no step, and one met by the last step still counts as success.
template <typename Done, typename Step>
bool Pump(Done done, Step step) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > kRoundTripLimit) return false;
    step();
  }
  return true;
}

void BM_TransportRoundTrip(benchmark::State& state) {
  NetManager a;
  NetManager b;
  // Port 0 lets the system pick a free port, which GetPort reports below. Until AttachHost this
  // function deletes the hosts itself; deleting a null one does nothing.
  EnetNetHost* hostA = EnetNetHost::Open(Loopback(), 0, 4);
  EnetNetHost* hostB = EnetNetHost::Open(Loopback(), 0, 4);
  if (hostA == nullptr || hostB == nullptr) {
    delete hostA;
    delete hostB;
    state.SkipWithError("no loopback host");
    return;
  }
  a.AttachHost(hostA);
  b.AttachHost(hostB);
  Echo sender;
  Echo echoer;
  echoer.echo = &b;
  a.RegisterChannels(false, &sender);
  a.ClaimLocalIndex();
  b.RegisterChannels(false, &echoer);
  b.ClaimLocalIndex();
  NetAddress address;
  address.host = Loopback();
  address.port = hostB->GetPort();
  a.Connect(&address, 0, 0);
  // The handshake needs traffic both ways, so each step drives both managers.
  const auto both = [&] {
    a.Update(0.0f);
    b.Update(0.0f);
    a.Service(true);
    b.Service(true);
  };
  if (!Pump([&] { return sender.connected >= 0 && echoer.connected >= 0; }, both)) {
    state.SkipWithError("no connection");
    return;
  }
  u8 message[kMessageBytes];
  std::memset(message, 0x5A, sizeof message);
  for (auto _ : state) {
    // Taken before sending, so just one message is in flight: with 41 received so far, the wait
    // ends at 42.
    const u32 expected = sender.received + 1;
    a.SendTo(message, kMessageBytes, sender.connected, 0);
    a.Service(true);
    if (!Pump([&] { return sender.received >= expected; }, [&] {
          b.Update(0.0f);
          b.Service(true);
          a.Update(0.0f);
        })) {
      state.SkipWithError("round trip lost");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
  a.UnregisterAll();
  b.UnregisterAll();
}
// UseRealTime adds the "/real_time" suffix under which main in gateway_tick_bench.cpp looks the
// result up. Without it, or under another name, the ratio is silently not printed;
// BM_BareEnetRoundTrip depends on this too.
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// The same exchange on ENet alone.
struct BareHost {
  BareHost() {
    ENetAddress address;
    address.host = Loopback();
    address.port = 0;
    // The channel count is EnetNetHost's own, to keep the two setups alike. The zero bandwidths
    // mean no limit.
    host = enet_host_create(&address, 4, EnetNetHost::kChannelCount, 0, 0);
    if (host != nullptr) host->mtu = kNetHostMtu;
  }
  ~BareHost() {
    if (host != nullptr) enet_host_destroy(host);
  }
  // Services once; echoes every packet when `echo`, counts it either way.
  void Service(bool echo) {
    // A timeout of 0 never waits; the loop drains what has arrived and ends on 0 (nothing left) or
    // a negative result (error).
    ENetEvent event;
    while (enet_host_service(host, &event, 0) > 0) {
      // ENet raises this event on the connecting and the accepting end, so both hosts learn their
      // peer here.
      if (event.type == ENET_EVENT_TYPE_CONNECT) peer = event.peer;
      if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
      ++received;
      if (echo) {
        // Without the no-allocate flag ENet copies the data, so the received packet, which the
        // receiver owns, can be destroyed below while the echo is still queued.
        ENetPacket* back = enet_packet_create(event.packet->data, event.packet->dataLength, ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(event.peer, event.channelID, back);
      }
      enet_packet_destroy(event.packet);
    }
    // Sends queued echoes now instead of at the next service call.
    enet_host_flush(host);
  }
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  u32 received = 0;
};

void BM_BareEnetRoundTrip(benchmark::State& state) {
  if (enet_initialize() != 0) {
    state.SkipWithError("no ENet");
    return;
  }
  {
    // The inner scope destroys both hosts before enet_deinitialize runs.
    BareHost a;
    BareHost b;
    if (a.host == nullptr || b.host == nullptr) {
      state.SkipWithError("no loopback host");
    } else {
      ENetAddress address;
      address.host = Loopback();
      ENetAddress bound;
      // b was bound to port 0, so the port really assigned has to be read from its socket.
      enet_socket_get_address(b.host->socket, &bound);
      address.port = bound.port;
      enet_host_connect(a.host, &address, EnetNetHost::kChannelCount, 0);
      if (!Pump([&] { return a.peer != nullptr && b.peer != nullptr; }, [&] {
            a.Service(false);
            b.Service(true);
          })) {
        state.SkipWithError("no connection");
      } else {
        u8 message[kMessageBytes];
        std::memset(message, 0x5A, sizeof message);
        for (auto _ : state) {
          const u32 expected = a.received + 1;
          // A new packet per round trip, because ENet takes over a packet once it is queued and
          // frees it itself.
          enet_peer_send(a.peer, 0, enet_packet_create(message, kMessageBytes, ENET_PACKET_FLAG_RELIABLE));
          enet_host_flush(a.host);
          // b goes first, so its echo may already be there when a is serviced in the same step.
          if (!Pump([&] { return a.received >= expected; }, [&] {
                b.Service(true);
                a.Service(false);
              })) {
            state.SkipWithError("round trip lost");
            break;
          }
        }
        // Two messages per iteration: 1,000 round trips count as 2,000 items.
        state.SetItemsProcessed(int64_t(state.iterations()) * 2);
      }
    }
  }
  enet_deinitialize();
}
BENCHMARK(BM_BareEnetRoundTrip)->UseRealTime();

}  // namespace
