/*
 * Checks the tables that tie input codes, buttons and sticks to names. The enum registry, the
 * default keys and the display names are queried directly, while the script constants are defined
 * in a fresh Lua input state and read back by running small chunks. Unknown codes and indexes are
 * part of the tables checked here, and they give an empty name or key 0.
 */
#include "app/input/input_constants.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/input_devices.h"
#include "app/script/script_host.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

namespace {

TEST(InputConstants, ButtonRegistryHoldsFortyTwoButtonsAndInvalidButNotBackslash) {
  RegisterInputEnums();
  s32 value = 0;
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<ButtonId>(), "BUTTON_Invalid", value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<ButtonId>(), "BUTTON_Z", value));
  EXPECT_EQ(value, 41);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<ButtonId>(), "BUTTON_E", value));
  EXPECT_EQ(value, 23);
  EXPECT_FALSE(EnumRegistry::FindValueByName(EnumKeyOf<ButtonId>(), "BUTTON_Backslash", value));
  Array<String> names;
  EnumRegistry::ListNames(EnumKeyOf<ButtonId>(), names);
  // Buttons 0 to 41 make 42 names and BUTTON_Invalid is the 43rd.
  EXPECT_EQ(names.Count(), 43u);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<StickId>(), "STICK_Right", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<StickId>(), "STICK_Invalid", value));
  EXPECT_EQ(value, -1);
}

TEST(InputConstants, DefaultKeysFollowTheButtonTable) {
  struct Case {
    s32 button;
    s32 key;
  };
  const Case cases[] = {{BUTTON_A, 57},      {BUTTON_B, 48},  {BUTTON_X, 18},         {BUTTON_Y, 16},
                        {BUTTON_Back, 1},    {BUTTON_TriggerLeft, 0}, {BUTTON_DPadUp, 17}, {BUTTON_DPadLeft, 30},
                        {BUTTON_Shift, 42},  {BUTTON_Q, 0},   {BUTTON_N0, 11},        {BUTTON_N9, 10},
                        {BUTTON_Backspace, 14}, {BUTTON_U, 0}, {BUTTON_Z, 0}};
  // The table starts at BUTTON_A, which is 2, so the index is the button less two: A gives index 0
  // and key 57.
  for (const Case& c : cases) EXPECT_EQ(DefaultRemapKey(c.button - 2), c.key) << c.button;
  // Indexes outside the table answer 0, which is also the answer for a button without a default
  // key, such as BUTTON_Q.
  EXPECT_EQ(DefaultRemapKey(-1), 0);
  EXPECT_EQ(DefaultRemapKey(36), 0);
}

TEST(InputConstants, DisplayNamesCoverCodesZeroTo298) {
  struct Case {
    s32 code;
    const char* name;
  };
  // Pad button N has code 258 + N, so 259 is button 1 and 290 is button 32. Codes without a name
  // give an empty string and not null.
  const Case cases[] = {{0, ""},           {1, "Escape"},       {11, "0"},         {12, "-"},
                        {26, "LBracket"},  {43, "\\"},          {57, "Spacebar"},  {58, ""},
                        {87, "F11"},       {88, ""},            {83, "Numpad."},   {211, "Del"},
                        {238, "Mouse"},    {247, "MouseWheelDown"}, {248, "GamepadLeftStick"},
                        {259, "GamepadButton1"}, {290, "GamepadButton32"}, {298, "DPadUpLeft"},
                        {299, ""},         {-1, ""}};
  for (const Case& c : cases) EXPECT_STREQ(GetInputDisplayName(c.code), c.name) << c.code;
}

TEST(InputConstants, ScriptConstantsAreLightUserdataForCodesAndNumbersForButtons) {
  lua_State* state = OpenScriptState(ScriptStateKind::kInput);
  ASSERT_NE(state, nullptr);
  // The number has to be set before the constants are defined, or there would be nothing to keep.
  lua_pushnumber(state, 5);
  lua_setglobal(state, "kINPUT_KeyQ");  // a number already there is kept
  DefineInputScriptConstants(state);
  // Runs an expression and returns its Lua type with its value. The pop keeps the stack level,
  // whether the chunk left a result or an error message.
  auto eval = [state](const char* expression) {
    std::string chunk = std::string("return ") + expression;
    EXPECT_EQ(luaL_dostring(state, chunk.c_str()), 0) << expression;
    const int type = lua_type(state, -1);
    // A light userdata carries the code in the pointer itself, and lua_tonumber would turn it into
    // 0, so the two types are read differently.
    const s32 value = type == LUA_TLIGHTUSERDATA ? s32(intptr_t(lua_touserdata(state, -1))) : s32(lua_tonumber(state, -1));
    lua_pop(state, 1);
    return std::pair<int, s32>(type, value);
  };
  EXPECT_EQ(eval("kINPUT_KeySpace"), std::make_pair(int(LUA_TLIGHTUSERDATA), 57));
  EXPECT_EQ(eval("kINPUT_GamepadButton7"), std::make_pair(int(LUA_TLIGHTUSERDATA), 265));
  EXPECT_EQ(eval("kINPUT_GamepadSlider1Rev"), std::make_pair(int(LUA_TLIGHTUSERDATA), 307));
  EXPECT_EQ(eval("kINPUT_KeyQ"), std::make_pair(int(LUA_TNUMBER), 5));
  EXPECT_EQ(eval("BUTTON_Backslash"), std::make_pair(int(LUA_TNUMBER), 42));
  EXPECT_EQ(eval("BUTTON_A"), std::make_pair(int(LUA_TNUMBER), 2));
  EXPECT_EQ(eval("STICK_Right"), std::make_pair(int(LUA_TNUMBER), 1));
  EXPECT_EQ(eval("STICKAXIS_Y"), std::make_pair(int(LUA_TNUMBER), 1));
  lua_close(state);

  u32 count = 0;
  const InputCodeName* names = GetInputCodeNames(count);
  EXPECT_EQ(count, 214u);
  // 299 lies just past the last display name, and no script name may use it.
  for (u32 i = 0; i < count; ++i) EXPECT_NE(names[i].value, 299);
}

}  // namespace
