/*
 * Computes the simulation checksum and keeps the checksum lists and desync reports that arrive
 * from other machines. A received message finds the manager through the session link and hands
 * over its sender index as the column and its list, which is copied into storage. The script
 * functions reach the same manager through the same link and change its switches. All managers
 * share one trace ring through a global pointer, so each use of it checks for null first.
 */
#include "net/lockstep/sync_manager.h"

#include <new>

extern "C" {
#include <lua.h>
}

#include "core/memory/memory.h"
#include "core/memory/sync_trace_ring.h"
#include "core/random/random.h"
#include "net/lockstep/lockstep_session_link.h"
#include "object/script/script_binding_table.h"
#include "object/stream/byte_stream.h"

SyncTraceRing* g_syncTraceRing = nullptr;

namespace {

// The generator whose state is the simulation checksum.
constexpr int kChecksumGenerator = 0;

template <class T>
T* CopyChecksumMessage(const Array<u32>& checksums) {
  // NetMessage's operator new is noexcept, so a failed allocation gives null here instead of
  // throwing. Only the list is copied; the sender, session and relay fields of the received
  // message are not carried over.
  T* copy = new T;
  if (copy != nullptr) copy->checksums.Assign(checksums);
  return copy;
}

ScriptBindingRegistrar s_syncSetChecksum(g_debugScriptBindings, "SyncManager_SetChecksumEnabled",
                                         &SyncManager_SetChecksumEnabled);
ScriptBindingRegistrar s_syncGetChecksum(g_debugScriptBindings, "SyncManager_GetChecksumEnabled",
                                         &SyncManager_GetChecksumEnabled);
ScriptBindingRegistrar s_syncSetBackground(g_debugScriptBindings, "SyncManager_SetBackgroundChecksumEnabled",
                                           &SyncManager_SetBackgroundChecksumEnabled);
ScriptBindingRegistrar s_syncGetBackground(g_debugScriptBindings, "SyncManager_GetBackgroundChecksumEnabled",
                                           &SyncManager_GetBackgroundChecksumEnabled);

}  // namespace

void NetMsgChecksum::Execute() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  // The sender index becomes a column number, so a negative one is turned away before the link is
  // asked.
  if (link == nullptr || senderIndex < 0) return;
  if (SyncManager* sync = link->SyncManagerForMessage(*this)) sync->StoreChecksum(senderIndex, checksums);
}
void NetMsgChecksum::Write(Stream& stream) { SerializeUIntArray(stream, checksums); }
void NetMsgChecksum::Read(Stream& stream) { SerializeUIntArray(stream, checksums); }

void NetMsgDesync::Execute() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr || senderIndex < 0) return;
  if (SyncManager* sync = link->SyncManagerForMessage(*this)) sync->StoreDesync(senderIndex, checksums);
}
void NetMsgDesync::Write(Stream& stream) { SerializeUIntArray(stream, checksums); }
void NetMsgDesync::Read(Stream& stream) { SerializeUIntArray(stream, checksums); }

void* SyncManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void SyncManager::operator delete(void* block) noexcept { MemDelete(block); }

SyncManager::SyncManager() {
  // One ring for the process: a second manager alive at the same time
  // shares the first one's.
  if (g_syncTraceRing != nullptr) return;
  // If this allocation fails the manager still works, only without a ring, and m_ownsTraceRing
  // stays false so that the destructor frees nothing.
  if (void* block = MemNew(sizeof(SyncTraceRing), kMEMTAG_TitleMisc)) {
    g_syncTraceRing = new (block) SyncTraceRing;
    m_ownsTraceRing = true;
  }
}

SyncManager::~SyncManager() {
  // Reset comes first because it deletes the messages the lists point to and still uses the ring.
  // Only the manager that made the ring frees it; clearing the global then lets a manager that
  // outlives it carry on without one.
  Reset();
  checksumRows.Free();
  desyncReports.Free();
  if (m_ownsTraceRing && g_syncTraceRing != nullptr) {
    g_syncTraceRing->~SyncTraceRing();
    MemDelete(g_syncTraceRing);
    g_syncTraceRing = nullptr;
  }
}

u32 SyncManager::ComputeChecksum() const {
  // The generator regenerates as soon as its last word is handed out, so
  // its position always names a word of the state.
  const Random& random = GlobalRandom(kChecksumGenerator);
  // These are the tempering steps of the MT19937 generator, applied to a copy so that the state
  // and position stay as they were. A state word of 1 becomes 0x81 after the shift by 7, 0x400081
  // after the shift by 15 and 0x400091 at the end. Machines whose generators have drawn
  // differently are likely to differ here.
  u32 y = random.GetState()[random.GetIndex() % Random::kStateSize];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

// Rows fill per column, not per arrival. With no rows yet, a first list from column 2 makes row 0
// as {null, null, A}; a list from column 0 then goes into row 0 as well, while a second one from
// column 2 opens row 1. Rows too narrow for the column are widened with nulls during the search.
void SyncManager::StoreChecksum(s32 column, const Array<u32>& checksums) {
  if (column < 0) return;
  const u32 slot = u32(column);
  Array<NetMsgChecksum*>* entry = nullptr;
  for (u32 k = 0; k < checksumRows.Count() && entry == nullptr; ++k) {
    Array<NetMsgChecksum*>& row = checksumRows[k];
    if (row.Count() <= slot) {
      const u32 from = row.Count();
      row.SetCount(slot + 1);
      if (row.Count() != slot + 1) return;
      for (u32 c = from; c <= slot; ++c) row[c] = nullptr;
    }
    if (row[slot] == nullptr) entry = &row;
  }
  if (entry == nullptr) {
    Array<NetMsgChecksum*>* row = checksumRows.PushBackSlot();
    if (row == nullptr) return;
    // PushBackSlot's slot is constructed in place here, before the row is used as an array.
    new (row) Array<NetMsgChecksum*>(kMEMTAG_Container);
    row->SetCount(slot + 1);
    // The nulls are written before the count is checked, because the row is already in the list
    // and Reset will delete whatever its slots hold.
    for (u32 c = 0; c < row->Count(); ++c) (*row)[c] = nullptr;
    if (row->Count() != slot + 1) return;
    entry = row;
  }
  (*entry)[slot] = CopyChecksumMessage<NetMsgChecksum>(checksums);
}

void SyncManager::StoreDesync(s32 column, const Array<u32>& checksums) {
  if (column < 0) return;
  const u32 slot = u32(column);
  if (desyncReports.Count() <= slot) {
    const u32 from = desyncReports.Count();
    desyncReports.SetCount(slot + 1);
    if (desyncReports.Count() != slot + 1) return;
    for (u32 c = from; c <= slot; ++c) desyncReports[c] = nullptr;
  }
  // Deleting null does nothing, so a column's first report needs no special case. If the copy
  // fails, the old report is gone and the slot is null.
  delete desyncReports[slot];
  desyncReports[slot] = CopyChecksumMessage<NetMsgDesync>(checksums);
}

void SyncManager::Reset() {
  // The rows hold plain pointers, so the messages are deleted before the counts drop to 0 and the
  // pointers are lost.
  for (Array<NetMsgChecksum*>& row : checksumRows)
    for (NetMsgChecksum* message : row) delete message;
  checksumRows.SetCount(0);
  for (NetMsgDesync* report : desyncReports) delete report;
  desyncReports.SetCount(0);
  if (g_syncTraceRing != nullptr) g_syncTraceRing->Reset();
}

void SyncManager::AdvanceTrace(u32 tick) {
  if (g_syncTraceRing != nullptr && g_syncTraceRing->enabled) g_syncTraceRing->Advance(tick);
}

// Needs exactly one argument and otherwise changes nothing. By Lua's rule only nil and false
// switch it off; the number 0 switches it on.
int SyncManager_SetChecksumEnabled(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  LockstepSessionLink* link = GetLockstepSessionLink();
  SyncManager* sync = link != nullptr ? link->CurrentSyncManager() : nullptr;
  if (sync != nullptr) sync->checksumEnabled = lua_toboolean(state, 1) ? 1 : 0;
  return 0;
}

int SyncManager_GetChecksumEnabled(lua_State* state) {
  LockstepSessionLink* link = GetLockstepSessionLink();
  SyncManager* sync = link != nullptr ? link->CurrentSyncManager() : nullptr;
  // Returning 0 gives the script no value at all, which sets "no manager" apart from a false
  // switch.
  if (sync == nullptr) return 0;
  lua_pushboolean(state, sync->checksumEnabled != 0);
  return 1;
}

int SyncManager_SetBackgroundChecksumEnabled(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr || !link->HasCurrentSession()) return 0;
  const bool enabled = lua_toboolean(state, 1) != 0;
  // The session's setting is stored even when there is no sync manager yet; the manager's own
  // switch follows only if one exists. The getter below reads the manager's switch, not the
  // session's.
  link->SetSessionBackgroundChecksum(enabled);
  if (SyncManager* sync = link->CurrentSyncManager()) sync->backgroundChecksumEnabled = enabled ? 1 : 0;
  return 0;
}

int SyncManager_GetBackgroundChecksumEnabled(lua_State* state) {
  LockstepSessionLink* link = GetLockstepSessionLink();
  SyncManager* sync = link != nullptr ? link->CurrentSyncManager() : nullptr;
  if (sync == nullptr) return 0;
  lua_pushboolean(state, sync->backgroundChecksumEnabled != 0);
  return 1;
}
