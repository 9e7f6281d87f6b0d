// SyncManager: what a lockstep game knows about simulation checksums.
//
// Each input gateway owns one. It computes the local checksum that goes
// into the input stream every 30 ticks, keeps the checksum lists and
// desync reports received from other machines (NetMsgChecksum and
// NetMsgDesync; nothing compares them), and holds the two switches that
// scripts read and set through four functions of the "debug" namespace.
//
// It also owns the process's sync trace ring (g_syncTraceRing): made with
// the manager, advanced once per tick while tracing is on, reset with the
// manager and freed with it. Nothing turns tracing on yet, so the ring
// never changes the checksum.
//
// Ownership: the stored messages belong to the manager until Reset or
// destruction. Threads: main thread only.
// Failures: a copy that cannot be allocated leaves a null entry.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "net/messages/net_message.h"

class SyncTraceRing;
struct lua_State;

// A list of simulation checksums from one machine (128, channel 0).
class NetMsgChecksum : public NetMessage {
public:
  static constexpr u8 kTypeId = 128;
  NetMsgChecksum() : NetMessage(kTypeId, 0) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  Array<u32> checksums{kMEMTAG_Network};
};

// A machine's report that its checksums went apart (129, channel 0).
class NetMsgDesync : public NetMessage {
public:
  static constexpr u8 kTypeId = 129;
  NetMsgDesync() : NetMessage(kTypeId, 0) {}
  void Execute() override;
  void Write(Stream& stream) override;
  void Read(Stream& stream) override;
  Array<u32> checksums{kMEMTAG_Network};
};

class SyncManager {
public:
  SyncManager();
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // The value the global random generator would give next, without
  // drawing it: the tempered state word at its position.
  u32 ComputeChecksum() const;
  // Stores a copy of `checksums` in the first entry that has none from
  // `column`, appending an entry when every one has.
  void StoreChecksum(s32 column, const Array<u32>& checksums);
  // Replaces the column's desync report with a copy of `checksums`.
  void StoreDesync(s32 column, const Array<u32>& checksums);
  // Deletes every stored message and empties both lists; resets the trace
  // ring.
  void Reset();
  // Once per simulated tick: moves the trace ring on while tracing is on.
  void AdvanceTrace(u32 tick);

  // Entry k holds the k-th checksum list received from each column.
  Array<Array<NetMsgChecksum*>> checksumRows{kMEMTAG_Container};
  // The latest report of each column.
  Array<NetMsgDesync*> desyncReports{kMEMTAG_Container};
  u8 checksumEnabled = 0;
  u8 backgroundChecksumEnabled = 0;
  // Set by the game world's step and by rules operations around their
  // deterministic work.
  u8 inSimulation = 0;

private:
  bool m_ownsTraceRing = false;
};

// The trace ring of the live sync manager, or null.
extern SyncTraceRing* g_syncTraceRing;

// The "debug" namespace functions.
int SyncManager_SetChecksumEnabled(lua_State* state);
int SyncManager_GetChecksumEnabled(lua_State* state);
int SyncManager_SetBackgroundChecksumEnabled(lua_State* state);
int SyncManager_GetBackgroundChecksumEnabled(lua_State* state);
