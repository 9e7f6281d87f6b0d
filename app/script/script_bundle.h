// The script bundle "LuaScripts": "Data/Config/boot.lua",
// "Data/Config/input.lua" and every script boot.lua names, loaded together
// at start-up so that the boot script's loadfile() calls find them
// resident, and released once the boot script has run.
//
// The scripts boot.lua names are found by a text scan, not by running it:
// in a copy where '\' is '/', "'" is '"' and A-Z are lower case, every
// '"data/' opens a candidate; the next '.lua"' closes it, and when the
// first '"' after the opening one is exactly that closing quote, the path
// between them, spelled as boot.lua writes it, is added. The scan goes on
// behind the closing quote and ends when no '.lua"' follows. The text ends
// at its first NUL byte.
//
// Ownership: the bundle holds one reference on each valid member from
// BuildScriptBundle until Release; DestroyScriptBundle releases and frees.
// Threads: the main thread. Failures: names that do not resolve stay in the
// list as invalid handles and are skipped.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"

class ScriptBundle {
public:
  ScriptBundle();
  ~ScriptBundle();
  ScriptBundle(const ScriptBundle&) = delete;
  ScriptBundle& operator=(const ScriptBundle&) = delete;

  const char* GetName() const { return "LuaScripts"; }
  // Takes the bundle's reference on every valid member (once).
  void AddReference();
  // Adds a member; while referenced, it takes a reference on it.
  void Add(s32 handle);
  // Asks for every valid member at blocking priority without waiting.
  void Preload();
  // Loads every valid member at blocking priority and waits; the number
  // that are loaded afterwards.
  u32 Load();
  // Drops the bundle's references.
  void Release();

  u32 GetCount() const { return m_members.Count(); }
  s32 GetMember(u32 index) const { return m_members[index]; }

private:
  Array<s32> m_members;
  bool m_referenced = false;
};

// Calls `found` with each path the scan finds in `text` (up to `length`
// bytes or its first NUL), as (start, length) within `text`.
void ScanScriptBundlePaths(const char* text, size_t length,
                           void (*found)(void* context, const char* path, size_t pathLength), void* context);

// Resolves boot.lua and input.lua as Blobs, makes the referenced bundle of
// them and of every script boot.lua names, and preloads it. Null when out
// of memory.
ScriptBundle* BuildScriptBundle();
void DestroyScriptBundle(ScriptBundle* bundle);
