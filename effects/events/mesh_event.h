// MeshEvent: an event that shows a mesh for a while as part of an effect
// (event-kind bit 0x10): a shard, a growing ring, a pulsing orb.
//
// Its running copy makes an entity "MeshEvent" in the "Terrain" domain of
// its world with a transform and a CoRenderMesh showing Mesh at once (no
// fade-in on appearance), and drives it every tick from sixteen curves
// sampled on a clock that loops every Lifetime seconds: the offset (in the
// event's frame), the uniform scale, the tint, the transparency and eight
// shader scalars. The opacity ramps up over FadeInTime and down over
// FadeOutTime before the end. The instance lives EventLifetime x the play's
// duration scale when that is above 0, Lifetime (unscaled) when it is 0,
// and until Release for exactly -1. A Lifetime of 0 samples the curves at
// phase 0. With AttachJoint set the mesh hangs on that joint of the owner's
// skeleton and takes its offset relative to it.
//
// Ownership: the effect owns the event, the running effect the instance;
// the mesh entity belongs to its world and is queued for deletion when the
// instance stops or ends. Threads: the game thread. Failures: a mesh entity
// deleted by others is not made again (the instance still ends on time);
// a missing skeleton or joint leaves the mesh unattached.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "object/curves/attribute_curve.h"

class MeshSet;

class MeshEvent : public Event {
public:
  static constexpr const char* kTypeName = "MeshEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  MeshEvent();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  RsRef<MeshSet> Mesh;
  AttributeCurve OffsetX, OffsetY, OffsetZ;
  AttributeCurve Scale;
  AttributeCurve ColorR, ColorG, ColorB;
  AttributeCurve Transparency;
  AttributeCurve CustomScalar[8];
  f32 Lifetime = 0.0f;
  f32 EventLifetime = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
  Name AttachJoint;
};

// A curve that is `value` over the whole of [0, 1]; with minMax its
// smallest and largest values are `value` too.
AttributeCurve ConstantCurve(f32 value, bool minMax);

class MeshEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "MeshEventInstance";
  static RTTIType* GetStaticType();

  MeshEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index, s32 world);
  ~MeshEventInstance() override;

  void Start() override;
  void Stop() override;
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override;
  s32 Update(f32 dt) override;
  void SetUserVector(const vec3& value) override { scaleVector = value; }
  void SetColor(const Color& value) override { colour = value; }
  void SetAlpha(f32 value) override { alpha = value; }

  s32 state = kEFS_Waiting;
  EntityRef meshEntity;
  f32 elapsed = 0.0f;
  f32 lifetime = 0.0f;
  vec3 scaleVector{1.0f, 1.0f, 1.0f};
  Color colour{1.0f, 1.0f, 1.0f, 1.0f};
  f32 alpha = 1.0f;
  // What the last drawn update gave the mesh's tint and shader scalars.
  Color tint{1.0f, 1.0f, 1.0f, 1.0f};
  f32 customScalars[8] = {};
};
