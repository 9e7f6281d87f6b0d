// GameLeaderboard: the paging view the front end's scripts use to show a
// ranked list of players, and the row list it holds, which is also a wire
// format (the lobby's player setup records carry one).
//
// The view holds the rows fetched for the current window, the first
// visible row and the page size. Paging past the rows held asks the
// leaderboard service for a new window of 100 rows around the edge row
// (start rank = page size / 2 + edge rank - 50, at least 1), never twice
// for the same start. In this engine the service side is empty: the
// virtual operations that would start a request or rate a row do nothing
// and answer 0, so no row arrives; subclasses (a real service, tests) fill
// them in.
//
// Row list on the wire, little-endian: u32 reserved word; u32 row count;
// per row: byte 1 when it has a player key (its content is not sent; a
// reader makes an empty one) else 0; the name as u32 length with the
// terminator (0 for empty) and its bytes; u32 rank; u32 score; u32 column
// count; per column, in the column table's slot order, u32 id and the
// NetBlob. A reader refuses row, column and byte counts that the bytes left
// cannot hold, so a peer cannot make it allocate what it announces.
//
// Ownership: the game profile owns its view and installs it for the
// scripts (SetScriptLeaderboard); the view owns its lists, a list its rows,
// a row its key and blobs. Threads: main thread only.
// Failures: Read returns false with the stream's error flag set; the list
// keeps the rows read before the fault.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/string.h"
#include "core/types.h"

class NetBlob;
class NetProfile;
class Stream;

// The player key block of a row. Its content belongs to the platform's
// leaderboard service and never travels.
struct LeaderboardPlayerKey {
  u8 data[16] = {};
};

class LeaderboardRow {
public:
  LeaderboardRow() = default;
  // Deep copy: a new empty key when the source has one, copies of blobs.
  LeaderboardRow(const LeaderboardRow& other);
  LeaderboardRow& operator=(const LeaderboardRow& other);
  ~LeaderboardRow();

  // Stores a copy of `blob` under `id` (an earlier one is replaced in
  // place); a new id goes to the end of the order.
  void SetColumn(u32 id, const NetBlob& blob);
  const NetBlob* FindColumn(u32 id) const;
  const Array<u32>& GetColumnOrder() const { return columnOrder; }
  u32 GetColumnCount() const { return columns.Count(); }
  void Clear();

  bool Write(Stream& stream);
  // Reads one row over this one.
  bool Read(Stream& stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  LeaderboardPlayerKey* key = nullptr;  // owned; optional
  String name;
  u32 rank = 0;
  u32 score = 0;

private:
  // Takes ownership of `blob`.
  void StoreColumn(u32 id, NetBlob* blob);
  void CopyFrom(const LeaderboardRow& other);

  HashTable<u32, NetBlob*> columns{kMEMTAG_TitleMisc};
  Array<u32> columnOrder{kMEMTAG_TitleMisc};
};

class LeaderboardRowList {
public:
  LeaderboardRowList() = default;
  LeaderboardRowList(const LeaderboardRowList&) = delete;
  LeaderboardRowList& operator=(const LeaderboardRowList&) = delete;
  ~LeaderboardRowList();

  u32 Count() const { return rows.Count(); }
  // The row at index, or null.
  LeaderboardRow* At(u32 index) const { return index < rows.Count() ? rows[index] : nullptr; }
  // Takes ownership of `row`.
  void Append(LeaderboardRow* row);
  void Clear();

  bool Write(Stream& stream);
  // Clears the list, then appends every row read.
  bool Read(Stream& stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  u32 reserved = 0;

private:
  Array<LeaderboardRow*> rows{kMEMTAG_TitleMisc};
};

// A request to the leaderboard service, built on the stack.
struct LeaderboardRequest {
  enum Kind : u32 { kRows = 1, kDetails = 4 };
  u32 kind = kRows;
  u32 boardId = 0;
  u32 count = 100;
  u32 startRank = 1;
  LeaderboardPlayerKey* key = nullptr;  // owned by the request's maker
  Array<u32> extra{kMEMTAG_Container};
  s32 marker = -1;
};

// The requests waiting for the profile, which pops them from the front.
struct LeaderboardRequestQueue {
  Array<LeaderboardRequest*> requests{kMEMTAG_TitleMisc};
  NetProfile* profile = nullptr;  // not owned

  ~LeaderboardRequestQueue();
  // Deletes the front request (with its key); false when empty.
  bool PopFront();
  void Clear();
};

class GameLeaderboard {
public:
  // Results of PageDown, PageUp and LoadDetails.
  enum PageResult : s32 { kMoved = 0, kNoRows = 2, kRequested = 5 };
  static constexpr u32 kWindowRows = 100;

  GameLeaderboard() = default;
  GameLeaderboard(const GameLeaderboard&) = delete;
  GameLeaderboard& operator=(const GameLeaderboard&) = delete;
  virtual ~GameLeaderboard();

  // The service side: empty here.
  virtual u32 GetBoardId() { return 0; }
  virtual void RequestRows(LeaderboardRequest&) {}
  virtual u32 GetRating(const LeaderboardRow&) { return 0; }
  virtual u32 GetDetailsBoardId() { return 0; }
  virtual void RequestDetails(LeaderboardRequest&) {}

  s32 PageDown(u32 n);
  s32 PageUp(u32 n);
  // Asks for the details of the visible row i (it must have a key).
  s32 LoadDetails(u32 i);

  // Visible rows: min(pageSize, rows held - first).
  u32 GetNumRows() const;
  bool AnyMoreRows(bool forward) const;
  // The row at first + i, or null.
  LeaderboardRow* GetVisibleRow(s64 i) const;

  u32 lastEdgeRank = 0;
  u32 first = 0;
  u32 pageSize = 0;
  u32 pending = 0;
  u8 complete = 0;
  LeaderboardRequestQueue queue;
  LeaderboardRowList* rows = nullptr;
  LeaderboardRowList* details = nullptr;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  // The rows request for the edge row's rank, unless the same start was
  // asked for last; kMoved when not asked.
  s32 RequestWindowAround(const LeaderboardRow& edge);
  static u32 WindowStart(u32 pageSize, u32 rank);
};

// The view the "leaderboard" script functions act on (null: none; they
// answer their defaults). The game profile installs its own.
void SetScriptLeaderboard(GameLeaderboard* leaderboard);
GameLeaderboard* GetScriptLeaderboard();

// Fills the "leaderboard" binding table (once per process). The table is
// registered into no state.
void RegisterLeaderboardScriptBindings();
