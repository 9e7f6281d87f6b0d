// The "profile" namespace and the shared do-nothing entries of "app",
// "debug", "game" and "flash" (declared in session_script_library.h).
#include "game/session/session_script_library.h"

extern "C" {
#include <lua.h>
}

#include <cstdio>

#include "app/input/game_options.h"
#include "app/script/script_host.h"
#include "audio/category_volume.h"
#include "audio/sound_service.h"
#include "core/text/enum_registry.h"
#include "core/text/language.h"
#include "core/text/name.h"
#include "core/time/timer.h"
#include "game/session/game_profile.h"
#include "game/session/save_files.h"
#include "game/session/session_manager.h"
#include "object/script/script_binding_table.h"
#include "object/values/sound_cue.h"
#include "render/scene/scene_graph.h"

namespace {

// The cues a volume slider plays so that the player hears the new level.
constexpr const char kProfileVoicePreviewCue[] = "Options_VoicePreview";
constexpr const char kProfileMusicPreviewCue[] = "Options_MusicPreview";
constexpr const char kProfileFXPreviewCue[] = "Options_FXPreview";

// Callers return no value when the count is wrong, so the script receives nothing rather than a
// default.
bool ProfileArgCount(lua_State* state, int count) { return lua_gettop(state) == count; }

// Looks at the real type, so a numeric string such as "2" counts as 0, as do nil and a missing
// argument.
s32 ProfileNumArg(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TNUMBER ? ScriptNumberToInt32(lua_tonumber(state, index)) : 0;
}

// A number argument as the float the options keep; anything else 0.
f32 ProfileFloatArg(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TNUMBER ? static_cast<f32>(lua_tonumber(state, index)) : 0.0f;
}

// Null when there is no session manager or it has no profile. Callers ask again on each call and
// keep no pointer.
GameProfile* ScriptProfile() {
  SessionManager* manager = SessionManager::Get();
  return manager != nullptr ? manager->GetProfile() : nullptr;
}

void PlayPreviewCue(const char* cueName) {
  SoundCue cue;
  cue.Name = Name::Intern(cueName);
  // Needed only to receive the handle; it is dropped, so a preview cannot be stopped from here.
  PoolHandle handle;
  PlaySoundEvent(cue, handle);
}

// --- shared functions ----------------------------------------------------------

int ProfileNothing(lua_State*) { return 0; }
// The shared entries do not look at the argument count, so they give the same answer however a
// script calls them.
int ProfileFalse(lua_State* state) { return LuaReturnBool(state, false); }
int ProfileTrue(lua_State* state) { return LuaReturnBool(state, true); }
int ProfileOne(lua_State* state) {
  lua_pushnumber(state, 1);
  return 1;
}
int ProfileZero(lua_State* state) {
  lua_pushnumber(state, 0);
  return 1;
}

// --- "profile" -----------------------------------------------------------------

int Profile_SaveOptions(lua_State* state) {
  if (!ProfileArgCount(state, 0)) return 0;
  if (GameProfile* profile = ScriptProfile()) profile->SaveOptions();
  return 0;
}

// Resets the current record only. The sound categories and the scene's gamma keep their values,
// and nothing is saved here.
int Profile_ResetOptions(lua_State* state) {
  if (!ProfileArgCount(state, 0)) return 0;
  if (GameProfile* profile = ScriptProfile()) {
    // The whole record is rewritten, so the profile stays locked until the defaults are complete.
    profile->Lock();
    profile->GetCurrentOptions().SetDefaults();
    profile->Unlock();
  }
  return 0;
}

int Profile_SetGamma(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  GameProfile* profile = ScriptProfile();
  if (profile == nullptr) return 0;
  // Anything but a number gives 0, and numbers are not clamped.
  const f32 brightness = ProfileFloatArg(state, 1);
  profile->GetCurrentOptions().Brightness = brightness;
  // The scene takes twice the stored value: a brightness of 0.5 sets a gamma of 1.0. The option is
  // stored even when there is no scene.
  if (SceneGraph* scene = SceneGraph::Get()) scene->SetGamma(2.0f * brightness);
  return 0;
}

// The member pointer lets one function serve the brightness and the three volumes. Without a
// profile it returns no value, not 0. It reads the same current record the setters write, so a
// script sees its change at once, saved or not.
int ProfilePushOption(lua_State* state, f32 GameOptions::*field) {
  if (!ProfileArgCount(state, 0)) return 0;
  GameProfile* profile = ScriptProfile();
  if (profile == nullptr) return 0;
  PushScriptFloat(state, profile->GetCurrentOptions().*field);
  return 1;
}

// Writes a volume into the current record (not the applied one) and lets
// the categories have it at once.
int ProfileSetVolume(lua_State* state, f32 GameOptions::*field, const char* const* categories, u32 categoryCount,
                     const char* previewCue) {
  if (!ProfileArgCount(state, 1)) return 0;
  GameProfile* profile = ScriptProfile();
  if (profile == nullptr) return 0;
  // A non-number argument sets the volume to 0 instead of being refused.
  const f32 volume = ProfileFloatArg(state, 1);
  profile->GetCurrentOptions().*field = volume;
  // Each listed category gets the same volume, so one slider can drive several.
  for (u32 i = 0; i < categoryCount; ++i) SetCategoryVolume(Name::Intern(categories[i]), volume);
  // Comes after the categories are set; played earlier, the preview would start at the old level.
  PlayPreviewCue(previewCue);
  return 0;
}

// The setters below pass the length of these lists by hand (1, 1 and 2). Adding a category means
// raising that number too, and a number that is too large would read past the list.
const char* const kProfileVoiceCategories[] = {"Voice"};
const char* const kProfileMusicCategories[] = {"music"};
const char* const kProfileFXCategories[] = {"FX", "UI"};

// Returns the stored brightness, not the doubled value the scene was given, so a slider gets back
// what it set.
int Profile_GetGamma(lua_State* state) { return ProfilePushOption(state, &GameOptions::Brightness); }
int Profile_SetVoiceVolume(lua_State* state) {
  return ProfileSetVolume(state, &GameOptions::VoiceVolume, kProfileVoiceCategories, 1, kProfileVoicePreviewCue);
}
int Profile_SetMusicVolume(lua_State* state) {
  return ProfileSetVolume(state, &GameOptions::MusicVolume, kProfileMusicCategories, 1, kProfileMusicPreviewCue);
}
// Sets two categories, so the interface sounds follow the effects slider.
int Profile_SetFXVolume(lua_State* state) {
  return ProfileSetVolume(state, &GameOptions::FXVolume, kProfileFXCategories, 2, kProfileFXPreviewCue);
}
int Profile_GetVoiceVolume(lua_State* state) { return ProfilePushOption(state, &GameOptions::VoiceVolume); }
int Profile_GetMusicVolume(lua_State* state) { return ProfilePushOption(state, &GameOptions::MusicVolume); }
int Profile_GetFXVolume(lua_State* state) { return ProfilePushOption(state, &GameOptions::FXVolume); }

// Having a save queue stands for having a device: there is none when profile storage is off. The
// argument count is not checked.
int Profile_IsSaveDeviceSelected(lua_State* state) {
  GameProfile* profile = ScriptProfile();
  return LuaReturnBool(state, profile != nullptr && profile->GetSaveQueue() != nullptr);
}

// The slot test itself is static, but without a profile the answer is false whatever the slot
// holds. A non-number argument asks about slot 0.
int Profile_HasSave(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  return LuaReturnBool(state, ScriptProfile() != nullptr && GameProfile::HasSaveSlot(ProfileNumArg(state, 1)));
}

// Follows the same rules as Profile_HasSave, for the separate set of DLC slots.
int Profile_HasDLCSave(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  return LuaReturnBool(state, ScriptProfile() != nullptr && GameProfile::HasSaveSlotDLC(ProfileNumArg(state, 1)));
}

// Answers for the campaign save and the DLC save of a slot together, with the date of the newer
// one. Slot 3 compares "LV_save_3" with "LV_DLC_save_3". Without a profile the text is empty.
int Profile_GetLastSaveDate(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  if (ScriptProfile() == nullptr) {
    lua_pushstring(state, "");
    return 1;
  }
  const s32 slot = ProfileNumArg(state, 1);
  char name[260];
  std::snprintf(name, sizeof(name), "LV_save_%d", slot);
  // Fetched before the next line reuses the buffer for the other name.
  const u64 mainTime = GetSaveSlotFileTime(name);
  std::snprintf(name, sizeof(name), "LV_DLC_save_%d", slot);
  const u64 dlcTime = GetSaveSlotFileTime(name);
  DateTime date;
  // The two times are compared at full width, and only the later one is narrowed to 32 bits.
  date.FromTime(static_cast<u32>(mainTime > dlcTime ? mainTime : dlcTime));
  // Lua makes its own copy of the text, so the local date may go away on return.
  lua_pushstring(state, date.ToText());
  return 1;
}

// The answer is a fixed false and no file is looked at; a call with arguments gets no value.
int Profile_IsSaveCorrupted(lua_State* state) {
  if (!ProfileArgCount(state, 0)) return 0;
  return LuaReturnBool(state, false);
}

// Serves both GetChapterFileName and GetChapterTitle. The argument must be there but its value is
// not read.
int Profile_EmptyTextForNumber(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  lua_pushstring(state, "");
  return 1;
}

// Gives 0 for whatever chapter is named, in line with GetNumChapters, which also answers 0.
int Profile_GetChapterTimePlayed(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  lua_pushnumber(state, 0);
  return 1;
}

int Profile_GetCurrentLanguage(lua_State* state) {
  if (!ProfileArgCount(state, 0)) return 0;
  // The language is taken from the file on first need, so a script may ask before anything else
  // has set it. Once set, it is not read again here.
  if (!Language::IsSet()) Language::SetCurrent(GetLanguageFromFile());
  EnumRegistry::ValueTable* names = EnumRegistry::FindValueTable(Language::EnumType());
  // The table maps the language's number to its registered name. Find yields a pointer to the
  // stored pointer, so both levels are tested before use.
  const char* const* name = names != nullptr ? names->Find(s32(Language::GetCurrent())) : nullptr;
  if (name == nullptr || *name == nullptr) {
    // Nil tells the script that the language has no registered name.
    lua_pushnil(state);
  } else {
    lua_pushstring(state, *name);
  }
  return 1;
}

// A fixed answer: the matching SetDifficultyLevel entry does nothing, so a script cannot change
// it.
int Profile_GetDifficultyLevel(lua_State* state) {
  lua_pushstring(state, "Normal");
  return 1;
}

// Takes the player number and an optional second value; any other count returns nothing. Without a
// profile nobody counts as signed in.
int Profile_IsSignedIn(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  // A second value is read as a boolean and has no effect.
  if (count == 2 && !lua_isnil(state, 2)) (void)lua_toboolean(state, 2);
  return LuaReturnBool(state, ScriptProfile() != nullptr && GameProfile::IsSignedInPlayer(ProfileNumArg(state, 1)));
}

// Refuses for each player number, without reading it or asking for a profile.
int Profile_IsPlayPermitted(lua_State* state) {
  if (!ProfileArgCount(state, 1)) return 0;
  return LuaReturnBool(state, false);
}

// "IsSysUIActive" sits between "GetCameraMoveSensitivity" and
// "IsGoreEnabled" in the front end's list; the application registers it.
const ScriptBindingEntry kProfileScriptEntries[] = {
    {"SaveOptions", &Profile_SaveOptions},
    {"ResetOptions", &Profile_ResetOptions},
    {"SetCameraRotationSensitivity", &ProfileNothing},
    {"GetCameraRotationSensitivity", &ProfileOne},
    {"SetCameraMoveSensitivity", &ProfileNothing},
    {"GetCameraMoveSensitivity", &ProfileOne},
    {"IsGoreEnabled", &ProfileTrue},
    {"EnableGore", &ProfileNothing},
    {"SetGamma", &Profile_SetGamma},
    {"GetGamma", &Profile_GetGamma},
    {"SetVoiceVolume", &Profile_SetVoiceVolume},
    {"SetMusicVolume", &Profile_SetMusicVolume},
    {"SetFXVolume", &Profile_SetFXVolume},
    {"GetVoiceVolume", &Profile_GetVoiceVolume},
    {"GetMusicVolume", &Profile_GetMusicVolume},
    {"GetFXVolume", &Profile_GetFXVolume},
    {"InvertCameraX", &ProfileNothing},
    {"InvertCameraY", &ProfileNothing},
    {"GetCameraInvertX", &ProfileFalse},
    {"GetCameraInvertY", &ProfileFalse},
    {"IsSaveDeviceSelected", &Profile_IsSaveDeviceSelected},
    {"SelectDevice", &ProfileNothing},
    {"HasSave", &Profile_HasSave},
    {"HasDLCSave", &Profile_HasDLCSave},
    {"GetLastSaveDate", &Profile_GetLastSaveDate},
    {"IsSaveCorrupted", &Profile_IsSaveCorrupted},
    {"DeleteCorruptedSave", &ProfileNothing},
    {"GetNumChapters", &ProfileZero},
    {"GetChapterFileName", &Profile_EmptyTextForNumber},
    {"GetChapterTitle", &Profile_EmptyTextForNumber},
    {"GetChapterTimePlayed", &Profile_GetChapterTimePlayed},
    {"EnableProfanity", &ProfileNothing},
    {"IsProfanityEnabled", &ProfileTrue},
    {"EnableSubtitles", &ProfileNothing},
    {"IsSubtitlesEnabled", &ProfileTrue},
    {"EnableGameHints", &ProfileNothing},
    {"IsGameHintsEnabled", &ProfileTrue},
    {"SetLanguage", &ProfileNothing},
    {"SetForceEnglishVoice", &ProfileNothing},
    {"ApplyLanguage", &ProfileNothing},
    {"GetCurrentLanguage", &Profile_GetCurrentLanguage},
    {"GetForceEnglishVoice", &ProfileFalse},
    {"SetDifficultyLevel", &ProfileNothing},
    {"GetDifficultyLevel", &Profile_GetDifficultyLevel},
    {"IsSignedIn", &Profile_IsSignedIn},
    {"IsPlayPermitted", &Profile_IsPlayPermitted},
    {"ShowParty", &ProfileNothing},
    {"GetPartySize", &ProfileZero},
    {"InviteParty", &ProfileNothing},
    {"GetAsyncInit", &ProfileFalse},
};

// Each row carries its own table because these entries are spread over four of them, unlike the
// list above, which goes into "profile" alone.
struct ProfileSharedEntry {
  ScriptBindingTable* table;
  const char* name;
  ScriptFunction function;
};

// Kept so that scripts written for fuller builds run unchanged. The
// "debug" names the debug library already has (the terrain, asset and
// profiling entries) and "leaderboard"'s "getState" stay theirs.
const ProfileSharedEntry kProfileSharedEntries[] = {
    {&g_appScriptBindings, "IsSystemUIActive", &ProfileFalse},
    {&g_appScriptBindings, "ToggleDebugUI", &ProfileNothing},
    {&g_appScriptBindings, "HideDebugUI", &ProfileNothing},
    {&g_debugScriptBindings, "PrintStackTrace", &ProfileNothing},
    {&g_debugScriptBindings, "PrintLocalVariables", &ProfileNothing},
    {&g_debugScriptBindings, "DumpBulletFrame", &ProfileNothing},
    {&g_gameScriptBindings, "LoadSaveGame", &ProfileNothing},
    {&g_gameScriptBindings, "WriteSaveGame", &ProfileNothing},
    {&g_gameScriptBindings, "LoadAutoSave", &ProfileNothing},
    {&g_gameScriptBindings, "WriteAutoSave", &ProfileNothing},
    {&g_gameScriptBindings, "RestoreLastCheckpoint", &ProfileNothing},
    {&g_gameScriptBindings, "RequestCheckpointLoad", &ProfileNothing},
    {&g_gameScriptBindings, "RecordCheckpoint", &ProfileNothing},
    {&g_gameScriptBindings, "GetDevBuild", &ProfileFalse},
    {&g_gameScriptBindings, "GetDebugBuild", &ProfileFalse},
    {&g_flashScriptBindings, "videoEnableLoadBalancedIO", &ProfileNothing},
};

}  // namespace

// Appends both lists in their written order, so a row's place in the array is its place in the
// script table.
void RegisterProfileScriptFunctions() {
  static bool registered = false;
  // The flag is set before the first append and never cleared, so later calls add no duplicates.
  if (registered) return;
  registered = true;
  for (const ScriptBindingEntry& entry : kProfileScriptEntries)
    g_profileScriptBindings.Append(entry.name, entry.function);
  for (const ProfileSharedEntry& entry : kProfileSharedEntries) entry.table->Append(entry.name, entry.function);
}
