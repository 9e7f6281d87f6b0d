// The leaderboard paging view, its row-list wire form and the
// "leaderboard" script functions in a plain Lua 5.1 state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "net/session/leaderboard_view.h"
#include "net/session/net_blob.h"
#include "object/script/script_binding_table.h"
#include "object/stream/byte_stream.h"

namespace {

// A view whose service records the requests it is given.
class RecordingLeaderboard : public GameLeaderboard {
public:
  u32 GetBoardId() override { return 9; }
  // Only the start rank is kept and no rows are delivered. The view stays pending until a test
  // calls FillLeaderboardRows in place of the service's reply.
  void RequestRows(LeaderboardRequest& request) override { starts.push_back(request.startRank); }
  // Doubling the score lets a test tell a rating that came through this override from the raw
  // score: 50 becomes 100.
  u32 GetRating(const LeaderboardRow& row) override { return row.score * 2; }
  u32 GetDetailsBoardId() override { return 11; }
  void RequestDetails(LeaderboardRequest& request) override { detailKinds.push_back(request.kind); }

  // Start ranks in the order they were asked for, so a test can check both which windows were
  // requested and that none was asked for twice.
  std::vector<u32> starts;
  std::vector<u32> detailKinds;
};

// Returns a raw pointer. Tests hand the row to a list with Append and do not delete it afterwards;
// a row that no list holds is deleted by the test itself.
LeaderboardRow* LeaderboardTestRow(const char* name, u32 rank, u32 score, bool key = false) {
  auto* row = new LeaderboardRow();
  row->name.SetText(name);
  row->rank = rank;
  row->score = score;
  // The key is built with placement new in a block from MemNew under the TitleMisc tag. Without it
  // the row stays keyless, which LoadDetails turns down.
  if (key) row->key = new (MemNew(sizeof(LeaderboardPlayerKey), kMEMTAG_TitleMisc)) LeaderboardPlayerKey();
  return row;
}

// Rows ranked first, first + 1, ... as the service would have sent them.
void FillLeaderboardRows(GameLeaderboard& board, u32 count, u32 firstRank) {
  // The list is made on first use and emptied on later ones, so a second call replaces the rows
  // and does not add to them.
  if (board.rows == nullptr) board.rows = new LeaderboardRowList();
  board.rows->Clear();
  for (u32 i = 0; i < count; ++i) board.rows->Append(LeaderboardTestRow("p", firstRank + i, 1000 - i));
  // Clears the mark that a request left, as if its reply had arrived.
  board.pending = 0;
}

// The EXPECT flags a failed write, yet the bytes written so far are still returned, so the
// caller's comparison runs as well.
std::vector<u8> LeaderboardBytes(LeaderboardRowList& list) {
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EXPECT_TRUE(list.Write(writer));
  return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Count());
}

// Passes on the reader's verdict without asserting, because the tests for broken input need to see
// false.
bool ReadLeaderboardBytes(LeaderboardRowList& list, const std::vector<u8>& bytes) {
  MemReader reader(bytes.data(), s32(bytes.size()));
  return list.Read(reader);
}

// Lowest byte first, so 0x01020304 is stored as 4, 3, 2, 1.
void PutLeaderboardU32(std::vector<u8>& out, u32 value) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(value >> (8 * i)));
}

TEST(LeaderboardView, AViewWithoutRowsPagesNowhere) {
  GameLeaderboard board;
  board.pageSize = 10;
  EXPECT_EQ(board.GetNumRows(), 0u);
  EXPECT_FALSE(board.AnyMoreRows(true));
  EXPECT_FALSE(board.AnyMoreRows(false));
  // Up and down differ on an empty view. Paging down reports no rows, while paging up by 1 counts
  // as a move to the top even though first stays 0. Paging up by 0 reports no rows again.
  EXPECT_EQ(board.PageDown(1), GameLeaderboard::kNoRows);
  EXPECT_EQ(board.PageUp(1), GameLeaderboard::kMoved);
  EXPECT_EQ(board.first, 0u);
  EXPECT_EQ(board.PageUp(0), GameLeaderboard::kNoRows);
  EXPECT_EQ(board.LoadDetails(0), GameLeaderboard::kNoRows);
  EXPECT_EQ(board.GetVisibleRow(0), nullptr);
}

TEST(LeaderboardView, VisibleRowsNeverExceedThePage) {
  RecordingLeaderboard board;
  board.pageSize = 10;
  // With 25 rows a full page of 10 shows from the top, and from row 20 only 5 are left. Nothing
  // lies below that page, but there are rows above it.
  FillLeaderboardRows(board, 25, 1);
  EXPECT_EQ(board.GetNumRows(), 10u);
  board.first = 20;
  EXPECT_EQ(board.GetNumRows(), 5u);
  EXPECT_FALSE(board.AnyMoreRows(true));
  EXPECT_TRUE(board.AnyMoreRows(false));
  // Here first lies beyond the 25 rows. The answer must be 0, where an unsigned 25 - 30 would wrap
  // to a huge count.
  board.first = 30;
  EXPECT_EQ(board.GetNumRows(), 0u);
}

TEST(LeaderboardView, PagingPastTheRowsAsksOnceForTheWindowAroundTheEdge) {
  RecordingLeaderboard board;
  board.pageSize = 10;
  // Ranks start at 101, so row i holds rank 101 + i and a rank cannot be mistaken for a row index.
  FillLeaderboardRows(board, 30, 101);

  // Rows 5 to 14 are all held with more below them, so the page moves without a request.
  EXPECT_EQ(board.PageDown(5), GameLeaderboard::kMoved);
  EXPECT_EQ(board.first, 5u);
  EXPECT_TRUE(board.starts.empty());

  // Row 20 (rank 121) is the edge: 10 / 2 + 121 - 50 = 76.
  EXPECT_EQ(board.PageDown(15), GameLeaderboard::kRequested);
  ASSERT_EQ(board.starts, std::vector<u32>{76});
  // A request marks the view pending and empties the list at once, but first stays where it was
  // until a later call moves it.
  EXPECT_EQ(board.pending, 1u);
  EXPECT_EQ(board.rows->Count(), 0u);
  EXPECT_EQ(board.first, 5u);

  // The same window again is not asked for: the page moves instead.
  FillLeaderboardRows(board, 30, 101);
  // The refilled rows lead to start rank 76 again. Since that window was the last one asked for,
  // asking again could bring nothing new, and repeating it would keep the page from ever reaching
  // row 20.
  EXPECT_EQ(board.PageDown(15), GameLeaderboard::kMoved);
  EXPECT_EQ(board.first, 20u);
  EXPECT_EQ(board.starts.size(), 1u);

  // A target past the rows held does not move.
  EXPECT_EQ(board.PageDown(40), GameLeaderboard::kMoved);
  EXPECT_EQ(board.first, 20u);

  // Back towards the top: row 5 (rank 106) gives 61.
  EXPECT_EQ(board.PageUp(15), GameLeaderboard::kRequested);
  EXPECT_EQ(board.starts, (std::vector<u32>{76, 61}));
}

TEST(LeaderboardView, TheStartRankIsAtLeastOneAndACompleteBoardNeverAsks) {
  RecordingLeaderboard board;
  board.pageSize = 10;
  FillLeaderboardRows(board, 12, 1);
  // Row 5 has rank 6, and 10 / 2 + 6 - 50 is -39, which is raised to 1, the first rank there is.
  EXPECT_EQ(board.PageDown(5), GameLeaderboard::kRequested);
  EXPECT_EQ(board.starts, std::vector<u32>{1});

  RecordingLeaderboard complete;
  complete.pageSize = 10;
  // A complete board holds every row, so the same step that made the other board ask simply moves
  // this one.
  complete.complete = 1;
  FillLeaderboardRows(complete, 12, 1);
  EXPECT_EQ(complete.PageDown(5), GameLeaderboard::kMoved);
  EXPECT_EQ(complete.first, 5u);
  // Going up 9 from row 5 stops at 0 and must not wrap below it.
  EXPECT_EQ(complete.PageUp(9), GameLeaderboard::kMoved);
  EXPECT_EQ(complete.first, 0u);
  EXPECT_TRUE(complete.starts.empty());
}

TEST(LeaderboardView, DetailsNeedAVisibleRowWithAKey) {
  RecordingLeaderboard board;
  board.pageSize = 10;
  // Built by hand because FillLeaderboardRows makes only keyless rows, and this test needs one of
  // each.
  board.rows = new LeaderboardRowList();
  board.rows->Append(LeaderboardTestRow("keyless", 1, 5));
  board.rows->Append(LeaderboardTestRow("keyed", 2, 4, true));
  EXPECT_EQ(board.LoadDetails(0), GameLeaderboard::kNoRows);
  EXPECT_EQ(board.LoadDetails(1), GameLeaderboard::kRequested);
  EXPECT_EQ(board.detailKinds, std::vector<u32>{LeaderboardRequest::kDetails});
  // A details request marks the view with 2, where a request for rows marks it with 1, so the two
  // can be told apart.
  EXPECT_EQ(board.pending, 2u);
  ASSERT_NE(board.details, nullptr);
}

TEST(LeaderboardRows, AnEmptyListIsEightBytes) {
  LeaderboardRowList list;
  // The reserved word is written first and the row count second; a value with four different bytes
  // shows the byte order.
  list.reserved = 0x01020304;
  EXPECT_EQ(LeaderboardBytes(list), (std::vector<u8>{4, 3, 2, 1, 0, 0, 0, 0}));
}

TEST(LeaderboardRows, ARowIsWrittenFieldByFieldWithItsColumnsAsBlobs) {
  LeaderboardRowList list;
  LeaderboardRow* row = LeaderboardTestRow("Al", 3, 70, true);
  // Kind 5 with two bytes of data. The extra word is set apart from the constructor and travels
  // after the data.
  NetBlob blob(5, "xy", 2);
  blob.extra = 6;
  row->SetColumn(42, blob);
  list.Append(row);
  // In order: reserved word, row count, key flag byte, name length with its terminator, name,
  // rank, score and column count. Each column follows as id, kind, length, data and extra. The key
  // itself is not written, only whether there is one.
  std::vector<u8> expected;
  PutLeaderboardU32(expected, 0);
  PutLeaderboardU32(expected, 1);
  expected.push_back(1);
  PutLeaderboardU32(expected, 3);
  expected.insert(expected.end(), {'A', 'l', 0});
  PutLeaderboardU32(expected, 3);
  PutLeaderboardU32(expected, 70);
  PutLeaderboardU32(expected, 1);
  PutLeaderboardU32(expected, 42);
  PutLeaderboardU32(expected, 5);
  PutLeaderboardU32(expected, 2);
  expected.insert(expected.end(), {'x', 'y'});
  PutLeaderboardU32(expected, 6);
  EXPECT_EQ(LeaderboardBytes(list), expected);

  LeaderboardRowList back;
  ASSERT_TRUE(ReadLeaderboardBytes(back, expected));
  ASSERT_EQ(back.Count(), 1u);
  const LeaderboardRow* read = back.At(0);
  // Reading the flag byte as 1 gives the row a key object.
  EXPECT_NE(read->key, nullptr);
  EXPECT_STREQ(read->name.CStr(), "Al");
  EXPECT_EQ(read->rank, 3u);
  EXPECT_EQ(read->score, 70u);
  ASSERT_NE(read->FindColumn(42), nullptr);
  EXPECT_EQ(read->FindColumn(42)->extra, 6u);
  // Blob data has no terminator, so the string is built with an explicit length of 2.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->FindColumn(42)->GetBytes()), 2), "xy");
}

TEST(LeaderboardRows, ColumnsTravelInSlotOrderAndReadBackInTheirOrder) {
  LeaderboardRowList list;
  LeaderboardRow* row = LeaderboardTestRow("", 1, 1);
  // The ids go in unsorted, and each blob's data is empty, so every column takes the same 16
  // bytes.
  for (u32 id : {900u, 3u, 77u, 12u}) row->SetColumn(id, NetBlob(id, nullptr, 0));
  list.Append(row);
  const std::vector<u8> bytes = LeaderboardBytes(list);
  LeaderboardRowList back;
  ASSERT_TRUE(ReadLeaderboardBytes(back, bytes));
  // Writing what was read gives the same bytes, and the order read is the
  // order on the wire.
  EXPECT_EQ(LeaderboardBytes(back), bytes);
  ASSERT_EQ(back.At(0)->GetColumnOrder().Count(), 4u);
  // Reserved word, row count, key flag, name length, rank, score and column count come to 25
  // bytes. The empty name adds nothing beyond its zero length.
  const size_t firstColumnAt = 4 + 4 + 1 + 4 + 4 + 4 + 4;
  u32 firstId = 0;
  // Offset 25 is not aligned for a u32, so the id is copied out and not read through a cast
  // pointer.
  std::memcpy(&firstId, bytes.data() + firstColumnAt, 4);
  EXPECT_EQ(back.At(0)->GetColumnOrder()[0], firstId);
}

TEST(LeaderboardRows, ANameOfOnlyTheTerminatorReadsAsEmpty) {
  std::vector<u8> bytes;
  PutLeaderboardU32(bytes, 0);
  PutLeaderboardU32(bytes, 1);
  bytes.push_back(0);
  // Length 1 with a lone zero byte is the other spelling of an empty name; the writer itself uses
  // length 0. Both must read as "".
  PutLeaderboardU32(bytes, 1);
  bytes.push_back(0);
  PutLeaderboardU32(bytes, 8);
  PutLeaderboardU32(bytes, 9);
  PutLeaderboardU32(bytes, 0);
  LeaderboardRowList list;
  ASSERT_TRUE(ReadLeaderboardBytes(list, bytes));
  EXPECT_STREQ(list.At(0)->name.CStr(), "");
  EXPECT_EQ(list.At(0)->key, nullptr);
  EXPECT_EQ(list.At(0)->rank, 8u);
}

TEST(LeaderboardRows, CountsTheBytesCannotHoldAreRefused) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  };
  std::vector<u8> manyRows;
  PutLeaderboardU32(manyRows, 0);
  // No bytes follow this count, so the reader must refuse it before making room for that many
  // rows.
  PutLeaderboardU32(manyRows, 0xFFFFFFF0u);
  // One keyless row with an empty name, rank 1, score 1, up to its column
  // count.
  auto rowUpToColumns = [](u32 columns) {
    std::vector<u8> out;
    PutLeaderboardU32(out, 0);
    PutLeaderboardU32(out, 1);
    out.push_back(0);
    PutLeaderboardU32(out, 0);
    PutLeaderboardU32(out, 1);
    PutLeaderboardU32(out, 1);
    PutLeaderboardU32(out, columns);
    return out;
  };
  // A column takes at least 16 bytes, and 0x10000000 times 16 is 2^32, which a 32-bit product
  // would turn into 0 and let through.
  const std::vector<u8> manyColumns = rowUpToColumns(0x10000000u);
  std::vector<u8> longName;
  PutLeaderboardU32(longName, 0);
  PutLeaderboardU32(longName, 1);
  longName.push_back(0);
  // Sixteen bytes really do follow, so the name fails on its claimed length and not because the
  // input is already at its end.
  PutLeaderboardU32(longName, 0x7FFFFFFFu);
  longName.insert(longName.end(), 16, 'a');
  std::vector<u8> longBlob = rowUpToColumns(1);
  PutLeaderboardU32(longBlob, 7);            // column id
  PutLeaderboardU32(longBlob, 1);            // kind
  PutLeaderboardU32(longBlob, 0x7FFFFFF0u);  // length
  PutLeaderboardU32(longBlob, 0);
  const Case cases[] = {{"row count", manyRows}, {"column count", manyColumns}, {"name length", longName},
                        {"blob length", longBlob}};
  for (const Case& c : cases) {
    LeaderboardRowList list;
    EXPECT_FALSE(ReadLeaderboardBytes(list, c.bytes)) << c.what;
    // The last three inputs fail partway into their first row, so this also shows that a half-read
    // row is not left in the list.
    EXPECT_EQ(list.Count(), 0u) << c.what;
  }
}

TEST(LeaderboardRows, EveryCutShortEncodingFailsCleanly) {
  LeaderboardRowList list;
  for (u32 i = 0; i < 3; ++i) {
    // The three rows cover an empty name, a row with a key and the plain case, so the cuts fall in
    // each of these shapes.
    LeaderboardRow* row = LeaderboardTestRow(i == 1 ? "" : "Name", i + 1, 10 * i, i == 2);
    row->SetColumn(i, NetBlob(1, "abc", 3));
    list.Append(row);
  }
  const std::vector<u8> bytes = LeaderboardBytes(list);
  // Every proper prefix is tried, from no bytes to all but the last. Even a cut exactly between
  // two rows fails, because the count still promises three.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    LeaderboardRowList back;
    EXPECT_FALSE(ReadLeaderboardBytes(back, std::vector<u8>(bytes.begin(), bytes.begin() + cut))) << cut;
  }
  LeaderboardRowList whole;
  // Shows that the failures above came from the cuts and not from the encoding.
  EXPECT_TRUE(ReadLeaderboardBytes(whole, bytes));
  EXPECT_EQ(whole.Count(), 3u);
}

// Found by the row-list fuzz target: three columns whose wire order differs
// from the order the column table keeps them in. Reading keeps the wire
// order; writing uses the table's, and reads back to the same row.
TEST(LeaderboardRows, ColumnsWrittenInTableOrderReadBackToTheSameRow) {
  const std::vector<u8> bytes = {
      0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x41, 0x6e, 0xd5,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x09, 0x00, 0x00, 0xc5, 0x00, 0x02,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  LeaderboardRowList list;
  ASSERT_TRUE(ReadLeaderboardBytes(list, bytes));
  ASSERT_GE(list.Count(), 1u);
  const LeaderboardRow* row = list.At(0);
  ASSERT_EQ(row->GetColumnOrder().Count(), 3u);
  // The ids are checked in the order they were read, before anything is written back.
  EXPECT_EQ(row->GetColumnOrder()[0], 3u);
  EXPECT_EQ(row->GetColumnOrder()[1], 0x200C5u);
  EXPECT_EQ(row->GetColumnOrder()[2], 0x2000000u);
  LeaderboardRowList again;
  ASSERT_TRUE(ReadLeaderboardBytes(again, LeaderboardBytes(list)));
  ASSERT_EQ(again.Count(), list.Count());
  // Columns are looked up by id, not by position, since writing in table order may have moved
  // them.
  for (u32 id : row->GetColumnOrder()) {
    ASSERT_NE(again.At(0)->FindColumn(id), nullptr) << id;
    EXPECT_EQ(again.At(0)->FindColumn(id)->extra, row->FindColumn(id)->extra) << id;
  }
}

TEST(LeaderboardRows, CopyingARowCopiesItsBlobsAndGivesANewKey) {
  LeaderboardRow* source = LeaderboardTestRow("Copy", 4, 5, true);
  source->SetColumn(1, NetBlob(2, "q", 1));
  LeaderboardRow copy(*source);
  EXPECT_NE(copy.key, nullptr);
  // The copy gets a key object of its own, so the two rows never share one pointer.
  EXPECT_NE(copy.key, source->key);
  ASSERT_NE(copy.FindColumn(1), nullptr);
  EXPECT_NE(copy.FindColumn(1), source->FindColumn(1));
  // The source goes first, so the checks below would read freed memory if the copy still pointed
  // into it.
  delete source;
  EXPECT_EQ(copy.FindColumn(1)->GetBytes()[0], 'q');
  EXPECT_STREQ(copy.name.CStr(), "Copy");
}

// Each test gets a fresh Lua state with a global "leaderboard" table filled from the binding
// entries. No view is attached until a test calls SetScriptLeaderboard, which is what the test of
// default answers relies on.
class LeaderboardScripts : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterLeaderboardScriptBindings();
    state = luaL_newstate();
    luaL_openlibs(state);
    lua_newtable(state);
    for (u32 i = 0; i < g_leaderboardScriptBindings.EntryCount(); ++i) {
      lua_pushcfunction(state, g_leaderboardScriptBindings.entries[i].function);
      // The function is on top of the stack and the table just below it, hence -2. lua_setfield
      // pops the function, so the table is on top again for the next round and for lua_setglobal.
      lua_setfield(state, -2, g_leaderboardScriptBindings.entries[i].name);
    }
    lua_setglobal(state, "leaderboard");
  }
  void TearDown() override {
    // The view is a local of the test body and is gone by now, so the script side must not keep
    // its address.
    SetScriptLeaderboard(nullptr);
    lua_close(state);
  }
  // Returns the call's results as text joined by spaces, or "error: " and the message if it fails.
  // No results and a single empty string both come out as "". The pack helper is defined in the
  // chunk because Lua 5.1 has no table.pack, and select('#') keeps nil results in the count.
  std::string Eval(const std::string& expression) {
    // The call runs once; its results are packed with their count.
    const std::string chunk = "local function pack(...) return {n = select('#', ...), ...} end local r = pack(" +
                              expression + ") local out = {} for i = 1, r.n do out[i] = tostring(r[i]) end "
                              "return table.concat(out, ' ')";
    std::string out;
    if (luaL_dostring(state, chunk.c_str()) != 0)
      out = std::string("error: ") + lua_tostring(state, -1);
    else
      out = lua_tostring(state, -1);
    // Clears the stack only after the text has been copied into out, since Lua owns the string
    // behind lua_tostring.
    lua_settop(state, 0);
    return out;
  }
  lua_State* state = nullptr;
};

TEST_F(LeaderboardScripts, TheTableHasItsTwelveFunctions) {
  EXPECT_EQ(g_leaderboardScriptBindings.EntryCount(), 12u);
}

TEST_F(LeaderboardScripts, WithoutALeaderboardEachFunctionAnswersItsDefault) {
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {{"leaderboard.getNumRows()", "0"},        {"leaderboard.loadDetails(0)", "false"},
                        {"leaderboard.anyMoreRows(true)", "false"}, {"leaderboard.pageUp(1)", "false"},
                        {"leaderboard.pageDown(1)", "false"},     {"leaderboard.getState()", "0"},
                        {"leaderboard.getRankAt(0)", "0"},        {"leaderboard.getPlayerAt(0)", ""},
                        {"leaderboard.getRatingAt(0)", "0"},      {"leaderboard.resetLocal()", ""}};
  // The attached view is null here, so each function must answer without touching one.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
}

TEST_F(LeaderboardScripts, AnEmptyViewReportsNoRowsAndPagesUpToTheTop) {
  RecordingLeaderboard board;
  board.pageSize = 10;
  SetScriptLeaderboard(&board);
  EXPECT_EQ(Eval("leaderboard.getNumRows()"), "0");
  EXPECT_EQ(Eval("leaderboard.anyMoreRows(true)"), "false");
  EXPECT_EQ(Eval("leaderboard.anyMoreRows(false)"), "false");
  EXPECT_EQ(Eval("leaderboard.pageDown(1)"), "false");
  // True although nothing moved, because the view reports kMoved when paging up from the top.
  EXPECT_EQ(Eval("leaderboard.pageUp(1)"), "true");
  EXPECT_EQ(Eval("leaderboard.getPlayerAt(0)"), "");
  // Functions that take an argument need exactly one.
  for (const char* call : {"leaderboard.pageUp()", "leaderboard.pageDown(1, 2)", "leaderboard.getPlayerAt()",
                           "leaderboard.anyMoreRows(true, 1)", "leaderboard.loadDetails()"})
    EXPECT_EQ(Eval(call), "") << call;
}

TEST_F(LeaderboardScripts, RowsAreReadRelativeToTheFirstVisibleRow) {
  RecordingLeaderboard board;
  board.pageSize = 10;
  // Without this, paging down a two-row board would send a request and empty the rows instead of
  // moving.
  board.complete = 1;
  board.rows = new LeaderboardRowList();
  board.rows->Append(LeaderboardTestRow("Ann", 1, 50));
  board.rows->Append(LeaderboardTestRow("Bo", 2, 40, true));
  SetScriptLeaderboard(&board);
  EXPECT_EQ(Eval("leaderboard.getNumRows()"), "2");
  EXPECT_EQ(Eval("leaderboard.getPlayerAt(1)"), "Bo");
  EXPECT_EQ(Eval("leaderboard.getRankAt(1)"), "2");
  // Ann's score of 50 comes back doubled by GetRating.
  EXPECT_EQ(Eval("leaderboard.getRatingAt(0)"), "100");
  EXPECT_EQ(Eval("leaderboard.getPlayerAt(2)"), "");
  EXPECT_EQ(Eval("leaderboard.getPlayerAt(-1)"), "");
  EXPECT_EQ(Eval("leaderboard.pageDown(1)"), "true");
  // First is now 1, so index 0 means the second row, and there is one row above the page.
  EXPECT_EQ(Eval("leaderboard.getPlayerAt(0)"), "Bo");
  EXPECT_EQ(Eval("leaderboard.anyMoreRows(false)"), "true");
  // A details request never answers at once.
  EXPECT_EQ(Eval("leaderboard.loadDetails(0)"), "false");
  // The request was sent even though the script got false.
  EXPECT_EQ(board.detailKinds.size(), 1u);
}

}  // namespace
