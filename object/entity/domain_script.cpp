// The domain script functions of the "domain", "debug" and "game" tables.
// Each checks its argument count first and returns no value on a mismatch.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"

// The Lua type decides and nothing is coerced, so the number 5 gives null although Lua could turn
// it into the string "5".
Domain* ToDomainArg(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TLIGHTUSERDATA: {
      // Scripts may hand back a pointer to a domain that has been deleted
      // since: only a domain that exists now is looked at.
      void* pointer = lua_touserdata(state, index);
      if (!IsLiveDomain(pointer)) return nullptr;
      auto* domain = static_cast<Domain*>(pointer);
      // The type is read through the pointer, so this test may only follow the liveness check
      // above.
      return IsA(domain->GetType(), Domain::GetStaticType()) ? domain : nullptr;
    }
    case LUA_TSTRING: {
      if (lua_objlen(state, index) == 0) return nullptr;
      Name name;
      ScriptNameArg(state, index, kNAME_Find, name);
      return FindDomain(name);
    }
    default:
      return nullptr;
  }
}

namespace {

// Pushes exactly one value in either case, so a caller can return 1 straight after it.
void PushDomainOrNil(lua_State* state, Domain* domain) {
  if (domain != nullptr)
    lua_pushlightuserdata(state, domain);
  else
    lua_pushnil(state);
}

void PushName(lua_State* state, const Name& name) {
  // lua_pushstring turns a null pointer into nil; the empty text keeps the result a string for
  // scripts.
  const char* text = name.Text();
  lua_pushstring(state, text != nullptr ? text : "");
}

// The domain of that name, or a new one entered under it; null when it
// cannot be allocated.
Domain* FindOrCreate(const Name& name) {
  // The lookup has to come first: a second domain built under a taken name would exist but could
  // not be found by name. A released domain has already left the table, so its name yields a new
  // domain even before the old one is deleted.
  if (Domain* existing = FindDomain(name)) return existing;
  return new Domain(name);
}

// Scripts can tell two failures apart here: a wrong argument count gives no value, while an
// argument that names no live domain gives nil.
int Find(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  PushDomainOrNil(state, ToDomainArg(state, 1));
  return 1;
}

int GetKnownDomainScript(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Domain* domain = nullptr;
  // Only a real number is accepted, so the string "2" gives nil. The number 2 gives the WorldState
  // slot, and 5 gives nil because the slots end at 4.
  if (lua_type(state, 1) == LUA_TNUMBER) domain = GetKnownDomain(s32(lua_tointeger(state, 1)));
  PushDomainOrNil(state, domain);
  return 1;
}

int GetName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Domain* domain = ToDomainArg(state, 1);
  // No live domain means no return value here, whereas GetDomainName answers the same case with a
  // text.
  if (domain == nullptr) return 0;
  PushName(state, domain->GetName());
  return 1;
}

int GetParent(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Domain* domain = ToDomainArg(state, 1);
  if (domain == nullptr) return 0;
  PushDomainOrNil(state, domain->GetParent());
  return 1;
}

int GetChild(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Domain* domain = ToDomainArg(state, 1);
  if (domain == nullptr || lua_type(state, 2) != LUA_TNUMBER) return 0;
  lua_Integer index = lua_tointeger(state, 2);
  // Children count from 0, unlike Lua tables: with 3 children, 0 to 2 are accepted and 3 returns
  // nothing. The test runs on the signed value before the cast to u32, so -1 cannot turn into a
  // huge index.
  if (index < 0 || index >= lua_Integer(domain->GetChildCount())) return 0;
  PushDomainOrNil(state, domain->GetChild(u32(index)));
  return 1;
}

int Create(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Name name;
  if (!ScriptNameArg(state, 1, kNAME_Copy, name)) return 0;
  // A taken name hands back the existing domain, so the script may be sharing it with others, and
  // a later Destroy releases it for all of them.
  PushDomainOrNil(state, FindOrCreate(name));
  return 1;
}

int CreateSubDomain(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  if (ToDomainArg(state, 1) == nullptr) return 0;
  Name name;
  if (!ScriptNameArg(state, 2, kNAME_Copy, name)) return 0;
  Domain* domain = FindOrCreate(name);
  if (domain == nullptr) return 0;
  lua_pushlightuserdata(state, domain);
  return 1;
}

int Destroy(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Only requests the deletion. The domain leaves the name table now but exists until
  // FlushReleasedDomains runs.
  if (Domain* domain = ToDomainArg(state, 1)) domain->Release();
  return 0;
}

int DestroyByName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Name name;
  if (!ScriptNameArg(state, 1, kNAME_Find, name)) return 0;
  // Reaches only domains entered in the table; one created while its name was taken has to be
  // released through its pointer.
  if (Domain* domain = FindDomain(name)) domain->Release();
  return 0;
}

int CleanupDeletedDomains(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  // Deletes the released domains at once instead of waiting for the world step.
  FlushReleasedDomains();
  return 0;
}

int GetDomainName(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Domain* domain = ToDomainArg(state, 1);
  if (domain != nullptr)
    PushName(state, domain->GetName());
  else
    lua_pushstring(state, "No domain");
  return 1;
}

int FindDomainScript(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Name name;
  if (!ScriptNameArg(state, 1, kNAME_Find, name)) return 0;
  Domain* domain = FindDomain(name);
  // An unknown name gives no value, where Find in the "domain" table gives nil.
  if (domain == nullptr) return 0;
  lua_pushlightuserdata(state, domain);
  return 1;
}

int DeleteDomain(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Deletes immediately, without the release queue that Destroy goes through. Deleting null does
  // nothing, so an argument that names no domain is harmless.
  delete ToDomainArg(state, 1);
  return 0;
}

// The entity an argument names: a light userdata that is a live entity, or
// a name found in the worlds in order; null for anything else.
Entity* ToEntityArg(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TLIGHTUSERDATA:
      return EntityHandleTable::Get().FindLive(lua_touserdata(state, index));
    case LUA_TSTRING: {
      SimulationManager* simulation = SimulationManager::Get();
      if (simulation == nullptr) return nullptr;
      Name name;
      ScriptNameArg(state, index, kNAME_Find, name);
      return name.IsEmpty() ? nullptr : simulation->FindEntityByName(name);
    }
    default:
      return nullptr;
  }
}

}  // namespace

int GetDomainFromEntity(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  Entity* entity = ToEntityArg(state, 1);
  PushDomainOrNil(state, entity != nullptr ? entity->GetDomain() : nullptr);
  return 1;
}

void RegisterDomainScriptBindings() {
  static bool registered = false;
  // Without this guard a second call would append each function to its tables again.
  if (registered) return;
  registered = true;
  ScriptBindingTable& domain = g_domainScriptBindings;
  domain.Append("Find", &Find);
  domain.Append("GetDomainFromEntity", &GetDomainFromEntity);
  domain.Append("GetKnownDomain", &GetKnownDomainScript);
  domain.Append("GetName", &GetName);
  domain.Append("GetParent", &GetParent);
  domain.Append("GetChild", &GetChild);
  domain.Append("Create", &Create);
  domain.Append("CreateSubDomain", &CreateSubDomain);
  domain.Append("Destroy", &Destroy);
  domain.Append("DestroyByName", &DestroyByName);
  domain.Append("CleanupDeletedDomains", &CleanupDeletedDomains);

  ScriptBindingTable& debug = g_debugScriptBindings;
  debug.Append("GetDomainName", &GetDomainName);
  debug.Append("FindDomain", &FindDomainScript);
  debug.Append("DeleteDomain", &DeleteDomain);
  debug.Append("GetKnownDomain", &GetKnownDomainScript);

  g_gameScriptBindings.Append("GetKnownDomain", &GetKnownDomainScript);
}
