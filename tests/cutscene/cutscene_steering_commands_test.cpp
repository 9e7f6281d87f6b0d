// The commands that steer a play itself: lighting groups chosen by the
// weather's tags, the end and null markers, script lines, the terrain-LOD
// freeze, the origin commands, actor removal and vignettes. Plays are made
// from cutscene texts (so lighting groups are prepared as a text record
// is) or from scratch resources, and ticked at 1/30 s through the manager
// with a service that answers the weather's tags and records the freeze.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_flow_commands.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_origin_commands.h"
#include "cutscene/cutscene_timeline.h"
#include "cutscene/cutscene_vignette_command.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// The link between a test and the service. The test fills in the weather's tags, and the play
// leaves behind the freeze switch and the script lines it ran, in order.
struct World {
  std::vector<std::string> tags;
  bool frozen = false;
  std::vector<std::string> lines;
};
// Static because the factory and the console sink carry no pointer to the fixture. SetUp assigns a
// fresh World, so nothing passes from one test to the next.
World& TheWorld() {
  static World world;
  return world;
}

class WeatherHelpers : public CutsceneHelpers {
public:
  // Appends to the array without clearing it, so the caller has to pass an empty one to get only
  // the weather's tags.
  void GetActiveWeatherTags(Array<Name>& out) override {
    for (const std::string& tag : TheWorld().tags) out.PushBack(Name::Intern(tag.c_str()));
  }
  // A plain switch with no count: the last call wins, however many freezes are on. The test of two
  // freezes at once relies on this.
  void SetTerrainLODFreeze(bool on) override { TheWorld().frozen = on; }
};
CutsceneHelpers* MakeWeatherHelpers() { return new WeatherHelpers; }

class SteeringCommands : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    TheWorld() = World{};
    CutsceneHelpers::SetFactory(&MakeWeatherHelpers);
    // Script lines are recorded here instead of being run, so tests can compare them as plain
    // text.
    SetCutsceneConsoleCommandSink([](const char* line) { TheWorld().lines.push_back(line); });
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The manager goes first, while the sink and the helpers' factory are still set, so anything
    // that ends with it still finds them. Both are then reset so that later tests don't reach this
    // fixture's functions.
    CutsceneManager::Destroy();
    SetCutsceneConsoleCommandSink(nullptr);
    CutsceneHelpers::SetFactory(nullptr);
    ResourceFolderTest::TearDown();
  }
  // The text in more is put in front of the timeline as it stands, so it must bring its own
  // closing semicolon, as in "LoopCount=1;".
  CutsceneRef* FromText(const std::string& name, const std::string& commands, const std::string& more = "") {
    const std::string text =
        "Cutscene{Name=" + name + ";" + more + "Timeline=CutsceneTimeline{Commands=[" + commands + "];};}";
    CutsceneRef* ref = manager->CreateCutsceneFromText(text.c_str());
    EXPECT_NE(ref, nullptr) << text;
    return ref;
  }
  // Unlike FromText this goes through a resource file, written as a four-byte length and the text,
  // and then looks the cutscene up by name. A vignette needs this, since it refers to a cutscene
  // resource and not to a play.
  RsRef<Cutscene> Resource(const std::string& name, const std::string& commands) {
    const std::string text = "1 Cutscene{Name=" + name + ";Timeline=CutsceneTimeline{Commands=[" + commands + "];};}";
    const u32 count = u32(text.size());
    PutFile(name + ".Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    EXPECT_NE(CreateIndieFile((name + ".Ctsn").c_str(), RsTypeOf<Cutscene>::Descriptor()), nullptr);
    return Cutscene::FindByName(name.c_str());
  }
  // Ticks until the play is gone or the ticks run out; the ticks used.
  u32 TickUntilGone(CutsceneRef* ref, u32 limit = 600) {
    u32 ticks = 0;
    // A negative state means that the play is gone. With the default limit of 600 ticks the loop
    // covers 20 seconds, and a result equal to the limit normally means that the play was still
    // running.
    while (manager->GetState(ref) >= 0 && ticks < limit) {
      manager->Tick(1.0f / 30.0f);
      ++ticks;
    }
    return ticks;
  }
  // The tag lists are put in quotes because they may hold commas and spaces. The start time is
  // passed as text and goes into the record unchanged.
  static std::string Group(u32 group, const char* include, const char* exclude, bool isDefault, const char* at = "0") {
    return std::string("CcCreateLightingGroup{StartTime=") + at + ";GroupID=" + std::to_string(group) +
           ";IncludeTags=\"" + include + "\";ExcludeTags=\"" + exclude + "\";DefaultGroup=" +
           (isDefault ? "true" : "false") + ";}";
  }
  // Takes the time before the group, the other way round from Group.
  static std::string Lua(const char* at, u32 group, const char* text) {
    return std::string("CcLuaCommand{StartTime=") + at + ";GroupID=" + std::to_string(group) + ";LuaCommand=\"" +
           text + "\";}";
  }

  CutsceneManager* manager = nullptr;
};

}  // namespace

TEST_F(SteeringCommands, TagListsSplitAtCommasSpacesAndControlCodesAndMatchAnyToken) {
  const Array<Name> tags = [] {
    Array<Name> list;
    list.PushBack(Name::Intern("Rain"));
    return list;
  }();
  // Runs of separators make no empty tokens, as ",, ,Rain," shows. Tokens are compared whole, so
  // neither the shorter "Rai" nor the joined "RainSnow" matches Rain.
  struct Case {
    const char* list;
    bool matches;
  } cases[] = {
      {"Rain", true},       {"Snow, Rain", true},     {"Snow,\tRain", true}, {"Snow\r\nRain", true},
      {",, ,Rain,", true},  {"Snow", false},          {"", false},           {"Rai", false},
      {"RainSnow", false},  {"Snow Storm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CcCreateLightingGroup::TagsMatch(c.list, tags), c.matches) << c.list;
  // With no active tags nothing matches, not even a list that names one.
  EXPECT_FALSE(CcCreateLightingGroup::TagsMatch("Rain", Array<Name>()));
}

TEST_F(SteeringCommands, LightingGroupsIncludeExcludeAndStarSelectUnderTheWeathersTags) {
  TheWorld().tags = {"T"};
  // Group 1: "T, X" selected; 2: "*" but T excluded; 3: both lists empty;
  // 4: "*" alone. Each group has a script line at 0.1 s.
  CutsceneRef* ref = FromText("Groups", Group(1, "T, X", "", false) + "," + Group(2, "*", "T", false) + "," +
                                             Group(3, "", "", false) + "," + Group(4, "*", "", false) + "," +
                                             Lua("0.1", 1, "one") + "," + Lua("0.1", 2, "two") + "," +
                                             Lua("0.1", 3, "three") + "," + Lua("0.1", 4, "four"));
  manager->StartCutscene(ref);
  TickUntilGone(ref);
  // Group 2 shows that an excluded tag beats the star, and group 3 that an empty include list
  // selects nothing, not everything.
  EXPECT_EQ(TheWorld().lines, (std::vector<std::string>{"one", "four"}));
}

TEST_F(SteeringCommands, TheDefaultGroupPlaysUntilAnotherIsSelectedAndNotInLaterLoops) {
  // A (default) and B at time 0, A first; each has a line at 0.1 s.
  const std::string commands = Group(1, "A", "", true) + "," + Group(2, "B", "", false) + "," + Lua("0.1", 1, "A") +
                               "," + Lua("0.1", 2, "B") + ",CcNullCommand{StartTime=0.2;GroupID=0;}";
  // The loops field counts the repeats after the first pass, so 1 plays the timeline twice.
  struct Case {
    const char* weather;
    u32 loops;
    std::vector<std::string> lines;
  } cases[] = {
      {"B", 0, {"B"}},
      {"A", 0, {"A"}},
      {"C", 0, {"A"}},
      // The second loop has no default group: under neither weather both are off.
      {"C", 1, {"A"}},
  };
  for (const Case& c : cases) {
    // Set before the play starts, because both lighting groups are decided at time 0 from the tags
    // active then.
    TheWorld().tags = {c.weather};
    TheWorld().lines.clear();
    CutsceneRef* ref = FromText("AB", commands, "LoopCount=" + std::to_string(c.loops) + ";");
    ASSERT_NE(ref, nullptr);
    // The default group is already known when the play is created, before any lighting command has
    // run.
    EXPECT_EQ(ref->GetPlayCopy()->DefaultLightingGroup, 1u);
    manager->StartCutscene(ref);
    TickUntilGone(ref);
    // Under B the second group takes over at time 0, so the default's line at 0.1 s is never
    // reached. Under C with one repeat, "A" appears once and not twice, because the default counts
    // in the first pass only.
    EXPECT_EQ(TheWorld().lines, c.lines) << c.weather << " loops " << c.loops;
  }
}

TEST_F(SteeringCommands, ALateLightingGroupLeavesItsStartedCommandsAlone) {
  // The weather does not match Rain, so group 1 is switched off when its lighting command runs at
  // 5 s. By then the line and the freeze at time 0 have started, while the line at 6 s has not.
  TheWorld().tags = {"Clear"};
  CutsceneRef* ref = FromText("Late", Lua("0", 1, "early") + "," + Group(1, "Rain", "", false, "5") + "," +
                                          Lua("6", 1, "late") + ",CcFreezeTerrainLOD{StartTime=0;GroupID=1;}");
  manager->StartCutscene(ref);
  // One tick is enough to start the commands at time 0, so the freeze is seen on before the group
  // is switched off.
  manager->Tick(1.0f / 30.0f);
  EXPECT_TRUE(TheWorld().frozen);
  TickUntilGone(ref);
  EXPECT_EQ(TheWorld().lines, (std::vector<std::string>{"early"}));
  // The started freeze in the disabled group is still undone.
  EXPECT_FALSE(TheWorld().frozen);
}

TEST_F(SteeringCommands, EndAndNullMarkersDecideWhenThePlayEnds) {
  // The tick limits come from 30 ticks per second. The clock starts a sixtieth of a second before
  // zero, so a marker at 1 s is due on tick 31, inside the range of 30 to 32, and one at 10 s on
  // tick 301.
  struct Case {
    const char* what;
    std::string commands;
    bool forever;
    u32 minTicks, maxTicks;
  } cases[] = {
      {"null at 10 s", "CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=2;GroupID=0;},"
                       "CcNullCommand{StartTime=10;GroupID=0;}", false, 300, 302},
      {"end at 1 s", "CcEndCutscene{StartTime=1;GroupID=0;},CcNullCommand{StartTime=10;GroupID=0;}", false, 30, 32},
      {"end while forever", "CcEndCutscene{StartTime=1;GroupID=0;},CcNullCommand{StartTime=2;GroupID=0;}", true,
       600, 600},
  };
  for (const Case& c : cases) {
    CutsceneRef* ref = FromText("Ends", c.commands);
    ASSERT_NE(ref, nullptr);
    // Set on the play's own copy before it starts. An end command then no longer ends the play, so
    // the case must use up all 600 ticks.
    if (c.forever) ref->GetPlayCopy()->playForever = true;
    manager->StartCutscene(ref);
    const u32 ticks = TickUntilGone(ref);
    EXPECT_GE(ticks, c.minTicks) << c.what;
    EXPECT_LE(ticks, c.maxTicks) << c.what;
    // Only the play that goes on forever is still here, and it has to be stopped by hand.
    if (manager->GetState(ref) >= 0) manager->StopCutscene(ref, true);
  }
}

TEST_F(SteeringCommands, ScriptLinesRunOnceWhenNotEmptyAlsoWhenSkipped) {
  CutsceneRef* ref = FromText("Lines", Lua("0", 0, "") + "," + Lua("0.5", 0, "print(1)") + "," +
                                           Lua("3", 0, "late") + ",CcNullCommand{StartTime=4;GroupID=0;}");
  ref->GetPlayCopy()->CutsceneMode = true;
  manager->StartCutscene(ref);
  // Two ticks bring the clock to 0.05 s, past the empty line at 0 but short of the one at 0.5 s.
  // Both remaining lines are therefore run by the skip.
  manager->Tick(1.0f / 30.0f);
  manager->Tick(1.0f / 30.0f);
  manager->SkipAllCutscenes();
  TickUntilGone(ref);
  // The empty line leaves no entry, and the other two appear once each, in time order.
  EXPECT_EQ(TheWorld().lines, (std::vector<std::string>{"print(1)", "late"}));
}

TEST_F(SteeringCommands, TheFirstFreezeTornDownClearsTheSwitchForAll) {
  CutsceneRef* first = FromText("FreezeA", "CcFreezeTerrainLOD{StartTime=0;GroupID=0;},CcNullCommand{StartTime=1;GroupID=0;}");
  CutsceneRef* second = FromText("FreezeB", "CcFreezeTerrainLOD{StartTime=0;GroupID=0;},CcNullCommand{StartTime=5;GroupID=0;}");
  manager->StartCutscene(first);
  manager->StartCutscene(second);
  manager->Tick(1.0f / 30.0f);
  EXPECT_TRUE(TheWorld().frozen);
  TickUntilGone(first);
  // Makes sure that the second play is still running, so the cleared switch below can only come
  // from the end of the first.
  EXPECT_GE(manager->GetState(second), 0);
  EXPECT_FALSE(TheWorld().frozen);
}

TEST_F(SteeringCommands, OriginCommandsRunFirstAndTheLocatorIgnoresTheActorTable) {
  CutsceneRef* ref = FromText(
      "Origin", "CcSetCutsceneOrigin{StartTime=0;GroupID=0;Position=<1,2,3>;Orientation=<0,90,0>;},"
                "CcSetCutsceneOriginToLocator{StartTime=1;GroupID=0;Locator=camera;},"
                "CcSetCutsceneOriginToActor{StartTime=1;GroupID=0;Actor=Nobody;},"
                "CcRemoveEntity{StartTime=1;GroupID=0;ActorName=Nobody;},"
                "CcRemoveEntity{StartTime=1.5;GroupID=0;ActorName=Nobody;},"
                "CcNullCommand{StartTime=2;GroupID=0;}");
  ASSERT_NE(ref, nullptr);
  const Array<CutsceneCommand*>& commands = ref->GetPlayCopy()->Timeline->GetCommands();
  // Within the same start time a smaller key runs earlier. A key below kFirstFrameKey also marks
  // the command as set-up, which runs before the first step waits for resources.
  EXPECT_EQ(commands[0]->GetKey(), 0x500u);
  EXPECT_LT(commands[0]->GetKey(), CutsceneTimeline::kFirstFrameKey);
  manager->StartCutscene(ref);
  manager->Tick(1.0f / 30.0f);
  const Cutscene* copy = ref->GetPlayCopy();
  // The fourth row of the matrix holds the position, so index 0 is x and index 2 is z.
  EXPECT_NEAR(copy->origin.m[3][0], 1.0f, 1e-5f);
  EXPECT_NEAR(copy->origin.m[3][2], 3.0f, 1e-5f);
  const Euler angles = quat::ToEulerDegrees(copy->originRotation);
  EXPECT_NEAR(angles.y, 90.0f, 1e-3f);
  // Fifty more ticks bring the clock to about 1.68 s. The commands at 1 s and 1.5 s have run, but
  // the marker at 2 s has not ended the play, so its copy can still be read.
  for (int i = 0; i < 50; ++i) manager->Tick(1.0f / 30.0f);
  // Neither "camera" (no world table entry) nor an unknown actor moves it.
  EXPECT_NEAR(copy->origin.m[3][0], 1.0f, 1e-5f);
  EXPECT_NEAR(copy->origin.m[3][1], 2.0f, 1e-5f);
  TickUntilGone(ref);
}

TEST_F(SteeringCommands, AVignettePlaysBesideItsParentAndStopsWithItUnlessToldOtherwise) {
  // The marker at 30 s keeps the vignette running long after the parent's end at 1 s, so it can
  // only stop early if the parent stops it.
  const RsRef<Cutscene> vignette = Resource("Vig", "CcStartShot{StartTime=0;GroupID=0;},CcNullCommand{StartTime=30;GroupID=0;}");
  ASSERT_TRUE(vignette.IsValid());
  struct Case {
    bool relative, stop;
    float x;
    bool playsOn;
  } cases[] = {{false, true, 1.0f, false}, {true, true, 11.0f, false}, {true, false, 11.0f, true}};
  for (const Case& c : cases) {
    const std::string vig = std::string("CcPlayVignette{StartTime=0.5;GroupID=0;OriginPosition=<1,0,0>;"
                                        "OriginOrientation=<0,10,0>;OriginRelative=") +
                            (c.relative ? "true" : "false") + ";StopOnCutsceneEnd=" + (c.stop ? "true" : "false") + ";}";
    CutsceneRef* parent = FromText("Parent", "CcSetCutsceneOrigin{StartTime=0;GroupID=0;Position=<10,0,0>;Orientation=<0,90,0>;}," +
                                                 vig + ",CcNullCommand{StartTime=1;GroupID=0;}");
    ASSERT_NE(parent, nullptr);
    // Sorted by time the commands are the origin at 0, the vignette at 0.5 and the marker at 1,
    // which puts the vignette at index 1. The type is checked first because the cast below is not.
    const Array<CutsceneCommand*>& commands = parent->GetPlayCopy()->Timeline->GetCommands();
    ASSERT_EQ(commands.Count(), 3u);
    ASSERT_EQ(commands[1]->GetType(), CcPlayVignette::GetStaticType());
    // Resource references in texts resolve through the game's hooks, which
    // this test does not install: the handle is set here.
    static_cast<CcPlayVignette*>(commands[1])->Name = vignette;
    // Set on the parent before it starts, so the check on the child shows that the vignette takes
    // over its parent's value.
    parent->GetPlayCopy()->teamTypeOverride = 7;
    manager->StartCutscene(parent);
    // The vignette's 0.5 s is reached on tick 16, so 20 ticks are enough, and the loop leaves the
    // child as young as it can be.
    for (int i = 0; i < 20 && manager->GetPlayListCount() < 2; ++i) manager->Tick(1.0f / 30.0f);
    ASSERT_EQ(manager->GetPlayListCount(), 2u);
    CutsceneRef* child = manager->GetPlayListRef(1);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(manager->IsPlaying(child));
    // A relative origin adds the offset to the parent's position, 10 + 1 = 11, without turning it
    // by the parent's 90 degrees; turned, it would move z and leave x at 10. An origin that isn't
    // relative ignores the parent and gives 1.
    EXPECT_NEAR(child->GetPlayCopy()->origin.m[3][0], c.x, 1e-4f);
    EXPECT_NEAR(child->GetPlayCopy()->origin.m[3][2], 0.0f, 1e-4f);
    // The angles add up as well: 90 + 10 = 100 when relative, and just 10 when not.
    EXPECT_NEAR(quat::ToEulerDegrees(child->GetPlayCopy()->originRotation).y, c.relative ? 100.0f : 10.0f, 1e-2f);
    EXPECT_EQ(child->GetPlayCopy()->teamTypeOverride, 7);
    TickUntilGone(parent);
    EXPECT_EQ(manager->GetState(child) >= 0, c.playsOn);
    // In the last case the child is still playing here and has to be stopped before the listeners
    // are counted.
    manager->StopAllCutscenes(false);
    // No listener may stay registered with the manager, whether the child stopped with its parent
    // or outlived it.
    EXPECT_EQ(manager->GetListenerCount(), 0u);
  }
}
