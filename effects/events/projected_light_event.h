// ProjectedLightEvent: an event that casts a textured light, like a slide
// projector, while an effect plays (event-kind bit 0x100).
//
// Its running copy makes an entity "ProjectedLightEvent" in the "Terrain"
// domain of its world with a transform and a CoProjectedLight holding the
// event's light and projection records; every tick while the duration
// lasts (or forever for -1) the light's brightness is alpha x Brightness x
// the fade weight (up over FadeInTime, down over FadeOutTime before the
// end). The duration is Duration times the play's duration scale, -1 kept.
// Stop and Release delete the light at once: it does not fade out.
//
// Ownership: the effect owns the event, the running effect the instance;
// the light entity belongs to its world. Threads: the game thread.
// Failures: a missing world or domain makes no light and finishes; a light
// deleted by others leaves the instance playing until its duration ends.
#pragma once

#include "core/text/string.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "render/environment/co_light.h"

class ProjectedLightEvent : public Event {
public:
  static constexpr const char* kTypeName = "ProjectedLightEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  // The "ShaderName" attribute: an entry of the global shader-name table
  // (none for the empty text).
  String GetShaderName() const;
  void SetShaderName(const String& name);

  LightParams common;
  ProjectedLightParams projected;
  vec3 Color{1.0f, 1.0f, 1.0f};
  f32 Brightness = 1.0f;
  f32 FlickerRate = 0.0f;
  f32 FlickerScale = 0.0f;
  f32 Duration = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
};

class ProjectedLightEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "ProjectedLightEventInstance";
  static RTTIType* GetStaticType();

  ProjectedLightEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index,
                              s32 world);
  ~ProjectedLightEventInstance() override;

  void Start() override;
  void Stop() override { DeleteLight(); }
  void Release() override { DeleteLight(); }
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return true; }
  s32 Update(f32 dt) override;
  void SetAlpha(f32 value) override { alpha = value; }

  // The light component of the light entity, or null once it is gone.
  CoProjectedLight* GetLight();

  vec3 colour{1.0f, 1.0f, 1.0f};
  f32 brightness = 1.0f;
  LightParams common;
  ProjectedLightParams projected;
  f32 flickerRate = 0.0f;
  f32 flickerScale = 0.0f;
  f32 duration = 0.0f;
  f32 fadeInTime = 0.0f;
  f32 fadeOutTime = 0.0f;
  f32 elapsed = 0.0f;
  f32 alpha = 1.0f;
  EntityRef lightEntity;
  s32 state = kEFS_Waiting;

private:
  // Queues the light entity for deletion (once); finished.
  void DeleteLight();
};
