/*
 * Supplies simulation steps with input commands from the local pad directly, from the pad by way
 * of the lockstep gateway, or from a Lua function. The two gateway-backed streams pack heartbeats,
 * hand them in and only then take a row, so what they return is the gateway's row rather than the
 * input just collected. The gateway's skew decides whether a step hands in no, one or two
 * heartbeats. The Lua stream keeps its function in the registry and calls it on the main script
 * thread.
 */
#include "net/lockstep/input_stream.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/input/controller_state.h"
#include "app/input/input_mapping.h"
#include "app/script/script_host.h"
#include "core/memory/memory.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_session_link.h"

namespace {

// The local pad packed into a heartbeat; a gateway hands out one of its
// retired heartbeats where it keeps them.
InputMessage_Heartbeat* PackedLocalHeartbeat(InputGateway* gateway) {
  InputMessage_Heartbeat* heartbeat = gateway != nullptr ? gateway->NewHeartbeat() : new InputMessage_Heartbeat;
  if (heartbeat == nullptr) return nullptr;
  ControllerState state;
  // Cleared first, so whatever the collector leaves unset is packed as released and centred.
  std::memset(&state, 0, sizeof(state));
  CollectAllPlayersState(state);
  PackHeartbeat(heartbeat->packedState, state);
  return heartbeat;
}

// A negative index means no primary player, and 0 stands in for it.
s32 StreamPrimaryPlayer() {
  const s32 primary = GetPrimaryControllerPlayer();
  return primary < 0 ? 0 : primary;
}

// How many local heartbeats this step hands in, moving the gateway's skew
// one step toward 0.
u32 TakeStreamHeartbeatCount(InputGateway& gateway) {
  // A skew of -2 makes two steps hand in nothing; a skew of 2 makes two steps hand in a pair each.
  // After that every step is back to one.
  if (gateway.heartbeatSkew < 0) {
    ++gateway.heartbeatSkew;
    return 0;
  }
  if (gateway.heartbeatSkew > 0) {
    --gateway.heartbeatSkew;
    return 2;
  }
  return 1;
}

// The gateway's row and its per-step delay bookkeeping, after the
// heartbeats went in.
void FinishGatewayStep(InputGateway& gateway, Array<InputMessage*>& out) {
  InputRow row(kMEMTAG_Container);
  gateway.TakeRow(row);
  for (InputMessage* entry : row) out.PushBack(entry);
  // Runs on each step that has a gateway, including those where the skew held back the heartbeat.
  gateway.UpdateInputDelay();
}

// Adds a script's deflection to a starting stick value. The first test is written as a negation so
// that NaN enters it too and becomes 0, while numbers below -1 become -1.
s8 ScriptStickByte(s32 base, lua_Number value) {
  // A script may hand any number; past full deflection it means full.
  if (!(value >= -1.0)) value = value != value ? 0.0 : -1.0;
  if (value > 1.0) value = 1.0;
  // Adding 128 before the cast keeps the number positive, so it rounds down instead of toward
  // zero: 0.5 gives 63 and -0.5 gives -64. The sum is then held to -127..127, so a base of 100
  // plus 63 becomes 127.
  s32 result = base + (s32(value * 127.0 + 128.0) - 128);
  if (result < -127) result = -127;
  if (result > 127) result = 127;
  return s8(result);
}

}  // namespace

void* InputStream::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void InputStream::operator delete(void* block) noexcept { MemDelete(block); }

InputGateway* GetCurrentInputGateway() {
  LockstepSessionLink* link = GetLockstepSessionLink();
  return link != nullptr ? link->CurrentGateway() : nullptr;
}

// Bypasses the gateway: the packed pad is the whole row. If no heartbeat can be allocated, the row
// simply gains nothing.
bool RealtimeInputStream::GetInputRow(Array<InputMessage*>& out) {
  if (InputMessage_Heartbeat* heartbeat = PackedLocalHeartbeat(nullptr)) out.PushBack(heartbeat);
  return true;
}

// There is only one player here, so any column but 0 has no controller.
bool RealtimeInputStream::GetLocalControllerIndex(s32& out, s32 player) {
  if (player != 0) return false;
  out = StreamPrimaryPlayer();
  return true;
}

bool GatewayInputStream::IsReady() {
  InputGateway* gateway = GetCurrentInputGateway();
  return gateway != nullptr && gateway->HasRow();
}

bool GatewayInputStream::GetInputRow(Array<InputMessage*>& out) {
  InputGateway* gateway = GetCurrentInputGateway();
  if (gateway == nullptr) return false;
  const u32 count = TakeStreamHeartbeatCount(*gateway);
  InputMessage_Heartbeat* first = count > 0 ? PackedLocalHeartbeat(gateway) : nullptr;
  if (first != nullptr) {
    // Cloned before the original is handed over, because from then on it is the gateway's to keep
    // or delete.
    InputMessage* copy = count > 1 ? first->Clone() : nullptr;
    gateway->SendLocalInput(first);
    if (copy != nullptr) gateway->SendLocalInput(copy);
  }
  FinishGatewayStep(*gateway, out);
  return false;
}

bool GatewayInputStream::GetLocalControllerIndex(s32& out, s32 player) {
  InputGateway* gateway = GetCurrentInputGateway();
  if (gateway == nullptr || player != gateway->GetLocalColumn()) return false;
  out = StreamPrimaryPlayer();
  return true;
}

LuaInputStream::LuaInputStream(lua_State* state, int functionIndex, bool allPlayers)
    : m_state(GetMainScriptThread(state)), m_function(LUA_NOREF), m_allPlayers(allPlayers ? 1 : 0) {
  // The registry is the whole state's: a reference taken on a coroutine
  // stays good on the main thread.
  if (m_state != nullptr && lua_isfunction(state, functionIndex)) {
    // luaL_ref pops what it stores, so a copy is pushed and the caller's stack ends as it began.
    // If the argument is no function, m_function stays LUA_NOREF and ReadScriptInput yields a
    // neutral heartbeat.
    lua_pushvalue(state, functionIndex);
    m_function = luaL_ref(state, LUA_REGISTRYINDEX);
  }
}

LuaInputStream::~LuaInputStream() {
  // The reference keeps the function from being collected, so it has to be given back here.
  if (m_state != nullptr && m_function != LUA_NOREF) luaL_unref(m_state, LUA_REGISTRYINDEX, m_function);
}

bool LuaInputStream::IsReady() {
  // When the script plays for all players there is no remote input to wait for.
  if (m_allPlayers) return true;
  InputGateway* gateway = GetCurrentInputGateway();
  return gateway != nullptr && gateway->HasRow();
}

// Calls the function with the player's number and packs the table it returns. If the call fails or
// returns something else, the heartbeat is entirely neutral, right stick included, as the real pad
// is only consulted after a good result.
void LuaInputStream::ReadScriptInput(InputMessage_Heartbeat& heartbeat, s32 player) {
  ControllerState state;
  std::memset(&state, 0, sizeof(state));
  lua_State* L = m_state;
  if (L != nullptr && m_function != LUA_NOREF) {
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_function);
    lua_pushnumber(L, lua_Number(player));
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1)) {
      const int result = lua_gettop(L);
      lua_getfield(L, result, "buttons");
      if (lua_istable(L, -1)) {
        // Indices start at 0, unlike the usual Lua list, so {true} presses button 1. Lua truth
        // applies: the number 0 also counts as pressed.
        for (int i = 0; i < ControllerState::kButtonCount; ++i) {
          lua_rawgeti(L, -1, i);
          if (lua_toboolean(L, -1)) state.buttons[i] = 255;
          lua_pop(L, 1);
        }
      }
      lua_pop(L, 1);
      // The right stick stays the player's own unless the script moves it.
      ControllerState real;
      std::memset(&real, 0, sizeof(real));
      CollectAllPlayersState(real);
      state.sticks[1][0] = real.sticks[1][0];
      state.sticks[1][1] = real.sticks[1][1];
      lua_getfield(L, result, "joysticks");
      if (lua_istable(L, -1)) {
        // Stick and axis indices start at 0 too. The left stick begins centred, while a script's
        // value for the right stick is added to the player's own.
        for (int stick = 0; stick < 2; ++stick) {
          lua_rawgeti(L, -1, stick);
          if (lua_istable(L, -1)) {
            for (int axis = 0; axis < 2; ++axis) {
              lua_rawgeti(L, -1, axis);
              const lua_Number value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
              state.sticks[stick][axis] = ScriptStickByte(state.sticks[stick][axis], value);
              lua_pop(L, 1);
            }
          }
          lua_pop(L, 1);
        }
      }
      lua_pop(L, 1);
    }
    // Drops the result table, or the error message of a failed call, so repeated steps do not grow
    // the stack.
    lua_settop(L, top);
  }
  PackHeartbeat(heartbeat.packedState, state);
}

bool LuaInputStream::GetInputRow(Array<InputMessage*>& out) {
  InputGateway* gateway = GetCurrentInputGateway();
  if (gateway == nullptr) return false;
  const u32 count = TakeStreamHeartbeatCount(*gateway);
  if (m_allPlayers) {
    // The script runs once per player; a second heartbeat is a clone, not another call. If an
    // allocation fails, the remaining players get none this step, but the gateway's row is still
    // taken below.
    for (s32 player = 0; player < gateway->GetHumanPlayerCount(); ++player) {
      if (count == 0) break;
      InputMessage_Heartbeat* heartbeat = new InputMessage_Heartbeat;
      if (heartbeat == nullptr) break;
      ReadScriptInput(*heartbeat, player);
      InputMessage* copy = count > 1 ? heartbeat->Clone() : nullptr;
      gateway->AddMessageAt(player, heartbeat);
      if (copy != nullptr) gateway->AddMessageAt(player, copy);
    }
  } else if (count > 0) {
    InputMessage_Heartbeat* heartbeat = new InputMessage_Heartbeat;
    if (heartbeat != nullptr) {
      ReadScriptInput(*heartbeat, gateway->GetLocalColumn());
      InputMessage* copy = count > 1 ? heartbeat->Clone() : nullptr;
      gateway->SendLocalInput(heartbeat);
      if (copy != nullptr) gateway->SendLocalInput(copy);
    }
  }
  FinishGatewayStep(*gateway, out);
  return false;
}
