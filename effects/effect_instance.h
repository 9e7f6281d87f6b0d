// EffectInstance: one running visual effect, named by the weak handle
// (PoolHandle) that PlayEffect returns.
//
// Effects have no events yet, so an instance draws nothing: it keeps what
// its owner gives it (place, orientation, colour, variation) so that the
// callers can be checked. Owners move an instance by writing its position
// and orientation directly and advancing its transform version.
//
// Lifetime: the effect manager owns every instance. An instance runs until
// it is stopped (EffectHandle::Stop) or, once released, until it ends: a
// released instance emits nothing more and ends on the manager's next
// update (EffectManager::EndInstance ends one at once, as its events
// finishing would). Its handle resolves while it runs and is stale after.
// Threads: main thread. Failures: a stale, null or foreign handle resolves
// to null and the operations on it do nothing.
#pragma once

#include <cstddef>

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class CoTransform;
class Effect;
class Entity;

class EffectInstance {
public:
  // The running instance of a handle, or null.
  static EffectInstance* Resolve(const PoolHandle& handle);
  // Its events stop emitting; the instance ends once they have finished.
  static void Release(EffectInstance* instance);
  // Passes the colour to every active event.
  static void SetColour(EffectInstance* instance, const Color& colour);
  // Passes the value to every active event (particle events keep it).
  static void SetVariation(EffectInstance* instance, f32 value);
  // Gives the instance's emitters the owner entity and the offset from it.
  static void SetOwnerEntity(EffectInstance* instance, Entity* entity, const vec3& offset);
  // Makes the running instance follow the transform: each manager update
  // places it where the transform is (null stops following).
  static void AttachTo(EffectInstance* instance, CoTransform* transform);
  // Stores the placement and adds one to the transform revision; the
  // instance's next update hands it to its events only when the revision
  // differs from the one that update saw last.
  static void SetTransform(EffectInstance* instance, const vec3& position, const quat& rotation);

  RsRef<Effect> effect;
  vec3 position{0, 0, 0};
  quat orientation;
  f32 scale = 1.0f;
  // Advanced by whoever moves the instance, so that its events follow:
  // 1 when the instance starts.
  u64 transformVersion = 1;
  // The revision the last update passed on to the events.
  u64 seenTransformVersion = 0;
  // How often the events were given a new placement.
  u32 placementsPassed = 0;
  // The entity whose transform the instance follows (a reference, so that
  // an entity deleted meanwhile is simply no longer followed).
  EntityRef attachedTo;
  // Seconds run. A one-shot instance (kPlayEffectOneShot) ends after a
  // second of manager updates; every other runs until it is stopped.
  f32 age = 0.0f;
  bool oneShot = false;
  Color colour{1, 1, 1, 1};
  f32 variation = 0.0f;
  // How opaque the instance draws (its effect component's choice).
  f32 opacity = 1.0f;
  s32 worldIndex = 0;
  Entity* owner = nullptr;
  vec3 ownerOffset{0, 0, 0};
  bool released = false;
  // The instance's slot in the manager's pool; -1 once its handle was
  // stopped.
  s32 slot = -1;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

// The play flag of an effect that ends by itself after kOneShotSeconds.
constexpr u32 kPlayEffectOneShot = 0x100;
constexpr f32 kOneShotSeconds = 1.0f;

class EffectHandle {
public:
  // Stops the instance behind the handle and frees its slot (the handle
  // goes stale). With release the instance ends by itself later; without,
  // it is destroyed at once.
  static void Stop(const PoolHandle& handle, bool release);
};
