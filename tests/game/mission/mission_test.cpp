// The mission tree over mission scripts stored as Blobs in a scratch pack,
// run in a main script state, with rules that make plain nodes and keep
// the restart requests.
#include "game/mission/mission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/mission/mission_rules.h"
#include "object/reflection/object_text.h"
#include "tests/app/script/script_test_support.h"
#include "tests/support/log_capture.h"

namespace {

Name MissionName(const char* text) { return Name::Intern(text, kNAME_Copy); }

// Rules that make plain nodes, as the game's rules do, and note what the
// tree asked of them.
class TreeRules : public MissionRules {
public:
  Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, s32 script, Entity* owner) override {
    ++created;
    Mission* mission = new Mission(parent, name, domain, script);
    if (owner != nullptr) mission->SetOwner(owner);
    mission->Init();
    return mission;
  }
  Mission* GetRootMission() const override { return root; }
  void RequestLevelCheckpointRestart() override { ++levelRestarts; }
  void RequestMissionCheckpointRestart() override { ++missionRestarts; }

  Mission* root = nullptr;
  int created = 0;
  int levelRestarts = 0;
  int missionRestarts = 0;
};

TreeRules* g_rules = nullptr;
MissionRules* CurrentTreeRules() { return g_rules; }

std::vector<std::string> g_autosaves;
void RecordAutosave(Mission* mission) { g_autosaves.push_back(mission->GetName().Text()); }

class MissionTree : public scripttest::ScriptResourceTest {
protected:
  void SetUp() override {
    ScriptResourceTest::SetUp();
    MountBlobPack("Base.~p", {{"Missions/Campaign/Alpha", "MissionCode = 'Alpha' Value = string.format('%d', 7)"},
                              {"Missions/Campaign/Beta", "MissionCode = 'BetaCode'"},
                              {"Missions/Campaign/Gamma", ""},
                              {"Missions/Campaign/FixedA", "Type = 1"},
                              {"Missions/Campaign/FixedB", "Type = 1"},
                              {"Missions/Campaign/Broken", "Partial = true error('broken on purpose')"}});
    SetCurrentScriptState(state);
    g_rules = &rules;
    SetCurrentMissionRulesLookup(&CurrentTreeRules);
    g_autosaves.clear();
    rules.root = new Mission();
  }
  void TearDown() override {
    delete rules.root;
    SetMissionAutosaveHook(nullptr);
    SetCurrentMissionRulesLookup(nullptr);
    g_rules = nullptr;
    SetCurrentScriptState(nullptr);
    ScriptResourceTest::TearDown();
  }

  Mission* Start(const char* path, Mission* parent = nullptr) {
    return Mission::StartSubMission(parent != nullptr ? parent : rules.root, path, nullptr, nullptr, nullptr);
  }
  // Sets the global `name` to the mission's script table.
  void Expose(const char* name, Mission* mission) {
    mission->PushScriptTable(state);
    lua_setglobal(state, name);
  }

  TreeRules rules;
};

}  // namespace

TEST_F(MissionTree, AStartedMissionRunsItsScriptIntoTheTableItKeeps) {
  const String title("Title");
  const String description("Description");
  Mission* alpha = Mission::StartSubMission(rules.root, "Alpha", &title, &description, nullptr);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(rules.created, 1);
  EXPECT_EQ(alpha->GetParent(), rules.root);
  ASSERT_EQ(rules.root->GetChildren().Count(), 1u);
  EXPECT_EQ(alpha->GetName(), MissionName("Alpha"));
  EXPECT_EQ(alpha->GetCode(), MissionName("Alpha")) << "the script's MissionCode";
  EXPECT_STREQ(alpha->GetTitle().CStr(), "Title");
  EXPECT_STREQ(alpha->GetDescription().CStr(), "Description");
  EXPECT_EQ(alpha->GetDepth(), 1u);

  Expose("alpha", alpha);
  EXPECT_EQ(Eval("alpha.Value"), "7") << "globals are read through the table";
  EXPECT_EQ(Eval("Value"), "nil") << "the script's own names stay in its table";
  lua_getglobal(state, "alpha");
  EXPECT_EQ(LuaToMission(state, -1), alpha);
  lua_pop(state, 1);

  Mission* gamma = Start("Gamma", alpha);
  ASSERT_NE(gamma, nullptr);
  EXPECT_TRUE(gamma->GetCode().IsEmpty()) << "a script without MissionCode";
  EXPECT_TRUE(gamma->GetTitle().IsEmpty()) << "no texts given";
  EXPECT_EQ(gamma->GetDepth(), 2u);
}

TEST_F(MissionTree, LuaToMissionAnswersOnlyForTheTableOfALiveMission) {
  Mission* beta = Start("Beta");
  ASSERT_NE(beta, nullptr);
  Expose("beta", beta);
  const char* others[] = {"nil", "3", "'Beta'", "{}", "{ __cpp_ref = false }", "setmetatable({}, { __index = beta })"};
  for (const char* other : others) {
    ASSERT_EQ(Run(std::string("other = ") + other), "") << other;
    lua_getglobal(state, "other");
    EXPECT_EQ(LuaToMission(state, -1), nullptr) << other;
    lua_pop(state, 1);
  }
  delete beta;
  EXPECT_TRUE(rules.root->GetChildren().IsEmpty()) << "a deleted node leaves its parent";
  EXPECT_EQ(Eval("beta.__cpp_ref"), "false") << "the table of a deleted node is dead";
  lua_getglobal(state, "beta");
  EXPECT_EQ(LuaToMission(state, -1), nullptr);
  lua_pop(state, 1);
}

TEST_F(MissionTree, ScriptsThatCannotStartAreRefusedWhileAFailingScriptStillStarts) {
  LogCapture log;
  EXPECT_EQ(Start("Missing"), nullptr);
  EXPECT_EQ(Start(""), nullptr);
  EXPECT_EQ(Start(std::string(300, 'a').c_str()), nullptr) << "a path that does not fit";
  EXPECT_EQ(rules.created, 0) << "refused before the rules were asked";
  EXPECT_EQ(log.CountContaining("no mission script"), 2);

  Mission* broken = Start("Broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(log.CountContaining("broken on purpose"), 1);
  Expose("broken", broken);
  EXPECT_EQ(Eval("broken.Partial"), "true") << "the table keeps what the script set before it failed";
}

TEST_F(MissionTree, AFixedMissionIsRefusedUnderAParentThatHasAFixedChild) {
  Mission* first = Start("FixedA");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetMissionType(), Mission::kMT_Fixed);
  EXPECT_EQ(Start("FixedB"), nullptr);
  EXPECT_EQ(rules.created, 1) << "the refused script made no node";
  EXPECT_EQ(rules.root->GetChildren().Count(), 1u);
  EXPECT_NE(Start("Beta"), nullptr) << "other types still start";
  EXPECT_NE(Start("FixedB", first), nullptr) << "another parent has no fixed child";
  EXPECT_EQ(Eval("Type"), "nil") << "a refused script leaves no globals either";
}

TEST_F(MissionTree, TickFinishesEndedMissionsAndRaisesTheRestartTheirEndAsksFor) {
  struct Case {
    const char* label;
    s32 endKind;
    bool interrupt;
    int levelRestarts;
    int missionRestarts;
  };
  const Case cases[] = {
      {"failed", kMEK_Fail, false, 1, 0},
      {"cancelled", kMEK_Cancel, false, 0, 1},
      {"completed", kMEK_Complete, false, 0, 0},
      {"ended", kMEK_Interrupted, false, 0, 0},
      {"failed while interrupted", kMEK_Fail, true, 0, 0},
  };
  for (const Case& c : cases) {
    rules.levelRestarts = rules.missionRestarts = 0;
    Mission* mission = Start("Alpha");
    ASSERT_NE(mission, nullptr) << c.label;
    Mission* child = Start("Gamma", mission);
    Expose("ended", mission);
    rules.root->Tick(0.1f);
    EXPECT_EQ(rules.levelRestarts + rules.missionRestarts, 0) << c.label << ": a running mission asks nothing";

    if (c.interrupt) rules.root->Interrupt();
    mission->SetEndKind(c.endKind);
    mission->End(true);
    EXPECT_FALSE(mission->IsRunning()) << c.label;
    EXPECT_FALSE(child->IsRunning()) << c.label << ": its subtree ends with it";
    rules.root->DropNotifications();
    rules.root->Tick(0.1f);
    EXPECT_EQ(rules.levelRestarts, c.levelRestarts) << c.label;
    EXPECT_EQ(rules.missionRestarts, c.missionRestarts) << c.label;
    EXPECT_TRUE(rules.root->GetChildren().IsEmpty()) << c.label << ": finished and deleted";
    ASSERT_EQ(rules.root->GetNotifications().Count(), 1u) << c.label;
    EXPECT_EQ(rules.root->GetNotifications()[0], MissionName("SubMissionEnd")) << c.label;
    EXPECT_EQ(Eval("ended.__cpp_ref"), "false") << c.label;
    rules.root->ResumeRunning();
  }
}

TEST_F(MissionTree, CancellingEndsTheMissionWithItsEventAndAMissionRestartOnTheNextTick) {
  Mission* mission = Start("Alpha");
  mission->Cancel();
  EXPECT_EQ(mission->GetEndKind(), kMEK_Cancel);
  EXPECT_FALSE(mission->IsRunning());
  ASSERT_EQ(mission->GetNotifications().Count(), 1u);
  EXPECT_EQ(mission->GetNotifications()[0], MissionName("MissionCancel"));
  mission->DropNotifications();
  EXPECT_TRUE(mission->GetNotifications().IsEmpty());
  EXPECT_EQ(rules.missionRestarts, 0) << "asked for by the tick";
  rules.root->Tick(0.0f);
  EXPECT_EQ(rules.missionRestarts, 1);
}

TEST_F(MissionTree, EndChildrenEndsEveryMissionBelowButNotTheNodeItself) {
  Mission* alpha = Start("Alpha");
  Mission* gamma = Start("Gamma", alpha);
  Mission* beta = Start("Beta");
  rules.root->EndChildren();
  EXPECT_TRUE(rules.root->IsRunning());
  for (Mission* mission : {alpha, gamma, beta}) {
    EXPECT_FALSE(mission->IsRunning()) << mission->GetName().Text();
    ASSERT_EQ(mission->GetNotifications().Count(), 1u) << mission->GetName().Text();
    EXPECT_EQ(mission->GetNotifications()[0], MissionName("MissionEnd"));
  }
  rules.root->Tick(0.0f);
  EXPECT_TRUE(rules.root->GetChildren().IsEmpty());
  EXPECT_EQ(rules.levelRestarts + rules.missionRestarts, 0);
  EXPECT_NE(Start("Alpha"), nullptr) << "a finished mission's name is free again";
}

TEST_F(MissionTree, LookupsSearchTheSubtreeAndTheLeafFollowsRunningChildren) {
  Mission* alpha = Start("Alpha");
  Mission* gamma = Start("Gamma", alpha);
  Mission* beta = Start("Beta", gamma);
  Mission* second = Start("FixedA");
  EXPECT_EQ(rules.root->FindByName(MissionName("Beta")), beta);
  EXPECT_EQ(rules.root->FindByCode(MissionName("BetaCode")), beta);
  EXPECT_EQ(rules.root->FindByCode(MissionName("Beta")), nullptr) << "codes and names are apart";
  EXPECT_EQ(gamma->FindByName(MissionName("Alpha")), nullptr) << "only the node and below";
  EXPECT_EQ(rules.root->FindByName(Name()), nullptr);
  EXPECT_EQ(rules.root->FindByCode(Name()), nullptr) << "a node without code is not found by the empty code";
  EXPECT_EQ(rules.root->GetCurrentLeaf(), beta);
  EXPECT_EQ(rules.root->FindRunningChild(), alpha);

  alpha->End(false);
  EXPECT_TRUE(alpha->GetNotifications().IsEmpty()) << "ended without notification";
  EXPECT_EQ(rules.root->FindRunningChild(), second);
  EXPECT_EQ(rules.root->GetCurrentLeaf(), second);
  second->End(false);
  EXPECT_EQ(rules.root->GetCurrentLeaf(), rules.root) << "no running child: the node itself";
}

TEST_F(MissionTree, TheAutosaveHookRunsAtTheFirstTickAndAtAnEndThatAsksForIt) {
  SetMissionAutosaveHook(&RecordAutosave);
  Mission* alpha = Start("Alpha");
  Mission* beta = Start("Beta");
  Mission* gamma = Start("Gamma");
  alpha->SetAutosaveOnStart(true);
  beta->SetEndSettings(MissionName("auto.sav"), true);
  gamma->SetEndSettings(Name(), true);
  rules.root->Tick(0.1f);
  rules.root->Tick(0.1f);
  EXPECT_EQ(g_autosaves, std::vector<std::string>({"Alpha"})) << "once, at the first tick";
  beta->End(true);
  gamma->End(true);
  rules.root->Tick(0.1f);
  EXPECT_EQ(g_autosaves, std::vector<std::string>({"Alpha", "Beta"})) << "an end without save name asks nothing";
}

TEST_F(MissionTree, ObjectivesAreKeptByAlias) {
  Mission* alpha = Start("Alpha");
  VividObjective find;
  find.ObjectiveAlias = MissionName("Find");
  find.DescriptionLineCode = LineCode(3);
  VividObjective reach;
  reach.ObjectiveAlias = MissionName("Reach");
  alpha->AddObjective(find);
  alpha->AddObjective(reach);
  find.bChecked = true;
  alpha->AddObjective(find);
  ASSERT_EQ(alpha->GetObjectives().Count(), 2u) << "the same alias replaces its record";
  EXPECT_TRUE(alpha->GetObjectives()[0].bChecked);
  EXPECT_TRUE(alpha->HasObjective(MissionName("Reach")));
  EXPECT_TRUE(alpha->RemoveObjective(MissionName("Reach")));
  EXPECT_FALSE(alpha->RemoveObjective(MissionName("Reach")));
  EXPECT_FALSE(alpha->HasObjective(MissionName("Reach")));
  EXPECT_TRUE(alpha->HasObjective(MissionName("Find")));
}

TEST_F(MissionTree, TheTreeWrittenAsTextReadsBackAndRebuildsItsScripts) {
  const String title("Into the woods");
  Mission* alpha = Mission::StartSubMission(rules.root, "Alpha", &title, nullptr, nullptr);
  Mission* beta = Start("Beta", alpha);
  Start("FixedA");
  VividObjective find;
  find.ObjectiveAlias = MissionName("Find");
  find.bChecked = true;
  find.IconAlias = MissionName("Star");
  beta->AddObjective(find);
  beta->SetEndKind(kMEK_Complete);
  beta->End(false);

  TextOutputDataStream out;
  WriteObjectText(out, rules.root);
  const std::string text = out.CopyText().CStr();

  TextInputDataStream in(text.c_str());
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object)) << text;
  EXPECT_FALSE(in.HasErrors()) << text;
  auto* copy = static_cast<Mission*>(object);
  ASSERT_EQ(copy->GetChildren().Count(), 2u) << text;
  Mission* alphaCopy = copy->GetChildren()[0];
  EXPECT_EQ(alphaCopy->GetName(), MissionName("Alpha"));
  EXPECT_EQ(alphaCopy->GetCode(), MissionName("Alpha"));
  EXPECT_STREQ(alphaCopy->GetTitle().CStr(), "Into the woods");
  EXPECT_EQ(alphaCopy->GetParent(), copy);
  EXPECT_EQ(copy->GetChildren()[1]->GetMissionType(), Mission::kMT_Fixed);
  ASSERT_EQ(alphaCopy->GetChildren().Count(), 1u);
  Mission* betaCopy = alphaCopy->GetChildren()[0];
  EXPECT_FALSE(betaCopy->IsRunning());
  EXPECT_EQ(betaCopy->GetEndKind(), kMEK_Complete);
  ASSERT_EQ(betaCopy->GetObjectives().Count(), 1u);
  EXPECT_TRUE(betaCopy->GetObjectives()[0].bChecked);
  EXPECT_EQ(betaCopy->GetObjectives()[0].IconAlias, MissionName("Star"));

  TextOutputDataStream again;
  WriteObjectText(again, copy);
  EXPECT_STREQ(again.CopyText().CStr(), text.c_str()) << "the same text";

  EXPECT_EQ(alphaCopy->GetScriptTable(), 0) << "read without its script";
  LogCapture log;  // the root has no script of its own
  copy->RebuildScripts();
  Expose("restored", alphaCopy);
  EXPECT_EQ(Eval("restored.Value"), "7");
  lua_getglobal(state, "restored");
  EXPECT_EQ(LuaToMission(state, -1), alphaCopy);
  lua_pop(state, 1);
  delete copy;
}
