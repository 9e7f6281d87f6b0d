// SessionTable: the session manager's game sessions. A stack of slots
// (slot 0 up to the highest used one), a removal list whose sessions are
// updated once more and deleted by the next Update, and a map from each
// network session to its game session.
//
// Ownership: the table owns its sessions. Threads: main thread only.
// Failures: lookups return null when nothing matches.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"

class GameSession;
class NetSession;

// The map's key is a network session's address widened to 64 bits; its
// bucket folds the high half into the low: lo·M ^ ((hi·M) >> 24) ^ hi·M.
struct SessionKeyHash {
  u32 operator()(u64 key) const {
    u32 lo = static_cast<u32>(key);
    u32 hi = static_cast<u32>(key >> 32);
    return (lo * kHashMultiplier) ^ ((hi * kHashMultiplier) >> 24) ^ (hi * kHashMultiplier);
  }
};

class SessionTable {
public:
  SessionTable();
  ~SessionTable();
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Puts the session on top (slot highestSlot + 1); the table owns it.
  void AddSession(GameSession* session);
  // The top session leaves its match, its channels close, and it moves to
  // the removal list.
  void RemoveNewest();
  void RemoveAll();
  // Every session in slot order; then each session of the removal list
  // gets a last update and is deleted.
  void Update(f32 dt);
  // The highest session whose network session is joined (state above 4).
  GameSession* GetActiveSession() const;
  // The highest session of `hostType` (a session without a network
  // session counts as host type 0).
  GameSession* FindSession(s32 hostType) const;
  GameSession* GetNewestSession() const;
  // The session in `slot` (0 to GetHighestSlot()); null for an empty or
  // unknown slot.
  GameSession* GetSession(s32 slot) const {
    return slot >= 0 && slot <= m_highestSlot && u32(slot) < m_slots.Count() ? m_slots[u32(slot)] : nullptr;
  }
  // True when the entry was new.
  bool MapSession(const NetSession* net, GameSession* session);
  bool UnmapSession(const NetSession* net);
  GameSession* FindPeer(const NetSession* net) const;
  // Time-outs and policing off (input playback) or back on.
  void SetTimeoutsEnabled(bool on, u32 loadTimeoutSeconds);

  // The map key of a network session handle: the handle widened to 64
  // bits with its sign.
  static u64 KeyOf(s64 handle) { return static_cast<u64>(handle); }
  static u64 KeyOf(s32 handle) { return static_cast<u64>(static_cast<s64>(handle)); }

  s32 GetHighestSlot() const { return m_highestSlot; }
  u32 GetRemovingCount() const { return m_removing.Count(); }

private:
  void TakeOutOfPlay(u32 slot);

  HashTable<u64, GameSession*, SessionKeyHash> m_sessionByNet{kMEMTAG_Container};
  Array<GameSession*> m_slots{kMEMTAG_Container};
  Array<GameSession*> m_removing{kMEMTAG_Container};
  s32 m_highestSlot = -1;
};
