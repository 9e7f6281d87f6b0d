// CoTeam: which team an entity plays for (its TeamType value) and its
// faction.
//
// SetTeam moves the entity between the member lists of the current game
// session's rules, so the team queries find it under its new team.
//
// Ownership: the entity owns the component. Threads: main thread and the
// thread that steps the worlds. Failures: without current rules only the
// value changes.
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

  // Nothing when the team is the current one.
  void SetTeam(s32 team);
  s32 GetTeam() const { return Team; }
  s32 GetFaction() const { return Faction; }

  s32 Team = 0;
  s32 Faction = 0;
};
