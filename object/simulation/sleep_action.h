// SleepAction: an action that waits for a time, a number of runs, or
// both. It finishes (succeeds) on the run at which its remaining time drops
// below 0, or, with no time limit left, when its remaining run count goes
// below 0. A negative time left means no time limit, negative ticks left
// no tick limit; with neither limit it runs until it is cleared.
//
// Its record "SleepAction" (parent Action, a factory) reflects the two
// counters as "Time" and "Frames"; one made by type name has both 0, so it
// ends at its first run.
//
// Ownership, threads, failures: as Action.
#pragma once

#include "object/simulation/action.h"

class SleepAction : public Action {
public:
  static constexpr const char* kTypeName = "SleepAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // What the factory makes: Time 0 and Frames 0.
  SleepAction();
  // Waits `seconds` with no tick limit.
  explicit SleepAction(f32 seconds);

  s32 OnChildrenDone(f32 dt) override;

  f32 GetTimeLeft() const { return m_timeLeft; }
  void SetTimeLeft(f32 seconds) { m_timeLeft = seconds; }
  s32 GetTicksLeft() const { return m_ticksLeft; }
  void SetTicksLeft(s32 ticks) { m_ticksLeft = ticks; }

private:
  f32 m_timeLeft;
  s32 m_ticksLeft;
};
