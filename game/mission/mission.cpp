#include "game/mission/mission.h"

#include "game/mission/mission_rules.h"

// Stub bodies: the mission tree is filled in by its own change.

namespace {
CurrentMissionRulesLookup g_rulesLookup = nullptr;
MissionAutosaveHook g_autosaveHook = nullptr;
}  // namespace

void SetCurrentMissionRulesLookup(CurrentMissionRulesLookup lookup) { g_rulesLookup = lookup; }
MissionRules* GetCurrentMissionRules() { return g_rulesLookup != nullptr ? g_rulesLookup() : nullptr; }
void SetMissionAutosaveHook(MissionAutosaveHook hook) { g_autosaveHook = hook; }
MissionAutosaveHook GetMissionAutosaveHook() { return g_autosaveHook; }

RTTIType* Mission::GetStaticType() { return nullptr; }
Array<Attribute*>* Mission::GetAttributes() { return nullptr; }
Mission::Mission() {}
Mission::Mission(Mission* parent, const Name& name, Domain* domain, s32 script)
    : m_name(name), m_parent(parent), m_domain(domain), m_script(script) {}
Mission::~Mission() = default;
void Mission::Init() {}
void Mission::WriteOwnState(OutputDataStream&) {}
void Mission::SetTitleAndDescription(const String& title, const String& description) {
  m_title = title;
  m_description = description;
}
void Mission::SetOwner(Entity* owner) { m_owner.Assign(owner); }
Entity* Mission::GetOwner() { return m_owner.Get(); }
void Mission::Tick(f32) {}
void Mission::Cancel() {}
void Mission::DropNotifications() {}
void Mission::End(bool) {}
void Mission::EndChildren() {}
void Mission::Finish() {}
void Mission::Interrupt() {}
void Mission::RebuildScripts() {}
void Mission::ResumeRunning() {}
void Mission::StoreScriptState() {}
Mission* Mission::FindByCode(const Name&) { return nullptr; }
Mission* Mission::FindByName(const Name&) { return nullptr; }
Mission* Mission::FindRunningChild() { return nullptr; }
Mission* Mission::GetCurrentLeaf() { return nullptr; }
Mission* Mission::StartSubMission(Mission*, const char*, const String*, const String*, Entity*) { return nullptr; }
s32 FindMissionScript(const char*) { return -16; }
Mission* LuaToMission(lua_State*, int) { return nullptr; }
