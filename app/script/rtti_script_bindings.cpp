/*
 * Lets scripts inspect and change engine objects through reflection: classes, attributes,
 * entities, components, messages and running states. In general a bound function checks its
 * argument count, resolves its object argument and gives no results when either fails, which a
 * script can tell from an answer of nil or false. Two static lists tie calls together:
 * CreateComponent and CreateMessage record the raw pointers they hand to scripts, and
 * AddExistingComponent and SendMessage look a pointer up there and take it off as they pass the
 * object on.
 */
#include "app/script/rtti_script_bindings.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "app/script/script_namespaces.h"
#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/action.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

// Components and messages that scripts made and still hold only as
// pointers (see the header).
Array<Component*>& RttiPendingComponents() {
  // Holds bare pointers for membership tests. An entry leaves only through AddExistingComponent,
  // so a component that got its owner another way may still be listed; IsScriptCreatedComponent
  // therefore checks the owner too.
  static Array<Component*> pending(kMEMTAG_Container);
  return pending;
}
Array<Message*>& RttiPendingMessages() {
  static Array<Message*> pending(kMEMTAG_Container);
  return pending;
}

const char* RttiTextArg(lua_State* state, int index) { return LuaToStringOrEmpty(index, state); }

// A class name argument looked up without interning: unknown texts name
// no class.
RTTIType* RttiFindClass(lua_State* state, int index) {
  const Name name = Name::Intern(RttiTextArg(state, index), kNAME_Find);
  return name.IsEmpty() ? nullptr : RTTIType::FindByName(name);
}

// The cast relies on LuaToEntity answering only objects of the type it is given.
Entity* RttiEntityArg(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// A component argument: one attached to a live entity, or one a script
// made and has not handed on yet.
Component* RttiComponentArg(lua_State* state, int index) {
  RTTIObject* object = LuaToEntity(index, state, Component::GetStaticType());
  if (object != nullptr) return static_cast<Component*>(object);
  if (lua_type(state, index) != LUA_TLIGHTUSERDATA) return nullptr;
  void* pointer = lua_touserdata(state, index);
  // The pointer comes straight from the script, so it is matched by address against the pending
  // list before anything treats it as a Component.
  return IsScriptCreatedComponent(pointer) ? static_cast<Component*>(pointer) : nullptr;
}

// An empty name goes out as "", so scripts get a string here and not nil.
void PushNameText(lua_State* state, const Name& name) { lua_pushstring(state, name.IsEmpty() ? "" : name.Text()); }

Attribute* RttiFindAttribute(RTTIObject* object, const char* text) {
  const Name name = Name::Intern(text, kNAME_Find);
  if (name.IsEmpty()) return nullptr;
  // Find answers the address of the map's slot, so a missing key and a stored null are separate
  // cases; both end as null.
  Attribute** found = object->GetType()->AttributeMap.Find(name);
  return found != nullptr ? *found : nullptr;
}

// A number argument truncated towards zero into the 64-bit range.
s64 RttiTruncated(lua_State* state, int index) {
  const double value = lua_tonumber(state, index);
  // Converting NaN, or a double outside the target range, to an integer is undefined in C++, so
  // these cases are settled before the cast. The limit 9.2e18 lies just under 2^63 (about
  // 9.223e18): 9.21e18 already becomes INT64_MAX, while -2.7 passes through and becomes -2.
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return s64(value);
}

s32 RttiTruncatedS32(lua_State* state, int index) {
  const s64 value = RttiTruncated(state, index);
  // Clamps where a plain narrowing would wrap: 3e9 gives 2147483647, and -3e9 gives -2147483648.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return s32(value);
}

// --- Identity and class ----------------------------------------------------

int RttiGetRTTIPointer(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  RTTIObject* object = LuaToEntity(1, state, nullptr);
  if (object == nullptr) return 0;
  lua_pushlightuserdata(state, object);
  return 1;
}

int RttiGetName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  // An unnamed entity answers "" whatever GetName holds, while an entity that does not resolve
  // answers nothing at all.
  if (entity->IsUnnamed())
    lua_pushstring(state, "");
  else
    PushNameText(state, entity->GetName());
  return 1;
}

int RttiGetPrototypeName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  if (prototype == nullptr) return 0;
  const char* name = prototype->GetName();
  lua_pushstring(state, name != nullptr ? name : "");
  return 1;
}

int RttiGetClassName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  RTTIObject* object = LuaToEntity(1, state, nullptr);
  if (object == nullptr) return 0;
  PushNameText(state, object->GetType()->Name);
  return 1;
}

int RttiIsA(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  RTTIObject* object = LuaToEntity(1, state, nullptr);
  if (object == nullptr) return 0;
  // Looked up only: a name the engine never saw is no class of anything.
  const Name name = Name::Intern(RttiTextArg(state, 2), kNAME_Find);
  // The empty test comes first, so TypeHasName is not asked about an empty name; an unknown class
  // name answers false.
  lua_pushboolean(state, !name.IsEmpty() && TypeHasName(object->GetType(), name));
  return 1;
}

// --- Attributes ------------------------------------------------------------

int RttiGetAttributeNames(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  RTTIObject* object = LuaToEntity(1, state, nullptr);
  if (object == nullptr) return 0;
  lua_newtable(state);
  RTTIType* type = object->GetType();
  // GetAttributes is a function pointer that may be null. A type without it, or with a null list,
  // still answers a table, just an empty one.
  Array<Attribute*>* list = type->GetAttributes != nullptr ? type->GetAttributes() : nullptr;
  if (list == nullptr) return 1;
  for (Attribute* attribute : *list) {
    // The attribute's name becomes the table key and its type's name the value, so an entry
    // without a name has no place in the table. If two attributes share a name, the later one
    // wins.
    if (attribute == nullptr || attribute->Name.IsEmpty()) continue;
    const TypeIdentity* identity = attribute->GetTypeInfo();
    lua_pushstring(state, identity != nullptr && identity->name != nullptr ? identity->name : "");
    lua_setfield(state, -2, attribute->Name.Text());
  }
  return 1;
}

// The held pointer of an Any that holds a pointer to a reflected object.
bool RttiHeldObjectPointer(const Any& value, void*& pointer) {
  const Any::_Holder* holder = value.GetHolder();
  // The holder is tested first because IsPointer is read through it. The out parameter is written
  // only when the answer is true.
  if (holder == nullptr || !holder->IsPointer || !value.Is<RTTIObject*>()) return false;
  pointer = value.GetValuePointer();
  return true;
}

int RttiGetAttribute(lua_State* state) {
  const int count = lua_gettop(state);
  // A third argument is accepted but never read.
  if (count != 2 && count != 3) return 0;
  RTTIObject* object = LuaToEntity(1, state, nullptr);
  if (object == nullptr) return 0;
  Attribute* attribute = RttiFindAttribute(object, RttiTextArg(state, 2));
  if (attribute == nullptr) return 0;
  Any value;
  attribute->ToAny(value, object->AttributeBase());
  if (value.IsEmpty()) return 0;

  // The first row whose type matches decides how the value reaches the script. The vector rows
  // return three numbers and the colour row four; the others leave one result and share the return
  // at the end. A vec2 has no row, so it comes out as text, although SetAttribute takes one as two
  // numbers.
  void* pointer = nullptr;
  if (const bool* b = value.GetExact<bool>()) {
    lua_pushboolean(state, *b);
  } else if (const s32* i = value.GetExact<s32>()) {
    lua_pushnumber(state, lua_Number(*i));
  } else if (const u32* u = value.GetExact<u32>()) {
    PushUnsigned(*u, state);
  } else if (const f32* f = value.GetExact<f32>()) {
    lua_pushnumber(state, *f);
  } else if (const vec3* v = value.GetExact<vec3>()) {
    PushVec3(*v, state);
    return 3;
  } else if (const Euler* e = value.GetExact<Euler>()) {
    lua_pushnumber(state, e->x);
    lua_pushnumber(state, e->y);
    lua_pushnumber(state, e->z);
    return 3;
  } else if (const Color* c = value.GetExact<Color>()) {
    const f32 rgba[4] = {c->r, c->g, c->b, c->a};
    PushVec4(rgba, state);
    return 4;
  } else if (RttiHeldObjectPointer(value, pointer)) {
    PushPointerOrNil(pointer, state);
  } else if (const Name* n = value.GetExact<Name>()) {
    PushNameText(state, *n);
  } else if (const String* s = value.GetExact<String>()) {
    // Pushed with its length, so zero bytes inside the text survive.
    lua_pushlstring(state, s->CStr(), s->Length());
  } else if (const EntityRef* ref = value.GetExact<EntityRef>()) {
    // Get runs on a local copy, which leaves the const value inside the Any untouched.
    EntityRef copy(*ref);
    PushPointerOrNil(copy.Get(), state);
  } else {
    // Types without a row are written by the attribute's own text writer.
    TextOutputDataStream text;
    attribute->WriteAny(value, text);
    lua_pushstring(state, text.GetText());
  }
  return 1;
}

// Stores `value` as the attribute's new value; false when it does not
// hold the attribute's type.
bool RttiStore(RTTIObject* object, Attribute* attribute, const Any& value) {
  return !value.IsEmpty() && attribute->FromAny(object->AttributeBase(), value);
}

// The typed rows, in their order; true when one applied.
bool RttiSetTyped(lua_State* state, RTTIObject* object, Attribute* attribute, const Any& current, int count) {
  auto rowFits = [&](int values, int scriptType) {
    // Rejects surplus arguments; missing ones fail in the loop, because lua_type answers LUA_TNONE
    // past the top of the stack. A row thus needs exactly 2 + values arguments: a vec3 takes five
    // in all, with numbers at 3, 4 and 5. The type must match strictly, so the text "5" does not
    // fit a number row and is left to the text reader in RttiSetAttribute.
    if (count > 2 + values) return false;
    for (int i = 3; i < 3 + values; ++i)
      if (lua_type(state, i) != scriptType) return false;
    return true;
  };
  // Each row looks at the type the attribute holds now, then at the arguments. A row returns what
  // RttiStore answers, so a refused store counts as not applied and the caller goes on to the enum
  // and text paths.
  if (current.GetExact<bool>() != nullptr && rowFits(1, LUA_TBOOLEAN))
    return RttiStore(object, attribute, Any::From<bool>(lua_toboolean(state, 3) != 0));
  if (current.GetExact<s32>() != nullptr && rowFits(1, LUA_TNUMBER))
    return RttiStore(object, attribute, Any::From<s32>(RttiTruncatedS32(state, 3)));
  // Goes through the 64-bit helper because the upper half of the u32 range would be clamped by the
  // s32 one: 3e9 stays 3000000000. Values beyond 32 bits wrap, so -1 stores 4294967295 and 5e9
  // stores 705032704.
  if (current.GetExact<u32>() != nullptr && rowFits(1, LUA_TNUMBER))
    return RttiStore(object, attribute, Any::From<u32>(u32(RttiTruncated(state, 3))));
  if (current.GetExact<f32>() != nullptr && rowFits(1, LUA_TNUMBER))
    return RttiStore(object, attribute, Any::From<f32>(f32(lua_tonumber(state, 3))));
  if (current.GetExact<vec2>() != nullptr && rowFits(2, LUA_TNUMBER)) {
    vec2 v;
    ReadVec2Args(state, v);
    return RttiStore(object, attribute, Any::From<vec2>(v));
  }
  if (current.GetExact<vec3>() != nullptr && rowFits(3, LUA_TNUMBER)) {
    vec3 v;
    ReadVec3Args(state, v);
    return RttiStore(object, attribute, Any::From<vec3>(v));
  }
  if (current.GetExact<String>() != nullptr && rowFits(1, LUA_TSTRING)) {
    return RttiStore(object, attribute, Any::From<String>(String(lua_tostring(state, 3))));
  }
  // Interned with kNAME_Copy, since a script may set a name that does not exist yet; the lookups
  // above use kNAME_Find for the opposite reason.
  if (current.GetExact<Name>() != nullptr && rowFits(1, LUA_TSTRING))
    return RttiStore(object, attribute, Any::From<Name>(Name::Intern(lua_tostring(state, 3), kNAME_Copy)));
  if (current.GetExact<Euler>() != nullptr && rowFits(3, LUA_TNUMBER)) {
    vec3 v;
    ReadVec3Args(state, v);
    return RttiStore(object, attribute, Any::From<Euler>(Euler(v.x, v.y, v.z)));
  }
  // All four channels are required. With three numbers this row does not fit, and only argument 3
  // goes on to the text reader.
  if (current.GetExact<Color>() != nullptr && rowFits(4, LUA_TNUMBER)) {
    f32 rgba[4];
    ReadVec4Args(state, rgba);
    Color c;
    c.r = rgba[0];
    c.g = rgba[1];
    c.b = rgba[2];
    c.a = rgba[3];
    return RttiStore(object, attribute, Any::From<Color>(c));
  }
  return false;
}

// An enum attribute takes an enumerator name of its enum or a light
// userdata carrying the value. The new value is written into a fresh copy
// of the current one (ToAny hands out a holder of its own), which keeps
// the attribute's exact enum type.
bool RttiSetEnum(lua_State* state, RTTIObject* object, Attribute* attribute) {
  const EnumTypeKey key = attribute->GetTypeInfo();
  // False means "not an enum" and lets the caller try the text reader. Past this point the answer
  // is true even when nothing was changed, which keeps an unknown enumerator name from being
  // parsed as text.
  if (EnumRegistry::FindNameTable(key) == nullptr) return false;
  s32 number = 0;
  if (lua_type(state, 3) == LUA_TSTRING) {
    if (!EnumRegistry::FindValueByName(key, lua_tostring(state, 3), number)) return true;  // unknown: no change
  } else if (lua_type(state, 3) == LUA_TLIGHTUSERDATA) {
    // The number sits in the pointer's own bits, as GetNumberAsEnum packs it: 3 becomes address 3
    // and is read back here as 3. The address is never dereferenced.
    number = s32(reinterpret_cast<intptr_t>(lua_touserdata(state, 3)));
  } else {
    // A plain number leaves an enum attribute unchanged; scripts convert it with GetNumberAsEnum
    // first.
    return true;
  }
  Any fresh;
  attribute->ToAny(fresh, object->AttributeBase());
  // With a pointer holder, the copy below would overwrite the pointer and not an enum value. The
  // copy writes four bytes, so the held enum must be at least that wide.
  if (fresh.IsEmpty() || fresh.GetHolder()->IsPointer) return true;
  std::memcpy(fresh.GetValuePointer(), &number, sizeof(number));
  RttiStore(object, attribute, fresh);
  return true;
}

int RttiSetAttribute(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 3) return 0;
  RTTIObject* object = LuaToEntity(1, state, nullptr);
  if (object == nullptr) return 0;
  Attribute* attribute = RttiFindAttribute(object, RttiTextArg(state, 2));
  if (attribute == nullptr) return 0;
  Any current;
  attribute->ToAny(current, object->AttributeBase());
  // Three attempts in a fixed order: native values matched by type, then enums, then text. The
  // first that reports the call as handled ends it, so text parsing is reached only by attributes
  // that neither of the others took.
  if (RttiSetTyped(state, object, attribute, current, count)) return 0;
  if (RttiSetEnum(state, object, attribute)) return 0;
  const int type = lua_type(state, 3);
  // For the text path, nil, booleans, tables and userdata change nothing.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
  // Numbers go through their text form, as the attribute's reader sees
  // data files.
  lua_pushvalue(state, 3);
  size_t length = 0;
  // lua_tolstring turns a number on the stack into a string in place, so it works on the pushed
  // copy and argument 3 keeps its type.
  const char* text = lua_tolstring(state, -1, &length);
  Any parsed;
  bool clean = false;
  // An empty text skips the reader and leaves `clean` false, so it is never stored by this path.
  if (length > 0) {
    TextInputDataStream stream(text, length);
    attribute->ReadValue(parsed, stream);
    clean = !stream.HasErrors();
  }
  // Popped only after parsing: when the argument was a number, this copy is the stack's only hold
  // on the converted text.
  lua_pop(state, 1);
  // A text the reader could not take whole (three numbers for a colour,
  // say) would store a half-read value: it changes nothing instead.
  if (clean) RttiStore(object, attribute, parsed);
  return 0;
}

// --- Entities --------------------------------------------------------------

int RttiCreateEntity(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  const s32 worldIndex = LuaToInt(1, state);
  // Only a real string names a prototype; with any other second argument the entity is created
  // with an empty prototype name.
  const Name prototype =
      count == 2 && lua_type(state, 2) == LUA_TSTRING ? Name::Intern(lua_tostring(state, 2), kNAME_Copy) : Name();
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(worldIndex) : nullptr;
  // The new entity goes into the "Debug" domain whichever prototype or world was asked for.
  Domain* debug = FindDomain(Name::Intern("Debug", kNAME_Copy));
  // Without a simulation manager or a world at that index nothing is created and the script
  // receives nil.
  Entity* entity = world != nullptr ? Entity::Create(prototype, world, debug) : nullptr;
  PushPointerOrNil(entity, state);
  return 1;
}

int RttiDestroySimpleOrComplexEntity(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  // The second argument must resolve to an object for the call to act, but is not used beyond
  // that.
  if (entity == nullptr || LuaToEntity(2, state, nullptr) == nullptr) return 0;
  entity->QueueDelete();
  return 0;
}

int RttiDestroyEntity(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity != nullptr) entity->QueueDelete();
  return 0;
}

int RttiSetName(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  // Interned with kNAME_Copy because the new name may not be known yet.
  entity->SetName(Name::Intern(RttiTextArg(state, 2), kNAME_Copy));
  return 0;
}

int RttiGetEntityNamed(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const char* text = RttiTextArg(state, 1);
  // Empty text answers nil without a search. The text is dereferenced here, so RttiTextArg must
  // not return null.
  PushPointerOrNil(*text != '\0' ? FindEntityByText(text) : nullptr, state);
  return 1;
}

int RttiGetEntityPointer(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  lua_pushlightuserdata(state, entity);
  return 1;
}

// --- Components ------------------------------------------------------------

// The component class named by argument `index`, or null when it is
// unknown or no component class.
RTTIType* RttiComponentClass(lua_State* state, int index) {
  RTTIType* type = RttiFindClass(state, index);
  // This check is what makes the casts to Component* valid in CreateComponent and AddComponent,
  // and it stops other classes before an object is created.
  return type != nullptr && ::IsA(type, Component::GetStaticType()) ? type : nullptr;
}

int RttiCreateComponent(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  RTTIType* type = RttiComponentClass(state, 1);
  if (type == nullptr) return 0;
  auto* component = static_cast<Component*>(type->CreateObject());
  // Listed so that AddExistingComponent and GetComponentOwner can recognise the pointer when the
  // script passes it back.
  if (component != nullptr) RttiPendingComponents().PushBack(component);
  PushPointerOrNil(component, state);
  return 1;
}

int RttiAddComponent(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  RTTIType* type = RttiComponentClass(state, 2);
  if (type == nullptr) return 0;
  auto* component = static_cast<Component*>(type->CreateObject());
  // Attached at once, so it does not go through the pending list.
  if (component != nullptr) entity->AddComponent(component);
  PushPointerOrNil(component, state);
  return 1;
}

int RttiAddExistingComponent(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  Component* component = RttiComponentArg(state, 2);
  if (entity == nullptr || component == nullptr) return 0;
  // A component another entity owns stays where it is.
  if (component->GetOwner() != nullptr && component->GetOwner() != entity) return 0;
  // A component already on this entity is not added again, but its pointer is still returned, so
  // repeating the call has no further effect. A pending one leaves the list as it gains its owner;
  // the swap removal may reorder the list, which matters to nobody because it is only searched.
  if (component->GetOwner() == nullptr) {
    RttiPendingComponents().RemoveValueSwap(component);
    entity->AddComponent(component);
  }
  lua_pushlightuserdata(state, component);
  return 1;
}

int RttiRemoveComponent(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  // Any class name is allowed here, since the type is only searched for and nothing is created
  // from it.
  RTTIType* type = RttiFindClass(state, 2);
  if (entity == nullptr || type == nullptr) return 0;
  Component* component = entity->GetComponentOfType(type);
  // Removes the single component GetComponentOfType finds; further ones of the same class need
  // further calls.
  if (component != nullptr) entity->DestroyComponent(component);
  return 0;
}

int RttiHasComponent(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  RTTIType* type = RttiFindClass(state, 2);
  // An unknown class name answers false, while an entity that does not resolve answers nothing.
  lua_pushboolean(state, type != nullptr && entity->GetComponentOfType(type) != nullptr);
  return 1;
}

int RttiGetComponent(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  RTTIType* type = RttiFindClass(state, 2);
  PushPointerOrNil(type != nullptr ? entity->GetComponentOfType(type) : nullptr, state);
  return 1;
}

int RttiIterComponents(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = RttiEntityArg(state, 1);
  if (entity == nullptr) return 0;
  // Returns the triple that Lua's generic for expects: the global `next`, a table and a nil start
  // key. The table is filled before the loop starts, so adding or removing components in the loop
  // body does not disturb the iteration. Its keys are class names, so of two components of one
  // class only the later appears, and the order is that of `next`, not of the entity.
  lua_getglobal(state, "next");
  lua_newtable(state);
  for (u32 i = 0, n = entity->GetComponentCount(); i < n; ++i) {
    Component* component = entity->GetComponentAt(i);
    if (component == nullptr) continue;
    PushNameText(state, component->GetType()->Name);
    lua_pushlightuserdata(state, component);
    // With key and value on top, the table is at -3; rawset pops both and leaves the table for the
    // next round.
    lua_rawset(state, -3);
  }
  lua_pushnil(state);
  return 3;
}

int RttiGetComponentOwner(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Component* component = RttiComponentArg(state, 1);
  if (component == nullptr) return 0;
  // A component still pending has no owner yet and answers nil.
  PushPointerOrNil(component->GetOwner(), state);
  return 1;
}

// --- Enums -----------------------------------------------------------------

int RttiGetEnumAsNumber(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  lua_pushnumber(state, lua_Number(LuaToInt(1, state)));
  return 1;
}

int RttiGetNumberAsEnum(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Packs the number into a light userdata, the form RttiSetEnum accepts. The fraction is cut off,
  // so 3.9 gives 3, and an argument that is not a number gives 0.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(intptr_t(RttiTruncatedS32(state, 1))));
  return 1;
}

// --- Messages --------------------------------------------------------------

int RttiCreateMessage(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const Name name = Name::Intern(RttiTextArg(state, 1), kNAME_Copy);
  RTTIType* type = name.IsEmpty() ? nullptr : RTTIType::FindByName(name);
  // Checked before CreateObject, so a class that is no message is never created or miscast.
  if (type == nullptr || !::IsA(type, Message::GetStaticType())) return 0;
  auto* message = static_cast<Message*>(type->CreateObject());
  // Recorded because SendMessage accepts only pointers found in this list.
  if (message != nullptr) RttiPendingMessages().PushBack(message);
  PushPointerOrNil(message, state);
  return 1;
}

int RttiSendMessage(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  if (lua_type(state, 1) != LUA_TLIGHTUSERDATA) return 0;
  void* pointer = lua_touserdata(state, 1);
  // Only a message this namespace made and has not sent: anything else
  // (an entity, a sent and so freed message) is left alone.
  if (!IsScriptCreatedMessage(pointer)) return 0;
  RTTIObject* target = LuaToEntity(2, state, nullptr);
  // An unresolved target leaves the message pending, so the script can send it again later.
  if (target == nullptr) return 0;
  Message* message = static_cast<Message*>(pointer);
  // Taken off the list before sending: afterwards the pointer may be dead, and a script run by the
  // send must not be able to send it a second time.
  RttiPendingMessages().RemoveValueSwap(message);
  SendMessage(&message, target);
  return 0;
}

// --- State machines --------------------------------------------------------

KW::State* RttiCurrentState(lua_State* state, bool& isComponent) {
  Component* component = static_cast<Component*>(LuaToEntity(1, state, Component::GetStaticType()));
  // Lets GetActions tell an argument that is no component from a component without a current
  // state; both return null here.
  isComponent = component != nullptr;
  StateMachine* machine = component != nullptr ? component->GetStateMachine() : nullptr;
  return machine != nullptr ? machine->GetCurrentState() : nullptr;
}

int RttiGetCurrentState(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  bool isComponent = false;
  KW::State* current = RttiCurrentState(state, isComponent);
  if (current == nullptr) return 0;
  PushNameText(state, current->GetType()->Name);
  return 1;
}

int RttiGetCurrentAction(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  bool isComponent = false;
  KW::State* current = RttiCurrentState(state, isComponent);
  // A missing state leads to a null action, so one test below covers both cases.
  Action* action = current != nullptr ? current->GetRunningAction() : nullptr;
  if (action == nullptr) return 0;
  PushNameText(state, action->GetType()->Name);
  return 1;
}

int RttiGetActions(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  bool isComponent = false;
  KW::State* current = RttiCurrentState(state, isComponent);
  // Only an argument that is no component gives no result. A component with no state or no running
  // action gives an empty table, so scripts can loop over the answer directly.
  if (!isComponent) return 0;
  lua_newtable(state);
  Action* action = current != nullptr ? current->GetRunningAction() : nullptr;
  if (action != nullptr) {
    lua_pushstring(state, "InProgress");
    // Keyed by the action's class name. Only the running action is reported, so the table has at
    // most one entry.
    lua_setfield(state, -2, action->GetType()->Name.Text());
  }
  return 1;
}

}  // namespace

bool IsScriptCreatedComponent(const void* pointer) {
  if (pointer == nullptr) return false;
  // Compares addresses first and reads only the matching entry, so an arbitrary pointer from a
  // script is never followed. A listed component counts only while it has no owner and is not
  // queued for destruction.
  for (Component* component : RttiPendingComponents())
    if (component == pointer) return component->GetOwner() == nullptr && !component->IsDestroyQueued();
  return false;
}

bool IsScriptCreatedMessage(const void* pointer) {
  if (pointer == nullptr) return false;
  // Membership alone decides, because SendMessage removes its entry before the message goes out.
  for (Message* message : RttiPendingMessages())
    if (message == pointer) return true;
  return false;
}

void RegisterRttiScriptBindings() {
  // Append would add every name again on a second call, so the flag makes later calls return at
  // once.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The strings are the names scripts call, so changing one breaks the scripts that use it.
  ScriptBindingTable& rtti = g_rttiScriptBindings;
  rtti.Append("GetRTTIPointer", &RttiGetRTTIPointer);
  rtti.Append("GetName", &RttiGetName);
  rtti.Append("GetPrototypeName", &RttiGetPrototypeName);
  rtti.Append("GetClassName", &RttiGetClassName);
  rtti.Append("IsA", &RttiIsA);
  rtti.Append("GetAttributeNames", &RttiGetAttributeNames);
  rtti.Append("GetAttribute", &RttiGetAttribute);
  rtti.Append("SetAttribute", &RttiSetAttribute);
  rtti.Append("IterEntities", &ScriptIterEntities);
  rtti.Append("CreateEntity", &RttiCreateEntity);
  rtti.Append("DestroySimpleOrComplexEntity", &RttiDestroySimpleOrComplexEntity);
  rtti.Append("DestroyEntity", &RttiDestroyEntity);
  rtti.Append("SetName", &RttiSetName);
  rtti.Append("GetEntityNamed", &RttiGetEntityNamed);
  rtti.Append("GetEntityPointer", &RttiGetEntityPointer);
  rtti.Append("CreateComponent", &RttiCreateComponent);
  rtti.Append("AddComponent", &RttiAddComponent);
  rtti.Append("AddExistingComponent", &RttiAddExistingComponent);
  rtti.Append("RemoveComponent", &RttiRemoveComponent);
  rtti.Append("HasComponent", &RttiHasComponent);
  rtti.Append("GetComponent", &RttiGetComponent);
  rtti.Append("GetEnumAsNumber", &RttiGetEnumAsNumber);
  rtti.Append("GetNumberAsEnum", &RttiGetNumberAsEnum);
  rtti.Append("IterComponents", &RttiIterComponents);
  rtti.Append("GetComponentOwner", &RttiGetComponentOwner);
  rtti.Append("CreateMessage", &RttiCreateMessage);
  rtti.Append("SendMessage", &RttiSendMessage);
  rtti.Append("GetCurrentState", &RttiGetCurrentState);
  rtti.Append("GetCurrentAction", &RttiGetCurrentAction);
  rtti.Append("GetActions", &RttiGetActions);
}
