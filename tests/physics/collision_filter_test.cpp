/*
 * Checks how two packed 32-bit collision words are judged: by a shared group first, then by a
 * layer matrix, then by team modes read against a table of team relations. FilterWord packs the
 * words and FilterTable fills a private matrix, so the CollisionTest cases do not depend on the
 * installed one. The start-up test works on the global matrix and physics hooks instead, and puts
 * the earlier matrix back at its end. Expected results come from hand-written cases and from
 * ReferenceCollisionTest, which states the rules one by one and is compared over millions of word
 * pairs. The remaining tests cover the relation table, splitting a word into halves, and enum
 * registration.
 */
#include "physics/collision_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text/enum_registry.h"
#include "net/lobby/setup_enums.h"
#include "object/reflection/enum_kinds.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/team_relations.h"

namespace {

// A word from its fields.
u32 FilterWord(u32 index, u32 group = 0, u32 part = 0, u32 link = 0, u32 mode = 0, u32 team = 0) {
  // Fields are shifted in without masking, so each argument must fit its width: five bits each for
  // index, part and link, two for mode, four for team and eleven for group. A larger value spills
  // into the next field up; team 16 would set bit 21 and read as group 1. FilterWord(4, 5) gives 4
  // | 5 << 21, which is 0x00A00004.
  return index | (part << 5) | (link << 10) | (mode << 15) | (team << 17) | (group << 21);
}

// A table of the test's own, installed nowhere.
struct FilterTable {
  // Filling in the constructor means a test can pass the table straight to CollisionTest, with no
  // hooks started and no global matrix set.
  FilterTable() { FillCollisionMatrix(table); }
  u32 table[kCollisionMatrixWords];
};

TEST(CollisionMatrix, EveryRowHoldsExactlyTheIndexesItInteractsWith) {
  // Written out from the layer and query descriptions, apart from the pair
  // sets the builder applies.
  const std::vector<std::vector<u32>> expected = {
      {},  // row 0: every index
      {0, 3, 4, 6, 10, 11, 12, 17, 18, 19, 23, 24, 25, 27, 28, 30},
      {0, 2, 6, 10, 11, 12, 17, 18, 19, 23, 24, 25, 27, 28, 30},
      {0, 1, 4, 6, 23, 24, 25, 27, 28, 30},
      {0, 1, 3, 4, 6, 7, 10, 11, 12, 17, 18, 19, 23, 24, 25, 27, 28, 30},
      {0, 26},
      {0, 1, 2, 3, 4, 6, 10, 11, 12, 17, 19, 23, 24, 25, 27, 28, 30},
      {0, 4},
      {0, 10, 11, 17, 26},
      {0, 9},
      {0, 1, 2, 4, 6, 8, 12, 13, 14, 15, 19, 21, 22, 28, 29, 30},
      {0, 1, 2, 4, 6, 8, 12, 13, 15, 18, 21, 28, 29, 30},
      {0, 1, 2, 4, 6, 10, 11, 13, 14, 15, 17, 24, 29, 30},
      {0, 10, 11, 12, 13, 17, 18, 19, 24, 30},
      {0, 10, 12, 17, 18, 19},
      {0, 10, 11, 12, 17, 18, 19, 25, 30},
      {0},
      {0, 1, 2, 4, 6, 8, 12, 13, 14, 15, 18, 19, 21, 22, 25, 27, 28, 29, 30},
      {0, 1, 2, 4, 11, 13, 14, 15, 17, 24, 29, 30},
      {0, 1, 2, 4, 6, 10, 13, 14, 15, 17, 24, 27, 28, 29, 30},
      {0, 22},
      {0, 10, 11, 17},
      {0, 10, 17, 20},
      {0, 1, 2, 3, 4, 6},
      {0, 1, 2, 3, 4, 6, 12, 13, 18, 19},
      {0, 1, 2, 3, 4, 6, 15, 17},
      {0, 5, 8},
      {0, 1, 2, 3, 4, 6, 17, 19},
      {0, 1, 2, 3, 4, 6, 10, 11, 17, 19},
      {0, 10, 11, 12, 17, 18, 19},
      {0, 1, 2, 3, 4, 6, 10, 11, 12, 13, 15, 17, 18, 19},
      {0},
  };
  FilterTable filter;
  // Word 0 holds the team count rather than a row, so row r is found at word 1 + r.
  EXPECT_EQ(filter.table[0], 13u) << "the header";
  EXPECT_EQ(filter.table[1], 0xFFFFFFFFu) << "row 0";
  // Starts at 1 because the list for row 0 is left empty as shorthand; that row was checked above
  // as all 32 bits set.
  for (u32 row = 1; row < 32; ++row) {
    // Whole words are compared, so an extra index fails as surely as a missing one. Row 5 lists 0
    // and 26, giving 1 | 1 << 26, or 0x04000001.
    u32 mask = 0;
    for (u32 index : expected[row]) mask |= 1u << index;
    EXPECT_EQ(filter.table[1 + row], mask) << "row " << row;
  }
}

TEST(CollisionMatrix, TheSimulationsStartUpBuildsItResetsTheTeamCountAndFreesItWithItsHolders) {
  // The program's table (when there is one) steps aside for the test.
  const u32* program = GetCollisionMatrix();
  // InitGlobals adopts a matrix that is already installed, so the slot must be empty here for the
  // build to be exercised at all.
  InstallCollisionMatrix(nullptr);
  InstallPhysicsHooks();
  PhysicsHooks& hooks = GetPhysicsHooks();
  hooks.InitGlobals();
  u32* table = const_cast<u32*>(GetCollisionMatrix());
  // Asserted rather than expected, because the lines below read and write through this pointer.
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table, program);
  EXPECT_EQ(GetCollisionOverlapFilter().table, table);
  FilterTable expected;
  // The header is left out of the comparison; its value is checked after the reset below.
  for (u32 i = 1; i < kCollisionMatrixWords; ++i) EXPECT_EQ(table[i], expected.table[i]) << i;
  // A wrong count is planted so that the reset has something to undo. Left at 13, the check would
  // also pass for a hook that did nothing.
  table[0] = 20;
  hooks.ResetTeamCount();
  EXPECT_EQ(table[0], 13u);
  // The local table pointer must not be read after this call; only the two global views of the
  // matrix are checked.
  hooks.ShutdownGlobals();
  EXPECT_EQ(GetCollisionMatrix(), nullptr);
  EXPECT_EQ(GetCollisionOverlapFilter().table, nullptr);

  // A table that exists already is used, and left to whoever built it.
  u32* own = BuildCollisionMatrix();
  // Building also made the table current, which is how InitGlobals can find it although own is not
  // handed over.
  hooks.InitGlobals();
  EXPECT_EQ(GetCollisionMatrix(), own);
  hooks.ShutdownGlobals();
  EXPECT_EQ(GetCollisionMatrix(), own);
  // The pointer is passed by address so that it can be cleared together with the table.
  FreeCollisionMatrix(&own);
  EXPECT_EQ(own, nullptr);
  RemovePhysicsHooks();
  // The saved pointer may be null, in which case the slot simply ends up empty, as it was before
  // the test.
  InstallCollisionMatrix(program);
}

TEST(CollisionTest, SameGroupDecidesByPartAndLinkAlone) {
  FilterTable filter;
  // Within one nonzero group, a pair is refused when either word's link equals the other's part.
  // Parts 1 and 2 with links 2 and 3 fail because a's link 2 is b's part 2, while parts 1 and 3
  // with links 2 and 4 match nowhere and pass. The group 0 case has part and link both 1, so it
  // would be refused if 0 counted as a group. Group 0x400 sets only the top bit of the word; if
  // that bit were lost, the pair would fall to the ghost layers, which do not meet.
  struct Case {
    const char* what;
    u32 a, b;
    bool interact;
  } cases[] = {
      // Parts 1 and 2, links 2 and 3: a's link is b's part.
      {"a's link is b's part", FilterWord(kLAYER_Fixed, 5, 1, 2), FilterWord(kLAYER_Fixed, 5, 2, 3), false},
      {"a's part is b's link", FilterWord(kLAYER_Character, 5, 3, 7), FilterWord(kLAYER_Character, 5, 9, 3), false},
      // Teammates with group = team, part 1, link 1 on colliding layers.
      {"teammates", FilterWord(kLAYER_Character, 4, 1, 1), FilterWord(kLAYER_PlayerCharacter, 4, 1, 1), false},
      // Layers that never meet, but the group says yes.
      {"ghosts of one group", FilterWord(kLAYER_Ghost, 9, 1, 2), FilterWord(kLAYER_Ghost, 9, 3, 4), true},
      // Team modes are not consulted either.
      {"opposed modes", FilterWord(kLAYER_Ghost, 9, 1, 2, 1, 1), FilterWord(kLAYER_Ghost, 9, 3, 4, 2, 3), true},
      // Different groups fall through to the layer rule.
      {"groups 5 and 6, fixed", FilterWord(kLAYER_Fixed, 5, 1, 2), FilterWord(kLAYER_Fixed, 6, 2, 1), false},
      {"groups 5 and 6, character on fixed", FilterWord(kLAYER_Character, 5, 1, 2), FilterWord(kLAYER_Fixed, 6, 2, 1),
       true},
      // Group 0 is no group.
      {"group 0", FilterWord(kLAYER_Character, 0, 1, 1), FilterWord(kLAYER_Fixed, 0, 1, 1), true},
      {"bit 31 alike", FilterWord(kLAYER_Ghost, 0x400, 1, 2), FilterWord(kLAYER_Ghost, 0x400, 3, 4), true},
  };
  for (const Case& c : cases) EXPECT_EQ(CollisionTest(c.a, c.b, filter.table), c.interact) << c.what;
}

TEST(CollisionTest, LayersMeetAsTheTableSays) {
  FilterTable filter;
  // A bare layer or query number is a whole word with group, modes and teams at 0, so only the
  // matrix can decide these cases.
  struct Case {
    u32 a, b;
    bool interact;
  } cases[] = {
      {kLAYER_Fixed, kLAYER_Fixed, false},           {kLAYER_Fixed, kQUERY_Static, true},
      {kLAYER_Fixed, kQUERY_StaticCamera, true},     {kLAYER_Fixed, kQUERY_AllMoving, false},
      {kLAYER_CameraOnly, kQUERY_StaticCamera, true}, {kLAYER_CameraOnly, kQUERY_Static, false},
      {kLAYER_CameraOnly, kQUERY_All, false},        {kLAYER_CameraOnly, kLAYER_All, true},
      {kLAYER_Ghost, kQUERY_All, false},             {kLAYER_Ghost, kLAYER_Ghost, false},
      {kLAYER_Ghost, kLAYER_All, true},              {kLAYER_All, 31, true},
      {31, 31, false},                               {31, kQUERY_All, false},
      {kLAYER_Character, kLAYER_Character, false},   {kLAYER_PlayerCharacter, kLAYER_PlayerCharacter, true},
  };
  // CollisionTest looks in the row of its first word, so swapping the words checks that the matrix
  // gives the same answer from both rows.
  for (const Case& c : cases) {
    EXPECT_EQ(CollisionTest(c.a, c.b, filter.table), c.interact) << c.a << " with " << c.b;
    EXPECT_EQ(CollisionTest(c.b, c.a, filter.table), c.interact) << c.b << " with " << c.a;
  }
}

// Teams 3 (Hostile) and 0 (Neutral): relation(3, 0) = 2 but relation(0, 3)
// = 0, so every pair of modes is tried in both orders. Teams 1 and 2
// (the players) are hostile both ways; 1 with 1 the same side.
TEST(CollisionTest, TeamModesDecideOverTheRelationOfTheFirstWordsTeamToTheSeconds) {
  FilterTable filter;
  // Mode 0 asks nothing, 1 asks for the same side, 2 for hostility and 3 for equal team numbers.
  // Mode 2 paired with 1 or 3 can never pass, and 1 paired with 3 comes down to equal numbers.
  // Direction matters more than which word carries the mode: modes 0 and 2 pass for teams 3 and 0,
  // where the relation is 2, but fail for teams 0 and 3, where it is 0.
  struct Case {
    u32 modeA, modeB, teamA, teamB;
    bool interact;
  } cases[] = {
      {0, 0, 3, 0, true},  {0, 1, 3, 0, false}, {0, 1, 1, 1, true},  {0, 2, 3, 0, true},  {0, 2, 0, 3, false},
      {0, 3, 3, 0, false}, {0, 3, 5, 5, true},  {1, 0, 1, 1, true},  {1, 0, 3, 0, false}, {1, 1, 0, 0, true},
      {1, 1, 1, 2, false}, {1, 2, 1, 2, false}, {1, 2, 1, 1, false}, {1, 3, 2, 2, true},  {1, 3, 1, 2, false},
      {2, 0, 3, 0, true},  {2, 0, 0, 3, false}, {2, 1, 1, 2, false}, {2, 1, 3, 0, false}, {2, 2, 1, 2, true},
      {2, 2, 1, 1, false}, {2, 3, 3, 3, false}, {2, 3, 1, 2, false}, {3, 0, 7, 7, true},  {3, 0, 3, 0, false},
      {3, 1, 4, 4, true},  {3, 1, 4, 1, false}, {3, 2, 3, 3, false}, {3, 3, 12, 12, true}, {3, 3, 12, 11, false},
  };
  for (const Case& c : cases) {
    // The two layers meet in the matrix and both groups are 0, so a refusal can come only from the
    // team modes.
    const u32 a = FilterWord(kLAYER_Character, 0, 0, 0, c.modeA, c.teamA);
    const u32 b = FilterWord(kLAYER_PlayerCharacter, 0, 0, 0, c.modeB, c.teamB);
    EXPECT_EQ(CollisionTest(a, b, filter.table), c.interact)
        << "modes " << c.modeA << "/" << c.modeB << ", teams " << c.teamA << "/" << c.teamB;
  }
  // An alliance object seen by a plain query with team 0: exactly when
  // relation(object team, 0) is the same side.
  for (u32 team = 0; team < 13; ++team)
    EXPECT_EQ(CollisionTest(FilterWord(kLAYER_Character, 0, 0, 0, 1, team), kQUERY_All, filter.table),
              GetTeamRelationValue(team, 0) == 1)
        << team;
}

TEST(CollisionTest, TeamsPastTheRelationTableAreInNoRelationAndCompareAsNumbers) {
  FilterTable filter;
  // The team field has four bits, so 13 to 15 fit in a word although the relations cover only
  // teams 0 to 12.
  for (u32 team = 13; team < 16; ++team) {
    // Modes 1 and 2 both need a definite relation, and these teams have relation 0, which is
    // neither same side nor hostile.
    for (u32 mode = 1; mode < 3; ++mode) {
      EXPECT_FALSE(CollisionTest(FilterWord(kLAYER_Character, 0, 0, 0, mode, team), kQUERY_All, filter.table))
          << team;
      EXPECT_FALSE(CollisionTest(kQUERY_All, FilterWord(kLAYER_Character, 0, 0, 0, mode, team), filter.table))
          << team;
    }
    // Mode 3 compares the numbers without the relation table, so team 13 matches team 13. This
    // pass also shows that the layers meet, so the refusals above are due to the teams.
    EXPECT_TRUE(CollisionTest(FilterWord(kLAYER_Character, 0, 0, 0, 3, team),
                              FilterWord(kQUERY_All, 0, 0, 0, 0, team), filter.table));
    EXPECT_EQ(GetTeamRelationValue(team, 0), 0u);
    EXPECT_EQ(GetTeamRelationValue(3, team), 0u);
  }
}

// The test as first written, one rule after another with early returns,
// against which the table-driven one must agree on every word class.
bool ReferenceCollisionTest(u32 a, u32 b, const u32* table) {
  // The group rule comes first and is final: words sharing a nonzero group never reach the matrix
  // or the team modes.
  const u32 group = CollisionWordGroup(a);
  if (group != 0 && group == CollisionWordGroup(b))
    return CollisionWordPart(a) != CollisionWordLink(b) && CollisionWordLink(a) != CollisionWordPart(b);
  // The 1 added to the index steps over the header word.
  if ((table[1 + CollisionWordIndex(a)] & (1u << CollisionWordIndex(b))) == 0) return false;
  const u32 modeA = CollisionWordTeamMode(a), modeB = CollisionWordTeamMode(b);
  if (modeA == 0 && modeB == 0) return true;
  const u32 teamA = CollisionWordTeam(a), teamB = CollisionWordTeam(b);
  // Mode 3 has to be tested before mode 2, since a pair of 3 and 2 is refused here without asking
  // for a relation.
  if (modeA == 3 || modeB == 3) return (modeA == 2 || modeB == 2) ? false : teamA == teamB;
  if (modeA == 2 || modeB == 2)
    return (modeA == 1 || modeB == 1) ? false : GetTeamRelationValue(teamA, teamB) == kTEAMRELATION_Hostile;
  // Only modes 0 and 1 are left by now, with at least one of them 1, so the same side is required.
  return GetTeamRelationValue(teamA, teamB) == kTEAMRELATION_SameSide;
}

TEST(CollisionTest, AgreesWithTheRuleByRuleTestOnEveryWordClass) {
  FilterTable filter;
  // Every index, mode and team on both sides, without a group and with
  // different groups (the group then decides nothing).
  for (u32 groups : {0u, 1u}) {
    // The counter packs a word's varying fields: index in the low five bits, mode in the next two,
    // team in the top four. For example, 419 unpacks to index 3, mode 1 and team 3. Each side has
    // 2048 values, which makes about 8.4 million pairs over the two group settings.
    for (u32 fieldA = 0; fieldA < 64 * 32; ++fieldA) {
      // Parts and links are chosen to clash with those of b, 1 with 1 and 2 with 2, so applying
      // the group rule to groups 0 and 0, or 5 and 6, would wrongly refuse pairs.
      const u32 a = FilterWord(fieldA & 31u, groups * 5, 1, 2, (fieldA >> 5) & 3u, fieldA >> 7);
      for (u32 fieldB = 0; fieldB < 64 * 32; ++fieldB) {
        const u32 b = FilterWord(fieldB & 31u, groups * 6, 2, 1, (fieldB >> 5) & 3u, fieldB >> 7);
        // A plain comparison keeps the huge loop cheap, and FAIL leaves the test at the first
        // mismatch with both words in hex.
        if (CollisionTest(a, b, filter.table) != ReferenceCollisionTest(a, b, filter.table))
          FAIL() << std::hex << a << " " << b;
      }
    }
  }
  // One group on both sides (or group 0 on both): every part and link
  // against every other, over a spread of indexes, modes and teams.
  for (u32 group : {0u, 1u, 2047u})
    for (u32 partA = 0; partA < 32; ++partA)
      for (u32 linkA = 0; linkA < 32; linkA += 3)
        for (u32 partB = 0; partB < 32; partB += 5)
          for (u32 linkB = 0; linkB < 32; ++linkB)
            for (u32 other : {0u, 0x1234u, 0x7fffu}) {
              // One seed supplies index, mode and team for both words from different bits. Seed
              // 0x1234 gives a index 20, mode 0 and team 1, and b index 6, mode 2 and team 4.
              // Seeds must stay below 0x8000, because the shift by 13 is not masked and has to
              // yield a two-bit mode. Group 2047 is the largest the field can hold. The coarser
              // steps of linkA and partB still coincide at 0, 15 and 30, so both outcomes of that
              // comparison occur.
              const u32 a = FilterWord(other & 31u, group, partA, linkA, other >> 13, (other >> 5) & 15u);
              const u32 b = FilterWord((other >> 3) & 31u, group, partB, linkB, (other >> 8) & 3u, other & 15u);
              if (CollisionTest(a, b, filter.table) != ReferenceCollisionTest(a, b, filter.table))
                FAIL() << std::hex << a << " " << b;
            }
}

TEST(TeamRelations, TheThirteenTeamsRelationsAreUnchanged) {
  // Row by row, two bits a relation, written out when the table moved.
  const char* rows[13] = {"1000000000000", "0122022222222", "0212000020202", "2221222222200", "0000100000000",
                          "0000210000000", "0002221000000", "0000000100000", "0222022210000", "0000000001000",
                          "0222022222100", "0000000000010", "0222022222221"};
  // The string is picked by the first team and the character by the second: teams 3 and 0 read the
  // leading 2 of the fourth string, while 0 and 3 read a 0 in the first.
  for (u32 first = 0; first < 13; ++first)
    for (u32 second = 0; second < 13; ++second)
      EXPECT_EQ(GetTeamRelationValue(first, second), u32(rows[first][second] - '0')) << first << " " << second;
}

TEST(TeamRelations, TheTableIsReadRowByTheFirstTeam) {
  // This pair and the next differ only in order, so a table read by column would fail both.
  EXPECT_EQ(GetTeamRelationValue(kTEAM_Hostile, kTEAM_Neutral), 2u);
  EXPECT_EQ(GetTeamRelationValue(kTEAM_Neutral, kTEAM_Hostile), 0u);
  EXPECT_EQ(GetTeamRelationValue(kTEAM_Player1, kTEAM_Medium_Predator), 2u);
  EXPECT_EQ(GetTeamRelationValue(kTEAM_Player1, kTEAM_Medium_Herbivore), 0u);
  EXPECT_EQ(GetTeamRelationValue(kTEAM_Small_Herbivore, kTEAM_Flora), 2u);
  EXPECT_EQ(GetTeamRelationValue(kTEAM_Hostile, kTEAM_Huge_Herbivore), 0u);
  // Each team is on its own side, which is why mode 1 lets two members of one team meet.
  for (u32 team = 0; team < 13; ++team) EXPECT_EQ(GetTeamRelationValue(team, team), 1u) << team;
}

TEST(CollisionWord, HalvesJoinBackToEveryWord) {
  // The values lie on both sides of the 16-bit boundary, and 0x8001801F sets the top bit of each
  // half.
  const u32 words[] = {0u, 30u, 0x0000FFFFu, 0x00010000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x8001801Fu,
                       0xDEADBEEFu};
  for (u32 word : words) {
    const int group = CollisionWordGroupHalf(word);
    const int mask = CollisionWordMaskHalf(word);
    // Both halves must come out as non-negative ints, so a half with its top bit set may not be
    // sign-extended.
    EXPECT_GE(group, 0) << std::hex << word;
    EXPECT_GE(mask, 0) << std::hex << word;
    EXPECT_EQ(JoinCollisionWord(group, mask), word) << std::hex << word;
  }
  // A half kept as a signed 16-bit value reads back the same.
  EXPECT_EQ(JoinCollisionWord(-1, -1), 0xFFFFFFFFu);
}

TEST(PhysicsEnums, EveryNameIsRegisteredOnceWithItsValue) {
  RegisterPhysicsEnums();
  // The second call must change nothing; names added twice would show up in the counts below.
  RegisterPhysicsEnums();
  Array<String> names;
  EnumRegistry::ListNames(EnumKeyOf<CollisionLayer>(), names);
  EXPECT_EQ(names.Count(), 21u);
  struct Case {
    EnumTypeKey type;
    const char* name;
    s32 value;
  } cases[] = {
      {EnumKeyOf<CollisionLayer>(), "kLAYER_ExtraCharacterPhantoms", 3},
      {EnumKeyOf<CollisionLayer>(), "kLAYER_PlayerCharacter", 4},
      {EnumKeyOf<CollisionQuery>(), "kQUERY_Static", 21},
      {EnumKeyOf<CollisionQuery>(), "kQUERY_All", 30},
      {EnumKeyOf<PhysicalMaterialType>(), "kPMT_Dirt", 2},
      {EnumKeyOf<PhysicalMaterialType>(), "kPMT_Num", 26},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a lookup that reports success without writing a
    // value is caught.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  Array<String> queries;
  EnumRegistry::ListNames(EnumKeyOf<CollisionQuery>(), queries);
  EXPECT_EQ(queries.Count(), 10u);
  Array<String> materials;
  EnumRegistry::ListNames(EnumKeyOf<PhysicalMaterialType>(), materials);
  // The count includes kPMT_Num, which is registered as a name like the materials themselves.
  EXPECT_EQ(materials.Count(), 27u);
}

}  // namespace
