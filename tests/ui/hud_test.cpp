// The HUD base: element flags, the hold count, the four line-code rows and
// their draw, and the "hud" script functions called from a real Lua state
// on a HUD the test installs as the local one.
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_namespaces.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/script/script_binding_table.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "tests/support/lua_call_results.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace hud_test {

// Runs one HUD through direct calls and Lua chunks, then checks its element flags, its rows and
// the text the scene graph was given to draw. Script calls reach the HUD through the finder
// TestHUD, which reads g_testHUD, so a test can take the local HUD away by clearing that pointer.
// Expected positions rest on the 1280 by 720 screen the fixture creates. Draw lists keep their
// contents between draws, so tests empty them before the draw they count.
HUD* g_testHUD = nullptr;
HUD* TestHUD() { return g_testHUD; }

// LuaCallResults uses this to print a result, giving strings such as "#1,true". Nil and booleans
// are spelled out because lua_tostring returns null for them; other types it cannot convert, such
// as light user data, become "?".
std::string Value(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(state, index) ? "true" : "false";
    default:
      return lua_tostring(state, index) != nullptr ? lua_tostring(state, index) : "?";
  }
}

class HUDTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    s32 width = 1280, height = 720;
    ASSERT_NE(GraphicsManager::Create(&width, &height, 0, nullptr), nullptr);
    LineDatabase::Get()->Clear();
    LineCodeData record;
    record.SetText("Find the lantern");
    LineDatabase::Get()->Set(LineCode::Intern("HUDT001TEXT"), record);
    RegisterHUDScriptFunctions();
    g_testHUD = &hud;
    // The finder is asked during script calls, not just here: a test that nulls g_testHUD after
    // this set-up sees the functions lose their HUD.
    SetLocalHUDFinder(&TestHUD);
    state = luaL_newstate();
    luaL_openlibs(state);
    RegisterScriptTable(state, g_hudScriptBindings, "hud");
    // The enum value itself forms the pointer's bits, and nothing is stored at that address.
    // Scripts pass the global as a priority in the same place as a plain number.
    lua_pushlightuserdata(state, reinterpret_cast<void*>(uintptr_t(kLCP_High)));
    lua_setglobal(state, "kLCP_High");
    // ElementsAcceptNumbersAndLightUserData relies on this starting flag, which is still part of
    // its final mask.
    hud.SetElements(kHUD_Hints);
  }
  void TearDown() override {
    lua_close(state);
    // The finder and g_testHUD outlive the fixture while the HUD is its member, so leaving them
    // set would let a later lookup return a destroyed object.
    SetLocalHUDFinder(nullptr);
    g_testHUD = nullptr;
    LineDatabase::Get()->Clear();
    DestroyGraphicsManager();
    DestroySceneGraph();
  }

  std::string Call(const std::string& call) { return LuaCallResults(state, call, &Value); }
  TextDrawList Drawn() { return SceneGraph::Get()->GetTextDrawList(SceneGraph::Get()->GetDrawChannel()); }
  void ClearDrawn() { SceneGraph::Get()->ClearDrawLists(SceneGraph::Get()->GetDrawChannel()); }

  HUD hud;
  lua_State* state = nullptr;
};

TEST_F(HUDTest, EnumsAreRegisteredUnderTheirNames) {
  s32 value = 0;
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<HUDElements>(), "kHUD_AcceptReject", value));
  EXPECT_EQ(value, 512);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<HUDElements>(), "kHUD_All", value));
  // 2047 is 2^11 - 1, the eleven bits 0 to 10 all set; 512 above is bit 9 of them.
  EXPECT_EQ(value, 2047);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<LineCodeDisplayPriorities>(), "kLCP_High", value));
  EXPECT_EQ(value, 3);
}

TEST_F(HUDTest, SuspendKeepsOnlyAcceptRejectAndRestoreTakesItsCurrentBit) {
  hud.SetElements(kHUD_Hints | kHUD_Timer | kHUD_AcceptReject);
  hud.SuspendElements(true);
  EXPECT_EQ(hud.GetElementFlags(), u32(kHUD_AcceptReject));
  // The bit is cleared while the elements are suspended. Restoring brings back the saved hints and
  // timer but takes accept/reject as it is now, so it stays off.
  hud.SetElement(kHUD_AcceptReject, false);
  hud.SuspendElements(false);
  EXPECT_EQ(hud.GetElementFlags(), u32(kHUD_Hints | kHUD_Timer));
}

TEST_F(HUDTest, DisplayLineCodeFillsTheScriptRowAndItIsDrawnInItsTextOverABox) {
  EXPECT_EQ(Call("hud.DisplayLineCode('HUDT001TEXT')"), "#0");
  const LineCodeDisplayRow& row = hud.GetRow(kLCP_Script);
  ASSERT_TRUE(row.active);
  ASSERT_EQ(row.lines.Count(), 1u);
  // The row stores the code behind a star, not its text; the line's text shows up when it is
  // drawn. Star plus eleven characters makes the 12 that give 12 * 0.5 = 6 seconds.
  EXPECT_STREQ(row.lines[0].text.CStr(), "*HUDT001TEXT");
  EXPECT_FLOAT_EQ(row.duration, 6.0f) << "0.5 s for each of the 12 stored characters";
  EXPECT_EQ(row.lines[0].height, 16) << "measured at the debug font record's height without DebugFont";
  EXPECT_EQ(Call("hud.GetHintText()"), "#1,*HUDT001TEXT");

  ClearDrawn();
  hud.Update();
  const TextDrawList drawn = Drawn();
  ASSERT_EQ(drawn.Count(), 1u);
  EXPECT_EQ(drawn.Get(0).text, "Find the lantern");
  EXPECT_EQ(drawn.Get(0).x, 40.0f);
  // The line sits 30 above the screen's bottom edge: its top is 720 - 16 - 30 = 674 and its bottom
  // 690.
  EXPECT_EQ(drawn.Get(0).y, 720.0f - 16.0f - 30.0f);
  // Centred in its own box, which spans the HUD box's width and the line's
  // height, not in the rest of the screen below and right of its corner.
  EXPECT_EQ(drawn.Get(0).right, 1280.0f - 40.0f);
  EXPECT_EQ(drawn.Get(0).bottom, 720.0f - 30.0f);
  EXPECT_EQ(drawn.Get(0).flags, 3u);
  ASSERT_EQ(drawn.ScreenItems(0).size(), 1u);
  const ScreenRectItem& box = drawn.ScreenItems(0)[0];
  // The box is stored as x, y, width and height, unlike the text's right and bottom edges: width
  // 1280 - 80 = 1200 ends at the same 1240.
  EXPECT_EQ(box.rect[0], 40.0f);
  EXPECT_EQ(box.rect[1], 720.0f - 16.0f - 30.0f);
  EXPECT_EQ(box.rect[2], 1280.0f - 80.0f);
  EXPECT_EQ(box.rect[3], 16.0f);
  EXPECT_FLOAT_EQ(box.colour[3], 0.3f);
  EXPECT_EQ(box.colour[0], 0.0f);
}

TEST_F(HUDTest, TheMostImportantActiveRowIsTheOneDrawn) {
  HUD::DisplayText(kLCP_Hint, &hud, "hint", true);
  HUD::DisplayText(kLCP_Default, &hud, "default", true);
  struct Case {
    const char* step;
    // Steps build on one another. Rows rank by number, high 3 over default 1 over hint 0, and
    // covered rows stay active: clearing 3 uncovers "default", clearing 1 uncovers "hint", and a
    // clear without a number empties them all.
    const char* drawn;
  } cases[] = {{"", "default"},
               {"hud.DisplayText('high', false, kLCP_High)", "high"},
               {"hud.ClearLineCodeDisplay(3)", "default"},
               {"hud.ClearLineCodeDisplay(1)", "hint"},
               {"hud.ClearLineCodeDisplay()", nullptr}};
  for (const Case& c : cases) {
    if (c.step[0] != '\0') EXPECT_EQ(Call(c.step), "#0") << c.step;
    ClearDrawn();
    hud.Draw();
    const TextDrawList drawn = Drawn();
    if (c.drawn == nullptr) {
      EXPECT_EQ(drawn.Count(), 0u) << c.step;
      EXPECT_EQ(Call("hud.GetHintText()"), "#1,") << c.step;
    } else {
      ASSERT_EQ(drawn.Count(), 1u) << c.step;
      EXPECT_EQ(drawn.Get(0).text, c.drawn) << c.step;
    }
  }
}

TEST_F(HUDTest, UnknownCodesDrawTheUnknownTextAndDurationsFollowTheCall) {
  EXPECT_EQ(Call("hud.DisplayLineCodeWithDuration('ZZZZ999TEXT', 2.5)"), "#0");
  EXPECT_FLOAT_EQ(hud.GetRow(kLCP_Script).duration, 2.5f);
  ClearDrawn();
  hud.Draw();
  ASSERT_EQ(Drawn().Count(), 1u);
  EXPECT_EQ(Drawn().Get(0).text, "<unknown linecode>");
  EXPECT_EQ(Call("hud.DisplayText('plain', false, 0)"), "#0");
  // Priority 0 selects the hint row, so the script row filled above keeps its own duration.
  EXPECT_FLOAT_EQ(hud.GetRow(kLCP_Hint).duration, -1.0f) << "DisplayText passes no duration";
}

TEST_F(HUDTest, AHeldHUDDrawsNothingAndShowsNoElement) {
  hud.SetElements(kHUD_Hints | kHUD_Timer);
  HUD::DisplayText(kLCP_Script, &hud, "text", true);
  EXPECT_EQ(Call("hud.IsDisplayingElement(64)"), "#1,true");
  // The hold masks the HUD without changing it: the timer bit, 64, and the row's text are kept, so
  // lowering the hold shows the text again.
  hud.RaiseHold();
  EXPECT_EQ(Call("hud.IsDisplayingElement(64)"), "#1,false");
  EXPECT_EQ(Call("hud.GetHintText()"), "#1,");
  ClearDrawn();
  hud.Draw();
  EXPECT_EQ(Drawn().Count(), 0u);
  hud.LowerHold();
  EXPECT_EQ(Call("hud.GetHintText()"), "#1,text");
}

TEST_F(HUDTest, NothingIsDrawnWhileTheFadeHolds) {
  HUD::DisplayText(kLCP_Script, &hud, "text", true);
  SceneTargets* targets = SceneTargets::Get();
  ASSERT_NE(targets, nullptr);
  targets->SetHold(0.5f);
  ClearDrawn();
  hud.Update();
  EXPECT_EQ(Drawn().Count(), 0u);
  targets->SetHold(0.0f);
  // No clearing is needed before this draw, because the held one left the list empty.
  hud.Update();
  EXPECT_EQ(Drawn().Count(), 1u);
}

TEST_F(HUDTest, BadScriptArgumentsChangeNothing) {
  hud.SetElements(kHUD_Hints);
  HUD::DisplayText(kLCP_Script, &hud, "kept", true);
  // The calls have too few or too many arguments, a string where a number belongs, or a priority
  // outside rows 0 to 3. 1e300, 2.0e10 and 0/0, which is NaN, do not fit an s32, so they must be
  // refused before a conversion could turn them into some valid row.
  const char* calls[] = {
      "hud.DisplayElement(64)",
      "hud.DisplayElement(64, true, 1)",
      "hud.DisplayElement('kHUD_Timer', true)",
      "hud.DisplayLineCode()",
      "hud.DisplayLineCode('HUDT001TEXT', true, 2, 4)",
      "hud.DisplayLineCode('HUDT001TEXT', true, 7)",
      "hud.DisplayLineCode('HUDT001TEXT', true, -2)",
      "hud.DisplayLineCode('HUDT001TEXT', true, 1e300)",
      "hud.DisplayLineCode('HUDT001TEXT', true, 0/0)",
      "hud.DisplayLineCode('HUDT001TEXT', true, 'kLCP_Hint')",
      "hud.DisplayLineCodeWithDuration('HUDT001TEXT')",
      "hud.DisplayText('x', true, 5)",
      "hud.ClearLineCodeDisplay(1, 2)",
      "hud.ClearLineCodeDisplay(9)",
      "hud.ClearLineCodeDisplay(2.0e10)",
      "hud.IsDisplayingElement()",
  };
  for (const char* call : calls) {
    const std::string results = Call(call);
    EXPECT_EQ(results.rfind("#0", 0), 0u) << call << " gave " << results;
    EXPECT_EQ(hud.GetElementFlags(), u32(kHUD_Hints)) << call;
    EXPECT_STREQ(hud.GetHintText(), "kept") << call;
    // Row 2, the script row, is left out because it holds "kept"; a call that wrongly got through
    // would activate one of these or replace that text.
    for (s32 priority : {0, 1, 3}) EXPECT_FALSE(hud.GetRow(priority).active) << call;
  }
}

TEST_F(HUDTest, WithoutALocalHUDTheFunctionsDoNothing) {
  g_testHUD = nullptr;
  // Without a HUD this function returns no value at all, while GetHintText still returns one
  // string.
  EXPECT_EQ(Call("hud.IsDisplayingElement(1)"), "#0");
  EXPECT_EQ(Call("hud.GetHintText()"), "#1,");
  EXPECT_EQ(Call("hud.DisplayLineCode('HUDT001TEXT')"), "#0");
  EXPECT_FALSE(hud.GetRow(kLCP_Script).active);
}

TEST_F(HUDTest, ElementsAcceptNumbersAndLightUserData) {
  EXPECT_EQ(Call("hud.DisplayElement(64, true)"), "#0");
  lua_pushlightuserdata(state, reinterpret_cast<void*>(uintptr_t(kHUD_Compass)));
  lua_setglobal(state, "kHUD_Compass");
  // The second argument is a number here and counts as true.
  EXPECT_EQ(Call("hud.DisplayElement(kHUD_Compass, 1)"), "#0");
  EXPECT_EQ(hud.GetElementFlags(), u32(kHUD_Hints | kHUD_Timer | kHUD_Compass));
  EXPECT_EQ(Call("hud.DisplayElement(1, false)"), "#0");
  EXPECT_EQ(Call("hud.IsDisplayingElement(1)"), "#1,false");
}

}  // namespace hud_test
