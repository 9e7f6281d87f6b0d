/*
 * Tests how the game finds its data, write and user folders, makes them the file roots and reports
 * them. Most tests build a small folder tree under a temporary root, describe the surroundings in
 * a FolderEnvironment and run DiscoverFolders, which searches for a KWCONFIG file and fills a
 * DataFolders. ApplyFolders then turns that result into global file roots, and ReportFolders logs
 * it and decides whether the game can start. The report test fills DataFolders by hand instead, so
 * that it can reach states that are awkward to create on disk.
 */
#include "app/folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "resource/files/file_roots.h"
#include "tests/support/log_capture.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own empty root folder, so that KWCONFIG files written by one test cannot be
// found by another's search.
class Folders : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kw_folders_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    // The overload that takes an error code does not throw on file system errors, so a failed
    // cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::string Dir(const std::string& relative) {
    std::string path = root + "/" + relative;
    fs::create_directories(path);
    return path;
  }
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + relative).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before discovery reads it.
    std::ofstream(root + "/" + relative, std::ios::binary) << text;
  }

  DataFolders Discover(const std::string& current, const std::string& program,
                       const char* project = nullptr) {
    // The environment only borrows its strings, and they need to live until DiscoverFolders
    // returns. The result can be returned by value because DataFolders holds its paths in its own
    // buffers.
    FolderEnvironment env;
    env.currentFolder = current.c_str();
    env.programPath = program.c_str();
    env.project = project;
    env.home = "/home/player";
    DataFolders folders;
    DiscoverFolders(env, &folders);
    return folders;
  }

  std::string root;
};


}  // namespace

TEST_F(Folders, ConfigAboveTheCurrentFolderSetsReadAndWriteRoots) {
  Write("proj/KWCONFIG", "# project\nread_path_pc   data  trailing words\nwrite_path_pc\t" + root +
                             "/saves\n");
  // The search starts in proj/a/b and climbs two levels to reach the file. The relative value
  // "data" is joined to the folder of KWCONFIG, not to the current folder, while the absolute
  // write path is kept as it is.
  DataFolders f = Discover(Dir("proj/a/b"), root + "/elsewhere/bin/game");
  EXPECT_EQ(std::string(f.configFile), root + "/proj/KWCONFIG");
  EXPECT_EQ(std::string(f.configFolder), root + "/proj");
  EXPECT_EQ(std::string(f.readPath), root + "/proj/data");
  EXPECT_EQ(std::string(f.writePath), root + "/saves");
}

TEST_F(Folders, StartingPointsAreTriedInOrder) {
  Write("cur/KWCONFIG", "read_path_pc from-current\n");
  Write("prog/KWCONFIG", "read_path_pc from-program\n");
  Write("proj/KWCONFIG", "read_path_pc from-project\n");
  Write("tools/Tessel/KWCONFIG", "read_path_pc from-tessel\n");
  // This folder has no KWCONFIG, nor has the root above it, so a search from here fails and the
  // next starting point gets its turn.
  Dir("empty");
  const struct {
    // The programs themselves need not exist: prog/bin, x and tools/Common are never created, so
    // the starting points come from the path text alone.
    std::string current, program;
    const char* project;
    std::string expected;
  } cases[] = {
      {root + "/cur", root + "/prog/bin/game", nullptr, root + "/cur/from-current"},
      {root + "/empty", root + "/prog/bin/game", nullptr, root + "/prog/from-program"},
      // The program's "Common" folder stands for the project folder ...
      {root + "/empty", root + "/x/Common/bin/game", "@proj", root + "/proj/from-project"},
      // ... or, without KWS_PROJECT, for the "Tessel" folder beside it.
      {root + "/empty", root + "/tools/Common/bin/game", nullptr, root + "/tools/Tessel/from-tessel"},
  };
  for (const auto& c : cases) {
    // The "@" stands for the temporary root, which is known only at run time: "@proj" becomes root
    // + "/proj". The string is a local of the loop body so that the pointer passed below stays
    // valid during the call.
    std::string project = c.project ? root + "/" + (c.project + 1) : "";
    DataFolders f = Discover(c.current, c.program, c.project ? project.c_str() : nullptr);
    EXPECT_EQ(std::string(f.readPath), c.expected) << c.program;
  }
}

TEST_F(Folders, WithoutAConfigFileBothRootsAreTheCurrentFolder) {
  std::string current = Dir("plain");
  DataFolders f = Discover(current, root + "/nothing/game");
  // The path is filled in even though no such file exists, so a set configFile does not prove that
  // one was found; configFound tells that.
  EXPECT_EQ(std::string(f.configFile), current + "/KWCONFIG");
  EXPECT_EQ(std::string(f.configFolder), current);
  EXPECT_EQ(std::string(f.readPath), current);
  EXPECT_EQ(std::string(f.writePath), current);
}

TEST_F(Folders, ConfigValuesAreTheFirstWordAfterTheKey) {
  const struct {
    const char* text;
    bool found;
    const char* value;
  } cases[] = {
      {"read_path_pc /a/b", true, "/a/b"},
      {"read_path_pc\t \t/a/b  # note", true, "/a/b"},
      {"read_path_pc /a/b\r\nwrite_path_pc /c\r\n", true, "/a/b"},
      {"read_path_pc first\nread_path_pc second\n", true, "second"},
      {"  read_path_pc indented\n", false, ""},
      {"write_path_pc /c\n", false, ""},
      {"read_path_pc\n", true, ""},
      {"", false, ""},
  };
  // A key counts only at the very start of a line, and the last matching line wins. Spaces and
  // tabs before the value are skipped, and a carriage return ends it, so files with Windows line
  // endings work. A key without a value is still found and gives an empty string.
  for (const auto& c : cases) {
    // The marker text shows that a failed search leaves the caller's buffer alone, which lets a
    // caller put a default there first.
    char value[kMaxPath] = "untouched";
    EXPECT_EQ(FindConfigValue(c.text, "read_path_pc", value, kMaxPath), c.found) << c.text;
    EXPECT_STREQ(value, c.found ? c.value : "untouched") << c.text;
  }
  // "toolong" needs 8 bytes with its terminator and only 4 are there, so the call reports failure
  // instead of success with a shortened path.
  char small[4] = "xyz";
  EXPECT_FALSE(FindConfigValue("read_path_pc toolong", "read_path_pc", small, sizeof(small)));
}

TEST_F(Folders, UserFolderIsUnderTheDataHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/home", "/home/p", "/data/home/Kettlewick/Lanternvale"},
      {"relative/ignored", "/home/p", "/home/p/.local/share/Kettlewick/Lanternvale"},
      {"", "/home/p", "/home/p/.local/share/Kettlewick/Lanternvale"},
      {nullptr, "/home/p", "/home/p/.local/share/Kettlewick/Lanternvale"},
  };
  for (const auto& c : cases) {
    // Built here rather than through Discover, which fixes the home folder and sets no XDG path.
    // Only an absolute XDG path is used; a relative, empty or null one falls back to .local/share
    // under the home folder.
    FolderEnvironment env;
    std::string current = Dir("u");
    env.currentFolder = current.c_str();
    env.xdgDataHome = c.xdg;
    env.home = c.home;
    DataFolders f;
    DiscoverFolders(env, &f);
    EXPECT_STREQ(f.userFolder, c.expected);
  }
}

TEST_F(Folders, ApplySetsTheReadWriteAndBothUserRoots) {
  std::string saved[kFileRoot_Count];
  // File roots are global to the process, so they are copied before ApplyFolders replaces them. A
  // null root is saved as an empty string, since std::string cannot be built from null.
  for (int r = 0; r < kFileRoot_Count; ++r) saved[r] = GetFileRoot(r) ? GetFileRoot(r) : "";

  Write("game/KWCONFIG", "read_path_pc data\n");
  FolderEnvironment env;
  std::string current = Dir("game");
  env.currentFolder = current.c_str();
  env.xdgDataHome = "/xdg";
  DataFolders f;
  DiscoverFolders(env, &f);
  EXPECT_TRUE(ApplyFolders(f));
  EXPECT_EQ(std::string(GetFileRoot(kFileRoot_Read)), root + "/game/data");
  // The file sets no write_path_pc, so the write root falls back to the folder itself, without the
  // "data" part.
  EXPECT_EQ(std::string(GetFileRoot(kFileRoot_Write)), root + "/game");
  EXPECT_STREQ(GetFileRoot(kFileRoot_User), "/xdg/Kettlewick/Lanternvale");
  EXPECT_STREQ(GetFileRoot(kFileRoot_User2), "/xdg/Kettlewick/Lanternvale");

  // The checks above are EXPECT and not ASSERT, so a failing one still lets control reach this
  // restore.
  for (int r : {kFileRoot_Read, kFileRoot_Write, kFileRoot_User, kFileRoot_User2})
    SetFileRoot(r, saved[r].c_str());
}

TEST_F(Folders, DiscoveryTellsWhetherTheConfigFileWasFound) {
  Write("with/KWCONFIG", "read_path_pc data\n");
  DataFolders found = Discover(Dir("with"), root + "/nothing/game");
  EXPECT_TRUE(found.configFound);
  EXPECT_TRUE(found.configRead);
  DataFolders missing = Discover(Dir("without"), root + "/nothing/game");
  EXPECT_FALSE(missing.configFound);
  EXPECT_FALSE(missing.configRead);
}

TEST_F(Folders, ReportNamesTheFoldersInUseAndRefusesAMissingDataFolder) {
  std::string game = Dir("game");
  std::string data = Dir("game/data");
  // A plain file at the data path must be refused like a missing one, so testing that the path
  // exists is not enough.
  Write("game/file", "not a folder");
  const std::string config = game + "/KWCONFIG";
  const std::string fine[] = {"data folder: " + data, "write folder: " + game,
                              "user folder: /xdg/Kettlewick/Lanternvale"};
  const struct {
    const char* what;
    // These are separate because a file can be found and yet not be readable, which gives a
    // warning instead of the "no KWCONFIG found" line.
    bool found, read;
    std::string configFolder, readPath;
    // Only a bad data folder, or a bad project folder when no configuration was found, makes this
    // false. An unreadable configuration file or folder just adds a warning.
    bool ok;
    std::vector<std::string> lines;
    // The default lets rows leave this out, and an empty string means that no project folder was
    // given.
    std::string project = "";  // KWS_PROJECT
  } cases[] = {
      {"config read", true, true, game, data, true,
       {"configuration: " + config, fine[0], fine[1], fine[2]}},
      {"no config", false, false, game, data, true,
       {"configuration: no KWCONFIG found; folders are relative to " + game, fine[0], fine[1], fine[2]}},
      {"config unreadable", true, false, game, data, true,
       {"WARN Game: configuration file " + config + " cannot be read; folders are relative to " + game, fine[0],
        fine[1], fine[2]}},
      {"config folder gone", false, false, root + "/gone", data, true,
       {"configuration: no KWCONFIG found; folders are relative to " + root + "/gone",
        "WARN Game: configuration folder \"" + root + "/gone\" cannot be read", fine[0], fine[1], fine[2]}},
      {"data missing", true, true, game, game + "/nodata", false,
       {"configuration: " + config, "data folder: " + game + "/nodata", fine[1], fine[2],
        "ERROR Game: data folder \"" + game + "/nodata\" does not exist: set read_path_pc in " + config +
            " to the game's data folder"}},
      {"data is a file", false, false, game, game + "/file", false,
       {"configuration: no KWCONFIG found; folders are relative to " + game, "data folder: " + game + "/file",
        fine[1], fine[2],
        "ERROR Game: data folder \"" + game +
            "/file\" does not exist: start the game in its data folder, or name that folder as read_path_pc in a "
            "KWCONFIG file"}},
      // Without a KWCONFIG, KWS_PROJECT names the data folder the user meant.
      {"project missing, no config", false, false, game, data, false,
       {"configuration: no KWCONFIG found; folders are relative to " + game, fine[0], fine[1], fine[2],
        "ERROR Game: data folder \"" + root +
            "/gone\" (KWS_PROJECT) does not exist: set KWS_PROJECT to the game's data folder, or start the game in "
            "it"},
       root + "/gone"},
      {"project is a file, no config", false, false, game, data, false,
       {"configuration: no KWCONFIG found; folders are relative to " + game, fine[0], fine[1], fine[2],
        "ERROR Game: data folder \"" + game +
            "/file\" (KWS_PROJECT) does not exist: set KWS_PROJECT to the game's data folder, or start the game in "
            "it"},
       game + "/file"},
      {"project there, no config", false, false, game, data, true,
       {"configuration: no KWCONFIG found; folders are relative to " + game, fine[0], fine[1], fine[2]}, game},
      // A configuration file names the folders itself.
      {"project missing, config read", true, true, game, data, true,
       {"configuration: " + config, fine[0], fine[1], fine[2]}, root + "/gone"},
  };
  for (const auto& c : cases) {
    DataFolders f;
    std::snprintf(f.configFile, kMaxPath, "%s", config.c_str());
    std::snprintf(f.configFolder, kMaxPath, "%s", c.configFolder.c_str());
    std::snprintf(f.readPath, kMaxPath, "%s", c.readPath.c_str());
    std::snprintf(f.writePath, kMaxPath, "%s", game.c_str());
    std::snprintf(f.userFolder, kMaxPath, "%s", "/xdg/Kettlewick/Lanternvale");
    f.configFound = c.found;
    f.configRead = c.read;
    std::snprintf(f.projectFolder, kMaxPath, "%s", c.project.c_str());
    // Created anew for each case and before the report runs, so it holds the lines of this case
    // alone.
    LogCapture log;
    EXPECT_EQ(ReportFolders(f), c.ok) << c.what;
    // Comparing whole lists also checks the order and that nothing extra is logged: the error, if
    // there is one, comes after the folder lines.
    EXPECT_EQ(log.lines, c.lines) << c.what;
  }
}
