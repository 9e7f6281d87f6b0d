// ZiplineAction: carries a rider down a zipline in stages, each a child
// action: mount (an align onto the start, at the rider's own height and
// turned to the line's heading, playing the mount animation over its
// window), accelerate (a RampUpAction over rampFraction of the line), ride
// at zipSpeed to the end (an align timed |end - rampEnd| / zipSpeed), then
// the dismount animation. The rider's character physics is static from the
// start until the dismount begins and back on the ground afterwards, also
// when the action is stopped early. The ride loops rideAnim on the rider's
// cinematic layer and plays the "SFX_DLC/Interactions/ZipLine" event until
// the ride is over.
//
// A zipSpeed of 0 or less has no ride time: the rider is put on the end at
// once. A rider that has gone (or is being deleted) ends the action with a
// failure and the zip sound is stopped.
//
// Record "ZiplineAction" (parent Action, a factory, no attributes); one
// made by type name has no rider and fails at its first update. Ownership,
// threads: as Action; it holds a counted reference on its rider and a weak
// handle to its sound.
#pragma once

#include "audio/sound_service.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class AnimResource;
class Entity;

class ZiplineAction : public Action {
public:
  static constexpr const char* kTypeName = "ZiplineAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  static constexpr const char* kZipSoundEvent = "SFX_DLC/Interactions/ZipLine";

  ZiplineAction() { Type = GetStaticType(); }
  ZiplineAction(RsRef<AnimResource> mountAnim, RsRef<AnimResource> rideAnim, RsRef<AnimResource> dismountAnim,
                const vec3& start, const vec3& end, const quat& orientation, f32 zipSpeed, f32 rampFraction,
                f32 mountAnimStart, f32 mountAnimEnd, Entity* rider);
  ~ZiplineAction() override;

  void Start() override;
  void Stop() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;

  EntityRef rider;
  vec3 start{0.0f, 0.0f, 0.0f};
  vec3 end{0.0f, 0.0f, 0.0f};
  vec3 rampEnd{0.0f, 0.0f, 0.0f};
  quat orientation = quat::Identity();
  f32 zipSpeed = 0.0f;
  f32 travelTime = 0.0f;
  f32 rampFraction = 0.0f;
  f32 mountAnimStart = 0.0f;
  f32 mountAnimEnd = 0.0f;
  RsRef<AnimResource> mountAnim;
  RsRef<AnimResource> rideAnim;
  RsRef<AnimResource> dismountAnim;
  bool travelQueued = false;
  bool rampQueued = false;
  bool finished = false;
  PoolHandle zipSound;

private:
  // The rider while it lives and is not being deleted.
  Entity* Rider();
  void StopZipSound();
};
