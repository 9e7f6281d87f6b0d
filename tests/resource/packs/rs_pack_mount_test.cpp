/*
 * Exercises mounting from the packs on disk to the resource names they serve. Each mount test
 * writes packs into the scratch root, calls MountPacks and then asks the instance table which file
 * answers a name. The order of mounting matters throughout, because the first pack with a name
 * keeps it and later rows with that name are shadowed. Language switching is tested on the mounted
 * pack object itself, which has to keep its rows while its data file changes.
 */
#include "resource/packs/rs_pack_mount.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "core/memory/memory.h"

#include "resource/packs/rs_pack_file.h"
#include "tests/resource/packs/pack_test_support.h"

namespace {

using packtest::PackTest;

s32 MountTestHandle(const char* name) { return ResolveResourceIdLocked(name, RsTypeOf<Blob>::Descriptor()); }

// The file that serves the name, or null.
RsFile* MountTestFileOf(Rs_InstanceMgr* table, const char* name) {
  const s32 handle = MountTestHandle(name);
  // A handle carries the row above its low four bits, so 0x25 would mean row 2. The cast to
  // unsigned keeps the shift from copying a sign bit.
  return handle == kRsNullHandle ? nullptr : table->GetFile(u32(handle) >> 4);
}

std::string MountTestShortName(RsFile* file) {
  if (file == nullptr || file->GetPath() == nullptr) return "<none>";
  const std::string path = file->GetPath();
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is returned.
  return path.substr(path.rfind('/') + 1);
}

TEST(PackMounting, LanguageCodesAndLocalisedPaths) {
  // Indexes 0 to 5 have their own codes; 6, 7 and even the largest u32 fall back to "enUS".
  const char* codes[] = {"enUS", "frFR", "itIT", "deDE", "esES", "jaJP", "enUS", "enUS"};
  for (u32 i = 0; i < 8; ++i) EXPECT_STREQ(LanguageCode(i), codes[i]) << i;
  EXPECT_STREQ(LanguageCode(0xFFFFFFFFu), "enUS");
  struct Case {
    const char* path;
    bool localised;
  };
  // A localised path needs a slash before "loc", in upper or lower case, and an underscore after
  // it. That is why a bare "Loc_enUS.~p", "Local" and "a/loc" are all refused.
  const Case cases[] = {{"Win/Packs/Loc_frFR.~p", true}, {"/data/win/packs/LOC_x", true}, {"Loc_enUS.~p", false},
                        {"Win/Packs/Local.~p", false},    {"a/loc", false},              {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsLocalizedPackPath(c.path), c.localised) << c.path;
  EXPECT_FALSE(IsLocalizedPackPath(nullptr));
}

class PackMountTest : public PackTest {
protected:
  // Both packs hold the same number of entries, of the same type and in the same order. AdoptPack
  // demands the first two, and pairing by index makes the third necessary for the texts to match.
  void WriteLanguages() {
    Write("Loc_enUS.~p", {BlobEntry("Text/Greeting", "hello"), BlobEntry("Text/Bye", "bye")});
    Write("Loc_frFR.~p", {BlobEntry("Text/Greeting", "bonjour"), BlobEntry("Text/Bye", "au revoir")});
  }
};

TEST_F(PackMountTest, ListedPacksMountInNameOrderThenTheEnglishPackAndTheFirstKeepsAName) {
  WriteLanguages();
  // A pack of one entry is still a pack: it keeps its place in the order.
  Write("a_first.~p", {BlobEntry("Shared", "from a")});
  Write("B_second.~p", {BlobEntry("Shared", "from b"), BlobEntry("OnlyB", "b")});
  Write("c_third.~p", {BlobEntry("Text/Greeting", "not localised")});
  ASSERT_TRUE(MountPacks());
  ASSERT_EQ(GetMountedFileCount(), 4u);
  // Case is ignored when sorting: by plain character codes "B_second" would come before "a_first".
  const char* order[] = {"a_first.~p", "B_second.~p", "c_third.~p", "Loc_enUS.~p"};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(MountTestShortName(GetMountedFile(i)), order[i]);
  EXPECT_EQ(MountTestShortName(MountTestFileOf(table, "Shared")), "a_first.~p");
  EXPECT_EQ(MountTestShortName(MountTestFileOf(table, "OnlyB")), "B_second.~p");
  // The localised pack only adds the names nobody else has.
  EXPECT_EQ(MountTestShortName(MountTestFileOf(table, "Text/Greeting")), "c_third.~p");
  EXPECT_EQ(MountTestShortName(MountTestFileOf(table, "Text/Bye")), "Loc_enUS.~p");
  // Row 0 of this pack is its "Shared", already taken by a_first, so it is marked shadowed. Row 1
  // is "OnlyB", which no earlier pack has.
  RsFile* second = GetMountedFile(1);
  EXPECT_NE(table->GetState(second->GetFirstRow()) & kRSROW_Shadowed, 0u);
  EXPECT_EQ(table->GetState(second->GetFirstRow() + 1) & kRSROW_Shadowed, 0u);
  // Listed packs may be cached, the localised one never.
  EXPECT_TRUE(GetMountedFile(0)->IsCacheable());
  EXPECT_FALSE(GetMountedFile(3)->IsCacheable());
}

TEST_F(PackMountTest, ThePatchPackComesFirstOnlyWithAPatchFolder) {
  WriteLanguages();
  MakeFolder("Patch");
  std::string error;
  // Uses the writer directly, because the fixture's Write only reaches Win/Packs.
  ASSERT_TRUE(kwpack::WritePack(Path("Patch/Patch.~p"), {BlobEntry("Shared", "patched")}, {}, &error)) << error;
  Write("Main.~p", {BlobEntry("Shared", "main"), BlobEntry("Other", "o")});
  ASSERT_TRUE(MountPacks());
  EXPECT_EQ(MountTestShortName(MountTestFileOf(table, "Shared")), "Main.~p");
  // Emptying the table lets the second MountPacks start from nothing, with no rows of the first
  // mount left to claim "Shared".
  table->Shutdown();
  table->Reset();

  SetPatchFolder("Patch");
  const bool mounted = MountPacks();
  // Cleared before the assertion, since a failed ASSERT leaves the test at once and the patch
  // folder would stay set for later tests.
  SetPatchFolder("");
  ASSERT_TRUE(mounted);
  EXPECT_EQ(MountTestShortName(GetMountedFile(0)), "Patch.~p");
  EXPECT_EQ(MountTestShortName(MountTestFileOf(table, "Shared")), "Patch.~p");
}

TEST_F(PackMountTest, WithoutUsePackfilesNothingIsMounted) {
  WriteLanguages();
  Write("Main.~p", {BlobEntry("Shared", "main"), BlobEntry("Other", "o")});
  RsNameSettings settings;
  settings.usePackfiles = false;
  SetResourceNameSettings(settings);
  // Switched off is not an error: the call succeeds and mounts nothing, not even the English pack.
  EXPECT_TRUE(MountPacks());
  EXPECT_EQ(GetMountedFileCount(), 0u);
}

TEST_F(PackMountTest, APackThatCannotBeOpenedStopsTheStartWithPL) {
  Write("Good.~p", {BlobEntry("a", "1"), BlobEntry("b", "2")});
  // A link to a missing target appears in the folder listing but fails to open, which is how a
  // listed pack can be impossible to open.
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("Win/Packs/Broken.~p").c_str()), 0);
  const u32 listed = GetListedPackCount();
  LogCapture log;
  EXPECT_FALSE(MountPacks());
  const std::string text = "PL " + std::to_string(listed) + " " + Path("Win/Packs/Broken.~p");
  EXPECT_EQ(log.CountContaining(text), 1);
  ASSERT_EQ(s_boxes.size(), 1u);
  EXPECT_EQ(s_boxes[0], "Error: " + text);
  // Good.~p could have been mounted, but one pack that fails to open leaves none behind.
  EXPECT_EQ(GetMountedFileCount(), 0u);
}

TEST_F(PackMountTest, AnInvalidListedPackIsSkipped) {
  WriteLanguages();
  PutFile("Win/Packs/Broken.~p", "data");
  // Here the data file opens and only the header is bad. That costs one log line and this one
  // pack, while a data file that cannot be opened stops the start.
  PutFile("Win/Packs/Broken.~h", "not a header");
  Write("Main.~p", {BlobEntry("a", "1"), BlobEntry("b", "2")});
  LogCapture log;
  ASSERT_TRUE(MountPacks());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.CountContaining("\"Win/Packs/Broken.~p\" is not a valid pack"), 1);
  // The two are Main.~p and the English pack, which is mounted after the listed ones.
  ASSERT_EQ(GetMountedFileCount(), 2u);
  EXPECT_EQ(MountTestShortName(GetMountedFile(0)), "Main.~p");
}

TEST_F(PackMountTest, SwitchingLanguageSwapsDataInPlaceAndAsksAgainOnlyForResourcesInUse) {
  WriteLanguages();
  ASSERT_TRUE(MountPacks());
  RsPackFile* loc = dynamic_cast<RsPackFile*>(MountTestFileOf(table, "Text/Greeting"));
  ASSERT_NE(loc, nullptr);
  const u32 first = loc->GetFirstRow();
  // Row 0 in use (loaded and referenced), row 1 never asked for.
  Blob* blob = static_cast<Blob*>(MemNew(sizeof(Blob), kMEMTAG_RsrcSystem));
  *blob = Blob{0, nullptr, nullptr};
  // Marking the row and installing an object by hand puts it in the state of a resource in use,
  // without running a real load.
  table->MarkReferenced(first);
  table->InstallObject(first, blob);
  ASSERT_EQ(table->GetLoadedObject(first), blob);
  ASSERT_EQ(table->GetState(first + 1) & kRSROW_Referenced, 0u);

  struct Step {
    u32 language;
    const char* pack;
  };
  // The second step repeats the language already mounted. Index 7 falls back to English, and index
  // 2 is Italian, for which no pack was written, so the English one stays.
  const Step steps[] = {{1, "Loc_frFR.~p"}, {1, "Loc_frFR.~p"}, {7, "Loc_enUS.~p"}, {2, "Loc_enUS.~p"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.language);
    MountLocalizedPack(step.language);
    EXPECT_EQ(MountTestShortName(loc), step.pack);
    // Same object, same rows, same handles.
    EXPECT_EQ(MountTestFileOf(table, "Text/Greeting"), loc);
    EXPECT_EQ(loc->GetFirstRow(), first);
    EXPECT_FALSE(loc->IsCacheable());
  }
  // Nobody asked for the row that was not in use.
  EXPECT_EQ(table->GetState(first + 1) & kRSROW_Referenced, 0u);
  // The object installed before the first switch is still the loaded one, so a switch does not
  // empty the row of a resource in use.
  EXPECT_EQ(table->GetLoadedObject(first), blob);
  EXPECT_EQ(GetMountedFileCount(), 1u);
}

TEST_F(PackMountTest, WithoutAnyLocalisedPackNothingIsMounted) {
  Write("Main.~p", {BlobEntry("a", "1"), BlobEntry("b", "2")});
  ASSERT_TRUE(MountPacks());
  // With no localised pack mounted there is none to exchange, so the call must leave the count at
  // 1.
  MountLocalizedPack(1);
  EXPECT_EQ(GetMountedFileCount(), 1u);
  EXPECT_EQ(MountTestHandle("Text/Greeting"), kRsNullHandle);
}

}  // namespace
