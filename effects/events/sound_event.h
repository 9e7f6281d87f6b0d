// SoundEvent: an event that plays a sound cue at the effect's place when
// the timeline reaches it (event-kind bit 0x400).
//
// Its running copy plays the cue at its position with the effect's world
// as the sound's mute group (not persistent), moves the sound with the
// effect every tick and, with a spline set, keeps it at the spline's point
// nearest to the listener. It ends when the sound ends; a waiting or
// stopped copy whose cue does not resolve ends without playing. Release
// forgets the spline, stops the sound (letting it fade) and ends at once;
// Stop stops the sound and a later Start plays the cue again.
//
// Ownership: the event owns its cue; the running copy holds only the
// sound's weak handle and a spline it does not own. Threads: the game
// thread. Failures: an unknown cue, or audio that is off, gives a null
// sound handle, so the copy ends at its next update.
#pragma once

#include "core/containers/handle_pool.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "object/values/sound_cue.h"

class SoundEvent : public Event {
public:
  static constexpr const char* kTypeName = "SoundEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  // Read and written as `SoundCue`.
  ::SoundCue Cue;
};

class SoundEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "SoundEventInstance";
  static RTTIType* GetStaticType();

  SoundEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index, s32 world);
  // Stops a sound still playing (not immediately).
  ~SoundEventInstance() override;

  void Start() override;
  void Stop() override;
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override;
  s32 Update(f32 dt) override;
  void SetSpline(const Spline* value) override { spline = value; }

  PoolHandle sound;
  s32 state = kEFS_Waiting;
  const Spline* spline = nullptr;

private:
  // The event's cue, or null when the effect no longer resolves.
  ::SoundCue* FindCue() const;
};
