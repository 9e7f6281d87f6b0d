/*
 * Keeps a session's machines in an array indexed by slot, together with the indexes that name
 * those slots: connection to slot, relay lists, departed slots and the lowest free slot. Slots
 * must exist before peers can be added, so Resize comes before AddPeer, and again after Clear.
 * AddPeer checks the slot and allocates, then Insert stores the peer and updates the indexes;
 * RemovePeer and SwapPeers rewrite them when a peer goes or moves. Null in the array means an
 * empty slot.
 */
#include "net/session/net_peer_table.h"

#include <new>

#include "core/memory/memory.h"
#include "net/session/net_address.h"

void* NetPeer::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void NetPeer::operator delete(void* block) noexcept { MemDelete(block); }

NetPeer::~NetPeer() { delete address; }

void NetPeer::GiveAddress() {
  if (address == nullptr) address = new NetAddress;
  if (state < kHasAddress) state = kHasAddress;
}

namespace {

// Grows `values` with zeros until it covers `slot`; false when memory ran out.
template <class T>
bool PeerTableCoverSlot(Array<T>& values, u32 slot) {
  while (values.Count() <= slot) {
    u32 before = values.Count();
    values.PushBack(T{});
    // An unchanged count is the sign of a failed PushBack; without this test the loop would spin
    // forever. Covering slot 3 of a one-entry array appends three zeros.
    if (values.Count() == before) return false;
  }
  return true;
}

}  // namespace

void NetPeer::ResetPoliceColumn(u32 slot) {
  if (PeerTableCoverSlot(linkState, slot)) linkState[slot] = 2;
  if (PeerTableCoverSlot(roundTrip, slot)) roundTrip[slot] = 0;
  if (PeerTableCoverSlot(roundTripDeviation, slot)) roundTripDeviation[slot] = 0;
  if (PeerTableCoverSlot(packetLoss, slot)) packetLoss[slot] = 0.0f;
  if (PeerTableCoverSlot(lossAllowance, slot)) lossAllowance[slot] = 0.0f;
}

void* NetPeerTable::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void NetPeerTable::operator delete(void* block) noexcept { MemDelete(block); }

NetPeerTable::~NetPeerTable() { Clear(); }

void NetPeerTable::Clear() {
  for (NetPeer* peer : m_peers) delete peer;
  m_peers.Free();
  m_slotByConnection.Clear();
  m_relays.Free();
  m_departed.Free();
  firstFree = -1;
  localIndex = -1;
}

void NetPeerTable::Resize(u32 n) {
  // The guard keeps n - 1 from wrapping at 0. Resize(8) on four slots adds empty slots 4 to 7.
  if (n > 0) PeerTableCoverSlot(m_peers, n - 1);
  UpdateFirstFree();
}

void NetPeerTable::UpdateFirstFree() {
  firstFree = -1;
  for (u32 i = 0; i < m_peers.Count(); ++i) {
    if (m_peers[i] == nullptr) {
      firstFree = static_cast<s32>(i);
      return;
    }
  }
}

s32 NetPeerTable::Insert(NetPeer* peer, s32 slot) {
  // Runs before the new peer is stored, so its own arrays stay untouched; the others drop what
  // they had reported about the slot's former peer.
  for (NetPeer* other : m_peers) {
    if (other != nullptr) other->ResetPoliceColumn(static_cast<u32>(slot));
  }
  m_peers[static_cast<u32>(slot)] = peer;
  m_departed.RemoveValue(static_cast<u32>(slot));
  // Placeholders stay out of the map: cast to u32, their -1 would become one key shared by all of
  // them.
  if (peer->connection >= 0) m_slotByConnection.Set(static_cast<u32>(peer->connection), static_cast<u32>(slot));
  UpdateFirstFree();
  return slot;
}

s32 NetPeerTable::AddPeer(s32 connection, s32 slot) {
  // In a full table firstFree is -1 too, and the range check below refuses it.
  if (slot == -1) slot = firstFree;
  if (slot < 0 || static_cast<u32>(slot) >= m_peers.Count() || m_peers[static_cast<u32>(slot)] != nullptr) return -1;
  NetPeer* peer = new NetPeer(slot, connection);
  if (peer == nullptr) return -1;
  return Insert(peer, slot);
}

bool NetPeerTable::AddPlaceholder(s32 slot) { return AddPeer(-1, slot) >= 0; }

void NetPeerTable::RemovePeer(s32 slot, bool markDeparted) {
  NetPeer* peer = GetPeer(slot);
  if (peer == nullptr) return;
  if (peer->connection >= 0) {
    const u32* mapped = m_slotByConnection.Find(static_cast<u32>(peer->connection));
    // The connection may have been mapped to another slot since, and that entry must survive.
    if (mapped != nullptr && *mapped == static_cast<u32>(slot)) m_slotByConnection.Remove(static_cast<u32>(peer->connection));
  }
  delete peer;
  m_peers[static_cast<u32>(slot)] = nullptr;
  if (markDeparted && m_departed.Find(static_cast<u32>(slot)) < 0) m_departed.PushBack(static_cast<u32>(slot));
  for (Array<u32>& list : m_relays) list.RemoveValue(static_cast<u32>(slot));
  if (static_cast<u32>(slot) < m_relays.Count()) m_relays[static_cast<u32>(slot)].Free();
  UpdateFirstFree();
}

void NetPeerTable::AddRelay(s32 a, s32 b) {
  if (a < 0 || b < 0) return;
  u32 needed = static_cast<u32>(a > b ? a : b) + 1;
  if (m_relays.Count() < needed) m_relays.SetCount(needed);
  // Growing can fail, and it can move the lists, hence the second count test and the references
  // taken only afterwards.
  if (m_relays.Count() < needed) return;
  Array<u32>& ofA = m_relays[static_cast<u32>(a)];
  Array<u32>& ofB = m_relays[static_cast<u32>(b)];
  if (ofA.Find(static_cast<u32>(b)) < 0) ofA.PushBack(static_cast<u32>(b));
  if (ofB.Find(static_cast<u32>(a)) < 0) ofB.PushBack(static_cast<u32>(a));
}

void NetPeerTable::SwapPeers(s32 a, s32 b) {
  if (a == b || a < 0 || b < 0 || static_cast<u32>(a) >= m_peers.Count() || static_cast<u32>(b) >= m_peers.Count()) return;
  u32 ua = static_cast<u32>(a);
  u32 ub = static_cast<u32>(b);
  u32 needed = (ua > ub ? ua : ub) + 1;
  if (m_relays.Count() < needed) m_relays.SetCount(needed);
  // Nothing has moved yet, so a failed growth leaves the table unswapped.
  if (m_relays.Count() < needed) return;
  NetPeer* peerA = m_peers[ua];
  NetPeer* peerB = m_peers[ub];
  m_peers[ua] = peerB;
  m_peers[ub] = peerA;
  if (peerB != nullptr) {
    peerB->index = a;
    if (peerB->connection >= 0) m_slotByConnection.Set(static_cast<u32>(peerB->connection), ua);
  }
  if (peerA != nullptr) {
    peerA->index = b;
    if (peerA->connection >= 0) m_slotByConnection.Set(static_cast<u32>(peerA->connection), ub);
  }
  // The lists change places first, then the entries inside them are renamed. Swapping 1 and 4 with
  // lists {4, 6} and {1}: slot 4 gets {4, 6}, renamed to {1, 6}, and slot 1 gets {1}, renamed to
  // {4}. The else matters: a second plain test would rename an entry straight back.
  Array<u32> listA = m_relays[ua];
  m_relays[ua] = m_relays[ub];
  m_relays[ub] = listA;
  for (Array<u32>& list : m_relays) {
    for (u32& entry : list) {
      if (entry == ua) {
        entry = ub;
      } else if (entry == ub) {
        entry = ua;
      }
    }
  }
  if (localIndex == a) {
    localIndex = b;
  } else if (localIndex == b) {
    localIndex = a;
  }
  // An empty side stands for nobody: whatever named it goes.
  for (u32 side : {ua, ub}) {
    if (m_peers[side] != nullptr) continue;
    for (Array<u32>& list : m_relays) list.RemoveValue(side);
    m_relays[side].Free();
  }
  UpdateFirstFree();
}

u32 NetPeerTable::CountPeers() const {
  u32 n = 0;
  for (NetPeer* peer : m_peers) n += peer != nullptr ? 1 : 0;
  return n;
}

NetPeer* NetPeerTable::GetPeer(s32 slot) const {
  if (slot < 0 || static_cast<u32>(slot) >= m_peers.Count()) return nullptr;
  return m_peers[static_cast<u32>(slot)];
}

s32 NetPeerTable::FindSlotByConnection(s32 connection) const {
  if (connection < 0) return -1;
  const u32* slot = m_slotByConnection.Find(static_cast<u32>(connection));
  return slot != nullptr ? static_cast<s32>(*slot) : -1;
}

const Array<u32>& NetPeerTable::GetRelays(s32 slot) const {
  if (slot < 0 || static_cast<u32>(slot) >= m_relays.Count()) return m_noRelays;
  return m_relays[static_cast<u32>(slot)];
}
