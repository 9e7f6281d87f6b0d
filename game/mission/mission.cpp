#include "game/mission/mission.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdio>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/log/log.h"
#include "core/text/data_stream.h"
#include "game/mission/mission_rules.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "resource/types/blob.h"

namespace {

CurrentMissionRulesLookup g_rulesLookup = nullptr;
MissionAutosaveHook g_autosaveHook = nullptr;

// Every node that exists, so a script table's "__cpp_ref" is only ever
// believed for a node that is still there.
Array<Mission*>& LiveMissions() {
  static Array<Mission*> s_live(kMEMTAG_Gameplay);
  return s_live;
}

// A table StartSubMission already ran the script into (to read its type),
// handed to the Init of the node the rules make next for that script.
struct PreparedTable {
  lua_State* state = nullptr;
  s32 script = -16;
  s32 reference = LUA_NOREF;
};
PreparedTable g_prepared;

void DropPreparedTable() {
  if (g_prepared.state != nullptr && g_prepared.reference != LUA_NOREF)
    luaL_unref(g_prepared.state, LUA_REGISTRYINDEX, g_prepared.reference);
  g_prepared = PreparedTable();
}

// The event names, interned for good on first use.
const Name& MissionEndEvent() {
  static const Name kName = Name::Intern("MissionEnd", kNAME_Static);
  return kName;
}
const Name& MissionCancelEvent() {
  static const Name kName = Name::Intern("MissionCancel", kNAME_Static);
  return kName;
}
const Name& SubMissionEndEvent() {
  static const Name kName = Name::Intern("SubMissionEnd", kNAME_Static);
  return kName;
}

// Runs the script of `script` with a fresh environment table (reads fall
// through to the globals) and leaves that table on the stack. A script that
// is missing or fails leaves the table as far as it got, and is logged.
void PushScriptTableOf(lua_State* state, s32 script, const Name& name) {
  lua_newtable(state);
  const int table = lua_gettop(state);
  lua_newtable(state);
  lua_pushvalue(state, LUA_GLOBALSINDEX);
  lua_setfield(state, -2, "__index");
  lua_setmetatable(state, table);
  if ((script & 1) == 0) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "mission %s: no mission script", name.Text() ? name.Text() : "");
    return;
  }
  int status = LoadScriptChunk(state, script);
  if (status == 0) {
    lua_pushvalue(state, table);
    lua_setfenv(state, -2);
    status = lua_pcall(state, 0, 0, 0);
  }
  if (status != 0) {
    const char* message = lua_tostring(state, -1);
    Log::Print(kLOGCHAN_Game, kLOG_Error, "mission %s: %s", name.Text() ? name.Text() : "",
               message != nullptr ? message : "(no message)");
    lua_pop(state, 1);
  }
}

// The script's "Type": a number or an enum constant (light userdata).
s32 ReadScriptType(lua_State* state, int table) {
  lua_getfield(state, table, "Type");
  // Absent or of another kind: kMT_Normal (0).
  const s32 type = LuaToInt(-1, state);
  lua_pop(state, 1);
  return type;
}

bool HasFixedChild(const Mission* parent) {
  for (const Mission* child : parent->GetChildren())
    if (child->GetMissionType() == Mission::kMT_Fixed) return true;
  return false;
}

}  // namespace

void SetCurrentMissionRulesLookup(CurrentMissionRulesLookup lookup) { g_rulesLookup = lookup; }
MissionRules* GetCurrentMissionRules() { return g_rulesLookup != nullptr ? g_rulesLookup() : nullptr; }
void SetMissionAutosaveHook(MissionAutosaveHook hook) { g_autosaveHook = hook; }
MissionAutosaveHook GetMissionAutosaveHook() { return g_autosaveHook; }

RTTIType* Mission::GetStaticType() {
  return StaticTypeRecord<Mission>(&RTTIObject::GetStaticType, &ClassFactory<Mission>, &Mission::GetAttributes,
                                   kMEMTAG_Gameplay);
}

Array<Attribute*>* Mission::GetAttributes() { return RTTIObject::GetAttributes(); }

Mission::Mission() {
  Type = GetStaticType();
  LiveMissions().PushBack(this);
}

Mission::Mission(Mission* parent, const Name& name, Domain* domain, s32 script)
    : m_name(name), m_parent(parent), m_domain(domain), m_script(script) {
  Type = GetStaticType();
  LiveMissions().PushBack(this);
  if (parent != nullptr) parent->m_children.PushBack(this);
}

Mission::~Mission() {
  // Children first, unlinked so they do not edit the list being walked.
  Array<Mission*> children(m_children);
  m_children.SetCount(0);
  for (Mission* child : children) {
    child->m_parent = nullptr;
    delete child;
  }
  if (m_parent != nullptr) m_parent->m_children.RemoveValue(this);
  m_parent = nullptr;
  ReleaseScriptTable();
  LiveMissions().RemoveValueSwap(this);
}

void Mission::ReleaseScriptTable() {
  if (m_scriptTable == 0) return;
  // The reference belongs to the state it was made in; once that state is
  // no longer the current one it may be closed, so it is only forgotten.
  if (m_scriptState != nullptr && m_scriptState == GetCurrentScriptState()) {
    lua_rawgeti(m_scriptState, LUA_REGISTRYINDEX, m_scriptTable);
    if (lua_istable(m_scriptState, -1)) {
      lua_pushboolean(m_scriptState, 0);
      lua_setfield(m_scriptState, -2, "__cpp_ref");
    }
    lua_pop(m_scriptState, 1);
    luaL_unref(m_scriptState, LUA_REGISTRYINDEX, m_scriptTable);
  }
  m_scriptTable = 0;
  m_scriptState = nullptr;
}

void Mission::Init() {
  if (m_scriptTable != 0) return;
  lua_State* state = GetCurrentScriptState();
  if (state == nullptr) return;
  const int top = lua_gettop(state);
  if (g_prepared.state == state && g_prepared.script == m_script && g_prepared.reference != LUA_NOREF) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, g_prepared.reference);
    DropPreparedTable();
  } else {
    PushScriptTableOf(state, m_script, m_name);
  }
  const int table = lua_gettop(state);
  lua_pushlightuserdata(state, this);
  lua_setfield(state, table, "__cpp_ref");
  lua_getfield(state, table, "MissionCode");
  if (lua_type(state, -1) == LUA_TSTRING) m_code = Name::Intern(lua_tostring(state, -1), kNAME_Copy);
  lua_pop(state, 1);
  m_missionType = ReadScriptType(state, table);
  lua_pushvalue(state, table);
  m_scriptTable = luaL_ref(state, LUA_REGISTRYINDEX);
  m_scriptState = state;
  lua_settop(state, top);
}

bool Mission::PushScriptTable(lua_State* state) const {
  if (m_scriptTable == 0 || state != m_scriptState) {
    lua_pushnil(state);
    return false;
  }
  lua_rawgeti(state, LUA_REGISTRYINDEX, m_scriptTable);
  return true;
}

void Mission::SetTitleAndDescription(const String& title, const String& description) {
  m_title = title;
  m_description = description;
}

void Mission::SetOwner(Entity* owner) { m_owner.Assign(owner); }
Entity* Mission::GetOwner() { return m_owner.Get(); }

u32 Mission::GetDepth() const {
  u32 depth = 0;
  for (const Mission* node = m_parent; node != nullptr; node = node->m_parent) ++depth;
  return depth;
}

void Mission::AddObjective(const VividObjective& objective) {
  for (VividObjective& held : m_objectives) {
    if (held.ObjectiveAlias == objective.ObjectiveAlias) {
      held = objective;
      return;
    }
  }
  m_objectives.PushBack(objective);
}

bool Mission::HasObjective(const Name& alias) const {
  for (const VividObjective& held : m_objectives)
    if (held.ObjectiveAlias == alias) return true;
  return false;
}

bool Mission::RemoveObjective(const Name& alias) {
  for (u32 i = 0; i < m_objectives.Count(); ++i) {
    if (m_objectives[i].ObjectiveAlias == alias) {
      m_objectives.RemoveAt(i);
      return true;
    }
  }
  return false;
}

void Mission::SetEndSettings(const Name& saveName, bool autosave) {
  m_endSaveName = saveName;
  m_endAutosave = autosave ? 1 : 0;
}

void Mission::Notify(const Name& event) { m_notifications.PushBack(event); }

void Mission::Tick(f32 dt) {
  if (m_running != 0 && m_ticked == 0) {
    m_ticked = 1;
    if (m_autosaveOnStart != 0 && g_autosaveHook != nullptr) g_autosaveHook(this);
  }
  // A copy: a child's tick may end or delete its siblings' subtrees only
  // below itself, but the hook may touch the tree.
  const Array<Mission*> children(m_children);
  for (Mission* child : children)
    if (m_children.Find(child) >= 0) child->Tick(dt);

  u32 i = 0;
  while (i < m_children.Count()) {
    Mission* child = m_children[i];
    if (child->IsRunning()) {
      ++i;
      continue;
    }
    if (child->m_interrupted == 0) {
      MissionRules* rules = GetCurrentMissionRules();
      if (rules != nullptr && child->m_endKind == kMEK_Fail) rules->RequestLevelCheckpointRestart();
      if (rules != nullptr && child->m_endKind == kMEK_Cancel) rules->RequestMissionCheckpointRestart();
      if (child->m_endAutosave != 0 && !child->m_endSaveName.IsEmpty() && g_autosaveHook != nullptr)
        g_autosaveHook(child);
    }
    child->Finish();
    delete child;  // takes itself out of m_children
  }
}

void Mission::Cancel() {
  m_endKind = kMEK_Cancel;
  Notify(MissionCancelEvent());
  End(false);
}

void Mission::DropNotifications() { m_notifications.SetCount(0); }

void Mission::End(bool notify) {
  EndChildren();
  if (m_running == 0) return;
  m_running = 0;
  if (notify) Notify(MissionEndEvent());
}

void Mission::EndChildren() {
  for (Mission* child : m_children) child->End(true);
}

void Mission::Finish() {
  if (m_finished != 0) return;
  m_finished = 1;
  m_running = 0;
  if (m_parent != nullptr) m_parent->Notify(SubMissionEndEvent());
}

void Mission::Interrupt() {
  m_interrupted = 1;
  m_endKind = kMEK_Interrupted;
  for (Mission* child : m_children) child->Interrupt();
}

void Mission::RebuildScripts() {
  Init();
  for (Mission* child : m_children) child->RebuildScripts();
}

void Mission::ResumeRunning() {
  if (m_running != 0) m_interrupted = 0;
  for (Mission* child : m_children) child->ResumeRunning();
}

void Mission::StoreScriptState() {}

Mission* Mission::FindByCode(const Name& code) {
  if (code.IsEmpty()) return nullptr;
  if (m_code == code) return this;
  for (Mission* child : m_children)
    if (Mission* found = child->FindByCode(code)) return found;
  return nullptr;
}

Mission* Mission::FindByName(const Name& name) {
  if (name.IsEmpty()) return nullptr;
  if (m_name == name) return this;
  for (Mission* child : m_children)
    if (Mission* found = child->FindByName(name)) return found;
  return nullptr;
}

Mission* Mission::FindRunningChild() {
  for (Mission* child : m_children)
    if (child->IsRunning()) return child;
  return nullptr;
}

Mission* Mission::GetCurrentLeaf() {
  Mission* node = this;
  while (Mission* child = node->FindRunningChild()) node = child;
  return node;
}

Mission* Mission::StartSubMission(Mission* parent, const char* path, const String* title,
                                  const String* description, Entity* owner) {
  MissionRules* rules = GetCurrentMissionRules();
  if (rules == nullptr || parent == nullptr || path == nullptr || path[0] == '\0') return nullptr;
  const s32 script = FindMissionScript(path);
  // A mission without its script would run nothing and never end, and its
  // name would block the real one: refuse it.
  if ((script & 1) == 0) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "mission %s: no mission script", path);
    return nullptr;
  }
  const Name name = Name::Intern(path, kNAME_Copy);

  // The script's type decides whether it may start, so it runs first; the
  // node the rules make next takes the table over.
  DropPreparedTable();
  if (lua_State* state = GetCurrentScriptState()) {
    const int top = lua_gettop(state);
    PushScriptTableOf(state, script, name);
    const s32 type = ReadScriptType(state, lua_gettop(state));
    if (type == Mission::kMT_Fixed && HasFixedChild(parent)) {
      lua_settop(state, top);
      return nullptr;
    }
    g_prepared.state = state;
    g_prepared.script = script;
    g_prepared.reference = luaL_ref(state, LUA_REGISTRYINDEX);
    lua_settop(state, top);
  }

  Mission* mission = rules->CreateMission(parent, name, parent->GetDomain(), script, owner);
  // Rules that made no node, or made it without Init, leave the table.
  DropPreparedTable();
  if (mission == nullptr) return nullptr;
  // A text not given leaves what the node has.
  if (title != nullptr || description != nullptr)
    mission->SetTitleAndDescription(title != nullptr ? *title : mission->GetTitle(),
                                    description != nullptr ? *description : mission->GetDescription());
  return mission;
}

void WriteVividObjective(OutputDataStream& stream, const VividObjective& objective) {
  stream.BeginBlock("VividObjective");
  stream.WriteKey("ObjectiveAlias");
  stream.WriteName(objective.ObjectiveAlias);
  stream.WriteKey("bChecked");
  stream.WriteBool(objective.bChecked);
  stream.WriteKey("DescriptionLineCode");
  LineCode::Write(stream, objective.DescriptionLineCode);
  stream.WriteKey("CounterLineCode");
  LineCode::Write(stream, objective.CounterLineCode);
  stream.WriteKey("IconAlias");
  stream.WriteName(objective.IconAlias);
  stream.EndBlock();
}

void ReadVividObjectiveBlock(InputDataStream& stream, VividObjective& objective) {
  InlineString<32> key;
  stream.BeginBlock();
  while (!stream.AtEnd() && !stream.IsBlockEnd()) {
    const size_t before = stream.GetPosition();
    stream.ReadStringKey(key);
    if (key.EqualsText("ObjectiveAlias"))
      stream.ReadName(objective.ObjectiveAlias);
    else if (key.EqualsText("bChecked"))
      stream.ReadBool(objective.bChecked);
    else if (key.EqualsText("DescriptionLineCode"))
      LineCode::Read(stream, objective.DescriptionLineCode);
    else if (key.EqualsText("CounterLineCode"))
      LineCode::Read(stream, objective.CounterLineCode);
    else if (key.EqualsText("IconAlias"))
      stream.ReadName(objective.IconAlias);
    else
      stream.SkipValue();
    // A reader that cannot move on would loop for ever on a broken text.
    if (stream.GetPosition() == before) break;
  }
  stream.EndBlock();
}

// ---- Text ------------------------------------------------------------------

void Mission::WriteOwnState(OutputDataStream& stream) {
  stream.WriteKey("Name");
  stream.WriteName(m_name);
  stream.WriteKey("MissionCode");
  stream.WriteName(m_code);
  stream.WriteKey("Type");
  stream.WriteS32(m_missionType);
  stream.WriteKey("Title");
  stream.WriteString(m_title);
  stream.WriteKey("Description");
  stream.WriteString(m_description);
  stream.WriteKey("EndKind");
  stream.WriteS32(m_endKind);
  stream.WriteKey("Running");
  stream.WriteBool(m_running != 0);
  stream.WriteKey("Objectives");
  stream.WriteToken(kTOKEN_ListOpen);
  for (const VividObjective& objective : m_objectives) {
    WriteVividObjective(stream, objective);
  }
  stream.WriteToken(kTOKEN_ListClose);
  stream.WriteKey("Children");
  stream.WriteToken(kTOKEN_ListOpen);
  for (Mission* child : m_children) WriteObjectText(stream, child);
  stream.WriteToken(kTOKEN_ListClose);
}

void Mission::ReadExtraData(InputDataStream& stream) {
  InlineString<32> key;
  while (!stream.AtEnd() && !stream.IsBlockEnd()) {
    const size_t before = stream.GetPosition();
    stream.ReadStringKey(key);
    if (key.EqualsText("Name")) {
      stream.ReadName(m_name);
    } else if (key.EqualsText("MissionCode")) {
      stream.ReadName(m_code);
    } else if (key.EqualsText("Type")) {
      stream.ReadS32(m_missionType);
    } else if (key.EqualsText("Title")) {
      stream.ReadString(m_title);
    } else if (key.EqualsText("Description")) {
      stream.ReadString(m_description);
    } else if (key.EqualsText("EndKind")) {
      stream.ReadS32(m_endKind);
    } else if (key.EqualsText("Running")) {
      bool running = true;
      stream.ReadBool(running);
      m_running = running ? 1 : 0;
    } else if (key.EqualsText("Objectives") && stream.ExpectToken(kTOKEN_ListOpen)) {
      m_objectives.SetCount(0);
      while (!stream.ExpectToken(kTOKEN_ListClose, true) && !stream.AtEnd()) {
        const size_t at = stream.GetPosition();
        VividObjective objective;
        InlineString<32> type;
        stream.ReadWord(type);  // the record's type name
        ReadVividObjectiveBlock(stream, objective);
        m_objectives.PushBack(objective);
        if (stream.GetPosition() == at) break;
      }
    } else if (key.EqualsText("Children") && stream.ExpectToken(kTOKEN_ListOpen)) {
      while (!stream.ExpectToken(kTOKEN_ListClose, true) && !stream.AtEnd()) {
        const size_t at = stream.GetPosition();
        RTTIObject* object = nullptr;
        if (ReadObjectOfType(stream, object, Mission::GetStaticType()) && object != nullptr) {
          Mission* child = static_cast<Mission*>(object);
          child->m_parent = this;
          if (child->m_domain == nullptr) child->m_domain = m_domain;
          // A restored node has no script resource of its own yet: find it
          // again by its name (its path) so RebuildScripts can run it.
          child->m_script = FindMissionScript(child->m_name.Text());
          m_children.PushBack(child);
        } else {
          delete object;
        }
        if (stream.GetPosition() == at) break;
      }
    } else {
      stream.SkipValue();
    }
    if (stream.GetPosition() == before) break;
  }
}

// ---- Look-ups ----------------------------------------------------------------

s32 FindMissionScript(const char* path) {
  if (path == nullptr || path[0] == '\0') return -16;
  char name[260];
  const int length = std::snprintf(name, sizeof(name), "Missions/Campaign/%s", path);
  if (length < 0 || length >= int(sizeof(name))) return -16;
  return ResolveBlobId(name);
}

Mission* LuaToMission(lua_State* state, int index) {
  if (state == nullptr) return nullptr;
  void* pointer = nullptr;
  if (ReadCppRef(index, state, &pointer) != 1 || pointer == nullptr) return nullptr;
  Mission* mission = static_cast<Mission*>(pointer);
  return LiveMissions().Find(mission) >= 0 ? mission : nullptr;
}
