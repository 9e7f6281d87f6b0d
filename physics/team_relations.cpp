/*
 * Forwards out-of-line calls to the header's constexpr team table.
 */
#include "physics/team_relations.h"

u32 GetTeamRelationValue(u32 first, u32 second) { return TeamRelationOf(first, second); }

// Indexing this directly bypasses TeamRelationOf's range check; keep both teams below 13.
const u32* GetTeamRelationTable() { return kTeamRelations; }
