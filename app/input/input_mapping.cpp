/*
 * Turns the raw state of gamepads and keyboards into virtual gamepads, one per player and one
 * merged from all players. A script binds device codes to buttons and stick axes when a player
 * record is made; the player's own remaps then replace or silence those bindings. UpdateInput
 * drives each frame: it refreshes the remap marks, adds missing player records, maps the devices
 * for each player and takes the primary player from the last pad used. The functions share one
 * globals record without a lock. InitInputMapping has to come before UpdateInput, or new records
 * get no bindings.
 */
#include "app/input/input_mapping.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>

#include "app/input/game_options.h"
#include "app/input/input_constants.h"
#include "app/input_devices.h"
#include "app/script/script_host.h"
#include "core/log/log.h"
#include "object/script/script_binding_table.h"
#include "platform/input_devices.h"

namespace {

constexpr s32 kInputRemapUseCount = 308;
// Counts calls of MapDevicesToState, not frames. Each player's mapping uses one up, so with two
// players a stuffed button lasts 30 calls of UpdateInput, and fewer if CollectAllPlayersState runs
// in between.
constexpr s32 kInputStuffedPasses = 60;
// The default keys of these slots all differ (57, 18, 16, 1, 17, 32, 31, 30, 15, 42), so falling
// back to them in ResolveRemapConflicts cannot end in a clash. Adding BUTTON_Start (8) would break
// that, as it shares key 15 with BUTTON_Tab (17).
const s32 kInputRemappableSlots[] = {2, 4, 5, 9, 12, 13, 14, 15, 17, 18};

struct InputMappingGlobals {
  Array<PlayerInput> players{kMEMTAG_Container};
  VirtualGamepad merged;
  VirtualGamepad idle;
  lua_State* script = nullptr;
  s32 primary = -1;
  s32 lastPadPlayer = 0;
  u8 padMode = 0;
  u8 lastPadXbox = 0;
  s32 lastKey = 0;
  s32 stuffed[BUTTON_Count] = {};
  u8 remapUse[kInputRemapUseCount] = {};
  InputOptionsSource options = nullptr;
  // input.lua failed to load or run: said once, not again per record.
  bool scriptFailed = false;
};

InputMappingGlobals& Mapping() {
  static InputMappingGlobals globals;
  return globals;
}

bool InputRemapMarked(s32 code) { return code >= 0 && code < kInputRemapUseCount && Mapping().remapUse[code] != 0; }

bool IsMappedPadCode(s32 code) { return code >= 248 && code <= 298; }
bool IsReversedPadAxisCode(s32 code) { return code >= 300 && code <= 307; }

// The seen-at-rest flag of a pad code; reversed codes share their axis's.
bool InputSeenAtRest(const PlayerInput& record, s32 code) {
  if (IsReversedPadAxisCode(code)) code -= 49;
  if (!IsMappedPadCode(code)) return false;
  return record.seenAtRest[code - 248] != 0;
}

u8 MappedPadValue(const ControllerState& state, s32 code) {
  if (IsReversedPadAxisCode(code)) code -= 49;
  return IsMappedPadCode(code) ? state.padValues[code - 248] : 128;
}

// Whether a pad code, as read this frame, presses a button.
bool MappedPadCodePressed(const ControllerState& state, s32 code) {
  // Buttons need the full 255, while an axis presses within the last five values at an end: code
  // 251 presses at a reading of 253, and its reversed code 300 at a reading of 3.
  const u8 v = MappedPadValue(state, code);
  if (code >= 259 && code <= 298) return v == 255;
  if (code >= 251 && code <= 258) return v >= 251;
  if (IsReversedPadAxisCode(code)) return v <= 4;
  return false;
}

// Keeps stick sums within s8 and symmetrical. Without it 100 + 127 = 227 would wrap to -29 in the
// cast.
s32 ClampMappedStick(s32 value) { return value < -127 ? -127 : (value > 127 ? 127 : value); }

bool IsMappedPadPresent(Gamepad* pad) {
  if (dynamic_cast<XInputGamepad*>(pad) == nullptr) return true;
  plat::InputSystem* system = g_inputDeviceManager->system;
  if (system == nullptr) return false;
  plat::XInputState state;
  return system->GetXInputState(u32(pad->GetPlatformIndex()), &state);
}

// Reads the pad codes into the state first, since the button and axis loops work from padValues
// and not from the device. Remaps and the any-input marker apply to pads not named Xbox360; on an
// Xbox360 pad the script's bindings hold as they stand, and remap entries, whose code is 0, do
// nothing.
void MapBoundPad(ControllerState& state, PlayerInput& record, s32 player, Gamepad* pad) {
  InputMappingGlobals& m = Mapping();
  const bool xbox = std::strcmp(pad->GetName(), "Xbox360") == 0;

  for (s32 code = 248; code <= 298; ++code) {
    const u8 v = pad->GetValue(code);
    state.padValues[code - 248] = v;
    // An input counts once it has been seen released, so a button already down when the pad
    // appears, or an axis resting at an end, does nothing until it has moved away.
    u8& seen = record.seenAtRest[code - 248];
    if (code >= 259) {
      if (v == 255) {
        if (!xbox && seen) {
          state.buttons[BUTTON_Z] = 255;
          m.lastKey = code;
        }
      } else {
        seen = 1;
      }
    } else if (code >= 251) {
      if (v >= 251 || v <= 4) {
        if (!xbox && seen) {
          state.buttons[BUTTON_Z] = 255;
          // The low end is reported as the reversed code: axis 251 at 2 gives 300, so the last key
          // also tells which way the axis was pushed.
          m.lastKey = v >= 251 ? code : code + 49;
        }
      } else {
        seen = 1;
      }
    }
  }

  // Cleared in a loop of its own because several entries may drive one button; clearing beside the
  // test would let a later, released entry erase an earlier press.
  for (const InputButtonBinding& entry : record.padButtons) state.buttons[entry.button] = 0;

  for (const InputButtonBinding& entry : record.padButtons) {
    s32 code = entry.code;
    if (!xbox) {
      // A code claimed by a remap loses its scripted button. A remap entry takes its code from the
      // player's pad set (1) instead, where 0 means none and is skipped below.
      if (InputRemapMarked(code)) code = 0;
      if (entry.isRemapEntry) code = GetRemap(entry.button, 1);
    }
    if (code == 0 || !InputSeenAtRest(record, code)) continue;
    if (!MappedPadCodePressed(state, code)) continue;
    state.buttons[entry.button] = 255;
    m.padMode = 1;
    m.lastPadXbox = xbox;
    m.lastPadPlayer = player;
  }

  for (const InputAxisBinding& entry : record.padAxes) {
    s32 code = entry.code;
    if (!xbox) {
      if (entry.isRemapEntry) {
        const s32 slot = entry.stick == 0 ? StickDirectionSlot(entry.axis, entry.reversed != 0) : -1;
        if (slot < 0) continue;
        code = GetRemap(slot, 1);
        const u8 v = MappedPadValue(state, code);
        // A remapped direction uses one half of the axis. With 252 as the remap for up, readings
        // of 128 or less are ignored; otherwise pulling the other way would add a negative value
        // and act as down.
        if (code >= 251 && code <= 258 && v <= 128) continue;
        if (IsReversedPadAxisCode(code) && v >= 128) continue;
      } else {
        s32 marked = code;
        if (code >= 251 && code <= 258) {
          const u8 v = MappedPadValue(state, code);
          // Finds which half is being pushed, so that a remap silences that half alone: axis 251
          // at 40 is checked as code 300, and above 128 it still works unless 251 is marked too.
          marked = v > 128 ? code : (v < 128 ? code + 49 : 0);
        } else if (IsReversedPadAxisCode(code)) {
          const u8 v = MappedPadValue(state, code);
          marked = v > 128 ? code - 49 : (v < 128 ? code : 0);
        }
        if (marked != 0 && InputRemapMarked(marked)) continue;
      }
    }
    if (code == 0 || !InputSeenAtRest(record, code)) continue;
    const u8 v = MappedPadValue(state, code);
    // Axis codes give -128 to 127, other inputs 127 at full press or else 0. Down remapped to 301
    // with a reading of 28 gives 127 - 28 = 99, which the reversed flag turns into -99. Negating
    // -128 gives 128, which the clamp brings back to 127.
    s32 s = 0;
    if (code >= 251 && code <= 258)
      s = s32(v) - 128;
    else if (IsReversedPadAxisCode(code))
      s = 127 - s32(v);
    else if (v == 255)
      s = 127;
    if (entry.reversed) s = -s;
    s8& stick = state.sticks[entry.stick][entry.axis];
    stick = s8(ClampMappedStick(s32(stick) + s));
  }
}

void MapBoundKeyboard(ControllerState& state, PlayerInput& record, Keyboard* keyboard) {
  InputMappingGlobals& m = Mapping();
  auto down = [keyboard](s32 code) { return code >= 1 && code <= 237 && keyboard->GetValue(code) != 0; };
  const bool alt = down(kINPUT_KeyLMenu) || down(kINPUT_KeyRMenu);
  const bool shift = down(kINPUT_KeyLShift) || down(kINPUT_KeyRShift);
  // Switching windows and the full-screen toggle never reach the game.
  auto excluded = [alt, shift](s32 code) {
    return (alt && (code == kINPUT_KeyTab || code == kINPUT_KeyReturn)) || (shift && code == kINPUT_KeyTab);
  };

  // The lowest code held wins: with left Shift (42) and A (30) down, the last key is 30. It
  // replaces a key noted from the pad in the same pass.
  for (s32 code = 1; code <= 237; ++code) {
    if (down(code) && IsBindableKey(code) && !excluded(code)) {
      state.buttons[BUTTON_Z] = 255;
      m.lastKey = code;
      break;
    }
  }

  for (const InputButtonBinding& entry : record.keyButtons) {
    s32 code;
    // When the script bound a button to its default key, the player's keyboard remap takes over:
    // BUTTON_A bound to 57 follows slot 2, so a remap to 33 makes F press it. Other bindings keep
    // their fixed code unless a remap has claimed that key.
    if (entry.isRemapEntry || entry.defaultKey != 0)
      code = GetRemap(entry.button, 0);
    else
      code = InputRemapMarked(entry.code) ? 0 : entry.code;
    if (code == 0 || !down(code) || excluded(code)) continue;
    state.buttons[entry.button] = 255;
    m.padMode = 0;
    m.lastPadXbox = 0;
  }

  for (const InputAxisBinding& entry : record.keyAxes) {
    s32 code;
    if (entry.isRemapEntry || entry.defaultKey != 0) {
      const s32 slot = entry.stick == 0 ? StickDirectionSlot(entry.axis, entry.reversed != 0) : -1;
      if (slot < 0) continue;
      code = GetRemap(slot, 0);
    } else {
      code = InputRemapMarked(entry.code) ? 0 : entry.code;
    }
    if (code == 0 || !down(code) || excluded(code)) continue;
    s8& stick = state.sticks[entry.stick][entry.axis];
    stick = s8(ClampMappedStick(s32(stick) + (entry.reversed ? -127 : 127)));
    m.padMode = 0;
    m.lastPadXbox = 0;
  }
}

// Lets the modal count follow the primary player by swapping, so that no count is lost: 2 and 0
// become 0 and 2. The merged selection (-1) counts as player 0, so a change between -1 and 0 does
// nothing, as does one naming an absent record.
void ExchangeInputModalCounts(s32 oldIndex, s32 newIndex) {
  if (oldIndex < 0) oldIndex = 0;
  if (newIndex < 0) newIndex = 0;
  if (oldIndex == newIndex) return;
  PlayerInput* a = GetPlayerInput(oldIndex);
  PlayerInput* b = GetPlayerInput(newIndex);
  if (a == nullptr || b == nullptr) return;
  const s32 count = a->modalCount;
  a->modalCount = b->modalCount;
  b->modalCount = count;
}

// --- Script functions ------------------------------------------------------

int BindButtonScript(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  BindButton(LuaToInt(1, state), LuaToInt(2, state), LuaToInt(3, state));
  return 0;
}

int BindAxisScript(lua_State* state) {
  if (lua_gettop(state) != 5) return 0;
  BindAxis(LuaToInt(1, state), LuaToInt(2, state), LuaToInt(3, state), LuaToBool(4, state), LuaToInt(5, state));
  return 0;
}

int SetDeadzoneScript(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const f32 value = f32(lua_tonumber(state, 1));
  // Written so that NaN is turned away as well. An argument that is no number reads as 0 in Lua
  // and sets a zero deadzone.
  if (!(value >= 0.0f && value <= 1.0f)) return 0;
  for (s32 i = 0; i < InputDeviceManager::Count(kINPUTDEVICE_Gamepad); ++i)
    if (auto* pad = static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, i))) pad->SetDeadzone(value);
  return 0;
}

int ClearAnyAssignedVGScript(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  ClearPrimaryControllerPlayer();
  return 0;
}

int ReadKeyButtonScript(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  lua_pushnumber(state, lua_Number(GetRemap(LuaToInt(1, state), LuaToInt(2, state))));
  return 1;
}

int ReadKeyAxisScript(lua_State* state) {
  if (lua_gettop(state) != 4) return 0;
  s32 value = 0;
  if (LuaToInt(1, state) == 0) {
    const s32 slot = StickDirectionSlot(LuaToInt(2, state), LuaToBool(3, state));
    if (slot >= 0) value = GetRemap(slot, LuaToInt(4, state));
  }
  lua_pushnumber(state, lua_Number(value));
  return 1;
}

int SetKeyButtonScript(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  SetRemap(LuaToInt(1, state), LuaToInt(2, state), LuaToInt(3, state));
  return 0;
}

// (value, stick, axis, set): the axis argument also reads as the reversed
// flag, so axis 1 writes the down slot and axis 0 the right slot, the
// slots ReadKeyAxis reads for those arguments.
int SetKeyAxisScript(lua_State* state) {
  if (lua_gettop(state) != 4) return 0;
  if (LuaToInt(2, state) != 0) return 0;
  const s32 axis = LuaToInt(3, state);
  const s32 slot = StickDirectionSlot(axis, axis != 0);
  if (slot >= 0) SetRemap(LuaToInt(1, state), slot, LuaToInt(4, state));
  return 0;
}

int IsXboxControllerScript(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, Mapping().lastPadXbox != 0);
  return 1;
}

int StuffKeyboardScript(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  StuffKeyboard(LuaToInt(1, state));
  return 0;
}

int LastKeyPressedScript(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushnumber(state, lua_Number(Mapping().lastKey));
  return 1;
}

int IsGamepadModeScript(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, Mapping().padMode != 0);
  return 1;
}

struct InputScriptRegistration {
  InputScriptRegistration() {
    g_inputScriptBindings.Append("BindButton", &BindButtonScript);
    g_inputScriptBindings.Append("BindAxis", &BindAxisScript);
    g_inputScriptBindings.Append("SetDeadzone", &SetDeadzoneScript);
    g_inputScriptBindings.Append("ClearAnyAssignedVG", &ClearAnyAssignedVGScript);
    g_inputScriptBindings.Append("ReadKeyButton", &ReadKeyButtonScript);
    g_inputScriptBindings.Append("ReadKeyAxis", &ReadKeyAxisScript);
    g_inputScriptBindings.Append("SetKeyButton", &SetKeyButtonScript);
    g_inputScriptBindings.Append("SetKeyAxis", &SetKeyAxisScript);
    g_inputScriptBindings.Append("IsXboxController", &IsXboxControllerScript);
    g_inputScriptBindings.Append("StuffKeyboard", &StuffKeyboardScript);
    g_inputScriptBindings.Append("LastKeyPressed", &LastKeyPressedScript);
    g_inputScriptBindings.Append("IsGamepadMode", &IsGamepadModeScript);
  }
} g_inputScriptRegistration;

}  // namespace

void SetInputOptionsSource(InputOptionsSource source) { Mapping().options = source; }

GameOptions* GetProfileOptions() {
  InputOptionsSource source = Mapping().options;
  return source != nullptr ? source() : nullptr;
}

lua_State* GetInputScriptState() { return Mapping().script; }

void InitInputMapping() {
  RegisterInputEnums();
  InputMappingGlobals& m = Mapping();
  if (m.script == nullptr) m.script = OpenScriptState(ScriptStateKind::kInput);
  LoadInputBindings();
  m.idle = VirtualGamepad();
  m.idle.Update(0.0f);
}

void ShutdownInputMapping() {
  Mapping().scriptFailed = false;
  InputMappingGlobals& m = Mapping();
  ClearPlayerInputs();
  if (m.script != nullptr) lua_close(m.script);
  m.script = nullptr;
  m.primary = -1;
  m.lastPadPlayer = 0;
  m.padMode = 0;
  m.lastPadXbox = 0;
  m.lastKey = 0;
  std::memset(m.stuffed, 0, sizeof(m.stuffed));
  m.merged = VirtualGamepad();
}

void LoadInputBindings() {
  lua_State* state = Mapping().script;
  if (state == nullptr) return;
  lua_settop(state, 0);
  Mapping().scriptFailed = false;
  // Constants and binding functions must be in place before the script runs. Existing records keep
  // their bindings, because Bind_Gamepad is called from AddPlayerInput alone; to apply a changed
  // script to them, clear the records and let UpdateInput make them again.
  DefineInputScriptConstants(state);
  lua_register(state, "BindButton", &BindButtonScript);
  lua_register(state, "BindAxis", &BindAxisScript);
  if (LoadScriptResource(state, "Data/Config/input.lua") != 0) {
    Log::Print(kLOGCHAN_Input, kLOG_Warning, "input: cannot load Data/Config/input.lua: %s",
               lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "(no message)");
    lua_settop(state, 0);
    Mapping().scriptFailed = true;
    return;
  }
  if (lua_pcall(state, 0, 0, 0) != 0) {
    Mapping().scriptFailed = true;
    Log::Print(kLOGCHAN_Input, kLOG_Warning, "input: Data/Config/input.lua failed: %s",
               lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "(no message)");
  }
  lua_settop(state, 0);
}

s32 AddPlayerInput() {
  InputMappingGlobals& m = Mapping();
  const s32 index = s32(m.players.Count());
  // The record enters the array before Bind_Gamepad runs, because BindButton and BindAxis look the
  // player up by index. If the script fails halfway, the record stays with the bindings made so
  // far.
  PlayerInput* record = m.players.PushBackSlot();
  if (record == nullptr) return -1;
  new (record) PlayerInput();
  record->padIndex = index;
  lua_State* state = m.script;
  if (state == nullptr) return index;
  auto* pad = static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, index));
  const int top = lua_gettop(state);
  lua_getglobal(state, "Bind_Gamepad");
  if (!lua_isfunction(state, -1)) {
    if (!m.scriptFailed)
      Log::Print(kLOGCHAN_Input, kLOG_Warning, "input: input.lua defines no Bind_Gamepad; players have no bindings");
    m.scriptFailed = true;
  } else {
    lua_pushnumber(state, lua_Number(index));
    lua_pushstring(state, pad != nullptr ? pad->GetName() : "");
    if (lua_pcall(state, 2, 0, 0) != 0)
      Log::Print(kLOGCHAN_Input, kLOG_Warning, "input: Bind_Gamepad(%d) failed: %s", index,
                 lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "(no message)");
  }
  lua_settop(state, top);
  return index;
}

void ClearPlayerInputs() {
  Array<PlayerInput>& players = Mapping().players;
  players.Free();
}

u32 GetPlayerInputCount() { return Mapping().players.Count(); }

PlayerInput* GetPlayerInput(s32 index) {
  Array<PlayerInput>& players = Mapping().players;
  return index >= 0 && u32(index) < players.Count() ? &players[u32(index)] : nullptr;
}

void BindButton(s32 code, s32 button, s32 player) {
  PlayerInput* record = GetPlayerInput(player);
  if (record == nullptr || button < 0 || button >= BUTTON_Count) return;
  // The default is kept only if it is the key being bound. BindButton(57, 2, 0) stores a keyboard
  // entry with default 57 and a pad entry with code 0; BindButton(33, 2, 0) stores one entry with
  // default 0, which does not follow the button's remap. Mouse codes 238 to 247 and reversed axis
  // codes are dropped.
  s32 defaultKey = button >= 2 && button <= 37 ? DefaultRemapKey(button - 2) : 0;
  if (defaultKey != code) defaultKey = 0;
  const InputButtonBinding entry{code, defaultKey, button, 0};
  if (code >= 1 && code <= 237)
    record->keyButtons.PushBack(entry);
  else if (IsMappedPadCode(code))
    record->padButtons.PushBack(entry);
  else
    return;
  // Lets the player's pad remap of the button drive it.
  if (defaultKey != 0) record->padButtons.PushBack(InputButtonBinding{0, defaultKey, button, 1});
}

void BindAxis(s32 code, s32 stick, s32 axis, bool reversed, s32 player) {
  PlayerInput* record = GetPlayerInput(player);
  if (record == nullptr || stick < 0 || stick > 1 || axis < 0 || axis > 1) return;
  s32 defaultKey = 0;
  // Key 17 on stick 0, axis 1 gives slot 12 and index 10, whose default is 17, so the entry
  // follows the player's remap. The right stick has no slots, so its keys stay fixed.
  if (stick == 0) defaultKey = DefaultRemapKey(StickDirectionSlot(axis, reversed) - 2);
  if (defaultKey != code) defaultKey = 0;
  const InputAxisBinding entry{code, defaultKey, stick, axis, u8(reversed), 0};
  if (code >= 1 && code <= 237)
    record->keyAxes.PushBack(entry);
  else if (IsMappedPadCode(code))
    record->padAxes.PushBack(entry);
  else
    return;
  if (defaultKey != 0) record->padAxes.PushBack(InputAxisBinding{0, defaultKey, stick, axis, u8(reversed), 1});
}

// The order matters: the pad step clears its bound buttons, so stuffed buttons and keys have to
// come after it. The keyboard comes last and so decides the pad mode when both are used in one
// pass. Each keyboard is read for every player, through that player's own bindings.
void MapDevicesToState(ControllerState& state, PlayerInput& record, s32 player) {
  InputMappingGlobals& m = Mapping();
  state.buttons[BUTTON_Z] = 0;
  if (record.padIndex >= 0 && record.padIndex < InputDeviceManager::Count(kINPUTDEVICE_Gamepad)) {
    auto* pad = static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, record.padIndex));
    if (pad != nullptr && IsMappedPadPresent(pad)) MapBoundPad(state, record, player, pad);
  }

  for (s32 b = 0; b < BUTTON_Count; ++b) {
    if (m.stuffed[b] == 0) continue;
    --m.stuffed[b];
    state.buttons[b] = 255;
  }

  for (s32 k = 0;; ++k) {
    auto* keyboard = static_cast<Keyboard*>(InputDeviceManager::Find(kINPUTDEVICE_Keyboard, k));
    if (keyboard == nullptr) break;
    MapBoundKeyboard(state, record, keyboard);
  }
}

// Buttons take the larger value. On a stick axis the first player at 10 or beyond keeps it: a
// merged 40 stays though the next player gives 127, while a merged 6 is replaced even by 0. Raw
// pad values are not merged.
void MergeControllerState(ControllerState& merged, const ControllerState& state) {
  for (s32 b = 0; b < BUTTON_Count; ++b)
    if (state.buttons[b] > merged.buttons[b]) merged.buttons[b] = state.buttons[b];
  for (s32 s = 0; s < 2; ++s)
    for (s32 a = 0; a < 2; ++a) {
      const s32 value = merged.sticks[s][a];
      if (value > -10 && value < 10) merged.sticks[s][a] = state.sticks[s][a];
    }
}

// The remap marks must be rebuilt before the mapping reads them. Records are added until there is
// one per pad, or a single one for a keyboard alone, and are not removed here when a pad goes. The
// primary player is overwritten at the end, so a choice made through SetPrimaryControllerPlayer
// holds until the next call.
void UpdateInput(f32 dt) {
  InputMappingGlobals& m = Mapping();
  RebuildRemapUsage();

  const s32 pads = InputDeviceManager::Count(kINPUTDEVICE_Gamepad);
  s32 wanted = pads;
  if (wanted == 0 && InputDeviceManager::Count(kINPUTDEVICE_Keyboard) > 0) wanted = 1;
  while (s32(m.players.Count()) < wanted)
    if (AddPlayerInput() < 0) break;

  ControllerState merged = {};
  for (u32 i = 0; i < m.players.Count(); ++i) {
    ControllerState state = {};
    MapDevicesToState(state, m.players[i], s32(i));
    MergeControllerState(merged, state);
    m.players[i].pad.raw = state;
    m.players[i].pad.Update(dt);
  }
  m.merged.raw = merged;
  m.merged.Update(dt);

  const s32 old = m.primary;
  m.primary = m.lastPadPlayer;
  ExchangeInputModalCounts(old, m.lastPadPlayer);
}

void CollectAllPlayersState(ControllerState& out) {
  InputMappingGlobals& m = Mapping();
  out = ControllerState{};
  for (u32 i = 0; i < m.players.Count(); ++i) {
    // Works on a copy so that the seen-at-rest flags of the real record stay as they are. The
    // mapping still writes the shared state: stuffed buttons count down, and the last key and pad
    // mode may change.
    PlayerInput copy(m.players[i]);
    ControllerState state = {};
    MapDevicesToState(state, copy, s32(i));
    MergeControllerState(out, state);
  }
}

VirtualGamepad* GetActiveVirtualGamepad() {
  InputMappingGlobals& m = Mapping();
  if (m.primary == -1) return &m.merged;
  PlayerInput* record = GetPlayerInput(m.primary);
  return record != nullptr ? &record->pad : &m.idle;
}

VirtualGamepad* GetMergedVirtualGamepad() { return &Mapping().merged; }

s32 GetPrimaryControllerPlayer() { return Mapping().primary; }

void SetPrimaryControllerPlayer(s32 index) {
  InputMappingGlobals& m = Mapping();
  const s32 old = m.primary;
  m.primary = index;
  ExchangeInputModalCounts(old, index);
}

void ClearPrimaryControllerPlayer() { SetPrimaryControllerPlayer(-1); }

// Without a profile the mapping keeps a record of its own, so that the
// default keys still drive their buttons.
GameOptions& CurrentInputOptions() {
  InputOptionsSource source = Mapping().options;
  GameOptions* options = source != nullptr ? source() : nullptr;
  if (options != nullptr) return *options;
  static GameOptions fallback;
  return fallback;
}

s32 GetRemap(s32 slot, s32 set) { return CurrentInputOptions().GetRemap(slot, set); }

void SetRemap(s32 value, s32 slot, s32 set) { CurrentInputOptions().SetRemap(value, slot, set); }

void RebuildRemapUsage() {
  InputMappingGlobals& m = Mapping();
  std::memset(m.remapUse, 0, sizeof(m.remapUse));
  for (s32 set = 0; set < 2; ++set)
    for (s32 slot : kInputRemappableSlots) {
      const s32 remap = GetRemap(slot, set);
      // Default keys are not marked, so the script's other bindings of them keep working. With F
      // (33) as the remap of BUTTON_A, 33 is marked and a fixed binding of F goes quiet.
      if (remap != 0 && remap != DefaultRemapKey(slot - 2) && remap >= 0 && remap < kInputRemapUseCount)
        m.remapUse[remap] = 1;
    }
}

bool IsRemapInUse(s32 code) { return InputRemapMarked(code); }

// Treats the keyboard set alone: empty slots get their default, then clashing slots return to
// theirs. A slot already at its default stays and the other yields; if neither is, the earlier in
// the list yields.
void ResolveRemapConflicts() {
  for (s32 slot = 2; slot <= 37; ++slot)
    if (GetRemap(slot, 0) == 0 && DefaultRemapKey(slot - 2) != 0) SetRemap(DefaultRemapKey(slot - 2), slot, 0);
  bool changed = true;
  // A reset can cause a new clash, so passes repeat. Take A on 16 with Y and Tab both on 33: the
  // first pass returns Y to 16, and the second returns A to 57. A slot at its default is skipped,
  // so each falls back at most once.
  for (s32 pass = 0; pass < 43 && changed; ++pass) {
    changed = false;
    for (s32 j : kInputRemappableSlots) {
      const s32 remap = GetRemap(j, 0);
      const s32 defaultKey = DefaultRemapKey(j - 2);
      if (remap == defaultKey) continue;
      for (s32 k : kInputRemappableSlots) {
        if (k == j || GetRemap(k, 0) != remap) continue;
        SetRemap(defaultKey, j, 0);
        changed = true;
        break;
      }
    }
  }
}

void StuffKeyboard(s32 button) {
  if (button < 0 || button >= BUTTON_Count) return;
  Mapping().stuffed[button] = kInputStuffedPasses;
}

bool IsGamepadMode() { return Mapping().padMode != 0; }

// Holds until the next bound press, when the mapping sets the mode again from the device used.
void SetGamepadMode(bool on) { Mapping().padMode = on ? 1 : 0; }
bool IsLastPadXbox() { return Mapping().lastPadXbox != 0; }
s32 GetLastKeyPressed() { return Mapping().lastKey; }
