// Input streams: where a simulation world gets its input row for each
// fixed step, one input message (a heartbeat) per player.
//
// RealtimeInputStream packs the local players' current input directly;
// GatewayInputStream goes through the current game session's lockstep
// input gateway, so that every peer steps with the same rows;
// LuaInputStream takes the input from a script function instead of the
// devices (scripted play and tests), still through the gateway.
//
// Ownership: the per-world input table owns its streams. GetInputRow's
// answer says who owns the messages it appended: true, the caller deletes
// them; false, the gateway's buffer keeps them.
// Threads: main thread, inside the simulation step.
// Failures: without a current gateway the gateway and Lua streams give no
// row; a script error gives an empty input for that step.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class InputGateway;
class InputMessage;
class InputMessage_Heartbeat;
struct lua_State;

enum InputStreamType : s32 {
  INPUTSTREAM_Realtime = 0,
  INPUTSTREAM_Deterministic = 1,
  INPUTSTREAM_Lua = 2,
  INPUTSTREAM_LuaAll = 3,
};

class InputStream {
public:
  virtual ~InputStream() = default;
  // A row can be taken now.
  virtual bool IsReady() = 0;
  // Appends the row's messages; true when the caller owns them.
  virtual bool GetInputRow(Array<InputMessage*>& out) = 0;
  // For a player controlled on this machine, the local player record that
  // drives it.
  virtual bool GetLocalControllerIndex(s32& out, s32 player) = 0;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

class RealtimeInputStream : public InputStream {
public:
  bool IsReady() override { return true; }
  bool GetInputRow(Array<InputMessage*>& out) override;
  bool GetLocalControllerIndex(s32& out, s32 player) override;
};

class GatewayInputStream : public InputStream {
public:
  bool IsReady() override;
  bool GetInputRow(Array<InputMessage*>& out) override;
  bool GetLocalControllerIndex(s32& out, s32 player) override;
};

class LuaInputStream : public InputStream {
public:
  // References the function at `functionIndex` of `state`'s stack (none
  // when it is not a function). The stream calls it later on the main
  // thread of `state` (GetMainScriptThread), never on `state` itself when
  // that is a coroutine, which dies with the coroutine; without a known
  // main thread it has no function. `allPlayers`: the function gives every
  // player's input, not only the local one's.
  LuaInputStream(lua_State* state, int functionIndex, bool allPlayers);
  ~LuaInputStream() override;

  bool IsReady() override;
  bool GetInputRow(Array<InputMessage*>& out) override;
  bool GetLocalControllerIndex(s32&, s32) override { return false; }

  // The heartbeat of `player` as the script function gives it.
  void ReadScriptInput(InputMessage_Heartbeat& heartbeat, s32 player);

private:
  lua_State* m_state;
  int m_function;
  u8 m_allPlayers;
};

// The current game session's gateway (through the session link), or null.
InputGateway* GetCurrentInputGateway();
