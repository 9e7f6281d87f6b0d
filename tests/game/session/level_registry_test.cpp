/*
 * Checks how levels and missions are registered and found by id or path, and how a level list is
 * written to text and read back. The registry tests mostly use a local registry that starts empty,
 * so they can state exact ids; the order of their calls matters, because the id given to a new
 * path depends on what was added before. One test goes through the shared process registry and
 * destroys it again. The list tests pass a LevelList through the record writer and reader and
 * judge the text, the values and the log.
 */
#include "game/session/level_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "tests/support/log_capture.h"

TEST(LevelRegistry, LevelsAreFoundByIdAndPathOnceAdded) {
  LevelRegistry registry;
  EXPECT_TRUE(registry.IsLevelKnown(0)) << "no map is always known";
  EXPECT_FALSE(registry.IsLevelKnown(4096));

  registry.AddLevel(4096, "Meadow", "Worlds/Meadow/Meadow.LevelData", "Scripts/Meadow.lua");
  // The same id with another name and path: if the second call overwrote anything, the display
  // name or script checked below would differ.
  registry.AddLevel(4096, "Other", "Worlds/Other/Other.LevelData", "");
  ASSERT_TRUE(registry.IsLevelKnown(4096));
  const LevelInfo* meadow = registry.FindLevel(4096);
  ASSERT_NE(meadow, nullptr);
  EXPECT_STREQ(meadow->DisplayName.CStr(), "Meadow") << "a known id keeps its first level";
  EXPECT_STREQ(meadow->LuaScript.CStr(), "Scripts/Meadow.lua");
  EXPECT_TRUE(meadow->DevOnly);
  EXPECT_EQ(meadow->Name.Index, -1);

  EXPECT_EQ(registry.FindOrAddLevel("worlds/meadow/MEADOW.leveldata"), 4096u) << "letter case is ignored";
  // An unknown path is added under the next id, 4097, and its path also serves as the display
  // name.
  const u32 added = registry.FindOrAddLevel("Worlds/New/New.LevelData");
  EXPECT_EQ(added, 4097u);
  EXPECT_EQ(registry.FindOrAddLevel("Worlds/New/New.LevelData"), added) << "the added level is found again";
  ASSERT_NE(registry.FindLevel(added), nullptr);
  EXPECT_STREQ(registry.FindLevel(added)->DisplayName.CStr(), "Worlds/New/New.LevelData");

  Array<u32> ids;
  // Id 0 counts as known but is not listed, since it stands for no map. The comparison covers the
  // order of the ids as well.
  registry.ListLevelIds(ids);
  EXPECT_EQ(std::vector<u32>(ids.begin(), ids.end()), (std::vector<u32>{4096, 4097}));
}

TEST(LevelRegistry, MissionsKeepTheirFirstEntryAndMatchNamesIgnoringCase) {
  LevelRegistry registry;
  EXPECT_EQ(registry.FindOrAddMission("a.lua"), 4096u);
  EXPECT_EQ(registry.FindOrAddMission("A.LUA"), 4096u);
  // For missions 0 is an ordinary id that has to be added, unlike level id 0.
  registry.AddMission(0, "Errand", "Missions/Errand.lua");
  registry.AddMission(0, "Other", "Missions/Other.lua");
  const MissionInfo* errand = registry.FindMission(0);
  ASSERT_NE(errand, nullptr);
  EXPECT_STREQ(errand->DisplayName.CStr(), "Errand");
  EXPECT_EQ(registry.FindOrAddMission("missions/errand.lua"), 0u);
  // The registry holds a.lua and Errand at this point, as the second AddMission(0) was ignored.
  // That makes 4096 + 2 = 4098, and 4097 is skipped.
  EXPECT_EQ(registry.FindOrAddMission("b.lua"), 4098u) << "4096 + the number of missions";
  EXPECT_EQ(registry.FindMission(7), nullptr);
}

TEST(LevelRegistry, TheProcessRegistryIsMadeOnceAndFreed) {
  LevelRegistry* made = LevelRegistry::Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(LevelRegistry::Create(), made);
  EXPECT_EQ(LevelRegistry::Get(), made);
  // Destroy also resets the shared pointer, so Get() answers null here and no registry is left
  // behind for later tests.
  LevelRegistry::Destroy();
  EXPECT_EQ(LevelRegistry::Get(), nullptr);
}

TEST(LevelList, EntriesAreWrittenAsLevelInfoBlocksWithTheirAttributesInNameOrder) {
  LevelList list;
  list.Levels.SetCount(1);
  list.Levels[0].LevelID = 7;
  list.Levels[0].ResourcePath.SetText("Worlds/Meadow/Meadow.LevelData");
  list.Levels[0].DevOnly = true;
  TextOutputDataStream out;
  WriteRecordText(out, list);
  const std::string text = out.CopyText().CStr();
  EXPECT_EQ(text.find("LevelList"), 0u) << text;
  // The attribute search starts at the first block, so text before it can't supply a match.
  const size_t open = text.find("[LevelInfo");
  ASSERT_NE(open, std::string::npos) << text;
  // All nine, in the attribute list's (sorted name) order.
  const Array<Attribute*>& attributes = *LevelInfo::GetAttributes();
  ASSERT_EQ(attributes.Count(), 9u);
  std::vector<size_t> at;
  for (const Attribute* attribute : attributes) {
    const std::string name = attribute->Name.Text();
    // Each name is searched from the same start, not from the last hit. The positions are
    // therefore independent, and the sorted check below really proves the order.
    const size_t position = text.find(name + "=", open);
    EXPECT_NE(position, std::string::npos) << name << " in " << text;
    at.push_back(position);
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;

  LevelList back;
  TextInputDataStream in(text.c_str());
  LevelList* target = &back;
  ASSERT_TRUE(ReadRecordText(in, target));
  ASSERT_EQ(back.Levels.Count(), 1u);
  EXPECT_EQ(back.Levels[0].LevelID, 7u);
  EXPECT_STREQ(back.Levels[0].ResourcePath.CStr(), "Worlds/Meadow/Meadow.LevelData");
  EXPECT_TRUE(back.Levels[0].DevOnly);
}

TEST(LevelList, MalformedTextIsReportedNotFollowed) {
  // `report` is the log text expected exactly once. Null means that the read just has to come to
  // an end on that text.
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"LevelList{Levels=LevelInfo{LevelID=3;};}", "expected token '[', got something else"},
      {"LevelList{Levels=[LevelInfo{LevelID=3;}", nullptr},
      {"LevelList{Levels=[LevelInfo{LevelID=[;}];}", nullptr},
      {"LevelList{", nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    LevelList list;
    LevelList* target = &list;
    TextInputDataStream in(c.text);
    ReadRecordText(in, target);
    if (c.report != nullptr) {
      // The first log line is added to the message when there is one; indexing an empty list would
      // be undefined.
      EXPECT_EQ(log.CountContaining(c.report), 1) << c.text << (log.lines.empty() ? std::string() : " / " + log.lines[0]);
      EXPECT_EQ(list.Levels.Count(), 0u) << c.text;
    }
  }
}
