// Team: the record of one TeamType value that the rules of a running game
// keep (13 of them, team numbers 0 to 12): the member entities, how many
// members each entity type has, a colour and a flag. CoTeam components add
// their entity when they attach or move into the team and remove it when
// they detach or move out; the rules of the current session are told each
// time (OnTeamMemberAdded / OnTeamMemberRemoved with the team number).
// Members are kept unordered: removing one moves the last into its place.
// The reflected record "Team" has one attribute, "Team" (a TeamType).
//
// HintTable: the rules' named hints that scripts switch on and off
// ("EnableHint", "DisableHint", "DisableAllHints", "ActivateHintOnce" in
// the "game" namespace, registered by RegisterHintScriptFunctions). Nothing
// in the engine fills the table; a game's rules may add records to it.
//
// Ownership: the rules own their teams and their hint table; the table
// owns its hint records and deletes them with itself. A team does not own
// its members: CoTeam takes an entity out before the entity goes.
// Threads: main thread and the thread that steps the worlds.
// Failures: null entities are ignored; removing an entity that is no
// member, or whose type has no count, changes nothing and tells no one.
// The hint functions do nothing without running rules or with the wrong
// number of arguments.
#pragma once

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "net/lobby/setup_enums.h"
#include "object/reflection/rtti_object.h"

class Entity;

class Team : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Team";
  // "Team": parent RTTIObject, a factory (team 0), tag 41.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  explicit Team(s32 team = kTEAM_Neutral);
  ~Team() override;
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  // Counts the entity under its type's name and appends it.
  void AddMember(Entity* entity);
  // Takes one count of the entity's type away (the type's key goes with
  // its last member) and the entity out of the list.
  void RemoveMember(Entity* entity);

  s32 GetTeam() const { return m_team; }
  const Array<Entity*>& GetMembers() const { return m_members; }
  // Members of the entity type named `type` (0 without any).
  u32 GetTypeCount(const Name& type) const;
  bool HasTypeCount(const Name& type) const;

  // Set by the game when it gives a player entity a new team component of
  // this team.
  u32 flag = 0;
  // Red, green, blue, alpha.
  f32 colour[4] = {0.0f, 0.0f, 0.0f, 0.4f};

private:
  TeamType m_team = kTEAM_Neutral;
  Array<Entity*> m_members{kMEMTAG_Container};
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

  // Takes ownership (null is ignored); a second hint of the same name
  // replaces the table's entry for that name and stays owned.
  void Add(const Name& name, Hint* hint);
  Hint* Find(const Name& name) const;
  u32 Count() const { return m_hints.Count(); }
  Hint* Get(u32 index) const { return m_hints[index]; }

private:
  Array<Hint*> m_hints{kMEMTAG_Gameplay};
  struct ByName;
  ByName* m_byName = nullptr;
};

// The hint table of the current rules, or null.
HintTable* GetCurrentHintTable();
// The four hint functions of "game"; once per process.
void RegisterHintScriptFunctions();
