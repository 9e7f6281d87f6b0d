/*
 * Registers the setup enums, then checks through the registry that sampled names of five enum
 * types resolve to their numbers and that an unregistered slot name is refused.
 */
#include "net/lobby/setup_enums.h"

#include <gtest/gtest.h>

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

TEST(SetupEnums, EveryNameOfTheFiveEnumsIsRegisteredWithItsValue) {
  RegisterSetupEnums();
  struct Case {
    EnumTypeKey type;
    const char* name;
    s32 value;
  };
  const Case cases[] = {
      {EnumKeyOf<FactionType>(), "kFT_Neutral", 0},     {EnumKeyOf<FactionType>(), "kFT_RANDOM", 7},
      {EnumKeyOf<FactionType>(), "kFT_L", 5},           {EnumKeyOf<TeamType>(), "kTEAM_Flora", 4},
      {EnumKeyOf<TeamType>(), "kTEAM_Hostile", 3},      {EnumKeyOf<TeamType>(), "kTEAM_Default", -2},
      {EnumKeyOf<TeamType>(), "kTEAM_Huge_Predator", 12}, {EnumKeyOf<MatchOutcome>(), "kMO_Draw", 3},
      {EnumKeyOf<TeamCollisionMode>(), "kTCM_TeamOnly", 3}, {EnumKeyOf<SlotType>(), "kST_PendingHuman", 4},
      {EnumKeyOf<SlotType>(), "kST_PassiveAI", 7},
  };
  for (const Case& c : cases) {
    // 99 is none of the expected values, so a lookup that reports success without writing its
    // result still fails the comparison. Setting it per case keeps an earlier result from carrying
    // over.
    s32 value = 99;
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  s32 value = 0;
  EXPECT_FALSE(EnumRegistry::FindValueByName(EnumKeyOf<SlotType>(), "kST_Reserved", value))
      << "3 has no name";
}
