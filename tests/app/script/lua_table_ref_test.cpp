/*
 * Checks how C++ code holds on to a Lua table and reads its fields without knowing their types.
 * The fixture builds one global table of mixed values, and each test takes a reference to it,
 * reads through the reference and releases it. Stack height is checked along the way, because the
 * readers must leave nothing behind while the push calls do.
 */
#include "app/script/lua_table_ref.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "tests/app/script/script_test_support.h"

namespace {

class LuaTableRefs : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    // The unnamed values take indices 1, 2 and 3: 'first', 3 and false. K is still nil here, so k
    // adds no field yet.
    ASSERT_EQ(Run("T = {mode = 2.9, neg = -4.5, text = 'on', num = 12, numtext = '7', flag = false,\n"
                  "     sub = {inner = 'x'}, 'first', 3, false, k = K}"),
              "");
  }
  LuaTableRef RefOf(const char* global) {
    lua_getglobal(state, global);
    LuaTableRef ref;
    LuaTableRef::Create(state, ref);
    lua_pop(state, 1);
    return ref;
  }
};

TEST_F(LuaTableRefs, AReferenceIsMadeOnlyForATableAndKeepsItAlive) {
  ASSERT_EQ(Run("X = 5"), "");
  LuaTableRef none = RefOf("X");
  EXPECT_EQ(none.reference, -1);
  EXPECT_EQ(none.secondReference, -1);
  EXPECT_EQ(none.flag, 0);
  LuaTableRef ref = RefOf("T");
  EXPECT_NE(ref.reference, -1);
  EXPECT_EQ(lua_gettop(state), 0);
  // With the global gone, the reference alone keeps the table from being collected.
  ASSERT_EQ(Run("T = nil collectgarbage()"), "");
  EXPECT_STREQ(ref.GetString("text"), "on");
  ref.Release();
  EXPECT_FALSE(ref.HasTable());
  LuaTableRef* onHeap = nullptr;
  lua_newtable(state);
  onHeap = LuaTableRef::New(state);
  lua_pop(state, 1);
  ASSERT_NE(onHeap, nullptr);
  EXPECT_TRUE(onHeap->HasTable());
  LuaTableRef::Destroy(onHeap);
}

TEST_F(LuaTableRefs, ReadersAnswerByTheValueTypeAndAbsence) {
  DefineScriptConstant("K", state, -3);
  ASSERT_EQ(Run("T.k = K"), "");
  LuaTableRef ref = RefOf("T");
  struct IntCase {
    const char* key;
    int value;
  };
  // Fractions are cut toward zero: 2.9 gives 2 and -4.5 gives -4. Unreadable and absent fields
  // both give -1.
  for (const IntCase& c : {IntCase{"mode", 2}, IntCase{"neg", -4}, IntCase{"numtext", 7}, IntCase{"k", -3},
                           IntCase{"text", -1}, IntCase{"sub", -1}, IntCase{"absent", -1}})
    EXPECT_EQ(ref.GetInt(c.key), c.value) << c.key;
  EXPECT_STREQ(ref.GetString("text"), "on");
  EXPECT_STREQ(ref.GetString("num"), "12");
  EXPECT_STREQ(ref.GetString("absent"), "");
  EXPECT_EQ(ref.GetString("flag"), nullptr);
  EXPECT_STREQ(ref.GetStringAt(1), "first");
  EXPECT_STREQ(ref.GetStringAt(9), "");
  EXPECT_TRUE(ref.GetBoolAt(2));
  EXPECT_FALSE(ref.GetBoolAt(3));
  EXPECT_FALSE(ref.GetBoolAt(9));
  EXPECT_TRUE(ref.GetBool("text", false));
  EXPECT_FALSE(ref.GetBool("flag", true));
  EXPECT_TRUE(ref.GetBool("absent", true));
  EXPECT_EQ(lua_gettop(state), 0);

  const s32 sub = ref.GetTableRef("sub");
  ASSERT_NE(sub, -1);
  // This record takes over the new reference, so it needs its own Release.
  LuaTableRef inner{state, sub};
  EXPECT_STREQ(inner.GetString("inner"), "x");
  inner.Release();
  EXPECT_EQ(ref.GetTableRef("text"), -1);
  EXPECT_EQ(ref.GetTableRef("absent"), -1);
  // Both calls push a value, even the failed one, hence the height of 2.
  EXPECT_TRUE(ref.PushField("text"));
  EXPECT_FALSE(ref.PushIndex(9));
  EXPECT_EQ(lua_gettop(state), 2);
  lua_settop(state, 0);
  ref.Release();
}

TEST_F(LuaTableRefs, ARecordWithoutTableReadsEverythingAsAbsent) {
  LuaTableRef empty;
  empty.state = state;
  // Without a table the answer is 0, not the -1 of an absent field.
  EXPECT_EQ(empty.GetInt("mode"), 0);
  EXPECT_STREQ(empty.GetString("text"), "");
  EXPECT_STREQ(empty.GetStringAt(1), "");
  EXPECT_FALSE(empty.GetBoolAt(1));
  EXPECT_TRUE(empty.GetBool("x", true));
  EXPECT_EQ(empty.GetTableRef("sub"), -1);
  EXPECT_FALSE(empty.PushField("text"));
  EXPECT_EQ(lua_gettop(state), 0);
}

}  // namespace
