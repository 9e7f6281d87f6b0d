// The script host: the engine's layer over Lua 5.1.
//
// It creates script states with the engine allocator (every script block is
// counted under the memory tag Lua), replaces "print" and "loadfile" in
// every state, loads chunks from Blob resources, defines integer constants
// as light userdata (the form every binding accepts for enums), formats
// values for printing and reads binding arguments.
//
// The host owns no state besides the process-wide "current script state"
// pointer (the main state once it is complete); the states belong to
// whoever created them and are closed with lua_close.
//
// Threads: script states are not thread-safe; everything here runs on the
// main thread. Name resolution takes the resource resolver lock, chunk
// loads pin their Blob's row through the instance table.
//
// Failures: loaders report through a status (0 success, 6 when the Blob
// cannot be bound or loaded, otherwise the library's own status) and leave
// one message text on the stack; nothing is logged here. Allocation
// failures call the engine's out-of-memory handler and give the library a
// null block, which it raises as its memory error. A list of results that
// the script stack cannot hold is cut short with a warning.
#pragma once

#include <cstddef>

#include "core/types.h"

struct lua_State;
class Name;
class String;
template <class T>
class Array;

// Lua's status for a chunk that cannot be read.
constexpr int kScriptLoadFileError = 6;

// The allocation function of every state. `heap` must be null: no state
// uses a private heap. New size 0 frees `block` (null allowed) and answers
// null; otherwise `block` is allocated (when null) or reallocated with the
// engine allocator, tag Lua, 16-byte alignment. On failure the
// out-of-memory handler runs and the answer is null.
void* ScriptAllocator(void* heap, void* block, size_t oldSize, size_t newSize);

// The panic handler of the main and battle states: logs "Unhandled error
// inside lua: %s" with the error text, or "(Unknown lua panic)" when the
// top of the stack is no string.
int ScriptPanic(lua_State* state);

// The three kinds of state and their libraries:
//   main:   base (with coroutine), table, string, math, debug; panic
//           handler; collector pause 0, step multiplier 180;
//   input:  all eight standard libraries; library defaults;
//   battle: base, table, string, math; panic handler and collector as main.
// Each has "print" and "loadfile" replaced in its globals. Null when the
// state cannot be created.
enum class ScriptStateKind { kMain, kInput, kBattle };
lua_State* OpenScriptState(ScriptStateKind kind);

// A coroutine's thread dies with it: whatever keeps a state to call into
// it later keeps the main thread of that state instead. OpenScriptState
// remembers every state's main thread; a state made otherwise may have it
// remembered here (called on the main thread; a coroutine is ignored).
void RememberMainScriptThread(lua_State* main);
// The main thread of the state `state` belongs to: `state` itself when it
// is that thread, else the remembered one; null when none was remembered.
lua_State* GetMainScriptThread(lua_State* state);

// The main state once the application has built it (null before and after).
void SetCurrentScriptState(lua_State* state);
lua_State* GetCurrentScriptState();

// The folder named first in the chunk names of LoadScriptChunk ("" until
// set). At most 259 characters are kept.
void SetScriptProjectFolder(const char* folder);

// "print": formats every argument and discards the text; no results.
int ScriptPrint(lua_State* state);
// "loadfile([name])": the chunk of the Blob of that name, or nil and a
// message. The Blob's bytes are parsed as they are (a byte-order mark is
// not skipped); the reference taken for the parse is dropped afterwards, so
// the Blob unloads unless someone else holds it.
int ScriptLoadFile(lua_State* state);

// Logs the error a failed load or protected call left on top of the stack
// as one ERROR naming the script (`what`, e.g. "mission script
// Data/Script/Missions/Quest.lua") and Lua's own text, which carries the
// chunk and the line; pops it.
void LogScriptError(lua_State* state, const char* what);

// The resource name of a Blob handle (null when the handle resolves to no
// row), for messages about the script.
const char* ScriptResourceName(s32 handle);

// Loads the Blob named `path` as a chunk, leaving the function (status 0)
// or one message on the stack.
int LoadScriptResource(lua_State* state, const char* path);
// The same for a resolved Blob handle. The chunk is named
// "@<project folder>/<resource file>"; a UTF-8 byte-order mark at the start
// of a Blob over 2 bytes is skipped. The row is pinned only for the parse.
int LoadScriptChunk(lua_State* state, s32 handle);

// Sets the global `name` to a light userdata carrying `value`, unless the
// global already holds a number (or a text that reads as one) or a light
// userdata: the first definer wins.
void DefineScriptConstant(const char* name, lua_State* state, s32 value);

// Pushes an unsigned 32-bit value as a script number (through a float).
void PushUnsigned(u32 value, lua_State* state);

// Appends the printable form of every value on the stack to `text`,
// separated by ", ", using the global "tostring". Always true.
bool FormatScriptArguments(String& text, lua_State* state);

// Argument readers of the binding functions (index counted from 1).
// The argument when it is a string, else "" (numbers are not converted).
const char* LuaToStringOrEmpty(int index, lua_State* state);
bool LuaToBool(int index, lua_State* state);
// A light userdata's value, a number truncated towards zero (saturated to
// the int range), else 0.
int LuaToInt(int index, lua_State* state);
// A script number as a 32-bit integer: truncated towards zero into 64 bits
// (saturating, so a huge value or an infinity is never cast out of range;
// NaN is 0), then wrapped to its low 32 bits.
s32 ScriptNumberToInt32(double value);

// Result pushers of the binding functions: push one value and return 1, the
// count the function returns to the script.
int LuaReturnNumber(lua_State* state, double value);
int LuaReturnBool(lua_State* state, bool value);
// Pushes each name's text ("" for the empty name), one result each, while
// the script stack can grow; when it cannot, logs a warning naming
// `function` and pushes no more. The number pushed.
int LuaReturnNames(lua_State* state, const Array<Name>& names, const char* function);
// The warning of a result list cut short after `pushed` results.
void WarnScriptStackFull(const char* function, u32 pushed);
