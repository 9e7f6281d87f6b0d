/*
 * Connects Lua calls to the dialogue voice of an entity. Apart from the pause switch and the team
 * cheer, which need no entity, a handler checks its argument count, finds the CoVoice through
 * VoiceArg, converts the other arguments and hands them to that voice or its library. Handlers
 * that name a set together with a resource go through FindOrLoadSet, which asks the voice's
 * library before it touches the resource. The number a handler returns is how many results it left
 * on the Lua stack, so 0 gives the script nothing. RegisterDialogScriptFunctions puts the handlers
 * under their script names in two binding tables.
 */
#include "game/mission/dialog/dialog_script_functions.h"

extern "C" {
#include <lua.h>
}

#include <cstdint>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "game/mission/dialog/dialog_actions.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/mission_script_functions.h"
#include "game/mission/voice/co_voice.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// The voice of the entity argument `index`, or null.
CoVoice* VoiceArg(lua_State* state, int index) {
  RTTIObject* object = LuaToEntity(index, state, Entity::GetStaticType());
  return object != nullptr ? LiveVoiceOf(static_cast<Entity*>(object)) : nullptr;
}

Name TextArg(lua_State* state, int index) { return Name::Intern(LuaToStringOrEmpty(index, state), kNAME_Copy); }

template <class T>
RsRef<T> ResourceArg(lua_State* state, int index) {
  const char* name = LuaToResourceName(state, index);
  // A missing or empty name gives the empty reference without a lookup, so callers test IsValid()
  // and need no check of the text.
  if (name == nullptr || name[0] == 0) return RsRef<T>();
  return RsRef<T>(ResolveResourceIdLocked(name, RsTypeOf<T>::Descriptor()));
}

// The state of the named set in the voice's library, loaded from the
// resource argument `index` when the library has none; null when neither
// gives one. `resolved` tells whether the resource name resolved (true
// also when it was not needed).
DialogSetState* FindOrLoadSet(CoVoice* voice, lua_State* state, int index, const Name& setName, bool& resolved) {
  resolved = true;
  // A set the library already has wins and the resource argument is not even read: a known set
  // name with a misspelt resource still succeeds.
  if (DialogSetState* found = voice->GetLibrary().Find(setName)) return found;
  const RsRef<DialogSets> sets = ResourceArg<DialogSets>(state, index);
  if (!sets.IsValid()) {
    resolved = false;
    return nullptr;
  }
  // Null can come back from here with `resolved` still true: the resource was found but gave no
  // state for this name.
  return voice->LoadSetByName(sets, setName);
}

// A priority argument: an integer (truncated; NaN as 0), or the default
// when absent or nil.
s32 PriorityArg(lua_State* state, int index, s32 fallback) {
  // The stack height is tested first because lua_isnil is false for an index above the top. With
  // two arguments and index 3, the fallback is returned.
  if (lua_gettop(state) < index || lua_isnil(state, index)) return fallback;
  return ScriptCountArg(state, index);
}

int Dialog_StartChatter(lua_State* state) {
  // A second argument is accepted and left unread; StopChatter takes the same two forms.
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  if (CoVoice* voice = VoiceArg(state, 1)) voice->StartChatter();
  return 0;
}

int Dialog_StopChatter(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  if (CoVoice* voice = VoiceArg(state, 1)) voice->StopChatter();
  return 0;
}

int Dialog_ShutUp(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Only the set and its queued work stop: a line already sounding runs out.
  if (CoVoice* voice = VoiceArg(state, 1)) voice->EnterIdle();
  return 0;
}

int Dialog_PlayNextLineInSet(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  if (CoVoice* voice = VoiceArg(state, 1)) voice->SayDialogType(TextArg(state, 2));
  return 0;
}

int Dialog_PlayNextLineInSetByName(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  CoVoice* voice = VoiceArg(state, 1);
  if (voice == nullptr) return 0;
  const Name setName = TextArg(state, 3);
  bool resolved = true;
  DialogSetState* set = FindOrLoadSet(voice, state, 2, setName, resolved);
  // The script gets no result here, but a boolean in the case below. A null set from a resource
  // that did resolve still goes to TryPlaySet, whose answer is passed on.
  if (!resolved) return 0;
  lua_pushboolean(state, voice->TryPlaySet(set, setName, false) ? 1 : 0);
  return 1;
}

int Dialog_AddDialogSetByName(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  CoVoice* voice = VoiceArg(state, 1);
  if (voice == nullptr) return 0;
  bool resolved = true;
  // The returned state is dropped: the call is made for the loading, and a set already in the
  // library is left as it is.
  FindOrLoadSet(voice, state, 2, TextArg(state, 3), resolved);
  return 0;
}

int Dialog_SetChatterDialogSet(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  CoVoice* voice = VoiceArg(state, 1);
  if (voice == nullptr) return 0;
  const Name setName = TextArg(state, 3);
  bool resolved = true;
  // The name becomes the chatter set only when its state could be had; otherwise the voice keeps
  // the chatter set it had.
  if (FindOrLoadSet(voice, state, 2, setName, resolved) != nullptr) voice->SetChatterSet(setName);
  return 0;
}

int Dialog_SetGenericReactionsFor(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  CoVoice* voice = VoiceArg(state, 1);
  if (voice == nullptr) return 0;
  const RsRef<DialogReactionSets> reactions = ResourceArg<DialogReactionSets>(state, 2);
  // An unresolved name leaves the present reactions in place, so an empty name does not clear
  // them.
  if (reactions.IsValid()) voice->GetLibrary().SetReactions(reactions);
  return 0;
}

int Dialog_SetDialogSetForDialogType(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 3 && count != 4) return 0;
  CoVoice* voice = VoiceArg(state, 1);
  if (voice == nullptr) return 0;
  const Name typeName = TextArg(state, 2);
  // With three arguments, or nil as the fourth, the name stays empty, nothing is loaded, and the
  // mapping call below gets the empty name.
  const Name setName = count == 4 && !lua_isnil(state, 4) ? TextArg(state, 4) : Name();
  if (!setName.IsEmpty()) {
    bool resolved = true;
    FindOrLoadSet(voice, state, 3, setName, resolved);
  }
  // The empty set name removes the type's mapping.
  voice->GetLibrary().MapDialogType(setName, typeName);
  return 0;
}

int Dialog_PauseAllNonScriptedDialog(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Lua truth applies: nil and false lift the pause, while the number 0 sets it just as true does.
  // The flag belongs to no single voice.
  NonScriptedDialogPaused = lua_toboolean(state, 1) != 0;
  return 0;
}

int Dialog_TeamCheer(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  s32 team = 0;
  // The test is on the exact Lua type, so the string "2" is not taken as a number and leaves team
  // 0, as nil does. Light userdata carries the team in the pointer value itself: the pointer value
  // 1 means team 1.
  if (lua_type(state, 1) == LUA_TNUMBER)
    team = ScriptCountArg(state, 1);
  else if (lua_type(state, 1) == LUA_TLIGHTUSERDATA)
    team = s32(reinterpret_cast<intptr_t>(lua_touserdata(state, 1)));
  CoVoice::CheerTeam(team);
  return 0;
}

// "SayLine" and "LVSayLine": line code text [, entity [, priority]].
int SayLineCommon(lua_State* state, bool withBubble) {
  const int count = lua_gettop(state);
  // The speaker is needed: a line code alone says nothing.
  if (count < 2 || count > 3) return 0;
  // The voice is looked up before the text is read, so a line code is interned only when there is
  // someone to say it.
  CoVoice* voice = VoiceArg(state, 2);
  if (voice == nullptr) return 0;
  const LineCode line = LineCode::Intern(LuaToStringOrEmpty(1, state));
  const s32 priority = PriorityArg(state, 3, kSLP_ScriptHigh);
  // Both calls pass the same values except for one more false in the bubble form; a change to one
  // set of arguments belongs in the other too.
  if (withBubble)
    voice->SayLineWithBubble(line, priority, kSLPH_NONE, Name(), vec2(0.0f, 0.0f), false, false, nullptr);
  else
    voice->SayLine(line, priority, kSLPH_NONE, Name(), vec2(0.0f, 0.0f), false, nullptr);
  return 0;
}

int Game_SayLine(lua_State* state) { return SayLineCommon(state, false); }
int Game_LVSayLine(lua_State* state) { return SayLineCommon(state, true); }

}  // namespace

void RegisterDialogScriptFunctions() {
  // Keeps a second call from appending the same names again. The flag is a plain bool without a
  // lock, so calls must not overlap.
  static bool registered = false;
  if (registered) return;
  registered = true;
  SayLineAction::GetStaticType();
  PlayDialogSetAction::GetStaticType();
  static const ScriptBindingEntry kDialogEntries[] = {
      {"StartChatter", &Dialog_StartChatter},
      {"StopChatter", &Dialog_StopChatter},
      {"ShutUp", &Dialog_ShutUp},
      {"PlayNextLineInSet", &Dialog_PlayNextLineInSet},
      {"PlayNextLineInSetByName", &Dialog_PlayNextLineInSetByName},
      {"AddDialogSetByName", &Dialog_AddDialogSetByName},
      {"SetChatterDialogSet", &Dialog_SetChatterDialogSet},
      {"SetGenericReactionsFor", &Dialog_SetGenericReactionsFor},
      {"SetDialogSetForDialogType", &Dialog_SetDialogSetForDialogType},
      {"PauseAllNonScriptedDialog", &Dialog_PauseAllNonScriptedDialog},
      {"TeamCheer", &Dialog_TeamCheer},
  };
  // Entries are appended in array order, so a function inserted in the middle shifts those after
  // it.
  for (const ScriptBindingEntry& entry : kDialogEntries) g_dialogScriptBindings.Append(entry.name, entry.function);
  g_gameScriptBindings.Append("SayLine", &Game_SayLine);
  g_gameScriptBindings.Append("LVSayLine", &Game_LVSayLine);
}
