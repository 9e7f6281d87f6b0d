// CoTeam: which team an entity plays for (its TeamType value) and its
// faction.
//
// While attached, the component keeps its entity in the member list of its
// team's record in the current game session's rules: attaching adds the
// entity, detaching removes it, and SetTeam moves it between records, so
// the team queries find it under its current team.
//
// Ownership: the entity owns the component; the team records only point at
// the entity. Threads: main thread and the thread that steps the worlds.
// Failures: without current rules, or with a team outside the rules'
// records, only the value changes.
#pragma once

#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"

class CoTeam : public Component {
public:
  static constexpr const char* kTypeName = "CoTeam";
  static constexpr EntitySlot kEntitySlot = kSLOT_Team;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoTeam();

  void OnAttached() override;
  void OnDetached() override;

  // Nothing when the team is the current one.
  void SetTeam(s32 team);
  s32 GetTeam() const { return Team; }
  s32 GetFaction() const { return Faction; }

  s32 Team = 0;
  s32 Faction = 0;
};

// The team of the entity's CoTeam, or `none` when it has no team component.
s32 TeamOfEntity(Entity* entity, s32 none);
