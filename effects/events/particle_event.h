// ParticleEvent: an event that runs one particle system as part of an
// effect (event-kind bit 0x40).
//
// Its running copy creates the system through the particle manager at the
// effect's transform, with the event's Position (times the play's scale)
// and Orientation as the system's local offset and orientation, the
// event's SortOrder and the effect's SortBias, duration scale, world and
// owner. With an AttachJoint naming a joint or attachment point of the
// owner's skeleton, the emitter follows that joint instead of the effect's
// transform. The copy mirrors its system's state (0 playing, 1 stopped,
// 2 releasing, 3 waiting, 4 abandoned, 5 finished) and writes stop
// requests (1 stop, 2 release, 4 abandon) that the system takes over at
// its next update; it never frees a system itself.
//
// Sort chains: the particle systems of an effect with AtomicSorting are
// linked in timeline order (LinkParticleSortChain), so they sort as one.
//
// Ownership: the copy holds only the system's weak handle. Threads: the
// game thread. Failures: a ParticleSystem that does not resolve gives no
// system, and the copy reports finished at its first update; an owner
// without a skeleton, or a joint its rig does not list, leaves the emitter
// on the effect's transform.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/text/name.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "render/environment/particle_system_data.h"

class ParticleSystemInstance;

// The skeleton side of joint-following emitters: the rig name table of the
// skeleton that drives an owner's (joints first, then attachment points)
// and the current pose. Unless another is installed (tests), the owner's
// CoSkeleton answers; its rigs list joints only.
class EffectSkeletonSource {
public:
  virtual ~EffectSkeletonSource() = default;
  // False when the owner has no skeleton.
  virtual bool HasSkeleton(Entity* owner) const = 0;
  // Joints of the driving rig (entries at or above this are attachment
  // points).
  virtual u32 GetJointCount(Entity* owner) const = 0;
  // The entry of the name in the rig name table, or -1.
  virtual s32 FindName(Entity* owner, const Name& name) const = 0;
  // An attachment point's parent entry and its transform relative to it;
  // false for an entry that is not an attachment point.
  virtual bool GetAttachmentPoint(Entity* owner, u32 entry, u32* parent, JointTransform* local) const = 0;
  // The joint's model-space transform in the driving skeleton's current
  // pose.
  virtual Transform GetJointModelTransform(Entity* owner, u8 joint) const = 0;
  // The owner's world transform, brought up to date first.
  virtual Transform GetOwnerWorldTransform(Entity* owner) const = 0;

  static const EffectSkeletonSource* Get();
  // Null restores the owners' own skeletons.
  static void Install(const EffectSkeletonSource* source) { s_installed = source; }

private:
  static inline const EffectSkeletonSource* s_installed = nullptr;
};

// What resolving an AttachJoint gave: the named entry, the joint it hangs
// from and the entry's transform relative to that joint (255s: not
// attached).
struct EffectJointBinding {
  u8 named = 255;
  u8 base = 255;
  Transform offset{vec3(0.0f, 0.0f, 0.0f), quat::Identity()};
};
// Walks an attachment point up to its joint, composing each point's
// transform as the parent of what is below it; the scale is dropped. An
// entry the walk cannot follow (a missing point, a cycle) leaves it
// unattached.
EffectJointBinding ResolveEffectJoint(const EffectSkeletonSource& source, Entity* owner, const Name& name);

class ParticleEvent : public Event {
public:
  static constexpr const char* kTypeName = "ParticleEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  // The system this event runs, made at the transform (the shared part of
  // the particle and metaparticle kinds); the null handle when the data
  // does not resolve or there is no particle manager.
  PoolHandle CreateSystem(EffectInstance* effect, const Transform& transform, f32 scale, s32 world,
                          Entity* owner) const;

  RsRef<ParticleSystemData> ParticleSystem;
  Name AttachJoint;
  s32 SortOrder = 0;
};

class ParticleEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "ParticleEventInstance";
  static RTTIType* GetStaticType();

  ParticleEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index,
                        s32 world);
  // Abandons a system that has not finished.
  ~ParticleEventInstance() override;

  void Start() override;
  void Stop() override;
  void Release() override;
  void UnloadResources() override;
  void SetTransform(const Transform& value) override { PlaceEmitter(value); }
  bool IsLive() override { return Resolve() != nullptr; }
  s32 Update(f32 dt) override;
  s32 UpdateMoved(f32 dt, const Transform& value) override;
  void AttachTo(const EntityRef& entity, const vec3& offset) override;
  void SetUserVector(const vec3& value) override;
  void SetSpline(const Spline* spline) override;
  void SetColor(const Color& color) override;
  void SetAlpha(f32 alpha) override;
  void SetCullDistances(f32 near, f32 far) override;
  void SetUserValue(f32 value) override;

  // The system, or null when the handle no longer resolves.
  ParticleSystemInstance* Resolve() const;
  // Follows the joint when bound and the owner still has its skeleton,
  // else takes `value`; then moves the system's emitter there.
  void PlaceEmitter(const Transform& value);

  EntityRef attachedEntity;
  vec3 attachOffset{0.0f, 0.0f, 0.0f};
  EffectJointBinding joint;
  PoolHandle system;
};

// Links the live particle systems of the effect's particle events (not
// its metaparticle events) one after the other in timeline order.
void LinkParticleSortChain(const EffectInstance& effect);

// Registers the particle, metaparticle and decal event kinds and their
// running copies; a second call does nothing.
void RegisterParticleEventKinds();
