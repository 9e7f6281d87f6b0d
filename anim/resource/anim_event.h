// AnimEvent: the reflected base of the events on a clip's timeline (sound,
// effect, spawn, footstep, loop window ...), and AnimEventKey, one entry of
// that timeline {Time, Event}.
//
// An event sits on a joint of the skeleton that plays the clip (JointName;
// empty: the skeleton's owner) with an offset (Position, Rotation) in that
// joint's space. While a clip plays, the events its clock passes are cloned
// into per-skeleton instances which the skeleton fires, updates every tick
// and ends; the base does nothing in any of the three.
//
// Joint look-up is cached per rig: rigs that share a clip may order their
// joints differently, so the event keeps a few {rig, joint} pairs. Any
// thread may look up; a slot is claimed by one writer at a time and
// published after its index, so concurrent evaluations never see half an
// entry (a full table just means the look-up is done again).
//
// Ownership: an event of a resource or a clip belongs to it and lives as
// long as it; a clone belongs to the skeleton that made it. Events come
// from the engine allocator (tag 23) and go back with delete. Keys do not
// own their event by themselves: their holder deletes the events
// (DeleteEventKeys). Failures: an unknown class or the null form reads as
// no event; a list that does not open with "[" reads as no key.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/text/name.h"
#include "object/reflection/rtti_object.h"

class AnimResource;
class Entity;
class InputDataStream;
class OutputDataStream;
class Skeleton;
class SkeletonPose;
struct Rig;

class AnimEvent : public RTTIObject {
public:
  static constexpr const char* kTypeName = "AnimEvent";
  static constexpr u8 kNoJoint = 255;
  static constexpr u32 kJointCacheSlots = 4;

  AnimEvent() = default;
  AnimEvent(const AnimEvent&) = delete;
  AnimEvent& operator=(const AnimEvent&) = delete;

  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_AnimRuntime); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

  // A copy of this event of its own class (tag 23), null when out of memory.
  virtual AnimEvent* Clone() const;
  // Keeps the instance alive for another tick; the base ends at once.
  virtual bool Update(Skeleton* skeleton, Entity* owner, f32 dt);
  virtual void Fire(Skeleton* skeleton, Entity* owner);
  virtual void End(Skeleton* skeleton);

  // The base part: joint name, the cached joints, UseTransform, Position,
  // Rotation and the animation.
  static void CopyFrom(AnimEvent& destination, const AnimEvent& source);

  // The joint of `rig` the event sits on: false for an empty name, a name
  // the rig lacks, or a joint at or beyond the last detail level's joint
  // count (nothing is cached then).
  static bool FindJoint(const AnimEvent& event, const Rig& rig, u8& index);
  // Position and rotation in the world: the offset, placed on the joint's
  // model transform of `pose` when the joint is found, then on the owner's
  // world transform.
  static void ComputeWorldTransform(const AnimEvent& event, const Rig& rig, SkeletonPose& pose,
                                    const vec3& ownerPosition, const quat& ownerRotation, vec3& position,
                                    quat& rotation);

  Name JointName;
  bool UseTransform = false;  // kept and copied; nothing uses it
  vec3 Position;
  quat Rotation;
  // On an instance: the clip that started it.
  RsRef<AnimResource> animation;

private:
  struct JointCacheSlot {
    std::atomic<const Rig*> rig{nullptr};
    u8 index = kNoJoint;
  };
  bool CachedJoint(const Rig& rig, u8& index) const;
  void CacheJoint(const Rig& rig, u8 index) const;

  mutable JointCacheSlot m_joints[kJointCacheSlots];
};

// A loop window on the timeline: the resource's loop-window list carries
// its effect, the event itself does nothing when fired.
class AnimEvent_LoopWindow : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_LoopWindow";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
};

// One timeline entry; a plain reflected record ("AnimEventKey").
struct AnimEventKey {
  static constexpr const char* kTypeName = "AnimEventKey";
  static Array<Attribute*>* GetAttributes();

  f32 Time = 0;
  AnimEvent* Event = nullptr;
};

template <>
struct IsRelocatable<AnimEventKey> : std::true_type {};

// "[", one "AnimEventKey" block per key (Time, then Event as a nested
// object or the null form), "]".
void WriteEventKeys(OutputDataStream& stream, u32 count, const AnimEventKey* keys);
// The reverse; appends to `keys`. False when the list does not open with
// "[" or the stream reports an error.
bool ReadEventKeys(InputDataStream& stream, Array<AnimEventKey>& keys);
// Deletes every key's event and empties the list.
void DeleteEventKeys(Array<AnimEventKey>& keys);

// The events of keys whose time t has from <= t < to, in time order
// (keys ascending; the scan stops at the first key at or after `to`).
void CollectEvents(Array<AnimEvent*>& out, const Array<AnimEventKey>& keys, f32 from, f32 to);

// AnimEvent and AnimEvent_LoopWindow with the reflection system, and the
// key's attribute list (once; later calls do nothing).
void RegisterAnimEventTypes();
