/*
 * Moves messages between sessions, through an in-process loopback queue and, when a host is
 * attached, over the network. Update drives it: it drains the loopback queue, collects host events
 * and dispatches them, then drops pending connections past their deadline. Connections live in a
 * slot table, and each holds a state per channel set: 0 for unused, 1 for waiting on the link, 2
 * for registered. A register control packet raises a set to 2, and ordinary network messages are
 * refused before that. Callbacks may change connections and registrations, so the code looks both
 * up again after calling out.
 */
#include "net/transport/net_manager.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "net/session/net_address.h"
#include "object/stream/byte_stream.h"

namespace {

NetManager* g_netManager = nullptr;

// Host channels per connection: four message channels for each of the two
// channel sets.
constexpr u32 kNetHostChannels = 8;

// The zlib streams allocate through the engine under the Network tag.
voidpf NetZlibAlloc(voidpf, uInt items, uInt size) { return MemNew(size_t(items) * size, kMEMTAG_Network); }
void NetZlibFree(voidpf, voidpf block) { MemDelete(block); }

// The value-initialised stream starts with null pointers and zero counts. The allocators are
// filled in here because inflateInit and deflateInit already allocate through them.
z_stream* MakeNetZlibStream() {
  void* block = MemNew(sizeof(z_stream), kMEMTAG_Network);
  if (block == nullptr) return nullptr;
  z_stream* stream = new (block) z_stream{};
  stream->zalloc = &NetZlibAlloc;
  stream->zfree = &NetZlibFree;
  return stream;
}

// Reads up to 4 little-endian bytes at `offset`, as far as the packet
// reaches; advances `offset` past what it read.
u32 ReadNetControlField(const u8* data, u32 length, u32& offset) {
  // Bytes past the end count as zero, so a short field still gives a value: 05 01 with nothing
  // after it reads as 0x0105, or 261.
  u32 value = 0;
  for (u32 i = 0; i < 4 && offset < length; ++i, ++offset) value |= u32(data[offset]) << (8 * i);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------

void* NetChannelRegistration::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }
void NetChannelRegistration::operator delete(void* block) noexcept { MemDelete(block); }
void* LoopbackPacket::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }
void LoopbackPacket::operator delete(void* block) noexcept { MemDelete(block); }
void* NetConnection::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }
void NetConnection::operator delete(void* block) noexcept { MemDelete(block); }
void* NetConnectionTable::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }
void NetConnectionTable::operator delete(void* block) noexcept { MemDelete(block); }
void* NetManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Network); }
void NetManager::operator delete(void* block) noexcept { MemDelete(block); }

// --- NetConnection ---------------------------------------------------------

NetConnection::NetConnection(NetHostPeer* peer) : peer(peer) {
  if (peer != nullptr) peer->mtu = kNetPeerMtu;
}

// An id without an entry reads as 0, the same as a set that was dropped, so callers need not tell
// the two apart.
u32 NetConnection::GetState(u32 id) const {
  const u32* state = channelState.Find(id);
  return state != nullptr ? *state : 0;
}

bool NetConnection::HasAnyState() const { return HighestState() > 0; }

// Connect uses this to learn how far the link has come for the sets already on it.
u32 NetConnection::HighestState() const {
  u32 highest = 0;
  for (auto& slot : const_cast<HashTable<u32, u32>&>(channelState))
    if (slot.value > highest) highest = slot.value;
  return highest;
}

// --- NetConnectionTable ----------------------------------------------------

NetConnectionTable::NetConnectionTable() = default;

// Frees the connections only; the peers they point to belong to the host.
NetConnectionTable::~NetConnectionTable() {
  for (NetConnection* connection : m_slots) delete connection;
}

// The local index survives a reset, so its slot stays reserved: with local index 0 the first free
// slot is 1 afterwards, not 0.
void NetConnectionTable::Reset() {
  for (NetConnection* connection : m_slots) delete connection;
  m_slots.SetCount(0);
  m_slots.SetCount(kNetConnectionSlots, true);
  for (NetConnection*& slot : m_slots) slot = nullptr;
  m_firstFree = 0;
  RecomputeFirstFree();
}

// Does not check whether the peer already has a slot; DispatchEvent and Connect search the table
// before they call this. Yields -1 when no slot is free or memory runs out.
s32 NetConnectionTable::Add(NetHostPeer* peer) {
  if (m_firstFree < 0) return -1;
  NetConnection* connection = new NetConnection(peer);
  // The class's operator new is noexcept, so a failed allocation gives null here instead of
  // throwing, and the constructor is not run.
  if (connection == nullptr) return -1;
  const s32 index = m_firstFree;
  m_slots[u32(index)] = connection;
  RecomputeFirstFree();
  return index;
}

// The freed index may be handed to the next peer, so an index kept past this call can come to mean
// another connection. An empty slot or an index out of range is ignored.
void NetConnectionTable::Remove(s32 index) {
  NetConnection* connection = Get(index);
  if (connection == nullptr) return;
  m_slots[u32(index)] = nullptr;
  delete connection;
  RecomputeFirstFree();
}

// Compares address and port rather than the pointer, so two peer objects for the same remote
// endpoint resolve to one slot.
s32 NetConnectionTable::FindByPeer(const NetHostPeer* peer) const {
  if (peer == nullptr) return -1;
  return FindByAddress(peer->host, peer->port);
}

s32 NetConnectionTable::FindByAddress(u32 host, u16 port) const {
  for (u32 i = 0; i < m_slots.Count(); ++i) {
    const NetConnection* connection = m_slots[i];
    if (connection != nullptr && connection->peer != nullptr && connection->peer->host == host &&
        connection->peer->port == port)
      return s32(i);
  }
  return -1;
}

// The local index takes a slot but has no NetConnection in it, so it is counted apart. With four
// slots, a local index and three connections make 1 + 3 = 4, which is full.
bool NetConnectionTable::IsFull() const {
  u32 used = m_localIndex >= 0 ? 1 : 0;
  for (u32 i = 0; i < m_slots.Count(); ++i)
    if (m_slots[i] != nullptr) ++used;
  return used == m_slots.Count();
}

// Accepts -1, so the result of a failed search can be passed straight in and comes back as null.
NetConnection* NetConnectionTable::Get(s32 index) const {
  if (index < 0 || u32(index) >= m_slots.Count()) return nullptr;
  return m_slots[u32(index)];
}

// The index claimed is usually the current first free one, so the cached value has to move on
// before the next Add.
void NetConnectionTable::SetLocalIndex(s32 index) {
  m_localIndex = index;
  RecomputeFirstFree();
}

// Picks the lowest empty slot that is not the local index, or -1 when there is none. With slot 0
// taken and local index 1, the result is 2. It must run after every change to the slots or to the
// local index, since Add trusts the cached value.
void NetConnectionTable::RecomputeFirstFree() {
  m_firstFree = -1;
  for (u32 i = 0; i < m_slots.Count(); ++i) {
    if (m_slots[i] == nullptr && s32(i) != m_localIndex) {
      m_firstFree = s32(i);
      return;
    }
  }
}

// --- NetManager ------------------------------------------------------------

NetManager::NetManager() {
  m_connections = new NetConnectionTable;
  if (m_connections != nullptr) m_connections->Reset();
  // The streams are made ready as the transport always has; nothing passes
  // through them.
  z_stream* inflater = MakeNetZlibStream();
  if (inflater != nullptr) inflateInit(inflater);
  m_inflate = inflater;
  z_stream* deflater = MakeNetZlibStream();
  if (deflater != nullptr) deflateInit(deflater, Z_DEFAULT_COMPRESSION);
  m_deflate = deflater;
}

// The order matters. Unregistering the sets runs session callbacks and may disconnect peers, so
// the host and the connection table must still exist. Undispatched packets go back to the host
// before it is deleted.
NetManager::~NetManager() {
  delete m_localAddress;
  m_localAddress = nullptr;
  UnregisterAll();
  // Events collected but never dispatched still hold their packets.
  for (NetHostEvent& event : m_events) {
    if (m_host != nullptr && event.packet != nullptr) m_host->ReleasePacket(event);
  }
  m_events.SetCount(0);
  delete m_host;
  m_host = nullptr;
  for (LoopbackPacket* packet : m_loopback) {
    MemDelete(packet->data);
    delete packet;
  }
  m_loopback.SetCount(0);
  delete m_connections;
  m_connections = nullptr;
  if (m_inflate != nullptr) {
    inflateEnd(static_cast<z_stream*>(m_inflate));
    MemDelete(m_inflate);
  }
  if (m_deflate != nullptr) {
    deflateEnd(static_cast<z_stream*>(m_deflate));
    MemDelete(m_deflate);
  }
}

// Later calls return the existing manager, until Destroy or Exchange changes the global pointer.
NetManager* NetManager::Create() {
  if (g_netManager == nullptr) g_netManager = new NetManager;
  return g_netManager;
}

NetManager* NetManager::Get() { return g_netManager; }

// Nothing is deleted: the caller takes over the previous manager, which may be null, and the new
// one becomes the one Destroy deletes.
NetManager* NetManager::Exchange(NetManager* manager) {
  NetManager* previous = g_netManager;
  g_netManager = manager;
  return previous;
}

// The pointer is cleared after the delete, so callbacks run by the destructor still find the
// manager through Get.
void NetManager::Destroy() {
  delete g_netManager;
  g_netManager = nullptr;
}

// Takes ownership of the host. Attaching the current host again does nothing, as going on would
// delete the very host being attached. Null detaches and leaves only loopback.
void NetManager::AttachHost(NetHost* host) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_host == host) return;
  delete m_host;
  m_host = host;
  if (m_host != nullptr) m_host->SetMtu(kNetHostMtu);
}

void NetManager::Update(f32 dt) {
  m_clock += dt;

  // A handler may broadcast while this runs: its packet joins the queue
  // and is delivered in the same pass.
  while (!m_loopback.IsEmpty()) {
    // The packet leaves the queue before its callback runs, since the callback may append to the
    // queue. Its data is freed right after, so a handler that needs the bytes later must copy
    // them. A packet whose set has no registration is discarded.
    LoopbackPacket* packet = m_loopback[0];
    m_loopback.RemoveAt(0);
    NetChannelRegistration* registration = FindRegistration(packet->channelSet);
    if (registration != nullptr && registration->callbacks != nullptr)
      registration->callbacks->OnReceive(GetLocalIndex(), packet->data, packet->length);
    MemDelete(packet->data);
    delete packet;
  }

  if (m_host != nullptr) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Service(false);
    // Events dispatched here may lead to more service calls; take the
    // list as it stands and dispatch in arrival order.
    for (u32 i = 0; i < m_events.Count(); ++i) {
      // Works on a copy, because a callback that leads to Service can append to m_events and move
      // its storage. The count is read afresh each round, so such events are dispatched in this
      // pass too.
      NetHostEvent event = m_events[i];
      DispatchEvent(event);
    }
    m_events.SetCount(0);
  }

  // The position advances only past an entry that is kept. Both removals take the current entry
  // out, RemoveConnection through its own clean-up of m_pending, and the next one may then stand
  // at the same position.
  for (u32 i = 0; i < m_pending.Count();) {
    const s32 index = s32(m_pending[i]);
    NetConnection* connection = m_connections->Get(index);
    if (connection == nullptr) {
      m_pending.RemoveAt(i);
      continue;
    }
    if (m_clock > connection->deadline) {
      RemoveConnection(index);
      continue;
    }
    ++i;
  }

  for (u32 i = 0; i < m_connections->SlotCount(); ++i) {
    NetConnection* connection = m_connections->Get(s32(i));
    if (connection != nullptr) connection->age += dt;
  }
}

// Only collects events; callbacks wait until Update dispatches them. The flush counter advances
// only on calls that ask for a flush: with an interval of 3, every third such call flushes.
void NetManager::Service(bool flush) {
  if (m_host == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  NetHostEvent event;
  while (m_host->Service(event)) m_events.PushBack(event);
  if (flush && ++m_framesSinceFlush >= m_flushInterval) {
    m_framesSinceFlush = 0;
    m_host->Flush();
  }
}

void NetManager::DispatchEvent(NetHostEvent& event) {
  switch (event.type) {
    case NetHostEventType::Connect: {
      // Connect stores a slot when the local side opens a link, so a peer not found here is one
      // that the remote side opened.
      const s32 known = m_connections->FindByPeer(event.peer);
      if (known < 0) {
        // A full table and a failed allocation are both refused the same way, with the table-full
        // reason.
        const s32 index = m_connections->IsFull() ? -1 : m_connections->Add(event.peer);
        if (index < 0) {
          m_host->Disconnect(event.peer, kNetReasonTableFull);
          break;
        }
        // The remote side has until this time to send a register packet, which takes the
        // connection off m_pending. Otherwise Update removes it.
        m_connections->Get(index)->deadline = m_clock + kNetPendingConnectionSeconds;
        m_pending.PushBack(u32(index));
        break;
      }
      // A connection the local side asked for: it is now confirmed for
      // every set that was waiting on it.
      Array<u32> ids(kMEMTAG_Network);
      RegisteredIds(ids);
      for (u32 id : ids) {
        NetConnection* connection = m_connections->Get(known);
        // The connection is fetched for each id because RegisterConnection runs OnConnected, whose
        // handler may drop it. Sets in state 2 are skipped, so they are not registered twice.
        if (connection != nullptr && connection->GetState(id) == 1) RegisterConnection(id, known);
      }
      break;
    }
    case NetHostEventType::Disconnect: {
      const s32 index = m_connections->FindByPeer(event.peer);
      if (index < 0) break;
      Array<u32> ids(kMEMTAG_Network);
      RegisteredIds(ids);
      for (u32 id : ids) {
        NetConnection* connection = m_connections->Get(index);
        NetChannelRegistration* registration = FindRegistration(id);
        if (connection == nullptr) break;
        if (registration == nullptr || registration->callbacks == nullptr) continue;
        const u32 state = connection->GetState(id);
        // State 1 means the link never came up for this set, so the session hears of a failed
        // attempt, with the value it gave to Connect. State 2 means it had been connected and is
        // now cut off.
        if (state == 1) {
          const u32* value = connection->channelValue.Find(id);
          registration->callbacks->OnConnectFailed(value != nullptr ? s32(*value) : -1);
        } else if (state == 2) {
          registration->callbacks->OnDisconnected(index, event.data, false);
        }
      }
      // Removed after the callbacks, so that they can still query the connection by its index.
      RemoveConnection(index);
      break;
    }
    case NetHostEventType::Receive: {
      // Each set owns four consecutive channels: 0 to 3 belong to set 0 and 4 to 7 to set 1, so
      // channel 6 gives id 1.
      const u32 id = event.channel / 4u;
      NetChannelRegistration* registration = FindRegistration(id);
      const s32 index = m_connections->FindByPeer(event.peer);
      NetConnection* connection = m_connections->Get(index);
      const char* dropped = nullptr;
      NetControlPacket control;
      if (registration == nullptr) {
        dropped = "no session uses its channel set";
      } else if (connection == nullptr) {
        dropped = "its sender has no connection";
      } else if (ParseControlPacket(event.packetData, event.packetLength, control)) {
        if (control.code == kNetControlRegister || control.code == kNetControlUnregister)
          HandleControlPacket(id, index, control);
        else
          dropped = "unknown control code";
      } else if (connection->GetState(id) < 2) {
        dropped = "its sender is not registered";
      } else if (registration->callbacks != nullptr) {
        registration->callbacks->OnReceive(index, event.packetData, event.packetLength);
      }
      if (dropped != nullptr)
        Log::Print(kLOGCHAN_Net, kLOG_Warning, "Network packet of %u bytes on channel %u dropped: %s",
                   unsigned(event.packetLength), unsigned(event.channel), dropped);
      // Reached for dropped and delivered packets alike. The data handed to OnReceive is valid
      // only during the callback.
      m_host->ReleasePacket(event);
      break;
    }
    case NetHostEventType::None:
      break;
  }
}

bool NetManager::ParseControlPacket(const u8* data, u32 length, NetControlPacket& out) {
  // A control packet needs the marker and at least one more byte. A session message that begins
  // with DF DF and is longer than two bytes is therefore taken as control and never reaches
  // OnReceive.
  if (data == nullptr || length <= 2 || data[0] != 0xDF || data[1] != 0xDF) return false;
  u32 offset = 2;
  out = NetControlPacket{};
  out.code = ReadNetControlField(data, length, offset);
  out.value = ReadNetControlField(data, length, offset);
  // A full header is 2 + 4 + 4 = 10 bytes, so a register payload starts at byte 10. It points into
  // the packet's own data and lasts no longer than that. Bytes after the header are ignored for
  // other codes.
  if (out.code == kNetControlRegister && offset < length) {
    out.payload = data + offset;
    out.payloadLength = length - offset;
  }
  return true;
}

bool NetManager::WriteControlPacket(Array<u8>& out, u32 code, u32 value, const u8* payload, u32 payloadLength) {
  ArrayWriter writer(out);
  u16 marker = kNetControlMarker;
  writer.Transfer(&marker, 2);
  writer.Transfer(&code, 4);
  writer.Transfer(&value, 4);
  if (payload != nullptr && payloadLength > 0) writer.Transfer(const_cast<u8*>(payload), s32(payloadLength));
  return !writer.HasError();
}

// Serves packets from the remote side and the one RegisterConnection builds locally, so both take
// the same path to state 2.
void NetManager::HandleControlPacket(u32 id, s32 index, const NetControlPacket& packet) {
  NetChannelRegistration* registration = FindRegistration(id);
  NetConnection* connection = m_connections->Get(index);
  if (registration == nullptr || connection == nullptr) return;
  if (packet.code == kNetControlRegister) {
    // Raised before OnConnected runs, so the handler already sees the set as registered.
    connection->SetState(id, 2);
    connection->remoteValue = packet.value;
    m_pending.RemoveValue(u32(index));
    if (registration->callbacks != nullptr)
      registration->callbacks->OnConnected(index, packet.payload, packet.payloadLength);
  } else if (packet.code == kNetControlUnregister) {
    // The handler runs while the set still has its state, and may remove the connection itself,
    // which is why it is fetched again below.
    if (registration->callbacks != nullptr) registration->callbacks->OnDisconnected(index, packet.value, false);
    connection = m_connections->Get(index);
    if (connection == nullptr) return;
    connection->SetState(id, 0);
    // Other sets may share the link, so the connection goes only when the last of them has left.
    if (!connection->HasAnyState()) RemoveConnection(index);
  }
}

// Minimum and maximum get the same value, which leaves a single fixed limit. Clearing
// earliestTimeout restarts the measurement, so silence from before the change does not count
// against the new limit.
void NetManager::SetTimeout(u32 milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_host != nullptr) m_host->SetPeerTimeouts(milliseconds, milliseconds);
  for (u32 i = 0; i < m_connections->SlotCount(); ++i) {
    NetConnection* connection = m_connections->Get(s32(i));
    if (connection != nullptr && connection->peer != nullptr) connection->peer->earliestTimeout = 0;
  }
}

// The id is 1 for party matching and 0 otherwise. Registering an id again swaps the callbacks and
// returns the same object, so pointers held to it stay good.
NetChannelRegistration* NetManager::RegisterChannels(bool partyMatch, NetChannelCallbacks* callbacks) {
  const u32 id = partyMatch ? 1 : 0;
  NetChannelRegistration** existing = m_registrations.Find(id);
  if (existing != nullptr) {
    (*existing)->callbacks = callbacks;
    return *existing;
  }
  NetChannelRegistration* registration = new NetChannelRegistration{id, callbacks};
  if (registration == nullptr) return nullptr;
  // A false result from Set counts as a failure only if the id is also absent from the table.
  if (!m_registrations.Set(id, registration) && m_registrations.Find(id) == nullptr) {
    delete registration;
    return nullptr;
  }
  return registration;
}

// Connections are dropped while the registration is still in the table, because Disconnect finds
// the callbacks through it.
void NetManager::UnregisterChannels(u32 id) {
  NetChannelRegistration** found = m_registrations.Find(id);
  if (found == nullptr) return;
  for (u32 i = 0; i < m_connections->SlotCount(); ++i) {
    NetConnection* connection = m_connections->Get(s32(i));
    if (connection != nullptr && connection->GetState(id) > 0) Disconnect(id, s32(i), kNetReasonChannelsUnregistered);
  }
  // Looked up again because the callbacks run by Disconnect may have changed the table or removed
  // this id.
  found = m_registrations.Find(id);
  if (found == nullptr) return;
  NetChannelRegistration* registration = *found;
  m_registrations.Remove(id);
  delete registration;
}

// Starts from the beginning each time, since every round removes an entry and may run callbacks
// that remove others.
void NetManager::UnregisterAll() {
  while (m_registrations.Count() > 0) {
    auto it = m_registrations.Begin();
    UnregisterChannels(it.Key());
  }
}

void NetManager::RegisteredIds(Array<u32>& out) {
  // Taken before callbacks run, since a callback may register or
  // unregister a set.
  for (auto& slot : m_registrations) out.PushBack(slot.key);
}

NetChannelRegistration* NetManager::FindRegistration(u32 id) const {
  NetChannelRegistration* const* found = m_registrations.Find(id);
  return found != nullptr ? *found : nullptr;
}

// Repeated calls return the index already claimed. The result is -1 while the table is full and
// none was claimed before.
s32 NetManager::ClaimLocalIndex() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_connections->GetLocalIndex() < 0 && !m_connections->IsFull())
    m_connections->SetLocalIndex(m_connections->GetFirstFree());
  return m_connections->GetLocalIndex();
}

s32 NetManager::GetLocalIndex() const { return m_connections != nullptr ? m_connections->GetLocalIndex() : -1; }

// Copies the bytes, so the caller may reuse its buffer at once. An empty message is queued too,
// with null data and length 0.
bool NetManager::QueueLoopback(u32 id, const void* data, u32 length) {
  LoopbackPacket* packet = new LoopbackPacket{nullptr, length, id};
  if (packet == nullptr) return false;
  if (length > 0) {
    packet->data = static_cast<u8*>(MemNew(length, kMEMTAG_Network));
    if (packet->data == nullptr) {
      delete packet;
      return false;
    }
    std::memcpy(packet->data, data, length);
  }
  m_loopback.PushBack(packet);
  return true;
}

// Once the local index is claimed it counts as one, so more than 1 means that a remote connection
// uses the set. Channel 3 of a set is sent unreliably and the others reliably: set 1, channel 2
// goes out reliably on host channel 6. The local session gets its copy through the loopback queue.
bool NetManager::Broadcast(u32 id, const void* data, u32 length, s32 channel) {
  if (m_host != nullptr && CountRegistered(id) > 1) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_host->Broadcast(id * 4 + u32(channel), static_cast<const u8*>(data), length, channel != 3);
  }
  QueueLoopback(id, data, length);
  return true;
}

bool NetManager::SendTo(const void* data, u32 length, s32 connection, u32 id) {
  // The check for a non-negative index keeps -1 from matching a local index that is still
  // unclaimed.
  if (connection >= 0 && connection == GetLocalIndex()) {
    QueueLoopback(id, data, length);
    return true;
  }
  // A remote connection is reached through the host, on the set's first
  // channel, where the register packet went before it.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  NetHostPeer* peer = PeerOf(connection);
  if (m_host == nullptr || peer == nullptr) return false;
  return m_host->Send(peer, id * 4, static_cast<const u8*>(data), length, true);
}

// Refuses the local index, which has no peer behind it. The packet goes reliably on the set's
// first channel, the same one SendTo uses, so it keeps its order with those messages.
bool NetManager::SendControl(s32 connection, u32 id, u32 code, u32 value, const Array<u8>& payload) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  NetHostPeer* peer = PeerOf(connection);
  if (m_host == nullptr || peer == nullptr || connection == GetLocalIndex()) return false;
  Array<u8> packet(kMEMTAG_Network);
  if (!WriteControlPacket(packet, code, value, payload.Data(), payload.Count())) return false;
  return m_host->Send(peer, id * 4, packet.Data(), packet.Count(), true);
}

// True means that the set is connected or on its way; the outcome arrives later through
// OnConnected or OnConnectFailed.
bool NetManager::Connect(const NetAddress* address, u32 id, s32 value) {
  if (address == nullptr || FindRegistration(id) == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const s32 known = m_connections->FindByAddress(address->host, address->port);
  if (known >= 0) {
    NetConnection* connection = m_connections->Get(known);
    if (connection->GetState(id) > 0) return true;
    // The set joins a link that other sets already use and starts at their stage. At 1 it waits
    // with them for the host's Connect event; at 2 the link is up and it can register at once.
    const u32 state = connection->HighestState();
    connection->SetState(id, state);
    // Stored before RegisterConnection, whose OnConnected handler may ask for it through
    // GetRemoteValue.
    connection->channelValue.Set(id, u32(value));
    if (state == 2) RegisterConnection(id, known);
    return true;
  }
  if (m_connections->IsFull() || m_host == nullptr) return false;
  NetHostPeer* peer = m_host->Connect(*address, kNetHostChannels);
  if (peer == nullptr) return false;
  const s32 index = m_connections->Add(peer);
  if (index < 0) return false;
  NetConnection* connection = m_connections->Get(index);
  // The slot is not put on m_pending, so Update's deadline does not apply; the host's Connect or
  // Disconnect event settles the attempt.
  connection->SetState(id, 1);
  connection->channelValue.Set(id, u32(value));
  return true;
}

// OnDisconnected runs first, flagged as local, while the set still has its state. If no other set
// uses the link, the peer is dropped and the function ends there.
void NetManager::Disconnect(u32 id, s32 index, u32 reason) {
  NetChannelRegistration* registration = FindRegistration(id);
  NetChannelCallbacks* callbacks = registration != nullptr ? registration->callbacks : nullptr;
  NetConnection* connection = m_connections->Get(index);
  if (connection != nullptr && connection->GetState(id) > 0) {
    if (callbacks != nullptr) callbacks->OnDisconnected(index, reason, true);
    // The handler may have dropped the connection itself.
    connection = m_connections->Get(index);
    if (connection == nullptr) return;
    connection->SetState(id, 0);
    if (!connection->HasAnyState()) {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      // Must come before RemoveConnection, which deletes the object that holds the peer pointer.
      if (m_host != nullptr && connection->peer != nullptr) m_host->DisconnectNow(connection->peer, reason);
      RemoveConnection(index);
      return;
    }
    // The link stays for the other sets: the remote side drops this one.
    SendControl(index, id, kNetControlUnregister, reason, Array<u8>(kMEMTAG_Network));
  }
  // Reached when the link stays up for other sets, or when the index has no state for this set, as
  // with the local index.
  if (callbacks != nullptr) callbacks->OnDisconnectRequested(index, reason);
}

// Tells the remote side, then registers locally by building a control packet and handling it as if
// it had arrived. Only the remote side receives what WriteRegistration produced; the local
// OnConnected gets no payload.
void NetManager::RegisterConnection(u32 id, s32 index) {
  NetChannelRegistration* registration = FindRegistration(id);
  if (registration == nullptr || m_connections->Get(index) == nullptr) return;
  // The remote side learns of the registration first, so that whatever
  // the local session sends from OnConnected arrives after it.
  if (m_host != nullptr && index != GetLocalIndex()) {
    Array<u8> payload(kMEMTAG_Network);
    ArrayWriter writer(payload);
    if (registration->callbacks != nullptr) registration->callbacks->WriteRegistration(writer);
    SendControl(index, id, kNetControlRegister, m_localPlayerCount, payload);
  }
  Array<u8> packet(kMEMTAG_Network);
  if (!WriteControlPacket(packet, kNetControlRegister, m_localPlayerCount, nullptr, 0)) return;
  NetControlPacket control;
  if (ParseControlPacket(packet.Data(), packet.Count(), control)) HandleControlPacket(id, index, control);
}

// The pending entry must go with the slot. A leftover one would make Update apply the deadline
// check to whichever connection takes the index next.
void NetManager::RemoveConnection(s32 index) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_pending.RemoveValue(u32(index));
  m_connections->Remove(index);
}

// Null for an empty slot, an index out of range, or the local index.
NetHostPeer* NetManager::PeerOf(s32 index) const {
  NetConnection* connection = m_connections->Get(index);
  return connection != nullptr ? connection->peer : nullptr;
}

// Fills in the port only; the other fields of the address stay as the caller left them.
bool NetManager::GetConnectionPort(s32 index, NetAddress* out) const {
  NetHostPeer* peer = PeerOf(index);
  if (peer == nullptr || out == nullptr) return false;
  out->port = peer->port;
  return true;
}

// Converts milliseconds to seconds, so 1500 gives 1.5. Without a peer or host the silence is 0.
f32 NetManager::GetSilence(s32 index) const {
  NetHostPeer* peer = PeerOf(index);
  if (peer == nullptr || m_host == nullptr) return 0.0f;
  return f32(m_host->GetTimeSinceEarliestUnacknowledged(peer)) * 0.001f;
}

// The local index has no connection object, so it is answered first and counts as registered for
// any id. A set still waiting in state 1 is not unregistered either.
bool NetManager::IsUnregistered(s32 index, u32 id) const {
  if (index == GetLocalIndex() && index >= 0) return false;
  NetConnection* connection = m_connections->Get(index);
  return connection == nullptr || connection->GetState(id) == 0;
}

// Includes the local index once claimed, and sets still waiting in state 1.
u32 NetManager::CountRegistered(u32 id) const {
  u32 count = GetLocalIndex() >= 0 ? 1 : 0;
  for (u32 i = 0; i < m_connections->SlotCount(); ++i) {
    NetConnection* connection = m_connections->Get(s32(i));
    if (connection != nullptr && connection->GetState(id) > 0) ++count;
  }
  return count;
}

// Takes the largest count reported, not a sum: a local count of 1 and remote values of 2 and 1
// give 2. The scan stops once the count reaches 3, but the result is not capped, so a remote value
// of 4 is returned as 4.
u32 NetManager::GetPlayerCount(u32 id, s32 index) const {
  u32 count = index == GetLocalIndex() && index >= 0 ? 1 : m_localPlayerCount;
  for (u32 i = 0; i < m_connections->SlotCount() && count < 3; ++i) {
    if (s32(i) == index) continue;
    NetConnection* connection = m_connections->Get(s32(i));
    if (connection != nullptr && connection->GetState(id) > 0 && connection->remoteValue > count)
      count = connection->remoteValue;
  }
  return count;
}

// Returns the value passed to Connect for this set, not the connection's remoteValue. It is stored
// unsigned and cast back, so negative values survive; -1 also stands for no value.
s32 NetManager::GetRemoteValue(s32 index, u32 id) const {
  NetConnection* connection = m_connections->Get(index);
  if (connection == nullptr) return -1;
  const u32* value = connection->channelValue.Find(id);
  return value != nullptr ? s32(*value) : -1;
}

s32 NetManager::GetRoundTrip(s32 index) const {
  if (index == GetLocalIndex()) return 0;
  NetHostPeer* peer = PeerOf(index);
  return peer != nullptr ? s32(peer->roundTripMean) : 0;
}

// The variance is the mean of the squares minus the square of the mean: a mean of 50 and a square
// mean of 2600 give 2600 - 2500 = 100, so 10 ms.
s32 NetManager::GetRoundTripDeviation(s32 index) const {
  if (index == GetLocalIndex()) return 0;
  NetHostPeer* peer = PeerOf(index);
  if (peer == nullptr) return 0;
  f32 variance = peer->roundTripSquareMean - peer->roundTripMean * peer->roundTripMean;
  // Rounding can push the difference slightly below zero, and the square root would then be NaN.
  if (variance < 0.0f) variance = 0.0f;
  return s32(std::sqrt(variance));
}

// The peer holds the loss in units of 1/65536, so 16384 reads as 0.25.
f32 NetManager::GetPacketLoss(s32 index) const {
  if (index == GetLocalIndex()) return 0.0f;
  NetHostPeer* peer = PeerOf(index);
  return peer != nullptr ? f32(peer->packetLoss) / 65536.0f : 0.0f;
}

// Overwrites the host library's round-trip fields only. The running means stay, so GetRoundTrip
// and GetRoundTripDeviation do not change.
void NetManager::ResetRoundTrip(s32 index, u32 milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  NetHostPeer* peer = PeerOf(index);
  if (peer == nullptr) return;
  peer->lastRoundTripTime = milliseconds;
  peer->lowestRoundTripTime = milliseconds;
  peer->roundTripTime = milliseconds;
  peer->lastRoundTripTimeVariance = 0;
  peer->highestRoundTripTimeVariance = 0;
  peer->roundTripTimeVariance = 0;
}
