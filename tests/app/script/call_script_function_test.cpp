/*
 * Exercises CallScriptFunction against a live Lua state. A signature string picks how the entries
 * of an argument array are pushed, and letters after a slash store results through output pointers
 * that follow the inputs in the same array. The fixture defines Lua helpers, of which describe
 * turns received arguments into text that the tests keep in the global last and read back with
 * Eval. The function to call sits on top of the stack and is still there afterwards, so the tests
 * check lua_gettop and then clear the stack.
 */
#include "app/script/call_script_function.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "tests/app/script/script_test_support.h"

namespace {

using Arg = ScriptCallArg;

class ScriptCalls : public scripttest::ScriptStateTest {
protected:
  // Tables and userdata are described by type and colon alone, since tostring would add an address
  // that differs between runs. Counting with select('#', ...) keeps nil arguments visible,
  // trailing ones included.
  void SetUp() override {
    ScriptStateTest::SetUp();
    // describe(...) returns the arguments' types and texts joined by spaces.
    ASSERT_EQ(Run("function describe(...)\n"
                  "  local out = {}\n"
                  "  for i = 1, select('#', ...) do\n"
                  "    local v = select(i, ...)\n"
                  "    out[#out + 1] = type(v) .. ':' .. ((type(v) == 'userdata' or type(v) == 'table') and '' or tostring(v))\n"
                  "  end\n"
                  "  return table.concat(out, ' ')\n"
                  "end\n"
                  "function echo(...) return ... end\n"
                  "function fail() error('no') end\n"
                  "G = 'global value'"),
              "");
  }
};

TEST_F(ScriptCalls, ArgumentLettersPushTheirValuesAndResultLettersStoreThem) {
  ASSERT_EQ(Run("function check(...) last = describe(...) return ... end"), "");
  int entity = 0;
  lua_getglobal(state, "check");
  // One entry per signature letter, in order: 'e' turns a null pointer into nil, 'n' pushes nil
  // whatever its entry holds, and 'v' pushes the value of the global named by the text, so "G"
  // arrives as "global value".
  const std::vector<Arg> args = {Arg::Bool(true),  Arg::Number(1.5),        Arg::Number(2.25),
                                 Arg::Pointer(&entity), Arg::Pointer(nullptr), Arg::Int(0),
                                 Arg::Int(-42),    Arg::Pointer(&entity),   Arg::Text("hi"),
                                 Arg::Text("G")};
  EXPECT_TRUE(CallScriptFunction(kScriptNoSelf, args.data(), u32(args.size()), state, "bdfeeniusv"));
  // check returns its ten arguments, but without result letters they are dropped and just the
  // function remains.
  EXPECT_EQ(lua_gettop(state), 1);
  lua_settop(state, 0);
  EXPECT_EQ(Eval("last"),
            "boolean:true number:1.5 number:2.25 userdata: nil:nil nil:nil number:-42 userdata: string:hi "
            "string:global value");

  bool flag = false;
  double number = 0;
  f32 single = 0;
  s32 integer = 0;
  void* pointer = nullptr;
  lua_getglobal(state, "echo");
  // The five inputs come first and the five outputs after them, so the first result letter writes
  // to entry 5, &flag.
  const std::vector<Arg> io = {Arg::Bool(true),      Arg::Number(6.5),      Arg::Number(-2.75), Arg::Int(9),
                               Arg::Pointer(&entity), Arg::Out(&flag),       Arg::Out(&number),  Arg::Out(&single),
                               Arg::Out(&integer),    Arg::Out(&pointer)};
  EXPECT_TRUE(CallScriptFunction(kScriptNoSelf, io.data(), u32(io.size()), state, "bdfiu/bdfiu"));
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 6.5);
  EXPECT_EQ(single, -2.75f);
  EXPECT_EQ(integer, 9);
  EXPECT_EQ(pointer, &entity);
  EXPECT_EQ(lua_gettop(state), 1);
  lua_settop(state, 0);
}

TEST_F(ScriptCalls, ASelfReferenceGoesFirstAndShiftsRelativeSlots) {
  ASSERT_EQ(Run("function check(...) last = describe(...) end\n"
                "obj = {name = 'self'}"),
            "");
  lua_getglobal(state, "obj");
  const s32 self = luaL_ref(state, LUA_REGISTRYINDEX);
  struct Case {
    s32 self;
    // Without self a negative slot counts from the top, function included: -2 is 4 - 2 + 1 = 3,
    // "c". With self the result lies two lower: -1 gives 2, "b", and -3 gives 0, which is no slot
    // and arrives as nil.
    s32 slot;
    const char* expected;
  };
  // Stack on entry: 1 "a", 2 "b", 3 "c", 4 check (T = 4).
  const Case cases[] = {
      {kScriptNoSelf, 2, "string:b"},       {kScriptNoSelf, -2, "string:c"},
      {kScriptNoSelf, -4, "string:a"},      {self, -1, "table: string:b"},
      {self, -3, "table: nil:nil"},         {kScriptNoSelf, 9, "nil:nil"},
  };
  for (const Case& c : cases) {
    lua_pushstring(state, "a");
    lua_pushstring(state, "b");
    lua_pushstring(state, "c");
    lua_getglobal(state, "check");
    const Arg arg = Arg::Int(c.slot);
    EXPECT_TRUE(CallScriptFunction(c.self, &arg, 1, state, "k"));
    EXPECT_EQ(lua_gettop(state), 4);
    lua_settop(state, 0);
    EXPECT_EQ(Eval("last"), c.expected) << c.slot;
  }
  luaL_unref(state, LUA_REGISTRYINDEX, self);
}

TEST_F(ScriptCalls, FailuresLeaveTheStackAsItWasAndOutputsUntouched) {
  s32 untouched = 77;
  const Arg outs[] = {Arg::Out(&untouched)};
  // Both "ii/i" and "i/ii" need three entries where this array has two.
  const Arg one[] = {Arg::Int(1), Arg::Out(&untouched)};
  struct Case {
    const char* function;  // global pushed first
    const char* signature;
    const Arg* args;
    u32 count;
  };
  const Case cases[] = {
      {"fail", "/i", outs, 1},       // raises an error
      {"G", "/i", outs, 1},          // not a function
      {"echo", "x/i", one, 2},       // unknown argument letter
      {"echo", "i/q", one, 2},       // unknown result letter
      {"echo", "ii/i", one, 2},      // more letters than arguments
      {"echo", "i/ii", one, 2},      // more results than outputs
  };
  for (const Case& c : cases) {
    lua_pushstring(state, "below");
    lua_getglobal(state, c.function);
    EXPECT_FALSE(CallScriptFunction(kScriptNoSelf, c.args, c.count, state, c.signature)) << c.signature;
    EXPECT_EQ(lua_gettop(state), 2) << c.signature;
    EXPECT_STREQ(lua_tostring(state, 1), "below");
    lua_settop(state, 0);
  }
  EXPECT_EQ(untouched, 77);
  // The loop has emptied the stack, so there is no function to call here.
  EXPECT_FALSE(CallScriptFunction(kScriptNoSelf, nullptr, 0, state, ""));
}

}  // namespace
