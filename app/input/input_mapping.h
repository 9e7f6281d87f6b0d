// The input mapping: per-player bindings from device inputs to virtual
// gamepads, run once per frame.
//
// "Data/Config/input.lua" runs at start-up in a script state of its own
// (InitInputMapping). Each player record is made when its pad (or, without
// pads, the keyboard) is first seen; the script's Bind_Gamepad(index,
// padName) then binds that player with BindButton and BindAxis. Every frame
// UpdateInput maps the devices into one ControllerState per player, updates
// each player's VirtualGamepad and the pad merged over all players, and
// lets the primary controller follow the latest pad input. The keys of the
// player's remaps (the profile's GameOptions, reached through the installed
// options source) take part in the mapping.
//
// Ownership: the records, the pads and the input state belong to this
// module, from InitInputMapping (records: the first UpdateInput) to
// ShutdownInputMapping. Threads: main thread only.
// Failures: a missing or broken input.lua, or a missing Bind_Gamepad,
// leaves records without bindings and logs one line; bindings of codes
// outside 1-237 and 248-298, for players without a record, or of buttons
// and sticks out of range are dropped.
#pragma once

#include "app/input/controller_state.h"
#include "app/input/virtual_gamepad.h"
#include "core/containers/array.h"
#include "core/types.h"

struct GameOptions;
struct lua_State;

struct InputButtonBinding {
  s32 code;
  s32 defaultKey;  // the button's default key when it is the bound code, else 0
  s32 button;
  u8 isRemapEntry;
};

struct InputAxisBinding {
  s32 code;
  s32 defaultKey;
  s32 stick;
  s32 axis;
  u8 reversed;
  u8 isRemapEntry;
};

struct PlayerInput {
  enum { kPadCodeCount = 51 };  // codes 248..298

  Array<InputButtonBinding> keyButtons;
  Array<InputAxisBinding> keyAxes;
  Array<InputButtonBinding> padButtons;
  Array<InputAxisBinding> padAxes;
  VirtualGamepad pad;
  s32 padIndex = -1;
  // Raised while a menu or cutscene holds the primary player's input; it
  // moves with the primary controller.
  s32 modalCount = 0;
  // A pad input drives nothing until it has been seen released or centred.
  u8 seenAtRest[kPadCodeCount] = {};
};

template <>
struct IsRelocatable<PlayerInput> : std::true_type {};

// The profile's current options, installed by the profile layer; without
// one (or when it answers null) the mapping uses a default record of its
// own.
using InputOptionsSource = GameOptions* (*)();
void SetInputOptionsSource(InputOptionsSource source);
// The profile's record the installed source answers, or null without one.
GameOptions* GetProfileOptions();

// Start-up, after CreateInputDevices: the input state, input.lua, the idle
// pad (updated once with dt 0).
void InitInputMapping();
// Closes the input state and frees the records.
void ShutdownInputMapping();
// Runs input.lua in the input state (made by InitInputMapping).
void LoadInputBindings();
// The input state, or null.
lua_State* GetInputScriptState();

// A new record bound by the script's Bind_Gamepad; its index.
s32 AddPlayerInput();
// Frees every record's bindings and empties the array.
void ClearPlayerInputs();
u32 GetPlayerInputCount();
PlayerInput* GetPlayerInput(s32 index);

// BindButton and BindAxis as the script functions do them.
void BindButton(s32 code, s32 button, s32 player);
void BindAxis(s32 code, s32 stick, s32 axis, bool reversed, s32 player);

// Once per frame, after PollInputDevices.
void UpdateInput(f32 dt);
// Maps the devices into `state` for one record, in place.
void MapDevicesToState(ControllerState& state, PlayerInput& record, s32 player);
// Buttons take the larger byte; a merged stick axis below 10 in magnitude
// takes the record's value.
void MergeControllerState(ControllerState& merged, const ControllerState& state);
// The merged state of every player, mapped on copies of the records.
void CollectAllPlayersState(ControllerState& out);

// The primary player's pad; the merged pad when there is no primary; the
// idle pad when the index is past the records.
VirtualGamepad* GetActiveVirtualGamepad();
VirtualGamepad* GetMergedVirtualGamepad();
s32 GetPrimaryControllerPlayer();
void SetPrimaryControllerPlayer(s32 index);
void ClearPrimaryControllerPlayer();

// Remaps of the current options by slot (0-41) and set (0 keys, 1 pad).
s32 GetRemap(s32 slot, s32 set);
void SetRemap(s32 value, s32 slot, s32 set);
void RebuildRemapUsage();
// Whether a player's remap takes this input code (the window's key events
// do not reach the keyboards for such keys).
bool IsRemapInUse(s32 code);
// Fills empty keyboard remaps with their defaults and sends the first
// scanned of two equal remaps back to its default key.
void ResolveRemapConflicts();

// Presses a button for the next 60 mapping passes; nothing for buttons
// outside 0-42.
void StuffKeyboard(s32 button);
bool IsGamepadMode();
// Whether the pad is the active device, as the mapping decides it from
// the latest input; tools and tests set it directly.
void SetGamepadMode(bool on);
bool IsLastPadXbox();
s32 GetLastKeyPressed();
