// The timer and door functions of the "game" table over a bare Lua state:
// what each returns and what it changed, for good calls and bad ones.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <string>

#include "game/interaction/co_door.h"
#include "game/interaction/co_timer.h"
#include "tests/game/interaction/world_object_fixture.h"
#include "tests/support/lua_call_results.h"

namespace {

using worldobjecttest::WorldObjectFixture;

std::string WorldObjectLuaValue(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(state, index) ? "true" : "false";
    case LUA_TNUMBER: {
      char text[32];
      std::snprintf(text, sizeof(text), "%g", lua_tonumber(state, index));
      return text;
    }
    default:
      return lua_typename(state, lua_type(state, index));
  }
}

class WorldObjectScriptTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // Leaves state null if the base setup failed; TearDown still runs then, which is why it tests
    // the pointer before closing.
    if (HasFatalFailure()) return;
    // No standard library is opened, so the calls under test can use just the language itself, the
    // functions registered below and the three globals.
    state = luaL_newstate();
    lua_register(state, "SetTimerDuration", &Game_SetTimerDuration);
    lua_register(state, "AddTimeToTimer", &Game_AddTimeToTimer);
    lua_register(state, "GetRemainingTime", &Game_GetRemainingTime);
    lua_register(state, "OpenDoor", &Game_OpenDoor);
    lua_register(state, "CloseDoor", &Game_CloseDoor);
    lua_register(state, "IsDoorClosed", &Game_IsDoorClosed);
    lua_register(state, "LockDoor", &Game_LockDoor);
    Entity* timed = Thing("ScriptTestTimed");
    timer = static_cast<CoTimer*>(timed->AddComponentOfType(CoTimer::GetStaticType()));
    Entity* gate = Thing("ScriptTestGate");
    door = static_cast<CoDoor*>(gate->AddComponentOfType(CoDoor::GetStaticType()));
    // Has a transform but neither timer nor door, for calls that name a real entity of the wrong
    // kind.
    Entity* plain = Thing("ScriptTestPlain");
    Global("timed", timed);
    Global("gate", gate);
    Global("plain", plain);
  }
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    WorldObjectFixture::TearDown();
  }
  // Light userdata is a bare pointer that Lua neither owns nor collects. The entity has to stay
  // alive for as long as scripts may use the global.
  void Global(const char* name, void* pointer) {
    lua_pushlightuserdata(state, pointer);
    lua_setglobal(state, name);
  }
  // Puts both objects into the state that the table below calls untouched. It must also undo a
  // lock, since rows that leave the door locked are followed by rows that expect it unlocked.
  void Reset() {
    timer->SetDuration(2.0f);
    door->StartLocked = false;
    door->GetStateMachine()->SetState(Name::Intern("CoDoor::Closed"));
  }
  // One line for everything a call might change, such as "timer 3.5/3.5, CoDoor::Closed locked". A
  // call aimed at the timer is thereby also checked for leaving the door alone, and the other way
  // round.
  std::string World() {
    char text[96];
    std::snprintf(text, sizeof(text), "timer %g/%g, %s%s", timer->GetRemaining(), timer->GetDuration(),
                  door->GetStateName().Text(), door->IsLocked() ? " locked" : "");
    return text;
  }

  lua_State* state = nullptr;
  CoTimer* timer = nullptr;
  CoDoor* door = nullptr;
};

TEST_F(WorldObjectScriptTest, EachFunctionAnswersGoodCallsAndIgnoresBadOnes) {
  // Has to match what Reset sets up; a change to the duration there changes this text and the sums
  // in the rows.
  const std::string untouched = "timer 2/2, CoDoor::Closed";
  struct Case {
    const char* call;
    // "#" and the number of returned values, then the values after commas: "#1,0" is a returned
    // zero, "#0" is no value. GetRemainingTime gives the first for an entity without a timer and
    // the second for a bad argument.
    const char* results;
    std::string after;
  } cases[] = {
      {"SetTimerDuration(timed, 3)", "#0", "timer 3/3, CoDoor::Closed"},
      {"SetTimerDuration('ScriptTestTimed', 3)", "#0", "timer 3/3, CoDoor::Closed"},
      {"SetTimerDuration(timed)", "#0", untouched},
      {"SetTimerDuration(timed, 3, 4)", "#0", untouched},
      {"SetTimerDuration(plain, 3)", "#0", untouched},
      {"SetTimerDuration(7, 3)", "#0", untouched},
      {"SetTimerDuration(timed, 0/0)", "#0", untouched},
      {"SetTimerDuration(timed, 1/0)", "#0", untouched},
      {"AddTimeToTimer(timed, 1.5)", "#0", "timer 3.5/3.5, CoDoor::Closed"},
      {"AddTimeToTimer(timed)", "#0", untouched},
      {"AddTimeToTimer(plain, 1)", "#0", untouched},
      {"AddTimeToTimer(timed, -1/0)", "#0", untouched},
      {"AddTimeToTimer('NoSuchEntity', 1)", "#0", untouched},
      {"GetRemainingTime(timed)", "#1,2", untouched},
      {"GetRemainingTime(plain)", "#1,0", untouched},
      {"GetRemainingTime(nil)", "#0", untouched},
      {"GetRemainingTime()", "#0", untouched},
      {"GetRemainingTime(timed, 1)", "#0", untouched},
      {"OpenDoor(gate)", "#0", "timer 2/2, CoDoor::Opening"},
      {"OpenDoor()", "#0", untouched},
      {"OpenDoor(gate, 1)", "#0", untouched},
      {"OpenDoor(plain)", "#0", untouched},
      {"OpenDoor(0/0)", "#0", untouched},
      {"CloseDoor(gate)", "#0", untouched},
      {"CloseDoor(timed)", "#0", untouched},
      {"IsDoorClosed(gate)", "#1,true", untouched},
      {"IsDoorClosed(plain)", "#1,false", untouched},
      {"IsDoorClosed('NoSuchEntity')", "#0", untouched},
      {"IsDoorClosed()", "#0", untouched},
      {"LockDoor(gate, 0)", "#0", "timer 2/2, CoDoor::Closed locked"},
      {"LockDoor(gate, 'yes')", "#0", "timer 2/2, CoDoor::Closed locked"},
      {"LockDoor(gate, false)", "#0", untouched},
      {"LockDoor(gate, nil)", "#0", untouched},
      {"LockDoor(gate)", "#0", untouched},
      {"LockDoor(plain, true)", "#0", untouched},
      {"LockDoor(gate, 0/0)", "#0", untouched},
  };
  // Some rows rest on Lua's own rules. In Lua 0 and 'yes' count as true, so both lock the door,
  // while nil and false do not. 0/0 is not a number and 1/0 is infinite, and neither may reach the
  // timer; 0/0 does not lock the door either. AddTimeToTimer raises remaining time and duration
  // alike: 2 + 1.5 = 3.5 for both.
  for (const Case& c : cases) {
    // Before each row, because the rows share one timer and one door and a change would otherwise
    // carry over into the next.
    Reset();
    EXPECT_EQ(LuaCallResults(state, c.call, &WorldObjectLuaValue), c.results) << c.call;
    EXPECT_EQ(World(), c.after) << c.call;
  }
}

TEST_F(WorldObjectScriptTest, IsDoorClosedIsTrueWhileClosingAndFalseWhileOpening) {
  Reset();
  LuaCallResults(state, "OpenDoor(gate)", &WorldObjectLuaValue);
  EXPECT_EQ(LuaCallResults(state, "IsDoorClosed(gate)", &WorldObjectLuaValue), "#1,false");
  // Gives the opening door two steps of game time before it is told to close. The Closing state is
  // then expected straight after the call, with no further step.
  Step(2);
  LuaCallResults(state, "CloseDoor(gate)", &WorldObjectLuaValue);
  EXPECT_EQ(std::string(door->GetStateName().Text()), "CoDoor::Closing");
  EXPECT_EQ(LuaCallResults(state, "IsDoorClosed(gate)", &WorldObjectLuaValue), "#1,true");
}

TEST_F(WorldObjectScriptTest, AddingTimeToAnExpiredTimerStartsItFromNothing) {
  timer->SetDuration(0.0f);
  // Takes the timer past its end by 0.1. The 3 seconds added next must count from zero: the
  // expected answer is 3, not 2.9.
  timer->Update(0.1f);
  LuaCallResults(state, "AddTimeToTimer(timed, 3)", &WorldObjectLuaValue);
  EXPECT_EQ(LuaCallResults(state, "GetRemainingTime(timed)", &WorldObjectLuaValue), "#1,3");
  timer->SetDuration(2.0f);
  timer->Update(3.0f);
  // 2 - 3 = -1: time that has run out is reported as a negative number and not held at zero.
  EXPECT_EQ(LuaCallResults(state, "GetRemainingTime(timed)", &WorldObjectLuaValue), "#1,-1");
}

}  // namespace
