#include "game/player/co_team.h"

#include "game/session/game_rules.h"
#include "game/session/team.h"
#include "game/session/session_manager.h"

namespace {

GameRules* CoTeamCurrentRules() {
  SessionManager* sessions = SessionManager::Get();
  GameSession* session = sessions != nullptr ? sessions->GetCurrentSession() : nullptr;
  return session != nullptr ? session->GetRules() : nullptr;
}

}  // namespace

RTTIType* CoTeam::GetStaticType() {
  return StaticTypeRecord<CoTeam>(&Component::GetStaticType, &ClassFactory<CoTeam>, &CoTeam::GetAttributes,
                                  kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTeam::GetAttributes() { return Component::GetAttributes(); }

CoTeam::CoTeam() { Type = GetStaticType(); }

void CoTeam::SetTeam(s32 team) {
  if (team == Team) return;
  if (GameRules* rules = CoTeamCurrentRules()) {
    if (::Team* from = rules->GetTeam(Team)) from->RemoveMember(GetOwner());
    if (::Team* to = rules->GetTeam(team)) to->AddMember(GetOwner());
  }
  Team = team;
}
