// NetPeer and NetPeerTable: the machines of one network session, indexed
// by player slot.
//
// A peer is either directly connected (it has a transport connection
// index) or a placeholder known only through the host (connection -1).
// Each peer keeps the five police arrays it last reported, one entry per
// slot. The table also keeps, for each slot, the slots it reaches only
// through the host (its relay list), and the slots whose peers left by
// unregistering.
//
// Ownership: the table owns its peers and deletes them on removal, Clear
// and destruction; peers and the table come from the Title Misc tag.
// Threads: main thread only. Failures: operations that cannot apply
// (slot out of range or taken, no peer) return -1 or false.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"

struct NetAddress;

class NetPeer {
public:
  // Peer states only rise until the peer is removed.
  enum State : s32 { kAdded = 1, kHasAddress = 2, kRegistered = 3, kAgreedToLaunch = 4 };

  NetPeer(s32 slot, s32 connection) : index(slot), connection(connection) {}
  ~NetPeer();
  NetPeer(const NetPeer&) = delete;
  NetPeer& operator=(const NetPeer&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Gives the peer an empty address record when it has none (having one
  // is what counts); the state rises to at least 2.
  void GiveAddress();
  // Sets slot `slot` of every police array to link state 2 with zero
  // values, growing the arrays to cover it.
  void ResetPoliceColumn(u32 slot);

  s32 index;
  // Transport connection index; -1 for a peer reached through the host.
  s32 connection;
  NetAddress* address = nullptr;
  // Link states: 0 empty slot, 1 not connected, 2 connected, 3 through the host.
  Array<u32> linkState{kMEMTAG_Container};
  Array<u32> roundTrip{kMEMTAG_Container};
  Array<u32> roundTripDeviation{kMEMTAG_Container};
  Array<f32> packetLoss{kMEMTAG_Container};
  Array<f32> lossAllowance{kMEMTAG_Container};
  s32 state = kAdded;
};

class NetPeerTable {
public:
  NetPeerTable() = default;
  ~NetPeerTable();
  NetPeerTable(const NetPeerTable&) = delete;
  NetPeerTable& operator=(const NetPeerTable&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Deletes every peer and empties every list; no slots remain.
  void Clear();
  // Grows to `n` slots (never shrinks).
  void Resize(u32 n);
  // A peer on `connection` in `slot` (-1: the lowest free slot); the slot
  // or -1 when it is out of range or taken. Every other peer's police
  // column for the slot is reset; the slot is no longer departed.
  s32 AddPeer(s32 connection, s32 slot);
  // A peer without a connection, reached through the host.
  bool AddPlaceholder(s32 slot);
  // Deletes the peer of `slot`, forgets its connection and its relays
  // (both ways); records the slot as departed when asked.
  void RemovePeer(s32 slot, bool markDeparted);
  // Records that a and b reach each other only through the host.
  void AddRelay(s32 a, s32 b);
  // Exchanges the peers of two slots with everything that names them.
  void SwapPeers(s32 a, s32 b);
  u32 CountPeers() const;

  u32 SlotCount() const { return m_peers.Count(); }
  // The peer of `slot`, or null (also for a slot out of range).
  NetPeer* GetPeer(s32 slot) const;
  // The slot of the peer on `connection`, or -1.
  s32 FindSlotByConnection(s32 connection) const;
  // The slots `slot` reaches through the host; an empty list when none.
  const Array<u32>& GetRelays(s32 slot) const;
  bool IsRelayed(s32 slot, s32 other) const { return GetRelays(slot).Find(static_cast<u32>(other)) >= 0; }
  bool IsDeparted(s32 slot) const { return m_departed.Find(static_cast<u32>(slot)) >= 0; }
  const Array<u32>& GetDeparted() const { return m_departed; }

  s32 firstFree = -1;
  s32 localIndex = -1;

private:
  void UpdateFirstFree();
  s32 Insert(NetPeer* peer, s32 slot);

  Array<NetPeer*> m_peers{kMEMTAG_Container};
  HashTable<u32, u32> m_slotByConnection{kMEMTAG_Container};
  Array<Array<u32>> m_relays{kMEMTAG_Container};
  Array<u32> m_noRelays{kMEMTAG_Container};
  Array<u32> m_departed{kMEMTAG_Container};
};
