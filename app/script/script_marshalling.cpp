/*
 * Turns script values into engine objects and back. Object pointers arriving from scripts pass
 * through FindLiveScriptObject, which accepts one only if it is found among the current entities
 * and their components. LuaToEntity is the general entry: it picks a reader by Lua type, using
 * ReadCppRef and ReadScriptComponent for tables and FindEntityByText for strings, then filters by
 * the required type. The table readers use raw access, so no metamethod runs, and leave the stack
 * as they found it.
 */
#include "app/script/script_marshalling.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <cstring>

#include "app/script/script_host.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"

namespace {

// Makes a relative index survive later pushes: with five values on the stack, -1 becomes 5.
// Pseudo-indices such as the registry do not depend on the top and pass unchanged.
int AbsoluteScriptIndex(lua_State* state, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(state) + index + 1;
}

// The text at element 2 of a {tag, text} table whose element 1 is exactly
// `tag`, or null.
const char* TaggedTableText(lua_State* state, int index, const char* tag) {
  index = AbsoluteScriptIndex(state, index);
  lua_rawgeti(state, index, 1);
  // The type test comes first because lua_tostring would convert a number inside the slot and
  // gives null for other types, which strcmp cannot take.
  const bool tagged = lua_type(state, -1) == LUA_TSTRING && std::strcmp(lua_tostring(state, -1), tag) == 0;
  lua_pop(state, 1);
  if (!tagged) return nullptr;
  lua_rawgeti(state, index, 2);
  // The table keeps the text alive.
  const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
  lua_pop(state, 1);
  return text;
}

// A null `required` means that any type will do.
RTTIObject* ObjectOfRequiredType(RTTIObject* object, const RTTIType* required) {
  if (object == nullptr || required == nullptr) return object;
  return IsA(object->GetType(), required) ? object : nullptr;
}

}  // namespace

// Compares addresses only and never reads through `pointer`, so a stale or made-up value simply
// finds nothing. The cost grows with the number of entities and components, since each lookup
// walks them until it hits.
RTTIObject* FindLiveScriptObject(const void* pointer) {
  if (pointer == nullptr) return nullptr;
  const EntityHandleTable& handles = EntityHandleTable::Get();
  const s32 last = handles.GetHighWaterMark();
  const s32 capacity = handles.GetCapacity();
  // The high water mark is itself a slot to visit, hence <=, and the capacity keeps the walk
  // inside the table.
  for (s32 slot = 0; slot <= last && slot < capacity; ++slot) {
    Entity* entity = handles.GetEntity(slot);
    if (entity == nullptr) continue;
    if (entity == pointer) return entity;
    for (u32 i = 0, count = entity->GetComponentCount(); i < count; ++i) {
      Component* component = entity->GetComponentAt(i);
      if (component == pointer) return component;
    }
  }
  return nullptr;
}

// Answers 1 for a pointer, 2 for a boolean, which stands for a null reference, and 0 when the
// table has no such field. At 0 `out` is not written.
int ReadCppRef(int index, lua_State* state, void** out) {
  index = AbsoluteScriptIndex(state, index);
  if (lua_type(state, index) != LUA_TTABLE) return 0;
  lua_pushstring(state, "__cpp_ref");
  lua_rawget(state, index);
  int result = 0;
  if (lua_type(state, -1) == LUA_TLIGHTUSERDATA) {
    *out = lua_touserdata(state, -1);
    result = 1;
  } else if (lua_type(state, -1) == LUA_TBOOLEAN) {
    *out = nullptr;
    result = 2;
  }
  lua_pop(state, 1);
  return result;
}

// Answers 0 when the table is no script component, 2 when its entity reference is the boolean
// form, and otherwise 1. A 1 does not promise a component: `out` is null if the entity is gone,
// the class is unknown or the entity has no such component.
int ReadScriptComponent(lua_State* state, int index, Component** out) {
  index = AbsoluteScriptIndex(state, index);
  if (lua_type(state, index) != LUA_TTABLE) return 0;
  lua_pushstring(state, "__script");
  lua_rawget(state, index);
  void* pointer = nullptr;
  const int found = lua_type(state, -1) == LUA_TTABLE ? ReadCppRef(-1, state, &pointer) : 0;
  lua_pop(state, 1);
  if (found == 0) return 0;
  if (found == 2) {
    *out = nullptr;
    return 2;
  }
  *out = nullptr;
  RTTIObject* object = FindLiveScriptObject(pointer);
  // The lookup can also return a component, so the type is checked before the cast to Entity
  // below.
  if (object == nullptr || !IsA(object->GetType(), Entity::GetStaticType())) return 1;
  lua_pushstring(state, "__component_class");
  lua_rawget(state, index);
  if (lua_type(state, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    // Looked up only: a class name the engine never saw names nothing.
    const Name className = Name::Intern(text, u32(length), kNAME_Find);
    const RTTIType* type = className.IsEmpty() ? nullptr : RTTIType::FindByName(className);
    if (type != nullptr) *out = static_cast<Entity*>(object)->GetComponentOfType(type);
  }
  lua_pop(state, 1);
  return 1;
}

RTTIObject* LuaToEntity(int index, lua_State* state, const RTTIType* required) {
  index = AbsoluteScriptIndex(state, index);
  RTTIObject* object = nullptr;
  switch (lua_type(state, index)) {
    case LUA_TLIGHTUSERDATA:
      object = FindLiveScriptObject(lua_touserdata(state, index));
      break;
    case LUA_TTABLE: {
      void* pointer = nullptr;
      const int cppRef = ReadCppRef(index, state, &pointer);
      if (cppRef == 1) {
        object = FindLiveScriptObject(pointer);
      } else if (cppRef == 0) {
        Component* component = nullptr;
        if (ReadScriptComponent(state, index, &component) == 1) object = component;
      }
      break;
    }
    case LUA_TSTRING:
      // Text can only name an entity, so the search is skipped when the required type is not
      // Entity or derived from it.
      if (required != nullptr && (required->Depth == 0 || !IsA(required, Entity::GetStaticType()))) return nullptr;
      object = FindEntityByText(lua_tostring(state, index));
      break;
    default:
      break;
  }
  return ObjectOfRequiredType(object, required);
}

RTTIPrototype* LuaToPrototype(lua_State* state, int index) {
  const char* name = nullptr;
  if (lua_type(state, index) == LUA_TSTRING)
    name = lua_tostring(state, index);
  else if (lua_type(state, index) == LUA_TTABLE)
    name = TaggedTableText(state, index, "Proto");
  return name != nullptr ? FindPrototypeByName(name) : nullptr;
}

bool LuaToFiniteNumber(lua_State* state, int index, f64& out) {
  // lua_tonumber gives 0 for a value that is no number, so such an argument passes as 0. On
  // failure `out` keeps its old value.
  const f64 value = lua_tonumber(state, index);
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

bool LuaToFiniteNumber(lua_State* state, int index, f32& out) {
  // Narrowed before the test, so a number that is finite as f64 but too large for f32, such as
  // 1e300, is refused.
  const f32 value = f32(lua_tonumber(state, index));
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

const char* LuaToResourceName(lua_State* state, int index) {
  if (lua_type(state, index) == LUA_TSTRING) return lua_tostring(state, index);
  if (lua_type(state, index) == LUA_TTABLE) return TaggedTableText(state, index, "Resource");
  return nullptr;
}

Entity* FindEntityByText(const char* text) {
  if (text == nullptr) return nullptr;
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr) return nullptr;
  return simulation->FindEntityByName(Name::Intern(text, kNAME_Copy));
}

void PushPointerOrNil(const void* pointer, lua_State* state) {
  if (pointer == nullptr)
    lua_pushnil(state);
  else
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
}

void PushVec3(const vec3& vector, lua_State* state) {
  lua_pushnumber(state, vector.x);
  lua_pushnumber(state, vector.y);
  lua_pushnumber(state, vector.z);
}

void PushVec4(const f32* values, lua_State* state) {
  for (int i = 0; i < 4; ++i) lua_pushnumber(state, values[i]);
}

// The values start at argument 3, after two arguments that the calling binding reads itself.
// Missing ones read as 0.
void ReadVec2Args(lua_State* state, vec2& out) {
  out.x = f32(lua_tonumber(state, 3));
  out.y = f32(lua_tonumber(state, 4));
}

void ReadVec3Args(lua_State* state, vec3& out) {
  out.x = f32(lua_tonumber(state, 3));
  out.y = f32(lua_tonumber(state, 4));
  out.z = f32(lua_tonumber(state, 5));
}

void ReadVec4Args(lua_State* state, f32* out) {
  for (int i = 0; i < 4; ++i) out[i] = f32(lua_tonumber(state, 3 + i));
}

void PushIntAsString(lua_State* state, s32 value) { lua_pushfstring(state, "%d", int(value)); }

Entity* CreateTestEntity(s32 worldIndex) {
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr) return nullptr;
  Domain* debug = FindDomain(Name::Intern("Debug", kNAME_Copy));
  return Entity::Create(Name::Intern("Testing", kNAME_Copy), simulation->GetWorld(worldIndex), debug);
}

// Answers -1 when there is no current state or the global is not a number, which
// GetLocalPlayerEntity takes as "not set".
s32 GetConsoleCommandPlayer() {
  lua_State* state = GetCurrentScriptState();
  if (state == nullptr) return -1;
  lua_getglobal(state, "__currentPlayer");
  const s32 index = lua_type(state, -1) == LUA_TNUMBER ? LuaToInt(-1, state) : -1;
  lua_pop(state, 1);
  return index;
}

Entity* GetLocalPlayerEntity() {
  SessionHooks& session = GetSessionHooks();
  if (!session.HasLocalPlayer()) return nullptr;
  s32 index = GetConsoleCommandPlayer();
  // A player set by the script global wins over the session's own index. Either one is then
  // checked for sign before the unsigned comparison, where a negative index would look huge.
  if (index < 0) index = session.GetLocalPlayerIndex();
  if (index < 0 || u32(index) >= session.GetPlayerCount()) return nullptr;
  return session.GetPlayerEntity(u32(index));
}
