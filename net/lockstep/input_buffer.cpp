/*
 * Merges the command streams of several columns into one queue of rows to be executed in order. A
 * command enters through AddMessage, waits in its column's early list until StartColumn has run,
 * and is then placed by its type; a pause takes no row and only changes the column's pause state.
 * PopFront moves the front row into a short history, which goes on owning the commands. It checks
 * neither IsFrontRowComplete nor IsPaused, so asking those first is up to the caller. Rows leaving
 * the history give their storage, and if wanted their heartbeats, back for new rows.
 */
#include "net/lockstep/input_buffer.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/lockstep_session_link.h"

namespace {

enum class InputRowKind { kEmpty, kHeartbeat, kCommand };

// The first entry that is not null decides for the whole row. A row of nulls is kEmpty, which the
// searches below treat as no heartbeat row.
InputRowKind KindOfInputRow(const InputRow& row) {
  for (u32 i = 0; i < row.Count(); ++i) {
    if (row[i] == nullptr) continue;
    return row[i]->type == kINPUTMSG_Heartbeat ? InputRowKind::kHeartbeat : InputRowKind::kCommand;
  }
  return InputRowKind::kEmpty;
}

// Leaves the entries null and the width unchanged, so the row can still be walked, copied or
// cleared again.
void DeleteInputRowCommands(InputRow& row) {
  for (InputMessage*& command : row) {
    delete command;
    command = nullptr;
  }
}

bool IsBufferedHeartbeat(const InputMessage* command) {
  return command != nullptr && command->type == kINPUTMSG_Heartbeat;
}

}  // namespace

void* InputBuffer::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void InputBuffer::operator delete(void* block) noexcept { MemDelete(block); }

InputBuffer::InputBuffer(s32 columns, s32 delay, s32 noWaitColumn) : m_columns(columns < 0 ? 0 : columns) {
  const u32 n = u32(m_columns);
  m_started.SetCount(n);
  m_pauseCountdown.SetCount(n);
  m_paused.SetCount(n);
  m_early.SetCount(n);
  // A failed allocation leaves a buffer with no columns rather than one
  // whose per-column lists are shorter than its rows.
  if (m_started.Count() != n || m_pauseCountdown.Count() != n || m_paused.Count() != n || m_early.Count() != n)
    m_columns = 0;
  // The row lists empty and refill every tick; keeping their storage saves
  // an allocation per tick.
  m_rows.SetKeepCapacity(true);
  m_history.SetKeepCapacity(true);
  m_spareHeartbeats.SetKeepCapacity(true);
  for (u32 c = 0; c < u32(m_columns); ++c) {
    m_started[c] = 0;
    m_pauseCountdown[c] = 0;
    m_paused[c] = 0;
  }
  // Without columns the delay is not announced and no no-wait column is recorded.
  if (m_columns == 0) return;
  if (LockstepSessionLink* link = GetLockstepSessionLink()) {
    // This only announces the delay. No column of this buffer starts until StartColumn is called
    // for it.
    if (NetMsgInputDelay* announce = new NetMsgInputDelay) {
      announce->delay = delay;
      link->Broadcast(announce);
    }
  }
  if (noWaitColumn >= 0) m_noWait.PushBack(noWaitColumn);
}

InputBuffer::~InputBuffer() {
  Clear();
  // Clear leaves the early lists alone, so commands of columns that never started are deleted
  // here.
  for (Array<InputMessage*>& waiting : m_early)
    for (InputMessage* command : waiting) delete command;
  DeleteSpareHeartbeats();
}

void InputBuffer::DeleteSpareHeartbeats() {
  for (InputMessage_Heartbeat* heartbeat : m_spareHeartbeats) delete heartbeat;
  m_spareHeartbeats.SetCount(0);
}

void InputBuffer::SetKeepRetiredHeartbeats(bool keep) {
  m_keepRetiredHeartbeats = keep ? 1 : 0;
  if (!keep) DeleteSpareHeartbeats();
}

InputMessage_Heartbeat* InputBuffer::NewHeartbeat() {
  if (m_spareHeartbeats.IsEmpty()) return new InputMessage_Heartbeat;
  InputMessage_Heartbeat* heartbeat = m_spareHeartbeats.Back();
  m_spareHeartbeats.SetCount(m_spareHeartbeats.Count() - 1);
  // A reused heartbeat still carries its old payload. A field added to the heartbeat class must be
  // reset here too, or old data would travel with a new heartbeat.
  heartbeat->type = kINPUTMSG_Heartbeat;
  std::memset(heartbeat->packedState, 0, sizeof heartbeat->packedState);
  return heartbeat;
}

// Deletes the row's commands, keeping plain heartbeats for NewHeartbeat.
void InputBuffer::RetireRowCommands(InputRow& row) {
  for (InputMessage*& command : row) {
    // The exact type is tested because the spares are handed out as plain heartbeats; an object of
    // a derived class is deleted instead. If the list cannot grow, the command also falls through
    // to the delete.
    if (m_keepRetiredHeartbeats && command != nullptr && command->type == kINPUTMSG_Heartbeat &&
        typeid(*command) == typeid(InputMessage_Heartbeat) && m_spareHeartbeats.Count() < kSpareHeartbeats) {
      if (m_spareHeartbeats.PushBackSlot() != nullptr) {
        m_spareHeartbeats.Back() = static_cast<InputMessage_Heartbeat*>(command);
        command = nullptr;
        continue;
      }
    }
    delete command;
    command = nullptr;
  }
}

bool InputBuffer::IsColumnValid(s32 column, const char* what) const {
  if (column >= 0 && column < m_columns) return true;
  Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputBuffer: %s for column %d of %d dropped", what, column, m_columns);
  return false;
}

// Needs index <= the row count. With 4 rows and index 1, rows 1 to 3 move to 2 to 4 as raw bytes.
// Slot 1 then still holds the bytes of a row that lives on at 2, so the new row is constructed
// over it; assigning could free storage that the moved row owns. The returned pointer is good only
// until m_rows next changes.
InputRow* InputBuffer::InsertRow(u32 index) {
  const u32 count = m_rows.Count();
  if (m_rows.PushBackSlot() == nullptr) return nullptr;
  std::memmove(static_cast<void*>(m_rows.Data() + index + 1), m_rows.Data() + index, (count - index) * sizeof(InputRow));
  // The storage of the row that last fell out of the history is reused, so
  // a steady stream of ticks allocates no rows.
  InputRow* row = new (m_rows.Data() + index) InputRow(static_cast<InputRow&&>(m_spareRow));
  row->SetCount(u32(m_columns));
  if (row->Count() != u32(m_columns)) {
    m_rows.RemoveAt(index);
    return nullptr;
  }
  // A null entry means that the column has put nothing in the row, so a new row must start with
  // nulls throughout.
  for (InputMessage*& entry : *row) entry = nullptr;
  return row;
}

void InputBuffer::StartColumn(s32 column, s32 delay) {
  if (!IsColumnValid(column, "start")) return;
  if (m_started[u32(column)]) return;
  // A delay comes from the network: never more rows than a real one needs.
  if (delay < 0) delay = 0;
  // A delay of 25 becomes 10.
  if (delay > kMaxStartDelay) delay = kMaxStartDelay;
  while (m_rows.Count() < u32(delay))
    if (InsertRow(m_rows.Count()) == nullptr) break;
  // The rows are shared between columns: if the first column to start with delay 3 makes three
  // rows, a second one with delay 3 fills its own entries in the same three.
  for (u32 i = 0; i < u32(delay) && i < m_rows.Count(); ++i) {
    InputMessage*& entry = m_rows[i][u32(column)];
    if (entry == nullptr) entry = NewHeartbeat();
  }
  // Must be set before the replay below, or AddMessage would put the waiting commands straight
  // back into the early list.
  m_started[u32(column)] = 1;
  Array<InputMessage*> waiting(static_cast<Array<InputMessage*>&&>(m_early[u32(column)]));
  m_early[u32(column)].SetCount(0);
  for (InputMessage* command : waiting) AddMessage(column, command);
}

void InputBuffer::AddMessage(s32 column, InputMessage* command) {
  if (command == nullptr) return;
  if (!IsColumnValid(column, "command")) {
    delete command;
    return;
  }
  if (!m_started[u32(column)]) {
    // The early list keeps arrival order, which StartColumn replays. Without a slot nobody would
    // own the command, so it is deleted.
    if (m_early[u32(column)].PushBackSlot() == nullptr) {
      delete command;
      return;
    }
    m_early[u32(column)].Back() = command;
    return;
  }
  switch (command->type) {
    case kINPUTMSG_Heartbeat: AddHeartbeat(column, command); break;
    case kINPUTMSG_Pause: TogglePause(column, command); break;
    case kINPUTMSG_RemovePlayer: AddRemovePlayer(column, command); break;
    default: AddCommand(column, command, 0); break;
  }
}

void InputBuffer::AddMessages(s32 column, const Array<InputMessage*>& commands) {
  for (InputMessage* command : commands) AddMessage(column, command);
}

// A column's next heartbeat goes into the first heartbeat row where that column is still missing.
// If column 0 sends two heartbeats first, they make two rows, and column 1's two then fill those
// same rows in order.
void InputBuffer::AddHeartbeat(s32 column, InputMessage* heartbeat) {
  for (InputRow& row : m_rows) {
    if (KindOfInputRow(row) != InputRowKind::kHeartbeat) continue;
    if (row[u32(column)] == nullptr) {
      row[u32(column)] = heartbeat;
      return;
    }
  }
  InputRow* row = InsertRow(m_rows.Count());
  if (row == nullptr) {
    delete heartbeat;
    return;
  }
  (*row)[u32(column)] = heartbeat;
}

void InputBuffer::AddCommand(s32 column, InputMessage* command, u32 from) {
  // After the last heartbeat the column has contributed, before its next.
  u32 after = from;
  u32 limit = m_rows.Count();
  // Example for column 0: row 0 is a heartbeat row it has filled, row 1 a command row, row 2 a
  // heartbeat row it has not filled. That gives after = 1 and limit = 2, so the command takes row
  // 1 if its entry is free.
  for (u32 i = from; i < m_rows.Count(); ++i) {
    if (KindOfInputRow(m_rows[i]) != InputRowKind::kHeartbeat) continue;
    if (m_rows[i][u32(column)] != nullptr) {
      after = i + 1;
    } else {
      limit = i;
      break;
    }
  }
  for (u32 i = after; i < limit; ++i) {
    if (m_rows[i][u32(column)] == nullptr) {
      m_rows[i][u32(column)] = command;
      return;
    }
  }
  // With no free entry, the new row goes directly before the heartbeat the column still owes, or
  // at the end of the queue if it owes none.
  InputRow* row = InsertRow(limit);
  if (row == nullptr) {
    delete command;
    return;
  }
  (*row)[u32(column)] = command;
}

void InputBuffer::AddRemovePlayer(s32 column, InputMessage* command) {
  // Row 0 of the queue has the row number m_executedRows. With 40 rows taken, frame 42 gives index
  // 3, just behind row 42, and frame 39 gives index 0.
  const s32 frame = static_cast<InputMessage_RemovePlayer*>(command)->frame;
  // After the row of that frame; the arithmetic is widened so that any
  // frame from the network stays in range.
  const s64 index = frame < m_executedRows ? 0 : s64(frame) - m_executedRows + 1;
  // A frame beyond the queue is appended at its end; no rows are made to fill the gap.
  if (index >= s64(m_rows.Count())) {
    InputRow* row = InsertRow(m_rows.Count());
    if (row == nullptr) {
      delete command;
      return;
    }
    (*row)[u32(column)] = command;
    return;
  }
  // The index is only where the search starts. The command lands further back if the column has
  // already filled later heartbeat rows.
  AddCommand(column, command, u32(index));
}

void InputBuffer::TogglePause(s32 column, InputMessage* pause) {
  const u32 c = u32(column);
  // A second pause command undoes the first: it cancels a pause still counting down, or releases
  // one that holds, at once.
  if (m_pauseCountdown[c] != 0) {
    m_pauseCountdown[c] = 0;
  } else if (m_paused[c]) {
    m_paused[c] = 0;
  } else {
    // The pause holds once the heartbeats issued before it have run.
    u32 heartbeats = 0;
    // With two of the column's heartbeats queued the countdown is 2, and PopFront turns it into a
    // held pause when the second heartbeat row is taken.
    for (const InputRow& row : m_rows)
      if (KindOfInputRow(row) == InputRowKind::kHeartbeat && IsBufferedHeartbeat(row[c])) ++heartbeats;
    if (heartbeats > 0)
      m_pauseCountdown[c] = heartbeats;
    else
      m_paused[c] = 1;
  }
  delete pause;
}

void InputBuffer::AppendRecordedRow(InputRow& row) {
  if (row.Count() != u32(m_columns)) {
    // A row of another width would break every later row walk.
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputBuffer: recorded row of %u entries for %d columns dropped",
               row.Count(), m_columns);
    DeleteInputRowCommands(row);
    row.SetCount(0);
    return;
  }
  bool holdsCommand = false;
  for (u32 c = 0; c < row.Count(); ++c) {
    // Pauses are handled before the row is queued, so a heartbeat in this same row does not count
    // towards the countdown.
    if (row[c] != nullptr && row[c]->type == kINPUTMSG_Pause) {
      TogglePause(s32(c), row[c]);
      // TogglePause has deleted the command; a pointer left here would be queued or deleted again.
      row[c] = nullptr;
    }
    if (row[c] != nullptr) holdsCommand = true;
  }
  // A row left with only nulls is not queued, since taking it would still raise the executed row
  // count.
  if (holdsCommand) {
    InputRow* queued = InsertRow(m_rows.Count());
    if (queued == nullptr)
      DeleteInputRowCommands(row);
    else
      for (u32 c = 0; c < row.Count(); ++c) (*queued)[c] = row[c];
  }
  // The queue owns the commands by now, or they are deleted, so only the pointers are dropped.
  row.SetCount(0);
}

bool InputBuffer::IsFrontRowComplete() const {
  if (m_columns == 0) return true;
  for (const InputRow& row : m_rows) {
    // Command rows in front are skipped. They can gain entries until each column has filled the
    // heartbeat row behind them; from then on AddCommand places new commands after that row.
    if (KindOfInputRow(row) != InputRowKind::kHeartbeat) continue;
    for (u32 c = 0; c < row.Count(); ++c) {
      const InputMessage* entry = row[c];
      if (entry == nullptr) {
        if (m_noWait.Find(s32(c)) < 0) return false;
      } else if (entry->type != kINPUTMSG_Heartbeat) {
        return false;
      }
    }
    return true;
  }
  // With no heartbeat row queued, only a single column that is not waited for may go on. This can
  // be true for an empty queue, where PopFront just empties `out`.
  return m_columns == 1 && !m_noWait.IsEmpty();
}

bool InputBuffer::IsPaused() const {
  // A forced pause, or a pause held by any one column, pauses the whole buffer.
  if (m_forcedPause) return true;
  for (u8 paused : m_paused)
    if (paused) return true;
  return false;
}

bool InputBuffer::IsColumnPaused(s32 column) const {
  return column >= 0 && column < m_columns && m_paused[u32(column)] != 0;
}

void InputBuffer::PopFront(InputRow& out) {
  out.SetCount(0);
  if (m_rows.IsEmpty()) return;
  // Read before the row is moved out below, because the pause countdown at the end depends on it.
  const bool heartbeatRow = KindOfInputRow(m_rows[0]) == InputRowKind::kHeartbeat;
  ++m_executedRows;
  // The oldest row leaves before the new one enters, so the history stays within kHistoryRows. Its
  // commands are retired first, and then its bare storage becomes the spare row for InsertRow.
  if (m_history.Count() >= kHistoryRows) {
    RetireRowCommands(m_history[0]);
    m_spareRow = static_cast<InputRow&&>(m_history[0]);
    m_history.RemoveAt(0);
  }
  // The history takes the row and owns its commands; `out` holds the same
  // pointers.
  if (InputRow* kept = m_history.PushBackSlot()) {
    new (kept) InputRow(static_cast<InputRow&&>(m_rows[0]));
    out.Assign(*kept);
  } else {
    // Without a history slot nobody would own the commands, so they are deleted and `out` receives
    // a row of nulls.
    DeleteInputRowCommands(m_rows[0]);
    out.Assign(m_rows[0]);
  }
  m_rows.RemoveAt(0);
  if (!heartbeatRow) return;
  for (u32 c = 0; c < u32(m_columns); ++c) {
    // Zero means no pause is pending. A countdown of 2 goes to 1 and then 0 over two heartbeat
    // rows, and the pause holds from the second; command rows do not count.
    if (m_pauseCountdown[c] == 0) continue;
    if (--m_pauseCountdown[c] == 0) m_paused[c] = 1;
  }
}

void InputBuffer::AddNoWait(s32 column) {
  if (m_noWait.Find(column) < 0) m_noWait.PushBack(column);
}

// m_started and m_early are not touched: a started column stays started and takes new commands at
// once. The no-wait column given to the constructor is forgotten as well and must be added again.
void InputBuffer::Clear() {
  for (InputRow& row : m_rows) DeleteInputRowCommands(row);
  for (InputRow& row : m_history) DeleteInputRowCommands(row);
  m_rows.SetCount(0);
  m_history.SetCount(0);
  // The per-column lists keep one entry per column (later commands index
  // them), with no pause pending or held.
  for (u32 c = 0; c < u32(m_columns); ++c) {
    m_pauseCountdown[c] = 0;
    m_paused[c] = 0;
  }
  m_noWait.SetCount(0);
  DeleteSpareHeartbeats();
  // AddRemovePlayer measures frames against this count, so frames sent after a Clear must count
  // from 0 again.
  m_executedRows = 0;
  m_forcedPause = 0;
}
