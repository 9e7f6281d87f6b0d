/*
 * Fills a GameSettings from a Lua configuration table, giving absent keys their defaults.
 * ReadGameSettings resets the struct, pushes the table and passes its absolute stack index to
 * small readers, which fetch a field, convert it and pop it again. Index 0 stands for "no table",
 * so a missing root or sub-table goes through the same calls and yields fallbacks. Some values are
 * reshaped on the way: level names become paths, decibels become linear volumes, and a record
 * directory gains its closing slash. Pushes and pops have to balance, because a pop removes
 * whatever is on top.
 */
#include "game/game_settings.h"
#include "core/math/saturate.h"

#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <lua.h>
}

#include "app/script/lua_table_ref.h"

const char* const kGameSettingsString =
    "bConsoleOutput=false UseIntermediateData=false campaignLevel='LV_Suburbs' campaignGameMission='LVGameMission'";

// Already a full path: its slashes make GameLevelPath return it unchanged.
const char* const kSecondCampaignLevelPath = "Worlds/LV_Murkhollow/LV_Murkhollow.LevelData";

namespace {

// Readers of one field of the table at stack index `table` (absolute).
// Each leaves the stack as it found it.
bool SettingsFieldPresent(lua_State* state, int table, const char* key) {
  // Only nil counts as absent; a field set to false is present. Index 0 is not handled here, so
  // the caller has to test the table first.
  lua_getfield(state, table, key);
  const bool present = !lua_isnil(state, -1);
  lua_pop(state, 1);
  return present;
}

bool SettingsReadBool(lua_State* state, int table, const char* key, bool fallback) {
  if (table == 0) return fallback;
  lua_getfield(state, table, key);
  // Lua's own truth rule applies: of the values that are not nil, only false reads as false. A
  // field set to 0 or to the text 'false' therefore reads as true.
  const bool value = lua_isnil(state, -1) ? fallback : lua_toboolean(state, -1) != 0;
  lua_pop(state, 1);
  return value;
}

s32 SettingsReadInt(lua_State* state, int table, const char* key, s32 fallback) {
  if (table == 0) return fallback;
  lua_getfield(state, table, key);
  s32 value = fallback;
  // The fallback is for absent fields only. A numeric string such as '12' reads as 12, but a
  // present value that is no number gives 0: loadTimeout='soon' yields 0, not its default of 30.
  if (!lua_isnil(state, -1)) value = lua_isnumber(state, -1) ? SaturateToS32(lua_tonumber(state, -1)) : 0;
  lua_pop(state, 1);
  return value;
}

f32 SettingsReadFloat(lua_State* state, int table, const char* key, f32 fallback) {
  if (table == 0) return fallback;
  lua_getfield(state, table, key);
  f32 value = fallback;
  // Same rule as for integers: shadowRangeScale=false reads as 0.0, not as the fallback of 1.0.
  if (!lua_isnil(state, -1)) value = lua_isnumber(state, -1) ? f32(lua_tonumber(state, -1)) : 0.0f;
  lua_pop(state, 1);
  return value;
}

// The text on top of the stack (a string or a number's text), else "".
String SettingsTextOnTop(lua_State* state) {
  const int type = lua_type(state, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return String("");
  size_t length = 0;
  // For a number, lua_tolstring turns the stack slot itself into a string. That slot is a copy the
  // caller pops, so the table keeps its number. Lua owns the returned buffer and may free it once
  // the value leaves the stack, so the String is built before the pop.
  const char* text = lua_tolstring(state, -1, &length);
  String out;
  out.SetText(text, s32(length));
  return out;
}

String SettingsReadText(lua_State* state, int table, const char* key) {
  if (table == 0) return String("");
  lua_getfield(state, table, key);
  String value = SettingsTextOnTop(state);
  lua_pop(state, 1);
  return value;
}

// Reads by position without metamethods. Unlike the keyed readers it does not accept index 0; its
// callers pass list elements already checked to be tables.
String SettingsReadTextAt(lua_State* state, int table, int index) {
  lua_rawgeti(state, table, index);
  String value = SettingsTextOnTop(state);
  lua_pop(state, 1);
  return value;
}

// Pushes table[key] when it is a table and answers its stack index; 0
// (nothing pushed) otherwise.
int SettingsPushSubTable(lua_State* state, int table, const char* key) {
  if (table == 0) return 0;
  lua_getfield(state, table, key);
  if (lua_istable(state, -1)) return lua_gettop(state);
  lua_pop(state, 1);
  return 0;
}

// Takes the result of SettingsPushSubTable. For 0 nothing was pushed, and a pop would remove a
// value that belongs to the caller. The sub-table must be on top again by now.
void SettingsPopSubTable(lua_State* state, int index) {
  if (index != 0) lua_pop(state, 1);
}

// Calls read(elementIndex) for list[1], list[2], ... while the element has
// the wanted Lua type; the element is on top of the stack meanwhile.
template <class ReadElement>
void SettingsReadList(lua_State* state, int table, const char* key, int elementType, ReadElement read) {
  // The list ends at the first element of another type, which includes the nil after the last one.
  // The type must match exactly: with LUA_TSTRING, {'a', 'b', 5, 'c'} delivers only 'a' and 'b'.
  const int list = SettingsPushSubTable(state, table, key);
  if (list == 0) return;
  for (int i = 1;; ++i) {
    lua_rawgeti(state, list, i);
    if (lua_type(state, -1) != elementType) {
      lua_pop(state, 1);
      break;
    }
    // The callback must leave the stack at the height it found, or the pop below removes the wrong
    // value and the element stays behind.
    read(lua_gettop(state));
    lua_pop(state, 1);
  }
  SettingsPopSubTable(state, list);
}

// Keeps the list sorted by category with one entry for each: a repeated category overwrites the
// earlier volume. A new one is appended and swapped towards the front while it sorts before its
// neighbour, so adding 2 to 1, 3, 4 passes 4 and 3 and stops after 1.
void SettingsSetCategoryVolume(Array<SoundCategorySetting>& list, const Name& category, f32 volume) {
  for (u32 i = 0; i < list.Count(); ++i) {
    if (list[i].category == category) {
      list[i].volume = volume;
      return;
    }
  }
  SoundCategorySetting entry;
  entry.category = category;
  entry.volume = volume;
  list.PushBack(entry);
  for (u32 i = list.Count() - 1; i > 0 && list[i].category < list[i - 1].category; --i)
    std::swap(list[i], list[i - 1]);
}

}  // namespace

// Converts megabytes to whole bytes, so 1.5 gives 1572864. The limit is tested before the cast,
// because converting a floating value beyond the u32 range is undefined: 4096 would be 4294967296
// and returns 0xFFFFFFFF instead.
u32 GameSettings::RequiredResourceMemBytes() const {
  if (!HasRequiredResourceMem()) return 0;
  const f64 bytes = std::trunc(f64(requiredResourceMem) * 1048576.0);
  if (bytes >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(bytes);
}

// A name without a slash is used as both folder and file: LV_Suburbs becomes
// Worlds/LV_Suburbs/LV_Suburbs.LevelData. Text holding a slash counts as a finished path.
String GameLevelPath(const char* level) {
  if (level == nullptr) level = "";
  if (std::strchr(level, '/') != nullptr) return String(level);
  String path;
  path.Printf("Worlds/%s/%s.LevelData", level, level);
  return path;
}

// Amplitude scale, 20 dB for each factor of ten: 0 dB gives 1, -20 dB gives 0.1, and gains above 0
// dB are cut to 1.
f32 VolumeFromDecibels(f32 decibels) {
  f32 volume = std::pow(10.0f, decibels * 0.05f);
  // Written as a negated comparison so that NaN also ends up as 0.
  if (!(volume > 0.0f)) volume = 0.0f;
  if (volume > 1.0f) volume = 1.0f;
  return volume;
}

// Makes the directory ready for a file name to be appended: "rec" becomes "rec/", while a closing
// slash or backslash is kept. Empty text stays empty, since a lone slash would mean the root
// directory.
String RecordDirectory(const char* directory) {
  String out(directory != nullptr ? directory : "");
  const size_t length = std::strlen(out.CStr());
  if (length > 0) {
    const char last = out.CStr()[length - 1];
    if (last != '/' && last != '\\') out.AppendText("/");
  }
  return out;
}

// Out-of-range modes fall back to 0 and are not clamped to the nearest one: 3 gives 0, not 2.
s32 RecordMode(s32 mode) { return mode >= 0 && mode <= 2 ? mode : 0; }

void ReadGameSettings(const LuaTableRef& config, GameSettings* settings) {
  GameSettings& s = *settings;
  // Clears what an earlier read left behind, list entries included, since the lists below are only
  // added to.
  s = GameSettings();
  lua_State* state = config.state;
  int top = 0;
  int table = 0;
  if (config.HasTable()) {
    // The height before the push, which the end of the function returns to. If the pushed value is
    // no table it is popped at once and table stays 0; from then on the Lua state is not touched.
    top = lua_gettop(state);
    config.PushTable();
    if (lua_istable(state, -1))
      table = lua_gettop(state);
    else
      lua_pop(state, 1);
  }

  s.campaignLevel = GameLevelPath(SettingsReadText(state, table, "campaignLevel").CStr());
  s.campaignGameMission = SettingsReadText(state, table, "campaignGameMission");
  s.displayStartupDialog = SettingsReadBool(state, table, "bDisplayStartupDialog", false);
  s.skipToLobby = SettingsReadBool(state, table, "bSkipToLobby", false);
  s.autoHD = SettingsReadBool(state, table, "autoHD", false);
  s.displayDebugUnitHealth = SettingsReadBool(state, table, "bDisplayDebugUnitHealth", false);
  s.debugText = SettingsReadInt(state, table, "DebugText", 0);
  s.mtPhysics = SettingsReadBool(state, table, "mtPhysics", true);
  s.havokProfilingBufferSize = SettingsReadInt(state, table, "havokProfilingBufferSize", 0);
  s.enablePrerenders = SettingsReadBool(state, table, "enablePrerenders", true);
  s.enableCancelTriggers = SettingsReadBool(state, table, "enableCancelTriggers", true);
  s.autoWinAllBattles = SettingsReadBool(state, table, "autoWinAllBattles", false);
  s.demoMode = SettingsReadBool(state, table, "demoMode", false);
  s.conferenceDemoMode = SettingsReadBool(state, table, "ConferenceDemoMode", false);
  s.requiredResourceMem = SettingsReadFloat(state, table, "requiredResourceMem", -1.0f);
  s.consoleOutput = SettingsReadBool(state, table, "bConsoleOutput", true);
  s.enableRumble = SettingsReadBool(state, table, "enableRumble", true);
  s.playerCharacterIsVessa = SettingsReadBool(state, table, "playerCharacterIsVessa", true);
  s.doLeet = SettingsReadBool(state, table, "bDoLeet", false);
  s.enableResourceLog = SettingsReadBool(state, table, "enableResourceLog", false);
  s.resourceLogFile = SettingsReadText(state, table, "resourceLogFile");
  s.optimizedShaders = SettingsReadBool(state, table, "optimizedShaders", true);
  s.detailCullingScale = SettingsReadFloat(state, table, "detailCullingScale", 1.0f);
  s.shaderLODScale = SettingsReadFloat(state, table, "shaderLODScale", 1.0f);
  s.shadowRangeScale = SettingsReadFloat(state, table, "shadowRangeScale", 1.0f);
  s.ambmeshDensityScale = SettingsReadFloat(state, table, "ambmeshDensityScale", 1.0f);

  AppInitParams& audio = s.audio;
  audio.soundMemoryMB = SettingsReadInt(state, table, "soundMemoryMB", 32);
  audio.rsxMemoryMB = SettingsReadInt(state, table, "rsxMemoryMB", 0);
  audio.voiceLRUMaxMB = SettingsReadInt(state, table, "voiceLRUMaxMB", 0);
  audio.voiceLRUBufferMB = SettingsReadInt(state, table, "voiceLRUBufferMB", 0);
  audio.virtualChannels = SettingsReadInt(state, table, "virtualChannels", 256);
  audio.realChannels = SettingsReadInt(state, table, "realChannels", 32);
  audio.pcmCodecs = SettingsReadInt(state, table, "pcmCodecs", 16);
  audio.adpcmCodecs = SettingsReadInt(state, table, "adpcmCodecs", 32);
  audio.compressedCodecs = SettingsReadInt(state, table, "compressedCodecs", 32);
  // Sound runs only where the configuration asks for it in so many words.
  audio.soundEnabled = table != 0 && SettingsFieldPresent(state, table, "disableSoundSystem") &&
                       !SettingsReadBool(state, table, "disableSoundSystem", true);
  audio.environmentalReverb = SettingsReadBool(state, table, "environmentalReverb", false);
  audio.soundAuditioning = SettingsReadBool(state, table, "soundAuditioning", false);
  audio.soundProfiling = SettingsReadBool(state, table, "soundProfiling", false);
  audio.distantLowpass = SettingsReadBool(state, table, "distantLowpass", false);
  audio.enableNear2DBlend = SettingsReadBool(state, table, "enableNear2DBlend", false);
  audio.soundFsCallbacks = SettingsReadBool(state, table, "soundFsCallbacks", false);
  audio.dopplerScale = SettingsReadFloat(state, table, "dopplerScale", 0.0f);
  audio.bleepCue = Name::Intern(SettingsReadText(state, table, "bleepCue").CStr());
  audio.bleepEventId = -1;

  s.masterVolume = SettingsReadFloat(state, table, "masterVolume", 1.0f);
  s.distantLowpassStart = SettingsReadFloat(state, table, "distantLowpassStart", 1.0f);
  s.distantLowpassEnd = SettingsReadFloat(state, table, "distantLowpassEnd", 1.0f);
  s.distantLowpassMaxOcclussion = SettingsReadFloat(state, table, "distantLowpassMaxOcclussion", 1.0f);
  s.near2DBlendStart = SettingsReadFloat(state, table, "near2DBlendStart", 1.0f);
  s.near2DBlendEnd = SettingsReadFloat(state, table, "near2DBlendEnd", 1.0f);
  s.near2DBlendLevel = SettingsReadFloat(state, table, "near2DBlendLevel", 1.0f);

  // Each element is a pair of category and decibels: {'music', -20} stores a volume of 0.1. A
  // missing or non-numeric second value counts as 0 dB, which is full volume.
  SettingsReadList(state, table, "soundCategoryVolumes", LUA_TTABLE, [&](int element) {
    const String category = SettingsReadTextAt(state, element, 1);
    lua_rawgeti(state, element, 2);
    const f32 decibels = lua_isnumber(state, -1) ? f32(lua_tonumber(state, -1)) : 0.0f;
    lua_pop(state, 1);
    SettingsSetCategoryVolume(s.soundCategoryVolumes, Name::Intern(category.CStr()), VolumeFromDecibels(decibels));
  });
  // The callback ignores the index because the string it wants is already on top of the stack.
  SettingsReadList(state, table, "soundProjects", LUA_TSTRING,
                   [&](int) { s.soundProjects.PushBack(SettingsTextOnTop(state)); });

  // Without a "net" table the index is 0 and both timeouts take their defaults. The root's index
  // is absolute, so it stays valid while a sub-table lies above it.
  const int net = SettingsPushSubTable(state, table, "net");
  s.gameTimeout = SettingsReadInt(state, net, "gameTimeout", 1);
  s.loadTimeout = SettingsReadInt(state, net, "loadTimeout", 30);
  SettingsPopSubTable(state, net);

  const int record = SettingsPushSubTable(state, table, "record");
  // Mode and directory are normalised here; the playback file name is stored as written, without
  // the directory in front.
  s.record.mode = RecordMode(SettingsReadInt(state, record, "mode", 0));
  s.record.directory = RecordDirectory(SettingsReadText(state, record, "directory").CStr());
  s.record.playbackFilename = SettingsReadText(state, record, "playbackFilename");
  SettingsPopSubTable(state, record);

  // An element with a missing text is still added, with an empty string in that place; only an
  // element that is no table ends the list.
  SettingsReadList(state, table, "skirmishMissions", LUA_TTABLE, [&](int element) {
    SkirmishMissionSetting entry;
    entry.name = SettingsReadTextAt(state, element, 1);
    entry.mission = SettingsReadTextAt(state, element, 2);
    s.skirmishMissions.PushBack(entry);
  });

  const int gameSetup = SettingsPushSubTable(state, table, "gameSetup");
  s.gameType = SettingsReadText(state, gameSetup, "GameType");
  SettingsPopSubTable(state, gameSetup);

  SettingsReadList(state, table, "devMaps", LUA_TTABLE, [&](int element) {
    DevMapSetting entry;
    entry.a = SettingsReadTextAt(state, element, 1);
    entry.b = SettingsReadTextAt(state, element, 2);
    entry.c = SettingsReadTextAt(state, element, 3);
    s.devMaps.PushBack(entry);
  });

  const int playerSetup = SettingsPushSubTable(state, table, "playerSetup");
  s.invertCameraHorizontal = SettingsReadBool(state, playerSetup, "bInvertCameraHorizontal", false);
  s.invertCameraVertical = SettingsReadBool(state, playerSetup, "bInvertCameraVertical", false);
  SettingsPopSubTable(state, playerSetup);

  // Drops the configuration table and brings the stack back to its height on entry.
  if (table != 0) lua_settop(state, top);
}
