/*
 * Ties numeric input codes and button indices to names, default keys, captions and icon pictures,
 * and answers lookups into those tables. The code table is the common source: the script constants
 * are made from it, and so are the captions of the pad inputs. The caption array is the one piece
 * of changing state, filled once by a static object while the program initialises and read after
 * that. The enum registry and the Lua globals are filled on request from one array of button
 * names, in which a name's position is the button's value.
 */
#include "app/input/input_constants.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

namespace {

// Indexed by button minus 2, so the table starts at BUTTON_A and its last entry, 35, belongs to
// BUTTON_Backspace (37). An entry of 0 means no default key. Some keys occur twice: 57 serves
// BUTTON_A at index 0 and BUTTON_Space at index 18. A key therefore cannot be turned back into one
// button; callers start from the button and compare.
const s32 kInputDefaultRemapKeys[36] = {
    57, 48, 18, 16, 38, 19, 15, 1,   // A, B, X, Y, shoulders, Start, Back
    0,  0,                           // triggers
    17, 32, 31, 30,                  // directional pad: W, D, S, A
    28, 15, 42, 1,  57, 19,          // Enter, Tab, Shift, Esc, Space, R
    0,  0,  0,                       // Q, E, LMB
    11, 2,  3,  4,  5,  6,  7, 8, 9, 10,  // N0..N9
    13, 12, 14,                      // Equal, Minus, Backspace
};

// The order must follow ButtonId exactly. The array takes its size from BUTTON_Count, so a button
// added to the enum without a name here would leave a null pointer, which
// DefineInputScriptConstants would pass to Lua as a name.
const char* const kVirtualButtonNames[BUTTON_Count] = {
    "BUTTON_StickLeft",
    "BUTTON_StickRight",
    "BUTTON_A",
    "BUTTON_B",
    "BUTTON_X",
    "BUTTON_Y",
    "BUTTON_ShoulderLeft",
    "BUTTON_ShoulderRight",
    "BUTTON_Start",
    "BUTTON_Back",
    "BUTTON_TriggerLeft",
    "BUTTON_TriggerRight",
    "BUTTON_DPadUp",
    "BUTTON_DPadRight",
    "BUTTON_DPadDown",
    "BUTTON_DPadLeft",
    "BUTTON_Enter",
    "BUTTON_Tab",
    "BUTTON_Shift",
    "BUTTON_Esc",
    "BUTTON_Space",
    "BUTTON_R",
    "BUTTON_Q",
    "BUTTON_E",
    "BUTTON_LMB",
    "BUTTON_N0",
    "BUTTON_N1",
    "BUTTON_N2",
    "BUTTON_N3",
    "BUTTON_N4",
    "BUTTON_N5",
    "BUTTON_N6",
    "BUTTON_N7",
    "BUTTON_N8",
    "BUTTON_N9",
    "BUTTON_Equal",
    "BUTTON_Minus",
    "BUTTON_Backspace",
    "BUTTON_U",
    "BUTTON_V",
    "BUTTON_W",
    "BUTTON_Z",
    "BUTTON_Backslash",
};

// Values are written out because the codes have gaps (83 is followed by 86, 298 by 300), so an
// entry's position is not its code. Codes 300 to 307 stand for the low end of the axes 251 to 258,
// each 49 above its axis: kINPUT_GamepadLeftStickX is 251 and its Rev form is 300.
const InputCodeName kInputCodeNames[] = {
    {"kINPUT_None", 0}, {"kINPUT_KeyEscape", 1}, {"kINPUT_Key1", 2}, {"kINPUT_Key2", 3}, {"kINPUT_Key3", 4},
    {"kINPUT_Key4", 5}, {"kINPUT_Key5", 6}, {"kINPUT_Key6", 7}, {"kINPUT_Key7", 8}, {"kINPUT_Key8", 9},
    {"kINPUT_Key9", 10}, {"kINPUT_Key0", 11}, {"kINPUT_KeyMinus", 12}, {"kINPUT_KeyEquals", 13},
    {"kINPUT_KeyBack", 14}, {"kINPUT_KeyTab", 15}, {"kINPUT_KeyQ", 16}, {"kINPUT_KeyW", 17},
    {"kINPUT_KeyE", 18}, {"kINPUT_KeyR", 19}, {"kINPUT_KeyT", 20}, {"kINPUT_KeyY", 21}, {"kINPUT_KeyU", 22},
    {"kINPUT_KeyI", 23}, {"kINPUT_KeyO", 24}, {"kINPUT_KeyP", 25}, {"kINPUT_KeyLBracket", 26},
    {"kINPUT_KeyRBracket", 27}, {"kINPUT_KeyReturn", 28}, {"kINPUT_KeyLControl", 29}, {"kINPUT_KeyA", 30},
    {"kINPUT_KeyS", 31}, {"kINPUT_KeyD", 32}, {"kINPUT_KeyF", 33}, {"kINPUT_KeyG", 34}, {"kINPUT_KeyH", 35},
    {"kINPUT_KeyJ", 36}, {"kINPUT_KeyK", 37}, {"kINPUT_KeyL", 38}, {"kINPUT_KeySemicolon", 39},
    {"kINPUT_KeyApostrophe", 40}, {"kINPUT_KeyGrave", 41}, {"kINPUT_KeyLShift", 42},
    {"kINPUT_KeyBackslash", 43}, {"kINPUT_KeyZ", 44}, {"kINPUT_KeyX", 45}, {"kINPUT_KeyC", 46},
    {"kINPUT_KeyV", 47}, {"kINPUT_KeyB", 48}, {"kINPUT_KeyN", 49}, {"kINPUT_KeyM", 50},
    {"kINPUT_KeyComma", 51}, {"kINPUT_KeyPeriod", 52}, {"kINPUT_KeySlash", 53}, {"kINPUT_KeyRShift", 54},
    {"kINPUT_KeyMultiply", 55}, {"kINPUT_KeyLMenu", 56}, {"kINPUT_KeySpace", 57}, {"kINPUT_KeyCapital", 58},
    {"kINPUT_KeyF1", 59}, {"kINPUT_KeyF2", 60}, {"kINPUT_KeyF3", 61}, {"kINPUT_KeyF4", 62},
    {"kINPUT_KeyF5", 63}, {"kINPUT_KeyF6", 64}, {"kINPUT_KeyF7", 65}, {"kINPUT_KeyF8", 66},
    {"kINPUT_KeyF9", 67}, {"kINPUT_KeyF10", 68}, {"kINPUT_KeyNumLock", 69}, {"kINPUT_KeyScroll", 70},
    {"kINPUT_KeyNumpad7", 71}, {"kINPUT_KeyNumpad8", 72}, {"kINPUT_KeyNumpad9", 73},
    {"kINPUT_KeySubtract", 74}, {"kINPUT_KeyNumpad4", 75}, {"kINPUT_KeyNumpad5", 76},
    {"kINPUT_KeyNumpad6", 77}, {"kINPUT_KeyAdd", 78}, {"kINPUT_KeyNumpad1", 79}, {"kINPUT_KeyNumpad2", 80},
    {"kINPUT_KeyNumpad3", 81}, {"kINPUT_KeyNumpad0", 82}, {"kINPUT_KeyDecimal", 83},
    {"kINPUT_KeyOEM_102", 86}, {"kINPUT_KeyF11", 87}, {"kINPUT_KeyF12", 88}, {"kINPUT_KeyF13", 100},
    {"kINPUT_KeyF14", 101}, {"kINPUT_KeyF15", 102}, {"kINPUT_KeyKana", 112}, {"kINPUT_KeyABNT_C1", 115},
    {"kINPUT_KeyConvert", 121}, {"kINPUT_KeyNoConvert", 123}, {"kINPUT_KeyYen", 125},
    {"kINPUT_KeyABNT_C2", 126}, {"kINPUT_KeyNumpadEquals", 141}, {"kINPUT_KeyPrevTrack", 144},
    {"kINPUT_KeyAt", 145}, {"kINPUT_KeyColon", 146}, {"kINPUT_KeyUnderline", 147}, {"kINPUT_KeyKanji", 148},
    {"kINPUT_KeyStop", 149}, {"kINPUT_KeyAx", 150}, {"kINPUT_KeyUnlabeled", 151},
    {"kINPUT_KeyNextTrack", 153}, {"kINPUT_KeyNumpadEnter", 156}, {"kINPUT_KeyRControl", 157},
    {"kINPUT_KeyMute", 160}, {"kINPUT_KeyCalculator", 161}, {"kINPUT_KeyPlayPause", 162},
    {"kINPUT_KeyMediaStop", 164}, {"kINPUT_KeyVolumeDown", 174}, {"kINPUT_KeyVolumeUp", 176},
    {"kINPUT_KeyWebHome", 178}, {"kINPUT_KeyNumpadComma", 179}, {"kINPUT_KeyDivide", 181},
    {"kINPUT_KeySysRQ", 183}, {"kINPUT_KeyRMenu", 184}, {"kINPUT_KeyPause", 197}, {"kINPUT_KeyHome", 199},
    {"kINPUT_KeyUp", 200}, {"kINPUT_KeyPrior", 201}, {"kINPUT_KeyLeft", 203}, {"kINPUT_KeyRight", 205},
    {"kINPUT_KeyEnd", 207}, {"kINPUT_KeyDown", 208}, {"kINPUT_KeyNext", 209}, {"kINPUT_KeyInsert", 210},
    {"kINPUT_KeyDelete", 211}, {"kINPUT_KeyLWin", 219}, {"kINPUT_KeyRWin", 220}, {"kINPUT_KeyApps", 221},
    {"kINPUT_KeyPower", 222}, {"kINPUT_KeySleep", 223}, {"kINPUT_KeyWake", 227}, {"kINPUT_KeyWebsearch", 229},
    {"kINPUT_KeyWebFavorites", 230}, {"kINPUT_KeyWebRefresh", 231}, {"kINPUT_KeyWebStop", 232},
    {"kINPUT_KeyWebForward", 233}, {"kINPUT_KeyWebBack", 234}, {"kINPUT_KeyMyComputer", 235},
    {"kINPUT_KeyMail", 236}, {"kINPUT_KeyMediaSelect", 237}, {"kINPUT_MouseMove", 238},
    {"kINPUT_MouseHoriz", 239}, {"kINPUT_MouseVert", 240}, {"kINPUT_MouseButton0", 241},
    {"kINPUT_MouseButton1", 242}, {"kINPUT_MouseButton2", 243}, {"kINPUT_MouseButton3", 244},
    {"kINPUT_MouseButton4", 245}, {"kINPUT_MouseWheelUp", 246}, {"kINPUT_MouseWheelDown", 247},
    {"kINPUT_GamepadLeftStick", 248}, {"kINPUT_GamepadRightStick", 249}, {"kINPUT_GamepadSlider", 250},
    {"kINPUT_GamepadLeftStickX", 251}, {"kINPUT_GamepadLeftStickY", 252}, {"kINPUT_GamepadLeftStickZ", 253},
    {"kINPUT_GamepadRightStickX", 254}, {"kINPUT_GamepadRightStickY", 255},
    {"kINPUT_GamepadRightStickZ", 256}, {"kINPUT_GamepadSlider0", 257}, {"kINPUT_GamepadSlider1", 258},
    {"kINPUT_GamepadButton1", 259}, {"kINPUT_GamepadButton2", 260}, {"kINPUT_GamepadButton3", 261},
    {"kINPUT_GamepadButton4", 262}, {"kINPUT_GamepadButton5", 263}, {"kINPUT_GamepadButton6", 264},
    {"kINPUT_GamepadButton7", 265}, {"kINPUT_GamepadButton8", 266}, {"kINPUT_GamepadButton9", 267},
    {"kINPUT_GamepadButton10", 268}, {"kINPUT_GamepadButton11", 269}, {"kINPUT_GamepadButton12", 270},
    {"kINPUT_GamepadButton13", 271}, {"kINPUT_GamepadButton14", 272}, {"kINPUT_GamepadButton15", 273},
    {"kINPUT_GamepadButton16", 274}, {"kINPUT_GamepadButton17", 275}, {"kINPUT_GamepadButton18", 276},
    {"kINPUT_GamepadButton19", 277}, {"kINPUT_GamepadButton20", 278}, {"kINPUT_GamepadButton21", 279},
    {"kINPUT_GamepadButton22", 280}, {"kINPUT_GamepadButton23", 281}, {"kINPUT_GamepadButton24", 282},
    {"kINPUT_GamepadButton25", 283}, {"kINPUT_GamepadButton26", 284}, {"kINPUT_GamepadButton27", 285},
    {"kINPUT_GamepadButton28", 286}, {"kINPUT_GamepadButton29", 287}, {"kINPUT_GamepadButton30", 288},
    {"kINPUT_GamepadButton31", 289}, {"kINPUT_GamepadButton32", 290}, {"kINPUT_DPadUp", 291},
    {"kINPUT_DPadUpRight", 292}, {"kINPUT_DPadRight", 293}, {"kINPUT_DPadDownRight", 294},
    {"kINPUT_DPadDown", 295}, {"kINPUT_DPadDownLeft", 296}, {"kINPUT_DPadLeft", 297},
    {"kINPUT_DPadUpLeft", 298}, {"kINPUT_GamepadLeftStickXRev", 300}, {"kINPUT_GamepadLeftStickYRev", 301},
    {"kINPUT_GamepadLeftStickZRev", 302}, {"kINPUT_GamepadRightStickXRev", 303},
    {"kINPUT_GamepadRightStickYRev", 304}, {"kINPUT_GamepadRightStickZRev", 305},
    {"kINPUT_GamepadSlider0Rev", 306}, {"kINPUT_GamepadSlider1Rev", 307},
};

const char* kInputDisplayNames[kInputDisplayNameCount] = {};

// Builds the table in layers: the empty string for each code, captions for keyboard and mouse,
// then pad names. The blanks must come first, or they would wipe the captions.
void FillInputDisplayNames() {
  const char** names = kInputDisplayNames;
  struct Caption {
    s32 code;
    const char* text;
  };
  static const Caption kCaptions[] = {
      {1, "Escape"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"},
      {10, "9"}, {11, "0"}, {12, "-"}, {13, "="}, {14, "Backspace"}, {15, "Tab"}, {16, "Q"}, {17, "W"},
      {18, "E"}, {19, "R"}, {20, "T"}, {21, "Y"}, {22, "U"}, {23, "I"}, {24, "O"}, {25, "P"},
      {26, "LBracket"}, {27, "RBracket"}, {28, "Enter"}, {29, "LCtrl"}, {30, "A"}, {31, "S"}, {32, "D"},
      {33, "F"}, {34, "G"}, {35, "H"}, {36, "J"}, {37, "K"}, {38, "L"}, {39, ";"}, {40, "'"}, {41, "`"},
      {42, "LShift"}, {43, "\\"}, {44, "Z"}, {45, "X"}, {46, "C"}, {47, "V"}, {48, "B"}, {49, "N"},
      {50, "M"}, {51, ","}, {52, "."}, {53, "/"}, {54, "RShift"}, {55, "Numpad*"}, {56, "LAlt"},
      {57, "Spacebar"}, {59, "F1"}, {60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"},
      {65, "F7"}, {66, "F8"}, {67, "F9"}, {68, "F10"}, {71, "Numpad7"}, {72, "Numpad8"},
      {73, "Numpad9"}, {74, "Numpad-"}, {75, "Numpad4"}, {76, "Numpad5"}, {77, "Numpad6"},
      {78, "Numpad+"}, {79, "Numpad1"}, {80, "Numpad2"}, {81, "Numpad3"}, {82, "Numpad0"},
      {83, "Numpad."}, {87, "F11"}, {141, "Numpad="}, {156, "NumpadEnter"}, {157, "RCtrl"},
      {181, "NumpadDiv"}, {184, "RAlt"}, {197, "Pause"}, {199, "Home"}, {200, "Up"}, {201, "PgUp"},
      {203, "Left"}, {205, "Right"}, {207, "End"}, {208, "Down"}, {209, "PgDn"}, {210, "Ins"},
      {211, "Del"},
      {238, "Mouse"}, {239, "MouseHoriz"}, {240, "MouseVert"}, {241, "LeftMouse"}, {242, "RightMouse"},
      {243, "MiddleMouse"}, {244, "MouseButton3"}, {245, "MouseButton4"}, {246, "MouseWheelUp"},
      {247, "MouseWheelDown"},
  };
  for (const char*& name : kInputDisplayNames) name = "";
  for (const Caption& caption : kCaptions) names[caption.code] = caption.text;
  // Pad inputs are named after their code without the prefix.
  const size_t prefix = sizeof("kINPUT_") - 1;
  // Skipping the seven characters of the prefix gives 259 the caption GamepadButton1; the pointer
  // stays inside the literal, so nothing is copied. The upper limit 298 is also the last index of
  // the array: without it the reversed codes 300 to 307 would be written past its end.
  for (const InputCodeName& code : kInputCodeNames)
    if (code.value >= 248 && code.value <= 298) names[code.value] = code.name + prefix;
}

// Runs the fill during static initialisation, so no start-up call is needed. A constructor in
// another source file may run earlier and find null entries, which GetInputDisplayName answers
// with an empty string.
struct InputDisplayNamesInit {
  InputDisplayNamesInit() { FillInputDisplayNames(); }
} g_inputDisplayNamesInit;

}  // namespace

// Takes the button less 2, not the button itself. A slot that does not exist may be passed:
// StickDirectionSlot's -1 becomes -3 here and gives 0, the same answer as a button without a
// default key.
s32 DefaultRemapKey(s32 n) { return n >= 0 && n < 36 ? kInputDefaultRemapKeys[n] : 0; }

// Left-stick directions share the remap slots of the directional pad, so one remap drives both. Y
// unreversed is slot 12, whose default is key 17 (W). The -1 is not a slot; callers that read or
// write a remap test for it first.
s32 StickDirectionSlot(s32 axis, bool reversed) {
  if (axis == STICKAXIS_Y) return reversed ? BUTTON_DPadDown : BUTTON_DPadUp;
  if (axis == STICKAXIS_X) return reversed ? BUTTON_DPadLeft : BUTTON_DPadRight;
  return -1;
}

// The range 1 to 83 takes in the main block, F1 to F10 and the numeric pad; the list adds single
// keys above it. Left Alt (56) lies inside the range and counts, while right Alt (184) and the
// Windows keys do not. Pad codes answer false too: pads raise the marker by their own route in
// MapBoundPad.
bool IsBindableKey(s32 code) {
  if (code >= 1 && code <= 83) return true;
  switch (code) {
    case 87: case 88: case 100: case 101: case 102: case 141: case 145: case 146: case 147:
    case 156: case 157: case 179: case 181: case 197: case 199: case 200: case 201: case 203:
    case 205: case 207: case 208: case 209: case 210: case 211:
      return true;
    default:
      return false;
  }
}

// Searches the short table from the start and ends at the first match. Codes may share a picture,
// as both Shift keys (42 and 54) do, so a picture name does not identify a code.
const char* GetKeyIconName(s32 code) {
  struct Icon {
    s32 code;
    const char* name;
  };
  static const Icon kIcons[] = {
      {1, "imgKEY_ESC"}, {2, "imgKEY_1"}, {3, "imgKEY_2"}, {4, "imgKEY_3"}, {5, "imgKEY_4"},
      {6, "imgKEY_5"}, {7, "imgKEY_6"}, {8, "imgKEY_7"}, {9, "imgKEY_8"}, {10, "imgKEY_9"},
      {11, "imgKEY_0"}, {12, "imgKEY_MINUS"}, {13, "imgKEY_EQUALS"}, {14, "imgKEY_BACKSPACE"},
      {15, "imgKEY_TAB"}, {16, "imgKEY_Q"}, {17, "imgKEY_W"}, {18, "imgKEY_E"}, {19, "imgKEY_R"},
      {20, "imgKEY_T"}, {21, "imgKEY_Y"}, {22, "imgKEY_U"}, {23, "imgKEY_I"}, {24, "imgKEY_O"},
      {25, "imgKEY_P"}, {28, "imgKEY_ENTER"}, {29, "imgKEY_CTRL"}, {30, "imgKEY_A"}, {31, "imgKEY_S"},
      {32, "imgKEY_D"}, {33, "imgKEY_F"}, {34, "imgKEY_G"}, {35, "imgKEY_H"}, {36, "imgKEY_J"},
      {37, "imgKEY_K"}, {38, "imgKEY_L"}, {42, "imgKEY_SHIFT"}, {44, "imgKEY_Z"}, {45, "imgKEY_X"},
      {46, "imgKEY_C"}, {47, "imgKEY_V"}, {48, "imgKEY_B"}, {49, "imgKEY_N"}, {50, "imgKEY_M"},
      {54, "imgKEY_SHIFT"}, {56, "imgKEY_ALT"}, {57, "imgKEY_SPACE"}, {157, "imgKEY_CTRL"},
      {184, "imgKEY_ALT"}, {200, "imgKEY_UP"}, {203, "imgKEY_LEFT"}, {205, "imgKEY_RIGHT"},
      {208, "imgKEY_DOWN"}, {241, "imgMOUSE_LMB"}, {242, "imgMOUSE_RMB"}, {243, "imgMOUSE_MMB"},
  };
  for (const Icon& icon : kIcons)
    if (icon.code == code) return icon.name;
  return "";
}

// The range test must come first, as the code is used directly as an index. The reversed axis
// codes lie beyond the table and give the empty string, so the result needs no null test.
const char* GetInputDisplayName(s32 code) {
  if (code < 0 || code >= kInputDisplayNameCount) return "";
  return kInputDisplayNames[code] != nullptr ? kInputDisplayNames[code] : "";
}

const InputCodeName* GetInputCodeNames(u32& count) {
  count = u32(sizeof(kInputCodeNames) / sizeof(kInputCodeNames[0]));
  return kInputCodeNames;
}

// Unlike the caption lookup this answers null, also for BUTTON_Invalid (-1), so test the result
// before using it as text.
const char* GetButtonName(s32 button) {
  return button >= 0 && button < BUTTON_Count ? kVirtualButtonNames[button] : nullptr;
}

void RegisterInputEnums() {
  const EnumTypeKey buttons = EnumKeyOf<ButtonId>();
  EnumRegistry::Register(buttons, "BUTTON_Invalid", -1);
  // Stops before BUTTON_Backslash, so the values 0 to 41 are registered here. Scripts do get that
  // last name, because DefineInputScriptConstants runs to BUTTON_Count.
  for (s32 b = 0; b < BUTTON_Backslash; ++b) EnumRegistry::Register(buttons, kVirtualButtonNames[b], b);
  const EnumTypeKey sticks = EnumKeyOf<StickId>();
  EnumRegistry::Register(sticks, "STICK_Invalid", -1);
  EnumRegistry::Register(sticks, "STICK_Left", 0);
  EnumRegistry::Register(sticks, "STICK_Right", 1);
}

// Has to run on a state before a script that uses these names, as LoadInputBindings does, because
// Lua reads an undefined global as nil. Running it again sets the button and stick globals anew,
// overwriting whatever a script stored under those names.
void DefineInputScriptConstants(lua_State* state) {
  for (const InputCodeName& code : kInputCodeNames) DefineScriptConstant(code.name, state, code.value);
  for (s32 b = 0; b < BUTTON_Count; ++b) {
    lua_pushnumber(state, lua_Number(b));
    lua_setglobal(state, kVirtualButtonNames[b]);
  }
  const InputCodeName numbers[] = {
      {"STICK_Left", 0}, {"STICK_Right", 1}, {"STICKAXIS_X", 0}, {"STICKAXIS_Y", 1}};
  for (const InputCodeName& constant : numbers) {
    lua_pushnumber(state, lua_Number(constant.value));
    lua_setglobal(state, constant.name);
  }
}
