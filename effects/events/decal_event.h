// DecalEvent: an event that leaves decals on the ground (scorches,
// footprints, splashes; event-kind bit 0x2).
//
// Its running copy lays int(SpawnRate) decals at once when EventLifetime
// is 0 (a burst), or one decal each time its timer passes 1 / SpawnRate
// while it lays steadily (EventLifetime above 0: that long, scaled by the
// play's duration scale; below 0: until released). Each decal is placed
// below a point jittered in a disc around the effect (the event's Position
// turned with the effect): on the terrain only, or at the closest static
// hit of a ray cast 10 m down along the effect's forward direction, lifted
// 0.05 m off the surface unless it is drawn as a smooth decal, then handed
// to the scene graph, which fades it in and out over its Lifetime. After
// the last decal the copy lingers Lifetime seconds and ends (at its next
// update when Lifetime is not above 0).
//
// Random draws: every decal takes its draws from the global generator, in
// the order disc (repeated until inside), rotation, size, whether or not a
// surface is found.
//
// Ownership: the copy keeps no decal. Threads: the game thread. Failures:
// no ground or no hit skips the decal (its draws are spent); a material or
// diffuse texture not yet loaded makes the scene graph drop the decal.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"

class Material;

// Where a decal lands: the surface below a point. Unless another is
// installed (tests), the game world's physics answers. False: no surface.
class DecalSurfaceSource {
public:
  virtual ~DecalSurfaceSource() = default;
  // The terrain's height and normal under the point.
  virtual bool FindGround(const vec3& point, vec3* hit, vec3* normal) const = 0;
  // The closest static object hit on the segment from `from` to `to`.
  virtual bool RayCast(const vec3& from, const vec3& to, vec3* hit, vec3* normal) const = 0;

  static const DecalSurfaceSource* Get();
  // Null restores the game world's physics.
  static void Install(const DecalSurfaceSource* source) { s_installed = source; }

private:
  static inline const DecalSurfaceSource* s_installed = nullptr;
};

class DecalEvent : public Event {
public:
  static constexpr const char* kTypeName = "DecalEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  RsRef<::Material> Material;
  vec2 Scale{0.0f, 0.0f};
  f32 Lifetime = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
  f32 Rotation = 0.0f;
  f32 SpawnRate = 1.0f;
  f32 SpawnPositionVar = 0.0f;
  f32 SpawnRotationVar = 0.0f;
  f32 SpawnScaleVar = 0.0f;
  f32 EventLifetime = 0.0f;
  bool RayCastLandscapeOnly = false;
};

class DecalEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "DecalEventInstance";
  static RTTIType* GetStaticType();

  DecalEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index, s32 world);

  void Start() override;
  void Stop() override {}
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override { transform = value; }
  bool IsLive() override { return true; }
  s32 Update(f32 dt) override;
  void SetAlpha(f32 value) override { alpha = value; }

  // Places one decal and hands it to the scene graph (see above); false
  // when no surface was found or the event no longer resolves.
  bool LayDecal();

  s32 state = kEFS_Waiting;
  RsRef<::Material> material;
  f32 spawnRate = 1.0f;
  f32 spawnTimer = 0.0f;
  f32 positionVariance = 0.0f;
  f32 rotationVariance = 0.0f;
  f32 scaleVariance = 0.0f;
  f32 remaining = 0.0f;
  f32 alpha = 1.0f;
  vec3 localPosition{0.0f, 0.0f, 0.0f};
  bool terrainOnly = false;
  // Decals laid (handed to the scene graph) by this copy.
  u32 laid = 0;
};

// Decals laid by every decal event since start-up (the sample round's
// report).
u32 GetDecalEventLaidCount();
