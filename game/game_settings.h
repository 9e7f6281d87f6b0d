// GameSettings: the game's own settings, read back from the configuration
// table "appconfig" once the configuration files and the game's built-in
// settings string (kGameSettingsString, which overrides the keys it names)
// have run.
//
// Reading rules: a missing key, a nil value or a missing table gives the
// default; a boolean key takes the truth of any other value; an integer
// key truncates a number (any other value gives 0); a text key takes a
// text or a number's text (anything else gives the empty text). Keys of
// the sub-tables "net", "record", "gameSetup" and "playerSetup" take their
// defaults when the sub-table is missing. List keys are read at 1, 2, ...
// until an element is not a table (a text for "soundProjects").
//
// The record begins with the audio start-up parameters (AppInitParams):
// the audio system starts exactly when "disableSoundSystem" is present and
// false.
//
// Ownership: plain values; the texts and names belong to the record.
// Threads: main thread (the configuration's script state).
#pragma once

#include "audio/audio_system.h"
#include <type_traits>

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"

struct LuaTableRef;

// Run as a configuration string after the configuration files.
extern const char* const kGameSettingsString;
// The second campaign's level, whatever the configuration says.
extern const char* const kSecondCampaignLevelPath;

// One "soundCategoryVolumes" entry: the category and its linear volume.
struct SoundCategorySetting {
  Name category;
  f32 volume = 0.0f;
};

struct SkirmishMissionSetting {
  String name;
  String mission;
};

struct DevMapSetting {
  String a;
  String b;
  String c;
};

// Their members are relocatable: the lists may move them byte-wise.
template <>
struct IsRelocatable<SoundCategorySetting> : std::true_type {};
template <>
struct IsRelocatable<SkirmishMissionSetting> : std::true_type {};
template <>
struct IsRelocatable<DevMapSetting> : std::true_type {};

// The "record" table: how a match's input is recorded or played back.
struct RecordSettings {
  // 0 none, 1 record, 2 play back; any other configured value gives 0.
  s32 mode = 0;
  // Empty, or ending with '/' or '\'.
  String directory;
  String playbackFilename;
};

struct GameSettings {
  AppInitParams audio;

  // The campaign's level path (see GameLevelPath) and mission.
  String campaignLevel;
  String campaignGameMission;
  bool displayStartupDialog = false;
  bool skipToLobby = false;
  bool autoHD = false;
  bool displayDebugUnitHealth = false;
  s32 debugText = 0;
  bool mtPhysics = true;
  s32 havokProfilingBufferSize = 0;
  bool enablePrerenders = true;
  bool enableCancelTriggers = true;
  bool autoWinAllBattles = false;
  bool demoMode = false;
  bool conferenceDemoMode = false;
  // MiB as configured; below 0 leaves the graphics layer's value alone.
  f32 requiredResourceMem = -1.0f;
  bool consoleOutput = true;
  bool enableRumble = true;
  bool playerCharacterIsVessa = true;
  bool doLeet = false;
  bool enableResourceLog = false;
  String resourceLogFile;
  bool optimizedShaders = true;
  f32 detailCullingScale = 1.0f;
  f32 shaderLODScale = 1.0f;
  f32 shadowRangeScale = 1.0f;
  f32 ambmeshDensityScale = 1.0f;
  f32 masterVolume = 1.0f;
  f32 distantLowpassStart = 1.0f;
  f32 distantLowpassEnd = 1.0f;
  f32 distantLowpassMaxOcclussion = 1.0f;
  f32 near2DBlendStart = 1.0f;
  f32 near2DBlendEnd = 1.0f;
  f32 near2DBlendLevel = 1.0f;
  // Sorted by name; a later entry for a category replaces the earlier.
  Array<SoundCategorySetting> soundCategoryVolumes;
  Array<String> soundProjects;
  // "net"
  s32 gameTimeout = 1;
  s32 loadTimeout = 30;
  RecordSettings record;
  Array<SkirmishMissionSetting> skirmishMissions;
  // "gameSetup": "GameType"
  String gameType;
  Array<DevMapSetting> devMaps;
  // "playerSetup"
  bool invertCameraHorizontal = false;
  bool invertCameraVertical = false;

  // Whether requiredResourceMem applies, and its bytes: MiB x 1048576
  // truncated, held at 4 GiB - 1 rather than wrapping.
  bool HasRequiredResourceMem() const { return requiredResourceMem >= 0.0f; }
  u32 RequiredResourceMemBytes() const;
};

// A level name as a level path: a text with '/' unchanged, otherwise
// "Worlds/<n>/<n>.LevelData".
String GameLevelPath(const char* level);
// A dB value as a linear volume, 10^(dB / 20) held to 0..1.
f32 VolumeFromDecibels(f32 decibels);
// "record": "directory" with a final '/' unless it ends in '/' or '\'.
String RecordDirectory(const char* directory);
// "record": "mode" with values outside 0..2 as 0.
s32 RecordMode(s32 mode);

// Fills `settings` from the table (every field, defaults where absent).
void ReadGameSettings(const LuaTableRef& config, GameSettings* settings);
