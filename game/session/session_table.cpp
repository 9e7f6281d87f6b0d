/*
 * Sessions enter at the top of the slot stack and leave it through one path, which ends the match,
 * drops the map entry and queues the object instead of deleting it. Update then drains that queue,
 * so a session removed during a frame lives until the end of the next drain. The highest slot
 * index, not the array's length, marks the top of the stack, and the lookups walk down from it so
 * that the newest match wins.
 */
#include "game/session/session_table.h"

#include "core/memory/memory.h"
#include "game/session/game_session.h"
#include "net/session/net_session.h"
#include "net/transport/net_manager.h"

namespace {

// The handle widened with its sign, as a 32-bit handle would be.
u64 SessionKey(const NetSession* net) { return SessionTable::KeyOf(static_cast<s64>(reinterpret_cast<intptr_t>(net))); }

}  // namespace

void* SessionTable::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void SessionTable::operator delete(void* block) noexcept { MemDelete(block); }

SessionTable::SessionTable() {
  // Two empty slots exist from the start while the highest slot is -1, so the first two sessions
  // fill slots 0 and 1 and the third makes the array grow.
  m_slots.PushBack(nullptr);
  m_slots.PushBack(nullptr);
}

SessionTable::~SessionTable() {
  RemoveAll();
  // RemoveAll has just queued the live sessions here; unlike in Update, they get no last update.
  for (GameSession* session : m_removing) delete session;
  m_removing.Free();
}

void SessionTable::AddSession(GameSession* session) {
  u32 slot = static_cast<u32>(m_highestSlot + 1);
  if (slot >= m_slots.Count()) {
    u32 before = m_slots.Count();
    m_slots.PushBack(session);
    // An unchanged count means the array could not grow: the highest slot stays as it was and the
    // session is not mapped.
    if (m_slots.Count() == before) return;
  } else {
    m_slots[slot] = session;
  }
  m_highestSlot = static_cast<s32>(slot);
  if (session != nullptr && session->GetNetSession() != nullptr) MapSession(session->GetNetSession(), session);
}

void SessionTable::TakeOutOfPlay(u32 slot) {
  GameSession* session = m_slots[slot];
  m_slots[slot] = nullptr;
  if (session == nullptr) return;
  if (NetSession* net = session->GetNetSession()) {
    // Leaving the match and closing the channel set; EndMatch does both.
    net->EndMatch();
    // The address is the map key, so the entry goes while the network session can still be reached
    // through its game session.
    UnmapSession(net);
  }
  m_removing.PushBack(session);
}

void SessionTable::RemoveNewest() {
  if (m_highestSlot < 0 || static_cast<u32>(m_highestSlot) >= m_slots.Count()) return;
  if (m_slots[static_cast<u32>(m_highestSlot)] == nullptr) return;
  TakeOutOfPlay(static_cast<u32>(m_highestSlot));
  --m_highestSlot;
}

void SessionTable::RemoveAll() {
  for (u32 slot = 0; slot < m_slots.Count(); ++slot) TakeOutOfPlay(slot);
  m_highestSlot = -1;
}

void SessionTable::Update(f32 dt) {
  for (u32 slot = 0; slot < m_slots.Count(); ++slot) {
    if (m_slots[slot] != nullptr) m_slots[slot]->Update(dt);
  }
  while (!m_removing.IsEmpty()) {
    GameSession* session = m_removing.Back();
    // Popped before its last update, so a session queued during that update is still handled by
    // this loop. The latest removed goes first.
    m_removing.PopBack();
    session->Update(dt);
    delete session;
  }
}

GameSession* SessionTable::GetActiveSession() const {
  for (s32 slot = m_highestSlot; slot >= 0; --slot) {
    GameSession* session = m_slots[static_cast<u32>(slot)];
    NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
    if (net != nullptr && net->state > NetSession::kFailed) return session;
  }
  return nullptr;
}

GameSession* SessionTable::FindSession(s32 hostType) const {
  for (s32 slot = m_highestSlot; slot >= 0; --slot) {
    GameSession* session = m_slots[static_cast<u32>(slot)];
    if (session != nullptr && session->GetHostType() == hostType) return session;
  }
  return nullptr;
}

GameSession* SessionTable::GetNewestSession() const {
  return m_highestSlot >= 0 ? m_slots[static_cast<u32>(m_highestSlot)] : nullptr;
}

bool SessionTable::MapSession(const NetSession* net, GameSession* session) {
  // Looked up before Set, which replaces an existing entry.
  bool fresh = m_sessionByNet.Find(SessionKey(net)) == nullptr;
  m_sessionByNet.Set(SessionKey(net), session);
  return fresh;
}

bool SessionTable::UnmapSession(const NetSession* net) { return m_sessionByNet.Remove(SessionKey(net)); }

GameSession* SessionTable::FindPeer(const NetSession* net) const {
  GameSession* const* session = m_sessionByNet.Find(SessionKey(net));
  return session != nullptr ? *session : nullptr;
}

void SessionTable::SetTimeoutsEnabled(bool on, u32 loadTimeoutSeconds) {
  // Seconds become milliseconds, so 30 is passed as 30000; switching off passes 0.
  if (NetManager* transport = NetManager::Get()) transport->SetTimeout(on ? loadTimeoutSeconds * 1000 : 0);
  for (GameSession* session : m_slots) {
    if (session != nullptr && session->GetNetSession() != nullptr) session->GetNetSession()->SetPolicing(on);
  }
}
