// Team: the record of one TeamType value that the rules of a running game
// keep (13 of them, team numbers 0 to 12): the member entities, how many
// members each entity type has, a colour and a flag. CoTeam components add
// their entity when they attach or move into the team and remove it when
// they detach or move out; the rules are told each time.
//
// HintTable: the rules' named hints that scripts switch on and off
// ("EnableHint", "DisableHint", "DisableAllHints", "ActivateHintOnce").
//
// Ownership: the rules own their teams and their hint table; the table
// owns its hint records. Threads: main thread and the thread that steps
// the worlds. Failures: removing an entity that is no member, or whose
// type has no count, changes nothing.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

class Entity;

class Team : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Team";
  static RTTIType* GetStaticType();

  explicit Team(s32 team);
  ~Team() override;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  void AddMember(Entity* entity);
  void RemoveMember(Entity* entity);

  s32 GetTeam() const { return m_team; }
  const Array<Entity*>& GetMembers() const { return m_members; }
  // Members of the entity type named `type` (0 without any).
  u32 GetTypeCount(const Name& type) const;
  bool HasTypeCount(const Name& type) const;

  u32 flag = 0;
  f32 colour[4] = {0.0f, 0.0f, 0.0f, 0.4f};

private:
  s32 m_team = 0;
  Array<Entity*> m_members;
  struct TypeCounts;
  TypeCounts* m_typeCounts = nullptr;
};

class HintTable {
public:
  struct Hint {
    virtual ~Hint() = default;
    u8 enabled = 0;
    u8 second = 0;
    u8 activateOnce = 0;
  };

  HintTable();
  ~HintTable();
  HintTable(const HintTable&) = delete;
  HintTable& operator=(const HintTable&) = delete;

  // Takes ownership; a second hint of the same name replaces the table's
  // entry for that name.
  void Add(const Name& name, Hint* hint);
  Hint* Find(const Name& name) const;
  u32 Count() const { return m_hints.Count(); }
  Hint* Get(u32 index) const { return m_hints[index]; }

private:
  Array<Hint*> m_hints;
  struct ByName;
  ByName* m_byName = nullptr;
};

// The hint table of the current rules, or null.
HintTable* GetCurrentHintTable();
// The four hint functions of "game".
void RegisterHintScriptFunctions();
