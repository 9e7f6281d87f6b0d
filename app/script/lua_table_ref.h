// LuaTableRef: engine code's handle on a script table (the configuration
// table "appconfig", script-described input).
//
// The record holds a registry reference to the table, which keeps the table
// alive while the record holds it; Release drops the references. Readers
// push onto the owning state's stack only where they say so.
//
// Threads: the owning state's (main) thread only.
// Failures: a record without a table (reference -1) reads every key as
// absent: "" for texts, false for booleans, 0 from GetInt.
#pragma once

#include "core/types.h"

struct lua_State;

struct LuaTableRef {
  static constexpr s32 kNoReference = -1;

  lua_State* state = nullptr;
  s32 reference = kNoReference;
  s32 secondReference = kNoReference;
  u8 flag = 0;

  // Fills `record` for the value on top of the stack (which stays there):
  // a table gets a registry reference, anything else leaves -1.
  static void Create(lua_State* state, LuaTableRef& record);
  // A record on the heap (memory tag 55) for the value on top of the stack;
  // freed with Destroy.
  static LuaTableRef* New(lua_State* state);
  static void Destroy(LuaTableRef* record);

  bool HasTable() const { return state != nullptr && reference != kNoReference; }
  // Releases both references that are set.
  void Release();

  // Push table[key] (or table[index]); true when it is not nil. Nothing is
  // pushed without a table. The caller pops what was pushed.
  bool PushField(const char* key) const;
  bool PushIndex(int index) const;
  // Pushes the table itself (nil without one).
  void PushTable() const;

  // "" without a table or value; a number's text; null for other types.
  // The text lives while the table holds the value.
  const char* GetString(const char* key) const;
  const char* GetStringAt(int index) const;
  // False without a table or value, else the value's truth.
  bool GetBoolAt(int index) const;
  // The key's truth, or `fallback` when it is absent or nil.
  bool GetBool(const char* key, bool fallback) const;
  // 0 without a table; a number (or numeric text) truncated; a light
  // userdata's value; -1 otherwise, also when absent.
  int GetInt(const char* key) const;
  // A new registry reference to the sub-table under key, or -1.
  s32 GetTableRef(const char* key) const;
};
