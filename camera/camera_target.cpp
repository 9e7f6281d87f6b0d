/*
 * Moves a camera's point of interest once per update. The raw position is read from the followed
 * entity, or stays where it was set, then is held outside the barrier volumes, and only then
 * drives the spring, so the smoothing aims at a permitted point. The framing blend runs last and
 * only changes an offset added on reading. Setting a new target puts the spring at rest on it, so
 * no pull from the old target remains.
 */
#include "camera/camera_target.h"

#include <cmath>

#include "camera/co_camera.h"
#include "camera/co_camera_volume.h"
#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// Must stay larger than kFaceMargin. A target parked 0.01 below the bottom face is then still
// within 0.015 of it, so the next update does not take it for one coming from below and let it
// pass.
constexpr f32 kInsideMargin = 0.015f;
constexpr f32 kFaceMargin = 0.01f;

// Rows 0 to 2 of the box's transform are its axes (a rotation), row 3 its
// centre.
vec3 ToBoxSpace(const OrientedBox3& box, const vec3& p) {
  // The axes are orthonormal, so three dot products undo the rotation without a matrix inverse.
  // FromBoxSpace is the exact reverse and relies on the same property.
  const vec3 d = p - box.transform.Row3(3);
  return vec3(vec3::Dot(d, box.transform.Row3(0)), vec3::Dot(d, box.transform.Row3(1)),
              vec3::Dot(d, box.transform.Row3(2)));
}

vec3 FromBoxSpace(const OrientedBox3& box, const vec3& p) {
  return box.transform.Row3(0) * p.x + box.transform.Row3(1) * p.y + box.transform.Row3(2) * p.z +
         box.transform.Row3(3);
}

}  // namespace

bool CameraTarget::BarrierBox(CoCameraVolume& volume, OrientedBox3& out) {
  CoTransform* transform = TransformOf(volume.GetOwner());
  if (transform == nullptr) return false;
  const quat rotation = transform->GetWorldRotation();
  const vec3 position = transform->GetWorldPosition();
  out.transform = mat4::Identity();
  for (int row = 0; row < 3; ++row) {
    // Only the owner's rotation and position are applied, never a scale, which keeps the axes at
    // unit length as ToBoxSpace needs.
    const vec3 axis = quat::Rotate(rotation, volume.OBB.transform.Row3(row));
    out.transform.m[row][0] = axis.x;
    out.transform.m[row][1] = axis.y;
    out.transform.m[row][2] = axis.z;
  }
  // The box may sit off its owner's origin, so its local centre has to be turned with the owner
  // before the position is added.
  const vec3 centre = position + quat::Rotate(rotation, volume.OBB.transform.Row3(3));
  out.transform.m[3][0] = centre.x;
  out.transform.m[3][1] = centre.y;
  out.transform.m[3][2] = centre.z;
  out.halfExtents = volume.OBB.halfExtents;
  return true;
}

CameraTarget::CameraTarget() {
  spring.stiffness = 10.0f;
  spring.damping = 1.0f;
  framingBlend.mode = 2;
  framingBlend.duration = 1.0f;
}

void CameraTarget::SetPosition(const vec3& point, bool snap) {
  // Read before the spring is overwritten below, because the target point is computed from the
  // spring's position.
  const vec3 current = GetTargetPoint();
  position = point;
  facing = vec3();
  previousPosition = current;
  previousFacing = vec3();
  targetEntity.Release();
  spring.position = point;
  spring.target = point;
  spring.velocity = vec3();
  // Update begins by copying position into previousPosition, so the jump from the old target is
  // not swept against the barriers.
  if (snap) Update(0.0f, false, true);
}

void CameraTarget::SetTargetEntity(Entity* entity, bool snap) {
  if (entity == nullptr) {
    SetPosition(GetTargetPoint(), snap);
    return;
  }
  const vec3 current = GetTargetPoint();
  // An entity without a transform is still followed, but position and facing keep their earlier
  // values.
  if (CoTransform* transform = TransformOf(entity)) {
    position = transform->GetWorldPosition();
    facing = transform->GetZAxis();
  }
  previousPosition = current;
  previousFacing = vec3();
  targetEntity.Assign(entity);
  spring.position = position;
  spring.target = position;
  spring.velocity = vec3();
  if (snap) Update(0.0f, false, true);
}

void CameraTarget::StartFramingBlend(const vec3& offset, f32 duration) {
  // Starting from the current offset, not the old end value, lets a new blend interrupt a running
  // one without a jump.
  framingOffsetStart = framingOffset;
  framingOffsetEnd = offset;
  framingBlend.duration = duration;
  framingBlend.elapsed = 0.0f;
  framingBlend.value = 0.0f;
  framingBlendActive = true;
}

void CameraTarget::Update(f32 dt, bool springsOn, bool snap) {
  // Has to come before the transform is read: the barrier test needs both ends of this update's
  // move.
  previousPosition = position;
  previousFacing = facing;
  if (CoTransform* transform = TransformOf(targetEntity.Get())) {
    position = transform->GetWorldPosition();
    facing = transform->GetZAxis();
  }
  ConfineToBarriers();
  if (springEnabled && springsOn && !snap) {
    spring.target = position;
    // At a dt of 1/60 s each of the eight steps is about 0.0021 s.
    const f32 step = dt / 8.0f;
    for (int i = 0; i < 8; ++i) Spring3::Step(spring, step);
    // The spring steps all three axes, then x and z are put on the target. Clearing their velocity
    // keeps stale motion from showing if verticalOnly is later switched off.
    if (verticalOnly) {
      spring.position.x = spring.target.x;
      spring.position.z = spring.target.z;
      spring.velocity.x = 0.0f;
      spring.velocity.z = 0.0f;
    }
  } else {
    // Keeping the spring on the target while it is off means that it starts from rest when
    // switched on.
    spring.position = position;
    spring.target = position;
    spring.velocity = vec3();
  }
  if (framingBlendActive) {
    EaseRamp::Advance(framingBlend, dt);
    const f32 e = framingBlend.value;
    // A linear mix by the eased value: from 0 to 2 at e = 0.25 gives 0.5. The last offset stays in
    // force once the blend has ended.
    framingOffset = framingOffsetStart * (1.0f - e) + framingOffsetEnd * e;
    framingBlendActive = framingBlend.elapsed < framingBlend.duration;
  }
}

void CameraTarget::ConfineToBarriers() {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr) return;
  Array<Component*> volumes{kMEMTAG_Container};
  world->GetComponentsOfType(CoCameraVolume::GetStaticType(), volumes);
  for (Component* component : volumes) {
    auto* volume = static_cast<CoCameraVolume*>(component);
    if (volume->VolumeType != kCVT_TargetBarrier) continue;
    OrientedBox3 box;
    if (!BarrierBox(*volume, box)) continue;
    // Each box tests the path from the same start to the end already shortened by earlier boxes,
    // so the order of the volumes can affect the result.
    position = ConfineToBarrier(previousPosition, position, box);
  }
}

vec3 CameraTarget::ConfineToBarrier(const vec3& p0World, const vec3& p1World, const OrientedBox3& box) {
  const vec3 p0 = ToBoxSpace(box, p0World);
  const vec3 p1 = ToBoxSpace(box, p1World);
  const vec3 hi = box.halfExtents;
  const vec3 lo = hi * -1.0f;
  // A target already inside moves freely.
  if (p0.x > lo.x + kInsideMargin && p0.x < hi.x - kInsideMargin && p0.y > lo.y + kInsideMargin &&
      p0.y < hi.y - kInsideMargin && p0.z > lo.z + kInsideMargin && p0.z < hi.z - kInsideMargin)
    return p1World;
  // Nor is one coming from above or below stopped.
  if (p0.y < lo.y - kInsideMargin || p0.y > hi.y + kInsideMargin) return p1World;
  // Once direction has unit length, enter is a distance along the move and can be scaled straight
  // into the hit point.
  vec3 direction = p1 - p0;
  const f32 length = direction.Normalize();
  Box3 local;
  local.min = lo;
  local.max = hi;
  f32 enter = 0.0f, exit = 0.0f;
  if (!Box3::IntersectRay(local, p0, direction, length, enter, exit)) return p1World;
  vec3 hit = p0 + direction * enter;
  // The face is found by which coordinate lies within 0.01 of it, x first, so x wins on a shared
  // edge. With a half extent of 2, a hit at x = -2 becomes -2.01. The other two coordinates stay
  // at the entry point: the move stops there and does not slide along the face.
  if (std::fabs(hit.x - lo.x) <= kFaceMargin)
    hit.x = lo.x - kFaceMargin;
  else if (std::fabs(hit.x - hi.x) <= kFaceMargin)
    hit.x = hi.x + kFaceMargin;
  else if (std::fabs(hit.y - lo.y) <= kFaceMargin)
    hit.y = lo.y - kFaceMargin;
  else if (std::fabs(hit.z - lo.z) <= kFaceMargin)
    hit.z = lo.z - kFaceMargin;
  else
    hit.z = hi.z + kFaceMargin;
  return FromBoxSpace(box, hit);
}
