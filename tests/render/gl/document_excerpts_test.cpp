// The log excerpts quoted in README.md and docs/*.md are lines the program
// really prints: each excerpt names its run (see log_excerpts.h), and every
// quoted line must be a whole line of that run's output.
//
// Runs the documents may quote:
//   "run"          the run command's run: the program on the sample data
//                  for its default 150 frames at its default size
//                  (headless here, fresh user and write folders)
//   "playthrough"  the driven play-through's lines, as
//                  data/Tests/playthrough.expected holds them (the
//                  play-through test keeps that file equal to its run)
// A failure names the document, the line and the run, and the run's line
// nearest to the quoted one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/render/gl/log_excerpts.h"
#include "tests/render/gl/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every excerpt of README.md and docs/*.md, the documents named relative
// to the repository.
std::vector<LogExcerptLine> DocumentExcerpts() {
  const fs::path root(KW_SOURCE_DIR);
  std::vector<fs::path> documents{root / "README.md"};
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "docs", error))
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  std::vector<LogExcerptLine> excerpts;
  for (const fs::path& document : documents) {
    const std::vector<LogExcerptLine> found =
        FindLogExcerpts(fs::relative(document, root).string(), ReadText(document));
    excerpts.insert(excerpts.end(), found.begin(), found.end());
  }
  return excerpts;
}

// The run command's run, headless, in a fresh folder: standard output and
// error together.
std::string RunCommandOutput(int& status) {
  ProgramRun run;
  char folder[] = "/tmp/kw_document_run_XXXXXX";
  if (mkdtemp(folder) == nullptr) return std::string();
  const fs::path work(folder);
  fs::create_directories(work / "user");
  fs::create_directories(work / "write");
  std::ofstream(work / "KWCONFIG") << "read_path_pc " << KW_DATA_FOLDER << "\nwrite_path_pc "
                                   << (work / "write").string() << "\n";
  const std::string command = "cd '" + work.string() + "' && XDG_DATA_HOME='" + (work / "user").string() + "' '" +
                              KW_PROGRAM + "' -headless > out.txt 2> log.txt";
  RunProgramCommand(work, command, run);
  std::error_code error;
  fs::remove_all(work, error);
  status = run.status;
  return run.out + run.log;
}

std::string Joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) text += message + "\n";
  return text;
}

TEST(DocumentExcerpts, EveryQuotedLineIsALineOfTheRunItQuotes) {
  const std::vector<LogExcerptLine> excerpts = DocumentExcerpts();
  ASSERT_FALSE(excerpts.empty()) << "no log excerpt in README.md or docs/*.md";
  const std::set<std::string> known{"run", "playthrough"};
  for (const LogExcerptLine& excerpt : excerpts)
    EXPECT_TRUE(known.count(excerpt.run) != 0)
        << excerpt.document << ":" << excerpt.line << ": the excerpt names the run \"" << excerpt.run
        << "\", which this test does not know (\"run\" or \"playthrough\")";

  std::vector<std::string> missing = CheckLogExcerpts(
      excerpts, "playthrough", ReadText(fs::path(KW_DATA_FOLDER) / "Tests" / "playthrough.expected"));
  int status = -1;
  const std::string output = RunCommandOutput(status);
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> fromRun = CheckLogExcerpts(excerpts, "run", output);
  missing.insert(missing.end(), fromRun.begin(), fromRun.end());
  EXPECT_TRUE(missing.empty())
      << "Each line below is quoted in a document but missing from the run it names; refresh it from that run\n"
         "(\"run\": Lanternvale -headless in a folder whose KWCONFIG names data/ as its read_path_pc;\n"
         "\"playthrough\": data/Tests/playthrough.expected)\n"
      << Joined(missing);
}

// The README stays a page a newcomer reads in a few minutes, and its folder
// table names every folder of the repository (a row may name several).
TEST(Readme, IsShortItsTableRowsAreShortAndItsFolderTableNamesEveryFolder) {
  const fs::path root(KW_SOURCE_DIR);
  std::istringstream in(ReadText(root / "README.md"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_LT(lines.size(), 250u);
  std::string folderTable;
  bool inFolders = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty() && lines[i][0] == '|') {
      EXPECT_LE(lines[i].size(), 400u) << "README.md:" << i + 1;
    }
    if (lines[i].rfind("## ", 0) == 0) inFolders = lines[i] == "## Folders";
    if (inFolders && !lines[i].empty() && lines[i][0] == '|') folderTable += lines[i].substr(0, lines[i].find(" | ", 2)) + "\n";
  }
  ASSERT_FALSE(folderTable.empty()) << "README.md has no \"## Folders\" table";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // Not the repository's: the build trees, git's and editors' hidden
    // folders (CI's is one of ours).
    if (!entry.is_directory() || name.rfind("build", 0) == 0 || (name[0] == '.' && name != ".ci")) continue;
    EXPECT_NE(folderTable.find("`" + name + "/`"), std::string::npos) << name << "/ is not in README.md's folder table";
  }
}

// The checker itself, on a small document.
constexpr const char* kDocument = R"(# A page

    indented, not an excerpt

```sh
bash scripts/run.sh
```

```log
Simulated 150 frames: steps 75
...
Player: at (1.5, 0, 2)
```

```log playthrough
quest: MissionStart
```
)";

TEST(LogExcerpts, FencedLogBlocksAreExcerptsOfTheRunTheyName) {
  const std::vector<LogExcerptLine> found = FindLogExcerpts("page.md", kDocument);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].line, 10);
  EXPECT_EQ(found[0].run, "run");
  EXPECT_EQ(found[0].text, "Simulated 150 frames: steps 75");
  EXPECT_EQ(found[1].line, 12);
  EXPECT_EQ(found[1].text, "Player: at (1.5, 0, 2)");
  EXPECT_EQ(found[2].run, "playthrough");
  EXPECT_EQ(found[2].text, "quest: MissionStart");
}

TEST(LogExcerpts, AQuotedLineChangedByOneCharacterIsReportedWithItsDocumentLineAndRun) {
  const std::vector<LogExcerptLine> found = FindLogExcerpts("page.md", kDocument);
  const std::string output = "start\r\nSimulated 150 frames: steps 75\nPlayer: at (1.5, 0, 2)\nend\n";
  EXPECT_TRUE(CheckLogExcerpts(found, "run", output).empty());
  // One digit, one letter, one line cut short: each is reported.
  const struct {
    const char* output;
    const char* nearest;
  } cases[] = {
      {"Simulated 150 frames: steps 75\nPlayer: at (1.5, 0, 3)\n", "Player: at (1.5, 0, 3)"},
      {"Simulated 150 frames: steps 75\nplayer: at (1.5, 0, 2)\n", nullptr},
      {"Simulated 150 frames: steps 75\nPlayer: at (1.5, 0, 2) \n", "Player: at (1.5, 0, 2) "},
      {"Simulated 150 frames: steps 75\nPlayer: at (1.5, 0, 2\n", "Player: at (1.5, 0, 2"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> messages = CheckLogExcerpts(found, "run", c.output);
    ASSERT_EQ(messages.size(), 1u) << c.output;
    EXPECT_EQ(messages[0].rfind("page.md:12: not a line of the run \"run\": \"Player: at (1.5, 0, 2)\"", 0), 0u)
        << messages[0];
    if (c.nearest != nullptr) {
      EXPECT_NE(messages[0].find(std::string("nearest line of that run: \"") + c.nearest + "\""), std::string::npos)
          << messages[0];
    }
  }
  // Another run's lines are not looked for in this one.
  EXPECT_TRUE(CheckLogExcerpts(found, "playthrough", "quest: MissionStart\n").empty());
  EXPECT_EQ(CheckLogExcerpts(found, "playthrough", "quest: MissionStart2\n").size(), 1u);
}

}  // namespace
