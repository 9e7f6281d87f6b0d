// The campaign's sample data: the achievement-id map the rules look
// unlocked achievements up in, read as the resource reader reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/text_input_data_stream.h"
#include "game/session/achievement_id_map.h"

namespace {

// A file that cannot be opened gives an empty string, which the caller must check for. Binary mode
// keeps the line endings as they are on disk.
std::string ReadDataFile(const char* path) {
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CampaignData, TheAchievementMapFindsEveryAchievementUnderItsOwnId) {
  RegisterAchievementIdMapType();
  const std::string text = ReadDataFile("PackSources/base/gameplay/xbox360.AchId");
  ASSERT_FALSE(text.empty());
  TextInputDataStream stream(text.c_str(), text.size());
  void* object = nullptr;
  ReadAchievementIdMapText(&object, stream);
  auto* map = static_cast<AchievementIdMap*>(object);
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(stream.HasErrors());
  std::set<s32> ids;
  for (const char* name : {"Achv_LotsOCandy", "Achv_BeatAllQuests", "Achv_DLC_Quests", "Achv_MonsterBash",
                           "Achv_RobotRamps", "Achv_DLC_Zipline", "Achv_BattleZuzirezAbilities"}) {
    const s32 index = map->Find(Name::Intern(name));
    ASSERT_GE(index, 0) << name;
    EXPECT_TRUE(ids.insert(map->Map[u32(index)].b).second) << name << " shares its platform id";
  }
  EXPECT_EQ(map->Map.Count(), 7u);
  // The test owns the object the reader made, so it runs the destructor first and then frees the
  // memory.
  map->~AchievementIdMap();
  MemDelete(map);
}

}  // namespace
