// InputBuffer: the queue of lockstep input rows, one column per player.
//
// A heartbeat row holds one heartbeat per column and stands for one
// simulation tick; a command row holds the other commands players issued
// between two of their heartbeats. The insertion rules make every machine
// that receives the same per-player command sequences build the same rows
// in the same order, whatever order the players' commands arrive in. The
// buffer also keeps the last ten executed rows, the per-column pause state
// and the columns whose missing entries a row does not wait for.
//
// Ownership: the buffer owns every command given to it; a popped row's
// commands stay owned by the history until they fall out of it (the caller
// must not delete them). Columns are fixed at construction; a command or a
// start for a column outside them is deleted unread with a warning.
// Threads: main thread only.
// Failures: allocation failures run the out-of-memory handler; a row that
// cannot be made drops the command it was for.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"

class InputMessage;
class InputMessage_Heartbeat;

// One entry per column; an entry is null or owned by the row.
using InputRow = Array<InputMessage*>;

class InputBuffer {
public:
  // The most rows a column's start may put ahead of its first heartbeat.
  static constexpr s32 kMaxStartDelay = 10;
  static constexpr u32 kHistoryRows = 10;
  // The most retired heartbeats kept for reuse.
  static constexpr u32 kSpareHeartbeats = 32;

  // With columns, announces `delay` to the other machines and makes
  // `noWaitColumn` (when >= 0) a no-wait column.
  InputBuffer(s32 columns, s32 delay, s32 noWaitColumn);
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // A heartbeat as new (all payload bytes 0), reusing a retired one when
  // there is one; null when memory runs out. The caller owns it until it
  // hands it back with AddMessage.
  InputMessage_Heartbeat* NewHeartbeat();
  // On: heartbeats falling out of the history are kept (still allocated)
  // for NewHeartbeat instead of deleted, up to kSpareHeartbeats; Clear and
  // the destructor delete them. Off (the default) deletes the kept ones.
  void SetKeepRetiredHeartbeats(bool keep);
  // Starts the column: its first `delay` (0 to 10) heartbeats are empty
  // ones, then the commands that arrived early enter in order. A started
  // column ignores this.
  void StartColumn(s32 column, s32 delay);
  // Takes ownership. Before the column starts the command waits.
  void AddMessage(s32 column, InputMessage* command);
  void AddMessages(s32 column, const Array<InputMessage*>& commands);
  // A row of a recording: its pause commands toggle their columns' pauses;
  // what is left is queued as recorded, or dropped when nothing is left.
  // Takes the row's commands and empties `row`.
  void AppendRecordedRow(InputRow& row);
  // May the front heartbeat row be taken: every column holds its heartbeat
  // or is a no-wait column.
  bool IsFrontRowComplete() const;
  bool IsPaused() const;
  // Moves the front row into `out` (the queue must not be empty).
  void PopFront(InputRow& out);
  void AddNoWait(s32 column);
  bool IsNoWait(s32 column) const;
  // A departed player's command at row number `rowNumber` (a count of
  // every row taken): an executed row or a taken slot deletes it; a row
  // past the queue takes it by the normal rules. Takes ownership.
  void InsertAtFrame(s32 column, InputMessage* command, s32 rowNumber);
  // Broadcasts what this buffer holds in `column` (history, then queue) as
  // the NetMsgSyncResponse for `player`; a column outside the buffer
  // answers with no entries.
  void SendSyncResponse(s32 column, s32 player) const;
  // Deletes every queued, executed and kept command and forgets the pause state
  // and the no-wait columns; the row count starts again at 0.
  void Clear();

  s32 GetColumns() const { return m_columns; }
  s32 GetExecutedRows() const { return m_executedRows; }
  u32 GetRowCount() const { return m_rows.Count(); }
  const InputRow& GetRow(u32 index) const { return m_rows[index]; }
  u32 GetHistoryCount() const { return m_history.Count(); }
  const InputRow& GetHistoryRow(u32 index) const { return m_history[index]; }
  bool IsColumnPaused(s32 column) const;
  void SetForcedPause(bool paused) { m_forcedPause = paused ? 1 : 0; }

private:
  bool IsColumnValid(s32 column, const char* what) const;
  InputRow* InsertRow(u32 index);
  void AddHeartbeat(s32 column, InputMessage* heartbeat);
  void AddCommand(s32 column, InputMessage* command, u32 from);
  void AddRemovePlayer(s32 column, InputMessage* command);
  void TogglePause(s32 column, InputMessage* pause);
  void RetireRowCommands(InputRow& row);
  void DeleteSpareHeartbeats();

  Array<u8> m_started{kMEMTAG_Container};
  Array<Array<InputMessage*>> m_early{kMEMTAG_Container};
  Array<InputRow> m_rows{kMEMTAG_Container};
  Array<InputRow> m_history{kMEMTAG_Container};
  // Heartbeat rows still to execute before the column's pause holds.
  Array<u32> m_pauseCountdown{kMEMTAG_Container};
  Array<u8> m_paused{kMEMTAG_Container};
  Array<s32> m_noWait{kMEMTAG_Container};
  // Storage of the last row dropped from the history, for the next new row.
  InputRow m_spareRow{kMEMTAG_Container};
  // Heartbeats that fell out of the history, kept (still allocated under
  // the Network tag) for NewHeartbeat; deleted with the buffer.
  Array<InputMessage_Heartbeat*> m_spareHeartbeats{kMEMTAG_Container};
  s32 m_columns;
  s32 m_executedRows = 0;
  u8 m_forcedPause = 0;
  u8 m_keepRetiredHeartbeats = 0;
};
