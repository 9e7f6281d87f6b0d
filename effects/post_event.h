// Post-processing events: an effect's event that lays a blend of
// post-processing and fog modifiers over the scene for a while, fading in
// and out, weakened by the camera's distance from the event and by how
// squarely the camera faces it.
//
// PostEvent is the authored record (it owns its modifier lists);
// PostEventInstance is one running copy. Starting registers a scene
// environment override (no perf modifiers, weight 0, kept while a camera
// override is active) and keeps its weak handle; every update writes the
// override's weight through that handle, so whoever removes the override
// meanwhile simply ends the event at its next update.
//
// Time weight w from elapsed e, duration D and the fades fi, fo: e / fi
// while fading in; 1 for an unbounded event (negative `Duration`); (D - e)
// / fo (0 when fo < 0.00001) in the last fo seconds; else 1. Distance
// weight 1 - min(h, 1) for h = (|camera - event| - min) / (max - min +
// 0.00001) > 0, else 1 (test on when `Distance`.min > 0). Facing weight
// (z . dir - min) / (max - min + 0.00001) held to [0, 1], with dir the unit
// vector from the event to the camera and z the camera's z axis (test on
// when `FacingRange`.max > -1). Without a camera both tests pass and both
// weights are 1.
//
// States: 3 waiting for Start, 0 applying, 5 ended (its duration ran out,
// a start test failed, Stop, or the override went).
//
// Ownership: the instance holds only the override's handle; the scene
// graph owns the override. Threads: the thread that steps the effects.
// Failures: none reported; an event whose lists are all empty ends at its
// start.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/types.h"

class AttributeModifier;

struct PostEvent {
  PostEvent() = default;
  // Deletes the modifiers of both lists.
  ~PostEvent();
  PostEvent(const PostEvent&) = delete;
  PostEvent& operator=(const PostEvent&) = delete;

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

class PostEventInstance {
public:
  enum State : s32 { kApplying = 0, kWaiting = 3, kEnded = 5 };

  // The duration is the event's times `durationScale` unless negative
  // (unbounded).
  PostEventInstance(const PostEvent& event, f32 durationScale, const vec3& position);
  // Removes the override when it still exists.
  ~PostEventInstance();
  PostEventInstance(const PostEventInstance&) = delete;
  PostEventInstance& operator=(const PostEventInstance&) = delete;

  // A null camera counts as none.
  s32 Start(const PostEventCamera* camera);
  s32 Update(f32 dt, const PostEventCamera* camera);
  // Removes the override; ended.
  void Stop();
  // An unbounded event becomes bounded by its two fades; the fade-out
  // begins now.
  void Release();
  void SetPosition(const vec3& where) { m_position = where; }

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
  vec3 m_position;
  f32 m_duration;
  f32 m_elapsed = 0.0f;
  bool m_unbounded;
  bool m_distanceTest;
  bool m_facingTest;
  PoolHandle m_override;
  s32 m_state = kWaiting;
};
