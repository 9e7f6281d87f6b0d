// RigidBodyEvent: an event that throws debris while an effect plays
// (event-kind bit 0x200), and RigidBodyEventData, the shared description
// of what it throws (resource "RigidBodyEventData", extension "RBEvt").
//
// Each debris is an entity "RigidBodyEvent" in the game world's "Terrain"
// domain with a rigid body (or a bare transform), an optional mesh, an
// optional effect of its own and a CoFadeOut that fades it out and deletes
// it after its lifetime (the Lifetime curve at 0 with a random spread,
// limited to [0.01, 15] s; the fade limited to [0, 2.5] s). The event
// spawns a burst of int(SpawnRate) debris at start when EventLifetime is
// 0, else SpawnRate a second for EventLifetime seconds (for ever for -1),
// and ends once every debris it spawned is gone.
//
// Every random number of a debris comes from the game world's generator in
// a fixed order (box offset, direction, velocities with a body, lifetime),
// so one seed throws the same debris bit for bit.
//
// Ownership: the resource system owns the data; the debris belong to their
// world, the instance only tracks them. Threads: the game thread.
// Failures: data that does not resolve spawns nothing (the event ends at
// its next update); non-finite times and rates never hang an update.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "effects/co_effect.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "object/curves/attribute_curve.h"
#include "object/reflection/type_identity.h"
#include "physics/collision_filter.h"
#include "render/environment/particles/particle_enums.h"
#include "resource/types/rs_descriptor_registry.h"

class MeshSet;
struct PhysicsRigidBody;
class Random;

struct RigidBodyEventData {
  static constexpr const char* kTypeName = "RigidBodyEventData";
  static Array<Attribute*>* GetAttributes();

  RigidBodyEventData();

  RsRef<PhysicsRigidBody> RigidBody;
  RsRef<::MeshSet> MeshSet;
  RsRef<::Effect> Effect;
  EffectBehaviors EffectBehavior = kEB_DoNothingOnComplete;
  CollisionLayer Layer = kLAYER_FastDebris;
  EmitterType Emitter = kEMITTER_Point;
  vec3 EmitterSize{0.0f, 0.0f, 0.0f};
  vec2 DirectionCone{0.0f, 0.0f};
  vec3 LinearVelocity{0.0f, 0.0f, 0.0f};
  vec3 LinearVelocityVariance{0.0f, 0.0f, 0.0f};
  vec3 AngularVelocity{0.0f, 0.0f, 0.0f};
  vec3 AngularVelocityVariance{0.0f, 0.0f, 0.0f};
  AttributeCurve Lifetime;
  f32 EventLifetime = 0.0f;
  f32 FadeOutTime = 0.5f;
  f32 SpawnRate = 0.0f;
  AttributeCurve ScaleX, ScaleY, ScaleZ;
};

KW_TYPE_NAME(RigidBodyEventData, "RigidBodyEventData");

template <>
struct RsTypeOf<RigidBodyEventData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("RigidBodyEventData"); }
};

// Registers the resource type; a second call does nothing.
void RegisterRigidBodyEventDataType();

class RigidBodyEvent : public Event {
public:
  static constexpr const char* kTypeName = "RigidBodyEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  RsRef<RigidBodyEventData> EventData;
};

class RigidBodyEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "RigidBodyEventInstance";
  static RTTIType* GetStaticType();

  RigidBodyEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index,
                         s32 world);
  ~RigidBodyEventInstance() override = default;

  void Start() override;
  void Stop() override { Release(); }
  void Release() override { state = kEFS_Releasing; }
  void UnloadResources() override { data.Unload(); }
  void SetTransform(const Transform& value) override { transform = value; }
  bool IsLive() override { return state != kEFS_Finished; }
  s32 Update(f32 dt) override;
  s32 UpdateMoved(f32 dt, const Transform& value) override {
    transform = value;
    return Update(dt);
  }

  // Spawns one debris from the data (drawing from `random`); null when the
  // game world or the domain is missing.
  Entity* SpawnDebris(const RigidBodyEventData& source, Random& random);

  RsRef<RigidBodyEventData> data;
  Array<EntityRef> debris{kMEMTAG_Container};
  s32 state = kEFS_Waiting;
  vec3 localOffset{0.0f, 0.0f, 0.0f};
  quat localRotation;
  f32 accumulator = 0.0f;
  f32 spawnInterval = 3.4028235e38f;
  f32 remaining = 0.0f;
  bool unbounded = false;

private:
  // Spawns `count` debris from the game world's generator.
  void Spawn(const RigidBodyEventData& source, s32 count);
};
