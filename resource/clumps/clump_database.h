// ClumpDatabase: the one global store of clump definitions, the groups of
// resources (a level's, a tile's, a cutscene's, "Always.Load") that are
// preloaded, referenced and released together through runtime Clumps
// (clump.h).
//
// The database holds one shared list of members (resource handles; in lazy
// mode also their remembered names and types) and the definitions, each a
// few runs (start << 8) | length (length 1-255) over that list. A
// definition is found by its name (ignoring case, "\" read as "/") or, for
// a clump named after a resource ("Worlds/A/A.Level" where "Level" is a
// registered extension), by the handle of that resource.
//
// Clump database file (every number big-endian): an optional prefix
// 00 7E 6B xx; type count T (1 byte) and T zero-terminated type names;
// string count S (4) and S zero-terminated strings; member count M (4) and
// M members {string index (4), type index (1)}; clump count C (4) and C
// clumps {name string index (4), run count N (4), N run words (4)}.
//
// Modes: resolve-now (the setting "primeClumps" on, or packs in use) turns
// every member into a handle while the file loads; lazy mode remembers the
// names and resolves a definition's members on first use and the rest 200
// per ResolveSome call. The first database loaded decides the mode of the
// shared list; later databases merge into it in that mode, without
// duplicating members.
//
// Lifetime: definitions never move and live until Clear (application
// shutdown, tests). Threads: the clump-database lock guards everything
// here; it comes before the resolver lock and the instance-table lock.
//
// Failures: a file whose indices, runs or counts do not fit (type index of
// T or more, string index of S or more, a run past M, a count past the end
// of the data) is refused whole with an ERROR line naming it; unknown type
// names give members that never resolve; unknown clump names and handles
// give null.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

struct RsTypeDescriptor;

struct ClumpDefinition {
  char* name;         // owned (tag Rsrc Clump); null for a resource's clump
  s32 sourceHandle;   // the resource's handle; -16 for a named clump
  Array<u32> runs;    // (start << 8) | length over the shared members
  u32 memberCount;    // the sum of the run lengths
  u8 resolved;

  // -16 past the end.
  static s32 GetMember(const ClumpDefinition* definition, u32 index);
  static bool Contains(const ClumpDefinition* definition, s32 handle);
  // Lazy mode: resolves every member the runs cover (once).
  static void EnsureResolved(ClumpDefinition* definition);
};

class ClumpDatabase {
public:
  // Locks the Blob, parses and merges it; false (nothing merged) for a
  // handle that gives no Blob or a damaged file.
  static bool Load(s32 blobHandle);
  // The same over bytes in memory; `sourceName` names them in errors.
  static bool LoadBytes(const u8* bytes, u32 size, const char* sourceName);
  // Appends a named definition (a later one of the same name replaces the
  // earlier in the by-name table).
  static ClumpDefinition* AddNamedDefinition(const char* name, const u32* runs, u32 runCount);
  // The definition, its members resolved; null when none.
  static ClumpDefinition* FindByName(const char* name);
  static ClumpDefinition* FindByHandle(s32 handle);
  // Lazy mode: resolves up to 200 more members (once per frame).
  static void ResolveSome();

  // Empties everything (application shutdown, tests).
  static void Clear();

  static u32 GetMemberCount();
  static u32 GetResolvedCount();
  static u32 GetDefinitionCount();
  static ClumpDefinition* GetDefinition(u32 index);
  // The shared member handles (valid until the next Load or Clear).
  static const s32* GetMemberHandles();
};

// The settings clump loading reads and changes; the configuration sets
// them at start-up (both off by default).
struct RsClumpSettings {
  bool primeClumps = false;
  bool warnOnForbiddenPackfiles = false;
};
void SetClumpSettings(const RsClumpSettings& settings);
RsClumpSettings GetClumpSettings();

// Loads a clump database by name (a Blob, "Data/Main.Clumps"): with packs
// in use "primeClumps" is turned on first; "WarnOnForbiddenPackfiles" is
// off while the file loads and restored afterwards. False when the name
// gives no Blob or the file is refused.
bool LoadClumpDatabase(const char* name);
