/*
 * Checks clumps, named groups of resources, from the database bytes up to loading and reference
 * counting. RawClumpFile produces database bytes without validating them, ClumpDatabase merges
 * them into shared member and definition tables, and Clump objects are then created from a
 * definition, a resource handle or an immediate list. ClumpTest supplies mounted packs against
 * which member names resolve, and LoadedClumpTest adds a ready clump of three members. The
 * database, the clump settings and the registered types are global, so the fixture clears or
 * resets the first two around each test and registers the types once.
 */
#include "resource/clumps/clump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource/clumps/clump_database.h"
#include "resource/instances/rs_loading.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/packs/rs_pack_mount.h"
#include "tests/resource/packs/pack_test_support.h"

namespace {

// Clump test types: loadable data (a Blob's manager, awaited by clumps), a
// level type whose extension names clumps, and a streamed type (flag 0x1)
// that clumps never wait for.
BlobRsManager& ClumpTestManager() {
  // Built on first use, so the three global descriptors below can take its address during static
  // initialisation.
  static BlobRsManager manager;
  return manager;
}
void ClumpTestReadText(void**, InputDataStream&) {}

RsTypeDescriptor g_clumpDataType{"ClumpTestData", "ctd", "clump test: data", 16, kRSC_Game, 0x110, 0,
                                 kRSK_Native, &ClumpTestManager()};
RsTypeDescriptor g_clumpLevelType{"ClumpTestLevel", "Level", "clump test: level", 16, kRSC_World, 0x110, 0,
                                  kRSK_Native, &ClumpTestManager()};
// Its flags differ from those of the two types above in the bit 0x1, which is what keeps IsLoaded
// from waiting for it.
RsTypeDescriptor g_clumpStreamedType{"ClumpTestStreamed", "cts", "clump test: streamed", 16, kRSC_Render, 0x111, 0,
                                     kRSK_Native, &ClumpTestManager()};

void RegisterClumpTestTypes() {
  // The descriptors are globals and SetUp runs for each test, so a type that already has an index
  // must not be registered again.
  if (g_clumpDataType.TypeIndex == kRsNoType)
    Rs_DescriptorRegistry::Register(&g_clumpDataType, nullptr, nullptr, &ClumpTestReadText);
  if (g_clumpLevelType.TypeIndex == kRsNoType)
    Rs_DescriptorRegistry::Register(&g_clumpLevelType, nullptr, nullptr, &ClumpTestReadText);
  if (g_clumpStreamedType.TypeIndex == kRsNoType)
    Rs_DescriptorRegistry::Register(&g_clumpStreamedType, nullptr, nullptr, &ClumpTestReadText);
}

// A clump database written field by field, for files the writer would
// never produce.
struct RawClumpFile {
  std::vector<std::string> types;
  std::vector<std::string> strings;
  std::vector<std::pair<u32, u32>> members;  // {string, type}
  // A run packs the first member in the upper 24 bits and the count in the low 8, so it covers at
  // most 255 members. 300 members from 0 need two runs: (0 << 8) | 255 and (255 << 8) | 45.
  std::vector<std::pair<u32, std::vector<u32>>> clumps;  // {name string, runs}
  bool prefix = false;

  // Writes, in order, the optional prefix, the types behind a one-byte count, then strings,
  // members and clumps behind big-endian 32-bit counts. A member takes five bytes, a string index
  // and a one-byte type index. Indices and runs are not checked here, which lets a test store ones
  // that point nowhere.
  std::vector<u8> Bytes() const {
    std::vector<u8> out;
    auto u32be = [&](u32 v) {
      for (int s = 24; s >= 0; s -= 8) out.push_back(u8(v >> s));
    };
    if (prefix) out.insert(out.end(), {0x00, 0x7E, 0x6B, 0x01});
    out.push_back(u8(types.size()));
    // The + 1 takes in the terminating zero that separates the names.
    for (const std::string& t : types) out.insert(out.end(), t.c_str(), t.c_str() + t.size() + 1);
    u32be(u32(strings.size()));
    for (const std::string& t : strings) out.insert(out.end(), t.c_str(), t.c_str() + t.size() + 1);
    u32be(u32(members.size()));
    for (const auto& m : members) {
      u32be(m.first);
      out.push_back(u8(m.second));
    }
    u32be(u32(clumps.size()));
    for (const auto& c : clumps) {
      u32be(c.first);
      u32be(u32(c.second.size()));
      for (u32 run : c.second) u32be(run);
    }
    return out;
  }
};

// A database of one data type whose first `count` strings and members are
// "r/0", "r/1", ...
RawClumpFile NumberedClumpFile(u32 count) {
  RawClumpFile file;
  file.types = {"ClumpTestData"};
  // String i and member i share their index, so the start of a run is also the number in the
  // member's name. Strings a caller appends, such as clump names, begin at index count.
  for (u32 i = 0; i < count; ++i) {
    file.strings.push_back("r/" + std::to_string(i));
    file.members.push_back({i, 0});
  }
  return file;
}

bool LoadClumpBytes(const std::vector<u8>& bytes, const char* name = "Test.Clumps") {
  return ClumpDatabase::LoadBytes(bytes.data(), u32(bytes.size()), name);
}

std::vector<u32> ClumpRunsOf(const ClumpDefinition* definition) {
  // A null definition gives an empty list, so a failed lookup shows up as a mismatch instead of a
  // crash.
  return definition != nullptr ? std::vector<u32>(definition->runs.begin(), definition->runs.end()) : std::vector<u32>{};
}

// Real packs in a scratch data root, mounted, with the I/O threads running.
class ClumpTest : public packtest::PackTest {
protected:
  void SetUp() override {
    PackTest::SetUp();
    RegisterClumpTestTypes();
    // The database is static and would otherwise still hold the definitions of an earlier test.
    ClumpDatabase::Clear();
    SetClumpSettings(RsClumpSettings{});
  }
  void TearDown() override {
    ClumpDatabase::Clear();
    ClearRememberedNames();
    SetClumpSettings(RsClumpSettings{});
    PackTest::TearDown();
  }
  static kwpack::PackInput Entry(const std::string& name, const RsTypeDescriptor* type, const std::string& bytes) {
    kwpack::PackInput in = BlobEntry(name, bytes);
    in.type = type;
    return in;
  }
  void MountAndStart(const std::vector<kwpack::PackInput>& entries) {
    Write("Clumps.~p", entries);
    // A failed assertion returns from this helper alone: the I/O threads are then not started, but
    // the calling test goes on.
    ASSERT_TRUE(MountPacks());
    table->GetIoMgr()->Start();
  }
  s32 Handle(const char* name, const RsTypeDescriptor* type) { return ResolveResourceIdLocked(name, type); }
  // The row in the resource table is the handle without its low four bits.
  static u32 Row(s32 handle) { return u32(handle) >> 4; }
};

// Each case breaks one thing in a file that is otherwise valid, so a refusal can be traced to that
// change. With one type, index 1 is the first bad one; with three strings, index 3; with two
// members, a run of 2 from member 1 ends one too far. The counts must stay at 0, meaning that the
// parts read before the fault were not kept.
TEST_F(ClumpTest, DamagedDatabasesAreRefusedWholeWithAnErrorNamingThem) {
  RawClumpFile good;
  good.types = {"ClumpTestData"};
  good.strings = {"a", "b", "Group"};
  good.members = {{0, 0}, {1, 0}};
  good.clumps = {{2, {(0u << 8) | 2}}};

  struct Case {
    const char* what;
    RawClumpFile file;
    size_t cutTo;  // 0: whole
  };
  std::vector<Case> cases;
  // Works on a copy of the good file, so changes do not add up between cases.
  auto with = [&](const char* what, auto change, size_t cut = 0) {
    RawClumpFile f = good;
    change(f);
    cases.push_back({what, f, cut});
  };
  with("type index", [](RawClumpFile& f) { f.members[1].second = 1; });
  with("string index", [](RawClumpFile& f) { f.members[0].first = 3; });
  with("clump name index", [](RawClumpFile& f) { f.clumps[0].first = 7; });
  with("run past the members", [](RawClumpFile& f) { f.clumps[0].second = {(1u << 8) | 2}; });
  with("run start past the members", [](RawClumpFile& f) { f.clumps[0].second = {(0xFFFFFFu << 8) | 1}; });
  with("cut inside the clumps", [](RawClumpFile&) {}, good.Bytes().size() - 2);
  with("cut inside a string", [](RawClumpFile&) {}, 17);
  with("cut inside the prefix", [](RawClumpFile& f) { f.prefix = true; }, 3);
  for (const Case& c : cases) {
    std::vector<u8> bytes = c.file.Bytes();
    if (c.cutTo != 0) bytes.resize(c.cutTo);
    // A fresh capture per case, so the expected single mention of the file name is counted for
    // this load alone.
    LogCapture log;
    EXPECT_FALSE(LoadClumpBytes(bytes, "Broken.Clumps")) << c.what;
    EXPECT_EQ(log.CountContaining("Broken.Clumps"), 1) << c.what;
    EXPECT_EQ(ClumpDatabase::GetDefinitionCount(), 0u) << c.what;
    EXPECT_EQ(ClumpDatabase::GetMemberCount(), 0u) << c.what;
  }
  // Huge counts in a few bytes are refused before anything is reserved.
  const std::vector<u8> huge = {0, 0xFF, 0xFF, 0xFF, 0xFF};
  LogCapture log;
  EXPECT_FALSE(LoadClumpBytes(huge));
  // The valid file still loads after the refusals, so they left nothing behind that gets in the
  // way.
  EXPECT_TRUE(LoadClumpBytes(good.Bytes()));
  EXPECT_EQ(ClumpDatabase::GetDefinitionCount(), 1u);
}

TEST_F(ClumpTest, ResolveNowFindsNamedClumpsAndResourceClumpsByTheirHandle) {
  MountAndStart({Entry("Props/Barrel", &g_clumpDataType, "barrel"), Entry("Props/Crate", &g_clumpDataType, "crate"),
                 Entry("Worlds/A/A", &g_clumpLevelType, "level a")});
  RawClumpFile file;
  file.prefix = true;  // 00 7E 6B xx is skipped
  file.types = {"ClumpTestData", "NoSuchType"};
  file.strings = {"Props/Barrel", "Props/Crate", "Props/Missing", "Always.Load", "Worlds/A/A.Level", "Worlds/B/B.Level",
                  "Lonely"};
  // Member 2 names a resource that is in no pack, and member 3 pairs an existing name with the
  // unregistered type.
  file.members = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
  file.clumps = {{3, {(0u << 8) | 3}}, {4, {(1u << 8) | 1}}, {5, {(0u << 8) | 1}}, {6, {(3u << 8) | 1}}};
  ASSERT_TRUE(LoadClumpBytes(file.Bytes()));
  // The level of no resource is dropped.
  EXPECT_EQ(ClumpDatabase::GetDefinitionCount(), 3u);
  // Members 2 and 3 count as resolved although they ended with a null handle: the count tells how
  // many were tried, not how many were found.
  EXPECT_EQ(ClumpDatabase::GetResolvedCount(), 4u);

  const s32 barrel = Handle("Props/Barrel", &g_clumpDataType);
  const s32 crate = Handle("Props/Crate", &g_clumpDataType);
  Clump* always = Clump::CreateByName("always.load");
  ASSERT_NE(always, nullptr);
  // Lookup ignores case, and the clump keeps the name it was asked for, not the spelling in the
  // database.
  EXPECT_STREQ(always->GetName(), "always.load");
  ASSERT_EQ(always->GetMemberCount(), 3u);
  EXPECT_EQ(always->GetMember(0), barrel);
  EXPECT_EQ(always->GetMember(1), crate);
  EXPECT_EQ(always->GetMember(2), kRsNullHandle);
  // One past the last member yields the null handle as well, so callers need GetMemberCount to
  // tell the two apart.
  EXPECT_EQ(always->GetMember(3), kRsNullHandle);
  Clump::Delete(always);

  // The definition named after an existing level is filed under that resource's handle. It is not
  // found by name, and the clump made from the handle has no name.
  EXPECT_EQ(Clump::CreateByName("Worlds/A/A.Level"), nullptr);
  Clump* level = Clump::CreateFromRef(Handle("Worlds/A/A", &g_clumpLevelType));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->GetName(), nullptr);
  ASSERT_EQ(level->GetMemberCount(), 1u);
  EXPECT_EQ(level->GetMember(0), crate);
  Clump::Delete(level);
  EXPECT_EQ(Clump::CreateFromRef(barrel), nullptr);
  EXPECT_EQ(Clump::CreateByName("Nothing"), nullptr);
  // A member of an unknown type never resolves.
  Clump* lonely = Clump::CreateByName("Lonely");
  ASSERT_NE(lonely, nullptr);
  EXPECT_EQ(lonely->GetMember(0), kRsNullHandle);
  Clump::Delete(lonely);
}

// The second file lists the 300 known members backwards, after a new one. Known members keep their
// slots 0 to 299 and new/0 is appended as slot 300, so the runs of the second file have to be
// translated from file order to table order. The definition from the first file must come out
// unchanged.
TEST_F(ClumpTest, ASecondDatabaseMergesWithoutDuplicatesAndRepacksItsRuns) {
  // Lazy mode compares remembered names, so nothing needs to resolve.
  SetResourceNameSettings(RsNameSettings{false, false, false, false});
  RawClumpFile first = NumberedClumpFile(300);
  first.strings.push_back("First");
  first.clumps = {{300, {(0u << 8) | 255, (255u << 8) | 45}}};
  ASSERT_TRUE(LoadClumpBytes(first.Bytes()));
  EXPECT_EQ(ClumpDatabase::GetMemberCount(), 300u);
  EXPECT_EQ(ClumpDatabase::GetResolvedCount(), 0u);

  RawClumpFile second;
  second.types = {"ClumpTestData"};
  second.strings = {"new/0"};
  second.members = {{0, 0}};
  // The decrement sits in the condition, so i runs from 299 down to 0 without wrapping. Name i
  // lands at file position 300 - i, which puts r/7 at 293 and r/5 at 295.
  for (u32 i = 300; i-- > 0;) {  // the old members in reverse
    second.strings.push_back("R\\" + std::to_string(i));  // the same names, spelt differently
    second.members.push_back({u32(second.strings.size() - 1), 0});
  }
  const u32 names = u32(second.strings.size());
  second.strings.insert(second.strings.end(), {"All", "Scattered"});
  // "All": every member; "Scattered": new/0, r/7 and r/5 (file order 0, 293, 295).
  second.clumps = {{names, {(0u << 8) | 255, (255u << 8) | 46}}, {names + 1, {(0u << 8) | 1, (293u << 8) | 1, (295u << 8) | 1}}};
  ASSERT_TRUE(LoadClumpBytes(second.Bytes()));
  EXPECT_EQ(ClumpDatabase::GetMemberCount(), 301u);

  const ClumpDefinition* all = ClumpDatabase::FindByName("All");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->memberCount, 301u);
  // Taken together the translated slots are 0 to 300 without a gap, so they pack into a run of 255
  // and one of 46.
  EXPECT_EQ(ClumpRunsOf(all), (std::vector<u32>{(0u << 8) | 255, (255u << 8) | 46}));
  const ClumpDefinition* scattered = ClumpDatabase::FindByName("scattered");
  ASSERT_NE(scattered, nullptr);
  // File positions 0, 293 and 295 become slots 300, 7 and 5. The runs are stored in ascending
  // order of slot, not in the order of the file.
  EXPECT_EQ(ClumpRunsOf(scattered), (std::vector<u32>{(5u << 8) | 1, (7u << 8) | 1, (300u << 8) | 1}));
  EXPECT_EQ(ClumpRunsOf(ClumpDatabase::FindByName("First")), (std::vector<u32>{(0u << 8) | 255, (255u << 8) | 45}));
}

// One GetMember call on Head resolves its whole run of 10, not just the member asked for.
// ResolveSome then adds 200 per call, 210 and 410, and stops at the 450 members there are. Just
// r/3 exists in the pack; the others count as resolved with a null handle.
TEST_F(ClumpTest, LazyModeResolvesADefinitionOnFirstUseAndTheRest200PerCall) {
  Write("Clumps.~p", {Entry("r/3", &g_clumpDataType, "three")});
  ASSERT_TRUE(MountPacks());
  SetResourceNameSettings(RsNameSettings{false, false, false, false});
  RawClumpFile file = NumberedClumpFile(450);
  file.strings.push_back("Head");
  file.clumps = {{450, {(0u << 8) | 10}}};
  ASSERT_TRUE(LoadClumpBytes(file.Bytes()));
  EXPECT_EQ(ClumpDatabase::GetMemberHandles()[3], kRsNullHandle);
  const ClumpDefinition* head = ClumpDatabase::FindByName("Head");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(ClumpDefinition::GetMember(head, 3), Handle("r/3", &g_clumpDataType));
  // Without this check the comparison above would also pass with two null handles.
  EXPECT_NE(ClumpDefinition::GetMember(head, 3), kRsNullHandle);
  EXPECT_EQ(ClumpDatabase::GetResolvedCount(), 10u);
  const u32 expected[] = {210, 410, 450, 450};
  for (u32 count : expected) {
    ClumpDatabase::ResolveSome();
    EXPECT_EQ(ClumpDatabase::GetResolvedCount(), count);
  }
}

// Kept are \"b\" and \"e\". The entry starting with a star is left out although \"a\" exists in
// the pack, \"c\" has an unregistered type and \"d\" has no type at all. \"e\" stays in as a null
// handle, because the list is filtered by type and not by whether the resource exists.
TEST_F(ClumpTest, AnImmediateListKeepsRegisteredTypedEntriesInListOrder) {
  MountAndStart({Entry("b", &g_clumpDataType, "bee"), Entry("a", &g_clumpDataType, "ay")});
  Clump* clump = Clump::CreateImmediate("[\"*a:ClumpTestData\", \"b:ClumpTestData\", \"c:NoSuch\", \"d\", \"e:ClumpTestData\"]");
  ASSERT_NE(clump, nullptr);
  EXPECT_STREQ(clump->GetName(), "cutscene");
  ASSERT_EQ(clump->GetMemberCount(), 2u);
  EXPECT_EQ(clump->GetMember(0), Handle("b", &g_clumpDataType));
  EXPECT_EQ(clump->GetMember(1), kRsNullHandle);  // "e" does not exist
  Clump::LoadBlocking(clump);
  // The null handle of \"e\" does not keep the clump from counting as loaded.
  EXPECT_TRUE(Clump::IsLoaded(clump));
  Clump::Delete(clump);
  EXPECT_EQ(Clump::CreateImmediate(""), nullptr);
}

class LoadedClumpTest : public ClumpTest {
protected:
  void SetUp() override {
    ClumpTest::SetUp();
    MountAndStart({Entry("m/0", &g_clumpDataType, "zero"), Entry("m/1", &g_clumpDataType, "one"),
                   Entry("m/2", &g_clumpDataType, "two"), Entry("own", &g_clumpDataType, "own"),
                   Entry("tex", &g_clumpStreamedType, "texture")});
    RawClumpFile file;
    file.types = {"ClumpTestData"};
    file.strings = {"m/0", "m/1", "m/2", "Group"};
    file.members = {{0, 0}, {1, 0}, {2, 0}};
    file.clumps = {{3, {(0u << 8) | 3}}};
    ASSERT_TRUE(LoadClumpBytes(file.Bytes()));
    clump = Clump::CreateByName("Group");
    ASSERT_NE(clump, nullptr);
    // The handles are kept apart from the clump, so tests can look at the table rows without going
    // through the code they check.
    for (u32 i = 0; i < 3; ++i) members.push_back(clump->GetMember(i));
  }
  void TearDown() override {
    // Deleted before the base class clears the database, since the clump was made from one of its
    // definitions.
    Clump::Delete(clump);
    ClumpTest::TearDown();
  }
  // Covers resources added to the clump as well as those of its definition, in member order.
  std::vector<u32> RefCounts() {
    std::vector<u32> counts;
    for (u32 i = 0; i < clump->GetMemberCount(); ++i) counts.push_back(table->GetRefCount(Row(clump->GetMember(i))));
    return counts;
  }

  Clump* clump = nullptr;
  std::vector<s32> members;
};

// The result tells whether the handle was already a member, not whether the call succeeded: a new
// handle and a null one both give false. The count of 4 shows that own went in once and that
// neither the null nor the repeated definition member did.
TEST_F(LoadedClumpTest, AddResourceAddsAHandleOnceAndNeverADefinitionMember) {
  const s32 own = Handle("own", &g_clumpDataType);
  EXPECT_TRUE(Clump::AddResource(members[1], clump));
  EXPECT_FALSE(Clump::AddResource(kRsNullHandle, clump));
  EXPECT_FALSE(Clump::AddResource(own, clump));
  EXPECT_TRUE(Clump::AddResource(own, clump));
  EXPECT_EQ(clump->GetMemberCount(), 4u);
  EXPECT_EQ(clump->GetMember(3), own);
  // A referenced clump references what it gains.
  Clump::AdjustReference(1, clump);
  const s32 tex = Handle("tex", &g_clumpStreamedType);
  EXPECT_FALSE(Clump::AddResource(tex, clump));
  // The clump already held a reference when tex joined, so tex is referenced at once and will be
  // balanced when the clump lets go of its members.
  EXPECT_EQ(table->GetRefCount(Row(tex)), 1u);
  EXPECT_EQ(RefCounts(), (std::vector<u32>{1, 1, 1, 1, 1}));
}

TEST_F(LoadedClumpTest, LoadBlockingLoadsEveryMemberAndIsLoadedIgnoresStreamedTypes) {
  EXPECT_FALSE(Clump::IsLoaded(clump));
  Clump::AddResource(Handle("tex", &g_clumpStreamedType), clump);
  Clump::LoadBlocking(clump);
  for (s32 member : members) EXPECT_NE(table->GetLoadedObject(Row(member)), nullptr);
  EXPECT_TRUE(Clump::IsLoaded(clump));
  EXPECT_EQ(table->GetPendingCount(), 0u);

  // A streamed member still loading does not hold the clump back.
  Clump* other = Clump::CreateByName("Group");
  ASSERT_NE(other, nullptr);
  const s32 tex = Handle("tex", &g_clumpStreamedType);
  // LoadBlocking has loaded tex as well, so it is unloaded again to make the Preload below start a
  // new request for it.
  table->UnloadRow(Row(tex), &g_clumpStreamedType, false, false, false);
  Clump::AddResource(tex, other);
  Clump::Preload(other, 0);
  EXPECT_TRUE(Clump::IsLoaded(other));
  Clump::Delete(other);
  // Lets the streamed read finish, so that nothing is in flight when the packs are torn down.
  table->WaitForAllPending(true, nullptr);
}

TEST_F(LoadedClumpTest, PreloadRequestsAtTheLevelPriorityWithoutWaitingOrReferencing) {
  Clump::Preload(clump, 0);
  // Finished reads wait for this thread to build them.
  for (s32 member : members) {
    // Both flags are masked and compared together, so a row that is pending at normal priority
    // fails too.
    EXPECT_EQ(table->GetState(Row(member)) & (kRSROW_Pending | kRSROW_LowPriority), kRSROW_Pending | kRSROW_LowPriority);
    EXPECT_EQ(table->GetRefCount(Row(member)), 0u);
  }
  table->WaitForAllPending(true, nullptr);
  EXPECT_EQ(table->GetPendingCount(), 0u);
  Clump::Preload(clump, 1);  // loaded and referenced: nothing more is asked
  EXPECT_EQ(table->GetPendingCount(), 0u);
}

// The clump's own count goes 0, 3, 4, 3, 0, while its members change at the first and last step
// only, by one each. The return value is 0 until the step that brings the count back to zero,
// which gives 3.
TEST_F(LoadedClumpTest, TheFirstReferenceAndTheReturnToZeroEachChangeMembersOnce) {
  Clump::LoadBlocking(clump);
  EXPECT_EQ(Clump::AdjustReference(3, clump), 0u);
  EXPECT_EQ(RefCounts(), (std::vector<u32>{1, 1, 1}));
  EXPECT_EQ(Clump::AdjustReference(1, clump), 0u);
  EXPECT_EQ(Clump::AdjustReference(-1, clump), 0u);
  EXPECT_EQ(RefCounts(), (std::vector<u32>{1, 1, 1}));
  EXPECT_EQ(Clump::AdjustReference(-3, clump), 3u);
  EXPECT_EQ(RefCounts(), (std::vector<u32>{0, 0, 0}));
  // Delete drops whatever count is left.
  Clump* other = Clump::CreateByName("Group");
  ASSERT_NE(other, nullptr);
  Clump::AdjustReference(2, other);
  EXPECT_EQ(RefCounts(), (std::vector<u32>{1, 1, 1}));
  Clump::Delete(other);
  EXPECT_EQ(RefCounts(), (std::vector<u32>{0, 0, 0}));
}

// The target starts without members, so the three copied handles all count as its own and none
// comes from a definition.
TEST_F(LoadedClumpTest, PinAllPinsEveryMemberAndAddClumpCopiesMembers) {
  Clump named;
  Clump::InitNamed("Copy", &named);
  Clump::AddClump(clump, &named);
  EXPECT_EQ(named.GetMemberCount(), 3u);
  EXPECT_EQ(named.GetOwnMemberCount(), 3u);
  Clump::PinAll(&named);
  for (s32 member : members) EXPECT_EQ(table->GetPinCount(Row(member)), 1u);
  Clump::Delete(&named);
}

// The database lies in a second pack, while its member m/0 is in the first, which must be mounted
// already for the name to resolve during the load. The load turns primeClumps on and leaves the
// warning switch as the caller had it.
TEST_F(ClumpTest, LoadClumpDatabaseReadsTheBlobInResolveNowModeWithTheWarningSwitchRestored) {
  MountAndStart({Entry("m/0", &g_clumpDataType, "zero")});
  RawClumpFile file;
  file.types = {"ClumpTestData"};
  file.strings = {"m/0", "Group"};
  file.members = {{0, 0}};
  file.clumps = {{1, {(0u << 8) | 1}}};
  const std::vector<u8> bytes = file.Bytes();
  std::string error;
  kwpack::PackInput database = BlobEntry("Data/Test.Clumps", std::string(bytes.begin(), bytes.end()));
  // A second pack holds the database.
  Write("Data.~p", {database});
  ASSERT_NE(MountPack("Win/Packs/Data.~p", false), nullptr);
  SetClumpSettings(RsClumpSettings{false, true});
  EXPECT_TRUE(LoadClumpDatabase("Data/Test.Clumps"));
  EXPECT_TRUE(GetClumpSettings().primeClumps);
  EXPECT_TRUE(GetClumpSettings().warnOnForbiddenPackfiles);
  EXPECT_EQ(ClumpDatabase::GetResolvedCount(), 1u);
  const ClumpDefinition* group = ClumpDatabase::FindByName("Group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(ClumpDefinition::GetMember(group, 0), Handle("m/0", &g_clumpDataType));
  EXPECT_FALSE(LoadClumpDatabase("Data/None.Clumps"));
  EXPECT_FALSE(LoadClumpDatabase(""));
  // The blob is released again.
  const s32 blob = ResolveBlobId("Data/Test.Clumps");
  // The load needs the blob's bytes just while reading them, so no pin may be left.
  EXPECT_EQ(table->GetPinCount(Row(blob)), 0u);
}

TEST_F(ClumpTest, KwpackWritesTheManifestsClumpDatabasesIntoTheirPacks) {
  MakeFolder("src");
  PutFile("src/a.txt", "aaa");
  PutFile("src/b.txt", "bbb");
  // Clump lines give the pack, the database, the clump, the member and its type. They are mixed
  // with ordinary entries and one clump is spread over separate lines, so the builder has to
  // gather them by database and clump name.
  PutFile("manifest.txt",
          "clump  Base  Data/Main.Clumps  Always.Load  Data/A.txt     Blob\n"
          "Base   Data/A.txt  Blob  stored  src/a.txt\n"
          "Base   Data/B.txt  Blob  zlib    src/b.txt\n"
          "clump  Base  Data/Main.Clumps  Always.Load  Data/B.txt     Blob\n"
          "clump  Base  Data/Main.Clumps  Menu         Data/B.txt     Blob\n"
          "clump  Base  Data/Main.Clumps  Menu         Data/None.txt  Blob\n");
  std::vector<std::string> packs;
  std::string error;
  ASSERT_TRUE(kwpack::BuildPacksFromManifest(Path("manifest.txt"), Path("Win/Packs"), &packs, &error)) << error;
  EXPECT_EQ(packs, std::vector<std::string>{"Base"});
  ASSERT_TRUE(MountPacks());
  table->GetIoMgr()->Start();
  ASSERT_TRUE(LoadClumpDatabase("Data/Main.Clumps"));
  // Four clump lines name three different members, one of them missing from the pack; it is still
  // stored, and Menu therefore has two.
  EXPECT_EQ(ClumpDatabase::GetMemberCount(), 3u);  // Data/B.txt once
  Clump* always = Clump::CreateByName("Always.Load");
  ASSERT_NE(always, nullptr);
  ASSERT_EQ(always->GetMemberCount(), 2u);
  EXPECT_EQ(always->GetMember(0), ResolveBlobId("Data/A.txt"));
  EXPECT_EQ(always->GetMember(1), ResolveBlobId("Data/B.txt"));
  EXPECT_NE(always->GetMember(1), kRsNullHandle);
  Clump::Delete(always);
  Clump* menu = Clump::CreateByName("Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetMemberCount(), 2u);
  Clump::Delete(menu);

  std::vector<kwpack::ManifestLine> lines;
  // The type at the end of the line is absent, and the error has to name the line.
  EXPECT_FALSE(kwpack::ParseManifest("clump Base Data/Main.Clumps Always.Load Data/A.txt\n", &lines, &error));
  EXPECT_NE(error.find("manifest line 1"), std::string::npos);
}

}  // namespace
