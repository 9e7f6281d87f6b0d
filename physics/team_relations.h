// The fixed relation between two teams: neutral, same side or hostile.
// Thirteen teams (TeamType 0-12) give a 13 x 13 table that never changes;
// it is not symmetric, so which team asks matters.
//
// The collision filter reads it as relation(team of the first word, team of
// the second word); team components compare the teams of two entities with
// it. Teams outside 0-12 (a word's four team bits can hold 13-15) are in
// no relation to anything: the lookup answers neutral instead of reading
// past the table.
//
// Threads: any; the table is constant.
#pragma once

#include "core/types.h"

enum TeamRelation : u32 {
  kTEAMRELATION_Neutral = 0,
  kTEAMRELATION_SameSide = 1,
  kTEAMRELATION_Hostile = 2,
};

constexpr u32 kTeamRelationCount = 13;

// Rows: Neutral, Player0, Player1, Hostile, Flora, Small_Herbivore,
// Small_Predator, Medium_Herbivore, Medium_Predator, Large_Herbivore,
// Large_Predator, Huge_Herbivore, Huge_Predator; columns in the same order.
// Here so that tables derived from it can be made at compile time.
inline constexpr u32 kTeamRelations[kTeamRelationCount * kTeamRelationCount] = {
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

constexpr u32 TeamRelationOf(u32 first, u32 second) {
  return first >= kTeamRelationCount || second >= kTeamRelationCount ? 0u
                                                                      : kTeamRelations[first * kTeamRelationCount + second];
}

// relation(first, second): the table's row `first`, column `second`;
// neutral for a team outside 0-12 on either side.
u32 GetTeamRelationValue(u32 first, u32 second);
// The 169 values, row by row.
const u32* GetTeamRelationTable();
