/*
 * Holds an entity's team and faction and answers how two entities' teams relate. The team is
 * mirrored in two places, the physics component's collision team and the member list of the
 * current rules' team record. Attaching, detaching and SetTeam update both, and OnPeerAdded covers
 * physics that arrives later. The Team field is the source for both mirrors, so a change made
 * while attached has to go through SetTeam.
 */
#include "game/player/co_team.h"

#include "core/log/log.h"
#include "game/session/game_rules.h"
#include "game/session/team.h"
#include "net/lobby/setup_enums.h"
#include "object/entity/message.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "physics/co_physics.h"
#include "physics/team_relations.h"

namespace {

// The record of `team` in the current rules, or null.
Team* CurrentTeamRecord(s32 team) {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetTeam(team) : nullptr;
}

}  // namespace

// Team is set through an accessor, so a value from data passes SetTeam's range check and side
// effects; Faction is reached directly by its offset.
void CoTeamAttributeTable(Array<Attribute*>& list) {
  AddAttribute(list,
               new (kMEMTAG_Attribute) AccessorAttribute<TeamType, CoTeam>("Team", &CoTeam::GetTeamAttribute,
                                                                           &CoTeam::SetTeamAttribute));
  AddReferenceAttribute<FactionType>(list, KW_ATTRIBUTE_OFFSET(CoTeam, Faction), "Faction");
}

RTTIType* CoTeam::GetStaticType() {
  return StaticTypeRecord<CoTeam>(&Component::GetStaticType, &ClassFactory<CoTeam>, &CoTeam::GetAttributes,
                                  kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTeam::GetAttributes() { return ClassAttributeList<CoTeam, Component>(&CoTeamAttributeTable); }

CoTeam::CoTeam() { Type = GetStaticType(); }

TeamType CoTeam::GetTeamAttribute() const { return TeamType(Team); }
void CoTeam::SetTeamAttribute(const TeamType& team) { SetTeam(team); }

void CoTeam::WriteCollisionTeam(s32 team) {
  Entity* owner = GetOwner();
  CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  if (physics != nullptr) physics->SetCollisionTeam(team);
}

void CoTeam::OnAttached() {
  WriteCollisionTeam(Team);
  // The leading :: is needed because the member Team hides the class of the same name.
  if (::Team* record = CurrentTeamRecord(Team)) record->AddMember(GetOwner());
}

void CoTeam::OnDetached() {
  // Only the mirrors are cleared. Team keeps its value, which finds the record to leave on the
  // next line and lets a later attach join the same team.
  WriteCollisionTeam(0);
  if (::Team* record = CurrentTeamRecord(Team)) record->RemoveMember(GetOwner());
}

void CoTeam::OnPeerAdded(Component* peer) {
  if (peer != nullptr && IsA(peer->GetType(), CoPhysics::GetStaticType()))
    static_cast<CoPhysics*>(peer)->SetCollisionTeam(Team);
}

void CoTeam::SetTeam(s32 team) {
  if (team == Team) return;
  // The relation table and the word's four team bits hold teams 0-12;
  // kTEAM_Default (-2) from data would write over the group bits.
  if (team < kTEAM_Neutral || team > kTEAM_Huge_Predator) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "CoTeam: team %d is not a team; team %d kept", team, Team);
    return;
  }
  // Kept because Team is overwritten next, while the old record and the message still need the
  // previous number.
  const s32 old = Team;
  Team = team;
  WriteCollisionTeam(team);
  // A detached component has no entity to move; it joins on attaching.
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  if (::Team* from = CurrentTeamRecord(old)) from->RemoveMember(owner);
  if (::Team* to = CurrentTeamRecord(team)) to->AddMember(owner);
  // Sent last, so a receiver already finds the new team in the component, the physics and the
  // member lists.
  Message* message = new TeamChangedMessage;
  if (message == nullptr) return;
  auto* changed = static_cast<TeamChangedMessage*>(message);
  changed->m_newTeam = team;
  changed->m_oldTeam = old;
  changed->m_flag = 1;
  changed->SetSender(owner);
  SendMessage(&message, owner);
}

// A null entity gives `none` as well, so pass a value that callers can tell from a real team.
s32 TeamOfEntity(Entity* entity, s32 none) {
  CoTeam* team = entity != nullptr ? entity->GetComponent<CoTeam>() : nullptr;
  return team != nullptr ? team->GetTeam() : none;
}

int GetTeamRelation(Entity* a, Entity* b) {
  if (a == nullptr || b == nullptr) return kTEAMRELATION_Neutral;
  CoTeam* teamA = a->GetComponent<CoTeam>();
  CoTeam* teamB = b->GetComponent<CoTeam>();
  if (teamA == nullptr || teamB == nullptr) return kTEAMRELATION_Neutral;
  return int(GetTeamRelationValue(u32(teamB->GetTeam()), u32(teamA->GetTeam())));
}
