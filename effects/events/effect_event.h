// EffectEvent: an event that plays other effects as children of the
// running effect (event-kind bit 0x4).
//
// Its running copy plays every listed effect when it is created, not
// started, at the event's place in the effect (the effect's transform
// combined with the event's position and orientation), with the parent's
// scale, world, owner and event-kind mask and a duration scale of the
// parent's times the event's `DurationScale`. Start starts the children;
// the children are ordinary effects of the manager, updated by it, and
// the event only watches their handles: it ends when none resolves any
// more (seen by Update from playing or releasing, and by UpdateMoved also
// from stopped). A child the manager refused (null handle) is dropped by
// the first update after the start.
//
// Ownership: the event holds handles, not the children. Threads: the game
// thread. Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"

class EffectEvent : public Event {
public:
  static constexpr const char* kTypeName = "EffectEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  Array<RsRef<Effect>> Effects{kMEMTAG_Effect};
  f32 DurationScale = 1.0f;
};

class EffectEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "EffectEventInstance";
  static RTTIType* GetStaticType();

  EffectEventInstance(const Transform& transform, Entity* owner, const EffectInstance* effect, s32 index, s32 world);
  // Release, then the handles go.
  ~EffectEventInstance() override;

  void Start() override;
  void Stop() override;
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return children.Count() > 0; }
  s32 Update(f32 dt) override;
  s32 UpdateMoved(f32 dt, const Transform& moved) override;
  void AttachTo(const EntityRef& owner, const vec3& offset) override;
  void SetUserVector(const vec3& value) override;
  void SetSpline(const Spline* spline) override;
  void SetColor(const Color& color) override;
  void SetAlpha(f32 alpha) override;
  void SetCullDistances(f32 near, f32 far) override;
  void SetUserValue(f32 value) override;

  // The event's place in the effect: the given transform combined with the
  // event's position and orientation (the given one when the event is
  // gone).
  Transform Place(const Transform& effectTransform) const;

  s32 state = kEFS_Waiting;
  Array<PoolHandle> children{kMEMTAG_Effect};
};
