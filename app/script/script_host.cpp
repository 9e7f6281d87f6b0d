/*
 * Opens Lua states, loads script chunks from Blobs and converts values between C++ and Lua.
 * OpenScriptState does its work in a protected call to OpenScriptLibraries, which ends by storing
 * the main thread in the registry, where GetMainScriptThread later finds it from a coroutine. The
 * two loading paths, ScriptLoadFile for scripts and LoadScriptChunk for the engine, share the
 * handle check in ScriptHostTableOf but differ in how they hold the Blob and name the chunk. The
 * current state and the project folder are process-wide and must be set before code that reads
 * them relies on them.
 */
#include "app/script/script_host.h"
#include "core/math/saturate.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "resource/files/file_roots.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"

namespace {

lua_State* g_currentScriptState = nullptr;
char g_scriptProjectFolder[kMaxResourceName] = {};

const luaL_Reg kScriptHostGlobals[] = {
    {"print", &ScriptPrint},
    {"loadfile", &ScriptLoadFile},
    {nullptr, nullptr},
};

// Runs a library opener as a Lua function with its name as the argument, the way Lua 5.1 expects,
// and drops its results. lua_call lets errors through, so the caller has to be running under
// protection.
void OpenScriptLibrary(lua_State* state, lua_CFunction open, const char* name) {
  lua_pushcfunction(state, open);
  lua_pushstring(state, name);
  lua_call(state, 1, 0);
}

// The registry key under which a state keeps its main thread: the address
// of this byte, as a light userdata.
const char kMainThreadKey = 0;

// Called on the main thread: the thread under the key. Raises a memory
// error when the registry cannot grow, so it runs under protection.
int StoreMainThread(lua_State* state) {
  lua_pushlightuserdata(state, const_cast<char*>(&kMainThreadKey));
  lua_pushthread(state);
  lua_rawset(state, LUA_REGISTRYINDEX);
  return 0;
}

// The libraries of the state's kind, then print and loadfile in the
// globals (run by lua_cpcall, the kind as its light userdata).
int OpenScriptLibraries(lua_State* state) {
  // The kind is a local of OpenScriptState, which is still waiting in lua_cpcall, and it is copied
  // before the stack is cleared.
  const ScriptStateKind kind = *static_cast<const ScriptStateKind*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  OpenScriptLibrary(state, luaopen_base, "");
  if (kind == ScriptStateKind::kInput) OpenScriptLibrary(state, luaopen_package, LUA_LOADLIBNAME);
  OpenScriptLibrary(state, luaopen_table, LUA_TABLIBNAME);
  if (kind == ScriptStateKind::kInput) {
    OpenScriptLibrary(state, luaopen_io, LUA_IOLIBNAME);
    OpenScriptLibrary(state, luaopen_os, LUA_OSLIBNAME);
  }
  OpenScriptLibrary(state, luaopen_string, LUA_STRLIBNAME);
  OpenScriptLibrary(state, luaopen_math, LUA_MATHLIBNAME);
  if (kind != ScriptStateKind::kBattle) OpenScriptLibrary(state, luaopen_debug, LUA_DBLIBNAME);
  // "_G" already names the globals table once the base library is open, so this overwrites the
  // base versions of print and loadfile. Opened in the other order, the base library would put its
  // own back. The table is left on the stack, hence the pop.
  luaL_register(state, "_G", kScriptHostGlobals);
  lua_pop(state, 1);
  return StoreMainThread(state);
}

// The row of a valid handle in the current table, or null.
Rs_InstanceMgr* ScriptHostTableOf(s32 handle, u32* row) {
  // A set bit 0 marks a valid handle and the bits from 4 up are the row: 0x35 gives row 3. `row`
  // is left untouched when bit 0 is clear, so callers start it at 0 and rely on the returned table
  // alone.
  if ((handle & 1) == 0) return nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  *row = u32(handle) >> 4;
  if (table == nullptr || *row >= table->GetRowCount()) return nullptr;
  return table;
}

// Text of argument 1 for the loaders: a string or a number's text, else "".
const char* ScriptHostNameArg(lua_State* state) {
  const int type = lua_type(state, 1);
  // The type is checked first because lua_tostring turns a number on the stack into a string in
  // place; here that only affects the argument itself.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return "";
  const char* text = lua_tostring(state, 1);
  return text != nullptr ? text : "";
}

// The resource file's name for chunk names: its path below the data root
// (files opened there keep their full path), "" without one, "(null)"
// without a file.
const char* ScriptChunkFileName(RsFile* file) {
  if (file == nullptr) return "(null)";
  const char* path = file->GetPath();
  if (path == nullptr) return "";
  const char* root = GetFileRoot(kFileRoot_Read);
  const size_t rootLength = root != nullptr ? std::strlen(root) : 0;
  // The root counts only when a '/' follows it: with root "/game", "/game/a.lua" becomes "a.lua"
  // while "/game2/a.lua" stays whole.
  if (rootLength != 0 && std::strncmp(path, root, rootLength) == 0 && path[rootLength] == '/')
    return path + rootLength + 1;
  return path;
}

bool StartsWithByteOrderMark(const u8* bytes, u32 size) {
  return size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

}  // namespace

void* ScriptAllocator(void* heap, void* block, size_t, size_t newSize) {
  (void)heap;  // no state is given a private heap
  // Lua frees through the same function by asking for size 0, and may do so with a null block.
  if (newSize == 0) {
    if (block != nullptr) MemFree(block);
    return nullptr;
  }
  void* result = block == nullptr ? MemAlloc(newSize, 16, kMEMTAG_Lua) : MemRealloc(newSize, block);
  if (result == nullptr) CallOutOfMemoryHandler();
  return result;
}

void LogScriptError(lua_State* state, const char* what) {
  // An error object can be any Lua value, and lua_tostring gives null for a table or nil, which
  // must not reach the formatter. The text belongs to the stack slot, so the pop waits until it
  // has been logged.
  const char* text = lua_type(state, -1) == LUA_TSTRING || lua_type(state, -1) == LUA_TNUMBER
                         ? lua_tostring(state, -1)
                         : "(error object is not a string)";
  Log::Print(kLOGCHAN_Lua, kLOG_Error, "%s: %s", what != nullptr ? what : "script", text);
  lua_pop(state, 1);
}

int ScriptPanic(lua_State* state) {
  const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
  Log::Print(kLOGCHAN_Lua, kLOG_Error, "Unhandled error inside lua: %s", text != nullptr ? text : "(Unknown lua panic)");
  // When a panic handler returns, Lua 5.1 exits the process, so this line is the last the script
  // layer can log.
  return 0;
}

lua_State* OpenScriptState(ScriptStateKind kind) {
  lua_State* state = lua_newstate(&ScriptAllocator, nullptr);
  if (state == nullptr) return nullptr;
  if (kind != ScriptStateKind::kInput) {
    lua_atpanic(state, &ScriptPanic);
    // Pause 0 starts a new collection cycle without waiting for memory to grow after the last one;
    // multiplier 180 runs the collector at about 1.8 times the speed of allocation.
    lua_gc(state, LUA_GCSETPAUSE, 0);
    lua_gc(state, LUA_GCSETSTEPMUL, 180);
  }
  // Opened under protection: a state that runs out of memory here is
  // closed and reported as not made, instead of reaching the panic handler.
  if (lua_cpcall(state, &OpenScriptLibraries, &kind) != 0) {
    lua_close(state);
    return nullptr;
  }
  return state;
}

void RememberMainScriptThread(lua_State* main) {
  if (main == nullptr) return;
  // lua_pushthread answers 1 only on the main thread. StoreMainThread records whatever thread it
  // runs on, so a coroutine must be turned away here or it would replace the right entry.
  const bool isMain = lua_pushthread(main) == 1;
  lua_pop(main, 1);
  if (isMain) lua_cpcall(main, &StoreMainThread, nullptr);
}

lua_State* GetMainScriptThread(lua_State* state) {
  if (state == nullptr) return nullptr;
  if (lua_pushthread(state) == 1) {
    lua_pop(state, 1);
    return state;
  }
  lua_pop(state, 1);
  // All threads of a state share one registry, so a coroutine sees what the main thread stored. A
  // missing entry reads as nil, which lua_tothread turns into null.
  lua_pushlightuserdata(state, const_cast<char*>(&kMainThreadKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  lua_State* main = lua_tothread(state, -1);
  lua_pop(state, 1);
  return main;
}

void SetCurrentScriptState(lua_State* state) { g_currentScriptState = state; }

lua_State* GetCurrentScriptState() { return g_currentScriptState; }

void SetScriptProjectFolder(const char* folder) {
  std::strncpy(g_scriptProjectFolder, folder != nullptr ? folder : "", sizeof g_scriptProjectFolder - 1);
  // strncpy writes no terminator when the folder fills the buffer, so the last byte is set by
  // hand.
  g_scriptProjectFolder[sizeof g_scriptProjectFolder - 1] = '\0';
}

int ScriptPrint(lua_State* state) {
  String text;
  FormatScriptArguments(text, state);
  return 0;
}

int ScriptLoadFile(lua_State* state) {
  const char* name = ScriptHostNameArg(state);
  const s32 handle = name[0] != '\0' ? ResolveBlobId(name) : kRsNullHandle;
  u32 row = 0;
  Rs_InstanceMgr* table = ScriptHostTableOf(handle, &row);
  if (table == nullptr) {
    lua_pushnil(state);
    lua_pushfstring(state, "cannot load %s: cannot bind", name);
    return 2;
  }
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  // The reference is taken before the blocking load and dropped on both ways out below; a new
  // early return has to release it too.
  RsHandle::AddRef(handle);
  const Blob* blob = static_cast<const Blob*>(
      GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false));
  if (blob == nullptr) {
    RsHandle::Release(handle);
    lua_pushnil(state);
    lua_pushfstring(state, "cannot load %s: Blob doesn't load", name);
    return 2;
  }
  // The chunk name stays on the stack during the parse so that its text cannot be collected, then
  // is removed from beneath the function or message. The leading '@' tells Lua that the name is a
  // file name.
  lua_pushfstring(state, "@%s", name);
  const int status = luaL_loadbuffer(state, reinterpret_cast<const char*>(blob->bytes), blob->size,
                                     lua_tostring(state, -1));
  lua_remove(state, -2);
  // Dropping the parse's reference unloads the Blob unless it is held
  // elsewhere, so script texts do not stay resident.
  RsHandle::Release(handle);
  if (status == 0) return 1;
  lua_pushnil(state);
  // The error message is already on top, so nil is moved below it to return the pair nil, message.
  lua_insert(state, -2);
  return 2;
}

const char* ScriptResourceName(s32 handle) {
  u32 row = 0;
  Rs_InstanceMgr* table = ScriptHostTableOf(handle, &row);
  return table != nullptr ? table->GetResourceName(row) : nullptr;
}

int LoadScriptResource(lua_State* state, const char* path) {
  if (path == nullptr) path = "";
  const s32 handle = path[0] != '\0' ? ResolveBlobId(path) : kRsNullHandle;
  // Caught here because the path is still known; LoadScriptChunk has only the handle and could not
  // name the script in its message.
  if ((handle & 1) == 0) {
    lua_pushfstring(state, "cannot load %s: cannot bind", path);
    return kScriptLoadFileError;
  }
  return LoadScriptChunk(state, handle);
}

int LoadScriptChunk(lua_State* state, s32 handle) {
  u32 row = 0;
  Rs_InstanceMgr* table = ScriptHostTableOf(handle, &row);
  if (table == nullptr) {
    // There is no resource name to show; the text says so itself rather
    // than handing a null text to the formatter.
    lua_pushstring(state, "cannot load (null): bad RsRef");
    return kScriptLoadFileError;
  }
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  const Blob* blob = static_cast<const Blob*>(table->Lock(row, descriptor));
  const char* fileName = ScriptChunkFileName(table->GetFile(row));
  if (blob == nullptr) {
    // Lock is paired with Unlock even when it gave no Blob.
    table->Unlock(row, descriptor);
    const char* name = table->GetResourceName(row);
    lua_pushfstring(state, "cannot load %s: Blob doesn't load", name != nullptr ? name : "");
    return kScriptLoadFileError;
  }
  lua_pushfstring(state, "@%s/%s", g_scriptProjectFolder, fileName);
  const u8* bytes = blob->bytes;
  u32 size = blob->size;
  // Lua's parser does not accept the mark when loading from a buffer. A Blob holding nothing but
  // the mark ends up with size 0 and loads as an empty chunk.
  if (StartsWithByteOrderMark(bytes, size)) {
    bytes += 3;
    size -= 3;
  }
  const int status = luaL_loadbuffer(state, reinterpret_cast<const char*>(bytes), size, lua_tostring(state, -1));
  lua_remove(state, -2);
  // The bytes belong to the locked row, so it is unlocked only after the parse has read them.
  table->Unlock(row, descriptor);
  return status;
}

void DefineScriptConstant(const char* name, lua_State* state, s32 value) {
  lua_getglobal(state, name);
  const int type = lua_type(state, -1);
  const bool keep = type == LUA_TLIGHTUSERDATA || lua_isnumber(state, -1) != 0;
  lua_pop(state, 1);
  if (keep) return;
  // Widening through intptr_t keeps the sign, so -1 stored here reads back as -1 in LuaToInt.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(intptr_t(value)));
  lua_setglobal(state, name);
}

// A float holds 24 significant bits, so larger values may be rounded: 16777217 arrives in the
// script as 16777216.
void PushUnsigned(u32 value, lua_State* state) { lua_pushnumber(state, lua_Number(f32(value))); }

bool FormatScriptArguments(String& text, lua_State* state) {
  // Counted before "tostring" is pushed, so that the function is not printed as an argument. It
  // then stays on top, and every pass copies it and one argument above it.
  const int count = lua_gettop(state);
  lua_getglobal(state, "tostring");
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text.AppendText(", ");
    lua_pushvalue(state, -1);
    lua_pushvalue(state, i);
    if (lua_pcall(state, 1, 1, 0) != 0) {
      const char* error = lua_tostring(state, -1);
      text.AppendText("[error running tostring: ");
      text.AppendText(error != nullptr ? error : "");
      text.AppendText("]");
    } else if (const char* result = lua_tostring(state, -1)) {
      text.AppendText(result);
    } else {
      text.AppendText("[bad result from tostring]");
    }
    // A call leaves exactly one value whether it succeeded or failed, so one pop restores the
    // stack for all three branches.
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
  return true;
}

const char* LuaToStringOrEmpty(int index, lua_State* state) {
  if (lua_type(state, index) != LUA_TSTRING) return "";
  return lua_tostring(state, index);
}

bool LuaToBool(int index, lua_State* state) { return lua_toboolean(state, index) != 0; }

int LuaToInt(int index, lua_State* state) {
  switch (lua_type(state, index)) {
    case LUA_TLIGHTUSERDATA:
      return int(intptr_t(lua_touserdata(state, index)));
    case LUA_TNUMBER:
      return SaturateToS32(lua_tonumber(state, index));
    default:
      return 0;
  }
}

// Wraps instead of clamping to 32 bits: 4294967297 gives 1 and 3000000000 gives -1294967296. Plus
// infinity becomes INT64_MAX, whose low bits read as -1; minus infinity becomes INT64_MIN and
// gives 0.
s32 ScriptNumberToInt32(double value) {
  if (std::isnan(value)) return 0;
  s64 whole;
  // As a double this constant rounds up to 2^63, the first value that no longer fits in s64, so
  // the comparison has to include equality.
  if (value >= 9223372036854775807.0)
    whole = INT64_MAX;
  else if (value <= -9223372036854775808.0)
    whole = INT64_MIN;
  else
    whole = static_cast<s64>(value);
  return static_cast<s32>(static_cast<u32>(static_cast<u64>(whole)));
}

int LuaReturnNumber(lua_State* state, double value) {
  lua_pushnumber(state, value);
  return 1;
}

int LuaReturnBool(lua_State* state, bool value) {
  lua_pushboolean(state, value ? 1 : 0);
  return 1;
}

void WarnScriptStackFull(const char* function, u32 pushed) {
  Log::Print(kLOGCHAN_Lua, kLOG_Warning, "%s: the script stack holds no more than %u results; the rest are dropped",
             function, pushed);
}

int LuaReturnNames(lua_State* state, const Array<Name>& names, const char* function) {
  u32 pushed = 0;
  for (const Name& name : names) {
    // Lua guarantees a C function only a limited number of free slots, so a long list must ask for
    // room before each push.
    if (!lua_checkstack(state, 1)) {
      WarnScriptStackFull(function, pushed);
      break;
    }
    lua_pushstring(state, name.IsEmpty() ? "" : name.Text());
    ++pushed;
  }
  // The function's result count must match what was really pushed, which is less than the array's
  // size after a cut.
  return int(pushed);
}
