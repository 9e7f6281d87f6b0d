/*
 * Turns a camera's transform, lens and render size into projection, view and frustum data, and
 * answers visibility, focus and stick direction questions from it. The matrices are rebuilt
 * lazily: setters that affect them mark the cache stale, and the view getters call UpdateMatrices
 * before they hand anything out. Two sets are kept, one for the real screen shape and one for a
 * fixed reference aspect. Depth of field values stay outside the cache because no matrix depends
 * on them. The free functions at the end build rotations that look along a direction.
 */
#include "camera/co_camera.h"

#include <cmath>

#include "camera/camera_manager.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"
#include "render/device/graphics_manager.h"
#include "render/scene/frame/scene_view.h"

namespace {

constexpr f32 kDegreesPerRadian = 57.29578f;
constexpr f32 kPi = 3.14159265358979323846f;

// World matrix of the camera: rotation rows and the position row.
mat4 CameraWorld(CoCamera* camera) {
  return mat4::FromQuatPosition(camera->GetWorldRotation(), camera->GetWorldPosition());
}

}  // namespace

CoTransform* TransformOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr; }

void BackBufferSize(u32& width, u32& height) {
  // Cleared first so that a missing graphics manager or back buffer gives 0 by 0 and not leftover
  // values. UpdateMatrices copes with that size.
  width = 0;
  height = 0;
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || graphics->GetBackBuffer() == nullptr) return;
  width = u32(graphics->GetBackBufferWidth());
  height = u32(graphics->GetBackBufferHeight());
}

RTTIType* CoCamera::GetStaticType() {
  return StaticTypeRecord<CoCamera>(&CoTransform::GetStaticType, &ClassFactory<CoCamera>, &CoCamera::GetAttributes,
                                    kMEMTAG_Object);
}

Array<Attribute*>* CoCamera::GetAttributes() {
  return ClassAttributeList<CoCamera, CoTransform>([](Array<Attribute*>& list) {
    using C = CoCamera;
    // Goes through the accessors, unlike the depth of field entries, because a write to the field
    // of view has to mark the matrices stale.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<f32, C>("FieldOfView", &C::GetFieldOfView, &C::SetFieldOfView));
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFNearPlane), "DOFNearPlane");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFFarPlane), "DOFFarPlane");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFFocusPlane), "DOFFocusPlane");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFFocusedRange), "DOFFocusedRange");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFBlurScale), "DOFBlurScale");
  });
}

CoCamera::CoCamera() {
  Type = GetStaticType();
  TakeBackBufferSize();
  MarkCacheStale();
}

void CoCamera::TakeBackBufferSize() { BackBufferSize(m_width, m_height); }

f32 CoCamera::GetAspectRatio() const { return f32(m_width) / f32(m_height); }

f32 CoCamera::EffectiveFieldOfView() const {
  if (KeepFieldOfView) return FieldOfView;
  const f32 a = GetAspectRatio();
  const f32 r = kReferenceAspectRatio;
  // On a screen narrower than the reference the vertical angle is widened so that the horizontal
  // extent stays that of the reference. At half the reference aspect, 45 degrees becomes about
  // 79.3: tan 22.5 = 0.414 is doubled to 0.828 before the arctangent. The 1 percent slack ignores
  // tiny differences, and a NaN aspect fails the test and keeps the plain angle.
  if (r * 0.99f > a) return 2.0f * std::atan(std::tan(FieldOfView * kPi / 360.0f) * r / a) * kDegreesPerRadian;
  return FieldOfView;
}

void CoCamera::UpdateMatrices() {
  const u64 stamp = GetChangeStamp();
  // The stamp is the only test for staleness, so a new setter that feeds a matrix must call
  // MarkCacheStale or its change will not show.
  if (stamp == m_cachedStamp) return;
  // A zero size gives a NaN aspect; the floor keeps the projection finite.
  const f32 a = std::fmax(GetAspectRatio(), 1e-5f);
  const f32 f = EffectiveFieldOfView();
  const mat4 world = CameraWorld(this);
  const mat4 view = mat4::RigidInverse(world);

  m_projection = mat4::Perspective(f, a, m_nearPlane, m_farPlane);
  m_inverseProjection = mat4::PerspectiveInverse(f, a, m_nearPlane, m_farPlane);
  // Vectors are rows here, so the view comes first. The inverse below reverses the order and uses
  // world directly, since world is the inverse of view.
  m_viewProjection = view * m_projection;
  m_inverseViewProjection = m_inverseProjection * world;
  m_frustum = Frustum::ComputeCorners(m_inverseViewProjection);
  // The same corners without the world matrix, relative to the camera, for DescribeForScene.
  m_viewSpaceFrustum = Frustum::ComputeCorners(m_inverseProjection);

  const f32 r = kReferenceAspectRatio;
  // Uses the field of view as set, without the widening for narrow screens, so this set does not
  // vary with the window's shape.
  m_referenceProjection = mat4::Perspective(FieldOfView, r, m_nearPlane, m_farPlane);
  m_referenceInverseProjection = mat4::PerspectiveInverse(FieldOfView, r, m_nearPlane, m_farPlane);
  m_referenceViewProjection = view * m_referenceProjection;
  m_referenceInverseViewProjection = m_referenceInverseProjection * world;
  m_referenceFrustum = Frustum::ComputeCorners(m_referenceInverseViewProjection);

  // Read again instead of reusing the stamp from the top, so that a change made by the reads in
  // between does not force another rebuild.
  m_cachedStamp = GetChangeStamp();
  ++m_rebuildCount;
}

CameraViewInfo CoCamera::GetView() {
  UpdateMatrices();
  // The view points into this camera's own members. It must not outlive the camera, and its
  // contents change with the next rebuild.
  return {this, &m_frustum, &m_projection, &m_inverseProjection, &m_viewProjection, &m_inverseViewProjection};
}

CameraViewInfo CoCamera::GetReferenceView() {
  UpdateMatrices();
  return {this,
          &m_referenceFrustum,
          &m_referenceProjection,
          &m_referenceInverseProjection,
          &m_referenceViewProjection,
          &m_referenceInverseViewProjection};
}

void CoCamera::DescribeForScene(SceneViewCamera& out) {
  UpdateMatrices();
  out.transform = this;
  out.offsetPosition = ViewOffsetPosition;
  out.offsetRotation = ViewOffsetRotation;
  out.width = m_width;
  out.height = m_height;
  out.nearPlane = m_nearPlane;
  out.farPlane = m_farPlane;
  // The widened angle, to agree with the projection copied below; the raw FieldOfView would differ
  // from it on a narrow screen.
  out.fieldOfView = EffectiveFieldOfView();
  out.projection = m_projection;
  out.inverseProjection = m_inverseProjection;
  out.cameraFrustum = m_viewSpaceFrustum;
  out.postScale = PostEffectWeight;
  out.depthOfField[0] = DOFNearPlane;
  out.depthOfField[1] = DOFFarPlane;
  out.depthOfField[2] = DOFFocusPlane;
  // The blur scale comes before the focused range here, the reverse of the attribute order.
  // Readers of the array depend on these positions.
  out.depthOfField[3] = DOFBlurScale;
  out.depthOfField[4] = DOFFocusedRange;
  CameraManager* manager = CameraManager::Get();
  out.overrideCamera = manager != nullptr && manager->GetOverrideFlag() ? 1 : 0;
  out.explicitCameraLive = manager != nullptr && manager->GetOverrideCamera() != nullptr ? 1 : 0;
}

bool CameraViewInfo::IsBoxVisible(const CameraViewInfo& view, const Box3& box) {
  return view.frustum != nullptr && Frustum::TestBox(*view.frustum, box);
}

bool CameraViewInfo::IsSphereInView(const Sphere& sphere, const CameraViewInfo& view) {
  return view.frustum != nullptr && Frustum::TestSphere(*view.frustum, sphere.centre, sphere.radius);
}

bool CameraViewInfo::IsSphereVisible(const Sphere& sphere, const CameraViewInfo& view) {
  // The cheap frustum test runs first and spares the ray cast for spheres out of view. Only the
  // centre is cast at, so a large sphere with a hidden centre counts as hidden even if its rim
  // shows.
  return IsSphereInView(sphere, view) && !CoCamera::IsPointOccluded(view.camera, sphere.centre);
}

bool CoCamera::IsPointOccluded(CoCamera* camera, const vec3& point) {
  // Without a camera, owner, world or physics there is nothing to test against, and the point
  // counts as unobstructed.
  if (camera == nullptr || camera->GetOwner() == nullptr) return false;
  SimWorld* world = camera->GetOwner()->GetWorld();
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  if (physics == nullptr) return false;
  CastResult hit;
  // A hit counts only if its entity still resolves, so geometry without an entity does not hide
  // the point.
  const bool occluded = physics->RayCastClosest(kQUERY_StaticCamera, camera->GetWorldPosition(), point, &hit,
                                                nullptr) &&
                        hit.entity.Get() != nullptr;
  hit.entity.Release();
  return occluded;
}

void CoCamera::SetFieldOfView(f32 degrees) {
  FieldOfView = degrees;
  MarkCacheStale();
}

void CoCamera::SetNearPlane(f32 distance) {
  // Cutscene commands pass 0 and worse; a plane there would leave every
  // projection degenerate.
  if (!(distance > 0.0f)) return;
  // The factor is 1 / ln 2, which makes n the base 2 logarithm. The plane ends up on a power of
  // two at or below the distance: 3 gives n = 1.58 and a plane at 2, while 0.3 gives n = -1.74 and
  // a plane at 0.25.
  const f32 n = std::log(distance) * 1.442695f;
  // The nearest integer through the 2^23 trick, with n's sign.
  const f32 magic = n < 0.0f ? -8388608.0f : 8388608.0f;
  // A float this large has no bits left for a fraction, so the sum rounds to an integer. The
  // brackets matter: folding the two terms together would leave n unrounded.
  f32 whole = (n + magic) - magic;
  // Turns rounding to nearest into rounding down: 1.58 was rounded to 2 and goes back to 1.
  if (whole > n) whole -= 1.0f;
  m_nearPlane = std::ldexp(1.0f, int(whole));
  MarkCacheStale();
}

void CoCamera::SetFarPlane(f32 distance) {
  m_farPlane = distance;
  MarkCacheStale();
}

void CoCamera::SetRenderSize(u32 width, u32 height) {
  m_width = width;
  m_height = height;
  MarkCacheStale();
}

void CoCamera::SetKeepFieldOfView(bool keep) {
  KeepFieldOfView = keep;
  MarkCacheStale();
}

void CoCamera::SetDOFFocusPlane(f32 distance) {
  f32 f = std::fmax(distance, 0.5f);
  // Keeps the focus at least 0.5 beyond the near blur plane and then 0.5 short of the far one.
  // With planes at 2.5 and 800, a request for 1 gives 3. If the planes are less than 1 apart, the
  // far limit wins because it is applied last.
  f = std::fmax(DOFNearPlane + 0.5f, f);
  f = std::fmin(DOFFarPlane - 0.5f, f);
  DOFFocusPlane = f;
}

void CoCamera::SetDOFNearPlane(f32 distance) {
  // The focus plane stays put and limits the near one: with focus at 8.5, a request for 10 gives
  // 8. The camera's own near plane is applied last and overrides this.
  f32 n = std::fmin(distance, DOFFocusPlane - 0.5f);
  DOFNearPlane = std::fmax(n, m_nearPlane);
}

void CoCamera::SetDOFFarPlane(f32 distance) {
  // The mirror case: with focus at 8.5, a request for 5 gives 9.
  f32 n = std::fmax(distance, DOFFocusPlane + 0.5f);
  DOFFarPlane = std::fmax(n, m_nearPlane);
}

void CoCamera::FocusOnPoint(const vec3& point) {
  // Measures straight-line distance, not depth along the view axis, and keeps it only from falling
  // below the camera's near plane.
  DOFFocusPlane = std::fmax(m_nearPlane, (point - GetWorldPosition()).Length());
}

void CoCamera::ResetToDefaults() {
  FieldOfView = 45.0f;
  TakeBackBufferSize();
  m_nearPlane = 1.0f;
  m_farPlane = 4096.0f;
  DOFNearPlane = 2.5f;
  DOFFarPlane = 800.0f;
  DOFFocusPlane = 8.5f;
  DOFFocusedRange = 0.75f;
  DOFBlurScale = 0.4f;
  // Turns off the widening for narrow screens until SetKeepFieldOfView(false) is called.
  KeepFieldOfView = true;
  MarkCacheStale();
}

f32 CoCamera::BlendFieldOfView(f32 from, f32 to, f32 t) {
  if (to == from) return from;
  // The tangent of a zero angle is 0 and would be divided by below, so such a blend falls back to
  // plain interpolation.
  if (from == 0.0f || to == 0.0f) return (1.0f - t) * from + t * to;
  // Interpolates the cotangent of the half angle, which is proportional to the size of things on
  // screen, so the zoom looks even. Halfway from 90 to 45 degrees gives about 60.7, not 67.5.
  const f32 h = std::atan2(1.0f, (1.0f - t) / std::tan(from * kPi / 360.0f) + t / std::tan(to * kPi / 360.0f));
  return 2.0f * h * kDegreesPerRadian;
}

quat CoCamera::GetHeading(CoCamera* camera) {
  // A camera looks along its own negative z, as AimRotationAlong sets it up, so a half turn is
  // needed before stick up can be placed on positive z.
  const quat halfTurnY(0.0f, 1.0f, 0.0f, 0.0f);
  const quat r = quat::Multiply(camera->GetWorldRotation(), halfTurnY);
  const vec3 up(0.0f, 1.0f, 0.0f);
  const vec3 turnedUp = quat::Rotate(r, up);
  const quat c = quat::FromTo(up, turnedUp, vec3(1.0f, 0.0f, 0.0f));
  return quat::Multiply(c, r);
}

vec3 CoCamera::StickToWorldDirection(const vec2& stick, CoCamera* camera) {
  return quat::Rotate(GetHeading(camera), vec3(-stick.x, 0.0f, stick.y));
}

vec2 CoCamera::WorldToStickDirection(CoCamera* camera, const vec3& direction) {
  // The conjugate undoes the rotation of StickToWorldDirection, and x is negated in both, so a
  // stick value survives the round trip. Any part of the direction along the heading's y axis is
  // dropped.
  const vec3 l = quat::Rotate(quat::Conjugate(GetHeading(camera)), direction);
  return {-l.x, l.z};
}

quat AimRotationAlong(const vec3& direction) {
  // The z axis takes the reversed direction. For (0, 0, -1) b is (0, 0, 1), right is world x and
  // up is world y, which is no rotation at all.
  const vec3 b = -vec3::SafeNormalize(direction);
  vec3 right = vec3::Cross(vec3(0.0f, 1.0f, 0.0f), b);
  // Straight up or down has no horizontal right axis: take world x.
  if (right.LengthSquared() < 1e-10f)
    right = vec3(1.0f, 0.0f, 0.0f);
  else
    right = vec3::SafeNormalize(right);
  // Already of unit length, because b and right are perpendicular unit vectors. Looking straight
  // down, with right set to world x, this gives world -z as up.
  const vec3 up = vec3::Cross(b, right);
  return quat::Normalize(QuatFromMatrixRotation(mat4::FromRows(right, up, b)));
}

void AimTransformAlong(const vec3& direction, CoTransform* transform) {
  if (transform == nullptr) return;
  transform->SetWorldRotation(AimRotationAlong(direction));
}
