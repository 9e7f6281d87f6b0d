// Departed players: before a departed player's column stops blocking the
// rows, every remaining machine agrees which of its commands run and after
// which row the player is removed.
#include <new>

#include "core/log/log.h"
#include "net/lockstep/input_buffer.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/lockstep_session_link.h"
#include "object/stream/byte_stream.h"

namespace {

// A row's kind decides where a command may go: heartbeats and other commands are kept in separate
// rows.
enum class DepartureRowKind { kEmpty, kHeartbeat, kCommand };

// The first non-null entry speaks for the whole row. That is enough because InsertAtFrame never
// puts a heartbeat beside another command.
DepartureRowKind KindOfDepartureRow(const InputRow& row) {
  for (const InputMessage* entry : row)
    if (entry != nullptr) return entry->type == kINPUTMSG_Heartbeat ? DepartureRowKind::kHeartbeat : DepartureRowKind::kCommand;
  return DepartureRowKind::kEmpty;
}

// Adds an entry even when the cell is empty, because the receiver finds an entry's row from its
// index alone. An empty byte array means the column had no command in that row.
void AppendDepartureEntry(Array<Array<u8>>& entries, const InputRow& row, s32 column) {
  Array<u8>* entry = entries.PushBackSlot();
  if (entry == nullptr) return;
  new (entry) Array<u8>(kMEMTAG_Network);
  if (column < 0 || u32(column) >= row.Count() || row[u32(column)] == nullptr) return;
  ArrayWriter writer(*entry);
  WriteInputMessage(*row[u32(column)], writer);
}

}  // namespace

bool InputBuffer::IsNoWait(s32 column) const { return m_noWait.Find(column) >= 0; }

// Takes ownership of the command on every path: it is stored, passed on or deleted. Row numbers
// are absolute and m_executedRows is the number of the front queued row, so with 100 rows
// executed, row 103 is m_rows[3].
void InputBuffer::InsertAtFrame(s32 column, InputMessage* command, s32 rowNumber) {
  if (command == nullptr) return;
  // A row that has already run here cannot take another command, so one for it is dropped.
  if (!IsColumnValid(column, "sync command") || rowNumber < m_executedRows) {
    delete command;
    return;
  }
  const u32 d = u32(rowNumber - m_executedRows);
  if (d >= m_rows.Count()) {
    AddMessage(column, command);
    return;
  }
  const u32 c = u32(column);
  // The command already in the cell wins. Several machines report the same rows, so the same
  // command may arrive more than once.
  if (m_rows[d][c] != nullptr) {
    delete command;
    return;
  }
  const DepartureRowKind wanted =
      command->type == kINPUTMSG_Heartbeat ? DepartureRowKind::kHeartbeat : DepartureRowKind::kCommand;
  const DepartureRowKind kind = KindOfDepartureRow(m_rows[d]);
  // An empty row takes either kind; otherwise the kinds must match.
  if (kind == DepartureRowKind::kEmpty || kind == wanted) {
    m_rows[d][c] = command;
    return;
  }
  // The row at d is of the other kind, so the next later row of the wanted kind is pulled up to d.
  // With d = 2 and a match at 4, row 4 becomes row 2, and rows 2 and 3 become 3 and 4.
  for (u32 next = d + 1; next < m_rows.Count(); ++next) {
    if (KindOfDepartureRow(m_rows[next]) != wanted) continue;
    // That row moves up to d; the rows between shift back by one.
    InputRow moved(static_cast<InputRow&&>(m_rows[next]));
    m_rows.RemoveAt(next);
    InputRow* slot = InsertRow(d);
    if (slot == nullptr) {
      // No room to put it back where it was wanted: keep it at the end of
      // the rows it was moved past rather than lose its commands.
      if (InputRow* back = InsertRow(next)) *back = static_cast<InputRow&&>(moved);
      delete command;
      return;
    }
    *slot = static_cast<InputRow&&>(moved);
    // The row that moved up may already hold this column's command; that one stays and the new one
    // is deleted.
    if ((*slot)[c] != nullptr)
      delete command;
    else
      (*slot)[c] = command;
    return;
  }
  // No later row has the wanted kind, so a new row goes in at d and the rows from d on move back
  // by one.
  InputRow* row = InsertRow(d);
  if (row == nullptr) {
    delete command;
    return;
  }
  (*row)[c] = command;
}

// Lists the column's commands from the oldest kept history row through the last queued row,
// without gaps. With 100 rows executed and 20 in the history, firstFrame is 80 and entry 20 is the
// front queued row. A column outside the buffer gives an answer with no entries.
void InputBuffer::SendSyncResponse(s32 column, s32 player) const {
  NetMsgSyncResponse* response = new NetMsgSyncResponse;
  if (response == nullptr) return;
  response->player = player;
  if (column >= 0 && column < m_columns) {
    response->firstFrame = m_executedRows - s32(m_history.Count());
    for (const InputRow& row : m_history) AppendDepartureEntry(response->entries, row, column);
    for (const InputRow& row : m_rows) AppendDepartureEntry(response->entries, row, column);
  } else {
    response->firstFrame = m_executedRows;
  }
  if (LockstepSessionLink* link = GetLockstepSessionLink())
    link->Broadcast(response);
  else
    delete response;
}

// May be called repeatedly for one player: the connection is dropped each time, but the player is
// listed and answered for once.
void InputGateway::OnSyncRequest(s32 player) {
  if (player < 0) return;
  LockstepSessionLink* link = GetLockstepSessionLink();
  s32 local = 0;
  InputBuffer* buffer = BufferOfColumn(player, local);
  if (buffer == nullptr) {
    // Not a player of the columns: nothing to drop or to read, but the
    // host still hears that this machine holds nothing of it.
    if (m_humanInput != nullptr) m_humanInput->SendSyncResponse(-1, player);
    return;
  }
  if (link != nullptr) link->DropPlayerConnection(player);
  if (m_departedPlayers.Find(player) >= 0) return;
  m_departedPlayers.PushBack(player);
  // A newly departed player no longer counts as a responder, so this can complete an earlier
  // departure that was waiting for its answer.
  CheckDepartures();
  buffer->SendSyncResponse(local, player);
}

void InputGateway::OnSyncResponse(s32 responder, s32 player, s32 firstFrame, const Array<Array<u8>>& entries) {
  // Checked before anything acts on the indices: a peer's answer may name
  // any player and come from any slot.
  if (player < 0 || u32(player) >= m_lastFrames.Count()) return;
  if (responder < 0 || u32(responder) >= m_lastFrames[u32(player)].Count()) return;
  // An answer can arrive before the host's request, so it also counts as one.
  OnSyncRequest(player);
  // Only the first answer from each responder is used; a value of 0 or more marks it as given.
  if (m_lastFrames[u32(player)][u32(responder)] >= 0 || m_humanInput == nullptr) return;
  const s32 executed = m_humanInput->GetExecutedRows();
  s32 last = executed;
  for (u32 k = 0; k < entries.Count(); ++k) {
    // Added in 64 bits so that a large firstFrame cannot overflow before the range test.
    const s64 rowNumber = s64(firstFrame) + s64(k);
    if (rowNumber < executed || rowNumber > 0x7FFFFFFF || entries[k].IsEmpty()) continue;
    MemReader reader(entries[k].Data(), s32(entries[k].Count()));
    InputMessage* command = CreateInputMessage(reader);
    if (command == nullptr) continue;
    m_humanInput->InsertAtFrame(player, command, s32(rowNumber));
    // Rows come in ascending order, so this ends as the highest row that carried a command. With
    // 100 rows executed, firstFrame 80 and the last filled entry at 22, it is 102; with nothing
    // new it stays 100.
    last = s32(rowNumber);
  }
  m_lastFrames[u32(player)][u32(responder)] = last;
  const s32 departure = GetDepartureFrame(player);
  if (departure >= 0) RemovePlayerAt(player, departure);
}

// The departure row is the highest row reported by the players still present, or -1 while one of
// them has not answered. Answers of 102 and 100 give 102. With no one left to ask, the result is
// 0.
s32 InputGateway::GetDepartureFrame(s32 player) const {
  if (player < 0 || u32(player) >= m_lastFrames.Count()) return -1;
  s32 latest = 0;
  for (s32 r = 0; r < m_humanCount; ++r) {
    if (m_departedPlayers.Find(r) >= 0) continue;
    const s32 frame = m_lastFrames[u32(player)][u32(r)];
    if (frame < 0) return -1;
    if (frame > latest) latest = frame;
  }
  return latest;
}

void InputGateway::CheckDepartures() {
  if (m_humanInput == nullptr) return;
  for (u32 i = 0; i < m_departedPlayers.Count(); ++i) {
    const s32 player = m_departedPlayers[i];
    // A no-wait column has already been through RemovePlayerAt; without this test the host would
    // send the removal again on each check.
    if (player >= m_humanCount || m_humanInput->IsNoWait(player)) continue;
    const s32 departure = GetDepartureFrame(player);
    if (departure >= 0) RemovePlayerAt(player, departure);
  }
}

void InputGateway::RemovePlayerAt(s32 player, s32 rowNumber) {
  LockstepSessionLink* link = GetLockstepSessionLink();
  // Only the host sends the removal command, so it enters the rows once; the column is marked
  // no-wait on every machine that gets here.
  if (link != nullptr && link->IsHost()) {
    if (InputMessage_RemovePlayer* command = new InputMessage_RemovePlayer) {
      command->player = player;
      command->frame = rowNumber;
      SendLocalInput(command);
    }
  }
  s32 local = 0;
  if (InputBuffer* buffer = BufferOfColumn(player, local)) buffer->AddNoWait(local);
}

void NetMsgSyncRequest::Execute() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  // Only the current host may declare a player departed.
  if (link == nullptr || !link->IsFromCurrentHost(*this)) return;
  if (InputGateway* gateway = link->CurrentGateway()) gateway->OnSyncRequest(player);
}

void NetMsgSyncResponse::Execute() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr || senderIndex < 0 || !link->HasLocalPlayer() || !link->IsCurrentSessionMessage(*this)) return;
  // The responder is the message's sender slot, not a value the message claims.
  if (InputGateway* gateway = link->CurrentGateway()) gateway->OnSyncResponse(senderIndex, player, firstFrame, entries);
}
