// The campaign's sample data: the achievement-id map the rules look
// unlocked achievements up in.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/name.h"

namespace {

std::string ReadDataFile(const char* path) {
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The look-up is a binary search (upper bound, then the entry before it),
// so an entry out of Name order (hash first, then text) is never found.
TEST(CampaignData, TheAchievementMapHoldsEveryAchievementOnceInNameOrder) {
  const std::string text = ReadDataFile("PackSources/base/gameplay/xbox360.txt");
  ASSERT_EQ(text.rfind("AchievementIdMap", 0), 0u) << "one AchievementIdMap record";
  // Entries are <name,id>.
  std::vector<std::string> names;
  std::set<std::string> ids;
  for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
    const size_t comma = text.find(',', open);
    const size_t close = text.find('>', open);
    ASSERT_TRUE(comma != std::string::npos && close != std::string::npos && comma < close) << text.substr(open);
    names.push_back(text.substr(open + 1, comma - open - 1));
    const std::string id = text.substr(comma + 1, close - comma - 1);
    EXPECT_TRUE(ids.insert(id).second) << "platform id " << id << " twice";
  }
  const std::set<std::string> expected = {"Achv_LotsOCandy",   "Achv_BeatAllQuests", "Achv_DLC_Quests",
                                          "Achv_MonsterBash",  "Achv_RobotRamps",    "Achv_DLC_Zipline",
                                          "Achv_BattleZuzirezAbilities"};
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  std::vector<Name> interned;
  for (const std::string& name : names) interned.push_back(Name::Intern(name.c_str()));
  std::vector<Name> sorted = interned;
  std::sort(sorted.begin(), sorted.end());
  std::string order;
  for (const Name& name : sorted) order += std::string(" ") + name.Text();
  EXPECT_TRUE(interned == sorted) << "Name order:" << order;
}

}  // namespace
