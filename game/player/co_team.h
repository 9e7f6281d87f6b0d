// CoTeam: which team an entity plays for (its TeamType value) and its
// faction.
//
// While attached, the component keeps its entity in the member list of its
// team's record in the current game session's rules (attaching adds the
// entity, detaching removes it, SetTeam moves it between records) and its
// team in bits 17-20 of the collision word of the entity's physics
// component, so the collision filter and the team queries both see the
// current team. A change is told to the entity with a TeamChangedMessage.
//
// Ownership: the entity owns the component; the team records only point at
// the entity. Threads: main thread and the thread that steps the worlds.
// Failures: a team outside 0-12 (the relation table and the word's team
// field hold no more) is refused with a warning and the team kept; without
// current rules only the value and the word change.
#pragma once

#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"

enum TeamType : s32;
enum FactionType : s32;

class CoTeam : public Component {
public:
  static constexpr const char* kTypeName = "CoTeam";
  static constexpr EntitySlot kEntitySlot = kSLOT_Team;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoTeam();

  void OnAttached() override;
  void OnDetached() override;
  // A physics component added after the team gets its team bits.
  void OnPeerAdded(Component* peer) override;

  // Nothing when the team is the current one; refused (warning) outside
  // 0-12.
  void SetTeam(s32 team);
  s32 GetTeam() const { return Team; }
  s32 GetFaction() const { return Faction; }

  s32 Team = 0;
  s32 Faction = 0;

private:
  TeamType GetTeamAttribute() const;
  void SetTeamAttribute(const TeamType& team);
  friend void CoTeamAttributeTable(Array<Attribute*>& list);
  // Bits 17-20 of the owner's physics word := `team`.
  void WriteCollisionTeam(s32 team);
};

// The team of the entity's CoTeam, or `none` when it has no team component.
s32 TeamOfEntity(Entity* entity, s32 none);

// The relation of b's team to a's: the relation table at row b's team,
// column a's team; 0 (neutral) when a is null or either lacks a CoTeam.
int GetTeamRelation(Entity* a, Entity* b);
