// The campaign's rules: experience and levels, candy, quest flags and the
// achievements they unlock (looked up in the achievement table resource),
// the listener kept near the player, and the rules-base replacements
// (start of a game, pause screens, the per-tick update, level names).
#include "game/session/wisp_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "game/battle/battle_state.h"
#include "game/interaction/co_player_celebration.h"
#include "game/interaction/co_requirements.h"
#include "game/mission/mission.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/session/achievement_id_map.h"
#include "game/session/leveled_up_message.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/message.h"
#include "tests/game/session/wisp_rules_fixture.h"
#include "ui/flash/flash_movie_manager.h"

namespace {

// Deliveries of LeveledUpMessage, by target.
std::vector<RTTIObject*> g_levelUps;
// Celebrations started: each is an interaction of the player with herself.
u32 g_celebrationStarts = 0;
// Installed as the message hook for the length of a test, so it sees deliveries as they are made.
// Level-up messages keep their target, which lets a test check both how many were sent and to
// whom. Interactions are only counted, whoever they are sent to.
void RecordLevelUps(Message* message, RTTIObject* target) {
  if (IsA(message->GetType(), LeveledUpMessage::GetStaticType())) g_levelUps.push_back(target);
  if (IsA(message->GetType(), InteractionMessage::GetStaticType())) ++g_celebrationStarts;
}

// The cues of the sounds playing since the sound service was reset, in
// slot order.
std::vector<std::string> PlayedSounds() {
  // Walks the pool by live slot. The loop condition moves position on to the next live slot, and
  // the increment steps past the slot just read, without which the same sound would be found
  // again. A handle that does not resolve to a sound instance is skipped.
  std::vector<std::string> cues;
  HandlePool& pool = GetSoundInstancePool();
  s32 position = 0, generation = 0;
  for (; pool.NextLive(position, generation) < s32(pool.SlotCount()); ++position)
    if (const SoundInstance* sound = SoundInstance::Resolve(PoolHandle::Of(pool, position)))
      cues.push_back(sound->cue.Name.Text());
  return cues;
}

Name Interned(const char* text) { return Name::Intern(text, kNAME_Copy); }

// Adds to the running rules what these tests observe: the full achievement table, an audio service
// that knows the two experience sounds, and the message hook. The level-up list, the battle flow
// state and the hook are globals that outlive a test, so SetUp and TearDown have to reset them.
class WispRulesTest : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // next call would go through rules, which may still be null.
    if (HasFatalFailure()) return;
    UseAllAchievements();
    audio = std::make_unique<TestAudio>(
        std::initializer_list<TestSound>{{"SFX/UI/Experience/LevelUp"}, {"SFX/UI/Experience/XPGain"}});
    // Emptied before the hook goes in, so the list holds only deliveries made after set-up.
    g_levelUps.clear();
    SetMessageHook(&RecordLevelUps);
  }
  void TearDown() override {
    // The hook goes first, so nothing that is sent while the session is taken down gets recorded.
    // The battle state goes back to -1, the value these tests use for no battle, because tests
    // write it directly and the next test would otherwise start inside a battle.
    SetMessageHook(nullptr);
    GetBattleFlowState().state = BattleState(-1);
    GetBattleFlowState().requestedState = BattleState(-1);
    audio.reset();
    WispRulesFixture::TearDown();
  }
  std::unique_ptr<TestAudio> audio;

  // The local player's entity, with a transform and a celebration.
  Entity* GivePlayer(const vec3& position = vec3(0, 0, 0)) {
    // The ASSERT inside DefinePrototypes leaves only that helper, so a bad prototype text shows up
    // here as a failed Spawn. Callers have to check the result for null before they use it.
    DefinePrototypes("Prototype WispTestHero : BaseEntity { Add CoTransform { } }");
    Entity* player = Spawn("WispTestHero", position);
    if (player == nullptr) return nullptr;
    player->AddComponentOfType(CoPlayerCelebration::GetStaticType());
    // The rules are given a handle for the local slot, not the pointer. The check that follows
    // makes sure the handle resolves back to the same entity.
    rules->SetPlayer(manager->GetLocalSlot(), player->GetHandle());
    EXPECT_EQ(rules->GetLocalPlayerEntity(), player);
    return player;
  }

  // The count is the running total of unlocks since the rules were made, and a repeated unlock of
  // the same achievement adds to it again. Pass null for last to leave the name unchecked, as when
  // nothing has been unlocked yet.
  void ExpectUnlocked(u32 count, const char* last) {
    EXPECT_EQ(rules->GetUnlockCount(), count);
    if (last != nullptr) {
      EXPECT_STREQ(rules->GetLastUnlocked().Text(), last);
    }
  }

};

}  // namespace

// Looks at the rules as the session made them, before any StartGame, so these are the values from
// construction.
TEST_F(WispRulesTest, TheGameSessionMakesWispRulesThatStartEmpty) {
  EXPECT_EQ(rules->ExperiencePoints, 0u);
  EXPECT_TRUE(rules->PlayerIsVessa);
  EXPECT_FALSE(rules->IsDLCGame);
  EXPECT_EQ(rules->VividAccomplishments.Count(), 0u);
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStateHidden);
}

// ---- Experience -----------------------------------------------------------------

TEST_F(WispRulesTest, TheLevelAndItsProgressFollowTheExperienceTableOfTheCampaignPlayed) {
  struct Case {
    u32 experience;
    bool dlc;
    u32 level;
    u32 toNext;
    u32 percent;
  };
  // Level 2 starts at 2500 and level 3 at 6000, so 3750 points are 1250 of the 3500 in level 2:
  // 35.7 percent, cut down to 35, with 2250 to go. The main campaign ends at level 10, from
  // 105000, and the second at level 14, from 250000. At the last level the distance is 0 and the
  // percentage is reported as 1.
  const Case cases[] = {
      {0, false, 1, 2500, 0},         {2499, false, 1, 1, 99},       {2500, false, 2, 3500, 0},
      {3750, false, 2, 2250, 35},     {104999, false, 9, 1, 99},     {105000, false, 10, 0, 1},
      {299999, false, 10, 0, 1},      {105000, true, 10, 25000, 0},  {249999, true, 13, 1, 99},
      {250000, true, 14, 0, 1},       {300000, true, 14, 0, 1},
      // Totals past 2^31 are high levels, not negative distances.
      {0x80000000u, false, 10, 0, 1}, {0xFFFFFFFFu, true, 14, 0, 1},
  };
  for (const Case& c : cases) {
    rules->ExperiencePoints = c.experience;
    rules->IsDLCGame = c.dlc;
    // Starts at a value no row expects, so a call that left it unwritten would fail, including on
    // the rows that expect 0.
    u32 toNext = 12345;
    EXPECT_EQ(rules->GetLevelForExperience(&toNext), c.level) << c.experience << " dlc " << c.dlc;
    EXPECT_EQ(toNext, c.toNext) << c.experience << " dlc " << c.dlc;
    EXPECT_EQ(rules->GetPercentXPThisLevel(), c.percent) << c.experience << " dlc " << c.dlc;
  }
}

// Runs each row against the same player, starting from its own experience. A level-up sends its
// message whether or not it is celebrated, while the level-up sound needs both flags: without
// celebrating there is no sound at all, not even the gain sound.
TEST_F(WispRulesTest, AddedExperienceSendsOneLevelUpAndPlaysTheSoundThatFits) {
  struct Case {
    const char* what;
    u32 start;
    u32 amount;
    bool celebrate;
    bool playSound;
    u32 messages;
    const char* sound;  // null: none
    u32 celebrations;
  };
  // From 2400, adding 4000 gives 6400, which passes both 2500 and 6000, yet one message is
  // expected for the whole addition. Adding 200 gives 2600 and passes only 2500. From 100, adding
  // 200 stays within level 1.
  const Case cases[] = {
      {"nothing added", 2400, 0, true, true, 0, nullptr, 0},
      {"two thresholds at once", 2400, 4000, true, true, 1, "SFX/UI/Experience/LevelUp", 1},
      {"level-up without celebrating", 2400, 200, false, true, 1, nullptr, 0},
      {"level-up celebrated quietly", 2400, 200, true, false, 1, nullptr, 1},
      {"same level", 100, 200, true, true, 0, "SFX/UI/Experience/XPGain", 0},
      {"same level quietly", 100, 200, true, false, 0, nullptr, 0},
  };
  Entity* player = GivePlayer();
  ASSERT_NE(player, nullptr);
  CoPlayerCelebration* celebration = player->GetComponent<CoPlayerCelebration>();
  ASSERT_NE(celebration, nullptr);
  for (const Case& c : cases) {
    rules->ExperiencePoints = c.start;
    // The counter, the list and the sound slots are cleared for each row, because all three would
    // otherwise still hold the results of the row before.
    g_celebrationStarts = 0;
    g_levelUps.clear();
    FreeAllSoundInstances();
    rules->AddExperience(c.amount, c.celebrate, c.playSound);
    EXPECT_EQ(rules->ExperiencePoints, c.start + c.amount) << c.what;
    EXPECT_EQ(g_levelUps.size(), c.messages) << c.what;
    if (!g_levelUps.empty()) {
      EXPECT_EQ(g_levelUps[0], player) << c.what;
    }
    const std::vector<std::string> sounds = PlayedSounds();
    if (c.sound == nullptr) {
      EXPECT_TRUE(sounds.empty()) << c.what << ": " << (sounds.empty() ? "" : sounds[0]);
    } else {
      // An ASSERT, since the next check reads the first element. It ends the whole test, not just
      // this row.
      ASSERT_EQ(sounds.size(), 1u) << c.what;
      EXPECT_EQ(sounds[0], c.sound) << c.what;
    }
    EXPECT_EQ(g_celebrationStarts, c.celebrations) << c.what;
    // Checked only on rows that celebrate: the component is shared by all rows and is not reset,
    // so on the others its state could come from an earlier row.
    if (c.celebrations > 0) {
      EXPECT_EQ(celebration->GetStateName(), Name::Intern("CoPlayerCelebration::LevelUp")) << c.what;
      EXPECT_EQ(celebration->GetCelebrationId(), Name::Intern("LevelUpID")) << c.what;
    }
  }
  // Outside a battle a celebration starts at once, so none of the rows may have left one waiting.
  EXPECT_EQ(celebration->GetPendingKinds().Count(), 0u);
}

TEST_F(WispRulesTest, ALevelUpDuringABattleWaitsAsAPendingCelebration) {
  Entity* player = GivePlayer();
  ASSERT_NE(player, nullptr);
  CoPlayerCelebration* celebration = player->GetComponent<CoPlayerCelebration>();
  // Written straight into the global flow state, with no battle actually set up. Here it is enough
  // that the state is not -1.
  GetBattleFlowState().state = BattleState(2);
  // From 0, adding 2500 lands exactly on the level 2 threshold. The sound plays straight away even
  // though the celebration has to wait, and the component already reports the kind of the waiting
  // celebration.
  rules->AddExperience(2500, true, true);
  EXPECT_EQ(g_celebrationStarts, 0u);
  ASSERT_EQ(celebration->GetPendingKinds().Count(), 1u);
  EXPECT_EQ(celebration->GetPendingKinds()[0], CoPlayerCelebration::kKindLevelUp);
  EXPECT_EQ(celebration->GetCelebrationKind(), CoPlayerCelebration::kKindLevelUp);
  EXPECT_EQ(PlayedSounds(), std::vector<std::string>{"SFX/UI/Experience/LevelUp"});
}

TEST_F(WispRulesTest, WithoutAPlayerEntityALevelUpOnlyPlaysTheGainSound) {
  // GivePlayer is not called, so the message has no target. The level still rises, since it is
  // worked out from the points alone, but the call takes the same path as a gain within a level
  // although celebrating was asked for.
  rules->AddExperience(3000, true, true);
  EXPECT_EQ(rules->GetLevelForExperience(nullptr), 2u);
  EXPECT_TRUE(g_levelUps.empty());
  EXPECT_EQ(PlayedSounds(), std::vector<std::string>{"SFX/UI/Experience/XPGain"});
}

TEST_F(WispRulesTest, ExperienceAndCandyCountersStopAtTheirLargestValueInsteadOfWrapping) {
  rules->ExperiencePoints = 0xFFFFFF00u;
  // In 32 bits this sum would wrap to 0x100 and drop the player back to level 1. The second
  // addition shows that a full counter stays full.
  rules->AddExperience(0x200, false, false);
  EXPECT_EQ(rules->ExperiencePoints, 0xFFFFFFFFu);
  rules->AddExperience(1, false, false);
  EXPECT_EQ(rules->ExperiencePoints, 0xFFFFFFFFu);

  rules->TotalCandyAmount = 0xFFFFFFF0u;
  rules->CandyAmount = 0xFFFFFFF8u;
  // The two counters hit the limit separately: wrapped, the total would become 0 and the spendable
  // amount 8.
  rules->AddCandy(0x10);
  EXPECT_EQ(rules->TotalCandyAmount, 0xFFFFFFFFu);
  EXPECT_EQ(rules->CandyAmount, 0xFFFFFFFFu);
  // A saturated total still counts as past the candy achievement.
  ExpectUnlocked(1, "Achv_LotsOCandy");
}

// ---- Candy, quests and achievements --------------------------------------------

TEST_F(WispRulesTest, CandyUnlocksItsAchievementOnEveryAdditionThatEndsAt1600OrMore) {
  // The first addition ends at 1000, below the limit, and the second at 2000, above it. Nothing
  // remembers that the achievement was already given, so each later addition unlocks it again.
  rules->AddCandy(1000);
  ExpectUnlocked(0, nullptr);
  rules->AddCandy(1000);
  EXPECT_EQ(rules->TotalCandyAmount, 2000u);
  EXPECT_EQ(rules->CandyAmount, 2000u);
  ExpectUnlocked(1, "Achv_LotsOCandy");
  // Spent candy does not lower the total.
  rules->CandyAmount = 0;
  // Leaves 1 to spend but a total of 2001. The unlock that follows shows that the total decides,
  // not the amount in hand.
  rules->AddCandy(1);
  EXPECT_EQ(rules->TotalCandyAmount, 2001u);
  ExpectUnlocked(2, "Achv_LotsOCandy");
}

TEST_F(WispRulesTest, QuestFlagsAreKeptOnceAndEachAdditionChecksTheQuestAchievements) {
  const char* const main[] = {"FinalBossDefeated", "Burbs_SQ_01_Compl_3", "Country_SQ_02_Compl_3", "Mall_SQ_04_Compl_3",
                              "Burbs_SQ_02",       "Mall_SQ_06",          "Country_SQ_01",         "Mall_SQ_01",
                              "Burbs_SQ_03_Done",  "Burbs_SQ_04_Done",    "Country_SQ_03_Done",    "Country_SQ_04_Done",
                              "Mall_SQ_02_Done",   "Mall_SQ_03_Done"};
  // Adds the first 13 flags and holds back the last, so the set is one short when it is checked.
  for (u32 i = 0; i + 1 < 14; ++i) rules->AddVividAccomplishment(Interned(main[i]));
  EXPECT_FALSE(rules->AreMainQuestsDone());
  ExpectUnlocked(0, nullptr);
  rules->AddVividAccomplishment(Interned(main[13]));
  EXPECT_TRUE(rules->AreMainQuestsDone());
  ExpectUnlocked(1, "Achv_BeatAllQuests");

  // A flag already present is not added again, but the checks still run.
  rules->AddVividAccomplishment(Interned("Mall_SQ_06"));
  EXPECT_EQ(rules->VividAccomplishments.Count(), 14u);
  ExpectUnlocked(2, "Achv_BeatAllQuests");

  // Removing a flag that is present takes the count from 14 to 13; removing one that was not set
  // changes nothing.
  rules->RemoveVividAccomplishment(Interned("Mall_SQ_06"));
  rules->RemoveVividAccomplishment(Interned("NeverSet"));
  EXPECT_FALSE(rules->HasVividAccomplishment(Interned("Mall_SQ_06")));
  EXPECT_TRUE(rules->HasVividAccomplishment(Interned("Mall_SQ_01")));
  EXPECT_EQ(rules->VividAccomplishments.Count(), 13u);
  EXPECT_FALSE(rules->AreMainQuestsDone());
  // Completes the main set again, so the checks below tell the campaigns apart by IsDLCGame and
  // not by a missing flag.
  rules->AddVividAccomplishment(Interned("Mall_SQ_06"));

  // The main campaign's flags count for nothing in the second campaign,
  // and the second campaign's flags only there.
  const char* const dlc[] = {"BeatMorgrave", "Murkhollow_SQ_01", "Murkhollow_SQ_02_Compl_3", "Murkhollow_SQ_03_Done",
                             "Murkhollow_SQ_04_Done"};
  for (const char* flag : dlc) rules->AddVividAccomplishment(Interned(flag));
  EXPECT_FALSE(rules->AreDLCQuestsDone());
  // Read here instead of written as a number, because each flag added since has run the check with
  // the main set complete and raised the count.
  const u32 before = rules->GetUnlockCount();
  EXPECT_STREQ(rules->GetLastUnlocked().Text(), "Achv_BeatAllQuests");
  rules->IsDLCGame = true;
  EXPECT_FALSE(rules->AreMainQuestsDone());
  EXPECT_TRUE(rules->AreDLCQuestsDone());
  // Changing the campaign does not run the check by itself. Adding a flag that is already present
  // is enough to trigger it.
  rules->AddVividAccomplishment(Interned("BeatMorgrave"));
  ExpectUnlocked(before + 1, "Achv_DLC_Quests");
}

TEST_F(WispRulesTest, EachCostumesBattleSpecialSetsItsBitAndAllTenUnlockTheAchievement) {
  struct Case {
    const char* costume;
    u16 bits;
  };
  // Rows build on each other, since the bits are not cleared in between. Cat twice leaves 0x001,
  // as its bit is already set, and Wizard has no bit, so it changes nothing. Each new costume then
  // adds the next higher bit, up to 0x1FF for nine of them.
  const Case cases[] = {{"Cat", 0x001},     {"Cat", 0x001},     {"Wizard", 0x001},  {"Fries", 0x003},
                        {"Knight", 0x007},  {"Liberty", 0x00F}, {"Ninja", 0x01F},   {"Pumpkin", 0x03F},
                        {"Robot", 0x07F},   {"SpaceWarrior", 0x0FF}, {"Unicorn", 0x1FF}};
  for (const Case& c : cases) {
    rules->RecordBattleSpecial(Interned(c.costume));
    EXPECT_EQ(rules->BattleSpecialsAchvBits, c.bits) << c.costume;
  }
  ExpectUnlocked(0, nullptr);
  // The tenth bit, 0x200, turns 0x1FF into 0x3FF, which is 1023: all ten set.
  rules->RecordBattleSpecial(Interned("Vampire"));
  EXPECT_EQ(rules->BattleSpecialsAchvBits, 1023);
  ExpectUnlocked(1, "Achv_BattleZuzirezAbilities");
}

TEST_F(WispRulesTest, ZiplinesUnlockTheirAchievementOnlyAtFiveInTheSecondCampaign) {
  struct Case {
    bool dlc;
    u32 count;
    u32 unlocks;
  };
  // The unlock counts add up over the rows. Five or more ziplines unlock nothing in the main
  // campaign; in the second, 4 is too few, 5 gives the first unlock and 6 gives another.
  const Case cases[] = {{false, 5, 0}, {false, 9, 0}, {true, 4, 0}, {true, 5, 1}, {true, 6, 2}};
  for (const Case& c : cases) {
    rules->IsDLCGame = c.dlc;
    // Stores the count it is given and does not add to the previous one.
    rules->SetZiplinesUsed(c.count);
    EXPECT_EQ(rules->ZiplinesUsed, c.count);
    EXPECT_EQ(rules->GetUnlockCount(), c.unlocks) << c.dlc << " " << c.count;
  }
  EXPECT_STREQ(rules->GetLastUnlocked().Text(), "Achv_DLC_Zipline");
  // The second campaign is still on from the last row when these two checks are called directly.
  rules->CheckMonsterBashAchievement();
  ExpectUnlocked(3, "Achv_MonsterBash");
  rules->CheckRobotRampsAchievement();
  ExpectUnlocked(4, "Achv_RobotRamps");
}

TEST_F(WispRulesTest, UnlockingFindsOnlyNamesOfTheTableWhateverOrderItsTextListsThemIn) {
  // Five names in the table's key order; the table holds the second and
  // the fourth, so the others fall before the first entry, between the
  // entries and after the last.
  SortedArray<Name, s32> order;
  // The sorted array is used only to learn the order in which names compare, which need not be
  // alphabetical. The values of 0 play no part.
  for (const char* text : {"Achv_Alpha", "Achv_Bravo", "Achv_Charlie", "Achv_Delta", "Achv_Echo"})
    order.Insert(Interned(text), 0);
  const Name before = order[0].a, first = order[1].a, between = order[2].a, second = order[3].a, after = order[4].a;
  // The text lists the later name first. The table has to come out sorted by key all the same,
  // with 40 still attached to its own name.
  resources->PutAchievementTable("Gameplay/Probe", std::string("AchievementIdMap{Map={") + second.Text() + "=40;" +
                                                       first.Text() + "=20;};}");
  rules->AchievementTable = GetAchievementIdMapRef("Gameplay/Probe");
  const AchievementIdMap* table = GetAchievementIdMap(rules->AchievementTable);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->Map.Count(), 2u);
  EXPECT_EQ(table->Map[0].a, first);
  EXPECT_EQ(table->Map[1].b, 40);

  struct Case {
    Name name;
    u32 unlocks;
  };
  // Counts are cumulative, so a name that is not in the table repeats the number of the row
  // before. The last name is in the full table of the fixture but not in this one.
  const Case cases[] = {{before, 0}, {first, 1}, {between, 1}, {second, 2}, {after, 2}, {Interned("Achv_LotsOCandy"), 2}};
  for (const Case& c : cases) {
    rules->UnlockAchievement(c.name);
    EXPECT_EQ(rules->GetUnlockCount(), c.unlocks) << c.name.Text();
  }
  EXPECT_EQ(rules->GetLastUnlocked(), second);

  // Without a table nothing is unlocked.
  rules->AchievementTable = RsRef<AchievementIdMap>();
  rules->UnlockAchievement(first);
  EXPECT_EQ(rules->GetUnlockCount(), 2u);
}

TEST_F(WispRulesTest, NewRulesFindTheAchievementTableByItsNameAndInstallTheCheckpointHook) {
  // The hook is cleared first, so the check at the end can pass only if constructing the new rules
  // installed it.
  SetMissionCheckpointHook(nullptr);
  WispRules fresh;
  EXPECT_EQ(fresh.AchievementTable.Handle(), GetAchievementIdMapRef("Gameplay/XBox360").Handle());
  EXPECT_TRUE(fresh.AchievementTable.IsValid());
  EXPECT_EQ(GetMissionCheckpointHook(), &WispRules::AutosaveHook);
}

TEST_F(WispRulesTest, DestroyedPlacementsAreRememberedPerLevelInTheOrderTheyWentAway) {
  DefinePrototypes("Prototype WispTestProp : BaseEntity { Add CoTransform { } }");
  Entity* a = Spawn("WispTestProp");
  Entity* b = Spawn("WispTestProp");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // The larger id goes first, so a list kept in sorted order would fail the check below.
  a->SetPlacementId(7);
  b->SetPlacementId(3);
  // The current level name is the key under which a placement is stored. The same entity recorded
  // under a second name therefore appears in both lists, and the null entity adds nothing to
  // either.
  rules->CurrentLevelName = String("lv_suburbs");
  rules->RecordDestroyedPlacement(a);
  rules->RecordDestroyedPlacement(b);
  rules->CurrentLevelName = String("lv_mall");
  rules->RecordDestroyedPlacement(b);
  rules->RecordDestroyedPlacement(nullptr);
  const Array<u32>* suburbs = rules->DestroyedPlacements.Find(String("lv_suburbs"));
  ASSERT_NE(suburbs, nullptr);
  ASSERT_EQ(suburbs->Count(), 2u);
  EXPECT_EQ((*suburbs)[0], 7u);
  EXPECT_EQ((*suburbs)[1], 3u);
  const Array<u32>* mall = rules->DestroyedPlacements.Find(String("lv_mall"));
  ASSERT_NE(mall, nullptr);
  EXPECT_EQ(mall->Count(), 1u);
}

// ---- Listener ---------------------------------------------------------------------

TEST_F(WispRulesTest, TheListenerIsPulledToTenUnitsFromThePlayerOutsideBattles) {
  // The far player is 50 units from the origin, so the listener moves 40 of them along the line
  // between the two: 0.8 times (30, 0, 40) is (24, 0, 32). The near player is 5 units away,
  // already within ten, so the listener stays.
  struct Case {
    const char* what;
    vec3 player;
    bool battle;
    vec3 listener;
  };
  // Without a main camera the listener starts at the origin.
  const Case cases[] = {
      {"far player", vec3(30, 0, 40), false, vec3(24, 0, 32)},
      {"near player", vec3(3, 0, 4), false, vec3(0, 0, 0)},
      {"far player in a battle", vec3(30, 0, 40), true, vec3(0, 0, 0)},
  };
  Entity* player = GivePlayer();
  ASSERT_NE(player, nullptr);
  for (const Case& c : cases) {
    player->GetComponent<CoTransform>()->SetWorldPosition(c.player);
    GetBattleFlowState().state = BattleState(c.battle ? 1 : -1);
    // Fills every vector with values no row expects, so anything that UpdateListener left
    // unwritten would fail the checks, including on the rows where the listener stays at the
    // origin.
    SetListener3D(vec3(9, 9, 9), vec3(9, 9, 9), vec3(9, 9, 9), vec3(9, 9, 9), vec3(9, 9, 9));
    rules->UpdateListener();
    const AudioListener& listener = GetAudioListener();
    EXPECT_NEAR(listener.position.x, c.listener.x, 1e-4f) << c.what;
    EXPECT_NEAR(listener.position.y, c.listener.y, 1e-4f) << c.what;
    EXPECT_NEAR(listener.position.z, c.listener.z, 1e-4f) << c.what;
    EXPECT_EQ(listener.velocity.LengthSquared(), 0.0f) << c.what;
    EXPECT_EQ(listener.forward.z, 1.0f) << c.what;
    EXPECT_EQ(listener.up.y, 1.0f) << c.what;
    EXPECT_EQ(listener.right.x, -1.0f) << c.what;
  }
}

// ---- Rules-base replacements ---------------------------------------------------------

TEST_F(WispRulesTest, PauseScreensWaitWhileTheMovieLayerIsBusy) {
  rules->Pause();
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStatePause);
  rules->Resume();
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStateHidden);

  // The cutscene manager gets its pause hook from the rules. Calling the hook by hand shows the
  // cutscene pause screen and not the ordinary one.
  rules->CreateCutsceneManager();
  ASSERT_NE(CutsceneManager::Get(), nullptr);
  ASSERT_NE(CutsceneManager::Get()->pauseHook, nullptr);
  CutsceneManager::Get()->pauseHook();
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStateCutscenePause);
  rules->Resume();

  // The rules are not handed this object, so constructing it must be enough for them to find it.
  // It lives until the end of the test.
  FlashMovieManager movies;
  movies.busy = true;
  rules->Pause();
  // While the layer is busy the request is stored but the shown state does not change. Resume then
  // drops the waiting request, so the pause screen does not appear late once the layer is free.
  EXPECT_EQ(rules->ingameGUI.requestedState, IngameGUI::kStatePause);
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStateHidden);
  movies.busy = false;
  rules->Resume();
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStateHidden);
}

TEST_F(WispRulesTest, EachTickRunsTheBattleAndEvaluatesEveryRequirementsComponent) {
  // The result is ignored; the call is there so that the type exists before the prototype text
  // names it.
  CoRequirements::GetStaticType();
  DefinePrototypes(
      "Prototype WispTestGate : BaseEntity { Add CoTransform { } Add CoRequirements { "
      "PreRequisites=[WispTestMission]; } }");
  // Two entities, so that a tick which stopped after the first component would fail.
  Entity* a = Spawn("WispTestGate");
  Entity* b = Spawn("WispTestGate");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // A battle waiting for its acting actor, which is gone: the tick moves
  // it on and counts the step on the battle clock.
  BattleFlowState& battle = GetBattleFlowState();
  // All three states are set alike, so no change of state is pending when the tick begins.
  battle.state = battle.requestedState = battle.previousState = kBATTLE_RunAction;
  rules->Update(0.25f);
  EXPECT_EQ(battle.requestedState, kBATTLE_NextActor);
  // A quarter of a second has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(battle.stateTime, 0.25);
  EndBattle();
  // The required mission is not started in this test, so the requirement is not met. An unmet
  // requirement takes the transform off the entity and leaves the requirements component, which is
  // what can still be evaluated on later ticks.
  for (Entity* gate : {a, b}) {
    ASSERT_NE(gate->GetComponent<CoRequirements>(), nullptr);
    EXPECT_FALSE(gate->GetComponent<CoRequirements>()->IsPresent());
    EXPECT_EQ(gate->GetComponentCount(), 1u) << "stripped down to its requirements";
  }
}

TEST_F(WispRulesTest, TheLevelNameIsTheLoadedWorldPathAndLoadingKeepsItLowercased) {
  // GetLevelName returns the manager's path with its capitals as they are; only the name kept by
  // LoadLevel is lowercased.
  manager->currentWorldPath = String("Worlds/LV_Mall/LV_Mall");
  String name;
  rules->GetLevelName(name);
  EXPECT_STREQ(name.CStr(), "Worlds/LV_Mall/LV_Mall");
  // There is no such level here: the load fails, the name is kept.
  EXPECT_FALSE(rules->LoadLevel(String("Worlds/LV_Mall/LV_Mall"), true));
  EXPECT_STREQ(rules->CurrentLevelName.CStr(), "worlds/lv_mall/lv_mall");
}

TEST_F(WispRulesTest, AMissingRootMissionIsStartedUnderTheCampaignsName) {
  // With a null mission the rules make a root of their own. Passing an existing one, as done
  // below, keeps that same object.
  rules->StartRootMission(nullptr, setup);
  Mission* root = rules->GetRootMission();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetName().Text(), "Wisp");
  rules->StartRootMission(root, setup);
  EXPECT_EQ(rules->GetRootMission(), root);
}

namespace {
// The app hooks are set from plain functions here, so the current row reaches them through these
// globals.
bool g_levelChangePending = false;
bool g_haveVessaSetting = false;
bool g_vessaSetting = false;
bool CampaignLevelChangePending() { return g_levelChangePending; }
bool ReadVessaSetting(bool* value) {
  // Leaves the caller's value untouched, so the rules have to fall back on their own default,
  // Vessa.
  if (!g_haveVessaSetting) return false;
  *value = g_vessaSetting;
  return true;
}
}  // namespace

TEST_F(WispRulesTest, StartingAGameTakesTheCharacterSettingTheCampaignAndThePendingAutosave) {
  struct Case {
    const char* what;
    bool hooks;
    bool haveSetting;
    bool setting;
    bool dlc;
    bool levelChange;
    bool vessa;
    bool pendingTaken;
  };
  // Without a reader, or when the reader has no setting, Vessa is played; otherwise the setting
  // decides. The campaign comes from the setup data alone. The pending autosave is taken only on
  // the row where a level change is pending.
  const Case cases[] = {
      {"no hooks", false, false, false, false, false, true, false},
      {"no setting", true, false, false, true, false, true, false},
      {"Corrum chosen, level change", true, true, false, false, true, false, true},
      {"Vessa chosen", true, true, true, true, false, true, false},
  };
  // A live voice whose set may not start again for a while.
  auto speaker = std::make_unique<Entity>();
  auto* voice = static_cast<CoVoice*>(speaker->AddComponentOfType(CoVoice::GetStaticType()));
  DialogSet set;
  DialogSetState* greeting = voice->GetLibrary().AddSetState(RsRef<DialogSets>::kNull, &set, Interned("Greeting"));
  ASSERT_NE(greeting, nullptr);
  for (const Case& c : cases) {
    CampaignAppHooks hooks;
    if (c.hooks) {
      hooks.isLevelChangePending = &CampaignLevelChangePending;
      hooks.readPlayerIsVessa = &ReadVessaSetting;
    }
    SetCampaignAppHooks(hooks);
    g_haveVessaSetting = c.haveSetting;
    g_vessaSetting = c.setting;
    g_levelChangePending = c.levelChange;
    static_cast<WispSetupData*>(setup)->isDlcCampaign = c.dlc ? 1 : 0;
    // Set to a later time on each row, because the previous StartGame put it back to 0.
    greeting->NextTime = 4.0f;
    SetPendingAutosaveText(new String("{Level=lv_mall;}"));

    rules->StartGame(setup);
    EXPECT_EQ(greeting->NextTime, 0.0f) << c.what << ": the cool-downs start over";
    EXPECT_EQ(rules->PlayerIsVessa, c.vessa) << c.what;
    EXPECT_EQ(rules->IsDLCGame, c.dlc) << c.what;
    EXPECT_EQ(GetPendingAutosaveText() == nullptr, c.pendingTaken) << c.what;
    // What a restart during play goes back to: the state the game started
    // in (the text handed over by a level change names the level left).
    const std::string held = rules->GetHeldSaveText().CStr();
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the held text begins with the level entry.
    EXPECT_EQ(held.rfind("{Level=", 0), 0u) << c.what << ": " << held;
    EXPECT_EQ(held.find("lv_mall"), std::string::npos) << c.what << ": " << held;
    EXPECT_NE(held.find("SaveGameData{"), std::string::npos) << c.what << ": " << held;
    // Rows that did not take the pending text still have it, and the next row sets a new one.
    FreePendingAutosaveText();
    // Ends this row's game and flushes the domains it released, so the next StartGame does not run
    // on top of them.
    rules->EndGame();
    FlushReleasedDomains();
  }
  // The voice refers to the dialog set, a local declared after the speaker and so destroyed before
  // it. Resetting the speaker and flushing its components here removes the voice while the set
  // still exists.
  speaker.reset();
  FlushDestroyedComponents();
}
