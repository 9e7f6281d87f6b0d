// The stat list through the "game" script functions.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lua.h>
}

#include "app/script/script_namespaces.h"
#include "app/script/stat_list.h"
#include "core/text/name.h"
#include "tests/app/script/script_test_support.h"

namespace {

// The stat store is one object shared by the whole process, so it is emptied before and after a
// test; otherwise values left by one test would turn up in the next one's lists. The base SetUp
// runs first because the namespaces are registered into the state it prepares.
class StatListScripts : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    StatStore::Get().ClearAll();
    RegisterScriptNamespaces(state);
  }
  void TearDown() override {
    StatStore::Get().ClearAll();
    ScriptStateTest::TearDown();
  }
};

TEST_F(StatListScripts, SetReplacesTheFirstValueAndReadersPickTheLastByDefault) {
  // The two adds leave the list 1, 2 and SetStat then overwrites entry 0, giving 3, 2. A reader
  // with no index, or with nil, takes the last entry and so answers 2, not the 3 just set. Indices
  // 2 and -2 fall outside the list and give the float reader's default, -1.
  ASSERT_EQ(Run("game.AddStat('s', 1) game.AddStat('s', 2) game.SetStat('s', 3)"), "");
  EXPECT_EQ(Eval("game.GetFloatStat('s')"), "2");
  EXPECT_EQ(Eval("game.GetFloatStat('s', 0)"), "3");
  EXPECT_EQ(Eval("game.GetFloatStat('s', 1)"), "2");
  EXPECT_EQ(Eval("game.GetFloatStat('s', nil)"), "2");
  EXPECT_EQ(Eval("game.GetFloatStat('s', 2)"), "-1");
  EXPECT_EQ(Eval("game.GetFloatStat('s', -2)"), "-1");
}

TEST_F(StatListScripts, ReadersGiveTheirDefaultForAnotherKind) {
  ASSERT_EQ(Run("game.SetStat('n', 3) game.SetStat('t', 'text') game.SetStat('b', true)"), "");
  struct Case {
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {
      {"game.GetUIntStat('n')", "0"},        // script numbers are floats
      {"game.GetFloatStat('n')", "3"},
      {"game.GetStringStat('t')", "text"},
      {"game.GetFloatStat('t')", "-1"},
      {"game.GetBoolStat('b')", "true"},
      {"game.GetBoolStat('n')", "false"},
      {"game.GetStringStat('n')", ""},
      {"game.GetUIntStat('missing')", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // Appends an unsigned value behind the float, so one name now holds 3 and 40000 with different
  // kinds. The kind is checked on the chosen entry: the default read lands on 40000, while index 0
  // lands on the float and yields 0.
  StatStore::Add(StatStore::Get().Global(), Name::Intern("n", kNAME_Copy), Any::FromUInt(40000, kMEMTAG_Stats));
  EXPECT_EQ(Eval("game.GetUIntStat('n')"), "40000");
  EXPECT_EQ(Eval("game.GetUIntStat('n', 0)"), "0");
}

TEST_F(StatListScripts, HasStatComparesTheIndexAsASignedNumber) {
  ASSERT_EQ(Run("game.AddStat('s', 1) game.AddStat('s', 2)"), "");
  EXPECT_EQ(Eval("game.HasStat('s')"), "true");
  // With two values stored the test is index < 2, so -5 passes; compared as unsigned it would be a
  // huge number and the answer false.
  EXPECT_EQ(Eval("game.HasStat('s', -5)"), "true");
  EXPECT_EQ(Eval("game.HasStat('s', 1)"), "true");
  EXPECT_EQ(Eval("game.HasStat('s', 2)"), "false");
  EXPECT_EQ(Eval("game.HasStat('other')"), "false");
}

TEST_F(StatListScripts, ValuesOfOtherTypesAndWrongCountsStoreNothing) {
  const char* calls[] = {"game.SetStat('z', nil)", "game.SetStat('z', {})", "game.AddStat('z', print)",
                         "game.SetStat('z')", "game.AddStat('z', 1, 2)"};
  for (const char* call : calls) ASSERT_EQ(Run(call), "") << call;
  EXPECT_EQ(StatStore::Get().Global().Find(Name::Intern("z", kNAME_Copy)), nullptr);
  // select('#', ...) counts returned values, and a returned nil would count as 1. Zero therefore
  // means the call returned nothing at all, not even the reader's default.
  EXPECT_EQ(Eval("select('#', game.GetFloatStat())"), "0");
  EXPECT_EQ(Eval("select('#', game.HasStat('z', 1, 2))"), "0");
  EXPECT_EQ(Eval("select('#', game.ClearTeamStats(1))"), "0");
}

TEST_F(StatListScripts, ReadingAnUnknownNameInternsOnlyTheName) {
  const char* text = "StatNameNeverSeenBefore";
  // A find does not add the name, so this proves the text is still unknown before the script reads
  // it.
  ASSERT_TRUE(Name::Intern(text, kNAME_Find).IsEmpty());
  EXPECT_EQ(Eval(std::string("game.GetBoolStat('") + text + "')"), "false");
  const Name name = Name::Intern(text, kNAME_Find);
  EXPECT_FALSE(name.IsEmpty());
  EXPECT_EQ(StatStore::Get().Global().Find(name), nullptr);
}

TEST_F(StatListScripts, ClearTeamStatsEmptiesOnlyTheTeamTables) {
  StatStore& store = StatStore::Get();
  StatStore::Set(*store.TeamTable(2), Name::Intern("kills", kNAME_Copy), Any::FromFloat(4, kMEMTAG_Stats));
  StatStore::Set(*store.PlayerTable(0), Name::Intern("kills", kNAME_Copy), Any::FromFloat(1, kMEMTAG_Stats));
  ASSERT_EQ(Run("game.SetStat('kills', 9)"), "");
  // Asking for team 2 alone brought the count to 3, since the tables are indexed from 0 and the
  // lower ones come into being with it.
  EXPECT_EQ(store.TeamTableCount(), 3u);
  ASSERT_EQ(Run("game.ClearTeamStats()"), "");
  EXPECT_EQ(store.TeamTableCount(), 0u);
  EXPECT_EQ(store.PlayerTableCount(), 1u);
  EXPECT_EQ(Eval("game.GetFloatStat('kills')"), "9");
}

}  // namespace
