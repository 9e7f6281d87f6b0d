/*
 * Loads small CSV texts into a fresh Lua state and reads the resulting table back as tagged text,
 * so that the type of a value is compared along with its content. A successful load leaves the
 * table on top of the stack, and the lookup helpers depend on finding it there and put the stack
 * back as they found it. The line parser is also tested alone, with a cursor that moves through
 * the text.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstring>
#include <string>

#include "game/battle/battle_csv.h"

namespace {

class BattleCsvTest : public ::testing::Test {
protected:
  void SetUp() override { state = luaL_newstate(); }
  void TearDown() override { lua_close(state); }

  bool Load(const std::string& text) { return LoadCSVText(state, text.data(), text.size()); }

  // The value at result[row][key] as text ("nil", a number's %g, or the
  // string itself).
  std::string At(const char* row, const char* key) {
    // A missing row pushes nil, which Field turns into the text "nil"; indexing it directly would
    // raise a Lua error.
    lua_getfield(state, -1, row);
    std::string out = Field(key);
    lua_pop(state, 1);
    return out;
  }
  // The same lookup by number: lines count from 1 after the header, and fields from 1 after the
  // key.
  std::string AtLine(int line, int index) {
    lua_rawgeti(state, -1, line);
    std::string out = "nil";
    if (lua_istable(state, -1)) {
      lua_rawgeti(state, -1, index);
      out = Describe();
      lua_pop(state, 1);
    }
    lua_pop(state, 1);
    return out;
  }
  std::string Field(const char* key) {
    if (!lua_istable(state, -1)) return "nil";
    lua_getfield(state, -1, key);
    std::string out = Describe();
    lua_pop(state, 1);
    return out;
  }
  // Uses lua_type because lua_isnumber also accepts strings that convert to numbers. With the
  // prefixes, the text 0x10 reads "s:0x10" and could not pass for the number 16.
  std::string Describe() {
    if (lua_type(state, -1) == LUA_TNUMBER) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "n:%g", lua_tonumber(state, -1));
      return buffer;
    }
    if (lua_type(state, -1) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(state, -1, &length);
      return "s:" + std::string(text, length);
    }
    return lua_typename(state, lua_type(state, -1));
  }

  lua_State* state = nullptr;
};

TEST_F(BattleCsvTest, FieldsAfterTheFirstAreStoredUnderTheirColumnAndIndexAndRowsUnderKeyAndLine) {
  ASSERT_TRUE(Load("Key,Damage,Speed\na,b,c\n"));
  EXPECT_EQ(At("a", "Damage"), "s:b");
  EXPECT_EQ(At("a", "Speed"), "s:c");
  EXPECT_EQ(AtLine(1, 1), "s:b");
  EXPECT_EQ(AtLine(1, 2), "s:c");
  EXPECT_EQ(At("a", "Key"), "nil") << "the first field is only the row's key";
  EXPECT_EQ(AtLine(2, 1), "nil");
}

TEST_F(BattleCsvTest, FieldValuesReadAsNumbersPercentagesOrText) {
  struct Case {
    const char* field;
    const char* value;
  };
  // A percentage is divided by 100 only when the sign directly follows the number: 30% is 0.3, but
  // "30 %" stays text. An empty field is an empty string, not nil.
  const Case cases[] = {
      {"12.5", "n:12.5"}, {"30%", "n:0.3"},   {"30 %", "s:30 %"}, {"-4", "n:-4"},   {"1e2", "n:100"},
      {"0x10", "s:0x10"}, {"inf", "s:inf"},   {"%", "s:%"},       {" 7", "s: 7"},   {"", "s:"},
      {".5", "n:0.5"},    {"5.", "n:5"},      {"1e", "s:1e"},     {"abc", "s:abc"}, {"12%%", "s:12%%"},
  };
  for (const Case& c : cases) {
    // Drops the table of the previous case, so the stack does not grow from one load to the next.
    lua_settop(state, 0);
    ASSERT_TRUE(Load(std::string("K,V\nrow,") + c.field + "\n")) << c.field;
    EXPECT_EQ(At("row", "V"), c.value) << c.field;
  }
}

TEST_F(BattleCsvTest, QuotedFieldsKeepCommasLineFeedsAndDoubledQuotesAndCarriageReturnsAreDropped) {
  // The header also ends in a carriage return; were it kept, the last column would not be found
  // under "B".
  ASSERT_TRUE(Load("K,A,B\r\nrow,\"1,2\",\"say \"\"hi\"\"\nnext\"\r\n"));
  EXPECT_EQ(At("row", "A"), "s:1,2");
  EXPECT_EQ(At("row", "B"), "s:say \"hi\"\nnext");
}

TEST_F(BattleCsvTest, LinesAfterEndAreNotReadAndEmptyKeysAndColumnsStoreByNumberOnly) {
  ASSERT_TRUE(Load("K,,Named\n,x,y\n<END>\nlater,1,2\n"));
  EXPECT_EQ(AtLine(1, 1), "s:x");
  EXPECT_EQ(AtLine(1, 2), "s:y");
  // The row's key is empty, so it is fetched by its line number and Field is used on it directly.
  lua_rawgeti(state, -1, 1);
  EXPECT_EQ(Field("Named"), "s:y");
  lua_pop(state, 1);
  EXPECT_EQ(At("later", "Named"), "nil");
  EXPECT_EQ(AtLine(2, 1), "nil");
  // A length of 1 shows that neither the <END> line nor the one after it became a row.
  EXPECT_EQ(lua_objlen(state, -1), 1u);
}

TEST_F(BattleCsvTest, AnEmptyTextHasNoHeaderAndPushesNothing) {
  EXPECT_FALSE(Load(""));
  EXPECT_EQ(lua_gettop(state), 0);
  EXPECT_TRUE(Load("OnlyHeader"));
  EXPECT_EQ(lua_objlen(state, -1), 0u);
}

TEST(BattleCsvLine, ALineEndsAtItsLineFeedAndTheLastLineAtTheEndOfTheText) {
  const std::string text = "a,b\nc";
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  // Reused for all calls: each one replaces the fields of the line before, and the failing call at
  // the end of the text leaves the array empty.
  Array<String> fields;
  ASSERT_TRUE(ParseCSVLine(cursor, end, fields));
  ASSERT_EQ(fields.Count(), 2u);
  EXPECT_STREQ(fields[1].CStr(), "b");
  ASSERT_TRUE(ParseCSVLine(cursor, end, fields));
  ASSERT_EQ(fields.Count(), 1u);
  EXPECT_STREQ(fields[0].CStr(), "c");
  EXPECT_FALSE(ParseCSVLine(cursor, end, fields));
  EXPECT_EQ(fields.Count(), 0u);
}

TEST(BattleCsvLine, AnOpenQuoteRunsToTheEndOfTheTextWithoutReadingPastIt) {
  // The array has no terminator after its last byte, so only the end pointer can stop the parser.
  // Of the six bytes the quote is dropped and five are kept, including the comma, the line feed
  // and the zero byte.
  const char bytes[] = {'"', 'a', ',', '\n', 0, 'b'};
  const char* cursor = bytes;
  Array<String> fields;
  ASSERT_TRUE(ParseCSVLine(cursor, bytes + sizeof bytes, fields));
  ASSERT_EQ(fields.Count(), 1u);
  EXPECT_EQ(fields[0].Length(), 5u);
  EXPECT_EQ(cursor, bytes + sizeof bytes);
}

}  // namespace
