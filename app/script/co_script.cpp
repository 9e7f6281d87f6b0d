/*
 * Links one Lua table to a component through a registry reference, and calls back into the script
 * when the link ends and on each tick. m_scriptRef and m_state are set and cleared together, with
 * -1 meaning nothing is bound. Scripts reach Bind and the lookup through two C functions appended
 * to g_gameScriptBindings.
 */
#include "app/script/co_script.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_object.h"
#include "object/script/script_binding_table.h"

RTTIType* CoScript::GetStaticType() {
  return StaticTypeRecord<CoScript>(&Component::GetStaticType, &ClassFactory<CoScript>, &Component::GetAttributes,
                                    kMEMTAG_Object);
}

void CoScript::OnDetached() { Unbind(); }

void CoScript::Bind(lua_State* state, int index) {
  // The pushes below would shift a relative index, so it is made absolute: with two values on the
  // stack, -1 becomes 2.
  if (index < 0) index = lua_gettop(state) + index + 1;
  // Unbinding comes before the new mark is written. Rebinding the same table therefore first sets
  // its "__cpp_ref" to false and then to the owner again. Unbind restores the stack height, so
  // index stays valid.
  Unbind();
  lua_pushvalue(state, index);
  m_scriptRef = luaL_ref(state, LUA_REGISTRYINDEX);
  m_state = state;
  lua_pushstring(state, "__cpp_ref");
  PushPointerOrNil(GetOwner(), state);
  lua_rawset(state, index);
}

void CoScript::Unbind() {
  if (m_scriptRef == -1) return;
  lua_State* state = m_state;
  const s32 ref = m_scriptRef;
  // Cleared before any script code runs, so an "onDestroyed" that leads back to Unbind returns at
  // the first check.
  m_scriptRef = -1;
  m_state = nullptr;
  // The state the table lives in has been closed or replaced.
  if (state == nullptr || state != GetCurrentScriptState()) return;

  const int top = lua_gettop(state);
  lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
  if (lua_type(state, -1) == LUA_TTABLE) {
    const int table = lua_gettop(state);
    // An ordinary read: a metatable may supply the method.
    lua_getfield(state, table, "onDestroyed");
    lua_pushvalue(state, table);
    // A table without the method needs no test: calling nil fails inside lua_pcall and the message
    // is popped.
    if (lua_pcall(state, 1, 0, 0) != 0) lua_pop(state, 1);
    // Marked dead only after the method has run, so "onDestroyed" can still use the table as its
    // entity.
    lua_pushstring(state, "__cpp_ref");
    lua_pushboolean(state, 0);
    lua_rawset(state, table);
  }
  lua_settop(state, top);
  luaL_unref(state, LUA_REGISTRYINDEX, ref);
}

void ScriptSystemTick(f32 stepSeconds) {
  lua_State* state = GetCurrentScriptState();
  if (state == nullptr) return;
  lua_getglobal(state, "ScriptSystem_Tick");
  if (lua_type(state, -1) != LUA_TFUNCTION) {
    lua_pop(state, 1);
    return;
  }
  lua_pushnumber(state, stepSeconds);
  if (lua_pcall(state, 1, 0, 0) != 0) lua_pop(state, 1);
}

namespace {

int CoScript_Init(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  auto* component = static_cast<CoScript*>(LuaToEntity(1, state, CoScript::GetStaticType()));
  if (component == nullptr || lua_type(state, 2) != LUA_TTABLE) return 0;
  component->Bind(state, 2);
  return 0;
}

int CoScript_GetScriptFromEntity(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  auto* component = static_cast<CoScript*>(entity->GetComponentOfType(CoScript::GetStaticType()));
  if (component == nullptr) return 0;
  // A reference number has meaning only in the registry it was made in, so a caller on another
  // lua_State gets nil. An entity without the component returns no value at all.
  if (component->GetScriptRef() == -1 || component->GetScriptState() != state)
    lua_pushnil(state);
  else
    lua_rawgeti(state, LUA_REGISTRYINDEX, component->GetScriptRef());
  return 1;
}

}  // namespace

void RegisterScriptComponentBindings() {
  static bool registered = false;
  if (registered) return;
  // Without this flag a second call would append both names again.
  registered = true;
  CoScript::GetStaticType();
  g_gameScriptBindings.Append("CoScript_Init", &CoScript_Init);
  g_gameScriptBindings.Append("CoScript_GetScriptFromEntity", &CoScript_GetScriptFromEntity);
}
