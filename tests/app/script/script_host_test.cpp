/*
 * Checks the layer that sets up Lua states for the program: the memory callback, the libraries
 * each kind of state opens, and the helpers that move values between C++ and Lua. The allocator
 * tests call the callback directly and then through whole states, with allocation failures
 * switched on for a limited stretch. The later tests work on a ready state from the shared fixture
 * and look at the stack, the log or the globals after each helper. Failure injection and the
 * current state are shared by the whole process, so each test that changes them puts them back.
 */
#include "app/script/script_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "tests/app/script/script_test_support.h"
#include "tests/support/out_of_memory_fixture.h"

namespace {

using scripttest::ScriptStateTest;

class ScriptAllocatorTest : public OutOfMemoryFixture {};

TEST_F(ScriptAllocatorTest, CountsBlocksUnderTheLuaTagAlignedTo16AndFreesOnSizeZero) {
  // Other blocks may already be counted under this tag, so the test compares against a starting
  // value and not against zero.
  const s32 before = g_memTagStats[kMEMTAG_Lua].count.load();
  void* block = ScriptAllocator(nullptr, nullptr, 0, 24);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Lua].count.load(), before + 1);
  std::memset(block, 0x5A, 24);
  void* grown = ScriptAllocator(nullptr, block, 24, 4000);
  ASSERT_NE(grown, nullptr);
  // Byte 23 is the last of the 24 that were filled, so finding it in the new block shows that the
  // whole old content was carried over.
  EXPECT_EQ(static_cast<u8*>(grown)[23], 0x5A);
  // Growing replaces one block with another, so the count stays at one above the start.
  EXPECT_EQ(g_memTagStats[kMEMTAG_Lua].count.load(), before + 1);
  EXPECT_EQ(ScriptAllocator(nullptr, grown, 4000, 0), nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Lua].count.load(), before);
  EXPECT_EQ(ScriptAllocator(nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(s_handlerCalls.load(), 0);
}

TEST_F(ScriptAllocatorTest, AFailedAllocationCallsTheHandlerAndKeepsTheOldBlock) {
  void* block = ScriptAllocator(nullptr, nullptr, 0, 32);
  ASSERT_NE(block, nullptr);
  // The first number is how many allocations succeed before failures begin, the second how many
  // then fail. Two failures cover exactly the two calls below, and two handler calls mean one for
  // each.
  MemInjectFailures(0, 2);
  EXPECT_EQ(ScriptAllocator(nullptr, nullptr, 0, 64), nullptr);
  EXPECT_EQ(ScriptAllocator(nullptr, block, 32, 64), nullptr);
  MemInjectFailures(0, 0);
  EXPECT_EQ(s_handlerCalls.load(), 2);
  // The library keeps using the old block after a failed grow.
  EXPECT_EQ(ScriptAllocator(nullptr, block, 32, 0), nullptr);
}

TEST_F(ScriptAllocatorTest, AStateRaisesItsMemoryErrorWhenTheHeapRefuses) {
  lua_State* state = OpenScriptState(ScriptStateKind::kMain);
  ASSERT_NE(state, nullptr);
  // The chunk is compiled before failures start, so the error must come from running it and not
  // from loading it.
  ASSERT_EQ(luaL_loadstring(state, "local t = {} for i = 1, 100000 do t[i] = {} end"), 0);
  MemInjectFailures(0, 1000000);
  const int status = lua_pcall(state, 0, 0, 0);
  // Injection ends before the checks, because the test framework and lua_close should not run on a
  // failing heap.
  MemInjectFailures(0, 0);
  EXPECT_EQ(status, LUA_ERRMEM);
  EXPECT_GT(s_handlerCalls.load(), 0);
  lua_close(state);
}

TEST_F(ScriptAllocatorTest, AStateThatCannotBeBuiltIsNotMade) {
  // Fail every allocation after the first `skip`: each state either comes
  // out whole or not at all. (Not the input state: Lua's io library,
  // interrupted halfway, may leave a standard stream that closes itself
  // when collected.)
  int made = 0;
  // Steps of 23 sample 131 starting points, from 0 to 2990, so the failure lands in many different
  // stages of opening a state.
  for (u32 skip = 0; skip < 3000; skip += 23) {
    MemInjectFailures(skip, 1000000);
    lua_State* state = OpenScriptState(ScriptStateKind::kMain);
    MemInjectFailures(0, 0);
    if (state == nullptr) continue;
    ++made;
    lua_getglobal(state, "loadfile");
    // The replaced loadfile is part of a complete state, so a state that was returned without it
    // would count as half built.
    EXPECT_EQ(lua_tocfunction(state, -1), &ScriptLoadFile) << skip;
    lua_close(state);
  }
  // Without this the loop could pass by never producing a state at all.
  EXPECT_GT(made, 0);
  EXPECT_GT(s_handlerCalls.load(), 0);
}

// The two numbers are the collector settings a fresh state is expected to have.
struct StateKindCase {
  ScriptStateKind kind;
  const char* present;  // library tables that exist
  const char* absent;   // ... and those that do not
  int pause;
  int stepMultiplier;
};

TEST(ScriptStates, EachKindOpensItsLibrariesAndReplacesPrintAndLoadfile) {
  const StateKindCase cases[] = {
      {ScriptStateKind::kMain, "coroutine table string math debug", "package io os", 0, 180},
      {ScriptStateKind::kInput, "coroutine package table io os string math debug", "", 200, 200},
      {ScriptStateKind::kBattle, "coroutine table string math", "package io os debug", 0, 180},
  };
  for (const StateKindCase& c : cases) {
    lua_State* state = OpenScriptState(c.kind);
    ASSERT_NE(state, nullptr);
    const std::pair<std::string, bool> lists[] = {{c.present, true}, {c.absent, false}};
    for (const auto& [list, expected] : lists) {
      size_t from = 0;
      // Splits the list at spaces. For "package io os" the first space is at 7, so the name is
      // "package" and the next search starts at 8. After the last name the start lies past the end
      // and the loop stops; an empty list never enters it.
      while (from < list.size()) {
        size_t end = list.find(' ', from);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(from, end - from);
        lua_getglobal(state, name.c_str());
        EXPECT_EQ(lua_istable(state, -1), expected) << int(c.kind) << " " << name;
        lua_pop(state, 1);
        from = end + 1;
      }
    }
    lua_getglobal(state, "print");
    EXPECT_EQ(lua_tocfunction(state, -1), &ScriptPrint);
    lua_getglobal(state, "loadfile");
    EXPECT_EQ(lua_tocfunction(state, -1), &ScriptLoadFile);
    // Both functions go at once, which the height check below relies on.
    lua_pop(state, 2);
    // Setting a value answers the previous one.
    EXPECT_EQ(lua_gc(state, LUA_GCSETPAUSE, 100), c.pause) << int(c.kind);
    EXPECT_EQ(lua_gc(state, LUA_GCSETSTEPMUL, 100), c.stepMultiplier) << int(c.kind);
    EXPECT_EQ(lua_gettop(state), 0);
    lua_close(state);
  }
}

TEST_F(ScriptStateTest, ThePanicHandlerLogsTheErrorTextOrSaysItHasNone) {
  LogCapture log;
  lua_pushstring(state, "boom");
  // Called directly, because after a real unprotected error Lua would end the process once the
  // handler returned.
  EXPECT_EQ(ScriptPanic(state), 0);
  lua_newtable(state);
  ScriptPanic(state);
  lua_pushnumber(state, 7);  // a number is no string here
  ScriptPanic(state);
  EXPECT_EQ(log.CountContaining("Unhandled error inside lua: boom"), 1);
  EXPECT_EQ(log.CountContaining("Unhandled error inside lua: (Unknown lua panic)"), 2);
}

TEST_F(ScriptStateTest, FormattingJoinsTheTostringOfEveryValueAndReportsBadConversions) {
  // Level 0 keeps Lua from putting a source position before the message, so the expected text is
  // just "nope".
  ASSERT_EQ(Run("bad = setmetatable({}, {__tostring = function() error('nope', 0) end})\n"
                "odd = setmetatable({}, {__tostring = function() return {} end})"),
            "");
  lua_pushnumber(state, 1);
  lua_pushstring(state, "two");
  lua_pushnil(state);
  lua_pushboolean(state, 1);
  lua_getglobal(state, "bad");
  lua_getglobal(state, "odd");
  String text;
  EXPECT_TRUE(FormatScriptArguments(text, state));
  EXPECT_STREQ(text.CStr(),
               "1, two, nil, true, [error running tostring: nope], [bad result from tostring]");
  // The six arguments are still in place, so the caller can go on using them after formatting.
  EXPECT_EQ(lua_gettop(state), 6);
  lua_settop(state, 0);

  String empty;
  EXPECT_TRUE(FormatScriptArguments(empty, state));
  EXPECT_STREQ(empty.CStr(), "");
}

TEST_F(ScriptStateTest, PrintReturnsNothingAndNeverRaises) {
  // Counting the results tells an empty return apart from a returned nil.
  EXPECT_EQ(Eval("select('#', print(1, 'a', {}))"), "0");
  EXPECT_EQ(Run("print(setmetatable({}, {__tostring = function() error('x') end}))"), "");
  // Printing must keep working after a script has removed the global tostring.
  EXPECT_EQ(Run("tostring = nil print(1)"), "");
}

TEST_F(ScriptStateTest, TheFirstDefinerOfAConstantWinsOverNumbersAndLightUserdataOnly) {
  struct Case {
    const char* before;  // Lua expression, or null for no global
    int value;
    const char* after;   // the global's type afterwards
    const char* text;    // tostring for numbers and strings, else ""
  };
  // A string that reads as a number, such as '12', is kept like a number, while 'abc' is replaced.
  // That is why the two strings end differently.
  const Case cases[] = {
      {nullptr, 9, "userdata", ""},
      {"5", 9, "number", "5"},
      {"'12'", 9, "string", "12"},
      {"'abc'", 9, "userdata", ""},
      {"{}", 9, "userdata", ""},
      {"print", 9, "userdata", ""},
      {"false", 9, "userdata", ""},
  };
  for (const Case& c : cases) {
    lua_settop(state, 0);
    ASSERT_EQ(Run(std::string("K = ") + (c.before ? c.before : "nil")), "");
    DefineScriptConstant("K", state, c.value);
    EXPECT_EQ(Eval("type(K)"), c.after) << (c.before ? c.before : "nil");
    // A userdata prints as an address, so only kept numbers and strings have a text to compare.
    if (c.text[0] != '\0') {
      EXPECT_EQ(Eval("K"), c.text);
    }
  }
  // A light userdata stays too.
  DefineScriptConstant("K", state, 3);
  // The last case left K holding 9, so reading 9 and not 3 shows that the second definition was
  // ignored.
  lua_getglobal(state, "K");
  EXPECT_EQ(LuaToInt(-1, state), 9);
  lua_pop(state, 1);
}

TEST_F(ScriptStateTest, ConstantsAreLightUserdataSoTheyNeverEqualNumbers) {
  // The value 0 becomes a null address, which is still a userdata and so differs from the number
  // 0.
  DefineScriptConstant("kLANG_enUS", state, 0);
  DefineScriptConstant("kLANG_frFR", state, 1);
  DefineScriptConstant("kNEG", state, -7);
  DefineScriptConstant("kNEG2", state, -7);
  EXPECT_EQ(Eval("kLANG_enUS == 0"), "false");
  EXPECT_EQ(Eval("kLANG_enUS == kLANG_frFR"), "false");
  // Light userdata compare by address, so two constants with the same value are equal under
  // different names.
  EXPECT_EQ(Eval("kNEG == kNEG2"), "true");
  lua_getglobal(state, "kNEG");
  EXPECT_EQ(LuaToInt(-1, state), -7);
  lua_pop(state, 1);
}

TEST_F(ScriptStateTest, ArgumentReadersTakeOnlyTheTypesTheyAccept) {
  ASSERT_EQ(Run("function args(...) return ... end"), "");
  lua_pushnumber(state, 3.9);
  lua_pushnumber(state, -3.9);
  lua_pushstring(state, "12");
  lua_pushlightuserdata(state, reinterpret_cast<void*>(intptr_t(-5)));
  lua_pushboolean(state, 0);
  lua_pushnil(state);
  // Out of range and undefined numbers need a rule: 1e12 stops at 2147483647, and the NaN pushed
  // next reads as 0, though it still counts as true.
  lua_pushnumber(state, 1e12);
  lua_pushnumber(state, 0.0 / 0.0);
  struct Case {
    int index;
    int asInt;
    const char* asText;
    bool asBool;
  };
  const Case cases[] = {
      {1, 3, "", true},   {2, -3, "", true},    {3, 0, "12", true},  {4, -5, "", true},
      {5, 0, "", false},  {6, 0, "", false},    {7, 2147483647, "", true}, {8, 0, "", true},
      {9, 0, "", false},  // beyond the top
  };
  // No conversion between types takes place: the string "12" is 0 as an integer, and the number
  // 3.9 is an empty text. Only false, nil and a missing argument are false, so light userdata and
  // strings are true.
  for (const Case& c : cases) {
    EXPECT_EQ(LuaToInt(c.index, state), c.asInt) << c.index;
    EXPECT_STREQ(LuaToStringOrEmpty(c.index, state), c.asText) << c.index;
    EXPECT_EQ(LuaToBool(c.index, state), c.asBool) << c.index;
  }
}

TEST_F(ScriptStateTest, UnsignedValuesGoInAsFloats) {
  // Values up to 2^24 arrive unchanged; above that the low bits can be lost, so large unsigned
  // values may not survive a round trip.
  PushUnsigned(7, state);
  PushUnsigned(16777217u, state);  // not a float: rounds to 2^24
  EXPECT_EQ(lua_tonumber(state, 1), 7.0);
  EXPECT_EQ(lua_tonumber(state, 2), 16777216.0);
}

TEST_F(ScriptStateTest, TheCurrentStateIsWhatTheApplicationSet) {
  EXPECT_EQ(GetCurrentScriptState(), nullptr);
  SetCurrentScriptState(state);
  EXPECT_EQ(GetCurrentScriptState(), state);
  // The setting outlives the fixture's state, so it is cleared to avoid leaving a stale pointer
  // for later tests.
  SetCurrentScriptState(nullptr);
}

}  // namespace
