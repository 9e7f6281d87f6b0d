#include "game/player/co_team.h"

#include "game/session/game_rules.h"
#include "game/session/team.h"

namespace {

// The record of `team` in the current rules, or null.
Team* CurrentTeamRecord(s32 team) {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetTeam(team) : nullptr;
}

}  // namespace

RTTIType* CoTeam::GetStaticType() {
  return StaticTypeRecord<CoTeam>(&Component::GetStaticType, &ClassFactory<CoTeam>, &CoTeam::GetAttributes,
                                  kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTeam::GetAttributes() { return Component::GetAttributes(); }

CoTeam::CoTeam() { Type = GetStaticType(); }

void CoTeam::OnAttached() {
  if (::Team* record = CurrentTeamRecord(Team)) record->AddMember(GetOwner());
}

void CoTeam::OnDetached() {
  if (::Team* record = CurrentTeamRecord(Team)) record->RemoveMember(GetOwner());
}

void CoTeam::SetTeam(s32 team) {
  if (team == Team) return;
  // A detached component has no entity to move; it joins on attaching.
  if (Entity* owner = GetOwner()) {
    if (::Team* from = CurrentTeamRecord(Team)) from->RemoveMember(owner);
    if (::Team* to = CurrentTeamRecord(team)) to->AddMember(owner);
  }
  Team = team;
}

s32 TeamOfEntity(Entity* entity, s32 none) {
  CoTeam* team = entity != nullptr ? entity->GetComponent<CoTeam>() : nullptr;
  return team != nullptr ? team->GetTeam() : none;
}
