// AppConfig: the application's main script state and its configuration.
//
// Configuration is Lua. CreateScriptState builds the main state (libraries,
// print and loadfile, the script namespaces, the globals PLATFORM = "PC",
// DEBUG = false, DEV = false) and the table "appconfig", whose metatable
// sends reads of missing keys to the globals. The configuration files run
// as chunks whose environment is that table, so their assignments land in
// it, later files overriding earlier ones. ApplyConfig reads the engine's
// settings back and hands them to the resource system, the I/O scheduler,
// the prototype system and the navigation switch. After every type is
// registered, RunBootScript defines every enumerator of the enum registry
// as a global constant and runs "Data/Config/boot.lua".
//
// Ownership: AppConfig owns the main state and the table's reference from
// CreateScriptState to Close (or its destruction).
// Threads: the main thread. Failures: a missing file is skipped; a file
// with an error is abandoned where the error is, keeping its earlier
// assignments, and Lua's message is logged as an ERROR on the Lua channel;
// script panics are logged ("Unhandled error inside lua: ..."). While a
// configuration chunk or the boot script runs, a count hook looks at the
// quit request (app/quit_request.h) and, once it is set, raises the error
// "interrupted", so a script that never ends cannot hold a signal off.
#pragma once

#include "app/script/lua_table_ref.h"
#include "core/types.h"

struct lua_State;

// The navigation switch "bDisablePathFinding", written once at start-up;
// the path-finding code reads it when a movement starts.
extern bool g_disablePathFinding;

// The engine settings read from "appconfig" (defaults when absent or nil).
struct EngineSettings {
  bool useIntermediateData = false;
  // Forced on when it, useIntermediateData and usePackfiles are all off.
  bool useMungedData = false;
  bool usePackfiles = false;
  bool discardAssetNames = false;
  bool warnOnForbiddenPackfiles = false;
  bool useHdCache = false;
  bool primeClumps = false;
  // "UseElevatorIo" was given (else the scheduler keeps its setting).
  bool useElevatorIoGiven = false;
  bool useElevatorIo = false;
  bool enableCompiledPrototypes = false;
  bool loadAllOnFadeOut = true;
  bool disablePathFinding = false;
};

class AppConfig {
public:
  // The configuration files, in the order LoadConfigFiles runs them.
  static constexpr u32 kConfigFileCount = 3;
  static const char* const kConfigFiles[kConfigFileCount];

  AppConfig() = default;
  ~AppConfig();
  AppConfig(const AppConfig&) = delete;
  AppConfig& operator=(const AppConfig&) = delete;

  // Builds the main state (see the file comment); `registerBindings`, when
  // given, adds the application's own library before the stack is cleared.
  // False when the state cannot be created.
  bool CreateScriptState(void (*registerBindings)(lua_State* state) = nullptr);
  lua_State* GetState() const { return m_state; }
  const LuaTableRef& GetConfigTable() const { return m_config; }

  // Runs the three configuration files; bit i set when kConfigFiles[i]
  // ran to its end.
  u32 LoadConfigFiles();
  // A file under the data root as a chunk named "@<path>" (a UTF-8
  // byte-order mark skipped); false when it is missing, does not parse or
  // raises an error.
  bool RunConfigChunk(const char* path);
  // A text as the chunk "config string"; errors are dropped.
  bool RunConfigString(const char* text);

  // Reads the engine settings and applies them (see EngineSettings).
  const EngineSettings& ApplyConfig();
  const EngineSettings& GetSettings() const { return m_settings; }

  // Defines every registered enumerator as a global constant, then loads
  // and runs "Data/Config/boot.lua"; true when it ran without error.
  bool RunBootScript();

  // Releases the table and closes the state.
  void Close();

private:
  // Runs the chunk on top of the stack in the configuration table.
  bool RunConfigFunction();

  lua_State* m_state = nullptr;
  LuaTableRef m_config;
  EngineSettings m_settings;
};
