/*
 * Shortens the line from the target to the camera when geometry stands in the way. It works on the
 * near-clip point, not the eye, and steps back by the near distance at the end.
 */
#include "camera/game_camera_collision.h"

#include <algorithm>

#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/linear_cast_shape.h"
#include "core/math/bounds.h"
#include "physics/physics_world.h"

namespace {

constexpr f32 kTouchRadius = 0.25f;
constexpr f32 kClosest = 0.3f;
// A near-clip point this close to the target gives no direction to pull in.
constexpr f32 kNoDirection = 1e-5f;

}  // namespace

bool GameCameraCollide(LinearCastShape* sweep, const CameraSettings& profile, CoCamera* camera, const vec3& target,
                       const vec3& eye, vec3* out) {
  *out = eye;
  if (sweep == nullptr || camera == nullptr) return false;
  const f32 n = camera->GetNearPlane();
  const vec3 forward = camera->GetForward();
  vec3 nearClip = eye + forward * n;
  PhysicsWorld* world = sweep->GetPhysicsWorld();
  if (!profile.CollideWithObscuringObjects) {
    if (world == nullptr) return false;
    Array<EntityInfo> touching{kMEMTAG_Container};
    // Only the count matters here; the entries are cleared at once.
    const u32 count = world->QuerySphere(kQUERY_StaticCamera, Sphere{nearClip, kTouchRadius}, &touching);
    ClearEntityInfos(&touching);
    if (count == 0) return false;
  }
  CastResult hit;
  bool pulled = false;
  if (sweep->Sweep(target, nearClip, &hit)) {
    const vec3 along = nearClip - target;
    const f32 length = along.Length();
    if (length >= kNoDirection) {
      // With a length of 5, a hit at fraction 0.4 gives 2, while one at 0.01 gives 0.05 and is
      // raised to 0.3.
      const f32 d = std::max(length * hit.fraction, kClosest);
      nearClip = target + along.Normalized() * d;
      pulled = true;
    }
  }
  // Drops the entity reference the sweep may have left in the result.
  hit.entity.Release();
  *out = nearClip - forward * n;
  return pulled;
}
