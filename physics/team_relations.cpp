#include "physics/team_relations.h"

namespace {

// Rows: Neutral, Player0, Player1, Hostile, Flora, Small_Herbivore,
// Small_Predator, Medium_Herbivore, Medium_Predator, Large_Herbivore,
// Large_Predator, Huge_Herbivore, Huge_Predator; columns in the same order.
constexpr u32 kTeamRelations[kTeamRelationCount * kTeamRelationCount] = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 1, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2,  //
    0, 2, 1, 2, 0, 0, 0, 0, 2, 0, 2, 0, 2,  //
    2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 0, 0,  //
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  //
    0, 2, 2, 2, 0, 2, 2, 2, 1, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  //
    0, 2, 2, 2, 0, 2, 2, 2, 2, 2, 1, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  //
    0, 2, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 1,  //
};

}  // namespace

u32 GetTeamRelationValue(u32 first, u32 second) {
  if (first >= kTeamRelationCount || second >= kTeamRelationCount) return kTEAMRELATION_Neutral;
  return kTeamRelations[first * kTeamRelationCount + second];
}

const u32* GetTeamRelationTable() { return kTeamRelations; }
