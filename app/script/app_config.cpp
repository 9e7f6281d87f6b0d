/*
 * Builds the main Lua state, runs configuration text inside one table, and turns what that text
 * left there into engine settings. CreateScriptState has to come first, since the chunk runners
 * and RunBootScript return false without a state. Configuration files and strings differ only in
 * how they are loaded; both end in RunConfigFunction, which sets the table as their environment.
 * ApplyConfig reads the table afterwards, so it sees only what has run by then. The boot script
 * does not go through RunConfigFunction, but shares the interrupt hook and the error report with
 * it.
 */
#include "app/script/app_config.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>
#include <cstring>

#include "app/quit_request.h"
#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "core/text/language.h"
#include "object/prototype/prototype_compiler.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_mount.h"

bool g_disablePathFinding = false;

const char* const AppConfig::kConfigFiles[kConfigFileCount] = {
    "Data/Config/TesselDefault.cfg",
    "Data/Config/Language.cfg",
    "Data/Config/Tessel.cfg",
};

namespace {

constexpr const char* kBootScriptName = "Data/Config/boot.lua";
// The error a chunk left on the stack, as Lua words it (with the chunk's
// name and line), goes to the log; the stack drops it.
void ReportScriptError(lua_State* state) {
  // lua_tostring gives null for an error value that is neither a string nor a number, as after
  // error({}). The text belongs to the stack slot, so the pop has to wait until it is printed.
  const char* message = lua_tostring(state, -1);
  Log::Print(kLOGCHAN_Lua, kLOG_Error, "%s", message != nullptr ? message : "(error object is not a string)");
  lua_pop(state, 1);
}

// How many Lua instructions run between two looks at the quit request: a
// look is one atomic load, so this costs nothing measurable and still ends
// a script stuck in a loop within microseconds of a signal.
constexpr int kInterruptCheckInstructions = 1000;

void InterruptIfQuitRequested(lua_State* state, lua_Debug*) {
  if (!IsQuitRequested()) return;
  lua_pushstring(state, "interrupted");
  // lua_error does not return: it unwinds to the nearest protected call, and when that is the one
  // in CallInterruptibly, the script ends there with a non-zero status.
  lua_error(state);
}

// Runs the function on top of the stack (no arguments, no results) with the
// interrupt hook in place; lua_pcall's status.
int CallInterruptibly(lua_State* state) {
  lua_sethook(state, &InterruptIfQuitRequested, LUA_MASKCOUNT, kInterruptCheckInstructions);
  const int status = lua_pcall(state, 0, 0, 0);
  // lua_pcall returns here after success and after an error alike, so the hook never outlasts the
  // call it was set for.
  lua_sethook(state, nullptr, 0, 0);
  return status;
}

// Configuration files are small; anything past this is not one.
constexpr s64 kMaxConfigFileSize = 16 * 1024 * 1024;

// The whole file, or false when it cannot be opened or read.
bool ReadConfigFile(const char* path, Array<char>& out) {
  File* file = File::Open(path, kFileRoot_Default, kFileOpen_Read);
  if (file == nullptr) return false;
  file->SetQuiet(true);
  const s64 size = file->GetSize();
  // An empty file passes: the read loop is skipped and the result is an empty array. A negative
  // size counts as a failure.
  bool ok = size >= 0 && size <= kMaxConfigFileSize;
  if (ok) {
    out.SetCount(u32(size), true);
    ok = out.Count() == u32(size);
    s64 done = 0;
    while (ok && done < size) {
      s32 n = file->Read(out.Data() + done, u32(size - done));
      // A zero from Read means the count is taken from Wait instead. If that is zero or negative
      // too, the read fails, so the loop cannot spin without progress.
      if (n == 0) n = file->Wait();
      if (n <= 0) ok = false;
      done += n > 0 ? n : 0;
    }
  }
  delete file;
  return ok;
}

}  // namespace

AppConfig::~AppConfig() { Close(); }

bool AppConfig::CreateScriptState(void (*registerBindings)(lua_State* state)) {
  // A second call replaces the old state instead of leaking it.
  Close();
  m_state = OpenScriptState(ScriptStateKind::kMain);
  if (m_state == nullptr) return false;
  RegisterScriptNamespaces(m_state);
  lua_pushstring(m_state, "PC");
  lua_setglobal(m_state, "PLATFORM");
  lua_pushboolean(m_state, 0);
  lua_setglobal(m_state, "DEBUG");
  lua_pushboolean(m_state, 0);
  lua_setglobal(m_state, "DEV");

  // The first table is the configuration, the second its metatable. lua_setfield pops the globals
  // and lua_setmetatable pops the metatable, which leaves the configuration on top.
  // LuaTableRef::Create must keep it there, because lua_setglobal takes the top value as
  // "appconfig".
  lua_newtable(m_state);
  lua_newtable(m_state);
  lua_pushvalue(m_state, LUA_GLOBALSINDEX);
  lua_setfield(m_state, -2, "__index");
  lua_setmetatable(m_state, -2);
  LuaTableRef::Create(m_state, m_config);
  lua_setglobal(m_state, "appconfig");

  if (registerBindings != nullptr) registerBindings(m_state);
  // Drops whatever registerBindings left behind, so later code starts from an empty stack.
  lua_settop(m_state, 0);
  return true;
}

u32 AppConfig::LoadConfigFiles() {
  u32 ran = 0;
  // If the first and third files run and the second is missing, the result is 1 + 4 = 5.
  for (u32 i = 0; i < kConfigFileCount; ++i)
    if (RunConfigChunk(kConfigFiles[i])) ran |= 1u << i;
  return ran;
}

// Expects a freshly loaded chunk on top of the stack. The table is pushed above it, and
// lua_setfenv pops the table again, leaving the chunk ready to call. After a failure the message
// has taken the chunk's place and ReportScriptError pops it, so both outcomes consume exactly the
// chunk.
bool AppConfig::RunConfigFunction() {
  m_config.PushTable();
  lua_setfenv(m_state, -2);
  if (CallInterruptibly(m_state) != 0) {
    ReportScriptError(m_state);
    return false;
  }
  return true;
}

bool AppConfig::RunConfigChunk(const char* path) {
  if (m_state == nullptr || path == nullptr) return false;
  Array<char> text(kMEMTAG_Lua);
  if (!ReadConfigFile(path, text)) return false;
  const char* bytes = text.Data();
  size_t size = text.Count();
  // The casts matter where char is signed: the byte 0xEF would otherwise compare as -17. Lua's
  // buffer loader does not skip the mark itself and would report a syntax error.
  if (size >= 3 && u8(bytes[0]) == 0xEF && u8(bytes[1]) == 0xBB && u8(bytes[2]) == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  char chunkName[kMaxResourceName];
  // The leading "@" tells Lua the name is a file, so messages read "path:line:". An overlong path
  // is cut, which affects only those messages.
  std::snprintf(chunkName, sizeof chunkName, "@%s", path);
  if (luaL_loadbuffer(m_state, bytes, size, chunkName) != 0) {
    ReportScriptError(m_state);
    return false;
  }
  return RunConfigFunction();
}

bool AppConfig::RunConfigString(const char* text) {
  if (m_state == nullptr || text == nullptr) return false;
  if (luaL_loadbuffer(m_state, text, std::strlen(text), "config string") != 0) {
    ReportScriptError(m_state);
    return false;
  }
  return RunConfigFunction();
}

const EngineSettings& AppConfig::ApplyConfig() {
  EngineSettings settings;
  const LuaTableRef& config = m_config;

  const char* language = config.GetString("language");
  if (language != nullptr && language[0] != '\0') {
    char name[64];
    // "enUS" becomes "kLANG_enUS". A name that does not fit the buffer is rejected below rather
    // than looked up in its shortened form, and a language that is already set is kept.
    const int n = std::snprintf(name, sizeof name, "kLANG_%s", language);
    Languages value = kLANG_enUS;
    Language::RegisterEnum();
    if (n > 0 && size_t(n) < sizeof name && LookupLanguage(name, value) && !Language::IsSet() &&
        u32(value) <= Language::kLastLanguage)
      Language::SetCurrent(u32(value));
  }

  settings.useIntermediateData = config.GetBool("UseIntermediateData", false);
  settings.useMungedData = config.GetBool("UseMungedData", false);
  settings.usePackfiles = config.GetBool("UsePackfiles", false);
  if (!settings.useIntermediateData && !settings.useMungedData && !settings.usePackfiles)
    settings.useMungedData = true;
  settings.discardAssetNames = config.GetBool("DiscardAssetNames", false);
  settings.warnOnForbiddenPackfiles = config.GetBool("WarnOnForbiddenPackfiles", false);
  settings.useHdCache = config.GetBool("UseHdCache", false);
  settings.primeClumps = config.GetBool("primeClumps", false);
  if (config.HasTable()) {
    // PushField tells a missing key from one set to false, which GetBool with a default cannot. It
    // must push a value in either case, since one is popped regardless.
    settings.useElevatorIoGiven = config.PushField("UseElevatorIo");
    settings.useElevatorIo = lua_toboolean(m_state, -1) != 0;
    lua_pop(m_state, 1);
  }
  settings.enableCompiledPrototypes = config.GetBool("enableCompiledPrototypes", false);
  settings.loadAllOnFadeOut = config.GetBool("loadAllOnFadeOut", true);
  settings.disablePathFinding = config.GetBool("bDisablePathFinding", false);

  // The current settings are fetched first so that the fields not assigned here keep their values.
  RsNameSettings names = GetResourceNameSettings();
  names.useIntermediateData = settings.useIntermediateData;
  names.useMungedData = settings.useMungedData;
  names.usePackfiles = settings.usePackfiles;
  names.discardAssetNames = settings.discardAssetNames;
  SetResourceNameSettings(names);
  SetPatchFolder("");
  if (settings.useElevatorIoGiven)
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
      if (Rs_IoMgr* io = table->GetIoMgr()) io->SetUseElevator(settings.useElevatorIo);
  SetCompiledPrototypesEnabled(settings.enableCompiledPrototypes);
  g_disablePathFinding = settings.disablePathFinding;
  // The reference returned is to the member, so the next ApplyConfig changes what an earlier
  // caller holds.
  m_settings = settings;
  return m_settings;
}

bool AppConfig::RunBootScript() {
  if (m_state == nullptr) return false;
  Array<const char*> names(kMEMTAG_Lua);
  Array<s32> values(kMEMTAG_Lua);
  EnumRegistry::ExportAll(names, values);
  // The arrays run in parallel, a name and its value at the same index. The constants are defined
  // before the script loads, so its top-level code can use them.
  for (u32 i = 0; i < names.Count() && i < values.Count(); ++i)
    if (names[i] != nullptr) DefineScriptConstant(names[i], m_state, values[i]);

  // A data folder without a boot script is no error; one that does not
  // compile or fails while it runs is.
  const int loaded = LoadScriptResource(m_state, kBootScriptName);
  // The call happens only if loading succeeded, because only then is there a function on top. A
  // file error returns false without a log entry; other failures are logged.
  if (loaded != 0 || CallInterruptibly(m_state) != 0) {
    if (loaded != kScriptLoadFileError) ReportScriptError(m_state);
    lua_settop(m_state, 0);
    return false;
  }
  return true;
}

void AppConfig::Close() {
  if (m_state == nullptr) return;
  // The current-state pointer is cleared before the state dies, so GetCurrentScriptState cannot
  // hand out a closed one. The table reference is released while its registry still exists, hence
  // before lua_close.
  if (GetCurrentScriptState() == m_state) SetCurrentScriptState(nullptr);
  m_config.Release();
  lua_close(m_state);
  m_state = nullptr;
  m_config = LuaTableRef();
}
