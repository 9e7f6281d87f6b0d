/*
 * Runs a network host on ENet and presents each ENet peer to callers as a Link, found again
 * through the peer's data pointer. A Link mirrors some of ENet's timing fields, and Reconcile
 * carries changes both ways around the calls that service, flush or send. While ENet services the
 * host, Intercept looks at each datagram first and records round trips and disconnect commands,
 * which lets Service tell a timeout from a farewell. When a link ends, its Link is detached rather
 * than freed, and sending or disconnecting through it then does nothing.
 */
#include "net/transport/enet_net_host.h"

#include <arpa/inet.h>
#include <enet/enet.h>

#include <cstddef>

#include "core/log/log.h"
#include "net/session/net_address.h"

// One peer as the transport sees it, tied to ENet's peer while the link
// lives. `synced` holds the mirrored fields as they were after the last
// reconciliation, so that a field the transport changed since can be told
// from one ENet changed.
struct EnetNetHost::Link : NetHostPeer {
  // Null once the link has ended. Calls that take a NetHostPeer test this before they touch ENet.
  ENetPeer* enet = nullptr;
  NetHostPeer synced;
  // A disconnect command arrived from the other side.
  bool farewellReceived = false;
  // The local side asked the peer to disconnect.
  bool farewellSent = false;
};

namespace {

// The mirrored fields of a peer, each with its ENet counterpart.
struct MirroredField {
  u32 NetHostPeer::*ours;
  enet_uint32 ENetPeer::*theirs;
  // Only ENet changes it.
  bool readOnly;
};

// Track and Reconcile both walk this table, so a field added here is mirrored without further
// code. A local write to a read-only field is overwritten at the next pass.
constexpr MirroredField kMirroredFields[] = {
    {&NetHostPeer::mtu, &ENetPeer::mtu, false},
    {&NetHostPeer::earliestTimeout, &ENetPeer::earliestTimeout, false},
    {&NetHostPeer::lastRoundTripTime, &ENetPeer::lastRoundTripTime, false},
    {&NetHostPeer::lowestRoundTripTime, &ENetPeer::lowestRoundTripTime, false},
    {&NetHostPeer::roundTripTime, &ENetPeer::roundTripTime, false},
    {&NetHostPeer::lastRoundTripTimeVariance, &ENetPeer::lastRoundTripTimeVariance, false},
    {&NetHostPeer::highestRoundTripTimeVariance, &ENetPeer::highestRoundTripTimeVariance, false},
    {&NetHostPeer::roundTripTimeVariance, &ENetPeer::roundTripTimeVariance, false},
    {&NetHostPeer::packetLoss, &ENetPeer::packetLoss, true},
};

// Bytes a command takes before its payload; 0 for a number that is no
// command.
size_t CommandSize(u8 number) {
  switch (number) {
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE: return sizeof(ENetProtocolAcknowledge);
    case ENET_PROTOCOL_COMMAND_CONNECT: return sizeof(ENetProtocolConnect);
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT: return sizeof(ENetProtocolVerifyConnect);
    case ENET_PROTOCOL_COMMAND_DISCONNECT: return sizeof(ENetProtocolDisconnect);
    case ENET_PROTOCOL_COMMAND_PING: return sizeof(ENetProtocolPing);
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE: return sizeof(ENetProtocolSendReliable);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE: return sizeof(ENetProtocolSendUnreliable);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT: return sizeof(ENetProtocolSendFragment);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED: return sizeof(ENetProtocolSendUnsequenced);
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT: return sizeof(ENetProtocolBandwidthLimit);
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE: return sizeof(ENetProtocolThrottleConfigure);
    // Reliable and unreliable fragments share one layout, here and in PayloadSize.
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT: return sizeof(ENetProtocolSendFragment);
    // Intercept stops at a size of 0, since it could not tell where the next command begins.
    default: return 0;
  }
}

// Payload bytes that follow a command's fixed part.
size_t PayloadSize(const ENetProtocol& command, u8 number) {
  // Reads length fields of the command, so the caller must first have checked that the fixed part
  // lies inside the datagram. The lengths arrive in network byte order.
  switch (number) {
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE: return ntohs(command.sendReliable.dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE: return ntohs(command.sendUnreliable.dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED: return ntohs(command.sendUnsequenced.dataLength);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT: return ntohs(command.sendFragment.dataLength);
    default: return 0;
  }
}

// ENet's clock wraps: a difference this large means the order is reversed.
constexpr enet_uint32 kTimeOverflow = 86400000u;
// Relies on unsigned wrap: 100 - 200 gives 4294967196, over the threshold, so 100 is earlier. The
// same holds across the clock's wrap, where 4294967290 counts as earlier than 10.
bool TimeLess(enet_uint32 a, enet_uint32 b) { return a - b >= kTimeOverflow; }
enet_uint32 TimeDifference(enet_uint32 a, enet_uint32 b) { return TimeLess(a, b) ? b - a : a - b; }

// The round trip an acknowledgement reports: the service time less the
// 16-bit send time it echoes, widened by the service time's upper half.
bool AcknowledgedRoundTrip(enet_uint32 serviceTime, u16 echoedSentTime, u32& sample) {
  enet_uint32 sent = echoedSentTime | (serviceTime & 0xFFFF0000u);
  // The low half may have wrapped since sending. At service time 0x00020010 an echo of 0xFFF0
  // widens to 0x0002FFF0, which lies ahead; taking off 0x10000 gives 0x0001FFF0 and a round trip
  // of 0x20, or 32 ms.
  if ((sent & 0x8000u) > (serviceTime & 0x8000u)) sent -= 0x10000u;
  // A send time still ahead of the service time yields no sample; otherwise TimeDifference would
  // report the gap as a round trip.
  if (TimeLess(serviceTime, sent)) return false;
  sample = TimeDifference(serviceTime, sent);
  return true;
}

}  // namespace

EnetNetHost* EnetNetHost::Open(u32 host, u16 port, u32 peerCount) {
  // Each opened host holds one enet_initialize, undone below if creation fails and otherwise by
  // the destructor.
  if (enet_initialize() != 0) return nullptr;
  ENetAddress address;
  // Copied without conversion: ENet expects the host in network byte order and the port in host
  // byte order.
  address.host = host;
  address.port = port;
  // The two zeros leave incoming and outgoing bandwidth unlimited.
  ENetHost* enetHost = enet_host_create(&address, peerCount, kChannelCount, 0, 0);
  if (enetHost == nullptr) {
    enet_deinitialize();
    return nullptr;
  }
  EnetNetHost* opened = new EnetNetHost;
  opened->m_host = enetHost;
  ENetAddress bound;
  // For port 0 the system picks the port, so the bound one is read back; the requested number is
  // used only if that query fails.
  opened->m_port = enet_socket_get_address(enetHost->socket, &bound) == 0 ? bound.port : port;
  enetHost->intercept = &EnetNetHost::Intercept;
  return opened;
}

EnetNetHost::~EnetNetHost() {
  // ENet's peers must not keep pointers to Links that are about to go away with this object.
  for (auto& link : m_links) {
    if (link->enet != nullptr) link->enet->data = nullptr;
  }
  // The host goes first, since destroying it still needs the library that enet_deinitialize shuts
  // down.
  enet_host_destroy(m_host);
  enet_deinitialize();
}

EnetNetHost::Link* EnetNetHost::Track(ENetPeer* peer) {
  if (peer == nullptr) return nullptr;
  // A peer that is already tracked returns its existing Link, so one made by Connect is the same
  // one its connect event later reports.
  if (peer->data != nullptr) return static_cast<Link*>(peer->data);
  m_links.push_back(std::make_unique<Link>());
  // The vector holds owning pointers, so this address stays valid when the vector grows.
  Link* link = m_links.back().get();
  link->enet = peer;
  link->host = peer->address.host;
  link->port = peer->address.port;
  peer->data = link;
  // Gives a peer that appears after SetPeerTimeouts the stored times. The 0 selects ENet's default
  // timeout limit.
  if (m_timeoutMinimum != 0 || m_timeoutMaximum != 0) enet_peer_timeout(peer, 0, m_timeoutMinimum, m_timeoutMaximum);
  // Both copies start from ENet's value, so the first Reconcile does not mistake it for a local
  // change.
  for (const MirroredField& field : kMirroredFields) link->*field.ours = link->synced.*field.ours = peer->*field.theirs;
  return link;
}

void EnetNetHost::Unlink(Link* link) {
  if (link == nullptr || link->enet == nullptr) return;
  // Has to run while `enet` is still set, since Reconcile skips a Link without one.
  Reconcile(*link);
  link->enet->data = nullptr;
  link->enet = nullptr;
}

void EnetNetHost::Reconcile(Link& link) {
  if (link.enet == nullptr) return;
  for (const MirroredField& field : kMirroredFields) {
    // A local change goes out before ENet's value is copied back, so it wins if both sides
    // changed. With synced 50, ours 80 and ENet 60, all become 80; with ours still 50, all become
    // 60.
    if (!field.readOnly && link.*field.ours != link.synced.*field.ours) link.enet->*field.theirs = link.*field.ours;
    link.*field.ours = link.synced.*field.ours = link.enet->*field.theirs;
  }
}

void EnetNetHost::ReconcileAll() {
  for (auto& link : m_links) Reconcile(*link);
}

int EnetNetHost::Intercept(ENetHost* host, ENetEvent* /*event*/) {
  // Read only: ENet handles the datagram as usual afterwards.
  const u8* data = host->receivedData;
  const size_t length = host->receivedDataLength;
  // The send time is present only when its flag is set, so the shortest header ends just before
  // it.
  if (data == nullptr || length < offsetof(ENetProtocolHeader, sentTime)) return 0;
  const ENetProtocolHeader* header = reinterpret_cast<const ENetProtocolHeader*>(data);
  // One 16-bit word carries flags, session number and peer id: 0x9003 means send time present,
  // session 1, peer 3.
  const u16 peerWord = ntohs(header->peerID);
  const u16 flags = peerWord & ENET_PROTOCOL_HEADER_FLAG_MASK;
  const u16 peerId = peerWord & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  // Compressed datagrams are not read (this host never compresses), nor
  // those that name no peer (connection requests).
  if ((flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0 || peerId >= host->peerCount) return 0;
  ENetPeer* peer = &host->peers[peerId];
  Link* link = static_cast<Link*>(peer->data);
  // Peer ids are small indices, so the sender's address must match too; otherwise a datagram from
  // elsewhere could put samples or a farewell on this link.
  if (link == nullptr || peer->address.host != host->receivedAddress.host ||
      peer->address.port != host->receivedAddress.port)
    return 0;
  // Commands start at byte 2, or 4 with a send time, and 4 bytes later when the host uses
  // checksums.
  size_t offset = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? sizeof(ENetProtocolHeader)
                                                                      : offsetof(ENetProtocolHeader, sentTime);
  if (host->checksum != nullptr) offset += sizeof(enet_uint32);
  while (offset + sizeof(ENetProtocolCommandHeader) <= length) {
    const ENetProtocol* command = reinterpret_cast<const ENetProtocol*>(data + offset);
    const u8 number = command->header.command & ENET_PROTOCOL_COMMAND_MASK;
    const size_t size = CommandSize(number);
    // The loop condition covers only the command header; this covers the rest of the fixed part
    // before its fields are read.
    if (size == 0 || offset + size > length) break;
    if (number == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE) {
      u32 sample = 0;
      if (AcknowledgedRoundTrip(host->serviceTime, ntohs(command->acknowledge.receivedSentTime), sample))
        link->RecordAcknowledgement(sample);
    } else if (number == ENET_PROTOCOL_COMMAND_DISCONNECT) {
      // Set before ENet handles the command, so the flag is already there when Service sees the
      // disconnect event.
      link->farewellReceived = true;
    }
    // The payload is skipped unread. A length that reaches past the datagram just ends the loop.
    offset += size + PayloadSize(*command, number);
  }
  return 0;
}

void EnetNetHost::SetMtu(u32 mtu) { m_host->mtu = mtu; }

bool EnetNetHost::Service(NetHostEvent& event) {
  // Hands local changes to ENet before it works with the fields. Each way out of this method
  // reconciles again to pick up what ENet changed.
  ReconcileAll();
  ENetEvent raised;
  // A timeout of 0 polls without waiting. No event (0) and an error (negative) both come back as
  // false, and a call delivers at most one event.
  if (enet_host_service(m_host, &raised, 0) <= 0) {
    ReconcileAll();
    return false;
  }
  event = NetHostEvent{};
  // For an incoming connection this is where the Link is first made.
  Link* link = Track(raised.peer);
  event.peer = link;
  switch (raised.type) {
    case ENET_EVENT_TYPE_CONNECT:
      event.type = NetHostEventType::Connect;
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      event.type = NetHostEventType::Disconnect;
      event.data = raised.data;
      // ENet raises the same event for a farewell and a timeout, so a link that ended with neither
      // flag set is taken as timed out.
      if (link != nullptr && !link->farewellReceived && !link->farewellSent) {
        ++m_timeoutsLogged;
        Log::Print(kLOGCHAN_Net, kLOG_Warning, "ENET: Peer has timed out!");
      }
      // Only detaches the Link; event.peer still points to it, so the caller can see which peer
      // left.
      Unlink(link);
      break;
    case ENET_EVENT_TYPE_RECEIVE:
      event.type = NetHostEventType::Receive;
      event.channel = raised.channelID;
      // The packet is not copied: packetData points into it and stays valid until ReleasePacket
      // destroys it.
      event.packet = raised.packet;
      event.packetData = raised.packet->data;
      event.packetLength = u32(raised.packet->dataLength);
      break;
    case ENET_EVENT_TYPE_NONE:
      break;
  }
  ReconcileAll();
  return true;
}

void EnetNetHost::Flush() {
  ReconcileAll();
  enet_host_flush(m_host);
  ReconcileAll();
}

void EnetNetHost::Broadcast(u32 channel, const u8* data, u32 length, bool reliable) {
  // ENet copies `data` here, as no flag tells it otherwise, so the caller may reuse the buffer
  // after the call.
  ENetPacket* packet = enet_packet_create(data, length, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (packet == nullptr) return;
  ReconcileAll();
  // ENet frees a packet that no peer took.
  enet_host_broadcast(m_host, enet_uint8(channel), packet);
}

bool EnetNetHost::Send(NetHostPeer* peer, u32 channel, const u8* data, u32 length, bool reliable) {
  Link* link = static_cast<Link*>(peer);
  if (link == nullptr || link->enet == nullptr) return false;
  ENetPacket* packet = enet_packet_create(data, length, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (packet == nullptr) return false;
  Reconcile(*link);
  if (enet_peer_send(link->enet, enet_uint8(channel), packet) != 0) {
    // ENet takes the packet over only when the send succeeds; after a failure it still belongs to
    // this method.
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

// Returns before the link is up: the Connect event follows through Service once the other side
// answers. The result is null if ENet cannot start the connection, as when its peers are all in
// use.
NetHostPeer* EnetNetHost::Connect(const NetAddress& address, u32 channelCount) {
  ENetAddress remote;
  remote.host = address.host;
  remote.port = address.port;
  ENetPeer* peer = enet_host_connect(m_host, &remote, channelCount, 0);
  if (peer == nullptr) return nullptr;
  // The slot may have served an earlier link that ended without an event.
  if (peer->data != nullptr) static_cast<Link*>(peer->data)->enet = nullptr;
  // Without this, Track would return the earlier Link, complete with its farewell flags.
  peer->data = nullptr;
  return Track(peer);
}

void EnetNetHost::Disconnect(NetHostPeer* peer, u32 data) {
  Link* link = static_cast<Link*>(peer);
  if (link == nullptr || link->enet == nullptr) return;
  Reconcile(*link);
  // Marks the end as wanted, so the disconnect event is not logged as a timeout. The Link stays
  // attached until Service handles that event.
  link->farewellSent = true;
  enet_peer_disconnect(link->enet, data);
}

void EnetNetHost::DisconnectNow(NetHostPeer* peer, u32 data) {
  Link* link = static_cast<Link*>(peer);
  if (link == nullptr || link->enet == nullptr) return;
  link->farewellSent = true;
  // Kept aside because Unlink clears link->enet. Unlinking happens here since no event will come
  // to make Service do it.
  ENetPeer* enetPeer = link->enet;
  Unlink(link);
  // ENet resets the peer at once and raises no event for it.
  enet_peer_disconnect_now(enetPeer, data);
}

void EnetNetHost::ReleasePacket(NetHostEvent& event) {
  if (event.packet != nullptr) enet_packet_destroy(static_cast<ENetPacket*>(event.packet));
  // Cleared so that a second release of the same event does not destroy the packet twice.
  event.packet = nullptr;
  event.packetData = nullptr;
}

void EnetNetHost::SetPeerTimeouts(u32 minimumMs, u32 maximumMs) {
  // Stored for peers tracked later; the loop below covers those already linked.
  m_timeoutMinimum = minimumMs;
  m_timeoutMaximum = maximumMs;
  for (auto& link : m_links) {
    if (link->enet != nullptr) enet_peer_timeout(link->enet, 0, minimumMs, maximumMs);
  }
}

u32 EnetNetHost::GetTimeSinceEarliestUnacknowledged(NetHostPeer* peer) {
  Link* link = static_cast<Link*>(peer);
  if (link == nullptr || link->enet == nullptr) return 0;
  Reconcile(*link);
  // ENet holds 0 here while nothing reliable awaits acknowledgement; without this test the whole
  // clock value would come back as a waiting time.
  if (link->enet->earliestTimeout == 0) return 0;
  return TimeDifference(enet_time_get(), link->enet->earliestTimeout);
}
