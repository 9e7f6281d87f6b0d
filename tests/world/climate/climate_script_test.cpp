// The climate's "game" script functions, called from a real Lua 5.1 state
// with the registered enum constants defined as the boot script defines
// them: the clock, the climate layers, forced weather, the audio switches,
// and the wrong argument counts and types scripts may pass.
#include "world/climate/climate_script.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <string>
#include <vector>

#include "app/script/script_host.h"
#include "audio/audio_system.h"
#include "audio/music_service.h"
#include "audio/music_set.h"
#include "audio/reverb.h"
#include "audio/sound_service.h"
#include "app/script/script_namespaces.h"
#include "core/text/enum_registry.h"
#include "object/script/script_binding_table.h"
#include "tests/support/log_capture.h"
#include "tests/world/climate/climate_test_support.h"
#include "world/climate/audio_environment.h"

namespace {

const char* const kClimateScriptNames[] = {
    "SetTimeOfDay",      "GetTimeOfDay",       "PauseTimeOfDay", "IsTimeOfDayPaused",
    "SetTimeOfDayScale", "SetDefaultClimate",  "PushClimate",    "SetOverrideClimate",
    "ForceWeather",      "SetAudioEnvironment", "EnableAmbient",
};

class ClimateScriptTest : public ClimateWorldTest {
protected:
  void SetUp() override {
    ClimateWorldTest::SetUp();
    RegisterClimateScriptFunctions();
    state = luaL_newstate();
    ASSERT_NE(state, nullptr);
    luaL_openlibs(state);
    RegisterScriptTable(state, g_gameScriptBindings);
    Array<const char*> names(kMEMTAG_Lua);
    Array<s32> values(kMEMTAG_Lua);
    EnumRegistry::ExportAll(names, values);
    for (u32 i = 0; i < names.Count() && i < values.Count(); ++i)
      if (names[i] != nullptr) DefineScriptConstant(names[i], state, values[i]);
    // The pushed-layer handle is shared by every script for the program's
    // life; start each test with it reset.
    Run("game.PushClimate()");
  }
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    ClimateWorldTest::TearDown();
  }

  // Runs a chunk; the number of values it returned (-1 when it failed).
  int Run(const std::string& chunk) {
    lua_settop(state, 0);
    if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
      ADD_FAILURE() << chunk << ": " << lua_tostring(state, -1);
      lua_settop(state, 0);
      return -1;
    }
    return lua_gettop(state);
  }

  RsRef<Climate> AllDay(const std::string& name) {
    return AddClimate(name, Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Clear") + "];WeatherChances=[1];"));
  }
  void AddClimates() {
    AddWeather("Clear");
    a = AllDay("A");
    b = AllDay("B");
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
  }

  lua_State* state = nullptr;
  RsRef<Climate> a, b;
};

// With audio environments, music sets and a running audio system with
// environmental reverb, so that the reverb and ambient music take effect.
class ClimateScriptAudioTest : public ClimateScriptTest {
protected:
  void SetUp() override {
    ClimateScriptTest::SetUp();
    StartClimateAudio();
    calm = AddMusic("Calm");
    other = AddMusic("Other");
    cave = AddEnvironment("Cave", "ReverbPreset=Cavern;AmbientMusic=@Music/Calm;");
    plain = AddEnvironment("Plain", "");
  }
  void TearDown() override {
    ClimateScriptTest::TearDown();
    StopClimateAudio();
  }

  RsRef<MusicSet> calm, other;
  RsRef<AudioEnvironment> cave, plain;
};

}  // namespace

TEST_F(ClimateScriptTest, TheElevenFunctionsFollowEachOtherInGameInTheirOrderOnce) {
  RegisterClimateScriptFunctions();
  std::vector<std::string> stored;
  for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) stored.push_back(g_gameScriptBindings.entries[i].name);
  u32 first = 0;
  while (first < stored.size() && stored[first] != kClimateScriptNames[0]) ++first;
  ASSERT_LT(first, stored.size());
  ASSERT_LE(first + 11, stored.size());
  for (u32 i = 0; i < 11; ++i) EXPECT_EQ(stored[first + i], kClimateScriptNames[i]);
  for (const char* name : kClimateScriptNames) {
    u32 times = 0;
    for (const std::string& entry : stored) times += entry == name ? 1 : 0;
    EXPECT_EQ(times, 1u) << name;
  }
  EXPECT_FALSE(g_gameScriptBindings.Overflowed());
}

TEST_F(ClimateScriptTest, SetTimeOfDayWrapsItsNumbersAndIgnoresWrongCounts) {
  struct Case {
    const char* arguments;
    u32 hours, minutes;
  };
  const Case cases[] = {
      {"25, 90", 2, 30},         // 90 minutes carry one hour, 26 hours wrap to 2
      {"-1", 15, 0},             // 4,294,967,295 hours
      {"7, nil", 7, 0},          //
      {"3.9, -0.5", 3, 0},       // truncated towards zero
      {"'7', '30'", 7, 30},      // numeric texts convert
      {"{}, 'half'", 0, 0},      // anything else is 0
      {"4294967301", 5, 0},      // wrapped to 32 bits
      {"1, -1", 5, 15},          // 4,294,967,295 minutes carry 71,582,788 hours
      {"1e300", 15, 0},          // saturates at the 64-bit limit, whose low word is -1
      {"-1e300", 0, 0},          // the lowest 64-bit value has a zero low word
      {"0/0", 0, 0},             // not a number
      {"", 9, 15},               // wrong counts change nothing
      {"1, 2, 3", 9, 15},        //
  };
  for (const Case& c : cases) {
    climate->SetTimeOfDay(At(9, 15, 30.0f));
    EXPECT_EQ(Run(std::string("game.SetTimeOfDay(") + c.arguments + ")"), 0) << c.arguments;
    const TimeOfDay& clock = climate->GetTimeOfDay();
    EXPECT_EQ(clock.hours, c.hours) << c.arguments;
    EXPECT_EQ(clock.minutes, c.minutes) << c.arguments;
    const bool changed = c.hours != 9 || c.minutes != 15;
    EXPECT_EQ(clock.seconds, changed ? 0.0f : 30.0f) << c.arguments;
  }
}

TEST_F(ClimateScriptTest, GettersAnswerOnlyWithoutArguments) {
  climate->SetTimeOfDay(At(18, 30, 12.5f));
  climate->paused = true;
  ASSERT_EQ(Run("return game.GetTimeOfDay()"), 3);
  EXPECT_EQ(lua_tonumber(state, 1), 18.0);
  EXPECT_EQ(lua_tonumber(state, 2), 30.0);
  EXPECT_EQ(lua_tonumber(state, 3), 12.5);
  ASSERT_EQ(Run("return game.IsTimeOfDayPaused()"), 1);
  EXPECT_TRUE(lua_isboolean(state, 1));
  EXPECT_TRUE(lua_toboolean(state, 1));
  climate->paused = false;
  ASSERT_EQ(Run("return game.IsTimeOfDayPaused()"), 1);
  EXPECT_FALSE(lua_toboolean(state, 1));

  EXPECT_EQ(Run("return game.GetTimeOfDay(1)"), 0);
  EXPECT_EQ(Run("return game.GetTimeOfDay(nil)"), 0);
  EXPECT_EQ(Run("return game.IsTimeOfDayPaused(true)"), 0);
}

TEST_F(ClimateScriptTest, PauseAndScaleTakeExactlyOneArgument) {
  struct Case {
    const char* chunk;
    bool paused;
    f32 scale;
  };
  // Starting from paused false and scale 60. In Lua 0 and "" are true.
  const Case cases[] = {
      {"game.PauseTimeOfDay(true)", true, 60.0f},   {"game.PauseTimeOfDay(0)", true, 60.0f},
      {"game.PauseTimeOfDay('')", true, 60.0f},     {"game.PauseTimeOfDay({})", true, 60.0f},
      {"game.PauseTimeOfDay(false)", false, 60.0f}, {"game.PauseTimeOfDay(nil)", false, 60.0f},
      {"game.PauseTimeOfDay()", false, 60.0f},      {"game.PauseTimeOfDay(true, true)", false, 60.0f},
      {"game.SetTimeOfDayScale(120)", false, 120.0f}, {"game.SetTimeOfDayScale(0.5)", false, 0.5f},
      {"game.SetTimeOfDayScale('30')", false, 30.0f}, {"game.SetTimeOfDayScale({})", false, 0.0f},
      {"game.SetTimeOfDayScale(nil)", false, 0.0f},   {"game.SetTimeOfDayScale()", false, 60.0f},
      {"game.SetTimeOfDayScale(1, 2)", false, 60.0f},
  };
  for (const Case& c : cases) {
    climate->paused = false;
    climate->timeScale = 60.0f;
    EXPECT_EQ(Run(c.chunk), 0) << c.chunk;
    EXPECT_EQ(climate->paused, c.paused) << c.chunk;
    EXPECT_EQ(climate->timeScale, c.scale) << c.chunk;
  }
}

TEST_F(ClimateScriptTest, ForceWeatherReadsEnumConstantsAndNumbersOnly) {
  struct Case {
    const char* arguments;
    s32 forced;
  };
  // Starting from forced type 4 (kWEATHER_SnowStorm).
  const Case cases[] = {
      {"kWEATHER_Invalid", -1},  // clears the forced weather
      {"kWEATHER_Snow", 3},      //
      {"nil", 0},                // kWEATHER_Default
      {"2.7", 2},                // kWEATHER_RainStorm
      {"-1.5", -1},              //
      {"4294967298", 2},         // wrapped to 32 bits
      {"'2'", 0},                // a text is no weather type
      {"{}", 0},                 //
      {"true", 0},               //
      {"", 4},                   // wrong counts change nothing
      {"kWEATHER_Rain, 1", 4},   //
  };
  for (const Case& c : cases) {
    climate->forcedWeather = 4;
    EXPECT_EQ(Run(std::string("game.ForceWeather(") + c.arguments + ")"), 0) << c.arguments;
    EXPECT_EQ(climate->forcedWeather, c.forced) << c.arguments;
  }
}

TEST_F(ClimateScriptTest, PushClimateKeepsOneLayerForScriptsAndRemovesItWithNone) {
  AddClimates();
  Run("game.PushClimate('Climates/A')");
  ASSERT_EQ(climate->stack.Count(), 2u);
  EXPECT_EQ(climate->stack[1]->climate, a);
  EXPECT_EQ(climate->stack[1]->weight, 1.0f);
  // Loaded first, so the new layer found its period at once.
  EXPECT_GE(climate->stack[1]->currentPeriod, 0);

  Run("game.PushClimate({'Resource', 'Climates/B'})");
  ASSERT_EQ(climate->stack.Count(), 2u);
  EXPECT_EQ(climate->stack[1]->climate, b);
  // A wrong count leaves it.
  Run("game.PushClimate('Climates/A', 1)");
  ASSERT_EQ(climate->stack.Count(), 2u);
  EXPECT_EQ(climate->stack[1]->climate, b);

  Run("game.PushClimate()");
  EXPECT_EQ(climate->stack.Count(), 1u);
  Run("game.PushClimate('Climates/A')");
  ASSERT_EQ(climate->stack.Count(), 2u);
  {
    LogCapture unknownName;
    Run("game.PushClimate('Climates/Nowhere')");
  }
  EXPECT_EQ(climate->stack.Count(), 1u);
}

TEST_F(ClimateScriptTest, DefaultAndOverrideClimatesFollowTheNamedClimate) {
  AddClimates();
  Run("game.SetDefaultClimate('Climates/A')");
  ASSERT_NE(climate->GetDefaultLayer(), nullptr);
  EXPECT_EQ(climate->GetDefaultLayer()->climate, a);
  EXPECT_GE(climate->GetDefaultLayer()->currentPeriod, 0);
  // A wrong count leaves it; a name that does not resolve empties it.
  Run("game.SetDefaultClimate('Climates/B', 2)");
  EXPECT_EQ(climate->GetDefaultLayer()->climate, a);
  {
    LogCapture unknownName;
    Run("game.SetDefaultClimate('Climates/Nowhere')");
  }
  EXPECT_FALSE(climate->GetDefaultLayer()->climate.IsValid());
  Run("game.SetDefaultClimate({'Resource', 'Climates/B'})");
  EXPECT_EQ(climate->GetDefaultLayer()->climate, b);
  Run("game.SetDefaultClimate()");
  EXPECT_FALSE(climate->GetDefaultLayer()->climate.IsValid());

  Run("game.SetOverrideClimate('Climates/B')");
  ASSERT_NE(climate->override, nullptr);
  EXPECT_EQ(climate->override->climate, b);
  EXPECT_EQ(climate->override->weight, 1.0f);
  EXPECT_GE(climate->override->currentPeriod, 0);
  Run("game.SetOverrideClimate(nil, nil)");
  EXPECT_NE(climate->override, nullptr);
  Run("game.SetOverrideClimate(42)");
  EXPECT_EQ(climate->override, nullptr);
}

TEST_F(ClimateScriptTest, EnableAmbientTakesExactlyOneArgument) {
  struct Case {
    const char* chunk;
    bool enabled;
  };
  const Case cases[] = {
      {"game.EnableAmbient(false)", false}, {"game.EnableAmbient(nil)", false},
      {"game.EnableAmbient(0)", true},      {"game.EnableAmbient()", true},
      {"game.EnableAmbient(false, false)", true},
  };
  for (const Case& c : cases) {
    climate->ambientEnabled = true;
    EXPECT_EQ(Run(c.chunk), 0) << c.chunk;
    EXPECT_EQ(climate->ambientEnabled, c.enabled) << c.chunk;
  }
}

// Wrong types and counts, huge and odd numbers, malformed resource tables:
// no call raises a script error, and only the getters without arguments
// answer. Without a manager nothing answers and nothing happens.
TEST_F(ClimateScriptTest, NoArgumentsMakeAFunctionRaiseAnErrorWithOrWithoutAManager) {
  const char* const argumentLists[] = {
      "",           "nil",          "{}",           "'text'",       "1e308",         "-1e308",
      "1/0",        "-1/0",         "0/0",          "{'Resource'}", "{'Resource', 5}", "{'Resource', {}}",
      "{'Other', 'Climates/A'}",    "true, {}, 'x'", "kWEATHER_Invalid", "print",    "nil, nil",
  };
  LogCapture unknownNames;
  for (const bool withManager : {true, false}) {
    if (!withManager) ClimateManager::Shutdown();
    for (const char* name : kClimateScriptNames)
      for (const char* arguments : argumentLists) {
        const bool getter = std::string(name) == "GetTimeOfDay" || std::string(name) == "IsTimeOfDayPaused";
        const int expected = withManager && getter && arguments[0] == 0 ? (name[0] == 'G' ? 3 : 1) : 0;
        EXPECT_EQ(Run(std::string("return game.") + name + "(" + arguments + ")"), expected)
            << name << "(" << arguments << ")" << (withManager ? "" : " without a manager");
      }
  }
  climate = nullptr;
}

TEST_F(ClimateScriptAudioTest, SetAudioEnvironmentGivesTheDefaultEntryTheNamedEnvironmentAndItsReverb) {
  ASSERT_TRUE(cave.IsValid());
  ASSERT_TRUE(plain.IsValid());
  struct Case {
    const char* arguments;
    RsRef<AudioEnvironment> environment;
    bool reverbOn;
  };
  // Starting from the plain environment, which has no reverb preset.
  const Case cases[] = {
      {"'AudioEnvironments/Cave'", cave, true},
      {"{'Resource', 'AudioEnvironments/Cave'}", cave, true},
      {"", RsRef<AudioEnvironment>(), false},
      {"nil", RsRef<AudioEnvironment>(), false},
      {"'AudioEnvironments/Nowhere'", RsRef<AudioEnvironment>(), false},
      {"'AudioEnvironments/Cave', 1", plain, false},
  };
  for (const Case& c : cases) {
    climate->SetDefaultAudioEnvironment(plain);
    LogCapture reverbAndUnknownNames;
    EXPECT_EQ(Run(std::string("game.SetAudioEnvironment(") + c.arguments + ")"), 0) << c.arguments;
    EXPECT_EQ(climate->GetDefaultAudioEntry()->environment, c.environment) << c.arguments;
    EXPECT_EQ(GetReverbState().on, c.reverbOn) << c.arguments;
    if (c.reverbOn) {
      EXPECT_STREQ(GetReverbState().preset.Text(), "Cavern") << c.arguments;
    }
  }
}

TEST_F(ClimateScriptAudioTest, EnableAmbientStartsOrStopsOnlyAmbientMusicAtOnce) {
  PoolHandle handle;
  climate->PushAudioEnvironment(cave, handle, 1.0f);
  climate->ambientEnabled = false;
  Run("game.EnableAmbient(true)");
  EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), calm.Handle());
  EXPECT_TRUE(IsMusicAmbient());
  Run("game.EnableAmbient(false)");
  EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), RsRef<MusicSet>::kNull);

  // A script's own music stays when ambient music is switched off.
  SetCurrentMusic(false, other, false);
  Run("game.EnableAmbient(false)");
  EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), other.Handle());
  climate->RemoveAudioEnvironment(handle);
}
