// Post-processing events: an effect's event (PostEvent, event-kind bit
// 0x80) that lays a blend of post-processing and fog modifiers over the
// scene for a while, fading in and out, weakened by the camera's distance
// from the event and by how squarely the camera faces it.
//
// PostEvent is the authored record (it owns its modifier lists, read from
// effect text as "PostModifiers" and "FogModifiers"); PostEventInstance is
// one running copy. Starting registers a scene environment override (no
// perf modifiers, weight 0, kept while a camera override is active) and
// keeps its weak handle; every update writes the override's weight through
// that handle, so whoever removes the override meanwhile simply ends the
// event at its next update.
//
// Time weight w from elapsed e, duration D and the fades fi, fo: e / fi
// while fading in; 1 for an unbounded event (negative `Duration`); (D - e)
// / fo (0 when fo < 0.00001) in the last fo seconds; else 1. Distance
// weight 1 - min(h, 1) for h = (|camera - event| - min) / (max - min +
// 0.00001) > 0, else 1 (test on when `Distance`.min > 0). Facing weight
// (z . dir - min) / (max - min + 0.00001) held to [0, 1], with dir the unit
// vector from the event to the camera and z the camera's z axis (test on
// when `FacingRange`.max > -1). The camera is the camera manager's main
// camera; without one both tests pass and both weights are 1.
//
// States: 3 waiting for Start, 0 applying, 5 ended (its duration ran out,
// a start test failed, Stop, or the override went).
//
// Ownership: the effect owns the event, the running effect the instance;
// the instance holds only the override's handle and the scene graph owns
// the override. Threads: the thread that steps the effects. Failures: none
// reported; an event whose lists are all empty ends at its start.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"

class AttributeModifier;

class PostEvent : public Event {
public:
  static constexpr const char* kTypeName = "PostEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  PostEvent();
  // Deletes the modifiers of both lists.
  ~PostEvent() override;
  PostEvent(const PostEvent&) = delete;
  PostEvent& operator=(const PostEvent&) = delete;

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32 scale,
                                s32 world, Entity* owner) override;

  // The lists as the text reaches them: setting one deletes the modifiers
  // it no longer holds.
  Array<AttributeModifier*> GetPostModifiers() const { return PostModifiers; }
  void SetPostModifiers(const Array<AttributeModifier*>& list);
  Array<AttributeModifier*> GetFogModifiers() const { return FogModifiers; }
  void SetFogModifiers(const Array<AttributeModifier*>& list);

  Array<AttributeModifier*> PostModifiers{kMEMTAG_Effect};
  Array<AttributeModifier*> FogModifiers{kMEMTAG_Effect};
  f32 Duration = 0.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 0.0f;
  Range<f32> Distance{0.0f, 0.0f};
  Range<f32> FacingRange{-1.0f, -1.0f};
};

// What the event knows of the main camera: its position, its z axis and
// whether a sphere lies in its reference view (null: everywhere).
struct PostEventCamera {
  vec3 position{0.0f, 0.0f, 0.0f};
  vec3 zAxis{0.0f, 0.0f, 1.0f};
  bool (*sphereInView)(const void* user, const vec3& centre, f32 radius) = nullptr;
  const void* user = nullptr;
};

// The camera manager's main camera: its transform's world position, its
// camera's z axis and its reference view; false (out untouched) without a
// manager, a main camera or its camera component.
bool GetPostEventCamera(PostEventCamera& out);

class PostEventInstance : public EventInstance {
public:
  static constexpr const char* kTypeName = "PostEventInstance";
  static RTTIType* GetStaticType();

  enum State : s32 { kApplying = kEFS_Playing, kWaiting = kEFS_Waiting, kEnded = kEFS_Finished };

  // The duration is the event's times `durationScale` unless negative
  // (unbounded). `transform` is the effect's; the event's own place is
  // composed onto it.
  PostEventInstance(const PostEvent& event, f32 durationScale, const Transform& transform, Entity* owner = nullptr,
                    const EffectInstance* effect = nullptr, s32 index = -1, s32 world = 0);
  // Removes the override when it still exists.
  ~PostEventInstance() override;
  PostEventInstance(const PostEventInstance&) = delete;
  PostEventInstance& operator=(const PostEventInstance&) = delete;

  // Start and Update with the main camera.
  void Start() override;
  s32 Update(f32 dt) override;
  // With the given camera; null counts as none.
  s32 StartWith(const PostEventCamera* camera);
  s32 UpdateWith(f32 dt, const PostEventCamera* camera);
  // Removes the override; ended.
  void Stop() override;
  // An unbounded event becomes bounded by its two fades; the fade-out
  // begins now.
  void Release() override;
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override;
  bool IsLive() override { return true; }

  f32 TimeWeight() const;
  f32 DistanceWeight(const PostEventCamera* camera) const;
  f32 FacingWeight(const PostEventCamera* camera) const;

  s32 GetState() const { return m_state; }
  f32 GetElapsed() const { return m_elapsed; }
  f32 GetDuration() const { return m_duration; }
  bool IsUnbounded() const { return m_unbounded; }
  const PoolHandle& GetOverride() const { return m_override; }

private:
  const PostEvent& m_event;
  f32 m_duration;
  f32 m_elapsed = 0.0f;
  f32 m_fadeIn;
  f32 m_fadeOut;
  Range<f32> m_distance;
  Range<f32> m_facing;
  bool m_unbounded;
  bool m_distanceTest;
  bool m_facingTest;
  PoolHandle m_override;
  s32 m_state = kWaiting;
};

// Registers the post, time and material event kinds with their running
// objects; a second call does nothing.
void RegisterViewEventKinds();
