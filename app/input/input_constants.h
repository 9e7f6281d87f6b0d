// The names of the input mapping: virtual-gamepad buttons (BUTTON_),
// sticks (STICK_) and stick axes (STICKAXIS_), the default key of each
// remappable button, the keys that count as "any input", the display name
// of every device input code, and the script constants of all of them.
//
// Tables are constant data; RegisterInputEnums fills the enum registry
// (start-up, main thread, once is enough; registering again is harmless).
// Failures: out-of-range queries answer 0, false or "".
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

struct lua_State;

// Virtual-gamepad buttons; the index of a button in every per-button array.
enum ButtonId : s32 {
  BUTTON_Invalid = -1,
  BUTTON_StickLeft = 0, BUTTON_StickRight, BUTTON_A, BUTTON_B, BUTTON_X, BUTTON_Y,
  BUTTON_ShoulderLeft, BUTTON_ShoulderRight, BUTTON_Start, BUTTON_Back,
  BUTTON_TriggerLeft, BUTTON_TriggerRight,
  BUTTON_DPadUp = 12, BUTTON_DPadRight, BUTTON_DPadDown, BUTTON_DPadLeft,
  BUTTON_Enter = 16, BUTTON_Tab, BUTTON_Shift, BUTTON_Esc, BUTTON_Space, BUTTON_R,
  BUTTON_Q = 22, BUTTON_E, BUTTON_LMB,
  BUTTON_N0 = 25, BUTTON_N1, BUTTON_N2, BUTTON_N3, BUTTON_N4, BUTTON_N5, BUTTON_N6,
  BUTTON_N7, BUTTON_N8, BUTTON_N9,
  BUTTON_Equal = 35, BUTTON_Minus, BUTTON_Backspace, BUTTON_U, BUTTON_V, BUTTON_W,
  BUTTON_Z = 41,  // also the any-input marker
  BUTTON_Backslash = 42,
  BUTTON_Count = 43,
};

enum StickId : s32 { STICK_Invalid = -1, STICK_Left = 0, STICK_Right = 1, STICK_Count = 2 };
enum StickAxis : s32 { STICKAXIS_X = 0, STICKAXIS_Y = 1 };

KW_TYPE_NAME(ButtonId, "ButtonId");
KW_TYPE_NAME(StickId, "StickId");

// The default key of button n + 2 (n 0..35), else 0.
s32 DefaultRemapKey(s32 n);
// The remap slot of a left-stick direction (axis 1: 12, or 14 reversed;
// axis 0: 13, or 15 reversed); -1 for any other axis.
s32 StickDirectionSlot(s32 axis, bool reversed);
// Whether a key counts for the any-input marker.
bool IsBindableKey(s32 code);

// The display name of an input code 0..298 ("" when it has none, and for
// any other code).
const char* GetInputDisplayName(s32 code);
enum { kInputDisplayNameCount = 299 };

// The picture name of a keyboard or mouse input code in the interface's
// key-icon movie ("imgKEY_ESC", "imgKEY_1", "imgKEY_SPACE", "imgMOUSE_LMB"),
// or "" for a code without a picture.
const char* GetKeyIconName(s32 code);

// The kINPUT_ names and values (214 entries, value order).
struct InputCodeName {
  const char* name;
  s32 value;
};
const InputCodeName* GetInputCodeNames(u32& count);
// The BUTTON_ name of a button 0..42, or null.
const char* GetButtonName(s32 button);

// BUTTON_ (42 names and BUTTON_Invalid, not BUTTON_Backslash) and STICK_
// (with STICK_Invalid) in the enum registry.
void RegisterInputEnums();
// Every kINPUT_ name as a light-userdata constant (an existing number or
// light userdata is kept), and BUTTON_ (with BUTTON_Backslash), STICK_Left,
// STICK_Right, STICKAXIS_X, STICKAXIS_Y as numbers.
void DefineInputScriptConstants(lua_State* state);
