// CameraShakeEvent: an event that shakes every active camera once, at the
// effect's place, when the timeline reaches it (event-kind bit 0x1).
//
// Its running copy takes the event's CameraShakeData with the shake's
// Duration and its rumble's duration multiplied by the effect's duration
// scale; Start shakes (ShakeAllCameras) and finishes at once. Data whose
// Strength is 0 or less (the default -1) shakes nothing.
//
// Ownership: the effect owns the event, the running effect the instance.
// Threads: the game thread. Failures: none reported.
#pragma once

#include "camera/camera_shake_data.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"

class CameraShakeEvent : public Event {
public:
  static constexpr const char* kTypeName = "CameraShakeEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  CameraShakeData CameraShake;
};

class CameraShakeEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "CameraShakeEventInstance";
  static RTTIType* GetStaticType();

  CameraShakeEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index,
                           s32 world);

  void Start() override;
  void Stop() override {}
  void Release() override {}
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override { transform = value; }
  bool IsLive() override { return true; }
  s32 Update(f32) override { return state; }

  CameraShakeData shake;
  s32 state = kEFS_Waiting;
};
