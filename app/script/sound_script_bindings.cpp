/*
 * Implements the script functions of the sound and music namespaces as thin adapters over the
 * audio services. A call checks its argument count where it matters, converts the Lua values to
 * names, flags and numbers, and forwards them; a wrong count returns no values instead of raising
 * an error. Muting in both namespaces goes through the same category records, and starting and
 * stopping music share SetCurrentMusic. RegisterSoundScriptBindings must run before the binding
 * tables are turned into script tables, because that step copies the entries.
 */
#include "app/script/sound_script_bindings.h"

extern "C" {
#include <lua.h>
}

#include <cstdint>
#include <vector>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "audio/category_volume.h"
#include "audio/music_service.h"
#include "audio/sound_components.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "core/text/name.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/values/sound_cue.h"

namespace {

// Mind the argument order: this helper and LuaToResourceName take the state first, while
// LuaToStringOrEmpty, LuaToBool and LuaToEntity take the index first.
Name SoundNameArg(lua_State* state, int index) { return Name::Intern(LuaToStringOrEmpty(index, state), kNAME_Copy); }

// The muted flag of a category, its record made when missing; false when
// no record can be had.
bool SoundCategoryMuted(const char* category) {
  CategoryVolume* record = CategoryVolume::FindOrCreate(Name::Intern(category, kNAME_Copy));
  return record != nullptr && record->IsMuted();
}

// An optional trailing argument counts when present and not nil.
bool SoundHasArg(lua_State* state, int index) { return lua_gettop(state) >= index && !lua_isnil(state, index); }

// --- sound -----------------------------------------------------------------

int SoundIsMuted(lua_State* state) {
  lua_pushboolean(state, SoundCategoryMuted("Master"));
  return 1;
}

int SoundMute(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  SetCategoryMuted(Name::Intern("Master", kNAME_Copy), LuaToBool(1, state));
  return 0;
}

int SoundMuteCategory(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  SetCategoryMuted(SoundNameArg(state, 1), LuaToBool(2, state));
  return 0;
}

int SoundDuckCategories(lua_State* state) {
  const int count = lua_gettop(state);
  // Reading before the count check does no harm, since lua_tonumber yields 0 for a missing
  // argument.
  const f32 volume = f32(lua_tonumber(state, 1));
  const f32 seconds = f32(lua_tonumber(state, 2));
  // The categories are arguments 3 to count - 1: the last one is not read.
  if (count < 4) return 0;
  std::vector<Name> names;
  std::vector<f32> volumes;
  // With five arguments, i takes the values 3 and 4, giving two categories; with four it gives
  // one. The two vectors grow together because DuckCategories receives a single count for both,
  // and every category gets the same volume.
  for (int i = 3; i < count; ++i) {
    names.push_back(SoundNameArg(state, i));
    volumes.push_back(volume);
  }
  s32 id = -1;
  DuckCategories(id, names.data(), volumes.data(), u32(names.size()), seconds);
  // The id reaches the script as an opaque light userdata, not as a number it could calculate
  // with. If the id is still -1, the pointer has all its bits set.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(uintptr_t(id)));
  return 1;
}

int SoundLoadGroup(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  // Two arguments are still accepted, so scripts that pass the flag get past the count check.
  LuaToBool(2, state);  // the flag is read and has no effect
  LoadSoundGroup(SoundNameArg(state, 1));
  return 0;
}

int SoundUnloadGroup(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  ReleaseSoundGroup(SoundNameArg(state, 1));
  return 0;
}

int SoundMuteEmitter(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  // The cast holds because LuaToEntity was given the entity type as a requirement: it returns an
  // entity or null, and a component names nothing here. Null is passed on to MuteSoundEmitter.
  MuteSoundEmitter(static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType())), LuaToBool(2, state));
  return 0;
}

int SoundUnloadPendingUnloads(lua_State*) {
  UnloadPendingSoundGroups(false);
  return 0;
}

int SoundPlaySound(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  SoundCue cue;
  cue.Name = SoundNameArg(state, 1);
  PoolHandle handle;
  // The sound starts at its authored volume, and the override is applied afterwards through the
  // handle filled in here. Without a second argument the handle is simply dropped.
  PlaySoundEvent(cue, handle);
  if (!SoundHasArg(state, 2)) return 0;
  const f32 volume = f32(lua_tonumber(state, 2));
  // A negative volume keeps the authored one; a sound that already ended
  // is left alone.
  SoundInstance* instance = volume >= 0.0f ? SoundInstance::Resolve(handle) : nullptr;
  if (instance != nullptr) SoundInstance::SetVolume(instance, volume);
  return 0;
}

int SoundStopAllSounds(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  StopAllSounds();
  return 0;
}

int SoundSetDistantOcclussion(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  // These settings are shared with the audio code and are written directly, without range checks.
  // An argument that is not a number is stored as 0.
  AudioSettings& settings = GetAudioSettings();
  settings.occlusionStart = f32(lua_tonumber(state, 1));
  settings.occlusionEnd = f32(lua_tonumber(state, 2));
  settings.occlusionMaximum = f32(lua_tonumber(state, 3));
  return 0;
}

int SoundGetNumStreams(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushnumber(state, 0);
  return 1;
}

int SoundGetTotalMemory(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  PushUnsigned(GetAudioSettings().allocatedBytes, state);
  return 1;
}

int SoundEnableBleeping(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  SetBleepingEnabled(LuaToBool(1, state));
  return 0;
}

int SoundIsBleepingEnabled(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, IsBleepingEnabled());
  return 1;
}

// --- music -----------------------------------------------------------------

int MusicSetCurrent(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const RsRef<MusicSet> set = GetMusicSetRef(LuaToResourceName(state, 1));
  // An empty reference is what MusicStop passes to SetCurrentMusic. Leaving here keeps a name that
  // gives no valid set from ending the music that is playing.
  if (!set.IsValid()) return 0;
  SetCurrentMusic(false, set, false);
  return 0;
}

int MusicIsAmbient(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, IsMusicAmbient());
  return 1;
}

int MusicIsPlaying(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  const MusicPlayback& music = GetMusicPlayback();
  // A current or requested state name is enough to answer true, even when IsMusicPlaying itself
  // says no.
  lua_pushboolean(state, IsMusicPlaying() || !music.currentState.IsEmpty() || !music.requestedState.IsEmpty());
  return 1;
}

int MusicGotoState(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  // Looked up only: a state name the engine never saw passes as empty.
  const Name name = Name::Intern(LuaToStringOrEmpty(1, state), kNAME_Find);
  // The flag defaults to false when it is omitted or nil.
  GotoMusicState(name, SoundHasArg(state, 2) && LuaToBool(2, state));
  return 0;
}

int MusicMute(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // MusicIsMuted asks for the same category text; the two literals have to change together.
  SetCategoryMuted(Name::Intern("music", kNAME_Copy), LuaToBool(1, state));
  return 0;
}

int MusicIsMuted(lua_State* state) {
  lua_pushboolean(state, SoundCategoryMuted("music"));
  return 1;
}

int MusicStop(lua_State* state) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  // The optional flag travels as the third argument, for which MusicSetCurrent always passes
  // false.
  SetCurrentMusic(false, RsRef<MusicSet>(), SoundHasArg(state, 1) && LuaToBool(1, state));
  return 0;
}

}  // namespace

void RegisterSoundScriptBindings() {
  static bool registered = false;
  // Append adds entries to tables that outlive this call, so a second run would list every
  // function twice.
  if (registered) return;
  registered = true;
  ScriptBindingTable& sound = g_soundScriptBindings;
  sound.Append("IsMuted", &SoundIsMuted);
  sound.Append("Mute", &SoundMute);
  sound.Append("MuteCategory", &SoundMuteCategory);
  sound.Append("DuckCategories", &SoundDuckCategories);
  sound.Append("LoadGroup", &SoundLoadGroup);
  sound.Append("UnloadGroup", &SoundUnloadGroup);
  sound.Append("UnloadPendingUnloads", &SoundUnloadPendingUnloads);
  sound.Append("MuteEmitter", &SoundMuteEmitter);
  sound.Append("PlaySound", &SoundPlaySound);
  sound.Append("StopAllSounds", &SoundStopAllSounds);
  sound.Append("SetDistantOcclussion", &SoundSetDistantOcclussion);
  sound.Append("GetNumStreams", &SoundGetNumStreams);
  sound.Append("GetTotalMemory", &SoundGetTotalMemory);
  sound.Append("EnableBleeping", &SoundEnableBleeping);
  sound.Append("IsBleepingEnabled", &SoundIsBleepingEnabled);

  ScriptBindingTable& music = g_musicScriptBindings;
  music.Append("SetCurrent", &MusicSetCurrent);
  music.Append("IsAmbient", &MusicIsAmbient);
  music.Append("IsPlaying", &MusicIsPlaying);
  music.Append("GotoState", &MusicGotoState);
  music.Append("Mute", &MusicMute);
  music.Append("IsMuted", &MusicIsMuted);
  music.Append("Stop", &MusicStop);
}
