/*
 * Calls StartEffect and StopEffect from Lua on an entity's CoEffect and compares its enabled flag
 * after each call. Both functions return no values, so Run answers "0" whether a call worked or
 * was ignored, and only the flag tells the two apart.
 */
#include "game/script/effect_script.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/co_effect.h"
#include "tests/game/script/component_script_fixture.h"

namespace {

class EffectScript : public ComponentScriptTest {
protected:
  EffectScript() : ComponentScriptTest(&RegisterEffectScriptBindings, &CoEffect::GetStaticType) {}
};

TEST_F(EffectScript, StopAndStartSwitchTheEffectOnlyWhenItIsInTheOtherState) {
  CoEffect* effect = Make("lamp", true)->GetComponent<CoEffect>();
  ASSERT_NE(effect, nullptr);
  struct Case {
    const char* call;
    bool enabled;
  };
  // Each function is also called twice in a row, so a repeat must keep the state and not toggle
  // it.
  const Case cases[] = {
      {"game.StartEffect(lamp)", true},  {"game.StopEffect(lamp)", false}, {"game.StopEffect(lamp)", false},
      {"game.StartEffect(lamp)", true},  {"game.StartEffect(lamp)", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.call), "0") << c.call;
    EXPECT_EQ(effect->IsEnabled(), c.enabled) << c.call;
  }
}

TEST_F(EffectScript, WrongCountsOtherThingsAndEntitiesWithoutAnEffectChangeNothing) {
  CoEffect* effect = Make("lamp", true)->GetComponent<CoEffect>();
  Make("plain", false);
  int notAnEntity = 0;
  lua_pushlightuserdata(state, &notAnEntity);
  lua_setglobal(state, "foreign");
  const char* calls[] = {
      "game.StopEffect()",        "game.StopEffect(lamp, lamp)", "game.StopEffect(nil)",
      "game.StopEffect(7)",       "game.StopEffect(foreign)",    "game.StopEffect('NoSuchEntity')",
      "game.StopEffect(plain)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(Run(call), "0") << call;
    EXPECT_TRUE(effect->IsEnabled()) << call;
  }
  // Switched off first, because an ignored StartEffect could not be told from a working one while
  // the effect is on.
  effect->SetEnabled(false);
  EXPECT_EQ(Run("game.StartEffect(lamp, 1)"), "0");
  EXPECT_FALSE(effect->IsEnabled());
}

}  // namespace
