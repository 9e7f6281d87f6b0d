// TimeEvent: an effect's event (event-kind bit 0x1000) that changes the
// speed of simulated time for a while: slow motion below 1, speed-up above.
//
// Its running copy fades in and out like the other timed kinds (weight w:
// e / fi while fading in, (D - e) / fo in the last fo seconds, 0 there
// when fo < 0.00001, else 1) and is weakened by the main camera's distance
// as the post event is (`Distance`, test on when min > 0; a camera beyond
// max at the start ends the event at once). Every update while elapsed <=
// duration writes s = `TimeScale` x a + (1 - a), a = distance weight x w,
// as the time multiplier of the game, effects and arena worlds (0, 1 and
// 3; the debug world is left alone), applied at each world's next tick.
// Past its duration, at Stop and when destroyed it puts those worlds back
// to 1.0. Overlapping time events each write the worlds: the one updated
// last in a tick decides.
//
// States: 3 waiting, 0 applying, 5 ended. Ownership: the effect owns the
// event, the running effect the instance. Threads: the thread that steps
// the worlds. Failures: none reported; without a simulation manager the
// worlds are simply not there to change.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"

struct PostEventCamera;

class TimeEvent : public Event {
public:
  static constexpr const char* kTypeName = "TimeEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  TimeEvent();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  f32 Duration = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
  f32 TimeScale = 1.0f;
  Range<f32> Distance{0.0f, 0.0f};
};

// Writes the time multiplier of worlds 0, 1 and 3, each applied at its
// next tick; a scale that is no finite number counts as 1, a negative one
// as 0.
void SetEffectWorldsTimeScale(f32 scale);

class TimeEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "TimeEventInstance";
  static RTTIType* GetStaticType();

  // The duration is the event's times `durationScale`.
  TimeEventInstance(const TimeEvent& event, f32 durationScale, const Transform& transform, Entity* owner = nullptr,
                    const EffectInstance* effect = nullptr, s32 index = -1, s32 world = 0);
  // Back to normal speed.
  ~TimeEventInstance() override;
  TimeEventInstance(const TimeEventInstance&) = delete;
  TimeEventInstance& operator=(const TimeEventInstance&) = delete;

  // With the main camera.
  void Start() override;
  s32 Update(f32 dt) override;
  // With the given camera; null counts as none.
  s32 StartWith(const PostEventCamera* camera);
  s32 UpdateWith(f32 dt, const PostEventCamera* camera);
  // Back to normal speed; ended.
  void Stop() override;
  // The fade-out begins now.
  void Release() override { m_elapsed = m_duration - m_fadeOut; }
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return true; }

  f32 TimeWeight() const;
  f32 DistanceWeight(const PostEventCamera* camera) const;

  s32 GetState() const { return m_state; }
  f32 GetElapsed() const { return m_elapsed; }
  f32 GetDuration() const { return m_duration; }

private:
  const TimeEvent& m_event;
  f32 m_duration;
  f32 m_elapsed = 0.0f;
  f32 m_fadeIn;
  f32 m_fadeOut;
  f32 m_timeScale;
  Range<f32> m_distance;
  bool m_distanceTest;
  s32 m_state = kEFS_Waiting;
};
