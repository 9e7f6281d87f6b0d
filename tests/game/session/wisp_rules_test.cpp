// The campaign's rules: progress, achievements and the rules-base
// replacements.
#include "game/session/wisp_rules.h"

#include <gtest/gtest.h>

#include "tests/game/session/wisp_rules_fixture.h"

namespace {

class WispRulesTest : public WispRulesFixture {};

}  // namespace

TEST_F(WispRulesTest, TheGameSessionMakesWispRulesThatStartEmpty) {
  EXPECT_EQ(rules->ExperiencePoints, 0u);
  EXPECT_TRUE(rules->PlayerIsVessa);
  EXPECT_FALSE(rules->IsDLCGame);
  EXPECT_EQ(rules->VividAccomplishments.Count(), 0u);
}
