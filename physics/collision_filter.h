// The collision filter: one 32-bit word per physics object and per query,
// and one test that decides whether two words interact.
//
// A word's low five bits name a CollisionLayer (what an object is) or a
// CollisionQuery (what a cast or region query looks for); the two share the
// numbering 0-30, 31 names nothing. Above them: the group part (5-9) and
// group link (10-14), the team mode (15-16, TeamCollisionMode), the team
// (17-20, TeamType) and the collision group (21-31, 0 = none).
//
// A broadphase proxy and a query callback keep a word as two halves,
// group = word >> 16 and mask = word & 0xffff; JoinCollisionWord puts them
// back together so that the word reads back exactly as stored.
//
// The layer table (the collision matrix) is built once at start-up by
// BuildCollisionMatrix: a header word (the team count, 13) and 32 masks,
// row i holding bit j when index i and index j interact. Three places hold
// its pointer: the caller (the simulation start-up), the program's overlap
// filter and the query filter every library callback consults.
// FreeCollisionMatrix frees it and clears all three. Until it is built the
// overlap and query filters let nothing through.
//
// Threads: CollisionTest reads only its arguments and a table that does not
// change after start-up; any thread may call it. Building and freeing the
// table happen on the main thread while no world exists.
// Failures: an allocation failure of the table calls the out-of-memory
// handler and leaves every holder null.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "physics/team_relations.h"

enum CollisionLayer : s32 {
  kLAYER_All = 0,
  kLAYER_Character = 1,
  kLAYER_LargeCharacter = 2,
  kLAYER_ExtraCharacterPhantoms = 3,
  kLAYER_PlayerCharacter = 4,
  kLAYER_Rover = 5,
  kLAYER_Vehicle = 6,
  kLAYER_LVPlayerOnly = 7,
  kLAYER_AI = 8,
  kLAYER_BattleGroupBounds = 9,
  kLAYER_Fixed = 10,
  kLAYER_FixedPhysicalOnly = 11,
  kLAYER_Dressing = 12,
  kLAYER_Debris = 13,
  kLAYER_FastDebris = 14,
  kLAYER_Interactible = 15,
  kLAYER_Ghost = 16,
  kLAYER_Building = 17,
  kLAYER_SmallObstacle = 18,
  kLAYER_Breakable = 19,
  kLAYER_CameraOnly = 20,
};

enum CollisionQuery : s32 {
  kQUERY_Static = 21,
  kQUERY_StaticCamera = 22,
  kQUERY_Character = 23,
  kQUERY_AllMoving = 24,
  kQUERY_Interactible = 25,
  kQUERY_AI = 26,
  kQUERY_Damageable = 27,
  kQUERY_Obstruction = 28,
  kQUERY_ForCharacter = 29,
  kQUERY_All = 30,
};

enum PhysicalMaterialType : s32 {
  kPMT_None = 0,
  kPMT_Rubber = 1,
  kPMT_Dirt = 2,
  kPMT_Flesh = 3,
  kPMT_Metal = 4,
  kPMT_Rock = 5,
  kPMT_MetalGrate = 6,
  kPMT_Ice = 7,
  kPMT_Composite = 8,
  kPMT_Wood = 9,
  kPMT_MetalThick = 10,
  kPMT_Carpet = 11,
  kPMT_Concrete = 12,
  kPMT_Grass = 13,
  kPMT_Mud = 14,
  kPMT_Snow = 15,
  kPMT_Cloth = 16,
  kPMT_Water = 17,
  kPMT_Ocean = 18,
  kPMT_Ink = 19,
  kPMT_Glass = 20,
  kPMT_Sand = 21,
  kPMT_Web = 22,
  kPMT_BeachSand = 23,
  kPMT_NoFX = 24,
  kPMT_Sweat = 25,
  kPMT_Num = 26,
};

KW_TYPE_NAME(CollisionLayer, "CollisionLayer");
KW_TYPE_NAME(CollisionQuery, "CollisionQuery");
KW_TYPE_NAME(PhysicalMaterialType, "PhysicalMaterialType");

// Names of the three enums in the enum registry; once per process, later
// calls change nothing.
void RegisterPhysicsEnums();

// Fields of a collision word.
constexpr u32 CollisionWordIndex(u32 word) { return word & 31u; }
constexpr u32 CollisionWordPart(u32 word) { return (word >> 5) & 31u; }
constexpr u32 CollisionWordLink(u32 word) { return (word >> 10) & 31u; }
constexpr u32 CollisionWordTeamMode(u32 word) { return (word >> 15) & 3u; }
constexpr u32 CollisionWordTeam(u32 word) { return (word >> 17) & 15u; }
constexpr u32 CollisionWordGroup(u32 word) { return word >> 21; }

// The halves a proxy or callback keeps, and the word they join back into.
constexpr int CollisionWordGroupHalf(u32 word) { return int(word >> 16); }
constexpr int CollisionWordMaskHalf(u32 word) { return int(word & 0xffffu); }
constexpr u32 JoinCollisionWord(int group, int mask) { return (u32(group) << 16) | (u32(mask) & 0xffffu); }

// Words in the layer table: the header, then one mask per index.
constexpr u32 kCollisionMatrixWords = 33;
constexpr u32 kCollisionMatrixTeamCount = 13;

// Allocates and fills the table; it becomes the overlap and query
// filters' table. Null (and the handler called) when it cannot be made.
u32* BuildCollisionMatrix();
// Writes the header and rows into kCollisionMatrixWords words.
void FillCollisionMatrix(u32* table);
// Makes `table` the overlap and query filters' table (null: none).
void InstallCollisionMatrix(const u32* table);
// Frees the table the holder names and clears the holder and the two
// filters' pointers. Nothing for a null holder or table.
void FreeCollisionMatrix(u32** holder);
// The header back to 13 teams (level unload).
void ResetCollisionMatrixTeamCount(u32* table);
// The table the filters use; null before BuildCollisionMatrix.
const u32* GetCollisionMatrix();

namespace kw_collision_detail {

// What the team fields decide, for every pair of words' team fields: bits
// 15-20 of a word, the mode in the low two and the team in the high four.
// Alliance meets only the same side, opponent only foes, team-only only
// its own team; a side without a mode follows the other's; two words
// without a mode always meet.
constexpr bool TeamFieldsMeet(u32 fieldA, u32 fieldB) {
  const u32 modeA = fieldA & 3u, modeB = fieldB & 3u;
  const u32 teamA = fieldA >> 2, teamB = fieldB >> 2;
  if (modeA == 0 && modeB == 0) return true;
  if (modeA == 3 || modeB == 3) return (modeA == 2 || modeB == 2) ? false : teamA == teamB;
  if (modeA == 2 || modeB == 2)
    return (modeA == 1 || modeB == 1) ? false : TeamRelationOf(teamA, teamB) == kTEAMRELATION_Hostile;
  return TeamRelationOf(teamA, teamB) == kTEAMRELATION_SameSide;
}

// Row: the first word's team field; bit: the second's.
struct TeamFieldTable {
  u64 rows[64] = {};
};

constexpr TeamFieldTable MakeTeamFieldTable() {
  TeamFieldTable table;
  for (u32 a = 0; a < 64; ++a)
    for (u32 b = 0; b < 64; ++b)
      if (TeamFieldsMeet(a, b)) table.rows[a] |= u64(1) << b;
  return table;
}

inline constexpr TeamFieldTable kTeamFieldTable = MakeTeamFieldTable();

constexpr u32 TeamField(u32 word) { return (word >> 15) & 63u; }

}  // namespace kw_collision_detail

// Whether word a (the object of a query, the first proxy of a pair) and
// word b (the query, the second proxy) interact under the table: two words
// of one collision group by part and link alone, any others when the layer
// table and the team fields both let them.
//
// Mixed words make most compares a coin toss for the branch predictor, so
// the common case, words of different groups (or none), is worked out
// without a branch: one bit of the layer row and one of the team-field row
// (the team rules precomputed for every pair of team fields). Only a pair
// of one group, which is rare, takes a branch, and that one is decided by
// a single compare worked out without a branch.
inline bool CollisionTest(u32 a, u32 b, const u32* table) {
  using namespace kw_collision_detail;
  // Zero only for one group: the groups' difference, and 1 for no group
  // (group - 1 wraps to its top bit), in arithmetic rather than two tests.
  const u32 apart = ((a ^ b) >> 21) | ((CollisionWordGroup(a) - 1u) >> 31);
  if (apart == 0) [[unlikely]]
    return (u32(CollisionWordPart(a) != CollisionWordLink(b)) & u32(CollisionWordLink(a) != CollisionWordPart(b))) != 0;
  const u32 layers = table[1 + CollisionWordIndex(a)] >> CollisionWordIndex(b);
  const u32 teams = u32(kTeamFieldTable.rows[TeamField(a)] >> TeamField(b));
  return (layers & teams & 1u) != 0;
}
