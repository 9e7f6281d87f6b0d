/*
 * Tests the lockstep sync manager: the checksum it reads from the global random generator, the
 * checksum and desync lists it files by sender, its script switches and its trace ring. Messages
 * find the manager through the installed session link, here a fake. Script functions come from the
 * binding table and run in a bare Lua state. Generator, link and ring are global, so a test must
 * leave them as it found them.
 */
#include "net/lockstep/sync_manager.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstring>
#include <string>

#include "core/memory/memory.h"
#include "core/memory/sync_trace_ring.h"
#include "core/random/random.h"
#include "net/lockstep/lockstep_session_link.h"
#include "object/script/script_binding_table.h"

namespace {

// Keeps the global generator as the test found it.
class SyncChecksumTest : public ::testing::Test {
protected:
  void SetUp() override { m_saved = GlobalRandom(0); }
  void TearDown() override { GlobalRandom(0) = m_saved; }
  Random m_saved;
};

Array<u32> SyncList(std::initializer_list<u32> values) {
  Array<u32> list;
  for (u32 v : values) list.PushBack(v);
  return list;
}

// The current game session as the sync manager sees it: tests choose
// whether there is a session, a gateway, and whether messages came
// through the session.
class FakeSyncSessionLink : public LockstepSessionLink {
public:
  void Broadcast(NetMessage* message) override { delete message; }
  SyncManager* SyncManagerForMessage(const NetMessage&) override { return acceptMessages ? sync : nullptr; }
  bool HasCurrentSession() override { return hasSession; }
  SyncManager* CurrentSyncManager() override { return hasSession ? sync : nullptr; }
  void SetSessionBackgroundChecksum(bool enabled) override {
    sessionBackground = enabled;
    ++sessionBackgroundCalls;
  }
  SyncManager* sync = nullptr;
  bool hasSession = true;
  bool acceptMessages = true;
  bool sessionBackground = false;
  int sessionBackgroundCalls = 0;
};

class SyncSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_link.sync = &m_sync;
    SetLockstepSessionLink(&m_link);
    L = luaL_newstate();
  }
  void TearDown() override {
    lua_close(L);
    SetLockstepSessionLink(nullptr);
  }

  // Calls a registered "debug" function by name with the given booleans;
  // returns its results as text ("true", "false", "nil"), joined by ",".
  std::string CallDebugFunction(const char* name, std::initializer_list<bool> arguments) {
    ScriptFunction function = nullptr;
    for (u32 i = 0; i < g_debugScriptBindings.EntryCount(); ++i)
      if (std::strcmp(g_debugScriptBindings.entries[i].name, name) == 0)
        function = g_debugScriptBindings.entries[i].function;
    EXPECT_NE(function, nullptr) << name;
    if (function == nullptr) return "missing";
    // Clears earlier results. lua_pcall removes the function and its arguments, so afterwards
    // index 1 to the top holds just the results; none gives an empty string.
    lua_settop(L, 0);
    lua_pushcfunction(L, function);
    for (bool argument : arguments) lua_pushboolean(L, argument);
    EXPECT_EQ(lua_pcall(L, int(arguments.size()), LUA_MULTRET, 0), 0);
    std::string results;
    for (int i = 1; i <= lua_gettop(L); ++i) {
      if (i > 1) results += ",";
      results += lua_isnil(L, i) ? "nil" : lua_toboolean(L, i) ? "true" : "false";
    }
    return results;
  }

  // The message is a local that dies on return, so the manager has to store its own copy under the
  // sender's column.
  void ExecuteChecksum(s32 sender, std::initializer_list<u32> values) {
    NetMsgChecksum message;
    message.senderIndex = sender;
    message.checksums = SyncList(values);
    message.Execute();
  }

  SyncManager m_sync;
  FakeSyncSessionLink m_link;
  lua_State* L = nullptr;
};

}  // namespace

// The checksum peeks at the next word, so two calls agree until Next moves on. Drawing it instead
// would shift the random sequence of the machine that took the checksum.
TEST_F(SyncChecksumTest, ChecksumIsTheNextWordWithoutDrawingIt) {
  SyncManager sync;
  GlobalRandom(0).Init(1);
  EXPECT_EQ(sync.ComputeChecksum(), 0x00400091u);
  EXPECT_EQ(sync.ComputeChecksum(), 0x00400091u);
  GlobalRandom(0).Next();
  EXPECT_EQ(sync.ComputeChecksum(), 2915266716u);
}

TEST_F(SyncChecksumTest, ChecksumMatchesTheNextDrawAcrossRegeneration) {
  SyncManager sync;
  // The counts sit around 624 and 2 × 624 = 1248, where the state is meant to regenerate, so the
  // peek must also work at the seam.
  for (u32 draws : {0u, 1u, 622u, 623u, 624u, 1247u, 1248u, 5000u}) {
    SCOPED_TRACE(draws);
    GlobalRandom(0).Init(77);
    for (u32 i = 0; i < draws; ++i) GlobalRandom(0).Next();
    const u32 checksum = sync.ComputeChecksum();
    EXPECT_EQ(checksum, GlobalRandom(0).Next());
  }
}

// Each list goes into the first entry where its sender's slot is free. Sender 0's second list
// therefore opens entry 1, while sender 1's first widens entry 0 to two slots.
TEST_F(SyncSessionTest, ChecksumListsFillOneEntryPerColumnInArrivalOrder) {
  ExecuteChecksum(0, {1});
  ExecuteChecksum(0, {2, 3});
  ExecuteChecksum(1, {4});
  ASSERT_EQ(m_sync.checksumRows.Count(), 2u);
  ASSERT_EQ(m_sync.checksumRows[0].Count(), 2u);
  ASSERT_NE(m_sync.checksumRows[0][0], nullptr);
  ASSERT_NE(m_sync.checksumRows[0][1], nullptr);
  EXPECT_EQ(m_sync.checksumRows[0][0]->checksums[0], 1u);
  EXPECT_EQ(m_sync.checksumRows[0][1]->checksums[0], 4u);
  ASSERT_EQ(m_sync.checksumRows[1].Count(), 1u);
  ASSERT_NE(m_sync.checksumRows[1][0], nullptr);
  EXPECT_EQ(m_sync.checksumRows[1][0]->checksums.Count(), 2u);

  // A column that joins later finds room in the first entry, grown for it.
  ExecuteChecksum(3, {9});
  // Entry 0 grows from two slots to four for sender 3, and the skipped slot 2 stays null.
  ASSERT_EQ(m_sync.checksumRows[0].Count(), 4u);
  EXPECT_EQ(m_sync.checksumRows[0][2], nullptr);
  EXPECT_EQ(m_sync.checksumRows[0][3]->checksums[0], 9u);
}

TEST_F(SyncSessionTest, ChecksumsFromUnknownSendersOrOtherSessionsAreIgnored) {
  ExecuteChecksum(-1, {1});
  m_link.acceptMessages = false;
  ExecuteChecksum(0, {1});
  NetMsgDesync desync;
  desync.senderIndex = 0;
  desync.Execute();
  SetLockstepSessionLink(nullptr);
  ExecuteChecksum(0, {1});
  EXPECT_EQ(m_sync.checksumRows.Count(), 0u);
  EXPECT_EQ(m_sync.desyncReports.Count(), 0u);
}

// Desync reports have one slot per sender, unlike checksum lists, which queue up. Slot 0 is null
// because sender 0 sent nothing.
TEST_F(SyncSessionTest, ADesyncReportReplacesItsColumnsEarlierOne) {
  NetMsgDesync first;
  first.senderIndex = 1;
  first.checksums = SyncList({5, 8});
  NetMsgDesync second;
  second.senderIndex = 1;
  second.checksums = SyncList({6, 7});
  // Taken after both messages are built, so only what the manager stores moves the count. It stays
  // level on the second report because the first is freed.
  const s32 before = g_memTagStats[kMEMTAG_Network].count.load();
  first.Execute();
  const s32 oneStored = g_memTagStats[kMEMTAG_Network].count.load();
  EXPECT_GT(oneStored, before);
  second.Execute();
  EXPECT_EQ(g_memTagStats[kMEMTAG_Network].count.load(), oneStored);
  ASSERT_EQ(m_sync.desyncReports.Count(), 2u);
  EXPECT_EQ(m_sync.desyncReports[0], nullptr);
  ASSERT_NE(m_sync.desyncReports[1], nullptr);
  EXPECT_EQ(m_sync.desyncReports[1]->checksums[0], 6u);
  m_sync.Reset();
  EXPECT_EQ(m_sync.desyncReports.Count(), 0u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Network].count.load(), before);
}

// Setters return nothing, hence the empty strings. The background setter also passes its value to
// the session through the link.
TEST_F(SyncSessionTest, ScriptSwitchesSetAndReadTheCurrentGatewaysManager) {
  EXPECT_EQ(CallDebugFunction("SyncManager_GetChecksumEnabled", {}), "false");
  EXPECT_EQ(CallDebugFunction("SyncManager_SetChecksumEnabled", {true}), "");
  EXPECT_EQ(m_sync.checksumEnabled, 1);
  EXPECT_EQ(CallDebugFunction("SyncManager_GetChecksumEnabled", {}), "true");

  EXPECT_EQ(CallDebugFunction("SyncManager_SetBackgroundChecksumEnabled", {true}), "");
  EXPECT_EQ(m_sync.backgroundChecksumEnabled, 1);
  EXPECT_TRUE(m_link.sessionBackground);
  EXPECT_EQ(CallDebugFunction("SyncManager_GetBackgroundChecksumEnabled", {}), "true");
}

// A setter acts only on exactly one argument; with two or none the flags stay 0 and the session is
// not told.
TEST_F(SyncSessionTest, ScriptSettersIgnoreOtherArgumentCounts) {
  for (const char* setter : {"SyncManager_SetChecksumEnabled", "SyncManager_SetBackgroundChecksumEnabled"}) {
    SCOPED_TRACE(setter);
    CallDebugFunction(setter, {true, true});
    CallDebugFunction(setter, {});
  }
  EXPECT_EQ(m_sync.checksumEnabled, 0);
  EXPECT_EQ(m_sync.backgroundChecksumEnabled, 0);
  EXPECT_EQ(m_link.sessionBackgroundCalls, 0);
}

// Without a session even the getters return no result at all, which is neither false nor nil.
TEST_F(SyncSessionTest, ScriptFunctionsWithoutASessionDoNothing) {
  m_link.hasSession = false;
  EXPECT_EQ(CallDebugFunction("SyncManager_SetChecksumEnabled", {true}), "");
  EXPECT_EQ(CallDebugFunction("SyncManager_SetBackgroundChecksumEnabled", {true}), "");
  EXPECT_EQ(CallDebugFunction("SyncManager_GetChecksumEnabled", {}), "");
  EXPECT_EQ(CallDebugFunction("SyncManager_GetBackgroundChecksumEnabled", {}), "");
  EXPECT_EQ(m_sync.checksumEnabled, 0);
  EXPECT_EQ(m_link.sessionBackgroundCalls, 0);
}

// The ring is global and shared: the first manager creates it, a second one ending leaves it in
// place, and it goes when the last manager is destroyed.
TEST(SyncTrace, TheManagerOwnsTheRingAndAdvancesItOnlyWhileTracing) {
  ASSERT_EQ(g_syncTraceRing, nullptr);
  {
    SyncManager sync;
    ASSERT_NE(g_syncTraceRing, nullptr);
    {
      SyncManager second;  // shares the ring
      EXPECT_NE(g_syncTraceRing, nullptr);
    }
    ASSERT_NE(g_syncTraceRing, nullptr);
    SyncTraceRing& ring = *g_syncTraceRing;
    ring.entries.SetCount(4);
    // Tracing is still off, so the position stays at 0; once enabled, the same call moves it to 3,
    // the last index of the four entries.
    sync.AdvanceTrace(3);
    EXPECT_EQ(ring.current, 0u);
    ring.enabled = true;
    sync.AdvanceTrace(3);
    EXPECT_EQ(ring.current, 3u);
    // Reset switches tracing off and empties the entries but keeps the ring object, so the
    // reference can still be read below.
    sync.Reset();
    EXPECT_FALSE(ring.enabled);
    EXPECT_EQ(ring.entries.Count(), 0u);
  }
  EXPECT_EQ(g_syncTraceRing, nullptr);
}
