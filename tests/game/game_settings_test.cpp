// The game's settings: the built-in string over the configuration files,
// every key's type and default, and the derived values.
#include "game/game_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/script/app_config.h"
#include "audio/audio_system.h"
#include "core/text/name.h"
#include "game/wisp_app.h"
#include "render/device/graphics_manager.h"

namespace {

// A game application whose configuration is a text run in "appconfig"
// where the configuration files would run.
class SettingsProbeApp : public WispApp {
public:
  // The script state must exist before any text can run in it, so when CreateScriptState fails the
  // text is skipped and the settings see none of its keys. The text runs here, before Read calls
  // ApplyConfig, because ApplyConfig is the step that turns the script's values into settings.
  explicit SettingsProbeApp(const std::string& files) {
    m_config = new AppConfig;
    if (m_config->CreateScriptState()) m_config->RunConfigString(files.c_str());
  }
};

// The settings as the game reads them after a configuration text.
class GameSettingsTest : public testing::Test {
protected:
  // Reading a configuration also passes the required memory on to the graphics layer, where it is
  // kept outside the application and outlives m_app. Without this reset, the amount set by one
  // test would still be there in the next.
  void TearDown() override { SetRequiredResourceMemory(0); }
  // The returned reference points into m_app, and the next Read replaces that application, so a
  // caller must not use an earlier reference after reading again. The looping tests take a new
  // reference on each pass for this reason. The new application is built before reset destroys the
  // old one, so the two exist together for a moment.
  const GameSettings& Read(const std::string& files) {
    m_app.reset(new SettingsProbeApp(files));
    m_app->ApplyConfig();
    return m_app->GetSettings();
  }
  // Keeps the last application alive after Read returns, both for the reference it handed out and
  // for tests that ask the application itself.
  std::unique_ptr<SettingsProbeApp> m_app;
};

TEST_F(GameSettingsTest, TheBuiltInStringOverridesTheFilesForTheKeysItNames) {
  // Each value here differs from the one expected below for the four overridden keys, so a key
  // that kept the files' value would show.
  const GameSettings& s = Read(
      "bConsoleOutput = true UseIntermediateData = true campaignLevel = 'Other' "
      "campaignGameMission = 'OtherMission' demoMode = true");
  EXPECT_STREQ(s.campaignLevel.CStr(), "Worlds/LV_Suburbs/LV_Suburbs.LevelData");
  EXPECT_STREQ(s.campaignGameMission.CStr(), "LVGameMission");
  EXPECT_FALSE(s.consoleOutput);
  // This key is read from the AppConfig's own settings, not from GameSettings, so the override is
  // checked on both sides.
  EXPECT_FALSE(m_app->GetConfig()->GetSettings().useIntermediateData);
  // Keys it does not name keep what the files said.
  EXPECT_TRUE(s.demoMode);
}

TEST_F(GameSettingsTest, EveryKeyTakesItsDefaultWhenTheConfigurationSaysNothing) {
  // With an empty text only the built-in string has a say. The keys it names, such as
  // campaignLevel, are therefore not checked here, as their values would not be defaults.
  const GameSettings& s = Read("");
  const AppInitParams& a = s.audio;
  EXPECT_FALSE(s.displayStartupDialog);
  EXPECT_FALSE(s.skipToLobby);
  EXPECT_FALSE(s.autoHD);
  EXPECT_FALSE(s.displayDebugUnitHealth);
  EXPECT_EQ(s.debugText, 0);
  EXPECT_TRUE(s.mtPhysics);
  EXPECT_EQ(s.havokProfilingBufferSize, 0);
  EXPECT_TRUE(s.enablePrerenders);
  EXPECT_TRUE(s.enableCancelTriggers);
  EXPECT_FALSE(s.autoWinAllBattles);
  EXPECT_FALSE(s.demoMode);
  EXPECT_FALSE(s.conferenceDemoMode);
  // -1 stands for no amount given. Zero could not, because it is a valid request:
  // requiredResourceMem = 0 counts as given and is applied.
  EXPECT_EQ(s.requiredResourceMem, -1.0f);
  EXPECT_FALSE(s.HasRequiredResourceMem());
  EXPECT_TRUE(s.enableRumble);
  EXPECT_TRUE(s.playerCharacterIsVessa);
  EXPECT_FALSE(s.doLeet);
  EXPECT_FALSE(s.enableResourceLog);
  EXPECT_STREQ(s.resourceLogFile.CStr(), "");
  EXPECT_TRUE(s.optimizedShaders);
  // These values share the default 1. They are copied into one list, so a failure reports the
  // wrong number but not the key it belongs to.
  for (f32 scale : {s.detailCullingScale, s.shaderLODScale, s.shadowRangeScale, s.ambmeshDensityScale,
                    s.masterVolume, s.distantLowpassStart, s.distantLowpassEnd, s.distantLowpassMaxOcclussion,
                    s.near2DBlendStart, s.near2DBlendEnd, s.near2DBlendLevel})
    EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(a.soundMemoryMB, 32);
  EXPECT_EQ(a.rsxMemoryMB, 0);
  EXPECT_EQ(a.voiceLRUMaxMB, 0);
  EXPECT_EQ(a.voiceLRUBufferMB, 0);
  EXPECT_EQ(a.virtualChannels, 256);
  EXPECT_EQ(a.realChannels, 32);
  EXPECT_EQ(a.pcmCodecs, 16);
  EXPECT_EQ(a.adpcmCodecs, 32);
  EXPECT_EQ(a.compressedCodecs, 32);
  // Sound is off when nothing is said about it: it takes an explicit disableSoundSystem = false to
  // turn it on.
  EXPECT_FALSE(a.soundEnabled);
  EXPECT_FALSE(a.environmentalReverb || a.soundAuditioning || a.soundProfiling || a.distantLowpass ||
               a.enableNear2DBlend || a.soundFsCallbacks);
  EXPECT_EQ(a.dopplerScale, 0.0f);
  EXPECT_TRUE(a.bleepCue.IsEmpty());
  EXPECT_EQ(a.bleepEventId, -1);
  EXPECT_EQ(s.soundCategoryVolumes.Count(), 0u);
  EXPECT_EQ(s.soundProjects.Count(), 0u);
  EXPECT_EQ(s.gameTimeout, 1);
  EXPECT_EQ(s.loadTimeout, 30);
  EXPECT_EQ(s.record.mode, 0);
  EXPECT_STREQ(s.record.directory.CStr(), "");
  EXPECT_STREQ(s.record.playbackFilename.CStr(), "");
  EXPECT_EQ(s.skirmishMissions.Count(), 0u);
  EXPECT_STREQ(s.gameType.CStr(), "");
  EXPECT_EQ(s.devMaps.Count(), 0u);
  EXPECT_FALSE(s.invertCameraHorizontal);
  EXPECT_FALSE(s.invertCameraVertical);
}

TEST_F(GameSettingsTest, EveryKeyIsReadWithItsType) {
  // Several values are deliberately of another kind than their key, to pin the conversions: 1 and
  // 'yes' count as true, 13.9 becomes 13, the string '64' becomes a number and the number 42
  // becomes a string. The text is a raw string, so its backslashes reach the script unchanged and
  // are escapes there.
  const GameSettings& s = Read(R"(
    bDisplayStartupDialog = true bSkipToLobby = 1 autoHD = 'yes' bDisplayDebugUnitHealth = true
    DebugText = 13.9 mtPhysics = false havokProfilingBufferSize = '64' enablePrerenders = false
    enableCancelTriggers = false autoWinAllBattles = true demoMode = true ConferenceDemoMode = true
    requiredResourceMem = 2 enableRumble = false playerCharacterIsVessa = false bDoLeet = true
    enableResourceLog = true resourceLogFile = 42 optimizedShaders = false
    detailCullingScale = 0.5 shaderLODScale = 0.25 shadowRangeScale = 2 ambmeshDensityScale = 3
    soundMemoryMB = 64 rsxMemoryMB = 1 voiceLRUMaxMB = 2 voiceLRUBufferMB = 3 virtualChannels = 128
    realChannels = 16 pcmCodecs = 8 adpcmCodecs = 4 compressedCodecs = 2 environmentalReverb = true
    soundAuditioning = true soundProfiling = true distantLowpass = true enableNear2DBlend = true
    soundFsCallbacks = true dopplerScale = 0.75 bleepCue = 'Bleep' masterVolume = 0.5
    distantLowpassStart = 2 distantLowpassEnd = 3 distantLowpassMaxOcclussion = 4
    near2DBlendStart = 5 near2DBlendEnd = 6 near2DBlendLevel = 7
    soundProjects = {'SFX', 'Music', 5, 'Never'}
    net = {gameTimeout = 7, loadTimeout = 60}
    record = {mode = 2, directory = 'Rec\\', playbackFilename = 'Auto_1.input'}
    skirmishMissions = {{'Isle', 'IsleMission'}, {'Only'}, 'stop', {'Never', 'Read'}}
    gameSetup = {GameType = 'Wisp'}
    devMaps = {{'a', 'b', 'c'}, {'d'}}
    playerSetup = {bInvertCameraHorizontal = true, bInvertCameraVertical = 0}
  )");
  const AppInitParams& a = s.audio;
  EXPECT_TRUE(s.displayStartupDialog && s.skipToLobby && s.autoHD && s.displayDebugUnitHealth);
  EXPECT_EQ(s.debugText, 13);
  EXPECT_FALSE(s.mtPhysics);
  EXPECT_EQ(s.havokProfilingBufferSize, 64);
  EXPECT_FALSE(s.enablePrerenders || s.enableCancelTriggers);
  EXPECT_TRUE(s.autoWinAllBattles && s.demoMode && s.conferenceDemoMode);
  // The key is given in mebibytes: 2 * 1048576 = 2097152 bytes.
  EXPECT_EQ(s.RequiredResourceMemBytes(), 2u * 1048576u);
  // The same amount must have reached the graphics layer, which shows that ApplyConfig passes it
  // on as well as storing it.
  EXPECT_EQ(GetRequiredResourceMemory(), 2u * 1048576u);
  EXPECT_FALSE(s.enableRumble || s.playerCharacterIsVessa);
  EXPECT_TRUE(s.doLeet && s.enableResourceLog);
  EXPECT_STREQ(s.resourceLogFile.CStr(), "42");
  EXPECT_FALSE(s.optimizedShaders);
  EXPECT_EQ(s.detailCullingScale, 0.5f);
  EXPECT_EQ(s.shaderLODScale, 0.25f);
  EXPECT_EQ(s.shadowRangeScale, 2.0f);
  EXPECT_EQ(s.ambmeshDensityScale, 3.0f);
  EXPECT_EQ(a.soundMemoryMB, 64);
  EXPECT_EQ(a.rsxMemoryMB, 1);
  EXPECT_EQ(a.voiceLRUMaxMB, 2);
  EXPECT_EQ(a.voiceLRUBufferMB, 3);
  EXPECT_EQ(a.virtualChannels, 128);
  EXPECT_EQ(a.realChannels, 16);
  EXPECT_EQ(a.pcmCodecs, 8);
  EXPECT_EQ(a.adpcmCodecs, 4);
  EXPECT_EQ(a.compressedCodecs, 2);
  EXPECT_TRUE(a.environmentalReverb && a.soundAuditioning && a.soundProfiling && a.distantLowpass &&
              a.enableNear2DBlend && a.soundFsCallbacks);
  EXPECT_EQ(a.dopplerScale, 0.75f);
  EXPECT_STREQ(a.bleepCue.Text(), "Bleep");
  // Naming a cue does not give it an event id; the id keeps its default of -1.
  EXPECT_EQ(a.bleepEventId, -1);
  EXPECT_EQ(s.masterVolume, 0.5f);
  EXPECT_EQ(s.distantLowpassStart, 2.0f);
  EXPECT_EQ(s.distantLowpassEnd, 3.0f);
  EXPECT_EQ(s.distantLowpassMaxOcclussion, 4.0f);
  EXPECT_EQ(s.near2DBlendStart, 5.0f);
  EXPECT_EQ(s.near2DBlendEnd, 6.0f);
  EXPECT_EQ(s.near2DBlendLevel, 7.0f);
  // A list ends at the first element of the wrong kind.
  ASSERT_EQ(s.soundProjects.Count(), 2u);
  // The number 5 ends the list even though a number is accepted for a plain string key such as
  // resourceLogFile. 'Never' stands behind it and is not read.
  EXPECT_STREQ(s.soundProjects[0].CStr(), "SFX");
  EXPECT_STREQ(s.soundProjects[1].CStr(), "Music");
  EXPECT_EQ(s.gameTimeout, 7);
  EXPECT_EQ(s.loadTimeout, 60);
  EXPECT_EQ(s.record.mode, 2);
  // The script reads 'Rec\\' as Rec followed by one backslash. That already closes the directory,
  // so no slash is added.
  EXPECT_STREQ(s.record.directory.CStr(), "Rec\\");
  EXPECT_STREQ(s.record.playbackFilename.CStr(), "Auto_1.input");
  ASSERT_EQ(s.skirmishMissions.Count(), 2u);
  // The row {'Only'} is short but still a table, so it is kept with an empty mission. The string
  // 'stop' is not a table and ends the list, which leaves two entries out of the four written.
  EXPECT_STREQ(s.skirmishMissions[0].name.CStr(), "Isle");
  EXPECT_STREQ(s.skirmishMissions[0].mission.CStr(), "IsleMission");
  EXPECT_STREQ(s.skirmishMissions[1].name.CStr(), "Only");
  EXPECT_STREQ(s.skirmishMissions[1].mission.CStr(), "");
  EXPECT_STREQ(s.gameType.CStr(), "Wisp");
  ASSERT_EQ(s.devMaps.Count(), 2u);
  EXPECT_STREQ(s.devMaps[0].c.CStr(), "c");
  EXPECT_STREQ(s.devMaps[1].a.CStr(), "d");
  // Fields missing from a short row stay empty; they do not take over values from the row before.
  EXPECT_STREQ(s.devMaps[1].b.CStr(), "");
  EXPECT_TRUE(s.invertCameraHorizontal);
  // The text gives 0 for this key, and in Lua only nil and false count as false, so 0 reads as
  // true.
  EXPECT_TRUE(s.invertCameraVertical);
}

TEST_F(GameSettingsTest, LevelNamesBecomeLevelPathsAndPathsStayAsTheyAre) {
  // A name without a slash is used twice, as folder and as file. One slash is enough to make the
  // text a path, even without the extension, as "a/b" shows. An empty name has no slash, so it
  // goes through the same pattern and leaves both places blank.
  struct Case {
    const char* level;
    const char* path;
  } cases[] = {
      {"LV_Suburbs", "Worlds/LV_Suburbs/LV_Suburbs.LevelData"},
      {"Worlds/Test/Test.LevelData", "Worlds/Test/Test.LevelData"},
      {"a/b", "a/b"},
      {"", "Worlds//.LevelData"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GameLevelPath(c.level).CStr(), c.path) << c.level;
  EXPECT_STREQ(kSecondCampaignLevelPath, "Worlds/LV_Murkhollow/LV_Murkhollow.LevelData");
}

TEST_F(GameSettingsTest, RequiredResourceMemoryIsMebibytesTruncatedAndHeldBelowFourGibibytes) {
  // Amounts are multiplied by 1048576 and the fraction of a byte is dropped: 1.5 gives 1572864,
  // while 0.0000005 gives about 0.52 and so 0. 4095.5 still fits in 32 bits. 4096 would be
  // 4294967296, one more than a u32 can hold, so it is held at 0xFFFFFFFF. A negative amount
  // counts as none given.
  struct Case {
    const char* text;
    bool applies;
    u32 bytes;
  } cases[] = {
      {"requiredResourceMem = 1.5", true, 1572864u},
      {"requiredResourceMem = 0.0000005", true, 0u},
      {"requiredResourceMem = 0", true, 0u},
      {"requiredResourceMem = 4095.5", true, 4294443008u},
      {"requiredResourceMem = 4096", true, 0xFFFFFFFFu},
      {"requiredResourceMem = 1e12", true, 0xFFFFFFFFu},
      {"requiredResourceMem = -1", false, 0u},
      {"", false, 0u},
  };
  for (const Case& c : cases) {
    // The odd number is planted before the read so that the cases without a value can show that
    // the graphics layer was left alone. A starting value of 0 could not be told from an amount of
    // 0 being applied.
    SetRequiredResourceMemory(12345);
    const GameSettings& s = Read(c.text);
    EXPECT_EQ(s.HasRequiredResourceMem(), c.applies) << c.text;
    // The byte count is only asked for when an amount was given, since -1 has no meaning in bytes.
    if (c.applies) {
      EXPECT_EQ(s.RequiredResourceMemBytes(), c.bytes) << c.text;
    }
    // Without a value the graphics layer keeps its own.
    EXPECT_EQ(GetRequiredResourceMemory(), c.applies ? c.bytes : 12345u) << c.text;
  }
}

TEST_F(GameSettingsTest, SoundCategoryVolumesAreDecibelsHeldToOneAndTheLastEntryOfANameWins) {
  // Five entries with four different names: 'music' comes twice and its later -20 replaces the -6.
  // 'GUI/HUD' has no number and comes out at full volume.
  const GameSettings& s = Read(
      "soundCategoryVolumes = {{'music', -6}, {'FX', 3}, {'Voice', -200}, {'GUI/HUD'}, {'music', -20}}");
  // A volume is 10^(dB / 20): -20 dB gives 0.1 and -200 dB gives 1e-10, which is 0 within the
  // tolerance. +3 dB would be about 1.41 and is held to 1.
  struct Case {
    const char* category;
    f32 volume;
  } cases[] = {{"music", 0.1f}, {"FX", 1.0f}, {"Voice", 0.0f}, {"GUI/HUD", 1.0f}};
  ASSERT_EQ(s.soundCategoryVolumes.Count(), 4u);
  for (const Case& c : cases) {
    bool found = false;
    // The list is ordered by the comparison of Name, not by the order of the text, so each entry
    // is searched for by its category.
    for (u32 i = 0; i < s.soundCategoryVolumes.Count(); ++i) {
      if (std::string(s.soundCategoryVolumes[i].category.Text()) != c.category) continue;
      EXPECT_NEAR(s.soundCategoryVolumes[i].volume, c.volume, 1e-6f) << c.category;
      found = true;
    }
    EXPECT_TRUE(found) << c.category;
  }
  // Each entry must be strictly smaller than the next, which checks the sorting and also rules out
  // two entries of one name.
  for (u32 i = 1; i < s.soundCategoryVolumes.Count(); ++i)
    EXPECT_TRUE(s.soundCategoryVolumes[i - 1].category < s.soundCategoryVolumes[i].category);
  // 10^(-6 / 20) = 0.501187.
  EXPECT_NEAR(VolumeFromDecibels(-6.0f), 0.501187f, 1e-6f);
  EXPECT_EQ(VolumeFromDecibels(3.0f), 1.0f);
}

TEST_F(GameSettingsTest, SoundStartsOnlyWhenDisableSoundSystemIsPresentAndFalse) {
  // Only the boolean false turns sound on. 0 counts as true in Lua and so disables it, and
  // assigning nil leaves the key absent, which is the same as the empty text.
  struct Case {
    const char* text;
    bool sound;
  } cases[] = {
      {"", false},
      {"disableSoundSystem = false", true},
      {"disableSoundSystem = true", false},
      {"disableSoundSystem = 0", false},
      {"disableSoundSystem = nil", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text).audio.soundEnabled, c.sound) << c.text;
}

TEST_F(GameSettingsTest, RecordModeAndDirectoryAreNormalised) {
  // The modes 0 to 2 are kept and others become 0, as 5 and -1 show. A directory gets a closing
  // slash unless it already ends in a slash or a backslash. An empty one stays empty, since a lone
  // slash would name the root. A record that is not a table reads like no record at all.
  struct Case {
    const char* text;
    s32 mode;
    const char* directory;
  } cases[] = {
      {"record = {mode = 5, directory = 'Rec'}", 0, "Rec/"},
      {"record = {mode = 1, directory = 'Rec/'}", 1, "Rec/"},
      {"record = {mode = 2, directory = 'a\\\\b\\\\'}", 2, "a\\b\\"},
      {"record = {mode = -1, directory = ''}", 0, ""},
      {"record = 'not a table'", 0, ""},
  };
  for (const Case& c : cases) {
    const GameSettings& s = Read(c.text);
    EXPECT_EQ(s.record.mode, c.mode) << c.text;
    EXPECT_STREQ(s.record.directory.CStr(), c.directory) << c.text;
  }
}

}  // namespace
