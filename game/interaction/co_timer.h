// CoTimer: a countdown that level data or scripts start on an entity. When
// it runs out it sends one TimerExpiredMessage to its own entity and reads
// as expired (remaining -1) until it is started again.
//
// The script functions "SetTimerDuration", "AddTimeToTimer" and
// "GetRemainingTime" (table "game") drive it; each takes an exact argument
// count, refuses non-finite numbers and does nothing (returns nothing) for
// an argument that names no entity. RegisterTimerScriptFunctions adds them
// once.
//
// Records: "CoTimer" (parent Component, factory) with "Duration",
// "TimeElapsed" (read only) and "TimeRemaining" (read only);
// "TimerExpiredMessage" (parent Message, factory, no attributes).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds and runs the main script state. Failures: none reported.
#pragma once

#include "object/entity/component.h"
#include "object/entity/message.h"

struct lua_State;

class TimerExpiredMessage : public Message {
public:
  static constexpr const char* kTypeName = "TimerExpiredMessage";
  static RTTIType* GetStaticType();
  TimerExpiredMessage() { Type = GetStaticType(); }
};

class CoTimer : public Component {
public:
  static constexpr const char* kTypeName = "CoTimer";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoTimer() { Type = GetStaticType(); }

  void OnAttached() override;
  void Update(f32 dt) override;

  // Restarts the countdown at `seconds`.
  void SetDuration(f32 seconds);
  // Adds to what is left (an expired timer starts from 0); the duration
  // becomes the new remaining time.
  void AddTime(f32 seconds);

  f32 GetDuration() const { return m_duration; }
  f32 GetRemaining() const { return m_remaining; }
  f32 GetElapsed() const { return m_duration - m_remaining; }

private:
  void SetDurationAttribute(const f32& seconds) { m_duration = seconds; }

  f32 m_duration = 0.0f;
  // -1 also means expired.
  f32 m_remaining = -1.0f;
};

void RegisterTimerScriptFunctions();

int Game_SetTimerDuration(lua_State* state);
int Game_AddTimeToTimer(lua_State* state);
int Game_GetRemainingTime(lua_State* state);
