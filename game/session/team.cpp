#include "game/session/team.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/containers/hash_table.h"
#include "game/session/game_rules.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"

// ---- Team -------------------------------------------------------------------

struct Team::TypeCounts {
  // Starts with room for one entry: most teams hold a single kind.
  HashTable<Name, u32> table{kMEMTAG_Container};
};

namespace {

// The key a member is counted under: the name of its type record.
Name MemberTypeName(const Entity* entity) {
  const RTTIType* type = entity->GetType();
  return type != nullptr ? type->Name : Name();
}

}  // namespace

RTTIType* Team::GetStaticType() {
  return StaticTypeRecord<Team>(&RTTIObject::GetStaticType, &ClassFactory<Team>, &Team::GetAttributes,
                                kMEMTAG_Object);
}

Array<Attribute*>* Team::GetAttributes() {
  return ClassAttributeList<Team, RTTIObject>([](Array<Attribute*>& list) {
    RegisterTeamTypeEnum();  // the enumerator names the attribute reads and writes
    AddReferenceAttribute<TeamType>(list, KW_ATTRIBUTE_OFFSET(Team, m_team), "Team");
  });
}

Team::Team(s32 team) : m_team(static_cast<TeamType>(team)), m_typeCounts(new TypeCounts) {
  Type = GetStaticType();
  switch (team) {
    case kTEAM_Neutral:
      colour[0] = colour[1] = colour[2] = 0.5f;
      break;
    case kTEAM_Player0:
      colour[0] = colour[1] = colour[2] = 1.0f;
      break;
    case kTEAM_Player1:
      colour[0] = 1.0f;
      break;
    default:
      break;
  }
}

Team::~Team() { delete m_typeCounts; }

void Team::AddMember(Entity* entity) {
  if (entity == nullptr) return;
  const Name key = MemberTypeName(entity);
  if (u32* count = m_typeCounts->table.Find(key))
    ++*count;
  else
    m_typeCounts->table.Set(key, 1u);
  m_members.PushBack(entity);
  if (GameRules* rules = GetCurrentRules()) rules->OnTeamMemberAdded(entity, m_team);
}

void Team::RemoveMember(Entity* entity) {
  if (entity == nullptr) return;
  // An entity that was never counted here (it joined while no rules ran,
  // or under other rules) must not drive its type's count below zero.
  const s32 at = m_members.Find(entity);
  if (at < 0) return;
  const Name key = MemberTypeName(entity);
  u32* count = m_typeCounts->table.Find(key);
  if (count == nullptr) return;
  if (*count <= 1)
    m_typeCounts->table.Remove(key);
  else
    --*count;
  m_members.RemoveAtSwap(u32(at));
  if (GameRules* rules = GetCurrentRules()) rules->OnTeamMemberRemoved(entity, m_team);
}

u32 Team::GetTypeCount(const Name& type) const {
  const u32* count = m_typeCounts->table.Find(type);
  return count != nullptr ? *count : 0;
}

bool Team::HasTypeCount(const Name& type) const { return m_typeCounts->table.Find(type) != nullptr; }

// ---- HintTable --------------------------------------------------------------

struct HintTable::ByName {
  HashTable<Name, Hint*> table{kMEMTAG_Gameplay};
};

HintTable::HintTable() : m_byName(new ByName) {}

HintTable::~HintTable() {
  for (Hint* hint : m_hints) delete hint;
  m_byName->table.Clear();
  m_hints.Free();
  delete m_byName;
}

void HintTable::Add(const Name& name, Hint* hint) {
  if (hint == nullptr) return;
  m_hints.PushBack(hint);
  m_byName->table.Set(name, hint);
}

HintTable::Hint* HintTable::Find(const Name& name) const {
  Hint* const* hint = m_byName->table.Find(name);
  return hint != nullptr ? *hint : nullptr;
}

HintTable* GetCurrentHintTable() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetHintTable() : nullptr;
}

// ---- Hint script functions ----------------------------------------------------

namespace {

// The hint named by argument 1 (a non-text argument names the empty
// text), or null. Only an interned name can be a key of the table, so the
// text is only looked up; a text that is not interned names no hint (and
// not the hint of the empty name, which the failed look-up gives).
HintTable::Hint* HintArg(lua_State* state) {
  HintTable* hints = GetCurrentHintTable();
  if (hints == nullptr) return nullptr;
  const char* text = LuaToStringOrEmpty(1, state);
  const Name name = Name::Intern(text, kNAME_Find);
  if (name.IsEmpty() && text[0] != '\0') return nullptr;
  return hints->Find(name);
}

void ClearHint(HintTable::Hint& hint) {
  hint.enabled = 0;
  hint.second = 0;
  hint.activateOnce = 0;
}

int EnableHint(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (HintTable::Hint* hint = HintArg(state)) hint->enabled = 1;
  return 0;
}

int DisableHint(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (HintTable::Hint* hint = HintArg(state)) ClearHint(*hint);
  return 0;
}

int DisableAllHints(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  HintTable* hints = GetCurrentHintTable();
  if (hints == nullptr) return 0;
  for (u32 i = 0; i < hints->Count(); ++i) ClearHint(*hints->Get(i));
  return 0;
}

int ActivateHintOnce(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  HintTable::Hint* hint = HintArg(state);
  if (hint != nullptr && hint->enabled != 0) hint->activateOnce = 1;
  return 0;
}

}  // namespace

void RegisterHintScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  static const ScriptBindingEntry kHintEntries[] = {
      {"EnableHint", &EnableHint},
      {"DisableHint", &DisableHint},
      {"DisableAllHints", &DisableAllHints},
      {"ActivateHintOnce", &ActivateHintOnce},
  };
  for (const ScriptBindingEntry& entry : kHintEntries) g_gameScriptBindings.Append(entry.name, entry.function);
}
