// The sandboxed Lua state of one movie: only base, string, table and
// math, memory through the kit allocator with a cap while scripts run,
// and an instruction budget re-armed before every call, so that a runaway
// call ends alone with one warning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct lua_State;

namespace uikit {

class ScriptState {
 public:
  using Warn = std::function<void(std::string_view)>;
  ScriptState(uint32_t budget, Warn warn);
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  lua_State* L() const { return L_; }
  bool ok() const { return L_ != nullptr; }

  // Loads and runs a source chunk; precompiled chunks are refused.
  bool RunChunk(const std::string& name, std::string_view source);
  // Calls the function below nargs arguments on the stack (both popped);
  // false after one warning when it errs or runs out of budget.
  bool Call(int nargs, const char* what);

  // The value that stands for ActionScript null.
  static void PushNull(lua_State* L);
  static bool IsNull(lua_State* L, int index);

 private:
  static void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize);
  static void Hook(lua_State* L, struct lua_Debug* ar);

  lua_State* L_ = nullptr;
  uint32_t budget_;
  uint32_t used_ = 0;
  size_t bytes_ = 0;
  bool limited_ = false;
  Warn warn_;
  std::string name_;
};

}  // namespace uikit
