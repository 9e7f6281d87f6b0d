// LightEvent: an event that lights the surroundings while an effect plays
// (event-kind bit 0x8): a flash, a torch's flicker, a spell's glow.
//
// Its running copy makes an entity "LightEvent" in the "Terrain" domain of
// its world with a transform and a CoPointLight holding the event's light
// and point-light records, then fades the light in over FadeInTime, holds
// it and fades it out over FadeOutTime before the duration ends, writing
// alpha x tint alpha x fade into the light's intensity scale every tick.
// The duration is Duration times the play's duration scale; a Duration of
// -1 lasts until Release, which starts the fade-out. The fade times are
// not scaled. With AttachJoint set the light hangs on that joint of the
// owner's skeleton (offset by the event's place) and ignores transforms.
//
// Ownership: the effect owns the event, the running effect the instance;
// the light entity belongs to its world and is queued for deletion when
// the instance stops. Threads: the game thread. Failures: a missing world,
// domain, owner skeleton or joint leaves the light unmade or unattached;
// a light deleted by others ends the instance at its next update.
#pragma once

#include "core/text/name.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "render/environment/co_light.h"

class LightEvent : public Event {
public:
  static constexpr const char* kTypeName = "LightEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  LightParams light;
  PointLightParams point;
  f32 Duration = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
  Name AttachJoint;
};

class LightEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "LightEventInstance";
  static RTTIType* GetStaticType();

  LightEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index, s32 world);
  ~LightEventInstance() override;

  void Start() override;
  void Stop() override;
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return true; }
  s32 Update(f32 dt) override;
  void SetColor(const Color& color) override;
  void SetAlpha(f32 value) override { alpha = value; }

  // The light component of the light entity, or null once it is gone.
  CoPointLight* GetLight();

  LightParams light;
  PointLightParams point;
  f32 tintAlpha = 1.0f;
  f32 alpha = 1.0f;
  f32 duration = 0.0f;
  f32 elapsed = 0.0f;
  f32 fadeInTime = 0.0f;
  f32 fadeOutTime = 0.0f;
  bool untilReleased = false;
  EntityRef lightEntity;
  s32 state = kEFS_Waiting;
};

// The "LightEvent" name every light entity carries.
const Name& LightEventEntityName();
