// Clump: a runtime group of resources that are preloaded, loaded,
// referenced and released together. A clump is made from a definition of
// the clump database (by name, or by the handle of the resource it
// belongs to), from an immediate text list, or empty with a name; it may
// gain own members (kept sorted by row, except an immediate clump's list).
//
// Member i is the definition's member i below the definition's count, then
// own member (i - that count). Members that never resolved (-16) and rows
// of unregistered types are skipped by every operation.
//
// References: the clump's count changes atomically; the first reference
// adds one reference to every member, the count returning to exactly 0
// releases it (members of unloadable types then unload). Preloading adds
// no reference. Pins taken by PinAll are never given back.
//
// Threads: one owner uses a clump at a time; the member reference changes
// run under the instance table's lock. Failures: unknown names and
// handles, and empty texts, give no clump (null).
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/types.h"

struct ClumpDefinition;

class Clump {
public:
  // Request priorities of the preload levels 0-3.
  static constexpr u32 kLevelPriority[4] = {10, 100, 500, 1000};

  static Clump* CreateByName(const char* name);
  static Clump* CreateFromRef(s32 handle);
  // A bracketed list of "path:Type" texts; entries starting with "*",
  // without ":" or of an unregistered type are left out. Named "cutscene".
  static Clump* CreateImmediate(const char* text);
  // An empty named clump in the caller's storage; Delete then frees only
  // what the clump owns and leaves an empty clump there.
  static void InitNamed(const char* name, Clump* storage);
  // A new empty clump with a name (copied), for members added at run time.
  static Clump* CreateNamed(const char* name);

  // True when the handle was a member already (or is invalid: false, not
  // added).
  static bool AddResource(s32 handle, Clump* clump);
  static void AddClump(const Clump* source, Clump* destination);
  // Requests every member at the level's priority without waiting.
  static void Preload(Clump* clump, u32 level);
  // The same, leaving out types with both flags 0x1 and 0x100.
  static void PreloadFiltered(Clump* clump, u32 level);
  // Loads every member and waits for each.
  static void LoadBlocking(Clump* clump);
  // Every awaited member (types without flag 0x1) loaded and referenced.
  static bool IsLoaded(const Clump* clump);
  static void PinAll(Clump* clump);
  // The rows released when the count returned to 0, else 0.
  static u32 AdjustReference(s32 delta, Clump* clump);
  static void Delete(Clump* clump);

  u32 GetMemberCount() const { return m_memberCount; }
  s32 GetMember(u32 index) const;
  s32 GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }
  const char* GetName() const { return m_name; }
  s32 GetSourceHandle() const { return m_sourceHandle; }
  const ClumpDefinition* GetDefinition() const { return m_definition; }
  u32 GetOwnMemberCount() const { return m_own.Count(); }

  Clump();
  ~Clump();
  Clump(const Clump&) = delete;
  Clump& operator=(const Clump&) = delete;

private:
  static Clump* Make(const char* name, s32 source, ClumpDefinition* definition);
  void RequestMembers(u32 level, bool filtered);

  std::atomic<s32> m_refCount{0};
  char* m_name = nullptr;
  s32 m_sourceHandle;
  Array<s32> m_own;
  ClumpDefinition* m_definition = nullptr;
  u32 m_memberCount = 0;
  bool m_ownsStorage = false;
};
