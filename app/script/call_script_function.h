// CallScriptFunction: engine code calling a script function with a typed
// argument list described by a signature of letters.
//
// Arguments (each letter takes the next ScriptCallArg):
//   b boolean   d, f number from a double   e entity (nil for null)
//   n nil       i number from an int        k copy of a stack slot
//   s text      u light userdata            v the global named by the text
// A "/" ends the arguments; the letters after it take an output argument
// each (ScriptCallArg::Out) and receive the results in order:
//   b bool   d double   e RTTIObject* (read with LuaToEntity)
//   f f32    i s32 (truncated)   u void* (light userdata)
// "k": a positive slot is absolute; a negative one, -n, names slot T-1-n
// with a self reference and T+1-n without, T being the stack height at
// entry (the function's slot).
//
// The function to call is on top of the stack on entry; with a self
// reference (not kScriptNoSelf) the registry value of that reference goes
// first. The call is protected. On return the stack is as it was on entry
// (the function still on top: the caller removes what it pushed).
//
// Threads: the state's thread. Failures: false when the top is not a
// function, the call raises an error (the message is discarded), a letter
// is unknown or the list runs out of arguments; outputs are written only
// after a successful call.
#pragma once

#include "core/types.h"

struct lua_State;

constexpr s32 kScriptNoSelf = -2;

struct ScriptCallArg {
  union {
    bool flag;
    double number;
    s32 integer;
    const char* text;
    void* pointer;
  };

  static ScriptCallArg Bool(bool value) {
    ScriptCallArg arg;
    arg.flag = value;
    return arg;
  }
  static ScriptCallArg Number(double value) {
    ScriptCallArg arg;
    arg.number = value;
    return arg;
  }
  static ScriptCallArg Int(s32 value) {
    ScriptCallArg arg;
    arg.integer = value;
    return arg;
  }
  static ScriptCallArg Text(const char* value) {
    ScriptCallArg arg;
    arg.text = value;
    return arg;
  }
  static ScriptCallArg Pointer(const void* value) {
    ScriptCallArg arg;
    arg.pointer = const_cast<void*>(value);
    return arg;
  }
  // Where a result is stored.
  static ScriptCallArg Out(void* where) { return Pointer(where); }

private:
  ScriptCallArg() : number(0) {}
};

// A call that raises logs one ERROR with Lua's text (chunk, line and
// message), saying it came from `what` (e.g. "mission script
// Data/Script/Missions/Quest.lua (MissionStart)") when that is given.
bool CallScriptFunction(s32 selfReference, const ScriptCallArg* args, u32 argCount, lua_State* state,
                        const char* signature, const char* what = nullptr);
