// NetManager: the game's one network transport. It keeps a table of 16
// connections (one per remote machine, plus a slot reserved for the local
// machine), the channel registrations of the sessions that use it, and a
// loopback queue through which every broadcast also reaches the local
// machine.
//
// Sessions send byte buffers to every connection of their channel set or
// to one connection, and hear back through NetChannelCallbacks. A channel
// set owns four host channels: host channel = set × 4 + message channel;
// message channel 3 travels unreliable, the others reliable.
//
// The game opens no network host, so all its traffic runs through the
// loopback queue: a broadcast is delivered to the local session once, at
// the next Update. The host paths (connect, receive and disconnect events,
// Connect, sends to remote connections, round-trip statistics, flushes)
// run only when a host is attached, which only tests and benchmarks do:
// an EnetNetHost on real sockets or a ScriptedNetHost that scripts faults.
//
// Control packets: a received packet longer than 2 bytes that starts 0xDF
// 0xDF is not a message but {u16 0xDFDF, u32 code, ...}: code 1 registers
// the sender for the channel set (u32 its value, then the bytes of its
// WriteRegistration), code 2 unregisters it (u32 reason). Fields are taken
// only as far as the packet reaches. With a host, confirming a connection
// for a set sends the remote side a register packet, and dropping one set
// of a connection that keeps others sends an unregister packet; both go on
// the set's first host channel, reliable, as do sends to one connection.
// A received packet that cannot be used is dropped with one warning.
//
// Ownership: the one instance is made by Create and freed by Destroy (the
// session manager does both). The transport owns its host, connection
// records, loopback packets and registrations; callbacks belong to their
// sessions, which unregister before they go.
// Threads: main thread only. A recursive lock guards the host and the
// connection table, so callbacks may call back into the transport.
// Failures: a full table refuses new connections (the peer is told 16);
// packets for an unregistered channel set or an unknown peer are dropped
// unread; failed allocations drop what they were for.
#pragma once

#include <cstddef>
#include <mutex>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"
#include "net/transport/net_host.h"

class Stream;
struct NetAddress;

constexpr u32 kNetConnectionSlots = 16;
// Disconnect data sent to a peer the full table cannot take.
constexpr u32 kNetReasonTableFull = 16;
// Reason given to connections dropped when their channel set goes.
constexpr u32 kNetReasonChannelsUnregistered = 22;
// Seconds a connection accepted from the network may wait for a
// registration.
constexpr f32 kNetPendingConnectionSeconds = 1.0f;

constexpr u16 kNetControlMarker = 0xDFDF;
enum NetControlCode : u32 { kNetControlRegister = 1, kNetControlUnregister = 2 };

// What a session hears from the transport. The base does nothing.
class NetChannelCallbacks {
public:
  virtual ~NetChannelCallbacks() = default;
  virtual void Fail(u32 /*code*/) {}
  // A connection became registered for the channel set; `payload` is what
  // the remote side's WriteRegistration wrote.
  virtual void OnConnected(s32 /*connection*/, const u8* /*payload*/, u32 /*length*/) {}
  // A pending connection closed before it registered; `value` is the one
  // given to Connect, or -1.
  virtual void OnConnectFailed(s32 /*value*/) {}
  virtual void OnDisconnected(s32 /*connection*/, u32 /*reason*/, bool /*locallyInitiated*/) {}
  // The local side dropped a connection that other sets still use, or one
  // that was not registered for this set.
  virtual void OnDisconnectRequested(s32 /*connection*/, u32 /*reason*/) {}
  virtual void OnReceive(s32 /*connection*/, const u8* /*data*/, u32 /*length*/) {}
  // Appends the session's bytes to an outgoing register packet.
  virtual void WriteRegistration(Stream& /*stream*/) {}
};

struct NetChannelRegistration {
  u32 id;
  NetChannelCallbacks* callbacks;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

struct LoopbackPacket {
  u8* data;
  u32 length;
  u32 channelSet;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

// One remote machine.
class NetConnection {
public:
  // Gives the peer the transport's peer MTU.
  explicit NetConnection(NetHostPeer* peer);

  // The state for a channel set: 0 not registered, 1 pending, 2 registered.
  u32 GetState(u32 id) const;
  void SetState(u32 id, u32 state) { channelState.Set(id, state); }
  // True when some channel set's state is above 0.
  bool HasAnyState() const;
  u32 HighestState() const;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  NetHostPeer* peer;
  // The value the remote machine announced when it registered.
  u32 remoteValue = 0;
  HashTable<u32, u32> channelState{kMEMTAG_Network};
  // Per channel set: the value the local side gave Connect.
  HashTable<u32, u32> channelValue{kMEMTAG_Network};
  // Transport clock by which a connection accepted from the network must
  // register.
  f32 deadline = 0.0f;
  // Seconds since the record was made.
  f32 age = 0.0f;
};

class NetConnectionTable {
public:
  NetConnectionTable();
  ~NetConnectionTable();
  NetConnectionTable(const NetConnectionTable&) = delete;
  NetConnectionTable& operator=(const NetConnectionTable&) = delete;

  // Exactly kNetConnectionSlots empty slots; firstFree 0.
  void Reset();
  // Stores a new record for `peer` in the first free slot; -1 when full or
  // out of memory.
  s32 Add(NetHostPeer* peer);
  void Remove(s32 index);
  s32 FindByPeer(const NetHostPeer* peer) const;
  s32 FindByAddress(u32 host, u16 port) const;
  // Occupied slots plus the local slot fill the table.
  bool IsFull() const;
  NetConnection* Get(s32 index) const;
  u32 SlotCount() const { return m_slots.Count(); }
  // The lowest empty slot that is not the local one, or -1.
  s32 GetFirstFree() const { return m_firstFree; }
  s32 GetLocalIndex() const { return m_localIndex; }
  void SetLocalIndex(s32 index);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  void RecomputeFirstFree();

  Array<NetConnection*> m_slots{kMEMTAG_Network};
  s32 m_firstFree = -1;
  s32 m_localIndex = -1;
};

// A control packet as read from the wire.
struct NetControlPacket {
  u32 code = 0;
  // The register value, or the unregister reason.
  u32 value = 0;
  // Register: the bytes after the value.
  const u8* payload = nullptr;
  u32 payloadLength = 0;
};

class NetManager {
public:
  NetManager();
  ~NetManager();
  NetManager(const NetManager&) = delete;
  NetManager& operator=(const NetManager&) = delete;

  // The one instance: made when none exists.
  static NetManager* Create();
  static NetManager* Get();
  static void Destroy();
  // Makes `manager` (null for none) the instance Get returns and gives back
  // the previous one, which the caller then owns: a test that runs two
  // transports in one process switches between them.
  static NetManager* Exchange(NetManager* manager);

  // Hands the transport a host (owned from now on; null removes and frees
  // the current one) and gives it the host MTU.
  void AttachHost(NetHost* host);
  NetHost* GetHost() const { return m_host; }

  void Update(f32 dt);
  // Collects the host's pending events; with `flush`, flushes the host
  // every flushInterval calls.
  void Service(bool flush);
  void SetFlushInterval(u32 frames) { m_flushInterval = frames; }
  u32 GetFlushInterval() const { return m_flushInterval; }
  // Sets the host's peer time-out (both limits) and restarts every peer's
  // time-out measurement.
  void SetTimeout(u32 milliseconds);

  // Registers under channel set 1 for a party match, else 0, replacing an
  // earlier registration of that set.
  NetChannelRegistration* RegisterChannels(bool partyMatch, NetChannelCallbacks* callbacks);
  // Drops every connection of the set (reason 22) and the registration.
  void UnregisterChannels(u32 id);
  void UnregisterAll();
  NetChannelRegistration* FindRegistration(u32 id) const;

  // Claims the local slot when it is unset and the table has room; the
  // local slot either way (-1 when none could be had).
  s32 ClaimLocalIndex();
  s32 GetLocalIndex() const;

  // Sends to every connection of the set (only through a host, and only
  // when some remote connection is registered) and always queues a copy
  // for the local machine. True.
  bool Broadcast(u32 id, const void* data, u32 length, s32 channel);
  // To the local slot: queues a loopback copy, true. A remote connection:
  // sent reliable through the host; false without a host or connection.
  bool SendTo(const void* data, u32 length, s32 connection, u32 id);
  bool Connect(const NetAddress* address, u32 id, s32 value);
  void Disconnect(u32 id, s32 connection, u32 reason);
  // Marks a connection registered for a set, as a register control packet
  // carrying the local player count and no payload would.
  void RegisterConnection(u32 id, s32 connection);
  void RemoveConnection(s32 connection);

  bool GetConnectionPort(s32 connection, NetAddress* out) const;
  f32 GetSilence(s32 connection) const;
  bool IsUnregistered(s32 connection, u32 id) const;
  u32 CountRegistered(u32 id) const;
  u32 GetPlayerCount(u32 id, s32 connection) const;
  s32 GetRemoteValue(s32 connection, u32 id) const;
  s32 GetRoundTrip(s32 connection) const;
  s32 GetRoundTripDeviation(s32 connection) const;
  f32 GetPacketLoss(s32 connection) const;
  void ResetRoundTrip(s32 connection, u32 milliseconds);

  NetConnectionTable& GetConnectionTable() { return *m_connections; }
  const Array<u32>& GetPendingConnections() const { return m_pending; }
  u32 GetLoopbackCount() const { return m_loopback.Count(); }
  f32 GetClock() const { return m_clock; }
  u32 GetLocalPlayerCount() const { return m_localPlayerCount; }

  // Reads a control packet; false when the bytes are a message (2 bytes or
  // fewer, or no 0xDF 0xDF marker).
  static bool ParseControlPacket(const u8* data, u32 length, NetControlPacket& out);
  // Appends a control packet: marker, code, value, then `payload`.
  static bool WriteControlPacket(Array<u8>& out, u32 code, u32 value, const u8* payload, u32 payloadLength);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  // Dispatching one host event, with the lock held.
  void DispatchEvent(NetHostEvent& event);
  void HandleControlPacket(u32 id, s32 connection, const NetControlPacket& packet);
  bool QueueLoopback(u32 id, const void* data, u32 length);
  // A control packet to a remote connection through the host.
  bool SendControl(s32 connection, u32 id, u32 code, u32 value, const Array<u8>& payload);
  void RegisteredIds(Array<u32>& out);
  NetHostPeer* PeerOf(s32 connection) const;

  std::recursive_mutex m_lock;
  NetHost* m_host = nullptr;
  NetAddress* m_localAddress = nullptr;
  u32 m_localPlayerCount = 0;
  Array<LoopbackPacket*> m_loopback{kMEMTAG_Network};
  NetConnectionTable* m_connections = nullptr;
  Array<u32> m_pending{kMEMTAG_Network};
  HashTable<u32, NetChannelRegistration*> m_registrations{kMEMTAG_Network};
  f32 m_clock = 0.0f;
  Array<NetHostEvent> m_events{kMEMTAG_Network};
  void* m_inflate = nullptr;
  void* m_deflate = nullptr;
  u32 m_flushInterval = 1;
  u32 m_framesSinceFlush = 0;
};
