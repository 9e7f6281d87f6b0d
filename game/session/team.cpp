#include "game/session/team.h"

// Stub bodies: teams and hints are filled in by their own change.

RTTIType* Team::GetStaticType() { return nullptr; }
Team::Team(s32 team) : m_team(team) {}
Team::~Team() = default;
void Team::AddMember(Entity*) {}
void Team::RemoveMember(Entity*) {}
u32 Team::GetTypeCount(const Name&) const { return 0; }
bool Team::HasTypeCount(const Name&) const { return false; }
HintTable::HintTable() = default;
HintTable::~HintTable() = default;
void HintTable::Add(const Name&, Hint*) {}
HintTable::Hint* HintTable::Find(const Name&) const { return nullptr; }
HintTable* GetCurrentHintTable() { return nullptr; }
void RegisterHintScriptFunctions() {}
