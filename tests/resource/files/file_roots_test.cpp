/*
 * Checks how paths written in either separator style and any letter case become disk paths, and
 * how files under them are opened, listed and deleted. The plain tests work on text alone. The
 * fixture tests run on a real scratch folder that four of the file roots are pointed at. Those
 * roots are shared by the whole process, so SetUp saves them, each test may change them further,
 * and TearDown puts them back. The last test also depends on the shared install manager, whose
 * state can outlive a test.
 */
#include "resource/files/file_roots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/text/string.h"
#include "resource/files/file.h"
#include "resource/files/hd_install.h"
#include "tests/resource/files/temp_folder.h"

namespace {

// Points the read, write and user roots into the scratch folder and puts
// the old roots back afterwards.
class FileRootsTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The text is copied into std::string, so later SetFileRoot calls can't alter what was saved.
    // Each index below kFileRoot_Count must give non-null text here, because a std::string can't
    // be assigned from null.
    for (int root = 0; root < kFileRoot_Count; ++root) m_saved[root] = GetFileRoot(root);
    MakeFolder("read");
    MakeFolder("write");
    MakeFolder("user");
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, Path("read").c_str()));
    ASSERT_TRUE(SetFileRoot(kFileRoot_Write, Path("write").c_str()));
    ASSERT_TRUE(SetFileRoot(kFileRoot_User, Path("user").c_str()));
    // Both user roots share one folder, which is why roots 4 and 6 give the same path in the
    // BuildFilePath test.
    ASSERT_TRUE(SetFileRoot(kFileRoot_User2, Path("user").c_str()));
  }
  void TearDown() override {
    // Roots 0 and 5 are left out because SetFileRoot refuses them: they have no text of their own
    // to restore.
    for (int root : {1, 2, 3, 4, 6}) SetFileRoot(root, m_saved[root].c_str());
    TempFolderTest::TearDown();
  }
  // The caller owns the returned File. A refused or failed open gives an empty pointer, so tests
  // check the result as a bool before using it.
  std::unique_ptr<File> Open(const char* path, int root, u32 flags) {
    return std::unique_ptr<File>(File::Open(path, root, flags));
  }
  std::string m_saved[kFileRoot_Count];
};

TEST(FilePaths, DataFoldersHaveTheirFixedNames) {
  const char* expected[8] = {"Win/Munged", "Win/Cache", "Unmunged", "Win/Packs", "Data", "SourceData", "XPCache", ""};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(DataFolderName(i), expected[i]);
  // The first index past either end of the table gives null instead of reading outside it.
  EXPECT_EQ(DataFolderName(8), nullptr);
  EXPECT_EQ(DataFolderName(-1), nullptr);
}

TEST(FilePaths, NormalizeTurnsEverySeparatorRunIntoOneSlash) {
  // In the second row the four separators between a and b shrink to one slash, while the single
  // trailing one is converted and kept. In the third row a leading double separator also becomes
  // one slash, so a network path loses its double start.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Data\\Config//Boot.lua", "Data/Config/Boot.lua"},
      {"a/\\/\\b\\", "a/b/"},
      {"\\\\server\\share", "/server/share"},
      {"", ""},
  };
  char out[kMaxPath];
  for (const Case& c : cases) {
    ASSERT_NE(NormalizePath(c.in, out), nullptr) << c.in;
    EXPECT_STREQ(out, c.out);
  }
  // 259 characters and the terminator take 260 bytes, which is the longest result accepted. One
  // more character gives null.
  std::string fits(259, 'x');
  EXPECT_NE(NormalizePath(fits.c_str(), out), nullptr);
  std::string tooLong(260, 'x');
  EXPECT_EQ(NormalizePath(tooLong.c_str(), out), nullptr);
  // Collapsing counts: 300 characters that shrink below the limit fit.
  std::string collapsing = std::string(100, 'a') + std::string(200, '/') + "b";
  ASSERT_NE(NormalizePath(collapsing.c_str(), out), nullptr);
  // 100 letters, one slash left from the run of 200, and the final b make 102.
  EXPECT_EQ(std::strlen(out), 102u);
}

TEST(FilePaths, PathsEqualIgnoresCaseAndSeparatorKind) {
  // The length is an upper limit, and comparison also stops at the end of the text. "Data/Config"
  // and "Data/Other" agree over 5 characters but differ at the sixth, C against O. With a limit of
  // 100, "abc" equals itself but not "abcd". The characters [ and { lie 0x20 apart just like A and
  // a, so folding by that bit alone would wrongly match them.
  struct Case {
    const char* a;
    const char* b;
    u32 length;
    bool equal;
  } cases[] = {
      {"Data\\Config", "data/CONFIG", 11, true}, {"Data/Config", "Data/Other", 5, true},
      {"Data/Config", "Data/Other", 6, false},   {"abc", "abc", 100, true},
      {"abc", "abcd", 100, false},               {"a_b", "A_B", 3, true},
      {"[", "{", 1, false},  // only A to Z fold
  };
  for (const Case& c : cases) EXPECT_EQ(PathsEqual(c.a, c.b, c.length), c.equal) << c.a << " " << c.b;
}

TEST(FilePaths, HashPathFoldsCaseAndSeparators) {
  EXPECT_EQ(HashPath(""), 0u);
  EXPECT_EQ(HashPath("a"), 97u);
  // The hash starts at 0 and for each character multiplies by 31 and adds: 97 * 31 + 98 = 3105.
  // Folding has to agree with PathsEqual, or equal paths would land on different hashes.
  EXPECT_EQ(HashPath("ab"), 97u * 31 + 98);
  EXPECT_EQ(HashPath("UI\\Flash\\Pause"), HashPath("ui/flash/pause"));
  // Bytes above 0x7F count as signed characters.
  EXPECT_EQ(HashPath("\xE9"), 0xFFFFFFE9u);
  // As a signed character 0xE9 is -23, so the 32-bit sum wraps around to 3007 - 23 = 2984.
  EXPECT_EQ(HashPath("a\xE9"), 97u * 31 + 0xFFFFFFE9u);
}

TEST(FilePaths, FileNameAndExtensionParts) {
  // The extension runs from the last dot, dot included, and is looked for in the last path part
  // alone. That is why the dot in "Folder.d/file" doesn't count.
  struct Case {
    const char* path;
    const char* name;
    const char* extension;  // null: none
  } cases[] = {
      {"Data/Config/boot.lua", "boot.lua", ".lua"},
      {"Win\\Packs\\Main.~p", "Main.~p", ".~p"},
      {"Folder.d/file", "file", nullptr},
      {"noext", "noext", nullptr},
      {"a.b.c", "a.b.c", ".c"},
      {"dir/", "", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FileNamePart(c.path), c.name) << c.path;
    const char* ext = FindExtension(c.path);
    if (c.extension)
      EXPECT_STREQ(ext, c.extension) << c.path;
    else
      EXPECT_EQ(ext, nullptr) << c.path;
  }
}

TEST_F(FileRootsTest, BuildFilePathUsesEachRoot) {
  ASSERT_TRUE(SetFileRoot(kFileRoot_ConsoleDrive, "XboxDrive/D"));
  // The row for root 1 needs this file, since a relative path under the read root is refused when
  // nothing exists there.
  PutFile("read/there.txt", "x");
  // Root 0 builds under the write root here, although Open reads from the read root when given the
  // same number. An empty path gives the root itself without a trailing slash.
  struct Case {
    int root;
    const char* path;
    std::string expected;
  } cases[] = {
      {0, "a\\b.txt", Path("write/a/b.txt")},
      {1, "there.txt", Path("read/there.txt")},
      {2, "a//b.txt", Path("write/a/b.txt")},
      {3, "a.txt", "XboxDrive/D/a.txt"},
      {4, "a.txt", Path("user/a.txt")},
      {5, "rel/a.txt", "rel/a.txt"},
      {6, "a.txt", Path("user/a.txt")},
      {2, "", Path("write")},
      // Absolute paths ignore the root asked for.
      {1, "C:\\Games\\x.txt", "C:/Games/x.txt"},
      {2, "//server/share/x", "/server/share/x"},
      {3, "/opt/data/x", "/opt/data/x"},
  };
  char buffer[kMaxPath];
  for (const Case& c : cases) {
    ASSERT_NE(BuildFilePath(c.path, buffer, c.root), nullptr) << c.root << " " << c.path;
    EXPECT_EQ(std::string(buffer), c.expected);
  }
  EXPECT_EQ(BuildFilePath("a.txt", buffer, 7), nullptr);
  EXPECT_EQ(BuildFilePath("a.txt", buffer, -1), nullptr);
}

TEST_F(FileRootsTest, BuildFilePathUnderTheReadRootNeedsAnExistingPathButFillsTheBuffer) {
  char buffer[kMaxPath];
  EXPECT_EQ(BuildFilePath("missing.txt", buffer, kFileRoot_Read), nullptr);
  EXPECT_EQ(std::string(buffer), Path("read/missing.txt"));
  MakeFolder("read/Data");
  // A folder satisfies the existence check as well as a file does.
  EXPECT_NE(BuildFilePath("Data", buffer, kFileRoot_Read), nullptr);
  // The data's case need not match the disk's.
  EXPECT_NE(BuildFilePath("DATA", buffer, kFileRoot_Read), nullptr);
}

TEST_F(FileRootsTest, OverLongPathsFailWithoutWritingPastTheBuffer) {
  // The 16 extra bytes are a guard zone. They are filled with # and must still hold it after the
  // call, while the content of the first kMaxPath bytes is left open.
  char buffer[kMaxPath + 16];
  std::memset(buffer, '#', sizeof buffer);
  std::string path(kMaxPath - 2, 'p');  // fits alone, not behind the root
  EXPECT_EQ(BuildFilePath(path.c_str(), buffer, kFileRoot_Write), nullptr);
  for (size_t i = kMaxPath; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#');
  std::string deep = Path("write/") + std::string(300, 'd') + "/x";
  EXPECT_FALSE(CreateFolders(deep.c_str()));
  EXPECT_FALSE(Open(path.c_str(), kFileRoot_Write, 0x1100));
}

TEST_F(FileRootsTest, SetFileRootNormalisesAndRefusesRootsWithoutText) {
  ASSERT_TRUE(SetFileRoot(kFileRoot_User, "C:\\Users\\me\\\\Kettlewick\\"));
  EXPECT_STREQ(GetFileRoot(kFileRoot_User), "C:/Users/me/Kettlewick");
  // A trailing separator is dropped from a root, except when the slash is the whole root.
  ASSERT_TRUE(SetFileRoot(kFileRoot_User, "/"));
  EXPECT_STREQ(GetFileRoot(kFileRoot_User), "/");
  EXPECT_FALSE(SetFileRoot(kFileRoot_Default, "x"));
  EXPECT_FALSE(SetFileRoot(kFileRoot_Absolute, "x"));
  EXPECT_FALSE(SetFileRoot(7, "x"));
  // The absolute root reads as empty text, but an unknown number reads as null. Callers that copy
  // the result into a string depend on that difference.
  EXPECT_STREQ(GetFileRoot(kFileRoot_Absolute), "");
  EXPECT_EQ(GetFileRoot(7), nullptr);
}

TEST_F(FileRootsTest, StripRootPrefixRemovesAKnownRootAndItsSeparator) {
  // The root matches whatever separator follows it, and the rest comes back unconverted, with its
  // backslashes.
  std::string underRead = Path("read") + "\\Data\\x.lua";
  EXPECT_STREQ(StripRootPrefix(underRead.c_str()), "Data\\x.lua");
  std::string underWrite = Path("WRITE/save.sav");
  EXPECT_STREQ(StripRootPrefix(underWrite.c_str()), "save.sav");
  std::string underUser = Path("user/options.sav");
  EXPECT_STREQ(StripRootPrefix(underUser.c_str()), "options.sav");
  std::string sibling = Path("reader/x");  // begins with the read root's text only
  // This compares pointers, not text: a path under no known root is returned as the very same
  // pointer. A match must end at a separator, so "reader" is not taken for "read" plus "er".
  EXPECT_EQ(StripRootPrefix(sibling.c_str()), sibling.c_str());
  const char* relative = "Data/x.lua";
  EXPECT_EQ(StripRootPrefix(relative), relative);
}

TEST_F(FileRootsTest, OpenFlagRules) {
  // The two contents differ in length, 9 and 10 bytes, so the count from Read tells which root a
  // file came from.
  PutFile("read/data.bin", "read root");
  PutFile("write/data.bin", "write root");
  char buf[32] = {};

  // 0x800 alone opens for reading.
  std::unique_ptr<File> file = Open("data.bin", kFileRoot_Read, 0x800);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Read(buf, sizeof buf), 9);
  EXPECT_LT(file->Write("x", 1), 0);
  file.reset();

  EXPECT_FALSE(Open("data.bin", kFileRoot_Read, 0x400 | 0x80000));  // unknown bit
  EXPECT_FALSE(Open("data.bin", kFileRoot_Read, 0x400 | 0x40000));
  EXPECT_FALSE(Open("data.bin", kFileRoot_Read, 0x400 | 0x1));
  EXPECT_FALSE(Open("data.bin", kFileRoot_Write, 0x100));  // no access
  EXPECT_FALSE(Open(nullptr, kFileRoot_Read, 0x400));

  // Root 0: reading comes from the read root, creating or writing goes to
  // the write root.
  file = Open("data.bin", kFileRoot_Default, 0x400);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Read(buf, sizeof buf), 9);
  // Adding 0x1000 to the read flag is enough to move root 0 to the write root. The existing
  // content survives, as all 10 bytes can still be read.
  file = Open("data.bin", kFileRoot_Default, 0x1400);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Read(buf, sizeof buf), 10);
  file.reset();

  // Reading through 0x400 shares: two readers at once.
  std::unique_ptr<File> a = Open("data.bin", kFileRoot_Read, 0x400);
  std::unique_ptr<File> b = Open("data.bin", kFileRoot_Read, 0x400);
  EXPECT_TRUE(a && b);
}

TEST_F(FileRootsTest, OpenWithoutAReadRootUsesThePathAsGiven) {
  ASSERT_TRUE(SetFileRoot(kFileRoot_Read, ""));
  PutFile("loose.txt", "loose");
  std::unique_ptr<File> file = Open(Path("loose.txt").c_str(), kFileRoot_Default, 0x400);
  ASSERT_TRUE(file);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(m_root.c_str()), 0);
  file = Open("LOOSE.TXT", kFileRoot_Default, 0x400);
  // This must stay an EXPECT. An ASSERT would leave the test on failure before the working
  // directory, which the whole process shares, is put back.
  EXPECT_TRUE(file);
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(FileRootsTest, OpenFindsCaseMismatchedDataPathsAndCreatesFoldersOnDemand) {
  MakeFolder("read/Data");
  MakeFolder("read/Data/Config");
  PutFile("read/Data/Config/Boot.lua", "print(1)");
  std::unique_ptr<File> file = Open("DATA\\config\\boot.LUA", kFileRoot_Read, 0x400);
  ASSERT_TRUE(file);
  char buf[16] = {};
  EXPECT_EQ(file->Read(buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "print(1)");

  file = Open("Saves\\Slot1\\LV_save_1", kFileRoot_Write, 0x1100);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Write("KWSG", 4), 4);
  file.reset();
  EXPECT_EQ(ReadBack("write/Saves/Slot1/LV_save_1"), "KWSG");
  // The folder exists now in its first case; another case reuses it.
  file = Open("saves/slot1/other", kFileRoot_Write, 0x1100);
  ASSERT_TRUE(file);
  file.reset();
  EXPECT_TRUE(Exists("write/Saves/Slot1/other"));
  // On a case-sensitive disk, a lookup that missed the existing folder would have created a second
  // one here.
  EXPECT_FALSE(Exists("write/saves"));
}

TEST_F(FileRootsTest, FindFilesListsMatchingEntriesSortedWithoutHiddenOnes) {
  MakeFolder("read/Data");
  MakeFolder("read/Data/Prototypes");
  PutFile("read/Data/b.proto", "");
  PutFile("read/Data/A.proto", "");
  PutFile("read/Data/.hidden.proto", "");
  PutFile("read/Data/notes.txt", "");

  Array<String> names;
  names.PushBack(String("kept"));
  ASSERT_TRUE(FindFiles("data", kFileRoot_Read, names, "*.proto", false));
  ASSERT_EQ(names.Count(), 3u);
  // Results are appended, and what the array already held stays in front. Sorting the whole array
  // would have moved "kept" behind b.proto.
  EXPECT_STREQ(names[0].CStr(), "kept");
  EXPECT_STREQ(names[1].CStr(), "A.proto");
  EXPECT_STREQ(names[2].CStr(), "b.proto");

  Array<String> all;
  ASSERT_TRUE(FindFiles("Data", kFileRoot_Read, all, nullptr, true));
  ASSERT_EQ(all.Count(), 4u);
  // The null pattern matches all names and the last argument lets folders in. Plain byte order
  // would put the capital P before b and n, so this position rules that order out.
  EXPECT_STREQ(all[3].CStr(), "Prototypes");
  EXPECT_FALSE(FindFiles("Nothing", kFileRoot_Read, all, nullptr, true));
}

TEST_F(FileRootsTest, FileStatAndFileExists) {
  PutFile("write/x.input", "x");
  u64 time = 0;
  EXPECT_TRUE(FileStat(kFileRoot_Write, "X.INPUT", &time));
  // The time counts steps of 100 nanoseconds from the year 1601, and this constant is the distance
  // from there to 1970.
  EXPECT_GT(time, 116444736000000000ull);  // after 1970
  EXPECT_FALSE(FileStat(kFileRoot_Write, "y.input", &time));
  EXPECT_TRUE(FileExists(kFileRoot_Write, "x.input"));
  // Folders count as existing too. The next check shows that a file in one root isn't found
  // through another.
  EXPECT_TRUE(FileExists(kFileRoot_Absolute, Path("write").c_str()));
  EXPECT_FALSE(FileExists(kFileRoot_Read, "x.input"));
}

TEST_F(FileRootsTest, CreateFoldersMakesEveryFolderBeforeASlash) {
  std::string path = Path("write/one\\two/three/file.txt");
  EXPECT_TRUE(CreateFolders(path.c_str()));
  EXPECT_TRUE(Exists("write/one/two/three"));
  EXPECT_FALSE(Exists("write/one/two/three/file.txt"));
  EXPECT_TRUE(CreateFolders(path.c_str()));  // existing folders are fine
  // Text after the last separator is taken as a file name and not created. With a trailing slash,
  // "four" becomes a folder as well.
  std::string withSlash = Path("write/four/");
  EXPECT_TRUE(CreateFolders(withSlash.c_str()));
  EXPECT_TRUE(Exists("write/four"));
  EXPECT_FALSE(CreateFolders("relative/path/x"));
  EXPECT_FALSE(CreateFolders(nullptr));
  // An ordinary file stands where a folder is needed, so the path below it can't be made.
  PutFile("write/file", "");
  std::string blocked = Path("write/file/sub/x");
  EXPECT_FALSE(CreateFolders(blocked.c_str()));
}

TEST_F(FileRootsTest, DeleteFolderTreeEmptiesTheFolderButKeepsIt) {
  MakeFolder("write/cache");
  MakeFolder("write/cache/sub");
  MakeFolder("write/cache/sub/deeper");
  PutFile("write/cache/a.td", "a");
  PutFile("write/cache/sub/b.ti", "b");
  PutFile("write/cache/sub/deeper/c", "c");
  // A link to a folder outside is removed as a link, never followed.
  MakeFolder("outside");
  PutFile("outside/precious", "p");
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("write/cache/link").c_str()), 0);

  EXPECT_TRUE(DeleteFolderTree(Path("write/cache").c_str()));
  EXPECT_TRUE(Exists("write/cache"));
  EXPECT_FALSE(Exists("write/cache/a.td"));
  EXPECT_FALSE(Exists("write/cache/sub"));
  EXPECT_FALSE(Exists("write/cache/link"));
  EXPECT_EQ(ReadBack("outside/precious"), "p");

  EXPECT_FALSE(DeleteFolderTree(""));
  // This call names a real folder on the machine running the test, so the refusal has to come
  // before anything is deleted.
  EXPECT_FALSE(DeleteFolderTree("/"));
  EXPECT_FALSE(DeleteFolderTree("C:/"));
  EXPECT_FALSE(DeleteFolderTree(Path("missing").c_str()));
}

TEST_F(FileRootsTest, DeleteFolderTreeReportsWhatItCouldNotDelete) {
  MakeFolder("write/cache");
  MakeFolder("write/cache/sub");
  PutFile("write/cache/sub/.hidden", "h");  // never listed, so its folder stays
  PutFile("write/cache/a", "a");
  // False can mean partly done: a is gone, but the unlisted file keeps sub from being empty, so
  // sub can't be removed.
  EXPECT_FALSE(DeleteFolderTree(Path("write/cache").c_str()));
  EXPECT_FALSE(Exists("write/cache/a"));
  EXPECT_TRUE(Exists("write/cache/sub/.hidden"));
}

TEST_F(FileRootsTest, InstallRedirectWrapsUntilTheManagerIsReady) {
  PutFile("read/Main.~p", "pack");
  HdInstallManager& manager = HdInstallManager::Get();
  char out[kMaxPath];
  // An earlier run in the same process may already have started the shared manager, and the test
  // has no way to return it to idle. The wrapper can be observed in the idle state alone, so both
  // branches are accepted.
  if (manager.GetState() == HdInstallManager::kState_Idle) {
    EXPECT_EQ(manager.LookupInstalled(Path("read/Main.~p").c_str(), out), HdInstallManager::kLookup_NotReady);
    std::unique_ptr<File> file = Open("Main.~p", kFileRoot_Read, 0x20000 | 0x2C00);
    ASSERT_TRUE(file);
    // The kind must be asserted before the cast below, because static_cast doesn't check the
    // object's real type.
    ASSERT_EQ(file->GetKind(), File::kKind_InstalledWrapper);
    auto* wrapper = static_cast<HdInstalledFile*>(file.get());
    EXPECT_FALSE(wrapper->SwitchToInstalled());
    char buf[8] = {};
    EXPECT_EQ(file->Read(buf, 8) + file->Wait(), 4);
    EXPECT_EQ(file->Write("x", 1), kFileError_Other);
    EXPECT_EQ(file->GetAlignment(), 1u);
    EXPECT_EQ(file->GetTime(), 0u);
    EXPECT_EQ(file->GetSize(), 4);

    EXPECT_TRUE(manager.Start());
    EXPECT_TRUE(wrapper->SwitchToInstalled());  // stays on the file already open
    EXPECT_EQ(file->Seek(0, kFileSeek_Begin), 0);
    EXPECT_EQ(file->Read(buf, 8) + file->Wait(), 4);
  } else {
    EXPECT_TRUE(manager.Start());
  }
  // Both start at 1 so that the zeros checked below prove Poll wrote them.
  u64 done = 1, total = 1;
  EXPECT_TRUE(manager.Poll(&done, &total));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(total, 0u);
  // The answer for the same path has moved from not ready to not installed. The same open flags
  // therefore now give an ordinary file instead of a wrapper.
  EXPECT_EQ(manager.LookupInstalled(Path("read/Main.~p").c_str(), out), HdInstallManager::kLookup_NotInstalled);
  std::unique_ptr<File> direct = Open("Main.~p", kFileRoot_Read, 0x20000 | 0x2C00);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->GetKind(), File::kKind_Ordinary);
}

}  // namespace
