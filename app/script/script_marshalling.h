// How engine objects cross into scripts and back.
//
// An entity or component travels as a light userdata holding its address;
// scripts may wrap it in their own tables, which the readers understand:
//   light userdata          the object at that address, when it is a live
//                           entity or a component of one (anything else,
//                           such as a number turned into a pointer, names
//                           nothing)
//   text                    the live entity of that name, worlds in order
//   {__cpp_ref = pointer}   the object at that address (checked as above)
//   {__cpp_ref = false}     nothing: the object is gone
//   {__script = t, __component_class = "Class"}
//                           the component of that class (or a derived one)
//                           on the entity that table t names
// Fields are read raw. Prototypes are named by a text or {"Proto", name},
// resources by a text or {"Resource", path}; the tags are case-sensitive.
// Vectors and colours travel as separate numbers.
//
// Threads: the main thread, like the script states. Failures: readers
// answer null; none raises a script error or logs.
#pragma once

#include "core/types.h"

struct lua_State;
class Component;
class Entity;
class RTTIObject;
class RTTIPrototype;
class RTTIType;
struct vec2;
struct vec3;

// The entity or component argument `index` names, or null; with a required
// type the object must be of it (or derived). A text names only entities,
// so with a required type that is not an entity type it names nothing.
RTTIObject* LuaToEntity(int index, lua_State* state, const RTTIType* required);
// The live entity, or component of a live entity, at that address; null
// for any other pointer. The address is never read before it is found.
RTTIObject* FindLiveScriptObject(const void* pointer);

RTTIPrototype* LuaToPrototype(lua_State* state, int index);
// The path of a resource reference, or null.
const char* LuaToResourceName(lua_State* state, int index);
// The number argument at `index` when it is finite; false, with `out`
// untouched, for NaN and infinities (and, for a float, for numbers beyond
// its range). Scripts must not pass such numbers on into positions,
// angles or counts.
bool LuaToFiniteNumber(lua_State* state, int index, f64& out);
bool LuaToFiniteNumber(lua_State* state, int index, f32& out);
// Interns the text (inserting it) and finds the first live entity of that
// name in the worlds' order; null when none.
Entity* FindEntityByText(const char* text);

// Raw "__cpp_ref" of the table at index (non-positive: from the top):
// 1 and the pointer for a light userdata, 2 and null for a boolean, 0 and
// `out` untouched otherwise.
int ReadCppRef(int index, lua_State* state, void** out);
// The component-table form at index: 0 when "__script" is not a table or
// has no usable "__cpp_ref"; 2 (null) when that table is dead; 1 when it
// names an entity, with the entity's component of the class named by
// "__component_class" (null when the name or component is unknown).
int ReadScriptComponent(lua_State* state, int index, Component** out);

void PushPointerOrNil(const void* pointer, lua_State* state);
void PushVec3(const vec3& vector, lua_State* state);
// Four numbers (a colour's red, green, blue, alpha).
void PushVec4(const f32* values, lua_State* state);
// Arguments 3-4, 3-5 or 3-6 as numbers.
void ReadVec2Args(lua_State* state, vec2& out);
void ReadVec3Args(lua_State* state, vec3& out);
void ReadVec4Args(lua_State* state, f32* out);
// The decimal text of value ("%i").
void PushIntAsString(lua_State* state, s32 value);

// A plain unnamed entity of prototype name "Testing" in the world of that
// index and the "Debug" domain; null when either is missing.
Entity* CreateTestEntity(s32 worldIndex);
// The player index of the developer-console command being run: the number
// in the current script state's global "__currentPlayer", else -1.
s32 GetConsoleCommandPlayer();
// The entity of the player a script command acts for, or null.
Entity* GetLocalPlayerEntity();
