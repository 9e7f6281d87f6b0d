// The campaign's script functions, called from a main script state on the
// WispRules of a running single-machine game; quest objectives are text
// resources in a scratch folder.
#include "game/script/campaign_script_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ftw.h>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "tests/support/log_capture.h"
#include "app/script/script_namespaces.h"
#include "core/text/line_code.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "tests/effects/effect_resources.h"
#include "game/mission/mission.h"
#include "game/mission/vivid_objective_type.h"
#include "object/script/script_binding_table.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "tests/game/session/wisp_rules_fixture.h"
#include "tests/support/lua_call_results.h"

namespace {

Name Interned(const char* text) { return Name::Intern(text, kNAME_Copy); }

// A result as the tests read it: "nil", "true"/"false", "entity" for a
// light userdata, texts in quotes, numbers as Lua prints them.
std::string ValueText(lua_State* state, int i) {
  if (lua_isnil(state, i)) return "nil";
  if (lua_isboolean(state, i)) return lua_toboolean(state, i) ? "true" : "false";
  if (lua_islightuserdata(state, i)) return "entity";
  // lua_isstring would also accept a number, so the type itself is compared: the text '12' comes
  // out quoted and the number 12 does not.
  if (lua_type(state, i) == LUA_TSTRING) return std::string("'") + lua_tostring(state, i) + "'";
  return lua_tostring(state, i);
}

// The text begins with # and the number of results, then lists each one after a comma. This keeps
// "#0", no result, apart from "#1,nil", one result that is nil.
std::string CallResults(lua_State* state, const std::string& call) { return LuaCallResults(state, call, &ValueText); }

// Fills the binding tables before handing them to the new state; the lv and frontend tables get
// calls of their own. Returns null when no state opens. The caller owns the state and must
// lua_close it.
lua_State* OpenCampaignState() {
  RegisterCampaignScriptFunctions();
  lua_State* state = OpenScriptState(ScriptStateKind::kMain);
  if (state == nullptr) return nullptr;
  RegisterScriptNamespaces(state);
  RegisterScriptTable(state, g_lvScriptBindings);
  RegisterScriptTable(state, g_frontendScriptBindings);
  return state;
}

// Adds a script state to the running game of the base fixture. Tests change the rules directly or
// through a script call, then read them back the other way.
class CampaignScripts : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so the failure has to be looked
    // for here before the game is used.
    if (HasFatalFailure()) return;
    state = OpenCampaignState();
    ASSERT_NE(state, nullptr);
  }
  void TearDown() override {
    // SetUp may have stopped before a state was opened, and TearDown runs all the same.
    if (state != nullptr) lua_close(state);
    state = nullptr;
    // The notebook's table lives outside the fixture, so without this call the next test would
    // begin with this one's missions.
    FreeVividMissions();
    WispRulesFixture::TearDown();
  }

  std::string Results(const std::string& call) { return CallResults(state, call); }
  // For calls whose results don't matter. A Lua error fails the test with its message, but the
  // ASSERT returns from Run alone and the test goes on to its next line.
  void Run(const std::string& chunk) { ASSERT_EQ(luaL_dostring(state, chunk.c_str()), 0) << lua_tostring(state, -1); }

  // A named entity in the game world, bound to the script global of its name.
  Entity* NamedEntity(const char* name) {
    // Tests define the "CampaignThing" prototype with DefinePrototypes before they come here.
    Entity* entity = Spawn("CampaignThing");
    if (entity == nullptr) return nullptr;
    // With both a name and a global, a script can pass the entity as RampA, a light userdata, or
    // as the text 'RampA'.
    entity->SetName(Interned(name));
    lua_pushlightuserdata(state, entity);
    lua_setglobal(state, name);
    return entity;
  }

  // The entity becomes the local player's.
  void MakeLocalPlayer(Entity* entity) {
    const s32 slot = manager->GetLocalSlot();
    ASSERT_GE(slot, 0);
    // Slots are counted from 0, so slot 0 needs a count of 1. The count is raised when it is too
    // small and otherwise left alone, so existing slots are not cut off.
    if (rules->GetPlayerSlotCount() <= u32(slot)) rules->SetPlayerSlotCount(u32(slot) + 1);
    rules->SetPlayer(slot, entity->GetHandle());
    // Asks the rules for the player again, which proves that the handle stored in the slot leads
    // back to this entity.
    ASSERT_EQ(rules->GetLocalPlayerEntity(), entity);
  }

  lua_State* state = nullptr;
};

}  // namespace

// ---- without a game -------------------------------------------------------------

TEST(CampaignScriptRegistration, TheGameEntriesFollowOneAnotherInOrderAndAllFit) {
  RegisterCampaignScriptFunctions();
  const char* const kOrder[] = {
      "AddExperiencePoints", "GetExperiencePoints", "GetMaxLevel", "GetExperienceLevel", "GetXPToNextLevel",
      "GetPercentXPThisLevel", "AddCandyAmount", "SubCandyAmount", "GetTotalCandyAmount", "GetCandyAmount",
      "GetMaxCandyAmount", "SetBobbingHighScore", "GetBobbingHighScore", "IsPlayerVessa", "SetLevel", "IsDLCGame",
      "UnlockAchievement", "FakeJumpRampForAchievement", "IsVividAccomplishmentDone", "AddVividAccomplishment",
      "RemoveVividAccomplishment", "PrintVividAccomplishments", "PlayVividCompleteEffect", "AddVividObjective",
      "HasVividObjective", "RemoveVividObjective", "PrintObjectives", "GetActiveVividMissions",
      "GetMissionTitleAndDescription", "GetNumQuestsForMission", "GetVividForMission", "GetCompanions",
      "AddCompanion", "RemoveCompanion", "PrintCompanions", "GetCompanionCount", "GetCompanionEntity",
      "GetPartyZuzirezs", "RestoreSavedOutfits", "GetHealthPoints", "GetAttackPoints", "GetMaxAttackPoints"};
  // Checked first, since a full table would have dropped entries and made the order below
  // meaningless.
  ASSERT_FALSE(g_gameScriptBindings.Overflowed());
  // Other libraries may have added game entries earlier, so the run is found by its first name and
  // not expected at index 0.
  u32 first = 0;
  while (first < g_gameScriptBindings.EntryCount() &&
         std::string(g_gameScriptBindings.entries[first].name) != "AddExperiencePoints")
    ++first;
  // 42 is the length of kOrder. If the first name was not found, first equals EntryCount and this
  // stops the test before the loop reads past the entries.
  ASSERT_LE(first + 42, g_gameScriptBindings.EntryCount());
  for (u32 i = 0; i < 42; ++i) EXPECT_STREQ(g_gameScriptBindings.entries[first + i].name, kOrder[i]) << i;
}

// A plain TEST without the fixture, so no rules exist.
TEST(CampaignScriptRegistration, WithoutARunningGameNoFunctionAnswers) {
  lua_State* state = OpenCampaignState();
  ASSERT_NE(state, nullptr);
  // The calls carry arguments of the usual number and kind, so an empty answer comes from the
  // missing game and not from a refused argument list. The three Print functions are left to the
  // stub test below.
  const char* const kCalls[] = {
      "game.AddExperiencePoints(10)", "game.GetExperiencePoints()", "game.GetMaxLevel()",
      "game.GetExperienceLevel()", "game.GetXPToNextLevel()", "game.GetPercentXPThisLevel()",
      "game.AddCandyAmount(1)", "game.SubCandyAmount(1)", "game.GetTotalCandyAmount()", "game.GetCandyAmount()",
      "game.GetMaxCandyAmount()", "game.SetBobbingHighScore(5, 1)", "game.GetBobbingHighScore(1)",
      "game.IsPlayerVessa()", "game.SetLevel(3)", "game.IsDLCGame()", "game.UnlockAchievement('Achv_X')",
      "game.FakeJumpRampForAchievement('Ramp')", "game.IsVividAccomplishmentDone('F')",
      "game.AddVividAccomplishment('F')", "game.RemoveVividAccomplishment('F')", "game.PlayVividCompleteEffect()",
      "game.AddVividObjective('Objectives/A', {})", "game.HasVividObjective('A', {})",
      "game.RemoveVividObjective('Objectives/A', {})", "game.GetActiveVividMissions()",
      "game.GetMissionTitleAndDescription('Wisp')", "game.GetNumQuestsForMission('Wisp')",
      "game.GetVividForMission('Wisp', 0)", "game.GetCompanions()", "game.AddCompanion('C')",
      "game.RemoveCompanion('C')", "game.GetCompanionCount()", "game.GetCompanionEntity(0)",
      "game.GetPartyZuzirezs()", "game.RestoreSavedOutfits()", "game.GetHealthPoints('Ramp')",
      "game.GetAttackPoints('Ramp')", "game.GetMaxAttackPoints('Ramp')"};
  for (const char* call : kCalls) EXPECT_EQ(CallResults(state, call), "#0") << call;
  lua_close(state);
}

// These entries answer the same with no game running and whatever arguments they get, which is why
// the calls pass arbitrary ones.
TEST(CampaignScriptRegistration, StubEntriesAnswerNothingButTheBuildLabel) {
  lua_State* state = OpenCampaignState();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(CallResults(state, "frontend.ShowBuildLabel(1, 2)"), "#1,true");
  const char* const kNothing[] = {
      "app.ToggleMap(1)",          "app.ToggleSkirmishStats()",           "app.LoadLevelLookDev('x')",
      "app.ShowAchievements()",    "app.ReturnToArcade()",                "app.UnlockEndGameAward(3)",
      "frontend.DebugStartInstall(1, 2)", "frontend.ClearOverlays()",     "frontend.ExitGameToArcade()",
      "lv.ForceTransformationCutscene()", "lv.ForceCoRequirements(1)",    "lv.UnforceCoRequirements()",
      "lv.TrackingCameraTest()",   "game.PrintVividAccomplishments(1)",   "game.PrintObjectives()",
      "game.PrintCompanions('x', 2)"};
  for (const char* call : kNothing) EXPECT_EQ(CallResults(state, call), "#0") << call;
  lua_close(state);
}

// ---- progress -------------------------------------------------------------------

TEST_F(CampaignScripts, ExperienceIsAddedTruncatedOnlyForPositiveAmountsAndTheRightCount) {
  struct Case {
    const char* call;
    u32 expected;
  };
  // The rows build on one another. 2500.9 adds 2500, and the next four change nothing: negative,
  // zero, three arguments, none. A second argument is accepted, so 100 brings 2600. 0.99 is cut to
  // 0 and adds nothing.
  const Case kCases[] = {
      {"game.AddExperiencePoints(2500.9)", 2500}, {"game.AddExperiencePoints(-5)", 2500},
      {"game.AddExperiencePoints(0)", 2500},      {"game.AddExperiencePoints(1, 2, 3)", 2500},
      {"game.AddExperiencePoints()", 2500},       {"game.AddExperiencePoints(100, true)", 2600},
      {"game.AddExperiencePoints(0.99)", 2600},   {"game.AddExperiencePoints(-2500.5)", 2600},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Results(c.call), "#0") << c.call;
    EXPECT_EQ(rules->ExperiencePoints, c.expected) << c.call;
  }
  EXPECT_EQ(Results("game.GetExperiencePoints()"), "#1,2600");
  // The getter takes no arguments, and one too many leaves it without an answer.
  EXPECT_EQ(Results("game.GetExperiencePoints(1)"), "#0");
}

TEST_F(CampaignScripts, SetLevelStartsFromNothingAndAcceptsOneToFifteen) {
  rules->ExperiencePoints = 7000;
  // 16, 0 and -3 lie outside 1 to 15, so the 7000 points set above must survive all three calls.
  Run("game.SetLevel(16)");
  Run("game.SetLevel(0)");
  Run("game.SetLevel(-3)");
  EXPECT_EQ(rules->ExperiencePoints, 7000u);
  Run("game.SetLevel(1)");
  EXPECT_EQ(rules->ExperiencePoints, 0u);
  // 4.7 is cut to level 4, which begins at 12000 points.
  Run("game.SetLevel(4.7)");
  EXPECT_EQ(rules->ExperiencePoints, 12000u);
  // The points are replaced, not added to: after 12000 this gives 300000 and not 312000.
  Run("game.SetLevel(15)");
  EXPECT_EQ(rules->ExperiencePoints, 300000u);
  // SetLevel accepts 15, but the level reported for the same points stops at GetMaxLevel: 10 in
  // the base game and 14 once IsDLCGame is set.
  EXPECT_EQ(Results("game.GetExperienceLevel()"), "#1,10");
  EXPECT_EQ(Results("game.GetMaxLevel()"), "#1,10");
  rules->IsDLCGame = true;
  EXPECT_EQ(Results("game.GetExperienceLevel()"), "#1,14");
  EXPECT_EQ(Results("game.GetMaxLevel()"), "#1,14");
  EXPECT_EQ(Results("game.IsDLCGame()"), "#1,true");
}

TEST_F(CampaignScripts, NextLevelAndPercentFollowTheExperienceTable) {
  struct Case {
    u32 points;
    bool dlc;
    const char* next;
    const char* percent;
  };
  // The percentage is the way through the current level, cut to a whole number. Between 2500 and
  // 6000 lie 3500 points, so 3000 gives 500 / 3500 = 14 and 3750 gives 1250 / 3500 = 35. At the
  // last level the next threshold is that level's own start and the percentage reads 1: at 105000
  // in the base game, at 300000 with the DLC.
  const Case kCases[] = {
      {0, false, "#1,2500", "#1,0"},          {3000, false, "#1,6000", "#1,14"},
      {3750, false, "#1,6000", "#1,35"},      {105000, false, "#1,105000", "#1,1"},
      {105000, true, "#1,130000", "#1,0"},    {300000, true, "#1,300000", "#1,1"},
  };
  for (const Case& c : kCases) {
    // Both inputs are set afresh for each row, so unlike the experience cases above these do not
    // depend on their order.
    rules->ExperiencePoints = c.points;
    rules->IsDLCGame = c.dlc;
    EXPECT_EQ(Results("game.GetXPToNextLevel()"), c.next) << c.points;
    EXPECT_EQ(Results("game.GetPercentXPThisLevel()"), c.percent) << c.points;
  }
}

TEST_F(CampaignScripts, SpendingCandyStopsAtNothingAndLeavesTheCollectedTotal) {
  rules->CandyAmount = 20;
  rules->TotalCandyAmount = 20;
  struct Case {
    const char* call;
    u32 held;
  };
  // The held amount runs on from row to row: 20 stays through -3 and 0, 5.8 takes 5 and leaves 15,
  // and asking for 50 takes the 15 that are left and stops at 0.
  const Case kCases[] = {{"game.SubCandyAmount(-3)", 20}, {"game.SubCandyAmount(0)", 20},
                         {"game.SubCandyAmount(5.8)", 15}, {"game.SubCandyAmount(50)", 0},
                         {"game.SubCandyAmount(1, 2)", 0}};
  for (const Case& c : kCases) {
    Run(c.call);
    EXPECT_EQ(rules->CandyAmount, c.held) << c.call;
  }
  // Spending lowers what is held and not what was ever collected, so the total is still 20.
  EXPECT_EQ(rules->TotalCandyAmount, 20u);
  EXPECT_EQ(Results("game.GetCandyAmount()"), "#1,0");
  EXPECT_EQ(Results("game.GetTotalCandyAmount()"), "#1,20");
  Run("game.AddCandyAmount(-4)");
  Run("game.AddCandyAmount(0)");
  EXPECT_EQ(rules->TotalCandyAmount, 20u);
  // Adding raises both counters: held goes from 0 to 7, collected from 20 to 27.
  Run("game.AddCandyAmount(7)");
  EXPECT_EQ(rules->CandyAmount, 7u);
  EXPECT_EQ(rules->TotalCandyAmount, 27u);
}

TEST_F(CampaignScripts, BobbingScoresAreSetPerLocationEvenWhenLower) {
  Run("game.SetBobbingHighScore(30, 1)");
  // A lower score replaces a higher one; the function stores what it is given and keeps no
  // maximum, so 30 becomes 12.
  Run("game.SetBobbingHighScore(12, 1)");
  Run("game.SetBobbingHighScore(40, 2)");
  Run("game.SetBobbingHighScore(50, 3)");
  // Locations 1, 2 and 3 are the suburbs, the mall and the country. 4 matches none of them and
  // changes nothing.
  Run("game.SetBobbingHighScore(10, 4)");
  // Zero and negative scores are ignored, so the 40 and the 50 stay.
  Run("game.SetBobbingHighScore(0, 2)");
  Run("game.SetBobbingHighScore(-6, 3)");
  EXPECT_EQ(rules->SuburbsBobbingHighScore, 12u);
  EXPECT_EQ(rules->MallBobbingHighScore, 40u);
  EXPECT_EQ(rules->CountryBobbingHighScore, 50u);
  EXPECT_EQ(Results("game.GetBobbingHighScore(1)"), "#1,12");
  EXPECT_EQ(Results("game.GetBobbingHighScore(3)"), "#1,50");
  // An unknown location still answers, with a score of 0, where a call without a game answers
  // nothing.
  EXPECT_EQ(Results("game.GetBobbingHighScore(7)"), "#1,0");
  EXPECT_EQ(Results("game.GetBobbingHighScore(0)"), "#1,0");
}

TEST_F(CampaignScripts, PlayerCharacterIsReported) {
  EXPECT_EQ(Results("game.IsPlayerVessa()"), "#1,true");
  rules->PlayerIsVessa = false;
  EXPECT_EQ(Results("game.IsPlayerVessa()"), "#1,false");
}

TEST_F(CampaignScripts, EachRampCountsOnceThroughItsName) {
  DefinePrototypes("Prototype CampaignThing : BaseEntity { Add CoTransform { } }");
  ASSERT_NE(NamedEntity("RampA"), nullptr);
  ASSERT_NE(NamedEntity("RampB"), nullptr);
  // The ramp's name is kept as a quest flag, and a ramp whose flag is set is not counted again.
  // The entity and its name as text lead to the same flag, so these three calls count one jump.
  Run("game.FakeJumpRampForAchievement(RampA)");
  Run("game.FakeJumpRampForAchievement(RampA)");
  Run("game.FakeJumpRampForAchievement('RampA')");
  // Neither a number nor a name that no entity bears finds a ramp, so the counter stays at 1.
  Run("game.FakeJumpRampForAchievement(42)");
  Run("game.FakeJumpRampForAchievement('NoSuchRamp')");
  EXPECT_EQ(rules->RobotRampJumos, 1u);
  EXPECT_TRUE(rules->HasVividAccomplishment(Interned("RampA")));
  Run("game.FakeJumpRampForAchievement(RampB)");
  EXPECT_EQ(rules->RobotRampJumos, 2u);
}

// ---- quest flags ------------------------------------------------------------------

TEST_F(CampaignScripts, QuestFlagsAreNamedByTextAndAnythingElseIsTheEmptyName) {
  EXPECT_EQ(Results("game.IsVividAccomplishmentDone('Mall_SQ_06')"), "#1,false");
  Run("game.AddVividAccomplishment('Mall_SQ_06')");
  EXPECT_EQ(Results("game.IsVividAccomplishmentDone('Mall_SQ_06')"), "#1,true");
  // A value that is not text stands for the empty name, whose flag is not set yet. Adding with nil
  // sets that same flag, so 42 then reads as done.
  EXPECT_EQ(Results("game.IsVividAccomplishmentDone(42)"), "#1,false");
  Run("game.AddVividAccomplishment(nil)");
  EXPECT_EQ(Results("game.IsVividAccomplishmentDone(42)"), "#1,true");
  Run("game.RemoveVividAccomplishment('Mall_SQ_06')");
  EXPECT_EQ(Results("game.IsVividAccomplishmentDone('Mall_SQ_06')"), "#1,false");
  // An empty argument list is refused outright, unlike an argument of the wrong kind, which gets a
  // true or false answer.
  EXPECT_EQ(Results("game.IsVividAccomplishmentDone()"), "#0");
}

TEST_F(CampaignScripts, VividCompleteEffectPlaysWhereTheLocalPlayerStands) {
  DefinePrototypes("Prototype CampaignThing : BaseEntity { Add CoTransform { } }");
  ASSERT_NE(EffectManager::Create(), nullptr);
  EffectResources loaded;
  // Puts an effect under the path the script function asks for, so that the play count can be read
  // for exactly this one.
  const RsRef<Effect> vivid =
      loaded.Put("Particles/Effects/Vessa/VividComplete/VividComplete", EffectResources::kLasting);
  // There is no local player yet and so no place to play at: the call passes quietly and the
  // played count stays 0.
  Run("game.PlayVividCompleteEffect()");
  EXPECT_EQ(EffectManager::Get()->GetStats().played, 0u);
  Entity* player = Spawn("CampaignThing", vec3(3, 4, 5));
  ASSERT_NE(player, nullptr);
  MakeLocalPlayer(player);
  // The function takes no arguments. With one it must not play, even though a player now stands in
  // the world.
  EXPECT_EQ(Results("game.PlayVividCompleteEffect(1)"), "#0");
  EXPECT_EQ(EffectManager::Get()->GetStats().played, 0u);
  EXPECT_EQ(Results("game.PlayVividCompleteEffect()"), "#0");
  EXPECT_EQ(EffectManager::Get()->GetPlayCount(vivid), 1);
  const HandlePool& pool = EffectManager::Get()->GetPool();
  // The generation starts at -1, so the assertion below fails if the pool has no live effect to
  // report.
  s32 at = 0, generation = -1;
  pool.NextLive(at, generation);
  ASSERT_GE(generation, 0);
  const auto* played = static_cast<const EffectInstance*>(pool.Object(at));
  EXPECT_EQ(played->GetTransform().position.x, 3.0f);
  EXPECT_EQ(played->GetTransform().position.y, 4.0f);
  EXPECT_EQ(played->GetTransform().position.z, 5.0f);
  EXPECT_EQ(played->GetScale(), 1.0f);
  EXPECT_EQ(played->GetWorld(), s32(WORLD_Game));
  // Called by hand before the function ends, so the manager goes before the local effect reference
  // and the loaded resources do.
  EffectManager::Destroy();
}

// ---- objectives and the notebook ----------------------------------------------------

namespace {

// A scratch read root with a running instance table, holding objective
// resources written as their manager stores them.
class ObjectiveFolder {
public:
  ObjectiveFolder() {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kw_objectives_XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Kept as a copy, because the next line replaces the root and the destructor has to put the
    // old one back.
    m_savedRead = GetFileRoot(kFileRoot_Read);
    EXPECT_TRUE(SetFileRoot(kFileRoot_Read, m_root.c_str()));
    // The types are registered before the instance table starts, so it knows them when the first
    // objective is declared.
    RegisterResourceTypes();
    RegisterVividObjectiveType();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
  }
  ~ObjectiveFolder() {
    // Loading stops before the table shuts down, and the files are removed last, when nothing can
    // read them any more.
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // A loose file of the read root.
  void AddFile(const std::string& name, const std::string& bytes) {
    // Makes each parent folder in turn: for "Data/Script/Missions/Burbs.lua" these are Data,
    // Data/Script and Data/Script/Missions. The result of mkdir is not looked at, because for a
    // second file in the same place the folders already exist.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      ::mkdir((m_root + "/" + name.substr(0, slash)).c_str(), 0777);
    FILE* file = std::fopen((m_root + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // "<name>.Vivid" holding "VividObjective{body}".
  void Add(const std::string& name, const std::string& body) {
    const std::string text = "1 VividObjective{" + body + "}";
    // The length goes first, as four bytes in the machine's own order, and does not count itself:
    // an empty body gives "1 VividObjective{}" and a count of 18.
    const u32 count = u32(text.size());
    const std::string bytes = std::string(reinterpret_cast<const char*>(&count), 4) + text;
    const std::string path = m_root + "/" + name + ".Vivid";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // The file is written first and then declared by its name relative to the read root, extension
    // included, together with its type.
    EXPECT_NE(CreateIndieFile((name + ".Vivid").c_str(), RsTypeOf<VividObjective>::Descriptor()), nullptr) << name;
  }

private:
  // nftw runs with FTW_DEPTH, so a folder comes after its contents and is empty by the time remove
  // reaches it.
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
  std::string m_root;
  std::string m_savedRead;
  Rs_InstanceMgr* m_table = nullptr;
};

// Adds loadable objectives and a small mission tree to the campaign fixture. The missions are also
// bound as script globals, so calls can name them as a script would.
class CampaignObjectiveScripts : public CampaignScripts {
protected:
  void SetUp() override {
    CampaignScripts::SetUp();
    if (HasFatalFailure()) return;
    folder = new ObjectiveFolder;
    folder->Add("Find", "ObjectiveAlias=Find;DescriptionLineCode=QST_FIND;CounterLineCode=QST_FIND_N;IconAlias=Key;");
    folder->Add("Reach", "ObjectiveAlias=Reach;bChecked=true;DescriptionLineCode=QST_REACH;IconAlias=Flag;");
    // Shares the alias Find with the first objective under another resource name, for the cases
    // about duplicates and removal.
    folder->Add("FindAgain", "ObjectiveAlias=Find;DescriptionLineCode=QST_OTHER;");
    folder->Add("Talk", "ObjectiveAlias=Talk;");
    // These tables give two missions their codes. "BurbsStep" gets no such file and so stays
    // without one.
    folder->AddFile("Data/Script/Missions/Burbs.lua", "return { MissionCode = 'Burbs' }");
    folder->AddFile("Data/Script/Missions/Mall.lua", "return { MissionCode = 'Mall' }");
    // Set before the child missions are made, since their codes come from the Lua files above.
    SetCurrentScriptState(state);
    // Game mission "Wisp", its coded children "Burbs" (with an uncoded
    // child below) and "Mall". The test owns the tree's domain: the rules
    // would make one nobody frees here.
    domain = new Domain(Interned("CampaignScriptsMission"));
    root = new Mission(nullptr, Interned("Wisp"), domain, RsRef<MissionData>());
    root->SetTitleLineCode(Interned("The Wisp"));
    root->SetDescriptionLineCode(Interned("All of it"));
    rules->SetRootMission(root);
    burbs = Mission::CreateChildMission(root, Interned("Burbs"), "Suburbs", "Houses", nullptr);
    ASSERT_NE(burbs, nullptr);
    ASSERT_EQ(burbs->GetCode(), Interned("Burbs"));
    unnamed = Mission::CreateChildMission(burbs, Interned("BurbsStep"), nullptr, nullptr, nullptr);
    mall = Mission::CreateChildMission(root, Interned("Mall"), nullptr, nullptr, nullptr);
    ASSERT_NE(unnamed, nullptr);
    ASSERT_NE(mall, nullptr);
    BindMission("burbs", burbs);
    BindMission("unnamed", unnamed);
    BindMission("mall", mall);
    BindMission("wisp", root);
  }
  void TearDown() override {
    // The rules let go of the tree before its domain is deleted. They are null if the base SetUp
    // failed early.
    if (rules != nullptr) rules->SetRootMission(nullptr);
    SetCurrentScriptState(nullptr);
    delete domain;
    domain = nullptr;
    delete folder;
    folder = nullptr;
    CampaignScripts::TearDown();
  }
  // The mission's script object, as a script holds it.
  void BindMission(const char* global, Mission* mission) {
    // The mission sits in the table's "__cpp_ref" field as a bare pointer. The tests pass a plain
    // {} where they want an object that refers to no mission.
    lua_newtable(state);
    lua_pushlightuserdata(state, mission);
    lua_setfield(state, -2, "__cpp_ref");
    lua_setglobal(state, global);
  }
  // The aliases a mission shows, sorted (the table's order is its own).
  static std::string Aliases(const Mission* mission) {
    std::set<std::string> aliases;
    const HashTable<Name, RsRef<VividObjective>>& objectives = mission->GetObjectives();
    // Walks every slot of the hash table and skips the unused ones. The set then sorts the
    // aliases, so the text does not depend on hashing; each alias is followed by a space, as in
    // "Find Reach ".
    for (u32 i = 0; i < objectives.Capacity(); ++i)
      if (objectives.IsUsed(i)) aliases.insert(objectives.KeyAt(i).Text());
    std::string out;
    for (const std::string& alias : aliases) out += alias + " ";
    return out;
  }

  ObjectiveFolder* folder = nullptr;
  Domain* domain = nullptr;
  Mission* root = nullptr;
  Mission* burbs = nullptr;
  Mission* unnamed = nullptr;
  Mission* mall = nullptr;
};

}  // namespace

TEST_F(CampaignObjectiveScripts, ObjectivesGoToTheNearestCodedMissionOnceByAlias) {
  // The step mission has no code, so the objective climbs to its parent, burbs.
  Run("game.AddVividObjective('Find', unnamed)");
  // A resource may also be given as a table with its name in second place.
  Run("game.AddVividObjective({'Resource', 'Reach'}, burbs)");
  // burbs already holds the alias Find, so this one is dropped and the first keeps its place.
  Run("game.AddVividObjective('FindAgain', burbs)");
  // None of the next four calls adds anything: an unknown resource, a number, an object without a
  // mission, and a missing argument.
  Run("game.AddVividObjective('NoSuchObjective', burbs)");
  Run("game.AddVividObjective(42, burbs)");
  Run("game.AddVividObjective('Talk', {})");
  Run("game.AddVividObjective('Talk')");
  EXPECT_EQ(Aliases(burbs), "Find Reach ");
  EXPECT_EQ(unnamed->GetObjectives().Count(), 0u);
  const RsRef<VividObjective>* find = burbs->GetObjectives().Find(Interned("Find"));
  ASSERT_NE(find, nullptr);
  EXPECT_STREQ(LineCode::GetName(GetVividObjective(*find)->DescriptionLineCode), "QST_FIND") << "the first one stays";
  // The question climbs to the nearest coded mission just as adding does, so the step mission
  // answers for burbs.
  EXPECT_EQ(Results("game.HasVividObjective('Find', unnamed)"), "#1,true");
  EXPECT_EQ(Results("game.HasVividObjective('Talk', burbs)"), "#1,false");
  EXPECT_EQ(Results("game.HasVividObjective('Find', mall)"), "#1,false");
  EXPECT_EQ(Results("game.HasVividObjective('Find', {})"), "#1,false");
  // Removal goes by the resource's alias: "FindAgain" names "Find".
  Run("game.RemoveVividObjective('FindAgain', unnamed)");
  Run("game.RemoveVividObjective('NoSuchObjective', burbs)");
  EXPECT_EQ(Aliases(burbs), "Reach ");
}

TEST_F(CampaignObjectiveScripts, TheNotebookListsTheGameMissionAndCodedChildrenWithCheckedObjectivesFirst) {
  Run("game.AddVividObjective('Find', burbs)");
  Run("game.AddVividObjective('Reach', burbs)");
  Run("game.AddVividObjective('Talk', wisp)");
  // Nothing is listed before the table is built.
  EXPECT_EQ(Results("game.GetNumQuestsForMission('Burbs')"), "#1,0");

  // This call builds the table that the other notebook functions read, so it has to come before
  // them.
  const std::string active = Results("game.GetActiveVividMissions()");
  EXPECT_EQ(active.substr(0, 3), "#3,");
  // Each name is searched for on its own because the order of the missions is not part of the
  // promise. The step mission without a code is not among the three.
  for (const char* name : {"'Wisp'", "'Burbs'", "'Mall'"}) EXPECT_NE(active.find(name), std::string::npos) << active;
  EXPECT_EQ(Results("game.GetNumQuestsForMission('Burbs')"), "#1,2");
  EXPECT_EQ(Results("game.GetNumQuestsForMission('Wisp')"), "#1,1");
  EXPECT_EQ(Results("game.GetNumQuestsForMission('Mall')"), "#1,0");
  EXPECT_EQ(Results("game.GetNumQuestsForMission('Nowhere')"), "#1,0");

  struct Case {
    const char* call;
    const char* results;
  };
  // Entries count from 0. Reach was added second but is checked, so it comes first. 2.9 is cut to
  // 2, past the two entries, and like any unknown index or mission gives four empty values;
  // leaving out the index gives no result at all.
  const Case kCases[] = {
      {"game.GetVividForMission('Burbs', 0)", "#4,true,'QST_REACH','','Flag'"},
      {"game.GetVividForMission('Burbs', 1)", "#4,false,'QST_FIND','QST_FIND_N','Key'"},
      {"game.GetVividForMission('Burbs', 2.9)", "#4,false,'','',''"},
      {"game.GetVividForMission('Burbs', 3)", "#4,false,'','',''"},
      {"game.GetVividForMission('Burbs', -1)", "#4,false,'','',''"},
      {"game.GetVividForMission('Nowhere', 0)", "#4,false,'','',''"},
      {"game.GetVividForMission('Burbs')", "#0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Results(c.call), c.results) << c.call;

  // The table holds copies: a mission that ends leaves nothing dangling.
  root->EndChild(mall);
  // The mission has ended, so the pointer is cleared to keep the rest of the test from using it.
  mall = nullptr;
  EXPECT_EQ(Results("game.GetNumQuestsForMission('Mall')"), "#1,0");
  // Asking again rebuilds the table from the tree as it now stands, with Wisp and Burbs left.
  EXPECT_EQ(Results("game.GetActiveVividMissions()").substr(0, 3), "#2,");
}

TEST_F(CampaignObjectiveScripts, TitlesAndDescriptionsComeFromTheGameMissionAndItsDirectChildren) {
  struct Case {
    const char* call;
    const char* results;
  };
  // A mission without title and description gives two empty texts, while an unknown code or a
  // number gives two nils, so a script can tell the cases apart.
  const Case kCases[] = {
      {"game.GetMissionTitleAndDescription('Wisp')", "#2,'The Wisp','All of it'"},
      {"game.GetMissionTitleAndDescription('Burbs')", "#2,'Suburbs','Houses'"},
      {"game.GetMissionTitleAndDescription('Mall')", "#2,'',''"},
      {"game.GetMissionTitleAndDescription('Nowhere')", "#2,nil,nil"},
      {"game.GetMissionTitleAndDescription(7)", "#2,nil,nil"},
      {"game.GetMissionTitleAndDescription()", "#0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Results(c.call), c.results) << c.call;
  EXPECT_EQ(FindVividMission(Interned("Burbs")), burbs);
  // The empty name finds nothing, even though the tree holds a mission without a code.
  EXPECT_EQ(FindVividMission(Name()), nullptr);
}

// ---- the party -------------------------------------------------------------------------

TEST_F(CampaignScripts, CompanionsAreListedCountedAndOutOfRangeEntitiesAreNil) {
  // An empty party gives no results, while its count is still answered with 0.
  EXPECT_EQ(Results("game.GetCompanions()"), "#0");
  EXPECT_EQ(Results("game.GetCompanionCount()"), "#1,0");
  rules->Companions.PushBack(Interned("Pip"));
  rules->Companions.PushBack(Interned("Bramble"));
  EXPECT_EQ(Results("game.GetCompanions()"), "#2,'Pip','Bramble'");
  EXPECT_EQ(Results("game.GetCompanionCount()"), "#1,2");
  // 5 and -1 lie outside the party of two. 1 lies inside it, but no entity was spawned for that
  // companion, so the answer is nil as well.
  for (const char* call : {"game.GetCompanionEntity(5)", "game.GetCompanionEntity(-1)", "game.GetCompanionEntity(1)"})
    EXPECT_EQ(Results(call), "#1,nil") << call;
  EXPECT_EQ(Results("game.GetCompanionEntity()"), "#0");
}

// The party used to be pushed whatever the script stack's answer: a party
// past its reach overran it.
TEST_F(CampaignScripts, APartyPastTheScriptStackIsListedUpToItsReachWithAWarning) {
  // The loop includes its upper bound, so the party has LUAI_MAXCSTACK + 1 members, one more than
  // the stack may hold.
  for (u32 i = 0; i <= u32(LUAI_MAXCSTACK); ++i) rules->Companions.PushBack(Interned("Pip"));
  LogCapture log;
  // select('#', ...) counts the results inside Lua, so a single number comes back to the test and
  // not thousands of names.
  ASSERT_EQ(luaL_dostring(state, "return select('#', game.GetCompanions())"), 0) << lua_tostring(state, -1);
  const int count = int(lua_tonumber(state, -1));
  lua_pop(state, 1);
  // The exact number depends on how much of the stack is already in use, so it is held between two
  // bounds.
  EXPECT_GT(count, 1000);
  EXPECT_LE(count, LUAI_MAXCSTACK);
  // The warning comes once for the whole call and not once for each companion left out.
  EXPECT_EQ(log.CountContaining("WARN"), 1);
  EXPECT_EQ(log.CountContaining("GetCompanions"), 1);
  // The count comes from the party itself and is not shortened along with the list.
  EXPECT_EQ(Results("game.GetCompanionCount()"), "#1," + std::to_string(LUAI_MAXCSTACK + 1)) << "the state still answers";
}

TEST_F(CampaignScripts, BattleNumbersAnswerForAnyEntityAndNothingElse) {
  DefinePrototypes("Prototype CampaignThing : BaseEntity { Add CoTransform { } }");
  ASSERT_NE(NamedEntity("Monster"), nullptr);
  struct Case {
    const char* call;
    const char* results;
  };
  // The prototype adds no more than a transform, and still the three functions answer 57, 12 and
  // 20. The entity may be given directly or by name; an unknown name, a number or an extra
  // argument gets no result.
  const Case kCases[] = {
      {"game.GetHealthPoints(Monster)", "#1,57"},     {"game.GetAttackPoints('Monster')", "#1,12"},
      {"game.GetMaxAttackPoints(Monster)", "#1,20"},  {"game.GetHealthPoints('Nobody')", "#0"},
      {"game.GetAttackPoints(3)", "#0"},              {"game.GetMaxAttackPoints(Monster, 1)", "#0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Results(c.call), c.results) << c.call;
}
