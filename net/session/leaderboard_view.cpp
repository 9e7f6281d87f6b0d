/*
 * Moves ranked rows between a Stream and memory, pages through them and answers the script
 * functions that show them. A script call reads its argument from the Lua stack, acts on the one
 * installed view and pushes a plain result. The view keeps `first` as an index into its row list;
 * paging near an end of that list may empty it and ask the virtual service operations for a new
 * window. Rows, keys and blobs are held by raw pointers, so the Clear methods and the destructors
 * do the freeing.
 */
#include "net/session/leaderboard_view.h"

extern "C" {
#include <lua.h>
}

#include <cmath>

#include "core/memory/memory.h"
#include "net/session/net_blob.h"
#include "object/script/script_binding_table.h"
#include "object/stream/byte_stream.h"

namespace {

// The fewest bytes a row and a column take on the wire.
constexpr u32 kLeaderboardMinRowBytes = 1 + 4 + 4 + 4 + 4;
// A row with an empty name and no columns takes 17 bytes: key flag, name length, rank, score and
// column count. A column with an empty blob takes 16: id, kind, length and extra.
constexpr u32 kLeaderboardMinColumnBytes = 4 + 4 + 4 + 4;

// Whether `count` items of at least `each` bytes can still be in the
// stream (always, for a stream that cannot tell).
bool LeaderboardCountFits(const Stream& stream, u32 count, u32 each) {
  // The product is taken in 64 bits. In 32 bits, 0x10000000 columns of 16 bytes would wrap to 0
  // and seem to fit.
  const s64 remaining = stream.Remaining();
  return remaining < 0 || u64(count) * each <= u64(remaining);
}

bool LeaderboardTransferU32(Stream& stream, u32& value) { return stream.Transfer(&value, 4) == 4; }

}  // namespace

// --- LeaderboardRow ----------------------------------------------------------

LeaderboardRow::LeaderboardRow(const LeaderboardRow& other) { CopyFrom(other); }

// Without the self test, Clear would wipe the source before it is copied.
LeaderboardRow& LeaderboardRow::operator=(const LeaderboardRow& other) {
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

LeaderboardRow::~LeaderboardRow() { Clear(); }

// Expects an empty row: an existing key would be overwritten and leaked, and existing columns
// would stay. Columns are added in the source's order, so both rows list them alike.
void LeaderboardRow::CopyFrom(const LeaderboardRow& other) {
  if (other.key != nullptr) key = new (MemNew(sizeof(LeaderboardPlayerKey), kMEMTAG_TitleMisc)) LeaderboardPlayerKey();
  name = other.name;
  rank = other.rank;
  score = other.score;
  for (u32 id : other.columnOrder)
    if (const NetBlob* blob = other.FindColumn(id)) SetColumn(id, *blob);
}

// Returns the row to its default state, so it can be called again or followed by the destructor.
void LeaderboardRow::Clear() {
  if (key != nullptr) {
    // The key was built by placement new in a MemNew block, so it is destroyed and released in two
    // steps.
    key->~LeaderboardPlayerKey();
    MemDelete(key);
    key = nullptr;
  }
  // The table holds bare pointers, so the blobs are deleted before the entries go.
  for (auto it = columns.Begin(); it.IsValid(); columns.Next(it)) delete it.Value();
  columns.Clear();
  columnOrder.SetCount(0);
  name.SetText(nullptr);
  rank = 0;
  score = 0;
}

// Owns `blob` on every path: it is stored or deleted. Null is ignored, which covers a failed
// allocation in SetColumn.
void LeaderboardRow::StoreColumn(u32 id, NetBlob* blob) {
  if (blob == nullptr) return;
  // Find gives the slot itself, so the new blob takes the old one's place and the id is not added
  // to the order twice.
  if (NetBlob** existing = columns.Find(id)) {
    delete *existing;
    *existing = blob;
    return;
  }
  // The table comes first, so an id whose insertion failed never enters columnOrder.
  if (!columns.Set(id, blob)) {
    delete blob;
    return;
  }
  columnOrder.PushBack(id);
}

void LeaderboardRow::SetColumn(u32 id, const NetBlob& blob) {
  // The copy is complete before StoreColumn deletes an earlier blob, so `blob` may be this row's
  // own column. The constructor sets `extra` to 0, hence the separate assignment.
  auto* copy = new NetBlob(blob.kind, blob.GetBytes(), blob.GetLength());
  if (copy != nullptr) copy->extra = blob.extra;
  StoreColumn(id, copy);
}

const NetBlob* LeaderboardRow::FindColumn(u32 id) const {
  NetBlob* const* found = columns.Find(id);
  return found != nullptr ? *found : nullptr;
}

// Single transfers are not checked; the stream's error flag is tested once at the end.
bool LeaderboardRow::Write(Stream& stream) {
  u8 hasKey = key != nullptr ? 1 : 0;
  stream.Transfer(&hasKey, 1);
  stream.SerializeString(name);
  stream.Transfer(&rank, 4);
  stream.Transfer(&score, 4);
  // Count and loop both use the table, so they agree. The reader builds its columnOrder from this
  // sequence, which may differ from the writer's columnOrder.
  u32 count = columns.Count();
  stream.Transfer(&count, 4);
  for (auto it = columns.Begin(); it.IsValid(); columns.Next(it)) {
    u32 id = it.Key();
    stream.Transfer(&id, 4);
    it.Value()->Write(stream);
  }
  return !stream.HasError();
}

// On failure the row keeps what was read so far; LeaderboardRowList::Read deletes such a row.
bool LeaderboardRow::Read(Stream& stream) {
  Clear();
  u8 hasKey = 0;
  if (stream.Transfer(&hasKey, 1) != 1) return false;
  if (hasKey != 0) key = new (MemNew(sizeof(LeaderboardPlayerKey), kMEMTAG_TitleMisc)) LeaderboardPlayerKey();
  // SerializeString never takes more bytes than the stream still holds.
  if (!stream.SerializeString(name)) {
    stream.SetError();
    return false;
  }
  u32 count = 0;
  if (!LeaderboardTransferU32(stream, rank) || !LeaderboardTransferU32(stream, score) ||
      !LeaderboardTransferU32(stream, count))
    return false;
  // Checked before the loop, so a huge count fails at once instead of making blobs until the
  // stream runs dry.
  if (!LeaderboardCountFits(stream, count, kLeaderboardMinColumnBytes)) {
    stream.SetError();
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    u32 id = 0;
    if (!LeaderboardTransferU32(stream, id)) return false;
    auto* blob = new NetBlob();
    if (blob == nullptr) {
      stream.SetError();
      return false;
    }
    if (!blob->Read(stream)) {
      delete blob;
      return false;
    }
    // An id sent twice keeps only the later blob, so the row can end with fewer columns than
    // `count`.
    StoreColumn(id, blob);
  }
  return !stream.HasError();
}

void* LeaderboardRow::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void LeaderboardRow::operator delete(void* block) noexcept { MemDelete(block); }

// --- LeaderboardRowList ------------------------------------------------------

LeaderboardRowList::~LeaderboardRowList() { Clear(); }

void LeaderboardRowList::Append(LeaderboardRow* row) {
  if (row == nullptr) return;
  // PushBack answers u32(-1) when the array could not grow; the list already owns the row, so it
  // deletes it.
  if (rows.PushBack(row) == u32(-1)) delete row;
}

void LeaderboardRowList::Clear() {
  for (LeaderboardRow* row : rows) delete row;
  rows.SetCount(0);
}

bool LeaderboardRowList::Write(Stream& stream) {
  // The reserved word is sent back as it was read; nothing here interprets it.
  stream.Transfer(&reserved, 4);
  u32 count = rows.Count();
  stream.Transfer(&count, 4);
  for (LeaderboardRow* row : rows) row->Write(stream);
  return !stream.HasError();
}

bool LeaderboardRowList::Read(Stream& stream) {
  Clear();
  u32 count = 0;
  if (!LeaderboardTransferU32(stream, reserved) || !LeaderboardTransferU32(stream, count)) return false;
  if (!LeaderboardCountFits(stream, count, kLeaderboardMinRowBytes)) {
    stream.SetError();
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    auto* row = new LeaderboardRow();
    if (row == nullptr) {
      stream.SetError();
      return false;
    }
    if (!row->Read(stream)) {
      delete row;
      return false;
    }
    // Only a row read in full is appended, so the list holds no half-read row.
    Append(row);
  }
  return !stream.HasError();
}

void* LeaderboardRowList::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void LeaderboardRowList::operator delete(void* block) noexcept { MemDelete(block); }

// --- LeaderboardRequestQueue -------------------------------------------------

LeaderboardRequestQueue::~LeaderboardRequestQueue() { Clear(); }

// The request's destructor does not free its raw key pointer, so the key is released first. Queued
// requests and their keys must come from MemNew, since MemDelete takes them back.
bool LeaderboardRequestQueue::PopFront() {
  if (requests.IsEmpty()) return false;
  LeaderboardRequest* front = requests[0];
  requests.RemoveAt(0);
  if (front->key != nullptr) {
    front->key->~LeaderboardPlayerKey();
    MemDelete(front->key);
  }
  front->~LeaderboardRequest();
  MemDelete(front);
  return true;
}

void LeaderboardRequestQueue::Clear() {
  while (PopFront()) {
  }
}

// --- GameLeaderboard ---------------------------------------------------------

GameLeaderboard::~GameLeaderboard() {
  delete rows;
  delete details;
}

u32 GameLeaderboard::WindowStart(u32 size, u32 rank) {
  // Signed 64-bit arithmetic lets the result go below zero. With a page of 10, rank 120 gives 5 +
  // 120 - 50 = 75, while rank 3 gives -42 and is raised to 1.
  const s64 start = s64(size / 2) + s64(rank) - 50;
  return start < 1 ? 1u : u32(start);
}

s32 GameLeaderboard::RequestWindowAround(const LeaderboardRow& edge) {
  const u32 start = WindowStart(pageSize, edge.rank);
  // Remembering the start asked for (rather than the edge row's rank, which
  // differs from it unless a page holds 100 rows) is what keeps the same
  // window from being asked for twice.
  if (start == lastEdgeRank) return kMoved;
  // The field begins at 0, below the lowest start of 1, so the first request is not mistaken for a
  // repeat.
  lastEdgeRank = start;
  LeaderboardRequest request;
  request.kind = LeaderboardRequest::kRows;
  request.boardId = GetBoardId();
  request.count = kWindowRows;
  request.startRank = start;
  RequestRows(request);
  if (rows == nullptr) rows = new LeaderboardRowList();
  // `edge` belongs to this list and is gone after Clear, so its rank has to be used before. Rows
  // appended during RequestRows would be deleted here too; they have to arrive later.
  if (rows != nullptr) rows->Clear();
  // 1 stands for a rows request; LoadDetails stores 2 for a details request.
  pending = 1;
  return kRequested;
}

s32 GameLeaderboard::PageDown(u32 n) {
  if (rows == nullptr) return kNoRows;
  // Added in 64 bits, because `n` can be as large as a script number allows and would wrap in 32.
  const u64 target = u64(first) + n;
  // A step beyond the last held row leaves `first` alone and still answers kMoved.
  if (target >= rows->Count()) return kMoved;
  // Asks for more when the target page reaches the end of the held rows. With 100 rows, a page of
  // 10 and `first` at 80, a step of 10 gives 90 + 10 >= 100, so row 90 becomes the edge. If its
  // window was the last one asked for, the code falls through and simply moves.
  if (complete == 0 && target + pageSize >= rows->Count()) {
    LeaderboardRow* edge = rows->At(u32(target));
    if (edge == nullptr) return kNoRows;
    if (RequestWindowAround(*edge) == kRequested) return kRequested;
  }
  first = u32(target);
  return kMoved;
}

s32 GameLeaderboard::PageUp(u32 n) {
  u32 target = 0;
  // A step larger than `first` goes to row 0 without a request. Otherwise a target within the
  // first page asks for a window: `first` 15, step 10 and page 10 give target 5, so row 5 is the
  // edge.
  if (n <= first) {
    target = first - n;
    if (complete == 0 && target < pageSize) {
      LeaderboardRow* edge = rows != nullptr ? rows->At(target) : nullptr;
      if (edge == nullptr) return kNoRows;
      if (RequestWindowAround(*edge) == kRequested) return kRequested;
    }
  }
  first = target;
  return kMoved;
}

s32 GameLeaderboard::LoadDetails(u32 i) {
  LeaderboardRow* row = GetVisibleRow(i);
  if (row == nullptr || row->key == nullptr) return kNoRows;
  LeaderboardRequest request;
  request.kind = LeaderboardRequest::kDetails;
  request.boardId = GetDetailsBoardId();
  request.count = kWindowRows;
  request.startRank = 1;
  request.key = new (MemNew(sizeof(LeaderboardPlayerKey), kMEMTAG_TitleMisc)) LeaderboardPlayerKey();
  RequestDetails(request);
  // The request lives on the stack and does not free its key, so this does. RequestDetails must
  // not keep the pointer after it returns.
  if (request.key != nullptr) {
    request.key->~LeaderboardPlayerKey();
    MemDelete(request.key);
  }
  if (details == nullptr) details = new LeaderboardRowList();
  if (details != nullptr) details->Clear();
  pending = 2;
  return kRequested;
}

u32 GameLeaderboard::GetNumRows() const {
  // `first` may lie beyond the list after a request has emptied it; without this test the
  // subtraction below would wrap. With 95 rows, `first` 90 and a page of 10, the answer is 5.
  if (rows == nullptr || first >= rows->Count()) return 0;
  const u32 left = rows->Count() - first;
  return left < pageSize ? left : pageSize;
}

bool GameLeaderboard::AnyMoreRows(bool forward) const {
  const u32 held = rows != nullptr ? rows->Count() : 0;
  // Looks only at rows already held, not at what the service might still have.
  return forward ? u64(first) + pageSize < held : first != 0;
}

LeaderboardRow* GameLeaderboard::GetVisibleRow(s64 i) const {
  if (rows == nullptr || i < 0) return nullptr;
  // The 64-bit sum keeps a large script index from wrapping round to a valid row.
  const u64 index = u64(first) + u64(i);
  return index < rows->Count() ? rows->At(u32(index)) : nullptr;
}

void* GameLeaderboard::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void GameLeaderboard::operator delete(void* block) noexcept { MemDelete(block); }

// --- The "leaderboard" script functions --------------------------------------

namespace {

// Not owned, and not reset by the view's destructor, so another view or null must be installed
// before this one is deleted.
GameLeaderboard* g_scriptLeaderboard = nullptr;

// The one argument of a row or count function, or false when the call
// does not have exactly one.
bool LeaderboardOneArg(lua_State* state) { return lua_gettop(state) == 1; }

// Unsigned values travel as script numbers through a float, as everywhere
// in the script host.
void LeaderboardPushUnsigned(lua_State* state, u32 value) { lua_pushnumber(state, f32(value)); }

s64 LeaderboardNumberArg(lua_State* state) {
  const double value = lua_tonumber(state, 1);
  // NaN is caught first because converting it to an integer is undefined. Values beyond the u32
  // range are clamped at the top, and fractions are cut, so 2.9 gives 2.
  if (std::isnan(value) || value < -2147483648.0) return -1;
  if (value > 4294967295.0) return 4294967295LL;
  return s64(value);
}

u32 LeaderboardCountArg(lua_State* state) {
  // Negative counts become 0, so a step of -3 moves nothing.
  const s64 value = LeaderboardNumberArg(state);
  return value < 0 ? 0u : u32(value);
}

int LeaderboardGetNumRows(lua_State* state) {
  GameLeaderboard* board = g_scriptLeaderboard;
  lua_pushnumber(state, board != nullptr ? board->GetNumRows() : 0);
  return 1;
}

int LeaderboardLoadDetails(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  GameLeaderboard* board = g_scriptLeaderboard;
  const s32 result = board != nullptr ? board->LoadDetails(LeaderboardCountArg(state)) : -1;
  lua_pushboolean(state, result == GameLeaderboard::kMoved);
  return 1;
}

int LeaderboardAnyMoreRows(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  GameLeaderboard* board = g_scriptLeaderboard;
  // Lua counts only nil and false as false, so the number 0 asks about rows ahead.
  lua_pushboolean(state, board != nullptr && board->AnyMoreRows(lua_toboolean(state, 1) != 0));
  return 1;
}

int LeaderboardPageUp(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  GameLeaderboard* board = g_scriptLeaderboard;
  // False covers a missing view, no rows and a request just made; the script cannot tell them
  // apart.
  lua_pushboolean(state, board != nullptr && board->PageUp(LeaderboardCountArg(state)) == GameLeaderboard::kMoved);
  return 1;
}

int LeaderboardPageDown(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  GameLeaderboard* board = g_scriptLeaderboard;
  lua_pushboolean(state,
                  board != nullptr && board->PageDown(LeaderboardCountArg(state)) == GameLeaderboard::kMoved);
  return 1;
}

int LeaderboardGetState(lua_State* state) {
  lua_pushnumber(state, 0);
  return 1;
}

// A row is returned only when a view is installed, which lets LeaderboardGetRatingAt use the
// global without another test.
LeaderboardRow* LeaderboardRowArg(lua_State* state) {
  GameLeaderboard* board = g_scriptLeaderboard;
  return board != nullptr ? board->GetVisibleRow(LeaderboardNumberArg(state)) : nullptr;
}

int LeaderboardGetRankAt(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  LeaderboardRow* row = LeaderboardRowArg(state);
  // The float is exact only up to 16777216; a rank of 16777217 reaches the script as 16777216.
  LeaderboardPushUnsigned(state, row != nullptr ? row->rank : 0u);
  return 1;
}

int LeaderboardGetPlayerAt(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  LeaderboardRow* row = LeaderboardRowArg(state);
  // The length is passed along, so a zero byte inside the name does not cut it short.
  if (row != nullptr)
    lua_pushlstring(state, row->name.CStr(), row->name.Length());
  else
    lua_pushstring(state, "");
  return 1;
}

int LeaderboardGetRatingAt(lua_State* state) {
  if (!LeaderboardOneArg(state)) return 0;
  LeaderboardRow* row = LeaderboardRowArg(state);
  LeaderboardPushUnsigned(state, row != nullptr ? g_scriptLeaderboard->GetRating(*row) : 0u);
  return 1;
}

int LeaderboardShowSystemCard(lua_State*) { return 0; }

int LeaderboardReset(lua_State*) {
  if (GameLeaderboard* board = g_scriptLeaderboard) {
    board->GetBoardId();
    board->GetDetailsBoardId();
  }
  return 0;
}

}  // namespace

void SetScriptLeaderboard(GameLeaderboard* leaderboard) { g_scriptLeaderboard = leaderboard; }
GameLeaderboard* GetScriptLeaderboard() { return g_scriptLeaderboard; }

void RegisterLeaderboardScriptBindings() {
  // A second run would append every name to the table again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  ScriptBindingTable& table = g_leaderboardScriptBindings;
  table.Append("getNumRows", &LeaderboardGetNumRows);
  table.Append("loadDetails", &LeaderboardLoadDetails);
  table.Append("anyMoreRows", &LeaderboardAnyMoreRows);
  table.Append("pageUp", &LeaderboardPageUp);
  table.Append("pageDown", &LeaderboardPageDown);
  table.Append("getState", &LeaderboardGetState);
  table.Append("getRankAt", &LeaderboardGetRankAt);
  table.Append("getPlayerAt", &LeaderboardGetPlayerAt);
  table.Append("getRatingAt", &LeaderboardGetRatingAt);
  table.Append("showSystemCard", &LeaderboardShowSystemCard);
  table.Append("resetLocal", &LeaderboardReset);
  table.Append("resetGlobal", &LeaderboardReset);
}
