/*
 * Implements the debug functions that scripts call by name. A typical binding checks its argument
 * count, reads the Lua stack, acts on an engine object and returns how many values it pushed, so a
 * wrong count mostly ends as a call without results. Resource bindings name a row of the resource
 * table: LoadResource answers the row as text, and the attribute functions and SaveResource take
 * it back. The walks hand a visitor to the table and share their filter and counter with it
 * through DebugState, which also records the clumps and memory blocks that scripts have made.
 * RegisterDebugScriptBindings has to run before scripts can find any of this.
 */
#include "app/debug/debug_script_bindings.h"
#include "core/math/saturate.h"

extern "C" {
#include <lua.h>
}

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/debug/debug_render_list.h"
#include "app/developer_console.h"
#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "render/environment/debug_shapes.h"
#include "resource/clumps/clump.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/files/rs_log.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// --- state --------------------------------------------------------------------

// Every piece of state lives on the heap and is never destroyed, so that no
// entity reference is released after the handle table is gone at exit.
struct DebugScriptState {
  // Memory taken by DebugAllocate and owned here until DebugFreeWastedMemory releases it.
  std::vector<void*> blocks;
  // Sum of the requested sizes of the blocks above, so it has to change whenever they do: three
  // blocks of 1024 make 3072.
  u64 bytes = 0;
  Name profiledComponent;
  // Bit n stands for render group n. This is separate from the nine-group mask inside
  // DebugRenderList.
  u32 renderGroupMask = 0;
  EntityRef testEntity;
  // Clumps made by DebugLoadClump and not yet deleted. A pointer coming from a script is looked up
  // here before it is used.
  std::set<Clump*> clumps;
  // The preload filter and the counter of the walks.
  const char* pattern = nullptr;
  // A type passes the filter when its own mask shares at least one bit with this one.
  u32 categoryMask = 0xFFFF;
  bool skipUnloadable = false;
  // Has to be set to 0 before a walk whose count is reported, since the visitors only ever add to
  // it.
  u32 visited = 0;
};

// The object is built on the first call. Only the pointer is static, so no destructor runs at
// exit.
DebugScriptState& DebugState() {
  static auto* state = new DebugScriptState;
  return *state;
}

// Above this, Allocate does nothing: a script's typo must not take every
// byte of the machine.
constexpr s64 kDebugMaxKilobytes = 1024 * 1024;

// Turns a null text into an empty one, because callers append the result to a std::string, which
// must not be given null.
const char* DebugNameText(const Name& name) {
  const char* text = name.Text();
  return text != nullptr ? text : "";
}

// An explicit nil counts as missing, so Sleep(nil) takes the same default as Sleep().
bool DebugHasArg(lua_State* state, int index) { return lua_gettop(state) >= index && !lua_isnil(state, index); }

// A number truncated towards zero and saturated to the int range (NaN: 0).
s32 DebugIntArg(lua_State* state, int index) {
  // Script constants arrive as light userdata, for which lua_tonumber would give 0, so they need
  // their own conversion.
  if (lua_type(state, index) == LUA_TLIGHTUSERDATA) return LuaToInt(index, state);
  // The value passes through f32, so whole numbers are exact only up to 16777216; 16777217 comes
  // out as 16777216. A fraction is cut off: -2.7 gives -2.
  return SaturateToS32(f64(f32(lua_tonumber(state, index))));
}

// The row an argument names: decimal text (or a number); -1 for anything
// that is not a whole number in the int range.
s64 DebugRowArg(lua_State* state, int index) {
  // A number is cut like any other integer argument, so 7.9 names row 7.
  if (lua_type(state, index) == LUA_TNUMBER) return DebugIntArg(state, index);
  if (lua_type(state, index) != LUA_TSTRING) return -1;
  const char* text = lua_tostring(state, index);
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise turn down
  // a good number.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // When end equals text, no digits were read, as with "abc". The int bounds also keep the later
  // cast to int in PushUnknownResource exact.
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
  return value;
}

// The row's descriptor, or null when the row is outside the table or has
// no type.
const RsTypeDescriptor* DebugRowDescriptor(Rs_InstanceMgr* table, s64 row) {
  // The comparison is made in signed 64 bits, so the -1 of DebugRowArg is turned down here instead
  // of becoming a huge u32 row.
  if (table == nullptr || row < 0 || row >= s64(table->GetRowCount())) return nullptr;
  return table->GetRowDescriptor(u32(row));
}

// Accepts null, so it can be chained straight onto DebugRowDescriptor. Null comes back both for a
// row without a type and for a type without an attribute function.
const Array<Attribute*>* DebugAttributeList(const RsTypeDescriptor* descriptor) {
  return descriptor != nullptr && descriptor->GetAttributes != nullptr ? descriptor->GetAttributes() : nullptr;
}

// The longest int has 11 characters, which brings the message to 30, well inside the buffer. An
// argument that could not be read as a row shows up as '-1'.
void PushUnknownResource(lua_State* state, s64 row) {
  char text[64];
  std::snprintf(text, sizeof(text), "Unknown resource '%i'", int(row));
  lua_pushstring(state, text);
}

// Text objects are reflected: their attributes count from the type word.
void* DebugAttributeBase(void* object) {
  // The cast is unchecked: the pointer has to address the object's RTTIObject part, or the base
  // worked out from it is wrong.
  return object != nullptr ? static_cast<RTTIObject*>(object)->AttributeBase() : nullptr;
}

// Compares identity pointers, so only exactly the type T matches, not a derived or convertible
// one.
template <class T>
bool DebugIsType(const TypeIdentity* identity) {
  return identity == TypeIdentityOf<T>();
}

// The resource type a handle type names: "class RsRef<class Texture>" ->
// "Texture" (after the second blank, up to the closing bracket).
std::string DebugResourceTypeName(const char* typeName) {
  // 11 is the length of "class RsRef". Any other type name gives an empty result, which callers
  // take as "not a handle".
  if (typeName == nullptr || std::strncmp(typeName, "class RsRef", 11) != 0) return "";
  const char* first = std::strchr(typeName, ' ');
  // The second blank is the one inside the brackets. A name without it, such as "class
  // RsRef<Texture>", gives an empty result.
  const char* second = first != nullptr ? std::strchr(first + 1, ' ') : nullptr;
  if (second == nullptr) return "";
  const char* close = std::strchr(second + 1, '>');
  return close != nullptr ? std::string(second + 1, close) : std::string(second + 1);
}

// The metadata items of an attribute, each ended by 0x02.
std::string DebugAttributeMetadata(const Attribute& attribute) {
  // Items come in the order enumValues, extensions, uihint, and one that does not apply is left
  // out. A hinted enum with the names Low and High gives "enumValues=Low,High", 0x02,
  // "uihint=...", 0x02.
  std::string metadata;
  const TypeIdentity* identity = attribute.GetTypeInfo();
  if (identity != nullptr && EnumRegistry::FindValueTable(identity) != nullptr) {
    Array<String> names(kMEMTAG_TitleMisc);
    EnumRegistry::ListNames(identity, names);
    metadata += "enumValues=";
    for (u32 i = 0; i < names.Count(); ++i) {
      if (i != 0) metadata += ",";
      metadata += names[i].CStr();
    }
    metadata += '\x02';
  }
  const std::string resourceType = DebugResourceTypeName(identity != nullptr ? identity->name : nullptr);
  if (!resourceType.empty()) {
    // A handle to a type that is not registered simply gets no extensions item.
    if (const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(resourceType.c_str())) {
      String extensions;
      GetTypeExtensions(extensions, descriptor);
      metadata += "extensions=";
      metadata += extensions.CStr();
      metadata += '\x02';
    }
  }
  if (attribute.TypeHint != nullptr) {
    metadata += "uihint=";
    metadata += attribute.TypeHint;
    metadata += '\x02';
  }
  return metadata;
}

// --- functions that do nothing ----------------------------------------------------

int DebugNothing(lua_State*) { return 0; }

int DebugFalse(lua_State* state) {
  lua_pushboolean(state, false);
  return 1;
}

int DebugStartProfiling(lua_State* state) {
  if (lua_gettop(state) > 2) return 0;
  lua_pushboolean(state, false);
  return 1;
}

int DebugRenderGetGroupEnabled(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  lua_pushboolean(state, false);
  return 1;
}

// An argument that is not an entity gets no result at all, while a valid entity gets false.
int DebugIsPlayerStuck(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (LuaToEntity(1, state, Entity::GetStaticType()) == nullptr) return 0;
  lua_pushboolean(state, false);
  return 1;
}

int DebugDumpJoints(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  LuaToEntity(1, state, Entity::GetStaticType());
  return 0;
}

// std::abort does not return, so the process ends here and no result count is needed.
int DebugTestSegFault(lua_State*) {
  // Exercises the crash handler the way a real fault would reach it.
  std::abort();
}

// --- level, time and simulation ----------------------------------------------

int DebugGetLevelName(lua_State* state) {
  // Without a level there are no results; with one there is a single nil. Both read as nil in a
  // script, but the number of values differs.
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr || simulation->GetLevel() == nullptr) return 0;
  // Levels are not resources yet: the handle is never valid.
  lua_pushnil(state);
  return 1;
}

int DebugSleep(lua_State* state) {
  if (lua_gettop(state) > 1) return 0;
  // A call without an argument sleeps for one second.
  const f64 seconds = DebugHasArg(state, 1) ? f64(f32(lua_tonumber(state, 1))) : 1.0;
  f64 milliseconds = seconds * 1000.0;
  // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
  if (!(milliseconds > 0.0)) milliseconds = 0.0;
  // This is the largest u32. Converting a larger floating value to u32 would be undefined.
  if (milliseconds > 4294967295.0) milliseconds = 4294967295.0;
  // Anything under one millisecond only yields: 0.0005 seconds is 0.5 ms, which is cut to 0.
  // Sleep(0.25) waits 250 ms.
  if (u32(milliseconds) == 0)
    plat::YieldThread();
  else
    plat::SleepMs(u32(milliseconds));
  return 0;
}

int DebugSetSimulationPeriod(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  f32 period = f32(lua_tonumber(state, 1));
  // Keeps the period between 0.0005 and 1. The negated comparison also catches NaN, and an
  // argument that is not a number reads as 0 and is raised to 0.0005.
  if (!(period >= 0.0005f)) period = 0.0005f;
  if (period > 1.0f) period = 1.0f;
  const s32 index = DebugHasArg(state, 2) ? DebugIntArg(state, 2) : 0;
  SimulationManager* simulation = SimulationManager::Get();
  // With no simulation, or no world for the index, the call is ignored without a message.
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(index) : nullptr;
  if (world != nullptr) world->SetStepPeriod(period);
  return 0;
}

// Carries out the deletions queued in the game and effects worlds now. Either world may be absent
// and is then passed over.
int DebugGarbageCollect(lua_State*) {
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr) return 0;
  for (s32 index : {WORLD_Game, WORLD_FX})
    if (SimWorld* world = simulation->GetWorld(index)) world->FlushDeletions();
  return 0;
}

// Creates an entity and queues its deletion at once, while testEntity keeps a reference. The
// reference is assigned first, before the entity is on its way out, and stays until the next call
// assigns another.
int DebugTestEnt(lua_State*) {
  Entity* entity = CreateTestEntity(WORLD_Game);
  if (entity == nullptr) return 0;
  DebugState().testEntity.Assign(entity);
  entity->QueueDelete();
  return 0;
}

// --- overlays ----------------------------------------------------------------------

int DebugRegisterEntity(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Entity's own type is passed as the wanted type, which is what the cast from the untyped result
  // relies on. The same pattern recurs in the other entity bindings.
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  // Passing true marks the overlay as forced, so switching groups off does not take it away.
  if (entity != nullptr) DebugRenderList::Get().AddEntity(entity, true);
  return 0;
}

int DebugDeregisterEntity(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity != nullptr) DebugRenderList::Get().RemoveEntity(entity);
  return 0;
}

int DebugEntitySetGroupEnabled(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  DebugRenderList::Get().SetGroupEnabled(DebugIntArg(state, 1), LuaToBool(2, state));
  return 0;
}

// A group outside 0 to 8 answers false, because IsGroupEnabled checks the range before it shifts.
int DebugEntityGetGroupEnabled(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  lua_pushboolean(state, DebugRenderList::Get().IsGroupEnabled(DebugIntArg(state, 1)));
  return 1;
}

int DebugRenderSetGroupEnabled(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  const s32 group = DebugIntArg(state, 1);
  // A shift by 32 or more, or by a negative amount, is undefined, so such groups are dropped.
  // Switching group 3 on sets 0x8, and switching it off clears that bit alone.
  if (group < 0 || group > 31) return 0;
  u32& mask = DebugState().renderGroupMask;
  if (LuaToBool(2, state))
    mask |= 1u << group;
  else
    mask &= ~(1u << group);
  return 0;
}

// --- ground queries (no physics world answers them yet) ----------------------

int DebugComputeMaxHeightAt(lua_State* state) {
  // Three arguments are answered with nil, meaning no height is known; any other count gets no
  // result.
  if (lua_gettop(state) != 3) return 0;
  lua_pushnil(state);
  return 1;
}

int DebugGetHeightAt(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  lua_pushnil(state);
  return 1;
}

int DebugGetGroundPos(lua_State* state) {
  // A fourth argument is accepted so that such calls still get an answer, but it is not read.
  const int count = lua_gettop(state);
  if (count != 3 && count != 4) return 0;
  // Without ground below, the point's own height is answered.
  lua_pushnumber(state, lua_Number(f32(lua_tonumber(state, 1))));
  // The arguments are addressed from the bottom of the stack, so the value pushed just before does
  // not shift indices 2 and 3.
  lua_pushnumber(state, lua_Number(f32(lua_tonumber(state, 2))));
  lua_pushnumber(state, lua_Number(f32(lua_tonumber(state, 3))));
  return 3;
}

int DebugGetMaterial(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  lua_pushnumber(state, 0);
  return 1;
}

// Answers 0 for an argument that resolves to an entity and gives no result otherwise.
int DebugGCL(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (LuaToEntity(1, state, Entity::GetStaticType()) == nullptr) return 0;
  lua_pushnumber(state, 0);
  return 1;
}

int DebugSCL(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  LuaToEntity(1, state, Entity::GetStaticType());
  return 0;
}

// Installed through SetCopyPoseFunction. While it is null, CopyPose checks and converts its
// arguments but copies nothing.
CopyPoseFunction g_copyPose = nullptr;

// The destination comes first and the source second, in the script call and in the installed
// function alike.
int DebugCopyPose(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  auto* destination = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  auto* source = static_cast<Entity*>(LuaToEntity(2, state, Entity::GetStaticType()));
  if (g_copyPose != nullptr && destination != nullptr && source != nullptr) g_copyPose(destination, source);
  return 0;
}

// --- debug shapes ------------------------------------------------------------------

// Whether arguments first..last are all numbers (a shape made of a
// mistyped argument would silently sit at 0).
bool AllNumbers(lua_State* state, int first, int last) {
  // lua_type is used because lua_isnumber would also accept numeric text such as "5". An index
  // past the last argument has no type and fails too.
  for (int i = first; i <= last; ++i)
    if (lua_type(state, i) != LUA_TNUMBER) return false;
  return true;
}

// Takes two points as six numbers, optionally followed by three colour values. Counts of 7 and 8
// would be a partial colour and are turned down. The default colour is white.
int DebugCreateLine(lua_State* state) {
  const int count = lua_gettop(state);
  if ((count != 6 && count != 9) || !AllNumbers(state, 1, count)) return 0;
  const vec3 start(f32(lua_tonumber(state, 1)), f32(lua_tonumber(state, 2)), f32(lua_tonumber(state, 3)));
  const vec3 end(f32(lua_tonumber(state, 4)), f32(lua_tonumber(state, 5)), f32(lua_tonumber(state, 6)));
  f32 color[3] = {1.0f, 1.0f, 1.0f};
  if (count == 9)
    for (int i = 0; i < 3; ++i) color[i] = f32(lua_tonumber(state, 7 + i));
  // The pointer is handed to the script without being recorded in DebugState, unlike the clumps;
  // ClearDebugEntities takes no pointer.
  PushPointerOrNil(SpawnDebugLine(start, end, color), state);
  return 1;
}

// The accepted layouts are 3 numbers for the centre, 4 with the fourth centre component, 7 with
// three colour values and 8 with the fourth colour value as well. Counts of 5 and 6 would leave
// the colour incomplete.
int DebugCreateSphere(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 3 || count > 8 || count == 5 || count == 6 || !AllNumbers(state, 1, count)) return 0;
  f32 centre[4] = {f32(lua_tonumber(state, 1)), f32(lua_tonumber(state, 2)), f32(lua_tonumber(state, 3)), 1.0f};
  // The fourth component stays 1 unless it is given. A script that wants a colour has to give it
  // too, since the colour starts at argument 5.
  if (count >= 4) centre[3] = f32(lua_tonumber(state, 4));
  f32 color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (count >= 7)
    for (int i = 0; i < 3; ++i) color[i] = f32(lua_tonumber(state, 5 + i));
  if (count == 8) color[3] = f32(lua_tonumber(state, 8));
  PushPointerOrNil(SpawnDebugSphere(centre, color), state);
  return 1;
}

int DebugClearEntities(lua_State*) {
  ClearDebugEntities();
  return 0;
}

int DebugProfileComponentTick(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // The text belongs to Lua and may be collected after the call, so the name is interned with a
  // copy of it.
  DebugState().profiledComponent = Name::Intern(LuaToStringOrEmpty(1, state), kNAME_Copy);
  return 0;
}

// --- resource log ----------------------------------------------------------------

int DebugStartRsLog(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  RsLog::Start(LuaToStringOrEmpty(1, state));
  return 0;
}

int DebugStopRsLog(lua_State*) {
  RsLog::Stop();
  return 0;
}

// --- attributes ----------------------------------------------------------------------

// The attribute named by argument 2 in the type of the row given by
// argument 1, and the row's loaded object (null when it holds none).
struct DebugRowAttribute {
  // Null after a successful lookup means that the row's type has no attribute of that name.
  const Attribute* attribute = nullptr;
  // The address attribute reads and writes are given, which is the object's AttributeBase, not the
  // object pointer. It is looked up only when the attribute was found.
  void* base = nullptr;
};

// False, after pushing "Unknown resource '%i'", when the row has no type;
// the attribute is null when the type has no such attribute.
bool DebugResolveRowAttribute(lua_State* state, DebugRowAttribute& out) {
  const s64 row = DebugRowArg(state, 1);
  const Name name = Name::Intern(LuaToStringOrEmpty(2, state), kNAME_Copy);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* descriptor = DebugRowDescriptor(table, row);
  // DebugRowDescriptor gives null for a missing table or a row out of range, so past this test the
  // table can be used and the cast of row to u32 is exact.
  if (descriptor == nullptr) {
    PushUnknownResource(state, row);
    return false;
  }
  const Array<Attribute*>* list = DebugAttributeList(descriptor);
  out.attribute = list != nullptr ? FindAttribute(name, *list) : nullptr;
  if (out.attribute != nullptr) out.base = DebugAttributeBase(table->GetLoadedObject(u32(row)));
  return true;
}

// Reads the attribute into an Any and picks the Lua form by the value's type: one result for
// scalars, pointers and text, two for vec2, three for vec3 and Euler, four for Color. An unknown
// row or attribute answers with a message string, so a script has to tell that from a text value.
int DebugGetAttribute(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 2 && count != 3) return 0;
  DebugRowAttribute found;
  // The message is already on the stack, so it is the single result.
  if (!DebugResolveRowAttribute(state, found)) return 1;
  if (found.attribute == nullptr) {
    lua_pushstring(state, "Unknown Attribute");
    return 1;
  }
  // There is nothing to read from a row that holds no object.
  if (found.base == nullptr) return 0;
  const Attribute* attribute = found.attribute;
  void* base = found.base;
  Any value;
  attribute->ToAny(value, base);
  const TypeIdentity* identity = value.GetTypeInfo();
  // Obtained from value, so value has to stay alive and unchanged while the branches below read
  // through this pointer.
  const void* at = value.GetValuePointer();
  if (identity == nullptr || at == nullptr) return 0;
  if (DebugIsType<bool>(identity)) {
    lua_pushboolean(state, *static_cast<const bool*>(at));
    return 1;
  }
  if (DebugIsType<int>(identity)) {
    // Signed values go out through f32 and are exact only up to 16777216 in size; unsigned ones
    // take PushUnsigned instead.
    lua_pushnumber(state, lua_Number(f32(*static_cast<const s32*>(at))));
    return 1;
  }
  if (DebugIsType<unsigned int>(identity)) {
    PushUnsigned(*static_cast<const u32*>(at), state);
    return 1;
  }
  if (DebugIsType<float>(identity)) {
    lua_pushnumber(state, lua_Number(*static_cast<const f32*>(at)));
    return 1;
  }
  if (DebugIsType<vec2>(identity)) {
    const vec2& v = *static_cast<const vec2*>(at);
    lua_pushnumber(state, lua_Number(v.x));
    lua_pushnumber(state, lua_Number(v.y));
    return 2;
  }
  if (DebugIsType<vec3>(identity)) {
    PushVec3(*static_cast<const vec3*>(at), state);
    return 3;
  }
  if (DebugIsType<Euler>(identity)) {
    // Reads the angles as three consecutive floats, so this depends on Euler being laid out as x,
    // y, z with nothing before them.
    const f32* e = static_cast<const f32*>(at);
    for (int i = 0; i < 3; ++i) lua_pushnumber(state, lua_Number(e[i]));
    return 3;
  }
  if (DebugIsType<Color>(identity)) {
    PushVec4(static_cast<const f32*>(at), state);
    return 4;
  }
  // There is one identity for each pointer type, so no single comparison would catch them; the
  // holder's flag decides instead.
  if (value.GetHolder()->IsPointer) {
    PushPointerOrNil(at, state);
    return 1;
  }
  if (DebugIsType<Name>(identity)) {
    lua_pushstring(state, DebugNameText(*static_cast<const Name*>(at)));
    return 1;
  }
  if (DebugIsType<String>(identity)) {
    lua_pushstring(state, static_cast<const String*>(at)->CStr());
    return 1;
  }
  // Types without a branch above, enums among them, go out in their text form. lua_pushstring
  // copies the characters, so the stream may be destroyed on return.
  TextOutputDataStream text;
  attribute->WriteAny(value, text);
  lua_pushstring(state, text.CopyText().CStr());
  return 1;
}

// Writes a value read from text through the attribute; false when nothing
// could be read.
bool DebugSetFromText(const Attribute& attribute, void* base, const char* text) {
  // The text must not be null, because strlen reads it. If parsing leaves the value empty, FromAny
  // is not called and the object keeps what it had.
  TextInputDataStream stream(text, std::strlen(text));
  Any value;
  attribute.ReadValue(value, stream);
  return !value.IsEmpty() && attribute.FromAny(base, value);
}

// Takes the row, the attribute name and one to four value components, hence 3 to 6 arguments. Only
// an unknown row is reported back. A value of the wrong Lua type leaves the attribute unchanged,
// without a message.
int DebugSetAttribute(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 3 || count > 6) return 0;
  DebugRowAttribute found;
  if (!DebugResolveRowAttribute(state, found)) return 1;
  if (found.attribute == nullptr || found.base == nullptr) return 0;
  const Attribute* attribute = found.attribute;
  void* base = found.base;
  Any current;
  // The current value is read only to learn its type, which selects the branch below. If it
  // carries none, the attribute's declared type is used.
  attribute->ToAny(current, base);
  const TypeIdentity* identity = current.GetTypeInfo();
  if (identity == nullptr) identity = attribute->GetTypeInfo();
  // A missing argument fails this check as well, since its type is LUA_TNONE. A vec3 given only
  // two numbers is therefore not written at all.
  auto numbers = [state](int first, int last) {
    for (int i = first; i <= last; ++i)
      if (lua_type(state, i) != LUA_TNUMBER) return false;
    return true;
  };
  auto number = [state](int index) { return f32(lua_tonumber(state, index)); };
  if (DebugIsType<bool>(identity)) {
    if (lua_type(state, 3) == LUA_TBOOLEAN) attribute->FromAny(base, Any::From<bool>(lua_toboolean(state, 3) != 0));
  } else if (DebugIsType<int>(identity)) {
    if (numbers(3, 3)) attribute->FromAny(base, Any::From<s32>(DebugIntArg(state, 3)));
  } else if (DebugIsType<unsigned int>(identity)) {
    if (numbers(3, 3)) {
      const f64 v = f64(number(3));
      // Clamps before the cast, which would be undefined outside the u32 range: NaN and -3 give 0,
      // 2.9 gives 2, and 4294967295, which f32 rounds up to 4294967296, gives the maximum.
      const u32 u = std::isnan(v) || v <= 0.0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : u32(v);
      attribute->FromAny(base, Any::From<u32>(u));
    }
  } else if (DebugIsType<float>(identity)) {
    if (numbers(3, 3)) attribute->FromAny(base, Any::From<f32>(number(3)));
  } else if (DebugIsType<vec2>(identity)) {
    if (numbers(3, 4)) {
      vec2 v;
      ReadVec2Args(state, v);
      attribute->FromAny(base, Any::From<vec2>(v));
    }
  } else if (DebugIsType<vec3>(identity)) {
    if (numbers(3, 5)) {
      vec3 v;
      ReadVec3Args(state, v);
      attribute->FromAny(base, Any::From<vec3>(v));
    }
  } else if (DebugIsType<Euler>(identity)) {
    if (numbers(3, 5)) {
      Euler e;
      // Filled in the order in which GetAttribute pushes the angles, so its three results can be
      // passed straight back.
      e.x = number(3);
      e.y = number(4);
      e.z = number(5);
      attribute->FromAny(base, Any::From<Euler>(e));
    }
  } else if (DebugIsType<Color>(identity)) {
    if (numbers(3, 6)) {
      f32 v[4];
      ReadVec4Args(state, v);
      attribute->FromAny(base, Any::From<Color>(Color{v[0], v[1], v[2], v[3]}));
    }
  } else if (DebugIsType<String>(identity)) {
    if (lua_type(state, 3) == LUA_TSTRING) attribute->FromAny(base, Any::From<String>(String(lua_tostring(state, 3))));
  } else if (DebugIsType<Name>(identity)) {
    if (lua_type(state, 3) == LUA_TSTRING)
      attribute->FromAny(base, Any::From<Name>(Name::Intern(lua_tostring(state, 3), kNAME_Copy)));
  } else if (EnumRegistry::FindValueTable(attribute->GetTypeInfo()) != nullptr) {
    // An enum is written through its text form: by name, or by the name
    // registered for a constant's value.
    const EnumTypeKey key = attribute->GetTypeInfo();
    // Stays null unless the argument matches a registered name or value, and nothing is written
    // then.
    const char* enumName = nullptr;
    // Hides the outer found. It only receives the enum's value, which is not used: the lookup
    // serves to check that the name exists.
    s32 found = 0;
    if (lua_type(state, 3) == LUA_TSTRING) {
      // The pointer from lua_tostring stays valid because the argument remains on the stack until
      // the function returns.
      if (EnumRegistry::FindValueByName(key, lua_tostring(state, 3), found)) enumName = lua_tostring(state, 3);
    } else if (lua_type(state, 3) == LUA_TLIGHTUSERDATA) {
      EnumRegistry::ValueTable* values = EnumRegistry::FindValueTable(key);
      // Looks the constant up by value, so a constant 2 is written under whatever name the table
      // holds for 2.
      const char* const* entry = values != nullptr ? values->Find(LuaToInt(3, state)) : nullptr;
      if (entry != nullptr) enumName = *entry;
    }
    if (enumName != nullptr) DebugSetFromText(*attribute, base, enumName);
  } else if (lua_type(state, 3) == LUA_TSTRING) {
    // A type with no branch of its own can be set only from text, which the attribute's own reader
    // parses.
    DebugSetFromText(*attribute, base, lua_tostring(state, 3));
  }
  return 0;
}

// Answers one string for all attributes of the row's type. Each entry is name, 0x01, type name,
// 0x01, metadata, and metadata items end in 0x02. The row needs a type but no loaded object, and a
// row without a type gives empty text.
int DebugListAttributes(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const s64 row = DebugRowArg(state, 1);
  const Array<Attribute*>* list = DebugAttributeList(DebugRowDescriptor(Rs_InstanceMgr::Get(), row));
  std::string text;
  if (list != nullptr) {
    for (u32 i = 0; i < list->Count(); ++i) {
      const Attribute& attribute = *(*list)[i];
      // Goes between entries, so the string neither starts nor ends with a separator of its own.
      if (i != 0) text += '\x03';
      const TypeIdentity* identity = attribute.GetTypeInfo();
      text += DebugNameText(attribute.Name);
      text += '\x01';
      text += identity != nullptr ? identity->name : "";
      text += '\x01';
      text += DebugAttributeMetadata(attribute);
    }
  }
  lua_pushlstring(state, text.data(), text.size());
  return 1;
}

// Answers the same metadata that ListAttributes embeds, for one attribute. An unknown row or name
// gives empty text, not the message GetAttribute would push.
int DebugGetAttributeMetadata(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  const s64 row = DebugRowArg(state, 1);
  const Name name = Name::Intern(LuaToStringOrEmpty(2, state), kNAME_Copy);
  const Array<Attribute*>* list = DebugAttributeList(DebugRowDescriptor(Rs_InstanceMgr::Get(), row));
  const Attribute* attribute = list != nullptr ? FindAttribute(name, *list) : nullptr;
  const std::string metadata = attribute != nullptr ? DebugAttributeMetadata(*attribute) : std::string();
  lua_pushlstring(state, metadata.data(), metadata.size());
  return 1;
}

int DebugGetArrayElementMetadata(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  lua_pushstring(state, "");
  return 1;
}

// --- loading and saving ---------------------------------------------------------------

// Whether a resource name climbs out of its folder ("..", as a whole path
// piece): such names never reach a file.
bool DebugNameLeavesItsFolder(const char* name) {
  for (const char* at = name; (at = std::strstr(at, "..")) != nullptr; at += 2) {
    // Testing for the start of the name first keeps at[-1] from reading before it. At the other
    // end, at[2] is at worst the terminator, since two dots were just matched. "a/../b" is caught,
    // while "a..b" and "a/..b" pass.
    const bool startsPiece = at == name || at[-1] == '/' || at[-1] == '\\';
    const bool endsPiece = at[2] == '\0' || at[2] == '/' || at[2] == '\\';
    if (startsPiece && endsPiece) return true;
  }
  return false;
}

// The first text-object type registered for the name's extension.
const RsTypeDescriptor* DebugTypeForName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  // A dot with a slash after it belongs to a folder: "v1.2/readme" has no extension, while
  // "v1.2/readme.txt" has "txt".
  if (dot == nullptr || std::strpbrk(dot, "/\\") != nullptr) return nullptr;
  Array<RsTypeDescriptor*> types(kMEMTAG_TitleMisc);
  FindTypesByExtension(types, dot + 1);
  // Several types may share an extension. The first text type in the list wins, so the order of
  // the list decides.
  for (RsTypeDescriptor* type : types)
    if (type->Kind == kRSK_Text) return type;
  return nullptr;
}

// Answers with text: "0" when no type is known, "-1" when the name does not resolve, otherwise the
// row in decimal, which DebugRowArg accepts back. The type comes from argument 2, or from the
// name's extension when that is missing.
int DebugLoadResource(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  const char* name = LuaToResourceName(state, 1);
  if (name == nullptr) name = "";
  const RsTypeDescriptor* descriptor =
      DebugHasArg(state, 2) ? Rs_DescriptorRegistry::FindByName(LuaToStringOrEmpty(2, state)) : DebugTypeForName(name);
  if (descriptor == nullptr) {
    lua_pushstring(state, "0");
    return 1;
  }
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const bool usable = name[0] != '\0' && table != nullptr && !DebugNameLeavesItsFolder(name);
  const s32 handle = usable ? ResolveResourceIdLocked(name, descriptor) : -16;
  // A usable handle is not negative, has its lowest bit set and keeps the row from bit 4 upwards.
  // 0x51 passes and names row 5, 0x50 is turned down. The row is also checked against the table
  // before it is used.
  if (handle < 0 || (handle & 1) == 0 || (u32(handle) >> 4) >= table->GetRowCount()) {
    lua_pushstring(state, "-1");
    return 1;
  }
  const u32 row = u32(handle) >> 4;
  // A row that already holds an object is not requested again. The row is answered whether or not
  // the request produced an object; GetAttribute gives no result for a known attribute while the
  // row stays empty.
  if (table->GetLoadedObject(row) == nullptr)
    GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false);
  PushIntAsString(state, s32(row));
  return 1;
}

// Writes the loaded object as text to the path of its own file and answers 1, or 0 when any step
// fails.
int DebugSaveResource(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const s64 row = DebugRowArg(state, 1);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* descriptor = DebugRowDescriptor(table, row);
  // Each lookup gives null if the one before did, so a non-null object below proves that the
  // table, the descriptor and the file are valid too.
  RsFile* file = descriptor != nullptr ? table->GetFile(u32(row)) : nullptr;
  void* object = file != nullptr ? table->GetLoadedObject(u32(row)) : nullptr;
  bool saved = false;
  if (object != nullptr && descriptor->WriteText != nullptr && file->GetPath() != nullptr) {
    TextOutputDataStream text;
    text.Pretty = true;
    // The whole text is built in memory before the file is opened, because opening cuts the old
    // content.
    descriptor->WriteText(object, text);
    const String& written = text.CopyText();
    // Truncating matters when the new text is shorter, as the end of the old one would otherwise
    // remain in the file.
    if (File* out = File::Open(file->GetPath(), kFileRoot_Read, kFileOpen_Write | kFileOpen_TruncateExisting)) {
      const u32 length = u32(written.Length());
      // A short write counts as failure, so 1 means that the full length was accepted.
      saved = out->Write(written.CStr(), length) == s32(length);
      delete out;
    }
  }
  lua_pushnumber(state, saved ? 1 : 0);
  return 1;
}

// --- walks ----------------------------------------------------------------------------

void DebugPreloadVisitor(void*, const RsTypeDescriptor* descriptor, void* object, RsFile*, u32 row, u32) {
  // Has its filter in DebugState, set by DebugPreloadAsset before the walk. A row has to pass
  // every test below to be counted.
  DebugScriptState& debug = DebugState();
  if (descriptor == nullptr) return;
  if (debug.skipUnloadable && descriptor->HasFlag(kRSF_Unloadable)) return;
  if ((descriptor->CategoryMask & debug.categoryMask) == 0) return;
  // A case-sensitive search anywhere in the type's name, not in the resource's name.
  if (debug.pattern != nullptr && std::strstr(descriptor->TypeName, debug.pattern) == nullptr) return;
  // Counted before the test for loaded rows, so the script gets the number of matching rows, not
  // of started loads.
  ++debug.visited;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const bool referenced = (table->GetState(row) & kRSROW_Referenced) != 0;
  // Only a row that is both referenced and loaded is passed over; one that holds an object but
  // lacks the mark is still requested.
  if (referenced && object != nullptr) return;
  GetResourceInstance(table, row, descriptor, kRsPriority_Background, false, false, false);
}

// Applies no filter, since DebugPreloadAllAssets has already chosen the type. Rows that are loaded
// already are counted as well.
void DebugTypeVisitor(void*, const RsTypeDescriptor* descriptor, void* object, RsFile*, u32 row, u32) {
  ++DebugState().visited;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if ((table->GetState(row) & kRSROW_Referenced) != 0 && object != nullptr) return;
  GetResourceInstance(table, row, descriptor, kRsPriority_Background, false, false, false);
}

// Pinned rows are neither counted nor unloaded. The count covers every unpinned row with a type,
// including those whose type is not unloadable and which therefore stay.
void DebugUnloadVisitor(void*, const RsTypeDescriptor* descriptor, void*, RsFile*, u32 row, u32) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (descriptor == nullptr || table->GetPinCount(row) != 0) return;
  ++DebugState().visited;
  if (!descriptor->HasFlag(kRSF_Unloadable)) return;
  table->UnloadRow(row, descriptor, false, false, true);
}

// Drops the row, loads it afresh and drops it again, so the walk runs each load once and keeps
// none of the results. The load is requested at blocking priority because the second unload
// follows straight after it.
void DebugMungeVisitor(void*, const RsTypeDescriptor* descriptor, void*, RsFile*, u32 row, u32) {
  if (descriptor == nullptr) return;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  table->UnloadRow(row, descriptor, false, false, false);
  GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false);
  table->UnloadRow(row, descriptor, false, false, false);
}

int DebugPreloadAsset(lua_State* state) {
  if (lua_gettop(state) > 3) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return 0;
  DebugScriptState& debug = DebugState();
  // Has to outlive the walk, because debug.pattern points into this string.
  const std::string pattern = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "";
  debug.pattern = pattern.empty() ? nullptr : pattern.c_str();
  debug.categoryMask = DebugHasArg(state, 2) ? u32(DebugIntArg(state, 2)) : 0xFFFFu;
  // Unloadable types are included by default here, while PreloadAllAssets leaves them out by
  // default.
  debug.skipUnloadable = DebugHasArg(state, 3) && LuaToBool(3, state);
  debug.visited = 0;
  // The loads are requested at background priority and not waited for; a script that needs them
  // finished calls WaitForAllPending.
  table->ForEachInstance(nullptr, &DebugPreloadVisitor, nullptr, false);
  // The string dies when this function returns, so the pointer must not stay behind.
  debug.pattern = nullptr;
  lua_pushnumber(state, lua_Number(debug.visited));
  return 1;
}

// Goes through the registered types one at a time and answers the total number of rows met.
// Arguments are the category mask and whether to skip unloadable types.
int DebugPreloadAllAssets(lua_State* state) {
  if (lua_gettop(state) > 2) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return 0;
  const u32 mask = DebugHasArg(state, 1) ? u32(DebugIntArg(state, 1)) : 0xFFFFu;
  const bool skipUnloadable = DebugHasArg(state, 2) ? LuaToBool(2, state) : true;
  DebugScriptState& debug = DebugState();
  debug.visited = 0;
  // Finishes whatever was pending before, so that the first type starts with nothing outstanding.
  table->WaitForAllPending(true, nullptr);
  for (u32 index = 0; index < Rs_DescriptorRegistry::Count(); ++index) {
    const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::GetByIndex(index);
    if (descriptor == nullptr) continue;
    if (skipUnloadable && descriptor->HasFlag(kRSF_Unloadable)) continue;
    if ((descriptor->CategoryMask & mask) == 0) continue;
    table->ForEachInstance(descriptor, &DebugTypeVisitor, nullptr, false);
    // Waiting after each type keeps the requests of different types from piling up together.
    table->WaitForAllPending(true, nullptr);
  }
  lua_pushnumber(state, lua_Number(debug.visited));
  return 1;
}

int DebugUnloadAssets(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return 0;
  DebugState().visited = 0;
  table->ForEachInstance(Rs_DescriptorRegistry::FindByName(LuaToStringOrEmpty(1, state)), &DebugUnloadVisitor,
                         nullptr, false);
  lua_pushnumber(state, lua_Number(DebugState().visited));
  return 1;
}

int DebugMungeAssets(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return 0;
  table->ForEachInstance(Rs_DescriptorRegistry::FindByName(LuaToStringOrEmpty(1, state)), &DebugMungeVisitor,
                         nullptr, false);
  lua_pushnumber(state, 0);
  return 1;
}

int DebugWaitForAllPending(lua_State* state) {
  if (lua_gettop(state) > 1) return 0;
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->WaitForAllPending(LuaToBool(1, state), nullptr);
  return 0;
}

// --- clumps -----------------------------------------------------------------------------

// The clump argument when LoadClump made it and DeleteClump has not freed it.
Clump* DebugClumpArg(lua_State* state, int index) {
  // The pointer is only compared with the recorded ones and not followed, so an unknown or already
  // deleted clump becomes null without its memory being touched.
  if (lua_type(state, index) != LUA_TLIGHTUSERDATA) return nullptr;
  auto* clump = static_cast<Clump*>(lua_touserdata(state, index));
  return DebugState().clumps.count(clump) != 0 ? clump : nullptr;
}

int DebugLoadClump(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Clump* clump = Clump::CreateByName(LuaToStringOrEmpty(1, state));
  if (clump == nullptr) return 0;
  // Without this entry the other clump functions would ignore the pointer that the script
  // receives.
  DebugState().clumps.insert(clump);
  lua_pushlightuserdata(state, clump);
  return 1;
}

int DebugPreloadClump(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Clump* clump = DebugClumpArg(state, 1);
  if (clump == nullptr) return 0;
  Clump::Preload(clump, 1);
  // Holds the script until the preload's requests are done, so the next statement can count on
  // that.
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->WaitForAllPending(false, nullptr);
  return 0;
}

int DebugDeleteClump(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Clump* clump = DebugClumpArg(state, 1);
  if (clump == nullptr) return 0;
  // Erased before the clump is freed, so a second DeleteClump with the same pointer finds nothing
  // and does nothing.
  DebugState().clumps.erase(clump);
  Clump::Delete(clump);
  return 0;
}

// Delta is a template argument because a binding is a plain function pointer with no room for
// data; +1 and -1 each become a function of their own.
template <s32 Delta>
int DebugAdjustClumpReference(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (Clump* clump = DebugClumpArg(state, 1)) Clump::AdjustReference(Delta, clump);
  return 0;
}

// --- textures --------------------------------------------------------------------------

// The row of the named texture, or -1 (no texture type, or no such name).
s64 DebugTextureRow(lua_State* state, const RsTypeDescriptor** descriptor) {
  *descriptor = Rs_DescriptorRegistry::FindByName("Texture");
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const char* name = LuaToResourceName(state, 1);
  // A row of 0 or more therefore also proves that the table and the texture type exist, which is
  // why the callers use both without checking again.
  if (*descriptor == nullptr || table == nullptr || name == nullptr || name[0] == '\0') return -1;
  if (DebugNameLeavesItsFolder(name)) return -1;
  const s32 handle = ResolveResourceIdLocked(name, *descriptor);
  // The same handle rule as in DebugLoadResource: not negative, lowest bit set, row from bit 4
  // upwards and inside the table.
  if (handle < 0 || (handle & 1) == 0 || (u32(handle) >> 4) >= table->GetRowCount()) return -1;
  return s64(u32(handle) >> 4);
}

int DebugLoadTexture(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const RsTypeDescriptor* descriptor = nullptr;
  const s64 row = DebugTextureRow(state, &descriptor);
  if (row < 0) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  table->MarkReferenced(u32(row));
  // Nothing is reported back to the script, which can ask IsTextureLoaded whether the object is
  // there.
  GetResourceInstance(table, u32(row), descriptor, Clump::kLevelPriority[1], false, false, false);
  return 0;
}

int DebugUnloadTexture(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const RsTypeDescriptor* descriptor = nullptr;
  const s64 row = DebugTextureRow(state, &descriptor);
  if (row < 0) return 0;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // A pinned texture is left loaded, and the script is not told.
  if (table->GetPinCount(u32(row)) == 0) table->UnloadRow(u32(row), descriptor, false, false, false);
  return 0;
}

int DebugIsTextureLoaded(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const RsTypeDescriptor* descriptor = nullptr;
  const s64 row = DebugTextureRow(state, &descriptor);
  // An unknown name gives no result, so a script can tell it from a known texture that is not
  // loaded, which gives false.
  if (row < 0) return 0;
  lua_pushboolean(state, Rs_InstanceMgr::Get()->GetLoadedObject(u32(row)) != nullptr);
  return 1;
}

// --- memory -----------------------------------------------------------------------------

int DebugAllocate(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  const s64 kilobytes = DebugIntArg(state, 1);
  // Accepts 1 to 1048576 kilobytes. Text that is not a number reads as 0 and is turned down here.
  if (kilobytes <= 0 || kilobytes > kDebugMaxKilobytes) return 0;
  DebugScriptState& debug = DebugState();
  const bool oneBlock = DebugHasArg(state, 2) && LuaToBool(2, state);
  // Allocate(4, true) takes one block of 4096 bytes; Allocate(4) takes four blocks of 1024, which
  // puts the same load on the allocator in small pieces.
  const u64 blockSize = oneBlock ? u64(kilobytes) * 1024 : 1024;
  const s64 blocks = oneBlock ? 1 : kilobytes;
  for (s64 i = 0; i < blocks; ++i) {
    void* block = MemAlloc(size_t(blockSize), 16, kMEMTAG_TitleMisc);
    // Blocks taken before a failure stay recorded and count towards the total, so they can still
    // be freed.
    if (block == nullptr) break;
    debug.blocks.push_back(block);
    debug.bytes += blockSize;
  }
  return 0;
}

int DebugFreeWastedMemory(lua_State*) {
  DebugScriptState& debug = DebugState();
  for (void* block : debug.blocks) MemFree(block);
  // The pointers are dropped right after being freed, so a second call does not free them again.
  debug.blocks.clear();
  debug.bytes = 0;
  return 0;
}

// --- globals ------------------------------------------------------------------------------

// A constant argument: the value of a light userdata, anything else 0.
int DebugConstantArg(lua_State* state, int index) {
  // Unlike DebugIntArg, a plain number does not count: Trace(3, "x") uses channel value 0.
  return lua_type(state, index) == LUA_TLIGHTUSERDATA ? LuaToInt(index, state) : 0;
}

// The text is the last argument, hence count as its index. With two arguments the first is the
// level, whereas in Trace it is the channel.
int DebugTestTrace(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  const int level = count == 2 ? DebugConstantArg(state, 1) : kLOG_Info;
  // The script's text is never a format: "%s" in it prints as it is.
  Log::PrintText(kLOGCHAN_0, level, LuaToStringOrEmpty(count, state));
  return 0;
}

// Called with text, with channel and text, or with channel, level and text. What is left out
// defaults to the Lua channel and the info level.
int DebugTrace(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 1 || count > 3) return 0;
  const int channel = count >= 2 ? DebugConstantArg(state, 1) : kLOGCHAN_Lua;
  const int level = count == 3 ? DebugConstantArg(state, 2) : kLOG_Info;
  Log::PrintText(channel, level, LuaToStringOrEmpty(count, state));
  return 0;
}

int DebugSetOutputLevel(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  const int channel = LuaToInt(1, state);
  // Channels outside this inclusive range are ignored; the level is passed on unchecked.
  if (channel < kLOGCHAN_2 || channel > kLOGCHAN_All) return 0;
  DeveloperConsole::SetLogLevel(channel, LuaToInt(2, state));
  return 0;
}

int DebugGenerateMemoryDump(lua_State* state) {
  LuaToStringOrEmpty(1, state);
  return 0;
}

}  // namespace

// Passing null switches CopyPose off again. The pointer is kept as it is, so the function has to
// stay loaded while scripts can run.
void SetCopyPoseFunction(CopyPoseFunction function) { g_copyPose = function; }

u32 GetDebugMemoryBlockCount() { return u32(DebugState().blocks.size()); }
u64 GetDebugMemoryBytes() { return DebugState().bytes; }
u32 GetDebugRenderGroupMask() { return DebugState().renderGroupMask; }
// Never null: empty text stands for no name, so callers can use the result directly.
const char* GetProfiledComponentName() { return DebugNameText(DebugState().profiledComponent); }

// Fills the two binding tables. The flag makes later calls do nothing, since each further run
// would append every name a second time.
void RegisterDebugScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Here debug is a binding table, not the DebugState object that goes by this name in the
  // functions above. The strings are what scripts call, so changing one breaks scripts, while the
  // C++ names are free to change.
  ScriptBindingTable& debug = g_debugScriptBindings;
  // Kept so that scripts written for fuller builds run unchanged.
  for (const char* name : {"TestAssert", "TestErrorMessage", "DumpContext", "DumpComponentAccess",
                           "SetTerrainDebugEnabled", "SetTerrainUpdateLockEnabled", "SetTerrainDebugLevel",
                           "CycleTerrainDebugLevel", "DRR", "ClearWatchedAssets", "ReloadRenderAssets",
                           "DumpUsedAssets", "QueryMemoryStatistics", "StopProfiling", "AssetInfo",
                           "StopProfileCapture", "DumpEntityHandles", "SetBreakAlloc", "WatchAsset",
                           "DumpWatchedAllocs", "DumpAllocCounts", "StartProfileCapture", "TestEntityHandles"})
    debug.Append(name, &DebugNothing);
  debug.Append("GetTerrainDebugEnabled", &DebugFalse);
  debug.Append("GetTerrainUpdateLockEnabled", &DebugFalse);
  debug.Append("StartProfiling", &DebugStartProfiling);
  debug.Append("DebugRender_GetGroupEnabled", &DebugRenderGetGroupEnabled);
  debug.Append("IsPlayerStuck", &DebugIsPlayerStuck);
  debug.Append("DumpJoints", &DebugDumpJoints);
  debug.Append("TestSegFault", &DebugTestSegFault);
  debug.Append("GetLevelName", &DebugGetLevelName);
  debug.Append("Sleep", &DebugSleep);
  debug.Append("SetSimulationPeriod", &DebugSetSimulationPeriod);
  debug.Append("RegisterEntity", &DebugRegisterEntity);
  debug.Append("DeregisterEntity", &DebugDeregisterEntity);
  debug.Append("DebugEntity_SetGroupEnabled", &DebugEntitySetGroupEnabled);
  debug.Append("DebugEntity_GetGroupEnabled", &DebugEntityGetGroupEnabled);
  debug.Append("DebugRender_SetGroupEnabled", &DebugRenderSetGroupEnabled);
  debug.Append("ComputeMaxHeightAt", &DebugComputeMaxHeightAt);
  debug.Append("GetHeightAt", &DebugGetHeightAt);
  debug.Append("GetGroundPos", &DebugGetGroundPos);
  debug.Append("GetMaterial", &DebugGetMaterial);
  debug.Append("StartRsLog", &DebugStartRsLog);
  debug.Append("StopRsLog", &DebugStopRsLog);
  debug.Append("SetAttribute", &DebugSetAttribute);
  debug.Append("GetAttribute", &DebugGetAttribute);
  debug.Append("ListAttributes", &DebugListAttributes);
  debug.Append("GetAttributeMetadata", &DebugGetAttributeMetadata);
  debug.Append("GetArrayElementMetadata", &DebugGetArrayElementMetadata);
  debug.Append("LoadResource", &DebugLoadResource);
  debug.Append("SaveResource", &DebugSaveResource);
  debug.Append("GarbageCollect", &DebugGarbageCollect);
  debug.Append("TestEnt", &DebugTestEnt);
  debug.Append("GCL", &DebugGCL);
  debug.Append("SCL", &DebugSCL);
  debug.Append("CreateDebugLine", &DebugCreateLine);
  debug.Append("CreateDebugSphere", &DebugCreateSphere);
  debug.Append("ClearDebugEntities", &DebugClearEntities);
  debug.Append("ProfileComponentTick", &DebugProfileComponentTick);
  debug.Append("CopyPose", &DebugCopyPose);
  debug.Append("LoadClump", &DebugLoadClump);
  debug.Append("PreloadClump", &DebugPreloadClump);
  debug.Append("DeleteClump", &DebugDeleteClump);
  // Both names share one template; the sign of the argument is the only difference between taking
  // and dropping a reference.
  debug.Append("AddClumpReference", &DebugAdjustClumpReference<1>);
  debug.Append("RemoveClumpReference", &DebugAdjustClumpReference<-1>);
  debug.Append("LoadTexture", &DebugLoadTexture);
  debug.Append("UnloadTexture", &DebugUnloadTexture);
  debug.Append("IsTextureLoaded", &DebugIsTextureLoaded);
  debug.Append("UnloadAssets", &DebugUnloadAssets);
  debug.Append("PreloadAsset", &DebugPreloadAsset);
  debug.Append("PreloadAllAssets", &DebugPreloadAllAssets);
  debug.Append("MungeAssets", &DebugMungeAssets);
  debug.Append("WaitForAllPending", &DebugWaitForAllPending);
  debug.Append("Allocate", &DebugAllocate);
  debug.Append("FreeWastedMemory", &DebugFreeWastedMemory);

  // These four go into a second table, separate from the debug functions above.
  ScriptBindingTable& global = g_globalDebugScriptBindings;
  global.Append("TestTrace", &DebugTestTrace);
  global.Append("Trace", &DebugTrace);
  global.Append("SetOutputLevel", &DebugSetOutputLevel);
  global.Append("GenerateMemoryDump", &DebugGenerateMemoryDump);
}
