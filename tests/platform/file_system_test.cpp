/*
 * Runs the plat file functions against real files in a temporary folder that each test gets for
 * itself. Put and Get go around the plat layer through stdio with exact names, so what a plat call
 * did is judged by what is really on disk. The tests cover finding names in any case, open modes
 * and sharing, positions, times, listings and error classes. Faults are injected through switches
 * that outlive a single call, and the fixture clears them after each test.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The callback for nftw. remove() deletes files and empty folders alike, and a result other than 0
// stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

class FileSystem : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kw_fs_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The switches belong to no file handle, so a fault still set here would hit the next test.
    // FTW_DEPTH below visits a folder's contents before the folder, which is then empty when it is
    // removed.
    plat::FailNextReads(0, 0);
    plat::ClearFileFaults();
    ::nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  // Writes the text under exactly this name, with no case matching, and replaces an existing file.
  void Put(const std::string& rel, const std::string& text) {
    FILE* f = std::fopen(P(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string Get(const std::string& rel) {
    std::string out;
    FILE* f = std::fopen(P(rel).c_str(), "rb");
    // A marker rather than an empty string, so that a missing file and an empty one compare
    // differently.
    if (!f) return "<missing>";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  // Collects the names in the order ListFolder hands them out. Its result is dropped, so a folder
  // that cannot be listed looks like an empty one. The lambda captures nothing, as it has to
  // become a plain function pointer; the vector travels through ctx.
  static std::vector<std::string> List(const std::string& folder, const char* pattern, bool folders) {
    std::vector<std::string> names;
    plat::ListFolder(
        folder.c_str(), pattern, folders,
        [](void* ctx, const char* name, bool) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); },
        &names);
    return names;
  }
  std::string root_;
};

// Without share the open is exclusive, even for a reader.
plat::FileOpenMode Mode(bool read, bool write, plat::FileCreate create, bool share = false) {
  plat::FileOpenMode m;
  m.read = read;
  m.write = write;
  m.create = create;
  m.shareRead = share;
  return m;
}

TEST_F(FileSystem, PathsWithOtherCaseAndBackslashesResolveToTheFileOnDisk) {
  ASSERT_EQ(::mkdir(P("Data").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(P("Data/Config").c_str(), 0777), 0);
  Put("Data/Config/Boot.lua", "x = 1");

  // The names below the temporary folder differ from those on disk both in case and in separator.
  std::string asData = root_ + "\\DATA\\config\\boot.LUA";
  int fd = plat::OpenFile(asData.c_str(), Mode(true, false, plat::FileCreate::OpenExisting));
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  // The file has 5 bytes and the buffer 8, so the read is short, and the zeros left in the buffer
  // end the string for the next check.
  EXPECT_EQ(plat::ReadFile(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "x = 1");
  plat::CloseFile(fd);

  EXPECT_TRUE(plat::PathExists((root_ + "/data/CONFIG").c_str()));
  EXPECT_FALSE(plat::PathExists((root_ + "/data/CONFIG/missing.lua").c_str()));
}

TEST_F(FileSystem, FileMadeAfterAFolderWasListedIsStillFoundInOtherCase) {
  Put("First.txt", "1");
  ASSERT_TRUE(plat::PathExists(P("first.TXT").c_str()));  // caches the listing
  // This file is missing from the listing stored a moment ago, so the lookup may not take that
  // listing's word for a miss.
  Put("Second.txt", "2");
  EXPECT_TRUE(plat::PathExists(P("SECOND.txt").c_str()));
  ASSERT_EQ(::unlink(P("Second.txt").c_str()), 0);
  // The name seen before is gone and the same letters are back in another case: a stored spelling
  // would now lead to a file that does not exist.
  Put("SECOND.TXT", "3");
  plat::FileInfo info;
  ASSERT_TRUE(plat::GetFileInfo(P("second.txt").c_str(), &info));
  EXPECT_EQ(info.size, 1u);
}

TEST_F(FileSystem, MissesInAnOldUnchangedFolderAreTrustedUntilItChanges) {
  ASSERT_EQ(::mkdir(P("Old").c_str(), 0777), 0);
  Put("Old/Kept.txt", "k");
  // A folder last changed long ago: its listing may answer misses alone.
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  // Set after Put, because making a file in the folder moves the folder's time to now.
  ASSERT_EQ(::utimensat(AT_FDCWD, P("Old").c_str(), past, 0), 0);
  EXPECT_FALSE(plat::PathExists(P("old/missing.txt").c_str()));
  // Asked twice so that the second miss can come from the stored listing.
  EXPECT_FALSE(plat::PathExists(P("old/missing.txt").c_str()));
  EXPECT_TRUE(plat::PathExists(P("OLD/kept.TXT").c_str()));
  // A new file changes the folder's time, so the next miss looks again.
  Put("Old/Missing.txt", "now here");
  EXPECT_TRUE(plat::PathExists(P("old/missing.txt").c_str()));
}

TEST_F(FileSystem, CreatingInAFolderOfOtherCaseUsesTheExistingFolder) {
  ASSERT_EQ(::mkdir(P("Saves").c_str(), 0777), 0);
  int fd = plat::OpenFile(P("SAVES/new.sav").c_str(), Mode(false, true, plat::FileCreate::CreateAlways));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat::WriteFile(fd, "abc", 3), 3);
  plat::CloseFile(fd);
  // Get uses the exact name, so this shows that the file went into Saves and not into a second
  // folder named SAVES.
  EXPECT_EQ(Get("Saves/new.sav"), "abc");
  EXPECT_EQ(plat::CreateFolder(P("saves").c_str()), plat::CreateFolderResult::AlreadyExists);
}

// NotFound means the last name is missing from a folder that exists; PathNotFound means a folder
// on the way is missing. OpenAlways creates the file but not its folders.
TEST_F(FileSystem, MissingFileAndMissingFolderAreToldApart) {
  EXPECT_LT(plat::OpenFile(P("nope.bin").c_str(), Mode(true, false, plat::FileCreate::OpenExisting)), 0);
  EXPECT_EQ(plat::LastFileError(), plat::FileError::NotFound);
  EXPECT_LT(plat::OpenFile(P("no/such/nope.bin").c_str(), Mode(true, false, plat::FileCreate::OpenExisting)), 0);
  EXPECT_EQ(plat::LastFileError(), plat::FileError::PathNotFound);
  EXPECT_LT(plat::OpenFile(P("no/such/nope.bin").c_str(), Mode(false, true, plat::FileCreate::OpenAlways)), 0);
  EXPECT_EQ(plat::LastFileError(), plat::FileError::PathNotFound);
}

TEST_F(FileSystem, AWholeFileIsReadOrNothingIs) {
  // The length is given because the text holds a zero byte: 3 + 1 + 5 = 9. Without it the string
  // would stop after "rig".
  Put("whole.bin", std::string("rig\0bytes", 9));
  Put("empty.bin", "");
  // Old contents are put in before the calls so that a result which merely added to them, or a
  // failure which left them, would show. An empty file and a failure both leave the vector empty;
  // only the return value tells them apart.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_TRUE(plat::ReadWholeFile(P("WHOLE.BIN").c_str(), &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("rig\0bytes", 9));
  EXPECT_TRUE(plat::ReadWholeFile(P("empty.bin").c_str(), &bytes));
  EXPECT_TRUE(bytes.empty());
  bytes = {1};
  EXPECT_FALSE(plat::ReadWholeFile(P("nope.bin").c_str(), &bytes));
  EXPECT_TRUE(bytes.empty());
  plat::FailNextReads(1, EIO);
  bytes = {1};
  EXPECT_FALSE(plat::ReadWholeFile(P("whole.bin").c_str(), &bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(FileSystem, OpenRulesForCreationAccessAndFolders) {
  Put("a.bin", "hello");
  // Truncating needs write access; opening a folder or nothing at all fails.
  EXPECT_LT(plat::OpenFile(P("a.bin").c_str(), Mode(true, false, plat::FileCreate::TruncateExisting)), 0);
  EXPECT_LT(plat::OpenFile(P("a.bin").c_str(), Mode(false, false, plat::FileCreate::OpenExisting)), 0);
  EXPECT_LT(plat::OpenFile(root_.c_str(), Mode(true, false, plat::FileCreate::OpenExisting)), 0);
  // A refused truncation must not have emptied the file first.
  EXPECT_EQ(Get("a.bin"), "hello");

  int fd = plat::OpenFile(P("a.bin").c_str(), Mode(true, true, plat::FileCreate::TruncateExisting));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat::GetFileSize(fd), 0);
  plat::CloseFile(fd);
  EXPECT_LT(plat::OpenFile(P("b.bin").c_str(), Mode(true, true, plat::FileCreate::TruncateExisting)), 0);

  // Creating a missing file does not need write access, while truncating does.
  fd = plat::OpenFile(P("b.bin").c_str(), Mode(true, false, plat::FileCreate::OpenAlways));
  ASSERT_GE(fd, 0);
  plat::CloseFile(fd);
  EXPECT_EQ(Get("b.bin"), "");
}

// Readers that share may hold a file together. A writer, or a reader that does not share, needs it
// alone, and while a writer holds it even a sharing reader is refused.
TEST_F(FileSystem, SharedReadersCoexistButWritersAreExclusive) {
  Put("pack.~p", "data");
  auto shared = Mode(true, false, plat::FileCreate::OpenExisting, true);
  int r1 = plat::OpenFile(P("pack.~p").c_str(), shared);
  int r2 = plat::OpenFile(P("pack.~p").c_str(), shared);
  ASSERT_GE(r1, 0);
  ASSERT_GE(r2, 0);
  // A writer (even one that creates-or-truncates) is refused and truncates nothing.
  EXPECT_LT(plat::OpenFile(P("pack.~p").c_str(), Mode(false, true, plat::FileCreate::CreateAlways)), 0);
  EXPECT_EQ(plat::LastFileError(), plat::FileError::SharingViolation);
  // The sharing check has to come before the truncation: emptying the file as part of the open
  // would destroy it before the refusal.
  EXPECT_EQ(Get("pack.~p"), "data");
  // An unshared reader is refused too.
  EXPECT_LT(plat::OpenFile(P("pack.~p").c_str(), Mode(true, false, plat::FileCreate::OpenExisting)), 0);
  plat::CloseFile(r1);
  plat::CloseFile(r2);
  // Both readers must be closed by now, or this open would be refused as well.
  int w = plat::OpenFile(P("pack.~p").c_str(), Mode(false, true, plat::FileCreate::OpenExisting));
  ASSERT_GE(w, 0);
  EXPECT_LT(plat::OpenFile(P("pack.~p").c_str(), shared), 0);
  plat::CloseFile(w);
}

TEST_F(FileSystem, PositionedTransfersLeaveThePositionAlone) {
  int fd = plat::OpenFile(P("pos.bin").c_str(), Mode(true, true, plat::FileCreate::CreateAlways));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat::WriteFile(fd, "0123456789", 10), 10);
  EXPECT_EQ(plat::Seek(fd, 0, plat::SeekOrigin::Current), 10);
  char buf[4] = {};
  // The arguments are size, then offset: 3 bytes from offset 4 are "456".
  EXPECT_EQ(plat::ReadAt(fd, buf, 3, 4), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  // The file ended at 10, so bytes 10 and 11 become zeros and the size becomes 12 + 2 = 14.
  EXPECT_EQ(plat::WriteAt(fd, "xy", 2, 12), 2);  // leaves a hole of zeros
  EXPECT_EQ(plat::Seek(fd, 0, plat::SeekOrigin::Current), 10);
  EXPECT_EQ(plat::GetFileSize(fd), 14);
  EXPECT_EQ(plat::ReadAt(fd, buf, 4, 12), 2);  // short only at the end
  // A target before the start is refused with -1.
  EXPECT_EQ(plat::Seek(fd, -1, plat::SeekOrigin::Begin), -1);
  EXPECT_EQ(plat::Seek(fd, -2, plat::SeekOrigin::End), 12);
  // Cuts the file while the position is still at 12, beyond the new end.
  EXPECT_TRUE(plat::SetFileSize(fd, 5));
  EXPECT_EQ(plat::GetFileSize(fd), 5);
  EXPECT_TRUE(plat::SyncFile(fd));
  plat::CloseFile(fd);
  EXPECT_EQ(Get("pos.bin"), "01234");
}

TEST_F(FileSystem, TimesAreHundredNanosecondUnitsSince1601) {
  Put("t.txt", "t");
  // The first entry is the access time and the second the modification time. Their nanoseconds
  // differ so that reading the wrong one would show.
  struct timespec times[2] = {{1000000000, 500}, {1000000000, 1234567}};  // 2001-09-09
  ASSERT_EQ(::utimensat(AT_FDCWD, P("t.txt").c_str(), times, 0), 0);
  plat::FileInfo info;
  ASSERT_TRUE(plat::GetFileInfo(P("t.txt").c_str(), &info));
  // 11644473600 seconds lie between 1601 and 1970, and a second has 10000000 units. The 1234567 ns
  // left over are 12345 units, rounded down.
  EXPECT_EQ(info.time, (1000000000ull + 11644473600ull) * 10000000ull + 12345ull);
  EXPECT_FALSE(info.isFolder);
  int fd = plat::OpenFile(P("t.txt").c_str(), Mode(true, false, plat::FileCreate::OpenExisting));
  EXPECT_EQ(plat::GetFileTime(fd), info.time);
  plat::CloseFile(fd);
  // A bad handle gives 0 and not an error code.
  EXPECT_EQ(plat::GetFileTime(-1), 0u);
}

TEST_F(FileSystem, ListingSkipsHiddenAndFoldersAndIsSortedIgnoringCase) {
  Put("b.input", "");
  Put("A.input", "");
  Put("c.INPUT", "");
  Put(".hidden.input", "");
  Put("notes.txt", "");
  ASSERT_EQ(::mkdir(P("Sub").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(P("x.input").c_str(), 0777), 0);

  EXPECT_EQ(List(root_, "*.input", false), (std::vector<std::string>{"A.input", "b.input", "c.INPUT"}));
  // With folders asked for, x.input appears because it fits the pattern; Sub does not fit.
  EXPECT_EQ(List(root_, "*.input", true), (std::vector<std::string>{"A.input", "b.input", "c.INPUT", "x.input"}));
  // In plain byte order Sub would come right after A.input; ignoring case puts it after notes.txt.
  EXPECT_EQ(List(root_, nullptr, true),
            (std::vector<std::string>{"A.input", "b.input", "c.INPUT", "notes.txt", "Sub", "x.input"}));
  EXPECT_EQ(List(root_, "?.input", false).size(), 3u);
  // The null callback is never reached, as the folder does not exist.
  EXPECT_FALSE(plat::ListFolder(P("none").c_str(), nullptr, true, nullptr, nullptr));
}

TEST_F(FileSystem, WildcardsMatchLikeTheDataExpects) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},       {"*.*", "noext", true},         {"*.proto", "All.PROTO", true},
      {"*.proto", "All.proto~", false}, {"Loc_????.~p", "Loc_enUS.~p", true}, {"Loc_????.~p", "Loc_en.~p", false},
      {"a*b*c", "aXXbYYc", true},    {"a*b*c", "aXXbYY", false},     {"", "x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(FileSystem, FolderCreationAndRemoval) {
  EXPECT_EQ(plat::CreateFolder(P("new").c_str()), plat::CreateFolderResult::Created);
  EXPECT_EQ(plat::CreateFolder(P("new").c_str()), plat::CreateFolderResult::AlreadyExists);
  // The parent x does not exist, and it is not made along the way.
  EXPECT_EQ(plat::CreateFolder(P("x/y").c_str()), plat::CreateFolderResult::Failed);
  Put("new/f", "1");
  // A folder that still holds something is not removed; the file has to go first.
  EXPECT_FALSE(plat::RemoveFolder(P("new").c_str()));
  EXPECT_TRUE(plat::RemoveFile(P("NEW/F").c_str()));
  EXPECT_TRUE(plat::RemoveFolder(P("New").c_str()));
  EXPECT_FALSE(plat::PathExists(P("new").c_str()));
}

TEST_F(FileSystem, ErrorNumbersMapOntoTheEngineClasses) {
  EXPECT_EQ(plat::ClassifyErrno(0), plat::FileError::None);
  EXPECT_EQ(plat::ClassifyErrno(EBADMSG), plat::FileError::CorruptFile);
  EXPECT_EQ(plat::ClassifyErrno(EUCLEAN), plat::FileError::CorruptFile);
  EXPECT_EQ(plat::ClassifyErrno(EIO), plat::FileError::DeviceError);
  EXPECT_EQ(plat::ClassifyErrno(EACCES), plat::FileError::Other);

  Put("r.bin", "abc");
  int fd = plat::OpenFile(P("r.bin").c_str(), Mode(true, false, plat::FileCreate::OpenExisting));
  char buf[4];
  plat::FailNextReads(1, EIO);
  EXPECT_EQ(plat::ReadAt(fd, buf, 3, 0), -1);
  EXPECT_EQ(plat::LastFileError(), plat::FileError::DeviceError);
  EXPECT_EQ(plat::LastFileErrno(), EIO);
  // The fault was set for one read and is used up, so the same read now works.
  EXPECT_EQ(plat::ReadAt(fd, buf, 3, 0), 3);
  plat::CloseFile(fd);
}

}  // namespace

namespace {

// Writing a temporary file and renaming it over the old one means a reader finds either the old
// contents or the new. Syncing the folder afterwards makes the rename itself last, since the names
// are stored in the folder.
TEST_F(FileSystem, RenameReplacesAnExistingFileInOneStep) {
  Put("a.tmp", "new");
  Put("a", "old contents");
  ASSERT_TRUE(plat::RenameFile(P("a.tmp").c_str(), P("a").c_str()));
  EXPECT_EQ(Get("a"), "new");
  EXPECT_EQ(Get("a.tmp"), "<missing>");
  EXPECT_FALSE(plat::RenameFile(P("gone").c_str(), P("a").c_str()));
  EXPECT_EQ(plat::LastFileError(), plat::FileError::NotFound);
  EXPECT_TRUE(plat::SyncFolder(root_.c_str()));
  EXPECT_FALSE(plat::SyncFolder(P("nofolder").c_str()));
}

// Each switch gives the failure a full disk or a failing device would.
TEST_F(FileSystem, TestSwitchesFailOpensWritesSyncsAndRenames) {
  plat::FileFaults faults;
  // Opens are counted from the moment the faults are set: the first works, the second fails with
  // EACCES and the third works again.
  faults.failOpenAt = 2;
  plat::SetFileFaults(faults);
  int first = plat::OpenFile(P("x").c_str(), Mode(false, true, plat::FileCreate::CreateAlways));
  EXPECT_GE(first, 0);
  plat::CloseFile(first);
  EXPECT_EQ(plat::OpenFile(P("x").c_str(), Mode(false, true, plat::FileCreate::CreateAlways)), -1);
  EXPECT_EQ(plat::LastFileErrno(), EACCES);
  int third = plat::OpenFile(P("x").c_str(), Mode(false, true, plat::FileCreate::CreateAlways));
  EXPECT_GE(third, 0);

  // A short write moves the bytes up to the limit and reports the count.
  faults = plat::FileFaults();
  // The limit is a total over several writes, not a size for each: of 5 bytes, "abc" takes 3,
  // "defgh" gets the 2 left, and "i" gets none.
  faults.writeLimit = 5;
  plat::SetFileFaults(faults);
  EXPECT_EQ(plat::WriteFile(third, "abc", 3), 3);
  EXPECT_EQ(plat::WriteFile(third, "defgh", 5), 2);
  EXPECT_EQ(plat::WriteFile(third, "i", 1), 0);
  plat::CloseFile(third);
  EXPECT_EQ(Get("x"), "abcde");

  // The limit of 5 is still in the struct. With an error set as well, a write of 8 bytes fails
  // with -1 instead of reporting a short count.
  faults.writeError = ENOSPC;
  plat::SetFileFaults(faults);
  int fd = plat::OpenFile(P("y").c_str(), Mode(false, true, plat::FileCreate::CreateAlways));
  EXPECT_EQ(plat::WriteFile(fd, "abcdefgh", 8), -1);
  EXPECT_EQ(plat::LastFileErrno(), ENOSPC);

  // Starting from a fresh struct drops the write faults, as SetFileFaults takes the whole set at
  // once.
  faults = plat::FileFaults();
  faults.syncError = EIO;
  faults.renameError = EXDEV;
  plat::SetFileFaults(faults);
  EXPECT_FALSE(plat::SyncFile(fd));
  EXPECT_EQ(plat::LastFileErrno(), EIO);
  // The one sync error covers files and folders.
  EXPECT_FALSE(plat::SyncFolder(root_.c_str()));
  EXPECT_FALSE(plat::RenameFile(P("y").c_str(), P("z").c_str()));
  EXPECT_EQ(plat::LastFileErrno(), EXDEV);
  plat::CloseFile(fd);

  plat::ClearFileFaults();
  // The same rename now works, which also shows that the failed one left y where it was.
  EXPECT_TRUE(plat::RenameFile(P("y").c_str(), P("z").c_str()));
}

}  // namespace
