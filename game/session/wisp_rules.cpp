#include "game/session/wisp_rules.h"

#include "game/session/game_session.h"
#include "game/session/session_manager.h"

RTTIType* WispRules::GetStaticType() {
  return StaticTypeRecord<WispRules>(&GameRules::GetStaticType, &ClassFactory<WispRules>, nullptr, kMEMTAG_Object);
}

WispRules::WispRules() { Type = GetStaticType(); }
WispRules::~WispRules() = default;

WispRules* GetCurrentWispRules() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr && IsA(rules->GetType(), WispRules::GetStaticType()) ? static_cast<WispRules*>(rules) : nullptr;
}

void WispRules::AddExperience(u32, bool, bool) {}
u32 WispRules::GetLevelForExperience(u32* pointsToNext) const {
  if (pointsToNext != nullptr) *pointsToNext = 0;
  return 1;
}
u32 WispRules::GetPercentXPThisLevel() const { return 0; }
void WispRules::AddCandy(u32) {}
bool WispRules::HasVividAccomplishment(const Name&) const { return false; }
void WispRules::AddVividAccomplishment(const Name&) {}
void WispRules::RemoveVividAccomplishment(const Name&) {}
bool WispRules::AreMainQuestsDone() const { return false; }
bool WispRules::AreDLCQuestsDone() const { return false; }
void WispRules::UnlockAchievement(const Name&) {}
void WispRules::CheckMonsterBashAchievement() {}
void WispRules::CheckRobotRampsAchievement() {}
void WispRules::SetZiplinesUsed(u32) {}
void WispRules::RecordBattleSpecial(const Name&) {}
void WispRules::RecordDestroyedPlacement(Entity*) {}

void WispRules::GetLevelName(String& out) { out = String(); }
void WispRules::Pause() {}
void WispRules::Resume() {}
void WispRules::Update(f32) {}
void WispRules::StartMissions(SetupData* setup, bool loaded, bool loadFailed) {
  GameRules::StartMissions(setup, loaded, loadFailed);
}
void WispRules::StartRootMission(Mission*, SetupData*) {}
void WispRules::CreateCutsceneManager() { GameRules::CreateCutsceneManager(); }
void WispRules::StartGame(SetupData* setup) { GameRules::StartGame(setup); }
void WispRules::UpdateListener() { GameRules::UpdateListener(); }
bool WispRules::LoadLevel(const String& name, bool) { return GameRules::LoadLevel(name, false); }
