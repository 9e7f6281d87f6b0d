// The mission tree over real Lua 5.1 mission tables: scripts are loose
// files "Data/Script/Missions/<name>.lua" of a scratch data root, each
// returning a table made by MakeMission, whose events append to the
// global EventLog ("<label>.<event>(<arguments>)") and then run the test's
// hook of that name from the table Hooks. The rules make plain missions
// and count what the tree asks of them.
#include "game/mission/mission.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/call_script_function.h"
#include "app/script/script_host.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/mission/mission_data.h"
#include "game/mission/mission_rules.h"
#include "game/mission/vivid_objective_type.h"
#include "object/entity/domain.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "tests/app/script/script_test_support.h"
#include "tests/support/log_capture.h"
#include "world/objects/object_data.h"

namespace {

// Runs a mission tree against a real Lua state and checks the order of its events, its statuses
// and what it asks of its rules. The fixture writes a mission's script to disk before the mission
// is made, because the script is loaded by the mission's name; the root is the mission "Game".
// Rules, checkpoint count and Lua state are reached through globals that SetUp installs and
// TearDown clears once the tree is gone. Many tests make children, tick the root and compare the
// text TakeLog drains from the event log. Others read the tree from save text or write it out and
// read it again.
Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

class TreeRules : public MissionRules {
public:
  Mission* CreateEmptyMission() override { return new Mission(); }
  Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                         Entity* contact) override {
    // Counts the missions asked for through this factory. The root is made directly with new and
    // is not counted, so an unchanged number shows that a refused child never got this far.
    ++created;
    Mission* mission = new Mission(parent, name, domain, data);
    if (contact != nullptr) mission->SetContact(contact);
    // Runs last, when the contact is already set, so that it sees the finished mission.
    mission->OnCreated();
    return mission;
  }
  Mission* GetRootMission() const override { return root; }
  void RequestLevelCheckpointRestart() override { ++failRequests; }
  void RequestMissionCheckpointRestart() override { ++cancelRequests; }
  // A code already in the list is not added again, so each list holds a code once, in the order of
  // first completion.
  void MarkMissionCompleted(const Name& code, bool secondary) override {
    std::vector<std::string>& list = secondary ? secondaryCompleted : primaryCompleted;
    for (const std::string& held : list)
      if (held == code.Text()) return;
    list.push_back(code.Text());
  }

  // Owned by the fixture, which deletes it; the rules just hand it out.
  Mission* root = nullptr;
  int created = 0;
  int failRequests = 0;
  int cancelRequests = 0;
  std::vector<std::string> primaryCompleted;
  std::vector<std::string> secondaryCompleted;
};

// The lookup and the checkpoint hook are plain function pointers that carry no object, so the
// current test's rules and the count have to live at file scope.
TreeRules* g_rules = nullptr;
MissionRules* CurrentTreeRules() { return g_rules; }
int g_checkpoints = 0;
void CountCheckpoint() { ++g_checkpoints; }

// Script functions the hooks call, standing in for the game's.
int Lua_StartChild(lua_State* state) {
  Mission* parent = ScriptToMission(state, 1);
  Mission* child = Mission::CreateChildMission(parent, N(lua_tostring(state, 2)), nullptr, nullptr, nullptr);
  // Hands the child's table to the script. When creation is refused or there is no table to push,
  // the function returns no value and an assignment from it stores nil.
  return child != nullptr && child->PushScriptTable(state) ? 1 : 0;
}
int Lua_EndMission(lua_State* state) {
  // A missing second argument reads as false, so EndMission(q) does the same as EndMission(q,
  // false). A table whose mission is gone gives null and the call does nothing.
  if (Mission* mission = ScriptToMission(state, 1)) mission->End(lua_toboolean(state, 2) != 0);
  return 0;
}
int Lua_CompleteMission(lua_State* state) {
  if (Mission* mission = ScriptToMission(state, 1)) mission->Complete();
  return 0;
}
int Lua_CancelMission(lua_State* state) {
  if (Mission* mission = ScriptToMission(state, 1)) mission->Cancel();
  return 0;
}
int Lua_FailMission(lua_State* state) {
  if (Mission* mission = ScriptToMission(state, 1)) mission->Fail();
  return 0;
}

// MakeMission fills in the events that the fields leave nil, so a script may bring its own. The
// text is logged before the hook runs, so events raised inside a hook come after it in the log.
// Hooks are looked up at each call and may be set after the script was loaded. Arguments pass
// through tostring: P, false, false gives "Game.SubMissionStarted(P,false,false)", and an event
// without arguments gets no brackets. The extra parentheses around select cut its results to one
// value.
const char* const kMissionHelpers = R"(
EventLog = {}
Hooks = {}
local events = { 'MissionStart', 'SubMissionStarted', 'Tick', 'MissionComplete', 'MissionFail', 'MissionCancel',
                 'MissionInterrupted', 'MissionEnd', 'SubMissionComplete', 'SubMissionFail', 'SubMissionCancel',
                 'SubMissionInterrupted' }
function MakeMission(label, fields)
  local m = fields or {}
  for _, event in ipairs(events) do
    if m[event] == nil then
      m[event] = function(self, ...)
        local parts = {}
        for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
        local text = label .. '.' .. event
        if #parts > 0 then text = text .. '(' .. table.concat(parts, ',') .. ')' end
        EventLog[#EventLog + 1] = text
        local hook = Hooks[label .. '.' .. event]
        if hook then hook(self, ...) end
      end
    end
  end
  return m
end
)";

// Owns the tree through rules.root. A test that swaps the tree must delete the old one first;
// TearDown deletes whatever is there at the end.
class MissionTree : public scripttest::ScriptResourceTest {
protected:
  void RegisterTypes() override { RegisterMissionTypes(); }
  void SetUp() override {
    ScriptResourceTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the Lua state is used.
    if (HasFatalFailure()) return;
    MakeFolder("Data/Script");
    MakeFolder("Data/Script/Missions");
    MakeFolder("Missions");
    MakeFolder("Missions/Campaign");
    MakeFolder("Quest");
    // Saves name objectives by resource name, as the program's instance table does.
    InstallPrototypeResourceHooks();
    SetCurrentScriptState(state);
    ASSERT_EQ(Run(kMissionHelpers), "");
    lua_register(state, "StartChild", &Lua_StartChild);
    lua_register(state, "EndMission", &Lua_EndMission);
    lua_register(state, "CompleteMission", &Lua_CompleteMission);
    lua_register(state, "CancelMission", &Lua_CancelMission);
    lua_register(state, "FailMission", &Lua_FailMission);
    g_rules = &rules;
    SetCurrentMissionRulesLookup(&CurrentTreeRules);
    g_checkpoints = 0;
    SetMissionCheckpointHook(&CountCheckpoint);
    // The script must exist before the game mission is made, and the helpers before that, because
    // the script calls MakeMission as it loads.
    Script("Game", "");
    rules.root = new Mission(nullptr, N("Game"), nullptr, RsRef<MissionData>());
  }
  void TearDown() override {
    // The tree goes first, while the Lua state, the rules lookup and the hooks are still in place
    // for its missions. The domains it released are flushed next, and the globals are cleared
    // after that.
    delete rules.root;
    FlushReleasedDomains();
    SetMissionCheckpointHook(nullptr);
    SetCurrentMissionRulesLookup(nullptr);
    g_rules = nullptr;
    SetCurrentScriptState(nullptr);
    RemovePrototypeResourceHooks();
    ScriptResourceTest::TearDown();
  }

  // "Data/Script/Missions/<name>.lua" returning MakeMission(name, {fields}).
  void Script(const std::string& name, const std::string& fields) {
    PutFile("Data/Script/Missions/" + name + ".lua", "return MakeMission('" + name + "', {" + fields + "})");
  }
  // "Missions/<path>.MisDt" holding "MissionData{body}", as its manager
  // stores it.
  void Data(const std::string& path, const std::string& body) {
    const std::string text = "1 MissionData{" + body + "}";
    // The file starts with the text's length as four raw bytes. For the body "MissionName=Rove;"
    // the text is "1 MissionData{MissionName=Rove;}", which makes 14 + 17 + 1 = 32.
    const u32 count = u32(text.size());
    PutFile(path + ".MisDt", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    ASSERT_NE(CreateIndieFile((path + ".MisDt").c_str(), RsTypeOf<MissionData>::Descriptor()), nullptr) << path;
  }
  // "<name>.Vivid" holding "VividObjective{body}".
  void Objective(const std::string& name, const std::string& body) {
    const std::string text = "1 VividObjective{" + body + "}";
    const u32 count = u32(text.size());
    PutFile(name + ".Vivid", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    ASSERT_NE(CreateIndieFile((name + ".Vivid").c_str(), RsTypeOf<VividObjective>::Descriptor()), nullptr) << name;
  }

  // Without a parent the child goes under the game mission. The result is null when the tree
  // refuses the child, for example because the name is taken.
  Mission* Child(const char* name, Mission* parent = nullptr) {
    return Mission::CreateChildMission(parent != nullptr ? parent : rules.root, N(name), nullptr, nullptr, nullptr);
  }
  // The events logged since the last call, separated by spaces.
  std::string TakeLog() {
    const std::string text = Eval("table.concat(EventLog, ' ')");
    // A new table can stand in for the old one because the events look EventLog up by name each
    // time they log.
    Run("EventLog = {}");
    return text;
  }
  // The step shows up in the log, as in "P.Tick(0.5)". 0.5 and 0.25 are exact in binary, so they
  // print without rounding.
  void Tick(f32 dt = 0.5f) { rules.root->Tick(dt); }
  // The game mission becomes the tree read from a save text.
  bool ReadGameMission(const std::string& text) {
    TextInputDataStream in(text.c_str(), text.size());
    RTTIObject* object = nullptr;
    if (!ReadObjectText(in, object)) return false;
    // The old tree goes after the new one has been read, so a failed read leaves the fixture with
    // a tree it can still delete.
    delete rules.root;
    rules.root = static_cast<Mission*>(object);
    return true;
  }

  TreeRules rules;
};

}  // namespace

TEST_F(MissionTree, AChildMadeDuringItsParentsTickStartsAtTheParentsNextTick) {
  Script("P", "");
  Script("C", "");
  // `made` is a Lua global that outlives the call, so the hook starts C on P's first tick and not
  // again.
  ASSERT_EQ(Run("Hooks['P.Tick'] = function(self) if not made then made = StartChild(self, 'C') end end"), "");
  Mission* p = Child("P");
  ASSERT_NE(p, nullptr);
  Tick();
  // P starts and ticks within one pass, and its own MissionStart comes before the parent hears of
  // it. C is made too late for this pass and logs nothing yet.
  EXPECT_EQ(TakeLog(), "Game.MissionStart(false,false) P.MissionStart(false,false) "
                       "Game.SubMissionStarted(P,false,false) P.Tick(0.5)")
      << "the game mission never gets Tick";
  ASSERT_NE(p->FindChild(N("C")), nullptr) << "made during the parent's tick";
  Tick(0.25f);
  // A child is handled before its parent's own Tick: C starts, P hears of it, C ticks, and P ticks
  // last.
  EXPECT_EQ(TakeLog(), "C.MissionStart(false,false) P.SubMissionStarted(C,false,false) C.Tick(0.25) P.Tick(0.25)");
  EXPECT_EQ(p->FindChild(N("C"))->GetStatus(), kMS_Active);
}

TEST_F(MissionTree, EndingTellsTheScriptTheParentAndTheRulesByItsReason) {
  // logNow is what the calls log at once and logAtTick what the next tick adds. goneNow says
  // whether the child has already left the tree before that tick.
  struct Case {
    const char* what;
    const char* fields;
    const char* calls;  // run with `q` the child's table
    const char* logNow;
    bool goneNow;
    const char* logAtTick;
    std::vector<std::string> primary;
    std::vector<std::string> secondary;
    int fails;
    int cancels;
    int checkpoints;
  };
  // When the second argument is false or missing, the script hears its end at once, but the
  // parent's event and the checkpoint wait for the next tick. With true the parent is told inside
  // the call and the child is gone; such a cancel asks for no restart, while the delayed one asks
  // for one. Completing twice logs the event twice, yet the code is listed once. A mission that
  // ends without a reason counts as interrupted.
  const Case kCases[] = {
      {"complete, end", "MissionCode = 'Q1'", "CompleteMission(q) CompleteMission(q) EndMission(q, false)",
       "Q1.MissionComplete Q1.MissionComplete Q1.MissionEnd", false, "Game.SubMissionComplete(Q1)", {}, {"Q1"}, 0, 0,
       1},
      {"primary complete", "MissionCode = 'Q1', IsPrimaryMission = true", "CompleteMission(q) EndMission(q)",
       "Q1.MissionComplete Q1.MissionEnd", false, "Game.SubMissionComplete(Q1)", {"Q1"}, {}, 0, 0, 1},
      {"no reason", "MissionCode = 'Q1'", "EndMission(q, false)", "Q1.MissionInterrupted Q1.MissionEnd", false,
       "Game.SubMissionInterrupted(Q1)", {}, {}, 0, 0, 0},
      {"cancel, end now", "MissionCode = 'Q1'", "CancelMission(q) EndMission(q, true)",
       "Q1.MissionCancel Q1.MissionEnd Game.SubMissionCancel(Q1)", true, "", {}, {}, 0, 0, 0},
      {"cancel, end", "MissionCode = 'Q1'", "CancelMission(q) EndMission(q, false)", "Q1.MissionCancel Q1.MissionEnd",
       false, "Game.SubMissionCancel(Q1)", {}, {}, 0, 1, 0},
      {"fail", "MissionCode = 'Q1'", "FailMission(q) EndMission(q)", "Q1.MissionFail Q1.MissionEnd", false,
       "Game.SubMissionFail(Q1)", {}, {}, 1, 0, 0},
  };
  // Each case runs a script of its own name (a loaded script stays as it
  // was read); the expected texts name it "Q1".
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Q1" + std::string(1, char('a' + index++));
    // The search goes on behind the inserted name. "Q1a" itself contains "Q1", so looking again
    // from the same place would find it forever.
    auto named = [&](std::string text) {
      for (size_t at = text.find("Q1"); at != std::string::npos; at = text.find("Q1", at + name.size()))
        text.replace(at, 2, name);
      return text;
    };
    // The tree is deleted before the assignment, which sets root to null and empties the counts
    // and lists. g_rules stays valid because the object itself is the same.
    delete rules.root;
    rules = TreeRules();
    g_checkpoints = 0;
    // The fields do not pass through named, so MissionCode stays "Q1": the lists of completed
    // codes expect "Q1" while the log expects "Q1a".
    Script(name, c.fields);
    rules.root = new Mission(nullptr, N("Game"), nullptr, RsRef<MissionData>());
    Mission* q = Child(name.c_str());
    ASSERT_NE(q, nullptr);
    // The first tick starts the mission. Its start events are thrown away so that the next log
    // holds what the calls cause.
    Tick();
    TakeLog();
    q->PushScriptTable(state);
    lua_setglobal(state, "q");
    ASSERT_EQ(Run(c.calls), "");
    EXPECT_EQ(TakeLog(), named(c.logNow));
    EXPECT_EQ(rules.root->FindChild(N(name.c_str())) == nullptr, c.goneNow);
    // After an immediate end q no longer names a mission of the tree, so it is not touched in that
    // case.
    if (!c.goneNow) {
      EXPECT_EQ(q->GetStatus(), kMS_Ended);
      EXPECT_TRUE(q->HasEnded());
      // Completed is expected for exactly the cases whose code ends up in one of the two lists.
      EXPECT_EQ(q->IsCompleted(), !c.primary.empty() || !c.secondary.empty());
    }
    // Ending has asked for no checkpoint so far; the count is checked again after the tick that
    // tells the parent.
    EXPECT_EQ(g_checkpoints, 0);
    Tick();
    EXPECT_EQ(TakeLog(), named(c.logAtTick));
    EXPECT_EQ(rules.root->FindChild(N(name.c_str())), nullptr);
    EXPECT_EQ(rules.primaryCompleted, c.primary);
    EXPECT_EQ(rules.secondaryCompleted, c.secondary);
    EXPECT_EQ(rules.failRequests, c.fails);
    EXPECT_EQ(rules.cancelRequests, c.cancels);
    EXPECT_EQ(g_checkpoints, c.checkpoints);
  }
}

TEST_F(MissionTree, ScriptFlagsFollowTheTable) {
  struct Case {
    const char* fields;
    bool repeatable;
    bool abortCheckpoint;
    bool persistent;
    bool checkpoint;
  };
  // Repeatable is the default: false turns it off and 1 leaves it on. A primary mission is not
  // repeatable even when its table says so, and a persistent one is no abort checkpoint even with
  // IsAbortCheckpoint = true.
  const Case kCases[] = {
      {"", true, false, false, false},
      {"IsPrimaryMission = true, IsRepeatable = true", false, false, false, false},
      {"IsRepeatable = false", false, false, false, false},
      {"IsRepeatable = 1", true, false, false, false},
      {"IsAbortCheckpoint = true", true, true, false, false},
      {"IsPersistent = true, IsAbortCheckpoint = true", true, false, true, false},
      {"IsCheckpoint = true", true, false, false, true},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fields);
    // All the children stay under one root, where a name can be taken once, so each case gets its
    // own: F0, F1 and so on.
    const std::string name = "F" + std::to_string(index++);
    Script(name, c.fields);
    Mission* mission = Child(name.c_str());
    ASSERT_NE(mission, nullptr);
    // A reference of 0 or more means the mission holds its Lua table; a mission without one has
    // -1.
    EXPECT_GE(mission->GetTableReference(), 0);
    EXPECT_EQ(mission->IsRepeatable(), c.repeatable);
    EXPECT_EQ(mission->IsAbortCheckpoint(), c.abortCheckpoint);
    EXPECT_EQ(mission->IsPersistent(), c.persistent);
    EXPECT_EQ(mission->IsCheckpoint(), c.checkpoint);
  }
}

TEST_F(MissionTree, AMissionWithoutAUsableScriptKeepsNoTableAndItsInitialFlags) {
  // Three scripts that exist but give no table: one returns a number, one does not parse and one
  // raises while it runs.
  PutFile("Data/Script/Missions/Number.lua", "return 5");
  PutFile("Data/Script/Missions/Broken.lua", "return {");
  PutFile("Data/Script/Missions/Raises.lua", "error('on purpose')");
  // The folder's 21 characters, these 240 and the 4 of ".lua" make 265.
  const std::string tooLong(240, 'x');  // with the folder and ".lua", past 259 characters
  LogCapture errors;
  for (const std::string& name : {std::string("Missing"), std::string("Number"), std::string("Broken"),
                                  std::string("Raises"), tooLong}) {
    SCOPED_TRACE(name.substr(0, 12));
    const int top = lua_gettop(state);
    Mission* mission = Child(name.c_str());
    ASSERT_NE(mission, nullptr) << "the mission is made all the same";
    // Whatever loading left on the stack, such as the number 5 or an error message, must be popped
    // again, or the stack would grow with each such mission.
    EXPECT_EQ(lua_gettop(state), top);
    EXPECT_EQ(mission->GetTableReference(), -1);
    EXPECT_TRUE(mission->IsRepeatable());
    EXPECT_FALSE(mission->IsCheckpoint() || mission->IsPersistent() || mission->IsPrimary() ||
                 mission->IsLevelMission() || mission->IsGoMission());
    EXPECT_FALSE(mission->CallScriptEvent("MissionStart"));
  }
  Tick();
  // Only the parent hears of them starting.
  const std::string log = TakeLog();
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // "MissionStart(" does not match "SubMissionStarted(", where "ed" stands before the bracket, so
  // the second count sees the game mission's own start alone. That start and the five
  // SubMissionStarted events make the six entries of the last count.
  EXPECT_EQ(count("Game.SubMissionStarted("), 5) << log;
  EXPECT_EQ(count("MissionStart("), 1) << log;
  EXPECT_EQ(count("Game."), 6) << log;
  // A script that fails is named with Lua's line and message; a mission
  // without a script says nothing.
  const std::vector<std::string> expected = {
      "ERROR Lua: mission script Data/Script/Missions/Number.lua: returns number, not the mission's table",
      "ERROR Lua: mission script Data/Script/Missions/Broken.lua: ",
      "ERROR Lua: mission script Data/Script/Missions/Raises.lua: "};
  ASSERT_EQ(errors.lines.size(), expected.size());
  // rfind with position 0 can match at the very start and nowhere else, so this tests for a
  // prefix.
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(errors.lines[i].rfind(expected[i], 0), 0u) << errors.lines[i];
  EXPECT_NE(errors.lines[1].find(":1: unexpected symbol near '<eof>'"), std::string::npos) << errors.lines[1];
  EXPECT_NE(errors.lines[2].find(":1: on purpose"), std::string::npos) << errors.lines[2];
}

TEST_F(MissionTree, AMissingOrFailingEventIsSkippedAndTheStackKeepsItsHeight) {
  PutFile("Data/Script/Missions/Odd.lua", "return { MissionStart = function() error('boom') end, Tick = 3 }");
  LogCapture errors;
  Mission* odd = Child("Odd");
  const int top = lua_gettop(state);
  // "bb" promises two arguments and the count says 0, so the call is turned down without an error
  // line. The two lines counted below both come from the script's boom.
  EXPECT_FALSE(odd->CallScriptEvent("MissionStart", "bb", nullptr, 0)) << "too few arguments";
  const ScriptCallArg args[] = {ScriptCallArg::Bool(false), ScriptCallArg::Bool(false)};
  EXPECT_FALSE(odd->CallScriptEvent("MissionStart", "bb", args, 2)) << "raises";
  EXPECT_FALSE(odd->CallScriptEvent("Tick")) << "not a function";
  EXPECT_FALSE(odd->CallScriptEvent("NoSuchEvent"));
  EXPECT_EQ(lua_gettop(state), top);
  // The first tick starts the mission and its event raises once more. A failing start still makes
  // the mission active, so the second tick does not call it again.
  Tick();
  Tick();
  EXPECT_EQ(lua_gettop(state), top);
  EXPECT_EQ(odd->GetStatus(), kMS_Active);
  // The raising event, called here and once as the mission starts.
  ASSERT_EQ(errors.lines.size(), 2u);
  for (const std::string& line : errors.lines)
    EXPECT_EQ(line.rfind("ERROR Lua: mission script Data/Script/Missions/Odd.lua (MissionStart): ", 0), 0u) << line;
  EXPECT_NE(errors.lines[0].find(":1: boom"), std::string::npos) << errors.lines[0];
}

TEST_F(MissionTree, SearchesSkipEndedOptionalAndPersistentMissionsAndGoDepthFirst) {
  // The scripts carry the codes and flags, while the save text below gives the shape of the tree
  // and marks Opt as optional.
  Script("Act", "MissionCode = 'Deep'");
  Script("Act1", "IsGoMission = true");
  Script("Act2", "MissionCode = 'Act2Code'");
  Script("Pers", "IsPersistent = true");
  Script("Under", "");
  Script("Done", "");
  Script("Code", "MissionCode = 'Other'");
  // Optional comes from mission data or a save: read the tree from text.
  const std::string text =
      "Mission{ActiveChildren={"
      "Act=Mission{ActiveChildren={Act1=Mission{ActiveChildren={Act2=Mission{MissionName=Act2;};};"
      "MissionName=Act1;};};MissionName=Act;};"
      "Opt=Mission{MissionName=Opt;Optional=true;};"
      "Pers=Mission{ActiveChildren={Under=Mission{MissionName=Under;};};MissionName=Pers;};"
      "Done=Mission{MissionName=Done;};"
      "Code=Mission{MissionName=Code;};"
      "};MissionName=Game;}";
  ASSERT_TRUE(ReadGameMission(text));
  Mission* root = rules.root;
  ASSERT_EQ(root->GetActiveChildren().Count(), 5u);
  Mission* done = root->FindChild(N("Done"));
  done->Fail();

  Mission* act2 = Mission::FindMissionByName(root, N("Act2"));
  ASSERT_NE(act2, nullptr);
  EXPECT_EQ(act2->GetParent(), Mission::FindMissionByName(root, N("Act1")));
  EXPECT_EQ(Mission::FindActiveMission(root), act2) << "the deepest; Opt, Pers and Done are skipped";
  EXPECT_EQ(Mission::FindActiveMission(root->FindChild(N("Pers"))), nullptr) << "under a persistent mission";
  EXPECT_EQ(Mission::FindGoMission(root), nullptr) << "only direct children";
  EXPECT_EQ(Mission::FindGoMission(root->FindChild(N("Act"))), Mission::FindMissionByName(root, N("Act1")));

  struct Case {
    const char* code;
    const char* found;
  };
  const Case kCases[] = {
      {"Deep", "Act"},      // a child's code
      {"Act2Code", "Act2"}, // depth first
      {"Code", "Code"},     // the child named like the code before the mission coded so
      {"Other", "Code"},
      {"Nothing", nullptr},
  };
  for (const Case& c : kCases) {
    Mission* found = Mission::FindMissionByCode(root, N(c.code));
    // A miss is written as "(none)" on both sides so that it can be compared and printed. The
    // std::string makes == compare characters and not addresses.
    EXPECT_EQ(found != nullptr ? found->GetName().Text() : "(none)", std::string(c.found ? c.found : "(none)"))
        << c.code;
  }
  Array<Mission*> coded;
  // Only direct children with a code are collected. Act2 has one too but lies deeper in the tree.
  Mission::CollectCodedChildren(root, coded);
  EXPECT_EQ(coded.Count(), 2u) << "Act and Code";

  Script("PersistentGame", "IsPersistent = true");
  // This root lives on the stack, so it goes at the end of the test, while the rules and the Lua
  // state that TearDown takes away are still there.
  Mission persistentGame(nullptr, N("PersistentGame"), nullptr, RsRef<MissionData>());
  Mission::CreateChildMission(&persistentGame, N("Under"), nullptr, nullptr, nullptr);
  EXPECT_EQ(Mission::FindActiveMission(&persistentGame), nullptr);
}

TEST_F(MissionTree, CreateChildMissionRefusesASecondFixedChildAndATakenName) {
  Data("Missions/Campaign/FixA", "MissionName=FixA;MissionType=kMT_Fixed;");
  Data("Missions/Campaign/FixB", "MissionName=FixB;MissionType=kMT_Fixed;");
  // Rove states no type and is accepted beside FixA, so the limit tested here counts fixed
  // missions alone.
  Data("Missions/Campaign/Rove", "MissionName=Rove;");
  Mission* a = Child("FixA");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetMissionType(), MissionType::kMT_Fixed);
  // Child passes no domain, so this one, named after the mission, was made for it.
  ASSERT_NE(a->GetDomain(), nullptr);
  EXPECT_EQ(a->GetDomain()->GetName(), N("FixA"));
  EXPECT_EQ(Child("FixB"), nullptr) << "one fixed mission under a parent";
  EXPECT_NE(Child("FixB", a), nullptr) << "under another parent";
  EXPECT_NE(Child("Rove"), nullptr);
  const int made = rules.created;
  EXPECT_EQ(Child("Rove"), nullptr) << "the name is taken";
  // The taken name is refused before the rules are asked to make anything, so no half-made mission
  // has to be thrown away.
  EXPECT_EQ(rules.created, made);
  EXPECT_EQ(Mission::CreateChildMission(nullptr, N("Rove"), nullptr, nullptr, nullptr), nullptr);
}

TEST_F(MissionTree, MissionDataIsLookedUpUnderThreePathsInOrder) {
  Data("Missions/Campaign/Both", "MissionName=CampaignBoth;");
  Data("Missions/Both", "MissionName=PlainBoth;");
  Data("Missions/Campaign/Tail", "MissionName=CampaignTail;");
  Data("Missions/Plain", "MissionName=Plain;");
  struct Case {
    const char* name;
    const char* found;
  };
  // The campaign folder wins over the plain one when both have the file. "Act/Tail" has no file
  // under its full name in either folder and is found by its last part, as Missions/Campaign/Tail.
  const Case kCases[] = {
      {"Both", "CampaignBoth"}, {"Act/Tail", "CampaignTail"}, {"Plain", "Plain"}, {"Nowhere", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    const RsRef<MissionData> data = Mission::LoadMissionDataByName(N(c.name));
    // A miss shows in the handle of the returned reference, so it is checked there and no data is
    // fetched.
    if (c.found == nullptr) {
      EXPECT_EQ(data.Handle(), -16) << c.name;
      continue;
    }
    const MissionData* loaded = GetMissionData(data);
    ASSERT_NE(loaded, nullptr) << c.name;
    EXPECT_STREQ(loaded->MissionName.Text(), c.found) << c.name;
  }
}

TEST_F(MissionTree, ASaveWritesTheElevenAttributesAndReadsBackTheTree) {
  Objective("Quest/Find", "ObjectiveAlias=Find;");
  Script("Side", "MissionCode = 'Side'");
  Script("Sub", "");
  Mission* side = Mission::CreateChildMission(rules.root, N("Side"), "SIDE_TITLE", "SIDE_TEXT", nullptr);
  Mission* sub = Child("Sub", side);
  ASSERT_TRUE(side != nullptr && sub != nullptr);
  side->AddObjective(FindVividObjectiveRef("Quest/Find"));
  // Makes both missions active, so that the save has a kMS_Active to show.
  Tick();
  TextOutputDataStream out;
  WriteObjectText(out, rules.root, 4);
  const std::string text = out.GetText();
  // The first eleven texts are the attributes; the others are values. They show that enum values
  // are written by name and an objective by its resource name.
  for (const char* key : {"MissionName", "Type", "ActiveChildren", "LoadedSets", "Completed", "Optional",
                          "MissionStatus", "TitleLineCode", "DescriptionLineCode", "CurrentObjectives",
                          "MissionContactName", "kMS_Active", "kMT_Roving", "SIDE_TITLE", "Quest/Find"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;

  TextInputDataStream in(text.c_str(), text.size());
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object));
  Mission* copy = static_cast<Mission*>(object);
  Mission* side2 = copy->FindChild(N("Side"));
  ASSERT_NE(side2, nullptr);
  // The parent is not among the saved attributes, so reading has to set it from the nesting.
  EXPECT_EQ(side2->GetParent(), copy);
  EXPECT_EQ(side2->GetCode(), N("Side")) << "the script was loaded again";
  EXPECT_EQ(side2->GetStatus(), kMS_Active);
  EXPECT_EQ(side2->GetTitleLineCode(), N("SIDE_TITLE"));
  EXPECT_TRUE(side2->HasObjective(N("Find")));
  ASSERT_NE(side2->FindChild(N("Sub")), nullptr);
  EXPECT_EQ(side2->FindChild(N("Sub"))->GetParent(), side2);
  TextOutputDataStream again;
  WriteObjectText(again, copy, 4);
  // Comparing the whole text catches an attribute that is lost or changed on the way and not
  // checked one by one above.
  EXPECT_EQ(std::string(again.GetText()), text);
  // The copy never became rules.root, so TearDown would not delete it.
  delete copy;
}

// This text says Name where a mission's save says MissionName, and holds Children as a list where
// the save has ActiveChildren as a table. Attributes the mission does not know are passed over
// without failing the read, so the result is a mission without the child Old.
TEST_F(MissionTree, ASaveOfTheRecordingTreeReadsAsAGameMissionWithoutChildren) {
  const std::string text =
      "Mission{Name=Game;MissionCode=;Type=0;Title=\"\";EndKind=0;Running=true;Objectives=[];"
      "Children=[Mission{Name=Old;Children=[];}];}";
  TextInputDataStream in(text.c_str(), text.size());
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object));
  Mission* read = static_cast<Mission*>(object);
  EXPECT_EQ(read->GetActiveChildren().Count(), 0u);
  delete read;
}

TEST_F(MissionTree, RestoringDeletesCompletedChildrenAndRestartsLevelMissionsFirst) {
  Script("Lvl", "IsLevelMission = true");
  Script("Norm", "");
  Script("Fresh", "");
  Script("Won", "");
  const std::string text =
      "Mission{ActiveChildren={"
      "Norm=Mission{MissionName=Norm;MissionStatus=kMS_Active;};"
      "Won=Mission{MissionName=Won;Completed=true;MissionStatus=kMS_Active;};"
      "Fresh=Mission{MissionName=Fresh;MissionStatus=kMS_Unstarted;};"
      "Lvl=Mission{MissionName=Lvl;MissionStatus=kMS_Active;};"
      "};MissionName=Game;MissionStatus=kMS_Active;}";
  ASSERT_TRUE(ReadGameMission(text));
  TakeLog();
  // RestoreState drops the children saved as completed, even one whose status is still active.
  // Nothing is started until Restart.
  rules.root->RestoreState();
  EXPECT_EQ(rules.root->FindChild(N("Won")), nullptr);
  EXPECT_EQ(rules.root->GetActiveChildren().Count(), 3u);
  rules.root->Restart();
  const std::string log = TakeLog();
  // Lvl stands last in the text but starts first, right after the game mission itself.
  EXPECT_EQ(log.find("Game.MissionStart(true,true) Lvl.MissionStart(true,true) "
                     "Game.SubMissionStarted(Lvl,true,true)"),
            0u)
      << log;
  // The second argument follows the saved status: Fresh was unstarted and gets false, while Norm
  // was active and gets true. The first is true for all of them here.
  EXPECT_NE(log.find("Fresh.MissionStart(true,false)"), std::string::npos) << log;
  EXPECT_NE(log.find("Norm.MissionStart(true,true)"), std::string::npos) << log;
  EXPECT_EQ(rules.root->FindChild(N("Fresh"))->GetStatus(), kMS_Active);
}

TEST_F(MissionTree, ARebuildFromSavedStateInterruptsEveryRunningDescendantButNotTheGameMission) {
  Script("A", "");
  Script("B", "");
  Mission* a = Child("A");
  Child("B", a);
  Tick();
  TakeLog();
  // A is completed but not yet ended. Were its reason not reset by the next call, the interruption
  // below would find a mission that already counts as complete.
  a->Complete();
  rules.root->ResetEndReasons();
  rules.root->InterruptChildren();
  rules.root->RemoveAllNotifications();
  // The ending runs from the top down, A before B, while the parents are told from the bottom up:
  // A hears of B before the game mission hears of A.
  EXPECT_EQ(TakeLog(), "A.MissionComplete A.MissionInterrupted A.MissionEnd B.MissionInterrupted B.MissionEnd "
                       "A.SubMissionInterrupted(B) Game.SubMissionInterrupted(A)");
  EXPECT_EQ(rules.root->GetActiveChildren().Count(), 0u);
  EXPECT_EQ(rules.root->GetStatus(), kMS_Active);
}

TEST_F(MissionTree, AScriptEventMayEndItsOwnMissionAndItsParent) {
  Script("Outer", "");
  Script("Inner", "");
  // Both missions are ended from inside Inner's own Tick event, while the C++ call that raised it
  // is still running, so neither may be used carelessly after the event returns. `outer` is read
  // when the hook runs and may therefore be set further down.
  ASSERT_EQ(Run("Hooks['Inner.Tick'] = function(self) EndMission(self, true) EndMission(outer, true) end"), "");
  Mission* outer = Child("Outer");
  Child("Inner", outer);
  outer->PushScriptTable(state);
  lua_setglobal(state, "outer");
  Tick();
  Tick();
  const std::string log = TakeLog();
  EXPECT_NE(log.find("Inner.Tick(0.5) Inner.MissionInterrupted Inner.MissionEnd Outer.SubMissionInterrupted(Inner) "
                     "Outer.MissionInterrupted Outer.MissionEnd Game.SubMissionInterrupted(Outer)"),
            std::string::npos)
      << log;
  EXPECT_EQ(rules.root->GetActiveChildren().Count(), 0u);
  // __cpp_ref is the field that links a table to its mission. With it cleared, the table the
  // script still holds leads to no mission.
  EXPECT_EQ(Eval("outer.__cpp_ref"), "nil") << "the table was let go once the event returned";
  Tick();
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MissionTree, ScriptToMissionAnswersOnlyForLiveMissions) {
  Script("Live", "");
  Mission* live = Child("Live");
  live->PushScriptTable(state);
  lua_setglobal(state, "live");
  lua_getglobal(state, "live");
  EXPECT_EQ(ScriptToMission(state, -1), live);
  lua_pop(state, 1);
  const int top = lua_gettop(state);
  int notAMission = 0;
  // The table has the right field, but the address in it belongs to an int. It has to be compared
  // with the live missions before anything is read through it.
  lua_newtable(state);
  lua_pushlightuserdata(state, &notAMission);
  lua_setfield(state, -2, "__cpp_ref");
  EXPECT_EQ(ScriptToMission(state, -1), nullptr) << "a pointer that is no live mission";
  lua_pop(state, 1);
  lua_pushstring(state, "Live");
  EXPECT_EQ(ScriptToMission(state, -1), nullptr);
  lua_pop(state, 1);
  EXPECT_EQ(lua_gettop(state), top);
  // The mission goes while the Lua global keeps its table, so the same lookup that succeeded above
  // must now give null.
  rules.root->EndChild(live);
  lua_getglobal(state, "live");
  EXPECT_EQ(ScriptToMission(state, -1), nullptr);
  lua_pop(state, 1);
}

TEST_F(MissionTree, TheFirstObjectiveOfAnAliasStaysAndCheckedOnesAreCollectedFirst) {
  Objective("Quest/Find", "ObjectiveAlias=Find;DescriptionLineCode=FIRST;");
  Objective("Quest/FindAgain", "ObjectiveAlias=Find;DescriptionLineCode=SECOND;");
  Objective("Quest/Reach", "ObjectiveAlias=Reach;bChecked=true;");
  Objective("Quest/Talk", "ObjectiveAlias=Talk;");
  Mission* root = rules.root;
  // Find comes before FindAgain, which has the same alias and is therefore dropped. Reach is
  // checked and goes in last, so finding it first later on cannot be due to the order of adding.
  for (const char* name : {"Quest/Find", "Quest/FindAgain", "Quest/Talk", "Quest/Reach"})
    root->AddObjective(FindVividObjectiveRef(name));
  // A name without a resource and an empty reference add nothing, so the count stays at Find, Talk
  // and Reach.
  root->AddObjective(FindVividObjectiveRef("Quest/Nowhere"));
  root->AddObjective(RsRef<VividObjective>());
  EXPECT_EQ(root->GetObjectives().Count(), 3u);
  Array<const VividObjective*> collected;
  root->CollectObjectives(collected);
  ASSERT_EQ(collected.Count(), 3u);
  EXPECT_EQ(collected[0]->ObjectiveAlias, N("Reach"));
  // Nothing is assumed about the order of the unchecked objectives, so Find is searched for.
  for (const VividObjective* objective : collected) {
    if (objective->ObjectiveAlias == N("Find")) {
      EXPECT_STREQ(LineCode::GetName(objective->DescriptionLineCode), "FIRST");
    }
  }
  EXPECT_TRUE(root->HasObjective(N("Talk")));
  EXPECT_TRUE(root->RemoveObjective(N("Talk")));
  EXPECT_FALSE(root->HasObjective(N("Talk")));
}

namespace {

// Mission data whose object sets are empty object data files: enough to
// follow which sets a phase keeps, drops and makes.
class MissionPhases : public MissionTree {
protected:
  void SetUp() override {
    MissionTree::SetUp();
    if (HasFatalFailure()) return;
    MakeFolder("Sets");
    // Built as an object and written out by the text writer, so the file has the writer's own form
    // of tables and references.
    MissionData data;
    data.MissionName = N("Phased");
    for (const char* set : {"A", "B", "C"}) data.ObjectSets.Set(N(set), StoreSet(set));
    data.ObjectOffsets.Set(N("C"), vec3(1, 2, 3));
    Array<Name> one;
    one.PushBack(N("A"));
    one.PushBack(N("B"));
    Array<Name> two;
    two.PushBack(N("B"));
    two.PushBack(N("C"));
    // The phase names this set but ObjectSets has no entry for it.
    two.PushBack(N("Missing"));
    data.PhaseAliases.Set(N("One"), one);
    data.PhaseAliases.Set(N("Two"), two);
    TextOutputDataStream text;
    WriteObjectText(text, &data, 4);
    dataText = text.GetText();
    // Data puts its own "MissionData{" and "}" around the body, so the written ones are cut: 12
    // characters in front and 1 behind. Of a text of 100 characters, 100 - 13 = 87 are kept,
    // starting at position 12.
    const std::string body = dataText.substr(std::string("MissionData{").size(),
                                             dataText.size() - std::string("MissionData{}").size());
    Data("Missions/Campaign/Phased", body);
    Script("Phased", "");
    // Made last, because the mission looks up its data and its script by name.
    phased = Child("Phased");
  }
  RsRef<ObjectData> StoreSet(const char* name) {
    ObjectData* data = CreateObjectData();
    RsCacheHelper references(-16);
    Array<u8> bytes(kMEMTAG_Level);
    // Once the bytes are written the object is no longer needed and is destroyed; the reference
    // returned below is resolved from the file's path.
    EXPECT_TRUE(WriteObjectDataToBytes(*data, references, bytes));
    DestroyObjectData(data);
    const std::string path = std::string("Sets/") + name + ".ObjDt";
    PutFile(path, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    return RsRef<ObjectData>(ResolveResourceIdLocked(path.c_str(), RsTypeOf<ObjectData>::Descriptor()));
  }
  // Asks for the sets in a fixed order, so the text does not depend on how the hash table orders
  // them. "Missing" is asked for too, so that it would show if it were kept.
  std::string Sets() {
    std::string out;
    for (const char* set : {"A", "B", "C", "Missing"})
      if (phased->GetLoadedSets().Find(N(set)) != nullptr) out += set;
    return out;
  }
  // Find gives the table's slot, or null when the set is not loaded. The domain pointer is copied
  // out so that it can be compared after the table has changed.
  Domain* SetDomain(const char* set) {
    Domain** domain = phased->GetLoadedSets().Find(N(set));
    return domain != nullptr ? *domain : nullptr;
  }

  std::string dataText;
  Mission* phased = nullptr;
};

}  // namespace

TEST_F(MissionPhases, APhaseKeepsTheSetsItSharesWithTheLastAndSwapsTheOthers) {
  ASSERT_NE(phased, nullptr);
  EXPECT_NE(dataText.find("PhaseAliases"), std::string::npos) << dataText;
  LoadMissionDataState(N("One"), phased, vec3(0, 0, 0));
  EXPECT_EQ(Sets(), "AB");
  Domain* b = SetDomain("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetName(), N("B"));
  // From A and B to B, C and Missing: A is dropped, C is made and B stays. The unchanged Domain
  // pointer shows that B was not unloaded and made anew.
  LoadMissionDataState(N("Two"), phased, vec3(10, 0, 0));
  EXPECT_EQ(Sets(), "BC") << "a set missing from ObjectSets is not kept";
  EXPECT_EQ(SetDomain("B"), b) << "B stays untouched";
  LoadMissionDataState(N("Unknown"), phased, vec3(0, 0, 0));
  EXPECT_EQ(Sets(), "BC") << "an unknown phase changes nothing";
  // A child without data switches the sets of the nearest mission that has.
  Script("Step", "");
  Mission* step = Child("Step", phased);
  LoadMissionDataState(Name(), step, vec3(0, 0, 0));
  EXPECT_EQ(Sets(), "") << "the empty phase unloads every set";
  EXPECT_EQ(phased->GetSetClumps().Count(), 0u);
  LoadMissionDataState(N("One"), rules.root, vec3(0, 0, 0));
  EXPECT_EQ(Sets(), "") << "the game mission has no data";
}

TEST_F(MissionTree, DamagedTreeTextsReadWithoutLeaksAndWriteBackStably) {
  Script("A", "");
  // Between them the texts hold null values, an unknown type, objects of the wrong type, an
  // unknown enum name, a number in place of a table and a missing closing brace.
  const char* const kTexts[] = {
      // A duplicate key: the later child replaces the earlier one, which goes.
      "Mission{ActiveChildren={A=Mission{MissionName=A;};A=Mission{MissionName=A;Completed=true;};};}",
      "Mission{ActiveChildren={A=null;B=Nothing{X=1;};C=Domain{};};MissionName=Game;}",
      "Mission{LoadedSets={S=Domain{};S=Domain{};T=null;};MissionStatus=7;Type=kMT_Nowhere;}",
      "Mission{ActiveChildren={A=Mission{ActiveChildren={A=Mission{ActiveChildren=5;};};};};",
      "Mission{CurrentObjectives={Find=@Quest/Nowhere;Other=3;};MissionName=;}",
  };
  LogCapture quiet;
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    TextInputDataStream in(text, std::strlen(text));
    RTTIObject* object = nullptr;
    // A text may be refused as a whole; the checks below are for those that give a mission.
    if (!ReadObjectOfType(in, object, Mission::GetStaticType()) || object == nullptr) continue;
    Mission* read = static_cast<Mission*>(object);
    const HashTable<Name, Mission*>& children = read->GetActiveChildren();
    // Capacity counts the table's slots and not its entries, so the unused ones have to be passed
    // over.
    for (u32 i = 0; i < children.Capacity(); ++i) {
      if (children.IsUsed(i)) {
        EXPECT_NE(children.ValueAt(i), nullptr) << "no null child is kept";
      }
    }
    TextOutputDataStream first;
    WriteObjectText(first, read, 4);
    const std::string written = first.GetText();
    TextInputDataStream again(written.c_str(), written.size());
    RTTIObject* reread = nullptr;
    // The first writing may differ from the damaged text. What it wrote must then read without
    // failure and come out the same again.
    ASSERT_TRUE(ReadObjectOfType(again, reread, Mission::GetStaticType()));
    TextOutputDataStream second;
    WriteObjectText(second, reread, 4);
    EXPECT_EQ(std::string(second.GetText()), written);
    delete reread;
    delete read;
  }
}
