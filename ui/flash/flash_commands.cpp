/*
 * Takes text commands from a movie, answers a few by itself and turns the rest into work for the
 * main script state, whose results go back into movie variables. Callback settles the target, then
 * either hands the command to Run or queues it until RunQueuedCommands does so. A script call is
 * spread over several commands: Begin pushes the function, PushArgument adds to it and Exec runs
 * it. In between, the half-built call lies on the script stack above m_beginHeight, so other code
 * must leave that stack as it found it. Exec and DropCall cut the stack back to that height;
 * Evaluate needs no earlier command and keeps a height of its own.
 */
#include "ui/flash/flash_commands.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log/log.h"
#include "core/text/language.h"
#include "core/threads/thread.h"
#include "ui/flash/flash_translator.h"

namespace {

constexpr const char* kCurrentPlayerGlobal = "__currentPlayer";

// Script commands run on the main thread; before one is registered (tools,
// tests) the calling thread counts as the main one.
bool OnMainThread() { return Thread::MainThreadId() == 0 || Thread::IsMainThread(); }

// True for whatever is not one of the five names RunNamed answers, so "name()" and plain
// expressions count too. The two lists must agree: a name known only to RunNamed would be queued
// off the main thread instead of answered at once.
bool IsScriptCommand(const std::string& command) {
  return command == "L:Begin" || command == "L:Exec" || command == "boolean" || command == "number" ||
         command == "string" || (command != "GetLineCodeText" && command != "DisableMovie" &&
                                 command != "IsNativeResolution" && command != "GetCurrentLanguage" &&
                                 command != "GetPlatform");
}

// Raw, like the path look-up: outside the protected call no metamethod of
// the globals may run.
void SetCurrentPlayer(lua_State* state, bool during) {
  // The raw set pops both key and value, so a function with its arguments, or a call's results,
  // are again on top afterwards. The two slots come from the kStackReserve check the callers make
  // first.
  lua_pushstring(state, kCurrentPlayerGlobal);
  if (during)
    lua_pushnumber(state, -1);
  else
    lua_pushboolean(state, 0);
  lua_rawset(state, LUA_GLOBALSINDEX);
}

uikit::Value ResultValue(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TNUMBER:
      return uikit::Value::Number(lua_tonumber(state, index));
    case LUA_TBOOLEAN:
      return uikit::Value::Number(lua_toboolean(state, index) ? 1.0 : 0.0);
    case LUA_TSTRING: {
      // Numeric strings arrive as numbers, so "007" reaches the movie as 7.
      if (lua_isnumber(state, index)) return uikit::Value::Number(lua_tonumber(state, index));
      size_t length = 0;
      const char* text = lua_tolstring(state, index, &length);
      return uikit::Value::Text(std::string(text, length));
    }
    default:
      return uikit::Value::Null();
  }
}

}  // namespace

void ReturnResultsToMovie(lua_State* state, s32 count, uikit::MovieView& movie, const char* path) {
  if (state == nullptr || count <= 0 || path == nullptr || path[0] == '\0') return;
  // With 5 values on the stack and a count of 3, the results are slots 3 to 5, and slot 3 becomes
  // element 0. A count above the stack height gives a first slot below 1 and writes nothing.
  const int first = lua_gettop(state) - count + 1;
  if (first < 1) return;
  if (count == 1) {
    movie.SetVariable(path, ResultValue(state, first), uikit::SetType::kNormal);
    return;
  }
  // The kit has no array-size setter: a fresh variable grown element by
  // element holds exactly the results.
  movie.SetVariable(path, uikit::Value::Null(), uikit::SetType::kNormal);
  for (s32 i = 0; i < count; ++i)
    movie.SetVariableArrayElement(path, i, ResultValue(state, first + i), uikit::SetType::kSticky);
}

FlashFSCommandHandler::FlashFSCommandHandler(std::shared_ptr<FlashTranslator> translator)
    : m_translator(std::move(translator)) {}

FlashFSCommandHandler::~FlashFSCommandHandler() = default;

void FlashFSCommandHandler::Callback(uikit::MovieView& view, const char* command, const char* args) {
  FlashCommandTarget target = current;
  if (target.view == nullptr) target.view = &view;
  const std::string commandText = command != nullptr ? command : "";
  const std::string argsText = args != nullptr ? args : "";
  // Once one command waits, the later ones wait behind it: a queued
  // "L:Begin" makes them its arguments.
  if (!OnMainThread() && (m_collecting || !m_queued.empty() || IsScriptCommand(commandText))) {
    // The entry holds copies of the target and the texts, so a later change of the current target
    // does not redirect its reply.
    m_queued.push_back(QueuedCommand{target, commandText, argsText});
    return;
  }
  Run(target, commandText, argsText);
}

void FlashFSCommandHandler::RunQueuedCommands() {
  std::vector<QueuedCommand> queued;
  // Swapping first keeps the loop valid if commands are queued while these run; those wait for the
  // next call.
  queued.swap(m_queued);
  for (const QueuedCommand& entry : queued) Run(entry.target, entry.command, entry.args);
}

void FlashFSCommandHandler::ForgetView(const uikit::MovieView* view) {
  // Going backwards, an erase moves only entries already checked, and the rest keep their order.
  for (size_t i = m_queued.size(); i-- > 0;)
    if (m_queued[i].target.view == view) m_queued.erase(m_queued.begin() + std::ptrdiff_t(i));
  if (current.view == view) current = FlashCommandTarget{};
}

void FlashFSCommandHandler::Run(const FlashCommandTarget& target, const std::string& command,
                                const std::string& args) {
  if (command == "L:Begin") {
    Begin(args.c_str());
    return;
  }
  // While a call is being collected even "GetPlatform" is taken as an argument (nil), so this test
  // must come before the named commands. It holds for a dropped call too, whose arguments would
  // otherwise be evaluated as expressions.
  if (m_collecting) {
    if (command == "L:Exec")
      Exec(target, args);
    else
      PushArgument(command, args);
    return;
  }
  if (RunNamed(target, command, args)) return;
  // "a.b()" has its first "(" at the "()", so a.b is called and args names the result variable. In
  // "f(1).g()" the first "(" is at 1 but "()" at 6, so it goes to Evaluate.
  const size_t call = command.find("()");
  if (call != std::string::npos && command.find('(') == call) {
    Begin(command.substr(0, call).c_str());
    Exec(target, args);
    return;
  }
  Evaluate(target, command, args);
}

// Returns true for a known name even when there is no view to reply to, which keeps the name from
// being evaluated as a script expression.
bool FlashFSCommandHandler::RunNamed(const FlashCommandTarget& target, const std::string& command,
                                     const std::string& args) {
  uikit::MovieView* view = target.view;
  if (command == "GetLineCodeText") {
    if (view != nullptr)
      view->SetVariable("_g_returnedLineCode", uikit::Value::WideText(ExpandedLineText(args)));
    return true;
  }
  if (command == "DisableMovie") {
    if (target.activeRequested != nullptr) *target.activeRequested = false;
    return true;
  }
  if (command == "IsNativeResolution") {
    // Whole-number form of width / height >= 1.6: 1280 x 800 gives 12800 >= 12800, so 1; 1024 x
    // 768 gives 10240 against 12288, so 0. A 0 x 0 target gives 1.
    const bool wide = s64(targetWidth) * 10 >= s64(targetHeight) * 16;
    if (view != nullptr && !args.empty()) view->SetVariable(args, uikit::Value::Number(wide ? 1.0 : 0.0));
    return true;
  }
  if (command == "GetCurrentLanguage") {
    if (!Language::IsSet()) Language::SetCurrent(GetLanguageFromFile());
    if (view != nullptr)
      view->SetVariable("_g_returnedLanguage", uikit::Value::Text(LanguageName(Language::GetCurrent())));
    return true;
  }
  if (command == "GetPlatform") {
    if (view != nullptr) view->SetVariable("_g_returnedPlatform", uikit::Value::Text("PC"));
    return true;
  }
  return false;
}

// Leaves m_collecting set, so the call's remaining arguments are swallowed until "L:Exec" closes
// it.
void FlashFSCommandHandler::DropCall() {
  if (scriptState != nullptr && lua_gettop(scriptState) > m_beginHeight) lua_settop(scriptState, m_beginHeight);
  m_dropped = true;
}

void FlashFSCommandHandler::Begin(const char* path) {
  lua_State* L = scriptState;
  // A call never executed is dropped, so the stack cannot grow without end.
  if (m_collecting && L != nullptr && lua_gettop(L) > m_beginHeight) lua_settop(L, m_beginHeight);
  m_collecting = true;
  m_dropped = false;
  m_argumentCount = 0;
  if (L == nullptr) {
    m_dropped = true;
    return;
  }
  m_beginHeight = lua_gettop(L);
  // Two slots are enough for a path of any depth: the walk holds one container and the key or
  // value looked up in it.
  if (!lua_checkstack(L, 2)) {
    Log::Print(kLOGCHAN_Lua, kLOG_Warning, "flash: no script stack left for the call of %s", path);
    DropCall();
    return;
  }
  const char* name = path;
  const char* dot = std::strchr(name, '.');
  lua_pushlstring(L, name, dot != nullptr ? size_t(dot - name) : std::strlen(name));
  lua_rawget(L, LUA_GLOBALSINDEX);
  // For "a.b" the global a is on the stack; each round looks up the next name in the value on top
  // and removes that container, leaving just the final value. It is not checked here: if it cannot
  // be called, the protected call in Exec fails.
  while (dot != nullptr) {
    name = dot + 1;
    dot = std::strchr(name, '.');
    if (lua_type(L, -1) == LUA_TTABLE) {
      // Raw: a movie's path never runs a script's metamethods outside the
      // protected call.
      lua_pushlstring(L, name, dot != nullptr ? size_t(dot - name) : std::strlen(name));
      lua_rawget(L, -2);
    } else {
      // Not a container: the path names nothing, and the call fails.
      lua_pushnil(L);
    }
    lua_remove(L, -2);
  }
}

void FlashFSCommandHandler::PushArgument(const std::string& kind, const std::string& value) {
  lua_State* L = scriptState;
  if (m_dropped || L == nullptr) return;
  // The 100th argument is still accepted; the 101st drops the whole call.
  if (m_argumentCount >= kMaxArguments) {
    Log::Print(kLOGCHAN_Lua, kLOG_Warning, "flash: a movie's script call has more than %d arguments; dropped",
               kMaxArguments);
    DropCall();
    return;
  }
  if (!lua_checkstack(L, 1)) {
    Log::Print(kLOGCHAN_Lua, kLOG_Warning, "flash: no script stack left for a movie's call; dropped");
    DropCall();
    return;
  }
  // Text that does not begin with a number gives 0 for "number", and "12px" gives 12.
  if (kind == "boolean")
    lua_pushboolean(L, value == "true");
  else if (kind == "number")
    lua_pushnumber(L, std::strtod(value.c_str(), nullptr));
  else if (kind == "string")
    lua_pushlstring(L, value.data(), value.size());
  else
    lua_pushnil(L);
  ++m_argumentCount;
}

void FlashFSCommandHandler::Exec(const FlashCommandTarget& target, const std::string& resultPath) {
  // Cleared before anything else, so a dropped call ends here as well and the next command is not
  // taken for an argument.
  m_collecting = false;
  lua_State* L = scriptState;
  if (m_dropped || L == nullptr) {
    m_dropped = false;
    return;
  }
  if (!lua_checkstack(L, kStackReserve)) {
    lua_settop(L, m_beginHeight);
    return;
  }
  SetCurrentPlayer(L, true);
  const int status = lua_pcall(L, m_argumentCount, LUA_MULTRET, 0);
  SetCurrentPlayer(L, false);
  if (status == 0) {
    // The protected call has removed the function and its arguments, so what lies above the start
    // height is the results: height 4 and top 7 mean three. After an error a message lies there
    // instead; it is cut off below and the movie variable stays untouched.
    const s32 results = lua_gettop(L) - m_beginHeight;
    if (results > 0 && target.view != nullptr) ReturnResultsToMovie(L, results, *target.view, resultPath.c_str());
  }
  lua_settop(L, m_beginHeight);
  m_argumentCount = 0;
}

void FlashFSCommandHandler::Evaluate(const FlashCommandTarget& target, const std::string& expression,
                                     const std::string& resultPath) {
  lua_State* L = scriptState;
  if (L == nullptr) return;
  const int height = lua_gettop(L);
  // The "return " makes the value come back as a result. It also limits the text to expressions:
  // "a.b(3)" compiles, an assignment such as "x = 1" does not.
  const std::string chunk = "return " + expression;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "Flash") != 0 || !lua_checkstack(L, kStackReserve)) {
    // Removes the error message of a failed load, or the compiled chunk when the stack cannot
    // grow.
    lua_settop(L, height);
    return;
  }
  SetCurrentPlayer(L, true);
  const int status = lua_pcall(L, 0, LUA_MULTRET, 0);
  SetCurrentPlayer(L, false);
  if (status == 0) {
    const s32 results = lua_gettop(L) - height;
    if (results > 0 && target.view != nullptr) ReturnResultsToMovie(L, results, *target.view, resultPath.c_str());
  }
  lua_settop(L, height);
}
