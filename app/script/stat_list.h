// The stat list: a process-wide store of named values (flags, numbers,
// texts, and unsigned counts from engine code) that outlive a script call.
// Each name holds an ordered list of values, so a stat can be overwritten
// in place (SetStat replaces the first value) or accumulate a history
// (AddStat appends); readers pick the last value (index -1) or one by
// position. A value of another kind than the reader asks for counts as
// absent.
//
// Besides the global table there are per-player tables (written by the
// game session code, which calls the change hook after each write) and
// per-team tables, both grown on demand.
//
// Lifetime: one store per process, made on first use, emptied by the game
// rules when they set up a game and freed at exit. Values are never
// removed one by one.
// Threads: the main thread only.
// Failures: missing names, wrong kinds and indices out of range give the
// readers' defaults.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/any.h"
#include "object/reflection/rtti_object.h"

class String;

class StatList : public RTTIObject {
public:
  static constexpr const char* kTypeName = "StatList";
  // "StatList": parent RTTIObject, no factory.
  static RTTIType* GetStaticType();
  RTTIType* GetType() const override { return GetStaticType(); }

  Array<Any> Values{kMEMTAG_Container};
};

using StatTable = HashTable<Name, StatList*>;

class StatStore {
public:
  using ChangeHook = void (*)();

  static StatStore& Get();
  ~StatStore();

  StatTable& Global() { return *m_global; }
  // The table of a player slot or team, made when missing (null only when
  // it cannot be allocated).
  StatTable* PlayerTable(u32 slot);
  StatTable* TeamTable(u32 slot);
  u32 PlayerTableCount() const { return m_players.Count(); }
  u32 TeamTableCount() const { return m_teams.Count(); }

  // Replaces the first value of the name's list, or makes the list.
  static void Set(StatTable& table, const Name& name, const Any& value);
  // Appends to the name's list, or makes the list.
  static void Add(StatTable& table, const Name& name, const Any& value);
  // The value at index (-1: the last), or null.
  static const Any* Select(const StatTable& table, const Name& name, s32 index);
  // Whether the list exists, is not empty and index < its count (every
  // negative index passes).
  static bool Has(const StatTable& table, const Name& name, s32 index);

  // Empties and drops every team table.
  void ClearTeamStats();
  // Empties the global table and drops every player and team table.
  void ClearAll();

  void SetChangeHook(ChangeHook hook) { m_changeHook = hook; }
  ChangeHook GetChangeHook() const { return m_changeHook; }

private:
  StatStore();
  static void ClearTable(StatTable& table);
  static StatTable* NewTable();
  static void DeleteTables(Array<StatTable*>& tables);

  StatTable* m_global;
  Array<StatTable*> m_players{kMEMTAG_Stats};
  Array<StatTable*> m_teams{kMEMTAG_Stats};
  ChangeHook m_changeHook = nullptr;
};

// Fills the stat functions of the "game" table (once per process).
void RegisterStatScriptBindings();
