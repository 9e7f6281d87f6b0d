// The campaign's save text: its blocks and bytes, restoring from it, the
// autosaves that carry it between levels and the slot file that did not
// read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ftw.h>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "game/interaction/co_player_start.h"
#include "game/mission/mission.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/lv_save_game_data.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "platform/file_system.h"
#include "resource/files/file_roots.h"
#include "tests/game/session/temporary_user_folder.h"
#include "tests/game/session/wisp_rules_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Reaches the level pointer the save queue asks for: slot saves are only
// queued while a level is loaded.
struct LevelPointer : SimulationManager {
  // Naming m_level through the derived class is what gives access to a non-public base member, and
  // the resulting member pointer applies to a plain SimulationManager. The manager passed in
  // therefore never has to be a LevelPointer.
  static void Set(SimulationManager& manager, RTTIObject* level) { manager.*(&LevelPointer::m_level) = level; }
};

// The hooks' answers, set per test.
struct AppState {
  // These are the hooks' inputs: a test sets pending and level before it calls OnEndGame or
  // OnLevelLoaded.
  bool pending = false;
  std::string level;
  // Counts the calls of AppClearPendingLevel, so a test can tell one clear from none or from
  // several.
  int clears = 0;
};
// The hooks are plain function pointers without a context argument, so their state has to be
// global. SetUp resets it, which keeps one test's pending level out of the next.
AppState g_app;

bool AppLevelChangePending() { return g_app.pending; }
// The pointer is borrowed from g_app.level and holds until that string is next assigned or
// cleared. AppClearPendingLevel clears it, so the name has to be used or copied before that call.
const char* AppPendingLevel() { return g_app.level.c_str(); }
void AppClearPendingLevel() {
  ++g_app.clears;
  g_app.pending = false;
  g_app.level.clear();
}

// Adds to the rules fixture a temporary user folder for slot files, the application hooks above
// and direct access to the save queue. Tests start with an empty queue and no level playing; those
// that need autosaves call PlayLevel first.
class WispSaveTextTest : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    m_user = new TemporaryUserFolder();
    ASSERT_TRUE(m_user->IsReady());
    m_folder = m_user->Path();
    g_app = AppState();
    CampaignAppHooks hooks;
    hooks.isLevelChangePending = &AppLevelChangePending;
    hooks.getPendingLevel = &AppPendingLevel;
    hooks.clearPendingLevel = &AppClearPendingLevel;
    SetCampaignAppHooks(hooks);
    profile = manager->GetProfile();
    ASSERT_NE(profile, nullptr);
    // The queue is drained below, so the names a test reads later come from its own calls and not
    // from setup.
    queue = profile->GetSaveQueue();
    ASSERT_NE(queue, nullptr);
    while (queue->GetRequestCount() > 0) queue->Update(0.0f);
  }

  // Injected file faults go first, so the rest of the cleanup works on a normal file system. The
  // level pointer is reset because it may point at m_fakeLevel, which dies with the fixture. The
  // folder goes last, after the base teardown, and deleting it is harmless when SetUp stopped
  // before creating it.
  void TearDown() override {
    plat::ClearFileFaults();
    LevelPointer::Set(simulation, nullptr);
    simulation.SetRunning(0);
    WispRulesFixture::TearDown();
    delete m_user;
    m_user = nullptr;
  }

  // A level is being played: autosaves go ahead and the queue takes them.
  void PlayLevel() {
    simulation.SetRunning(1);
    LevelPointer::Set(simulation, &m_fakeLevel);
  }

  // Copies the names in queue order, so a comparison with a list checks the order of the requests
  // as well as their presence.
  std::vector<std::string> QueuedNames() const {
    std::vector<std::string> names;
    for (u32 i = 0; i < queue->GetRequestCount(); ++i) names.push_back(queue->GetRequest(i).name.CStr());
    return names;
  }
  // The payload of the last queued slot request ("" when none).
  std::string LastSlotPayload() const {
    // The decrement inside the condition lets an unsigned index run down to 0 without wrapping:
    // with two requests it visits 1 and then 0, with none it visits nothing. The "options" request
    // that Autosave queues next to the slot is skipped.
    for (u32 i = queue->GetRequestCount(); i-- > 0;)
      if (std::string(queue->GetRequest(i).name.CStr()) != "options") return queue->GetRequest(i).payload.CStr();
    return "";
  }

  std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
  // Binary mode and the explicit size keep zero bytes in the content. A failed ASSERT here leaves
  // just this helper; the calling test goes on, marked as failed.
  void PutFile(const std::string& name, const std::string& bytes) const {
    FILE* file = std::fopen(PathOf(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  std::string FileBytes(const std::string& name) const {
    FILE* file = std::fopen(PathOf(name).c_str(), "rb");
    // The marker lets a test tell a file that does not exist from one that exists but is empty.
    if (file == nullptr) return "<missing>";
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
  }
  static std::string SlotFile(const std::string& text) {
    // The length has to be given: built from the literal alone, the string would end at the first
    // zero byte, after five bytes instead of eight. Tests compare this head plus the text with
    // what WriteSaveSlotFile puts on disk.
    std::string bytes("GSWK\x0b\0\0\0", 8);
    return bytes + text;
  }

  // The head of a save text read into fresh records.
  static bool ReadHead(const std::string& text, String* level, SaveGameData& save, LVSaveGameData& progress) {
    // The stream gets the text's pointer and length, and the text outlives it because the caller
    // holds it for the whole call.
    TextInputDataStream stream(text.c_str(), text.size());
    return ReadSaveTextHead(stream, level, save, progress);
  }

  // The counters all differ from one another, so a value that lands in the wrong field shows up.
  // The two flags are the opposite of a fresh record's defaults, which are true for PlayerIsVessa
  // and false for IsDLCGame, so a flag that was not saved shows up too.
  void SetSomeProgress() {
    rules->ExperiencePoints = 3750;
    rules->TotalCandyAmount = 1700;
    rules->CandyAmount = 12;
    rules->SuburbsBobbingHighScore = 7;
    rules->MallBobbingHighScore = 8;
    rules->CountryBobbingHighScore = 9;
    rules->RobotRampJumos = 3;
    rules->MonsterPailBashes = 4;
    rules->ZiplinesUsed = 2;
    rules->BattleSpecialsAchvBits = 0x205;
    rules->PlayerIsVessa = false;
    rules->IsDLCGame = true;
    rules->VividAccomplishments.PushBack(Name::Intern("Burbs_SQ_02"));
    rules->VividAccomplishments.PushBack(Name::Intern("Mall_SQ_06"));
    rules->Companions.PushBack(Name::Intern("CompanionA"));
    Array<u32> here;
    here.PushBack(11);
    here.PushBack(12);
    // Two levels get records, because ids are kept per level name and a save has to carry those of
    // levels other than the current one.
    rules->DestroyedPlacements.Set(String("lv_x"), here);
    Array<u32> there;
    there.PushBack(40);
    rules->DestroyedPlacements.Set(String("worlds/other/other"), there);
    // The second argument picks the list: false ends up in CompletedPrimaryMissions, true in
    // CompletedSecondaryMissions.
    rules->MarkMissionCompleted(Name::Intern("FirstQuest"), false);
    rules->MarkMissionCompleted(Name::Intern("SideQuest"), true);
  }

  GameProfile* profile = nullptr;
  SaveQueue* queue = nullptr;
  std::string m_folder;

private:
  // Owned by the fixture: created in SetUp and deleted in TearDown.
  TemporaryUserFolder* m_user = nullptr;
  // Any reflected object stands in for the level: the queue only asks
  // whether there is one.
  SaveGameData m_fakeLevel;
};

// Collects the attribute names at the top level of one block, in text order. For "B{a=1;c=[x;y];}"
// and "B" it gives a and c: the ';' inside the brackets is at depth 1 and starts no new key. The
// result is empty when the block is not found.
std::vector<std::string> KeysOfBlock(const std::string& text, const std::string& blockName) {
  std::vector<std::string> keys;
  // This finds the first place where the name is followed by a brace, even as the tail of a longer
  // name: "SaveGameData{" also occurs inside "LVSaveGameData{". Pass text that starts at the
  // wanted block when that matters.
  size_t at = text.find(blockName + "{");
  if (at == std::string::npos) return keys;
  at += blockName.size() + 1;
  int depth = 0;
  size_t keyStart = at;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    // A quoted value is skipped whole, since the inventory string may hold braces, '=' and ';' of
    // its own. A backslash skips the character after it, so an escaped quote does not end the
    // value.
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '{' || c == '[' || c == '<') ++depth;
    if (c == '}' || c == ']' || c == '>') {
      // A closing bracket at depth 0 is the block's own end, so the keys of later blocks are not
      // picked up.
      if (depth == 0) break;
      --depth;
    }
    // Once a key is taken, keyStart is set to npos until the next ';' at depth 0. A further '='
    // within the same value then adds no second key.
    if (depth == 0 && c == '=' && keyStart != std::string::npos) {
      keys.push_back(text.substr(keyStart, i - keyStart));
      keyStart = std::string::npos;
    }
    if (depth == 0 && c == ';') keyStart = i + 1;
  }
  return keys;
}

}  // namespace

// Checks the layout of the text as a whole: the head, the four named blocks after it, and the
// order of the keys in the progress block.
TEST_F(WispSaveTextTest, TheTextIsFiveBlocksInOrderOnOneLineWithTheProgressInAttributeNameOrder) {
  SetSomeProgress();
  // The mission block is named after the type of the root mission, so a mission has to exist, and
  // its type name is read back below instead of being spelled out.
  rules->CreateRootMissionByName(Name::Intern("Wisp"));
  ASSERT_NE(rules->GetRootMission(), nullptr);
  String out;
  rules->WriteSaveText("worlds/lv_x/lv_x", out);
  const std::string text = out.CStr();
  // rfind with position 0 can match only at the start, so this is a "starts with" check that does
  // not search the rest of the text.
  EXPECT_EQ(text.rfind("{Level=worlds/lv_x/lv_x;}SaveGameData{", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::string missionBlock = std::string(rules->GetRootMission()->GetType()->Name.Text()) + "{";
  // Each search begins where the one before it matched, so a block out of order gives npos. The
  // leading '}' in the patterns also requires a block to follow the end of the previous one
  // directly.
  const size_t progress = text.find("}LVSaveGameData{");
  const size_t mission = text.find("}" + missionBlock, progress);
  const size_t checkpoint = text.find("}Checkpoint{", mission);
  ASSERT_NE(progress, std::string::npos) << text;
  ASSERT_NE(mission, std::string::npos) << text;
  ASSERT_NE(checkpoint, std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');

  // The names are listed in no special order and sorted with AttributeNameLess, the comparison the
  // text is expected to follow. A new saved attribute has to be added here, or the exact
  // comparison of the key lists fails.
  const char* names[] = {"ExperiencePoints", "CandyAmount", "TotalCandyAmount", "SuburbsBobbingHighScore",
                         "MallBobbingHighScore", "CountryBobbingHighScore", "MonsterPailBashes", "RobotRampJumos",
                         "BattleSpecialsAchvBits", "PlayerIsVessa", "VividAccomplishments", "Companions",
                         "EquippedZuzirezs", "InventoryString", "DestroyedPlacements", "ZiplinesUsed", "IsDLCGame"};
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return AttributeNameLess(Name::Intern(a.c_str()), Name::Intern(b.c_str()));
  });
  // progress is the position of the '}' that closes the block before, so one further on is the
  // start of the wanted block's name.
  EXPECT_EQ(KeysOfBlock(text.substr(progress + 1), "LVSaveGameData"), expected);
}

// An explicit name wins over CurrentLevelName, and a null one falls back to it. The last case has
// a space in the name, and it comes out in quotes with its capitals unchanged.
TEST_F(WispSaveTextTest, ANullLevelNameWritesTheCurrentLevelOrAnEmptyValue) {
  String out;
  rules->WriteSaveText(nullptr, out);
  EXPECT_EQ(std::string(out.CStr()).rfind("{Level=;}SaveGameData{", 0), 0u) << out.CStr();
  rules->CurrentLevelName = String("lv_suburbs");
  rules->WriteSaveText(nullptr, out);
  EXPECT_EQ(std::string(out.CStr()).rfind("{Level=lv_suburbs;}", 0), 0u) << out.CStr();
  rules->WriteSaveText("Worlds/A Level", out);
  EXPECT_EQ(std::string(out.CStr()).rfind("{Level=\"Worlds/A Level\";}", 0), 0u) << out.CStr();
}

// Writes, reads into fresh records, fills the rules from them and writes again. The closing byte
// comparison also covers number formatting, key order and the order of list elements.
TEST_F(WispSaveTextTest, WhatIsWrittenReadsBackTheSameAndWritesTheSameBytesAgain) {
  DefinePrototypes("Prototype SaveTestHero : BaseEntity { Add CoTransform { } }");
  Entity* hero = Spawn("SaveTestHero", vec3(1.5f, -2.0f, 30.25f));
  ASSERT_NE(hero, nullptr);
  // A quarter turn about the y axis: sin 45° and cos 45° are both about 0.7071. The components are
  // compared with a small tolerance, not exactly.
  const quat facing(0.0f, 0.70710677f, 0.0f, 0.70710677f);
  hero->GetComponent<CoTransform>()->SetWorldRotation(facing);
  // The written place and facing are those of the player entity in the local slot, so the spawned
  // hero is registered there before the text is written.
  rules->SetPlayer(manager->GetLocalSlot(), hero->GetHandle());
  SetSomeProgress();
  String first;
  rules->WriteSaveText("lv_x", first);

  String level;
  SaveGameData save;
  LVSaveGameData progress;
  ASSERT_TRUE(ReadHead(first.CStr(), &level, save, progress));
  EXPECT_STREQ(level.CStr(), "lv_x");
  EXPECT_FLOAT_EQ(save.PlayerPosition.x, 1.5f);
  EXPECT_FLOAT_EQ(save.PlayerPosition.y, -2.0f);
  EXPECT_FLOAT_EQ(save.PlayerPosition.z, 30.25f);
  EXPECT_NEAR(save.PlayerOrientation.y, facing.y, 1e-6f);
  EXPECT_NEAR(save.PlayerOrientation.w, facing.w, 1e-6f);
  ASSERT_EQ(save.CompletedPrimaryMissions.Count(), 1u);
  EXPECT_STREQ(save.CompletedPrimaryMissions[0].Text(), "FirstQuest");
  ASSERT_EQ(save.CompletedSecondaryMissions.Count(), 1u);

  EXPECT_EQ(progress.ExperiencePoints, 3750u);
  EXPECT_EQ(progress.TotalCandyAmount, 1700u);
  EXPECT_EQ(progress.CandyAmount, 12u);
  // The three scores are 7, 8 and 9, so their sum is 24.
  EXPECT_EQ(progress.SuburbsBobbingHighScore + progress.MallBobbingHighScore + progress.CountryBobbingHighScore, 24u);
  EXPECT_EQ(progress.RobotRampJumos, 3u);
  EXPECT_EQ(progress.MonsterPailBashes, 4u);
  EXPECT_EQ(progress.ZiplinesUsed, 2u);
  EXPECT_EQ(progress.BattleSpecialsAchvBits, 0x205);
  EXPECT_FALSE(progress.PlayerIsVessa);
  EXPECT_TRUE(progress.IsDLCGame);
  ASSERT_EQ(progress.VividAccomplishments.Count(), 2u);
  EXPECT_STREQ(progress.VividAccomplishments[1].Text(), "Mall_SQ_06");
  ASSERT_EQ(progress.Companions.Count(), 1u);
  EXPECT_STREQ(progress.Companions[0].Text(), "CompanionA");
  ASSERT_EQ(progress.DestroyedPlacements.Count(), 2u);
  const Array<u32>* here = progress.DestroyedPlacements.Find(String("lv_x"));
  ASSERT_NE(here, nullptr);
  ASSERT_EQ(here->Count(), 2u);
  EXPECT_EQ((*here)[1], 12u);
  ASSERT_NE(progress.DestroyedPlacements.Find(String("worlds/other/other")), nullptr);

  // Fresh rules state filled from the text writes it again byte for byte.
  rules->ExperiencePoints = rules->TotalCandyAmount = rules->CandyAmount = 0;
  rules->VividAccomplishments.SetCount(0);
  rules->DestroyedPlacements.Clear();
  // The destroyed placements are assigned separately on the next line; elsewhere it is
  // OnLevelLoaded that brings them back from a held text.
  rules->ApplySaveGameData(progress);
  rules->DestroyedPlacements = progress.DestroyedPlacements;
  String second;
  rules->WriteSaveText("lv_x", second);
  EXPECT_STREQ(second.CStr(), first.CStr());
}

// The live state is wiped between writing and restoring, so the values checked afterwards can come
// from the text alone.
TEST_F(WispSaveTextTest, RestoringSetsCountersFlagsAndCompletedMissionsAndInstallsTheMissions) {
  SetSomeProgress();
  rules->CreateRootMissionByName(Name::Intern("Wisp"));
  String text;
  rules->WriteSaveText("lv_x", text);

  rules->ExperiencePoints = 0;
  rules->CandyAmount = 0;
  rules->BattleSpecialsAchvBits = 0;
  rules->VividAccomplishments.SetCount(0);
  rules->ClearCompletedMissions();
  rules->SetRootMission(nullptr);
  // The text holds false, set by SetSomeProgress. The opposite value here shows whether the
  // restore touches the flag, and it must not.
  rules->PlayerIsVessa = true;
  ASSERT_TRUE(rules->RestoreFromSaveText(text));
  FlushReleasedDomains();
  EXPECT_EQ(rules->ExperiencePoints, 3750u);
  EXPECT_EQ(rules->CandyAmount, 12u);
  EXPECT_EQ(rules->BattleSpecialsAchvBits, 0x205);
  EXPECT_EQ(rules->VividAccomplishments.Count(), 2u);
  EXPECT_TRUE(rules->IsMissionCompleted(Name::Intern("FirstQuest")));
  EXPECT_TRUE(rules->IsMissionCompleted(Name::Intern("SideQuest")));
  EXPECT_NE(rules->GetRootMission(), nullptr);
  EXPECT_TRUE(rules->PlayerIsVessa) << "the character choice is the player creation's to restore";
}

// Leaving an attribute out is no error, and neither is a name the record does not have:
// Unknown=[1,2] is passed over and CandyAmount before it is still read. The null level pointer
// means the caller does not want the name.
TEST_F(WispSaveTextTest, AttributesTheTextLeavesOutKeepTheirDefaults) {
  SaveGameData save;
  LVSaveGameData progress;
  ASSERT_TRUE(ReadHead("{Level=a;}SaveGameData{}LVSaveGameData{CandyAmount=5;Unknown=[1,2];}", nullptr, save,
                       progress));
  EXPECT_EQ(progress.CandyAmount, 5u);
  EXPECT_EQ(progress.ExperiencePoints, 0u);
  EXPECT_TRUE(progress.PlayerIsVessa);
  EXPECT_FALSE(progress.IsDLCGame);
  EXPECT_EQ(progress.VividAccomplishments.Count(), 0u);
  EXPECT_EQ(progress.DestroyedPlacements.Count(), 0u);
  EXPECT_EQ(progress.InventoryString.Length(), 0u);
}

TEST_F(WispSaveTextTest, TheHeadReaderRefusesATextItCannotReadWhole) {
  // The texts fail in different ways: nothing readable, blocks missing or of the wrong type, text
  // that ends inside a block, a head without '=' or with a second attribute, and a list inside a
  // map that is not closed.
  const char* texts[] = {
      "",
      "garbage",
      "{Level=a;}",
      "{Level=a;}SaveGameData{}",
      "{Level=a;}SaveGameData{}Checkpoint{}",
      "{Level=a;}Mission{}LVSaveGameData{}",
      "{Level=a;}SaveGameData{PlayerPosition=<1,2,3>;}LVSaveGameData{ExperiencePoints=5;",
      "{Level a;}SaveGameData{}LVSaveGameData{}",
      "{Level=a;b=c;}SaveGameData{}LVSaveGameData{}",
      "{Level=a;}SaveGameData{}LVSaveGameData{DestroyedPlacements={lv=[1,2;};}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The records are made anew for each text, so values read before the error in one cannot reach
    // the next.
    SaveGameData save;
    LVSaveGameData progress;
    LogCapture quiet;
    EXPECT_FALSE(ReadHead(text, nullptr, save, progress));
  }
}

TEST_F(WispSaveTextTest, RestoringAppliesNothingFromATextWithErrors) {
  // Differs from the 5 in both texts and from the default 0, so a partial restore and a reset
  // would both be noticed.
  rules->ExperiencePoints = 77;
  rules->CreateRootMissionByName(Name::Intern("Wisp"));
  // Kept to compare by address: a restore that built an equal new mission tree would still be
  // caught.
  Mission* root = rules->GetRootMission();
  LogCapture quiet;
  // The second text is whole in its structure; only its mission block has
  // a value that does not read.
  for (const char* text : {"{Level=a;}SaveGameData{}LVSaveGameData{ExperiencePoints=5;VividAccomplishments=[X",
                           "{Level=a;}SaveGameData{CompletedPrimaryMissions=[Q];}LVSaveGameData{ExperiencePoints=5;}"
                           "Mission{MissionStatus=kMS_Nowhere;}Checkpoint{}"}) {
    SCOPED_TRACE(text);
    // In the second text the error comes after a head that reads well. The restore therefore has
    // to read the mission block too before it applies the counters or marks Q as completed.
    EXPECT_FALSE(rules->RestoreFromSaveText(String(text)));
    FlushReleasedDomains();
    EXPECT_EQ(rules->ExperiencePoints, 77u);
    EXPECT_EQ(rules->VividAccomplishments.Count(), 0u);
    EXPECT_FALSE(rules->IsMissionCompleted(Name::Intern("Q")));
    EXPECT_EQ(rules->GetRootMission(), root) << "the missions are not replaced";
  }
}

// Unlocks are not part of the record; loading the counters grants them again. The rows sit around
// the limits: 14 jumps grant nothing and 15 grant Achv_RobotRamps, while 9 bashes grant nothing
// and 12 grant Achv_MonsterBash.
TEST_F(WispSaveTextTest, LoadingCounterAchievementsGrantsThemAgainFromTheirThresholds) {
  UseAllAchievements();
  struct Case {
    u32 bashes;
    u32 jumps;
    const char* unlocked;  // null: nothing
  };
  const Case cases[] = {
      {12, 0, "Achv_MonsterBash"},
      {9, 0, nullptr},
      {0, 14, nullptr},
      {0, 15, "Achv_RobotRamps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bashes << " bashes, " << c.jumps << " jumps");
    LVSaveGameData record;
    record.MonsterPailBashes = c.bashes;
    record.RobotRampJumos = c.jumps;
    // Taken anew for each row because unlocks add up over the loop: the first row raises the count
    // by one, and the second must leave it at that new value.
    const u32 before = rules->GetUnlockCount();
    rules->ApplySaveGameData(record);
    EXPECT_EQ(rules->MonsterPailBashes, c.bashes);
    EXPECT_EQ(rules->RobotRampJumos, c.jumps);
    if (c.unlocked == nullptr) {
      EXPECT_EQ(rules->GetUnlockCount(), before);
    } else {
      EXPECT_EQ(rules->GetUnlockCount(), before + 1);
      EXPECT_STREQ(rules->GetLastUnlocked().Text(), c.unlocked);
    }
  }
}

// FillSaveGameData picks between the live party and the Saved lists. The Saved lists win while the
// world has made fewer than five steps and they hold something; otherwise the live party is
// written.
TEST_F(WispSaveTextTest, ASaveInTheLevelsFirstStepsKeepsTheLoadedPartyUntilItIsDressed) {
  rules->Companions.PushBack(Name::Intern("LiveCompanion"));
  SimWorld* world = simulation.GetWorld(WORLD_Game);
  ASSERT_NE(world, nullptr);
  // The early case below depends on this. If the fixture stepped the world further, the live party
  // would be written and the later checks would mislead.
  ASSERT_LT(world->GetStepCount(), 5u);

  LVSaveGameData record;
  rules->FillSaveGameData(record);
  ASSERT_EQ(record.Companions.Count(), 1u) << "without saved costumes the live party is written";
  EXPECT_STREQ(record.Companions[0].Text(), "LiveCompanion");

  // The loaded name differs from the live one, so the record shows which source was used.
  rules->SavedCompanions.PushBack(Name::Intern("LoadedCompanion"));
  rules->SavedEquippedZuzirezs.PushBack(Name::Intern("Knight"));
  LVSaveGameData early;
  rules->FillSaveGameData(early);
  ASSERT_EQ(early.Companions.Count(), 1u);
  EXPECT_STREQ(early.Companions[0].Text(), "LoadedCompanion");
  ASSERT_EQ(early.EquippedZuzirezs.Count(), 1u);
  EXPECT_STREQ(early.EquippedZuzirezs[0].Text(), "Knight");

  while (world->GetStepCount() < 5) world->Step();
  // The Saved lists are still filled at this point; reaching the fifth step alone makes the live
  // party count again.
  LVSaveGameData later;
  rules->FillSaveGameData(later);
  ASSERT_EQ(later.Companions.Count(), 1u);
  EXPECT_STREQ(later.Companions[0].Text(), "LiveCompanion");
}

TEST_F(WispSaveTextTest, AutosavesNeedARunningLevelAndGoToTheirCampaignsRequest) {
  simulation.SetRunning(0);
  // Emptied first, so a length of 0 after the calls proves that nothing was written.
  rules->AutosaveText = String();
  rules->Autosave();
  rules->StoreLastAutosave();
  EXPECT_EQ(rules->AutosaveText.Length(), 0u) << "nothing is written while no level runs";
  EXPECT_TRUE(QueuedNames().empty());

  PlayLevel();
  rules->StoreLastAutosave();
  EXPECT_TRUE(QueuedNames().empty()) << "no autosave yet: nothing to store";

  rules->CurrentLevelName = String("lv_suburbs");
  rules->Autosave();
  EXPECT_EQ(std::string(rules->AutosaveText.CStr()).rfind("{Level=lv_suburbs;}", 0), 0u);
  // The extra parentheses keep the comma in the braced list from splitting the macro's arguments.
  // The options are queued ahead of the slot.
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"options", "auto.sav"}));
  EXPECT_EQ(LastSlotPayload(), rules->AutosaveText.CStr());

  while (queue->GetRequestCount() > 0) queue->Update(0.0f);
  // The flag picks the request name, autodlc.sav instead of auto.sav, and storing also switches
  // SaveSlotSelection to the second campaign. StoreLastAutosave queues the text that Autosave
  // left, without a new autosave.
  rules->IsDLCGame = true;
  rules->StoreLastAutosave();
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"options", "autodlc.sav"}));
  EXPECT_TRUE(SaveSlotSelection::Get().secondCampaign);

  while (queue->GetRequestCount() > 0) queue->Update(0.0f);
  // The hook is static and takes no rules object, so it has to find the current rules by itself.
  // The queue was emptied just before, so both names come from this call.
  WispRules::AutosaveHook();
  EXPECT_EQ(QueuedNames(), (std::vector<std::string>{"options", "autodlc.sav"})) << "the hook saves the current rules";
}

// A level change writes the progress under the next level's name. It is skipped when a lookdev or
// testroom name appears on either side, in whatever letter case the rows use.
TEST_F(WispSaveTextTest, LeavingALevelLeavesItsProgressForTheNextUnlessEitherIsADevelopmentLevel) {
  struct Case {
    const char* current;
    const char* next;
    bool written;
  };
  const Case cases[] = {
      {"lv_suburbs", "Worlds/LV_Mall/LV_Mall", true},
      {"lv_suburbs", "Worlds/LookDev/Shapes", false},
      {"lv_suburbs", "worlds/TESTROOM_2", false},
      {"worlds/lookdev/shapes", "lv_mall", false},
      {"worlds/my_testroom", "lv_mall", false},
  };
  PlayLevel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    while (queue->GetRequestCount() > 0) queue->Update(0.0f);
    // The old text must not survive in any row: it is replaced when progress is written and
    // dropped to null when it is not. Otherwise the next level could start from stale progress.
    SetPendingAutosaveText(new String("old"));
    rules->CurrentLevelName = String(c.current);
    g_app.pending = true;
    g_app.level = c.next;
    rules->OnEndGame();
    if (!c.written) {
      EXPECT_EQ(GetPendingAutosaveText(), nullptr);
      EXPECT_TRUE(QueuedNames().empty());
      continue;
    }
    ASSERT_NE(GetPendingAutosaveText(), nullptr);
    const std::string text = GetPendingAutosaveText()->CStr();
    // The head names the level being entered, not the one being left, and in lower case:
    // "Worlds/LV_Mall/LV_Mall" becomes "worlds/lv_mall/lv_mall".
    EXPECT_EQ(text.rfind("{Level=worlds/lv_mall/lv_mall;}SaveGameData{", 0), 0u) << text;
    // Unlike Autosave, leaving a level queues the slot without an "options" request.
    EXPECT_EQ(QueuedNames(), std::vector<std::string>{"auto.sav"});
    EXPECT_EQ(LastSlotPayload(), text);
  }

  // No level change: the end of a game leaves nothing behind.
  SetPendingAutosaveText(new String("old"));
  g_app.pending = false;
  rules->OnEndGame();
  EXPECT_EQ(GetPendingAutosaveText(), nullptr);
}

TEST_F(WispSaveTextTest, ALoadedLevelDeletesOnlyItsOwnDestroyedPlacements) {
  DefinePrototypes("Prototype SaveTestProp : BaseEntity { Add CoTransform { } }");
  Entity* props[4] = {};
  // Ids 4 and 5 are listed below for another level, and -1 is the value of an object that was not
  // placed.
  const s32 ids[4] = {3, 4, 5, -1};
  for (int i = 0; i < 4; ++i) {
    props[i] = Spawn("SaveTestProp");
    ASSERT_NE(props[i], nullptr);
    props[i]->SetPlacementId(ids[i]);
  }
  rules->CurrentLevelName = String("lv_x");
  g_app.pending = true;
  g_app.level = "lv_x";
  // 4294967295 is -1 seen as an unsigned 32-bit number. It is listed on purpose: a plain
  // comparison of ids would match the fourth prop and delete it.
  rules->SetLevelCheckpointText(String(
      "{Level=lv_x;}SaveGameData{}LVSaveGameData{IsDLCGame=true;"
      "DestroyedPlacements={lv_x=[3,4294967295];other=[4,5];};}Checkpoint{}"));
  rules->OnLevelLoaded();
  EXPECT_EQ(g_app.clears, 1) << "the pending level change is over";
  EXPECT_TRUE(props[0]->IsDeleteQueued());
  EXPECT_FALSE(props[1]->IsDeleteQueued()) << "another level's id";
  EXPECT_FALSE(props[2]->IsDeleteQueued()) << "another level's id";
  EXPECT_FALSE(props[3]->IsDeleteQueued()) << "-1 marks no placed object";
  EXPECT_EQ(rules->DestroyedPlacements.Count(), 2u) << "other levels' records are kept";
  EXPECT_NE(rules->DestroyedPlacements.Find(String("other")), nullptr);
  EXPECT_TRUE(rules->IsDLCGame);
}

// In both texts the record for prop 3 and the flag can be read, but an error stands after them in
// the first and before them in the second. Neither may take effect, so the whole text has to be
// checked before a prop is deleted.
TEST_F(WispSaveTextTest, ALoadedLevelRestoresNothingFromAHeldTextWithErrors) {
  DefinePrototypes("Prototype SaveTestProp : BaseEntity { Add CoTransform { } }");
  Entity* prop = Spawn("SaveTestProp");
  ASSERT_NE(prop, nullptr);
  prop->SetPlacementId(3);
  rules->CurrentLevelName = String("lv_x");
  for (const char* text : {"{Level=lv_x;}SaveGameData{}LVSaveGameData{IsDLCGame=true;DestroyedPlacements={lv_x=[3];};"
                           "Broken;}",
                           "{Level=lv_x;}Bogus{}LVSaveGameData{IsDLCGame=true;DestroyedPlacements={lv_x=[3];};}"}) {
    SCOPED_TRACE(text);
    rules->SetLevelCheckpointText(String(text));
    LogCapture quiet;
    rules->OnLevelLoaded();
    EXPECT_FALSE(prop->IsDeleteQueued());
    EXPECT_FALSE(rules->IsDLCGame);
    EXPECT_EQ(rules->DestroyedPlacements.Count(), 0u);
  }
  // Without a held text the level keeps everything too.
  rules->SetLevelCheckpointText(String());
  rules->OnLevelLoaded();
  EXPECT_FALSE(prop->IsDeleteQueued());
}

// The damaged row has its error in the block before the inventory, and the result is still empty:
// an inventory that could be read does not count when the rest of the file does not. The last row
// swaps just the first four bytes of the file head.
TEST_F(WispSaveTextTest, TheAutosaveInventoryIsReadOnlyFromAWholeAutosave) {
  struct Case {
    const char* what;
    std::string file;  // "" for none
    const char* inventory;
  };
  const Case cases[] = {
      {"no slot file", "", ""},
      {"a whole autosave",
       SlotFile("{Level=a;}SaveGameData{}LVSaveGameData{InventoryString=\"Inventory{Items=[Hat];}\";}Checkpoint{}"),
       "Inventory{Items=[Hat];}"},
      {"a damaged autosave",
       SlotFile("{Level=a;}SaveGameData{PlayerPosition=<1,2;}LVSaveGameData{InventoryString=Inv;}"), ""},
      {"another file kind", "KWPF" + SlotFile("{Level=a;}").substr(4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the next row would read the file left by the previous one. Removing a file that
    // is not there just fails, which does not matter here.
    std::remove(PathOf("LV_save_0").c_str());
    if (!c.file.empty()) PutFile("LV_save_0", c.file);
    // The old content shows that a failed read empties the output instead of leaving it alone.
    String out("stale");
    LogCapture quiet;
    ReadAutosaveInventory(out);
    EXPECT_STREQ(out.CStr(), c.inventory);
    ClearMessageBoxQueue();
  }
}

// StartGame finds that the slot file does not read and marks a backup as pending. The next
// WriteSaveSlotFile keeps the old bytes as LV_save_0.bad, writes the new file and ends the pending
// state.
TEST_F(WispSaveTextTest, TheFirstSaveAfterASlotFileThatDidNotReadKeepsItAsBad) {
  struct Case {
    const char* what;
    std::string file;  // "" for none
    bool kept;
  };
  // The explicit lengths keep the zero bytes: four zeros and the ten characters of "{Level=a;}"
  // make 14, and "{a=[}" with its final zero makes 6. "GSW" is shorter than the eight-byte head.
  const Case cases[] = {
      {"no slot file", "", false},
      {"another file kind", "KWPF" + std::string("\0\0\0\0{Level=a;}", 14), true},
      {"a text that does not read", SlotFile("{Level=a;}SaveGameData{PlayerPosition=<1,2"), true},
      {"too short", "GSW", true},
      {"a zero byte after an unclosed list", SlotFile(std::string("{a=[}\0", 6)), true},
  };
  ASSERT_NE(setup->game, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go, since a .bad file left by the previous row would fail the "<missing>" check
    // or hide a backup that was not made.
    std::remove(PathOf("LV_save_0").c_str());
    std::remove(PathOf("LV_save_0.bad").c_str());
    if (!c.file.empty()) PutFile("LV_save_0", c.file);
    // The load name is what makes StartGame read the slot file.
    setup->game->SetLoadSaveName(String("auto.sav"));
    {
      LogCapture quiet;
      rules->StartGame(setup);
    }
    ClearMessageBoxQueue();
    EXPECT_EQ(IsSaveSlotBackupPending(), c.kept);

    ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, String("{Level=new;}")), 0u);
    EXPECT_EQ(FileBytes("LV_save_0"), SlotFile("{Level=new;}"));
    EXPECT_EQ(FileBytes("LV_save_0.bad"), c.kept ? c.file : "<missing>");
    EXPECT_FALSE(IsSaveSlotBackupPending());

    // Only the first save keeps the old file.
    ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, String("{Level=newer;}")), 0u);
    // A second backup here would replace the player's old file with the "{Level=new;}" save just
    // written.
    EXPECT_EQ(FileBytes("LV_save_0.bad"), c.kept ? c.file : "<missing>");
    EXPECT_EQ(FileBytes("LV_save_0"), SlotFile("{Level=newer;}"));
  }
}

// The counterpart of the test above: a whole text leaves no backup pending, so the next save
// simply replaces the file.
TEST_F(WispSaveTextTest, ASlotFileThatReadsIsNotKeptAsBad) {
  PutFile("LV_save_0", SlotFile("{Level=a;}SaveGameData{}LVSaveGameData{}Checkpoint{}"));
  setup->game->SetLoadSaveName(String("auto.sav"));
  {
    LogCapture quiet;
    rules->StartGame(setup);
  }
  ClearMessageBoxQueue();
  EXPECT_FALSE(IsSaveSlotBackupPending());
  ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, String("{Level=new;}")), 0u);
  EXPECT_EQ(FileBytes("LV_save_0.bad"), "<missing>");
}

// The old file may be replaced only once its copy exists. A failed backup therefore has to stop
// the save, leave the slot file as it was and stay pending for the next attempt.
TEST_F(WispSaveTextTest, ASlotFileWhoseBackupFailsIsNotOverwrittenUntilTheBackupIsMade) {
  const std::string unread = SlotFile("{Level=a;}SaveGameData{");
  PutFile("LV_save_0", unread);
  setup->game->SetLoadSaveName(String("auto.sav"));
  {
    LogCapture quiet;
    rules->StartGame(setup);
  }
  ClearMessageBoxQueue();
  ASSERT_TRUE(IsSaveSlotBackupPending());

  plat::FileFaults full;
  // With a limit of 0 and ENOSPC the writes fail as on a full disk, which the save reports as
  // kSaveStatus_NoFreeSpace.
  full.writeLimit = 0;
  full.writeError = ENOSPC;
  plat::SetFileFaults(full);
  EXPECT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, String("{Level=new;}")), u32(kSaveStatus_NoFreeSpace));
  plat::ClearFileFaults();
  EXPECT_EQ(FileBytes("LV_save_0"), unread);
  // The failed attempt must not leave an empty or partial .bad file that could pass for a finished
  // backup.
  EXPECT_EQ(FileBytes("LV_save_0.bad"), "<missing>");
  EXPECT_TRUE(IsSaveSlotBackupPending());

  // The same call succeeds once the faults are cleared, with no further step by the caller: it
  // makes the backup first and then writes the new text.
  ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, String("{Level=new;}")), 0u);
  EXPECT_EQ(FileBytes("LV_save_0.bad"), unread);
  EXPECT_EQ(FileBytes("LV_save_0"), SlotFile("{Level=new;}"));
}

// Follows the restart path: autosave, more play, then RestartFromCheckpoint with the autosave as
// the level checkpoint. Counters, accomplishments and the place must all return to the moment of
// the autosave.
TEST_F(WispSaveTextTest, ARestartFromACampaignAutosaveTakesBackItsProgressAndThePlayersPlace) {
  // The prototypes name these classes: they must be known first.
  CoInventory::GetStaticType();
  CoOutfit::GetStaticType();
  CoControllerWispPlayer::GetStaticType();
  DefinePrototypes("Prototype Vessa : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { } "
                   "Add CoControllerWispPlayer { } }");
  rules->CreatePlayers(setup);
  Entity* player = rules->GetLocalPlayerEntity();
  ASSERT_NE(player, nullptr);
  PlayLevel();
  rules->CurrentLevelName = String("worlds/lv_suburbs/lv_suburbs");

  // What the sample round gives before a save point autosaves.
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(-128, 0, -128));
  // These values and the position differ from those set after the autosave, so whatever the
  // restart fails to bring back shows up.
  rules->ExperiencePoints = 3750;
  rules->CandyAmount = 120;
  rules->TotalCandyAmount = 120;
  rules->AddVividAccomplishment(Name::Intern("Burbs_SQ_02"));
  rules->Autosave();
  ASSERT_EQ(std::string(rules->AutosaveText.CStr()).rfind("{Level=worlds/lv_suburbs/lv_suburbs;}SaveGameData{", 0), 0u);

  // Play goes on, then the game restarts from the level checkpoint, which
  // holds the autosave.
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(40, 0, 8));
  rules->ExperiencePoints = 9000;
  rules->CandyAmount = 3;
  rules->TotalCandyAmount = 300;
  // Burbs_SQ_07 takes the place of Burbs_SQ_02, so the list has one entry both before and after
  // the restart. The name, not the count, shows that it was replaced rather than added to.
  rules->VividAccomplishments.SetCount(0);
  rules->AddVividAccomplishment(Name::Intern("Burbs_SQ_07"));
  rules->SetLevelCheckpointText(rules->AutosaveText);
  rules->RestartFromCheckpoint(rules->GetLevelCheckpointText());

  EXPECT_EQ(rules->ExperiencePoints, 3750u);
  EXPECT_EQ(rules->CandyAmount, 120u);
  EXPECT_EQ(rules->TotalCandyAmount, 120u);
  ASSERT_EQ(rules->VividAccomplishments.Count(), 1u);
  EXPECT_EQ(rules->VividAccomplishments[0], Name::Intern("Burbs_SQ_02"));
  EXPECT_EQ(rules->GetSavedData().PlayerPosition, vec3(-128, 0, -128));
  // The player is fetched again because the restart makes a new entity. The old pointer is
  // compared by address below and must not be dereferenced.
  Entity* restarted = rules->GetLocalPlayerEntity();
  ASSERT_NE(restarted, nullptr);
  EXPECT_NE(restarted, player) << "the restart made the player anew";
  EXPECT_EQ(restarted->GetComponent<CoTransform>()->GetWorldPosition(), vec3(-128, 0, -128));
  EXPECT_NE(rules->GetRootMission(), nullptr) << "the missions after the progress were read too";
}

// Follows one level change from OnEndGame to StartGame. The text carried over still has the old
// level's position, so it has to be written and stored once more when the player stands in the new
// level.
TEST_F(WispSaveTextTest, ALevelChangesAutosaveIsStoredAgainWithThePlayerAtTheNewLevelsStart) {
  CoInventory::GetStaticType();
  CoOutfit::GetStaticType();
  CoControllerWispPlayer::GetStaticType();
  // As with the other three classes, the type has to be known before the prototype text that names
  // CoPlayerStart is read.
  CoPlayerStart::GetStaticType();
  DefinePrototypes("Prototype Vessa : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { } "
                   "Add CoControllerWispPlayer { } }\n"
                   "Prototype SaveTestStart : BaseEntity { Add CoTransform { } "
                   "Add CoPlayerStart { Team=kTEAM_Player0; } }");
  rules->CreatePlayers(setup);
  Entity* player = rules->GetLocalPlayerEntity();
  ASSERT_NE(player, nullptr);
  PlayLevel();
  rules->CurrentLevelName = String("worlds/lv_suburbs/lv_suburbs");
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(-128, 0, -128));
  rules->CandyAmount = 120;

  // She leaves for the mall: the text stored now holds her place in the
  // suburbs, the only place known before the mall is loaded.
  g_app.pending = true;
  g_app.level = "Worlds/LV_Mall/LV_Mall";
  // Writes the pending text and queues it. StartGame below takes the progress from that text, not
  // from the slot file, as no load name is set here.
  rules->OnEndGame();
  ASSERT_EQ(QueuedNames(), std::vector<std::string>{"auto.sav"});
  while (queue->GetRequestCount() > 0) queue->Update(0.0f);

  // The mall starts her at its start marker.
  Spawn("SaveTestStart", vec3(5, 0, 7));
  {
    LogCapture quiet;  // the mall has no level data here
    rules->StartGame(setup);
  }
  Entity* started = rules->GetLocalPlayerEntity();
  ASSERT_NE(started, nullptr);
  // Read from the entity after the start, so the comparison with the stored text below uses the
  // place she really got and not the marker's numbers.
  const vec3 start = started->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_EQ(start.x, 5.0f);
  EXPECT_EQ(start.z, 7.0f);

  ASSERT_EQ(QueuedNames(), std::vector<std::string>{"auto.sav"}) << "the autosave is stored again";
  const std::string stored = LastSlotPayload();
  // The queued payload, the last autosave text and the held save text must be the same. If one
  // kept the suburbs position, a continue and a restart would put her in different places.
  EXPECT_EQ(stored, rules->AutosaveText.CStr());
  EXPECT_EQ(stored, rules->GetHeldSaveText().CStr()) << "a continue and a restart start alike";
  String level;
  SaveGameData save;
  LVSaveGameData progress;
  ASSERT_TRUE(ReadHead(stored, &level, save, progress)) << stored;
  // An exact comparison: the position has to come through the text without rounding.
  EXPECT_EQ(save.PlayerPosition, start) << stored;
  EXPECT_EQ(progress.CandyAmount, 120u) << "the progress the level change carried";
}
