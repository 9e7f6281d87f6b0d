/*
 * Runs game.EnableIncluder from Lua and checks its effect on a CoIncluder component. The fixture
 * hands the binding's registration and the component type to the shared component fixture. The
 * tests then make named entities, run call strings that use those names, and read Active straight
 * from the component.
 */
#include "app/script/includer_script.h"

#include <gtest/gtest.h>

#include <string>

#include "render/environment/co_includer.h"
#include "tests/game/script/component_script_fixture.h"

namespace {

class IncluderScript : public ComponentScriptTest {
protected:
  IncluderScript() : ComponentScriptTest(&RegisterIncluderScriptBindings, &CoIncluder::GetStaticType) {}
};

TEST_F(IncluderScript, TheSecondArgumentsTruthBecomesActiveAndNothingIsReturned) {
  CoIncluder* includer = Make("room", true)->GetComponent<CoIncluder>();
  ASSERT_NE(includer, nullptr);
  struct Case {
    const char* call;
    bool active;
  };
  // Lua's truth: only nil and false are false (0 is true).
  const Case cases[] = {
      {"game.EnableIncluder(room, false)", false}, {"game.EnableIncluder(room, 1)", true},
      {"game.EnableIncluder(room, nil)", false},   {"game.EnableIncluder(room, 0)", true},
      {"game.EnableIncluder(room, false)", false}, {"game.EnableIncluder(room, 'yes')", true},
  };
  // The cases share one component and the expected values alternate, so a call that did nothing
  // would fail: after the first false, the 1 has to switch Active back on.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.call), "0") << c.call;
    EXPECT_EQ(includer->Active, c.active) << c.call;
  }
}

TEST_F(IncluderScript, WrongCountsOtherThingsAndEntitiesWithoutAnIncluderChangeNothing) {
  CoIncluder* includer = Make("room", true)->GetComponent<CoIncluder>();
  Make("plain", false);
  // A light userdata that is no entity: the address of a local.
  int notAnEntity = 0;
  lua_pushlightuserdata(state, &notAnEntity);
  lua_setglobal(state, "foreign");
  const char* calls[] = {
      "game.EnableIncluder()",           "game.EnableIncluder(room)",
      "game.EnableIncluder(room, false, 1)", "game.EnableIncluder(nil, false)",
      "game.EnableIncluder(7, false)",   "game.EnableIncluder(foreign, false)",
      "game.EnableIncluder('NoSuchEntity', false)", "game.EnableIncluder(plain, false)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(Run(call), "0") << call;
    // Active starts true and the calls that carry a flag pass false, so a call wrongly accepted
    // would show here.
    EXPECT_TRUE(includer->Active) << call;
  }
}

}  // namespace
