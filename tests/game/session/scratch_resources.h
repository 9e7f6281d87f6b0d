// A scratch read root with a fresh resource table, for the campaign tests
// that put resources (the achievement table) where the rules look for them
// by name.
#pragma once

#include <string>

#include "game/session/achievement_id_map.h"
#include "tests/support/scratch_read_root.h"

class ScratchResources : public ScratchReadRoot {
public:
  ScratchResources() : ScratchReadRoot("/tmp/kw_wisp_XXXXXX", &RegisterAchievementIdMapType) {}

  void PutAchievementTable(const std::string& name, const std::string& body) {
    PutTextResource(name + ".AchId", RsTypeOf<AchievementIdMap>::Descriptor(), body);
  }
};

// Every achievement the campaign unlocks.
inline const char* const kAllAchievements =
    "AchievementIdMap{Map={Achv_LotsOCandy=1;Achv_BeatAllQuests=2;Achv_DLC_Quests=3;Achv_MonsterBash=4;"
    "Achv_RobotRamps=5;Achv_DLC_Zipline=6;Achv_BattleZuzirezAbilities=7;};}";
